// A firmware download as a service tool sends it: the input's first byte
// chooses the block size (40, 96, 600 or 1460 bytes), the rest is the file
// (a single file with its 96-byte module header, or a container with its
// item table and files), sent through the serial gateway to BlockTransfer
// in job-1 blocks, each answer waited for, up to the first refusal; a job 2
// then drops what is left open, so that the next input starts afresh. The
// board runs sysfw with its serial flash, the FPGA flash and the safety
// card, without the control processor (its programming fails at the
// bootloader's sync); the flashes' erase and page times are cut so that a
// file that passes its checks is programmed in little time. The input runs
// in the harness task (tests/fuzz/serial_harness.h): board time passes for
// the line and where the module waits for a flash.
#include <algorithm>
#include <cstdint>
#include <vector>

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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz_serial::Run([=] {
    const std::size_t block = kBlockSizes[data[0] % 4];
    for (std::size_t at = 1; at < size; at += block) {
      if (Job(1, data + at, std::min(block, size - at)) != 0) break;
    }
    (void)Job(2, nullptr, 0);
  });
  return 0;
}
