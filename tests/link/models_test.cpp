#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/netx51/spi.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/parts/drive_eeprom.h"
#include "sim/core/cortexm4.h"
#include "sim/core/netx_cpu.h"
#include "sim/netx/spi.h"
#include "sim/stm32/dma.h"
#include "sim/stm32/spi.h"

namespace sim {
namespace {

using namespace netx51;
using SpiRegs = NX51_SPI_AREA_T;
using DmacRegs = NX51_DMAC_AREA_T;
using ChRegs = NX51_DMAC_CH_AREA_T;
using DmaRegs = stm32f4::DMA_TypeDef;
using StreamRegs = stm32f4::DMA_Stream_TypeDef;
using Stm32SpiRegs = stm32f4::SPI_TypeDef;

// Records what it gets and answers with a counting pattern.
struct RecordingPeer : SpiPeer {
  std::vector<std::uint8_t> got;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) override {
    for (std::size_t i = 0; i < n; ++i) {
      got.push_back(mosi[i]);
      miso[i] = std::uint8_t(0xA0 + i);
    }
  }
};

struct NetxSpiFixture : ::testing::Test {
  Scheduler sched;
  Clock clock{100'000'000};
  NetxCpu cpu{sched, "netx"};
  NetxSpi spi{sched, clock};
  NetxDmac dmac{cpu, spi};
  RecordingPeer peer;
  std::uint8_t tx[32], rx[32] = {};
  void SetUp() override {
    spi.dmac = &dmac;
    spi.selectedPeer = [this] { return &peer; };
    for (int i = 0; i < 32; ++i) tx[i] = std::uint8_t(i);
    spi.Write(SIM_REG(SpiRegs, ulSpi_cr0), 409u * 256 + 0xC7);
    spi.Write(SIM_REG(SpiRegs, ulSpi_cr1), 0x0808'0A02);
    spi.Write(SIM_REG(SpiRegs, ulSpi_dmacr), SPI_DMACR_RX | SPI_DMACR_TX);
    dmac.Write(SIM_REG(DmacRegs, ulDmac_config), DMAC_CONFIG_ENABLE);
    // Receive channel 1 first, then the transmit channel 0 starts the burst.
    dmac.Write(SIM_REG(DmacRegs, asCh[1].ulDmac_chsrc_ad), 0);
    dmac.Write(SIM_REG(DmacRegs, asCh[1].ulDmac_chdest_ad), std::uint32_t(std::uintptr_t(rx)));
    dmac.Write(SIM_REG(DmacRegs, asCh[1].ulDmac_chctrl), 32u | DMAC_CHCTRL_DI | DMAC_CHCTRL_I);
    dmac.Write(SIM_REG(DmacRegs, asCh[1].ulDmac_chcfg), DMAC_CHCFG_E | (DMAC_PERIPH_SPI_RX << DMAC_CHCFG_SRCPER_SHIFT) |
                                                            (DMAC_FLOW_P2M << DMAC_CHCFG_FLOW_SHIFT) | DMAC_CHCFG_ITC);
  }
  void StartSend() {
    dmac.Write(SIM_REG(DmacRegs, asCh[0].ulDmac_chsrc_ad), std::uint32_t(std::uintptr_t(tx)));
    dmac.Write(SIM_REG(DmacRegs, asCh[0].ulDmac_chctrl), 32u | DMAC_CHCTRL_SI);
    dmac.Write(SIM_REG(DmacRegs, asCh[0].ulDmac_chcfg), DMAC_CHCFG_E |
                                                            (DMAC_PERIPH_SPI_TX << DMAC_CHCFG_DESTPER_SHIFT) |
                                                            (DMAC_FLOW_M2P << DMAC_CHCFG_FLOW_SHIFT));
  }
};

TEST_F(NetxSpiFixture, BlockTakesItsWireTimeAtTheLinkClock) {
  EXPECT_NEAR(spi.SckHz(), 9.985e6, 1e3);
  StartSend();
  EXPECT_TRUE(spi.Busy());
  sched.RunFor(Us(25));
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
  sched.RunFor(Us(1));
  EXPECT_FALSE(spi.Busy());
  EXPECT_TRUE(cpu.LinePending(int(NX51_IRQ_DMA)));
  // 256 bits at 409/4096 x 100 MHz = 25.64 us.
  EXPECT_NEAR(ToUs(spi.lastBurstEnd - spi.lastBurstStart), 25.64, 0.01);
  ASSERT_EQ(peer.got.size(), 32u);
  EXPECT_EQ(peer.got[5], 5);
  EXPECT_EQ(rx[0], 0xA0);
  EXPECT_EQ(rx[31], 0xA0 + 31);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_inttc_status)), 1u << 1);
  dmac.Write(SIM_REG(DmacRegs, ulDmac_inttc_clear), 1u << 1);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_inttc_status)), 0u);
}

