// ctl-boot-pty: the control processor held in its system-memory bootloader,
// on a pseudo-terminal of the host, so that a programming tool such as
// stm32flash can read and write the board's STM32 flash. The flash comes
// from the state folder as the board keeps it (ctl_flash.bin,
// ctl_option_bytes.bin) and goes back there atomically whenever it changed
// and the line has been quiet for a moment, and at the end. No times are
// modelled: erasing and programming answer at once.
//
//   ctl-boot-pty --state DIR [--factory-new] [--link PATH]
//
// Prints "pty PATH" on stdout once the terminal is open, then serves until
// SIGINT or SIGTERM. Exit codes: 0 done, 1 the state folder or an image was
// refused or a save failed, 2 bad options.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/parts/ctl_flash.h"
#include "sim/board/state_folder.h"
#include "sim/stm32/flash_memory.h"
#include "sim/stm32/rom_bootloader.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr, "usage: ctl-boot-pty --state DIR [--factory-new] [--link PATH]\n");
  return 2;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, link;
  bool factoryNew = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--state" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--link" && i + 1 < argc)
      link = argv[++i];
    else if (a == "--factory-new")
      factoryNew = true;
    else
      return Usage();
  }
  if (dir.empty()) return Usage();

  std::string why;
  const std::unique_ptr<sim::StateFolderLock> lock = sim::StateFolderLock::Take(dir, &why);
  if (!lock) {
    std::fprintf(stderr, "ctl-boot-pty: %s\n", why.c_str());
    return 1;
  }
  sim::RemoveStaleTempFiles(dir);
  sim::Stm32FlashMemory flash;
  sim::CtlFlashStore store(flash, dir, factoryNew);
  if (store.Refused()) {
    for (const sim::MemoryState* m : {&store.Flash(), &store.Options()})
      if (m->source == sim::ImageSource::kRefused) std::fprintf(stderr, "ctl-boot-pty: %s\n", m->message.c_str());
    return 1;
  }

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::fprintf(stderr, "ctl-boot-pty: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string name = ::ptsname(master);
  // The terminal stays open on this side too, so that a tool's close does not
  // hang the line up; it starts raw (the tool sets its own mode).
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave >= 0 && ::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(name.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "ctl-boot-pty: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
  }

  std::vector<std::uint8_t> out;
  bool gone = false;
  sim::Stm32RomBootloader::Host host;
  host.send = [&out](std::uint8_t c) { out.push_back(c); };
  sim::Stm32RomBootloader* self = nullptr;
  host.go = [&gone](std::uint32_t addr) {
    std::fprintf(stderr, "ctl-boot-pty: go 0x%08X: the bootloader has left\n", addr);
    gone = true;
  };
  host.systemReset = [&self] {
    // The boot pins still select system memory: the bootloader starts again.
    if (self) self->Reset();
  };
  sim::Stm32RomBootloader boot(flash, host);
  self = &boot;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::printf("pty %s\n", name.c_str());
  std::fflush(stdout);

  int status = 0;
  int quietPolls = 0;
  while (!g_stop) {
    pollfd p{master, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0 && (p.revents & POLLIN)) {
      std::uint8_t buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0 && !gone) {
        for (ssize_t i = 0; i < n; ++i) boot.Receive(buf[i]);
        if (!WriteAll(master, out)) std::fprintf(stderr, "ctl-boot-pty: write: %s\n", std::strerror(errno));
        out.clear();
      }
      quietPolls = 0;
      continue;
    }
    // Saved once the line has been quiet for 200 ms.
    if (++quietPolls == 4) {
      const std::string err = store.Save();
      if (!err.empty()) {
        std::fprintf(stderr, "ctl-boot-pty: %s\n", err.c_str());
        status = 1;
      }
    }
  }
  const std::string err = store.Save();
  if (!err.empty()) {
    std::fprintf(stderr, "ctl-boot-pty: %s\n", err.c_str());
    status = 1;
  }
  if (!link.empty()) ::unlink(link.c_str());
  std::fprintf(stderr, "ctl-boot-pty: %llu commands, %llu refused\n", static_cast<unsigned long long>(boot.commands),
               static_cast<unsigned long long>(boot.nacks));
  if (slave >= 0) ::close(slave);
  ::close(master);
  return status;
}
