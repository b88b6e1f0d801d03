// netX chip: FIQ through the vector words, restart without chip reset.
#include <gtest/gtest.h>

#include "platform/netx51/asic.h"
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

// The host-interface PIO's registers the firmware reads as plain cells hold
// what the model's reads give as the link's chip selects are driven and
// released, an enable changes and the board changes an input.
TEST(NetxHifPio, ThePlainCellsFollowOutputsEnablesAndInputs) {
  using HifRegs = netx51::NX51_HIF_IO_CTRL_AREA_T;
  NetxHifPio pio;
  int changes = 0;
  pio.onChange = [&] { ++changes; };
  auto expectPlainAsRead = [&](const char* step) {
    for (std::uint32_t off = 0; off < sizeof(HifRegs); off += 4) {
      const std::uint32_t* w = pio.PlainRead(off);
      ASSERT_NE(w, nullptr) << step << " 0x" << std::hex << off;
      EXPECT_EQ(*w, pio.Read(off)) << step << " 0x" << std::hex << off;
    }
  };
  const std::uint32_t out0 = SIM_REG(HifRegs, aulHif_pio_out[0]), oe0 = SIM_REG(HifRegs, aulHif_pio_oe[0]);
  pio.SetInputs(0, 0x00A5'0005u);
  pio.SetInputs(1, 0x0004'0C00u);
  expectPlainAsRead("inputs only");
  pio.Write(oe0, 0x5u);
  pio.Write(out0, 0x5u);
  expectPlainAsRead("selects driven high");
  pio.Write(out0, 0x4u);
  expectPlainAsRead("one select low");
  pio.SetInputs(0, 0x00A4'0000u);
  expectPlainAsRead("an input changed under the outputs");
  pio.Write(out0, 0x5u);
  pio.Write(oe0, 0x1u);
  expectPlainAsRead("one enable off");
  pio.Write(SIM_REG(HifRegs, ulHif_pio_cfg), 1u);
  pio.Write(SIM_REG(HifRegs, aulHif_pio_oe[1]), 0x0004'0000u);
  expectPlainAsRead("configured, the second word's enable");
  EXPECT_EQ(pio.Read(SIM_REG(HifRegs, aulHif_pio_out[1])), 0x0000'0C00u);
  pio.Reset();
  expectPlainAsRead("reset");
  EXPECT_EQ(pio.Read(out0), 0x00A4'0000u);
  EXPECT_EQ(changes, 7);  // every write of the configuration, an output or an enable word
}

}  // namespace
}  // namespace sim