// The registers the firmware reads as plain cells hold what the models'
// reads give at every step of a transfer cycle as the link's program runs
// it: the terminal count raised, the receive channel disabled (dropping its
// interrupt enable) and cleared, armed again, and one armed without its
// interrupt enable while a count is raw.
TEST_F(NetxSpiFixture, ThePlainCellsFollowATransferCycle) {
  auto expectPlainAsRead = [](Device& dev, const char* step) {
    for (std::uint32_t off = 0; off < 0x200; off += 4) {
      if (const std::uint32_t* w = dev.PlainRead(off)) {
        EXPECT_EQ(*w, dev.Read(off)) << step << " 0x" << std::hex << off;
      }
    }
  };
  const std::uint32_t rxCfg = DMAC_CHCFG_E | (DMAC_PERIPH_SPI_RX << DMAC_CHCFG_SRCPER_SHIFT) |
                              (DMAC_FLOW_P2M << DMAC_CHCFG_FLOW_SHIFT) | DMAC_CHCFG_ITC;
  const std::uint32_t rxCh = SIM_REG_ARRAY(DmacRegs, asCh).At(1);
  expectPlainAsRead(dmac, "armed");
  StartSend();
  expectPlainAsRead(dmac, "sending");
  expectPlainAsRead(spi, "sending");
  sched.RunFor(Us(30));
  ASSERT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_inttc_status)), 1u << 1);
  expectPlainAsRead(dmac, "received");
  spi.Write(SIM_REG(SpiRegs, ulSpi_cr1), 0x0808'0802);
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chcfg), 0);
  expectPlainAsRead(dmac, "disabled");
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chcfg), rxCfg);
  expectPlainAsRead(dmac, "enabled with the count raw");
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chcfg), rxCfg & ~DMAC_CHCFG_ITC);
  expectPlainAsRead(dmac, "its interrupt enable off");
  dmac.Write(SIM_REG(DmacRegs, ulDmac_inttc_clear), 1u << 1);
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chcfg), 0);
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chctrl), 32u | DMAC_CHCTRL_DI | DMAC_CHCTRL_I);
  dmac.Write(rxCh + SIM_REG(ChRegs, ulDmac_chcfg), rxCfg);
  expectPlainAsRead(dmac, "armed again");
  expectPlainAsRead(spi, "released");
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
}

TEST_F(NetxSpiFixture, WireTimeFollowsTheClockOffset) {
  clock.Set(100'000'000, 200);
  StartSend();
  sched.RunFor(Us(30));
  EXPECT_NEAR(ToUs(spi.lastBurstEnd - spi.lastBurstStart), 25.64 / 1.0002, 0.002);
}

// The DMAC channel registers the receive and send tests program: channel 1
// takes the SPI's receive frames into memory, channel 0 sends from memory.
constexpr RegArray kChs = SIM_REG_ARRAY(DmacRegs, asCh);
constexpr std::uint32_t Ch(std::uint32_t i, std::uint32_t word) { return kChs.At(i) + word; }
constexpr std::uint32_t kSrc = SIM_REG(ChRegs, ulDmac_chsrc_ad), kDst = SIM_REG(ChRegs, ulDmac_chdest_ad),
                        kCtrl = SIM_REG(ChRegs, ulDmac_chctrl), kCfg = SIM_REG(ChRegs, ulDmac_chcfg);
constexpr std::uint32_t kRx =
    DMAC_CHCFG_E | (DMAC_PERIPH_SPI_RX << DMAC_CHCFG_SRCPER_SHIFT) | (DMAC_FLOW_P2M << DMAC_CHCFG_FLOW_SHIFT);
constexpr std::uint32_t kTx =
    DMAC_CHCFG_E | (DMAC_PERIPH_SPI_TX << DMAC_CHCFG_DESTPER_SHIFT) | (DMAC_FLOW_M2P << DMAC_CHCFG_FLOW_SHIFT);

