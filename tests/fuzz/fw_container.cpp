// A firmware download as a service tool sends it: the input's first byte
// chooses the block size (40, 96, 600 or 1460 bytes), the rest is the file
// (a single file with its 96-byte module header, or a container with its
// item table and files), sent through the serial gateway to BlockTransfer
// in job-1 blocks, each answer waited for, up to the first refusal; a job 2
// then drops what is left open, so that the next input starts afresh. The
// board runs sysfw with its serial flash, the FPGA flash and the safety
// card; the control processor is not there, but its ROM bootloader answers
// on the netX's UART 0 (as when it is held in it), so that its programming
// goes through in one attempt instead of failing at the sync twenty times
// over (50 s of board time an input). The flashes' erase and page times are
// cut so that a file that passes its checks is programmed in little time;
// the bootloader and its flash start afresh for each input. The input runs
// in the harness task (tests/fuzz/serial_harness.h): board time passes for
// the line and where the module waits for a flash.
#include <algorithm>
#include <functional>
#include <cstdint>
#include <vector>

#include "platform/netx51/uart.h"
#include "sim/stm32/flash_memory.h"
#include "sim/stm32/rom_bootloader.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tests/fuzz/serial_harness.h"

namespace {

constexpr std::uint32_t kBlockTransfer = 29;
constexpr std::size_t kBlockSizes[] = {40, 96, 600, 1460};

// A programming that does not end within a minute and ten seconds hangs.
constexpr int kMostTicks = 70000;

// Made once and never destroyed, as the board.
drv_test::SerialTool* g_tool = nullptr;
std::uint16_t g_nr = 0;

// The control processor's ROM bootloader on the netX's UART 0: the host's
// characters in, its answers back at the host's baud rate in 8E1, one after
// the other; erasing and programming take a thousandth of the flash's times.
struct CtlBootloader {
  explicit CtlBootloader(sim::Board& b)
      : s(b.sched),
        uart(b.netx->uart0),
        rom(flash, {[this](std::uint8_t c) { Send(c); },
                    [this](sim::Time dt, std::function<void()> fn) { s.After(dt / 1000, std::move(fn)); },
                    {},
                    {}}),
        erased(flash.Bytes().begin(), flash.Bytes().end()),
        options(flash.Options()) {
    uart.onTransmit = [this](std::uint8_t c, const sim::UartFormat& f) {
      format = f;
      heard = true;
      rom.Receive(c, !f.Is8E1());
    };
  }
  void Send(std::uint8_t c) {
    sim::UartFormat f = format;
    f.dataBits = 8;
    f.parity = 2;
    f.stopBits = 1;
    freeAt = std::max(s.Now(), freeAt) + f.CharTime();
    s.At(freeAt, [this, c, f] { uart.Receive(c, uart.Format() == f ? 0u : netx51::UART_DR_PE); });
  }
  // As delivered, waiting for the sync (nothing to do when the input before
  // sent it nothing).
  void Reset() {
    if (!heard) return;
    heard = false;
    flash.Load(erased);
    flash.LoadOptions(options);
    rom.Reset();
  }
  sim::Scheduler& s;
  sim::NetxUartPort& uart;
  sim::Stm32FlashMemory flash;
  sim::Stm32RomBootloader rom;
  const std::vector<std::uint8_t> erased;
  const sim::Stm32FlashMemory::OptionBytes options;
  sim::UartFormat format;
  sim::Time freeAt = 0;
  bool heard = false;
};
CtlBootloader* g_ctl = nullptr;

// One job to BlockTransfer through the gateway: its answer's attribute, or
// 1 when none came (a programming that does not end within its time).
int Job(std::int16_t job, const std::uint8_t* data, std::size_t n) {
  auto m = drv_test::Msg(28 + n, 8 + std::uint32_t(n), job, 0, ++g_nr);
  drv_test::Put(m, 4, kBlockTransfer, 4);
  std::copy(data, data + n, m.begin() + 28);
  g_tool->frames.clear();
  const std::vector<std::uint8_t> f = drv_test::Encode(m);
  fuzz_serial::Send(f.data(), f.size());
  fuzz_serial::Settle(kMostTicks, [] { return !g_tool->frames.empty(); });
  if (g_tool->frames.empty()) return 1;
  const int a = g_tool->frames.back().body.size() >= 28 ? g_tool->frames.back().Attr() : 1;
  g_tool->frames.clear();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.safetyCard = true;
  fuzz_serial::Up(cfg, [](sim::Board& b) {
    b.link->sysFlash.eraseTime = sim::Ms(1);
    b.fpgaFlash->eraseTime = sim::Ms(1);
  });
  g_tool = new drv_test::SerialTool(fuzz_serial::g_board->netx->usbio);
  g_ctl = new CtlBootloader(*fuzz_serial::g_board);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  g_ctl->Reset();
  fuzz_serial::Run([=] {
    const std::size_t block = kBlockSizes[data[0] % 4];
    for (std::size_t at = 1; at < size; at += block) {
      if (Job(1, data + at, std::min(block, size - at)) != 0) break;
    }
    (void)Job(2, nullptr, 0);
  });
  return 0;
}
