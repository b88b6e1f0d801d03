// netX chip: FIQ through the vector words, restart without chip reset.
#include <gtest/gtest.h>

#include "platform/netx51/esc.h"
#include "platform/netx51/regs.h"
#include "platform/netx51/spi.h"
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
    // Counter 0's maximum: peripheral state survives the restart.
    chip.gpio.Write(SIM_REG(netx51::NX51_GPIO_AREA_T, aulGpio_counter_max[0]), 999);
    if (g_boots == 1) Platform_RestartFirmware();
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Ms(1));
  EXPECT_EQ(g_boots, 2);
  EXPECT_EQ(chip.restarts, 1u);
  EXPECT_EQ(chip.gpio.CounterMax(0), 999u);
}

// A firmware that touches registers the models do not implement is seen:
// each access is counted by window and offset, reads apart from writes.
TEST(NetxChip, AccessesAtOffsetsTheModelsDoNotImplementAreCounted) {
  Scheduler s;
  NetxChip chip(s, "none");
  chip.PowerOn([&] {
    netx51::Spi()->ulSpi_icr = 1;
    netx51::Spi()->ulSpi_icr = 1;
    (void)UNS32(netx51::Dmac()->aulReserved0[1]);
    (void)UNS32(netx51::Gpio()->ulGpio_in);  // implemented: not counted
    netx51::Gpio()->ulGpio_in = 0;           // read-only: counted
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Us(10));
  const std::vector<UnknownAccess> u = chip.bus.UnknownAccesses();
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].peripheral, "netx gpio");
  EXPECT_EQ(u[0].offset, SIM_REG(netx51::NX51_GPIO_AREA_T, ulGpio_in));
  EXPECT_EQ(u[0].reads, 0u);
  EXPECT_EQ(u[0].writes, 1u);
  EXPECT_EQ(u[1].peripheral, "netx spi");
  EXPECT_EQ(u[1].offset, SIM_REG(netx51::NX51_SPI_AREA_T, ulSpi_icr));
  EXPECT_EQ(u[1].writes, 2u);
  EXPECT_EQ(u[2].peripheral, "netx dmac");
  EXPECT_EQ(u[2].offset, SIM_REG(netx51::NX51_DMAC_AREA_T, aulReserved0[1]));
  EXPECT_EQ(u[2].reads, 1u);
  EXPECT_EQ(u[2].writes, 0u);
}

// The EtherCAT slave controller's windows count like every other model: by
// the controller's register address in the byte, word and double-word
// windows, by offset in the PHY/FIFO control window.
TEST(NetxChip, AccessesTheSlaveControllerDoesNotImplementAreCountedWithTheOthers) {
  Scheduler s;
  NetxChip chip(s, "none");
  constexpr std::uint16_t kReserved = 0x0F00;  // no register of the controller
  chip.PowerOn([&] {
    (void)UNS32(netx51::EscDpm8()->aulByte[kReserved]);
    netx51::EscDpm16()->aulWord[kReserved / 2] = 1;
    netx51::EscDpm16()->aulWord[kReserved / 2] = 1;
    (void)UNS32(netx51::EscDpm32()->aulDword[kReserved / 4]);
    (void)UNS32(netx51::EscDpm8()->aulByte[netx51::ESC_REG_AL_STATUS]);  // implemented: not counted
    netx51::EcatCtrl()->ulIntphy_status = 1;                             // read-only: counted
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Us(10));
  struct Row {
    const char* peripheral;
    std::uint32_t offset;
    std::uint64_t reads, writes;
  };
  const Row want[] = {{"netx esc_dpm32", kReserved, 1, 0},
                      {"netx esc_dpm16", kReserved, 0, 2},
                      {"netx esc_dpm8", kReserved, 1, 0},
                      {"netx ecat_ctrl", SIM_REG(netx51::NX51_ECAT_CTRL_AREA_T, ulIntphy_status), 0, 1}};
  const std::vector<UnknownAccess> u = chip.bus.UnknownAccesses();
  ASSERT_EQ(u.size(), std::size(want));
  for (std::size_t i = 0; i < u.size(); ++i) {
    SCOPED_TRACE(want[i].peripheral);
    EXPECT_EQ(u[i].peripheral, want[i].peripheral);
    EXPECT_EQ(u[i].offset, want[i].offset);
    EXPECT_EQ(u[i].reads, want[i].reads);
    EXPECT_EQ(u[i].writes, want[i].writes);
  }
}

}  // namespace
}  // namespace sim