// Frames the receive channel does not take wait in the FIFO in their order,
// behind them the next burst's; items wider than a frame carry it in their
// low bits; a terminal count raises the line only while its interrupt is
// enabled in the channel's configuration.
TEST_F(NetxSpiFixture, TheReceiveFifoKeepsItsOrderAcrossBurstsAndItemWidths) {
  // Receive 20 frames into 16-bit items, no interrupt; send 32 frames from 32-bit items.
  std::uint16_t rx16[32] = {};
  std::uint32_t tx32[32];
  for (std::uint32_t i = 0; i < 32; ++i) tx32[i] = 0xBE00u + i;
  dmac.Write(Ch(1, kCfg), 0);
  dmac.Write(Ch(1, kDst), std::uint32_t(std::uintptr_t(rx16)));
  dmac.Write(Ch(1, kCtrl), 20u | DMAC_CHCTRL_DI | DMAC_CHCTRL_I | (1u << DMAC_CHCTRL_DWIDTH_SHIFT));
  dmac.Write(Ch(1, kCfg), kRx);
  dmac.Write(Ch(0, kSrc), std::uint32_t(std::uintptr_t(tx32)));
  dmac.Write(Ch(0, kCtrl), 32u | DMAC_CHCTRL_SI | (2u << DMAC_CHCTRL_SWIDTH_SHIFT));
  dmac.Write(Ch(0, kCfg), kTx);
  sched.RunFor(Us(30));
  ASSERT_EQ(peer.got.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(peer.got[i], i) << i;  // the items' low byte
  for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(rx16[i], 0xA0 + i) << i;
  EXPECT_EQ(rx16[20], 0u);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_rawinttc_status)), 1u << 1);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_inttc_status)), 0u);
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
  // The program takes five of the twelve left.
  EXPECT_NE(spi.Read(SIM_REG(SpiRegs, ulSpi_sr)) & SPI_SR_RNE, 0u);
  for (std::uint32_t i = 20; i < 25; ++i) EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_dr)), 0xA0 + i);
  // The interrupt enabled afterwards: the count already there raises the line.
  dmac.Write(Ch(1, kCfg), DMAC_CHCFG_ITC);
  EXPECT_TRUE(cpu.LinePending(int(NX51_IRQ_DMA)));
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_inttc_status)), 1u << 1);
  dmac.Write(SIM_REG(DmacRegs, ulDmac_inttc_clear), 1u << 1);
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
  // Twenty byte items: the seven waiting, then eight of the next burst.
  std::memset(rx, 0, sizeof rx);
  dmac.Write(Ch(1, kDst), std::uint32_t(std::uintptr_t(rx)));
  dmac.Write(Ch(1, kCtrl), 20u | DMAC_CHCTRL_DI | DMAC_CHCTRL_I);
  dmac.Write(Ch(1, kCfg), kRx | DMAC_CHCFG_ITC);
  dmac.Write(Ch(0, kSrc), std::uint32_t(std::uintptr_t(tx32)));
  dmac.Write(Ch(0, kCtrl), 8u | DMAC_CHCTRL_SI | (2u << DMAC_CHCTRL_SWIDTH_SHIFT));
  dmac.Write(Ch(0, kCfg), kTx);
  sched.RunFor(Us(30));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rx[i], 0xA0 + 25 + i) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rx[7 + i], 0xA0 + i) << i;
  EXPECT_EQ(rx[15], 0u);
  EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_sr)) & SPI_SR_RNE, 0u);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_rawinttc_status)), 0u);  // five items still to come
  EXPECT_EQ(dmac.Read(Ch(1, kCtrl)) & DMAC_CHCTRL_SIZE_MASK, 5u);
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
}

// A receive channel with room left takes each burst's answer as it comes,
// and the bus's 1s where no peer answers; its count ends with the last item.
TEST_F(NetxSpiFixture, AChannelWithRoomLeftTakesEachAnswerAsItComes) {
  std::uint8_t big[48] = {};
  dmac.Write(Ch(1, kCfg), 0);
  dmac.Write(Ch(1, kDst), std::uint32_t(std::uintptr_t(big)));
  dmac.Write(Ch(1, kCtrl), 40u | DMAC_CHCTRL_DI | DMAC_CHCTRL_I);
  dmac.Write(Ch(1, kCfg), kRx | DMAC_CHCFG_ITC);
  StartSend();
  sched.RunFor(Us(30));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(big[i], 0xA0 + i) << i;
  EXPECT_EQ(dmac.Read(Ch(1, kCtrl)) & DMAC_CHCTRL_SIZE_MASK, 8u);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_rawinttc_status)), 0u);
  EXPECT_FALSE(cpu.LinePending(int(NX51_IRQ_DMA)));
  spi.selectedPeer = [] { return nullptr; };
  dmac.Write(Ch(0, kSrc), std::uint32_t(std::uintptr_t(tx)));
  dmac.Write(Ch(0, kCtrl), 8u | DMAC_CHCTRL_SI);
  dmac.Write(Ch(0, kCfg), kTx);
  sched.RunFor(Us(30));
  for (int i = 32; i < 40; ++i) EXPECT_EQ(big[i], 0xFF) << i;
  EXPECT_EQ(big[40], 0u);
  EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_rawinttc_status)), 1u << 1);
  EXPECT_TRUE(cpu.LinePending(int(NX51_IRQ_DMA)));
}

// Frames of 8 and of 16 bits wait in the receive FIFO side by side, each
// read as it came (the program reads them, no receive channel).
TEST_F(NetxSpiFixture, TheReceiveFifoHoldsFramesOfBothSizesInTheirOrder) {
  dmac.Write(Ch(1, kCfg), 0);
  const auto burst = [this](std::uint32_t bits, int frames) {
    spi.Write(SIM_REG(SpiRegs, ulSpi_cr0), 409u * 256 + 0xC0 + (bits - 1));
    for (int i = 0; i < frames; ++i) spi.Write(SIM_REG(SpiRegs, ulSpi_dr), 0x1234);
    sched.RunFor(Us(10));
    EXPECT_FALSE(spi.Busy());
  };
  burst(8, 3);
  burst(16, 2);
  burst(8, 2);
  for (std::uint32_t want : {0xA0u, 0xA1u, 0xA2u, 0xA0A1u, 0xA2A3u, 0xA0u, 0xA1u})
    EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_dr)), want);
  EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_sr)) & SPI_SR_RNE, 0u);
  burst(16, 1);
  burst(8, 1);
  EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_dr)), 0xA0A1u);
  EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_dr)), 0xA0u);
  EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_sr)) & SPI_SR_RNE, 0u);
}

