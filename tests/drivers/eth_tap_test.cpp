// The Ethernet driver from real tools: the tunnel's far side bridged to a TAP
// device in a network namespace the test makes (the test process moves into
// it, so nothing leaves the namespace), the host at 10.7.0.2, the drive at
// 10.7.0.10. ping reaches the drive; nc gets the support task's answer on
// port 40000. Skipped with a message where no namespace or TAP device can be
// made. Not repeatable bit for bit: the tools run on the wall clock.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/drivers/eth_board.h"

extern char** environ;

namespace {

using namespace eth_test;

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.close();
  return bool(f);
}

// Moves the process into a network namespace of its own: directly when
// allowed, else inside a user namespace of its own. Empty on success, else why not.
std::string EnterNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) == 0) return {};
  const int e1 = errno;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(e1) +
           "; with a user namespace: " + std::strerror(errno);
  WriteFile("/proc/self/setgroups", "deny");
  if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return "the user namespace's id maps cannot be written";
  return {};
}

// The TAP device "drv0", up, with the host's address; -1 and why not.
int OpenTap(std::string* why) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("/dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, "drv0", IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    *why = std::string("TUNSETIFF: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.7.0.2", &sin->sin_addr);
  bool ok = ::ioctl(s, SIOCSIFADDR, &ifr) == 0;
  ::inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
  ok = ok && ::ioctl(s, SIOCSIFNETMASK, &ifr) == 0;
  ok = ok && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (!ok) *why = std::string("configuring drv0: ") + std::strerror(errno);
  ::close(s);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  WriteFile("/proc/sys/net/ipv6/conf/drv0/disable_ipv6", "1");  // less traffic; the drive ignores IPv6 anyway
  return fd;
}

// A shell command in the namespace, its output into a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  int status = -1;
  explicit Child(const std::string& cmd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawnp(&pid, "sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    out = p[0];
    ::fcntl(out, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid > 0 && status < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  void Drain() {
    char buf[512];
    ssize_t n;
    while ((n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  }
  bool Done() {
    Drain();
    if (pid <= 0) return true;
    int st = 0;
    if (status < 0 && ::waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    if (status >= 0) Drain();
    return status >= 0;
  }
};

// Runs the board until the child has ended (at most wallSeconds of wall time).
bool RunWhile(EthBoard& b, Child& c, double wallSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
  while (!c.Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    b.RunFor(sim::Ms(2));
  }
  return true;
}

TEST(EthernetTap, PingAndADatagramAnswerFromTheDrive) {
  const std::string ns = EnterNetworkNamespace();
  if (!ns.empty()) GTEST_SKIP() << "no network namespace can be made here (" << ns << ")";
  std::string why;
  const int tap = OpenTap(&why);
  if (tap < 0) GTEST_SKIP() << "no TAP device in the namespace (" << why << ")";

  EthBoard b;
  b.onOut = [tap](const Bytes& f) { (void)!::write(tap, f.data(), f.size()); };
  b.onIn = [tap] {
    std::uint8_t buf[2048];
    const ssize_t n = ::read(tap, buf, sizeof buf);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  };
  ASSERT_TRUE(b.Up());

  Child ping("ping -n -c 3 -i 0.2 -W 3 10.7.0.10");
  ASSERT_GT(ping.pid, 0);
  ASSERT_TRUE(RunWhile(b, ping, 30)) << ping.text;
  EXPECT_EQ(ping.status, 0) << ping.text;  // answers came back
  EXPECT_EQ(ping.text.find(" 0 received"), std::string::npos) << ping.text;

  Child nc("printf scan | nc -u -w 2 10.7.0.10 40000");
  ASSERT_GT(nc.pid, 0);
  ASSERT_TRUE(RunWhile(b, nc, 30)) << nc.text;
  EXPECT_NE(nc.text.find("drive:scan"), std::string::npos) << nc.text;
  EXPECT_GE(stEthCounters.ulUdpIn, 1u);
  ::close(tap);
}

}  // namespace
