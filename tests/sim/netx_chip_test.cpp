// netX chip: FIQ through the vector words, restart without chip reset.
#include <gtest/gtest.h>

#include "platform/netx51/regs.h"
#include "platform/restart.h"
#include "platform/wait.h"
#include "sim/netx/chip.h"

namespace sim {
namespace {

int g_fiqs = 0;
int g_boots = 0;

void TestFiq() { ++g_fiqs; }

TEST(NetxChip, FiqBranchesThroughTheWordAt0x3C) {
  Scheduler s;
  NetxChip chip(s, "none");
  g_fiqs = 0;
  chip.PowerOn([&] {
    netx51::Vectors()->aulWord[7] = netx51::NX51_ARM_LDR_PC_PC18;
    netx51::Vectors()->aulWord[15] = reinterpret_cast<UNS32>(&TestFiq);
    chip.cpu.SetFiqSelect(1u << 10);
    chip.cpu.EnableLine(10, true);
    for (;;) Platform_LoopPass();
  });
  s.At(Us(20), [&] { chip.cpu.SetLineLevel(10, true); });
  s.At(Us(21), [&] { chip.cpu.SetLineLevel(10, false); });
  s.RunFor(Us(40));
  EXPECT_EQ(g_fiqs, 1);
  EXPECT_EQ(chip.cpu.fiqEntries, 1u);
}

TEST(NetxChip, RestartWithoutChipResetRunsTheEntryAgain) {
  Scheduler s;
  NetxChip chip(s, "none");
  g_boots = 0;
  chip.PowerOn([&] {
    ++g_boots;
    chip.gpio.Write(0x114, 999);  // counter 0 max: peripheral state survives the restart
    if (g_boots == 1) Platform_RestartFirmware();
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Ms(1));
  EXPECT_EQ(g_boots, 2);
  EXPECT_EQ(chip.restarts, 1u);
  EXPECT_EQ(chip.gpio.CounterMax(0), 999u);
}

}  // namespace
}  // namespace sim