// A frame is the low bits of its memory item (one, two or four bytes, in a
// row or the same item again) and goes out most significant byte first, one
// byte for frames up to 8 bits, two above; the answer's frames land in the
// receive items zero-extended. Blocks longer than a DMA chunk keep their order.
TEST_F(NetxSpiFixture, FramesTakeTheirBytesFromTheFrameSizeAndTheItemWidths) {
  struct Row {
    int bits;
    std::uint32_t txWidth;  // item width code: 0 one byte, 1 two, 2 four
    bool txInc;
    std::uint32_t rxWidth;
    std::uint32_t frames;
  };
  const Row rows[] = {
      {8, 0, true, 0, 12},  {8, 0, true, 1, 70},  {8, 0, false, 2, 9},  {8, 1, true, 0, 10}, {8, 2, false, 0, 5},
      {16, 0, true, 1, 12}, {16, 0, false, 0, 7}, {16, 1, true, 2, 70}, {16, 2, true, 1, 9}, {16, 1, false, 0, 3},
  };
  const auto item = [](std::uint32_t width, std::uint32_t j) -> std::uint32_t {
    if (width == 0) return 0x30u + j;
    if (width == 1) return 0x4100u + j * 0x0103u;
    return 0xDEAD0000u + 0x5200u + j * 0x0305u;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.bits << " bits, items " << r.txWidth << "/" << r.rxWidth << ", " << r.frames
                                      << " frames");
    const std::uint32_t txBytes = 1u << r.txWidth, rxBytes = 1u << r.rxWidth;
    std::vector<std::uint8_t> txMem(r.frames * txBytes), rxMem(r.frames * rxBytes + 8, 0xEE);
    for (std::uint32_t j = 0; j < r.frames; ++j) {
      const std::uint32_t v = item(r.txWidth, j);
      std::memcpy(txMem.data() + j * txBytes, &v, txBytes);
    }
    peer.got.clear();
    spi.Write(SIM_REG(SpiRegs, ulSpi_cr0), 409u * 256 + 0xC0 + std::uint32_t(r.bits - 1));
    dmac.Write(Ch(1, kCfg), 0);
    dmac.Write(Ch(1, kDst), std::uint32_t(std::uintptr_t(rxMem.data())));
    dmac.Write(Ch(1, kCtrl), r.frames | DMAC_CHCTRL_DI | (r.rxWidth << DMAC_CHCTRL_DWIDTH_SHIFT));
    dmac.Write(Ch(1, kCfg), kRx);
    dmac.Write(Ch(0, kSrc), std::uint32_t(std::uintptr_t(txMem.data())));
    dmac.Write(Ch(0, kCtrl), r.frames | (r.txInc ? DMAC_CHCTRL_SI : 0u) | (r.txWidth << DMAC_CHCTRL_SWIDTH_SHIFT));
    dmac.Write(Ch(0, kCfg), kTx);
    sched.RunFor(Us(300));
    ASSERT_FALSE(spi.Busy());
    const bool wide = r.bits > 8;
    ASSERT_EQ(peer.got.size(), r.frames * (wide ? 2u : 1u));
    for (std::uint32_t j = 0; j < r.frames; ++j) {
      const auto frame = std::uint16_t(item(r.txWidth, r.txInc ? j : 0));
      if (wide) {
        EXPECT_EQ(peer.got[2 * j], frame >> 8) << j;
        EXPECT_EQ(peer.got[2 * j + 1], frame & 0xFF) << j;
      } else {
        EXPECT_EQ(peer.got[j], frame & 0xFF) << j;
      }
      const std::uint32_t answer = wide ? (0xA0u + 2 * j) % 256 << 8 | (0xA0u + 2 * j + 1) % 256 : (0xA0u + j) % 256;
      std::uint32_t got = 0;
      std::memcpy(&got, rxMem.data() + j * rxBytes, rxBytes);
      EXPECT_EQ(got, rxBytes == 1 ? answer & 0xFF : answer) << j;
    }
    EXPECT_EQ(rxMem[r.frames * rxBytes], 0xEE);  // nothing beyond the block
    EXPECT_EQ(spi.Read(SIM_REG(SpiRegs, ulSpi_sr)) & SPI_SR_RNE, 0u);
    EXPECT_EQ(dmac.Read(SIM_REG(DmacRegs, ulDmac_enabled_channel)), 0u);
  }
}

// A request moves one item between memory and the register at PAR, through
// a window the stream was given or through the bus's own search, with the
// register's bytes at PAR's byte lane; a new PAR takes effect at once; the
// line rises at every transfer complete that follows a clear of the flag.
TEST(Stm32Dma, ARequestReachesTheRegisterAtParByEitherPath) {
  Scheduler sched;
  CortexM4 cpu(sched, "m4");
  Bus bus(cpu);
  RamDevice given(0x100), searched(0x100);
  bus.Map(0x40000000, 0x100, &given, "given");
  bus.Map(0x40001000, 0x100, &searched, "searched");
  Stm32Dma dma(cpu, {11, -1, -1, -1, -1, -1, -1, -1});
  dma.SetBus(&bus);
  dma.AddPeripheral(0x40000000, 0x100, &given);
  given.Word(0x10) = 0x11223344;
  searched.Word(0x20) = 0x55667788;
  constexpr RegArray kS = SIM_REG_ARRAY(DmaRegs, S);
  const auto reg = [&](std::uint32_t word) { return kS.At(0) + word; };
  std::uint16_t mem[8] = {};
  const auto start = [&](std::uint32_t cr, std::uint32_t par, std::uint32_t n) {
    dma.Write(reg(SIM_REG(StreamRegs, CR)), 0);
    dma.Write(reg(SIM_REG(StreamRegs, PAR)), par);
    dma.Write(reg(SIM_REG(StreamRegs, M0AR)), std::uint32_t(std::uintptr_t(mem)));
    dma.Write(reg(SIM_REG(StreamRegs, NDTR)), n);
    dma.Write(reg(SIM_REG(StreamRegs, CR)), cr | stm32f4::DMA_SxCR_EN);
  };
  constexpr std::uint32_t kIn =
      stm32f4::DMA_SxCR_MINC | stm32f4::DMA_SxCR_PSIZE_16 | stm32f4::DMA_SxCR_MSIZE_16 | stm32f4::DMA_SxCR_TCIE;
  start(kIn, 0x40000010, 2);
  dma.Request(0, 0);
  given.Word(0x10) = 0x1122AABB;
  dma.Request(0, 0);
  EXPECT_EQ(mem[0], 0x3344);
  EXPECT_EQ(mem[1], 0xAABB);
  EXPECT_TRUE(cpu.IsPending(11));
  dma.Write(SIM_REG(DmaRegs, LIFCR), 0x3Du);
  cpu.ClearPending(11);
  EXPECT_FALSE(cpu.IsPending(11));
  // The upper half of a word of the other window, then back to the first.
  start(kIn, 0x40001022, 2);
  dma.Request(0, 0);
  dma.Write(reg(SIM_REG(StreamRegs, PAR)), 0x40000012);
  dma.Request(0, 0);
  EXPECT_EQ(mem[0], 0x5566);
  EXPECT_EQ(mem[1], 0x1122);
  EXPECT_TRUE(cpu.IsPending(11));
  // Memory to the register, into both windows.
  mem[0] = 0xCAFE;
  mem[1] = 0xF00D;
  start(stm32f4::DMA_SxCR_DIR_M2P | kIn, 0x40000030, 2);
  dma.Request(0, 0);
  dma.Write(reg(SIM_REG(StreamRegs, PAR)), 0x40001040);
  dma.Request(0, 0);
  EXPECT_EQ(given.Word(0x30), 0xCAFEu);
  EXPECT_EQ(searched.Word(0x40), 0xF00Du);
  dma.Request(0, 0);  // the stream has stopped: nothing moves
  EXPECT_EQ(dma.items[0], 6u);
}

// A stream started again at the same PAR with other sizes or the other
// direction moves its items as the new setting gives them.
TEST(Stm32Dma, AStreamStartedAgainAtTheSameRegisterTakesItsNewSetting) {
  Scheduler sched;
  CortexM4 cpu(sched, "m4");
  Bus bus(cpu);
  RamDevice given(0x100);
  bus.Map(0x40000000, 0x100, &given, "given");
  Stm32Dma dma(cpu, {-1, -1, -1, -1, -1, -1, -1, -1});
  dma.SetBus(&bus);
  dma.AddPeripheral(0x40000000, 0x100, &given);
  given.Word(0x10) = 0x11223344;
  const std::uint32_t base = SIM_REG_ARRAY(DmaRegs, S).At(0);
  std::uint32_t mem[2] = {};
  struct Case {
    std::uint32_t cr, out;
    std::uint32_t memAfter, regAfter;
  };
  constexpr std::uint32_t kM2p = stm32f4::DMA_SxCR_DIR_M2P;
  const Case cases[] = {
      {stm32f4::DMA_SxCR_PSIZE_16 | stm32f4::DMA_SxCR_MSIZE_16, 0, 0x3344, 0x11223344},
      {stm32f4::DMA_SxCR_PSIZE_32 | stm32f4::DMA_SxCR_MSIZE_32, 0, 0x11223344, 0x11223344},
      {0, 0, 0x44, 0x11223344},  // bytes
      {kM2p | stm32f4::DMA_SxCR_PSIZE_16 | stm32f4::DMA_SxCR_MSIZE_16, 0xCAFEBEEF, 0xCAFEBEEF, 0xBEEF},
      {kM2p | stm32f4::DMA_SxCR_PSIZE_32 | stm32f4::DMA_SxCR_MSIZE_32, 0xCAFEBEEF, 0xCAFEBEEF, 0xCAFEBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cr);
    mem[0] = c.out;
    dma.Write(base + SIM_REG(StreamRegs, CR), 0);
    dma.Write(base + SIM_REG(StreamRegs, PAR), 0x40000010);
    dma.Write(base + SIM_REG(StreamRegs, M0AR), std::uint32_t(std::uintptr_t(mem)));
    dma.Write(base + SIM_REG(StreamRegs, NDTR), 1);
    dma.Write(base + SIM_REG(StreamRegs, CR), c.cr | stm32f4::DMA_SxCR_EN);
    dma.Request(0, 0);
    EXPECT_EQ(mem[0], c.memAfter);
    EXPECT_EQ(given.Word(0x10), c.regAfter);
    given.Word(0x10) = 0x11223344;
    mem[0] = 0;
  }
  EXPECT_EQ(dma.items[0], 5u);
}

// Whether two streams' memory meets (both buffers over the whole length)
// follows every write that moves or resizes a buffer, asked in either order.
TEST(Stm32Dma, WhetherTwoStreamsMemoryMeetsFollowsEveryChangeOfTheirBuffers) {
  Scheduler sched;
  CortexM4 cpu(sched, "m4");
  Stm32Dma dma(cpu, {-1, -1, -1, -1, -1, -1, -1, -1});
  static std::uint8_t area[256];
  const auto at = [](std::uint32_t off) { return std::uint32_t(std::uintptr_t(area)) + off; };
  const auto reg = [&](int s, std::uint32_t r, std::uint32_t v) {
    dma.Write(SIM_REG_ARRAY(DmaRegs, S).At(std::uint32_t(s)) + r, v);
  };
  constexpr std::uint32_t kCr = SIM_REG(StreamRegs, CR), kNdtr = SIM_REG(StreamRegs, NDTR),
                          kM0 = SIM_REG(StreamRegs, M0AR), kM1 = SIM_REG(StreamRegs, M1AR);
  constexpr std::uint32_t kRun = stm32f4::DMA_SxCR_MINC | stm32f4::DMA_SxCR_EN;
  // Restarted with n items of the given size.
  const auto restart = [&](int s, std::uint32_t n, std::uint32_t cr) {
    reg(s, kCr, 0);
    reg(s, kNdtr, n);
    reg(s, kCr, cr);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool meets;
  };
  const Step steps[] = {
      {"apart",
       [&] {
         reg(2, kM0, at(0));
         reg(2, kM1, at(64));
         reg(3, kM0, at(128));
         reg(3, kM1, at(192));
         restart(2, 16, kRun | stm32f4::DMA_SxCR_MSIZE_16);
         restart(3, 16, kRun | stm32f4::DMA_SxCR_MSIZE_16);
       },
       false},
      {"second buffer moved onto the other's", [&] { reg(3, kM1, at(48)); }, true},
      {"and back", [&] { reg(3, kM1, at(192)); }, false},
      {"first buffer moved onto the other's", [&] { reg(2, kM0, at(150)); }, true},
      {"and back", [&] { reg(2, kM0, at(0)); }, false},
      {"longer, in words", [&] { restart(2, 40, kRun | stm32f4::DMA_SxCR_MSIZE_32); }, true},
      {"shorter, in bytes", [&] { restart(2, 16, kRun); }, false},
      {"one item, no increment", [&] { restart(2, 16, stm32f4::DMA_SxCR_EN); }, false},
      {"onto that item", [&] { reg(3, kM0, at(2)); }, true},
      {"past it", [&] { reg(3, kM0, at(4)); }, false},
      {"reset: all at address 0", [&] { dma.Reset(); }, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    st.change();
    EXPECT_EQ(dma.MemoryMeets(2, 3), st.meets);
    EXPECT_EQ(dma.MemoryMeets(3, 2), st.meets);
    EXPECT_EQ(dma.MemoryMeets(2, 3), st.meets);
  }
}

// The slave's transmit register is loaded one frame ahead, so a block the
// program writes into the idle half after transfer k goes out in transfer k+2.
TEST(Stm32SpiSlave, DoubleBufferAnswersTwoTransfersLater) {
  Scheduler sched;
  CortexM4 cpu(sched, "m4");
  Stm32Dma dma(cpu, {-1, -1, -1, -1, -1, -1, -1, -1});
  Stm32Spi::DmaRoute route;
  route.dma = &dma;
  route.rxStreams[0] = 2;
  route.txStreams[0] = 3;
  route.channel = 3;
  Stm32Spi spi(route);
  dma.onEnable = [&](int) { spi.OnDmaEnable(); };
  static std::uint16_t rxBuf[2][16], txBuf[2][16];
  std::memset(rxBuf, 0, sizeof rxBuf);
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 16; ++i) txBuf[h][i] = std::uint16_t(0x100 * (h + 1) + i);
  auto stream = [&](int s, void* m0, void* m1, std::uint32_t dir) {
    const std::uint32_t base = SIM_REG_ARRAY(DmaRegs, S).At(std::uint32_t(s));
    dma.Write(base + SIM_REG(StreamRegs, NDTR), 16);
    dma.Write(base + SIM_REG(StreamRegs, M0AR), std::uint32_t(std::uintptr_t(m0)));
    dma.Write(base + SIM_REG(StreamRegs, M1AR), std::uint32_t(std::uintptr_t(m1)));
    dma.Write(base + SIM_REG(StreamRegs, CR),
              (3u << 25) | (1u << 18) | (1u << 13) | (1u << 11) | (1u << 10) | (dir << 6) | 1u);
  };
  spi.Write(SIM_REG(Stm32SpiRegs, CR1), 0x0803);
  spi.Write(SIM_REG(Stm32SpiRegs, CR2), 3);
  stream(2, rxBuf[0], rxBuf[1], 0);
  stream(3, txBuf[0], txBuf[1], 1);
  spi.Write(SIM_REG(Stm32SpiRegs, CR1), 0x0803 | 0x40);
  auto transfer = [&](std::uint16_t tag) {
    std::uint8_t mosi[32], miso[32];
    for (int i = 0; i < 16; ++i) {
      mosi[2 * i] = std::uint8_t(tag >> 8);
      mosi[2 * i + 1] = std::uint8_t(tag + i);
    }
    spi.Exchange(mosi, miso, 32, true);
    return std::uint16_t((miso[0] << 8) | miso[1]);
  };
  EXPECT_EQ(transfer(0x1000), 0x100);                                  // half 0
  EXPECT_EQ(dma.Read(SIM_REG(DmaRegs, LISR)) & (1u << 21), 1u << 21);  // stream 2 transfer complete
  EXPECT_EQ(rxBuf[0][3], 0x1003);
  EXPECT_EQ(dma.Read(SIM_REG(DmaRegs, S[2].CR)) & (1u << 19), 1u << 19);  // receive now serves half 1
  txBuf[0][0] = 0x0BAD;                                                   // the idle half after transfer 1
  EXPECT_EQ(transfer(0x2000), 0x200);                                     // half 1 was loaded already
  EXPECT_EQ(rxBuf[1][0], 0x2000);
  EXPECT_EQ(transfer(0x3000), 0x0BAD);
}

// A burst's frames moved at once through the streams end where the same
// frames one burst each leave the unit, its streams and the memory: the
// flags, buffer switches, the stop at the end and a second stream taking
// over included.
struct SlaveRig {
  Scheduler sched;
  CortexM4 cpu{sched, "m4"};
  Stm32Dma dma{cpu, {-1, -1, -1, -1, -1, -1, -1, -1}};
  Stm32Spi spi{Route(dma)};
  std::uint16_t rx[2][48] = {}, tx[2][48] = {}, tx2[48] = {};
  static Stm32Spi::DmaRoute Route(Stm32Dma& d) {
    Stm32Spi::DmaRoute r;
    r.dma = &d;
    r.rxStreams[0] = 2;
    r.txStreams[0] = 3;
    r.txStreams[1] = 5;
    r.channel = 3;
    return r;
  }
  void Stream(int s, void* m0, void* m1, std::uint32_t ndtr, std::uint32_t mode, std::uint32_t dir, bool wide) {
    const std::uint32_t base = SIM_REG_ARRAY(DmaRegs, S).At(std::uint32_t(s));
    const std::uint32_t size = wide ? (1u << 13) | (1u << 11) : 0;
    dma.Write(base + SIM_REG(StreamRegs, NDTR), ndtr);
    dma.Write(base + SIM_REG(StreamRegs, M0AR), std::uint32_t(std::uintptr_t(m0)));
    dma.Write(base + SIM_REG(StreamRegs, M1AR), std::uint32_t(std::uintptr_t(m1)));
    dma.Write(base + SIM_REG(StreamRegs, CR), (3u << 25) | mode | size | (1u << 10) | (dir << 6) | 1u);
  }
  std::vector<std::uint32_t> Registers() {
    std::vector<std::uint32_t> r = {dma.Read(SIM_REG(DmaRegs, LISR)),    dma.Read(SIM_REG(DmaRegs, HISR)),
                                    spi.Read(SIM_REG(Stm32SpiRegs, SR)), std::uint32_t(spi.underruns),
                                    std::uint32_t(spi.overruns),         std::uint32_t(spi.framesIn)};
    for (int s : {2, 3, 5}) {
      r.push_back(dma.Read(SIM_REG_ARRAY(DmaRegs, S).At(std::uint32_t(s)) + SIM_REG(StreamRegs, CR)));
      r.push_back(dma.Read(SIM_REG_ARRAY(DmaRegs, S).At(std::uint32_t(s)) + SIM_REG(StreamRegs, NDTR)));
    }
    r.push_back(spi.Read(SIM_REG(Stm32SpiRegs, DR)));
    return r;
  }
};

TEST(Stm32SpiSlave, ABurstEndsWhereItsFramesOneByOneWould) {
  constexpr std::uint32_t kCirc = 1u << 8, kDbm = 1u << 18;
  struct Case {
    const char* name;
    bool wide;
    std::uint32_t mode, txNdtr, rxNdtr, tx2Ndtr;  // tx2: the second transmit stream (0: off)
    bool rxDma;
    std::size_t frames, bursts;
  };
  constexpr Case kCases[] = {
      {"the link's double buffers", true, kDbm, 16, 16, 0, true, 16, 3},
      {"normal mode runs out", true, 0, 10, 10, 0, true, 16, 2},
      {"circular, several turns in a burst", true, kCirc, 6, 6, 0, true, 16, 2},
      {"an odd length", true, kCirc, 7, 5, 0, true, 16, 2},
      {"bytes", false, 0, 32, 32, 0, true, 32, 2},
      {"a second stream takes over", true, 0, 5, 40, 20, true, 16, 2},
      {"no receive stream", true, kDbm, 16, 16, 0, false, 16, 2},
      {"more frames than a chunk", false, kCirc, 40, 40, 0, true, 100, 2},
      {"circular, over the end once in a burst", true, kCirc, 20, 24, 0, true, 16, 3},
      {"double buffers of another length", true, kDbm, 16, 12, 0, true, 16, 3},
      {"normal mode runs out with a burst's end", true, 0, 17, 16, 0, true, 16, 2},
      {"half-words, no receive stream", true, kCirc, 20, 20, 0, false, 16, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SlaveRig byBurst, byFrame;
    std::vector<std::uint8_t> misoBurst, misoFrame;
    for (SlaveRig* r : {&byBurst, &byFrame}) {
      for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 48; ++i) r->tx[h][i] = std::uint16_t(0x1000 * (h + 1) + 0x11 * i);
      for (int i = 0; i < 48; ++i) r->tx2[i] = std::uint16_t(0x7000 + i);
      r->dma.onEnable = [r](int) { r->spi.OnDmaEnable(); };
      r->spi.Write(SIM_REG(Stm32SpiRegs, CR1), c.wide ? 0x0803 : 0x0003);
      r->spi.Write(SIM_REG(Stm32SpiRegs, CR2), c.rxDma ? 3 : 2);
      // The reference unit gets one frame a burst, which it moves item by
      // item. Without the buffer switch the receive stream's second buffer
      // is unused: there, on the transmit buffer, it also makes the unit
      // move the bursts' frames one by one (memory that meets).
      void* rxSecond = r == &byFrame && !(c.mode & kDbm) ? static_cast<void*>(r->tx[0]) : r->rx[1];
      r->Stream(2, r->rx[0], rxSecond, c.rxNdtr, c.mode, 0, c.wide);
      r->Stream(3, r->tx[0], r->tx[1], c.txNdtr, c.mode, 1, c.wide);
      if (c.tx2Ndtr != 0) r->Stream(5, r->tx2, r->tx2, c.tx2Ndtr, 0, 1, c.wide);
      r->spi.Write(SIM_REG(Stm32SpiRegs, CR1), (c.wide ? 0x0803 : 0x0003) | 0x40);
    }
    const std::size_t step = c.wide ? 2 : 1;
    for (std::size_t b = 0; b < c.bursts; ++b) {
      std::vector<std::uint8_t> mosi(c.frames * step), miso(mosi.size());
      for (std::size_t i = 0; i < mosi.size(); ++i) mosi[i] = std::uint8_t(0x40 * b + 3 * i + 1);
      byBurst.spi.Exchange(mosi.data(), miso.data(), mosi.size(), true);
      misoBurst.insert(misoBurst.end(), miso.begin(), miso.end());
      for (std::size_t i = 0; i < mosi.size(); i += step) {
        byFrame.spi.Exchange(&mosi[i], &miso[i], step, true);
        misoFrame.insert(misoFrame.end(), &miso[i], &miso[i] + step);
      }
    }
    EXPECT_EQ(misoBurst, misoFrame);
    EXPECT_EQ(byBurst.Registers(), byFrame.Registers());
    EXPECT_EQ(std::memcmp(byBurst.rx, byFrame.rx, sizeof byBurst.rx), 0);
    EXPECT_EQ(byBurst.dma.items[2], byFrame.dma.items[2]);
    EXPECT_EQ(byBurst.dma.items[3] + byBurst.dma.items[5], byFrame.dma.items[3] + byFrame.dma.items[5]);
  }
}

struct EepromFixture : ::testing::Test {
  Scheduler sched;
  DriveEeprom eep{sched};
  // One command of 16-bit frames with the chip selected.
  std::vector<std::uint16_t> Run(const std::vector<std::uint16_t>& frames, bool late) {
    std::vector<std::uint16_t> out;
    eep.Select(true);
    for (std::uint16_t f : frames) {
      std::uint8_t mo[2] = {std::uint8_t(f >> 8), std::uint8_t(f)}, mi[2];
      eep.Exchange(mo, mi, 2, late);
      out.push_back(std::uint16_t((mi[0] << 8) | mi[1]));
    }
    eep.Select(false);
    return out;
  }
};

TEST_F(EepromFixture, ReadAllWithThePhaseSwitch) {
  eep.Select(true);
  std::uint8_t mo[2] = {0x01, 0x80}, mi[2];
  eep.Exchange(mo, mi, 2, false);
  std::uint16_t got[64];
  for (int i = 0; i < 64; ++i) {
    std::uint8_t z[2] = {0, 0};
    eep.Exchange(z, mi, 2, true);
    got[i] = std::uint16_t((mi[0] << 8) | mi[1]);
  }
  eep.Select(false);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], eep.words[i]) << i;
  std::uint32_t sum = 0;
  for (int i = 0; i < 38; ++i) sum += got[i];
  EXPECT_EQ(std::uint16_t(sum), got[38]);
}

TEST_F(EepromFixture, WriteNeedsTheLatchAndItsProgrammingTime) {
  Run({0x0140 | 60, 0x1234}, false);
  EXPECT_EQ(eep.words[60], 0);  // protected
  Run({0x0130}, false);
  EXPECT_TRUE(eep.WriteEnabled());
  Run({0x0140 | 60, 0x1234}, false);
  EXPECT_EQ(eep.words[60], 0x1234);
  EXPECT_TRUE(eep.Programming());
  Run({0x0140 | 61, 0x5555}, false);  // still programming: ignored
  EXPECT_EQ(eep.words[61], 0);
  sched.RunFor(Ms(5));
  Run({0x0100}, false);
  EXPECT_FALSE(eep.WriteEnabled());
}

}  // namespace
}  // namespace sim
