// The bxCAN model and the CAN bus: modes and their acknowledges, bit timing,
// mailbox priority, filters and FIFOs, error confinement and the bus faults.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "platform/stm32f4/stm32f4.h"
#include "sim/can/can_bus.h"
#include "sim/can/can_node.h"
#include "sim/stm32/chip.h"

namespace sim {
namespace {

using namespace stm32f4;
#define OFF(field) std::uint32_t(offsetof(CAN_TypeDef, field))
constexpr std::uint32_t kTx = OFF(sTxMailBox), kRx = OFF(sFIFOMailBox), kFr = OFF(sFilterRegister);
// 500 kbit/s from 42 MHz: prescaler 4, 21 quanta (BS1 14, BS2 6, SJW 2).
constexpr std::uint32_t kBtr500 = 1u << 24 | 5u << 20 | 13u << 16 | 3u;

struct Rig {
  Scheduler s;
  Stm32Chip chip{s, "none"};
  CanBus bus{s};
  Stm32Can& can = chip.can1;
  CanPeerNode peer{s, bus, "peer"};
  Rig() {
    can.Connect(&bus);
    bus.Attach(&can, "drive");
    chip.rcc.apb1enr |= RCC_APB1ENR_CAN1EN;
    can.pinsConnected = [] { return true; };
  }
  std::uint32_t R(std::uint32_t off) { return can.Read(off); }
  void W(std::uint32_t off, std::uint32_t v) { can.Write(off, v); }
  void Run(Time t) { s.RunFor(t); }
  // Initialisation mode, bit timing, all frames to FIFO 0 through one open mask, normal mode.
  void Start(std::uint32_t btr = kBtr500, std::uint32_t mcr = 0) {
    W(OFF(MCR), CAN_MCR_INRQ | mcr);
    Run(Us(1));
    W(OFF(BTR), btr);
    W(OFF(FMR), R(OFF(FMR)) | CAN_FMR_FINIT);
    W(OFF(FS1R), 1);
    W(kFr, 0);
    W(kFr + 4, 0);
    W(OFF(FA1R), 1);
    W(OFF(FMR), R(OFF(FMR)) & ~CAN_FMR_FINIT);
    W(OFF(MCR), mcr);
    Run(Us(100));
  }
  void Queue(int box, std::uint32_t id, std::uint8_t dlc, std::uint32_t lo = 0, std::uint32_t hi = 0) {
    const std::uint32_t b = kTx + 16 * box;
    W(b + 4, dlc);
    W(b + 8, lo);
    W(b + 12, hi);
    W(b, id << 21 | CAN_TIR_TXRQ);
  }
  CanFrame Frame(std::uint32_t id, std::uint8_t dlc = 8) {
    CanFrame f;
    f.id = id;
    f.dlc = dlc;
    for (int i = 0; i < 8; ++i) f.data[i] = std::uint8_t(i + 1);
    return f;
  }
};

TEST(BxCan, ResetIntoSleepInitAcknowledgeAndTimingWritableOnlyInInit) {
  Rig r;
  EXPECT_EQ(r.R(OFF(MSR)) & (CAN_MSR_SLAK | CAN_MSR_INAK), CAN_MSR_SLAK);
  EXPECT_EQ(r.R(OFF(BTR)), 0x01230000u);
  r.W(OFF(BTR), kBtr500);
  EXPECT_EQ(r.R(OFF(BTR)), 0x01230000u) << "not in initialisation mode";
  r.W(OFF(MCR), CAN_MCR_INRQ);
  r.Run(Us(1));
  EXPECT_EQ(r.R(OFF(MSR)) & (CAN_MSR_SLAK | CAN_MSR_INAK), CAN_MSR_INAK);
  r.W(OFF(BTR), kBtr500);
  EXPECT_EQ(r.R(OFF(BTR)), kBtr500);
  EXPECT_EQ(r.can.BitTime(), Us(2));
  // Leaving initialisation takes 11 recessive bits: 22 us at 500 kbit/s.
  r.W(OFF(MCR), 0);
  r.Run(Us(21));
  EXPECT_TRUE(r.R(OFF(MSR)) & CAN_MSR_INAK);
  r.Run(Us(2));
  EXPECT_FALSE(r.R(OFF(MSR)) & CAN_MSR_INAK);
  // Without its clock the controller reads 0 and ignores writes.
  r.chip.rcc.apb1enr = 0;
  EXPECT_EQ(r.R(OFF(BTR)), 0u);
}

TEST(BxCan, InitIsNeverLeftWhileThePinsAreNotConnectedOrTheBusIsDominant) {
  for (int c = 0; c < 2; ++c) {
    Rig r;
    if (c == 0)
      r.can.pinsConnected = [] { return false; };
    else
      r.bus.SetDominant(true);
    r.W(OFF(MCR), CAN_MCR_INRQ);
    r.Run(Us(1));
    r.W(OFF(MCR), 0);
    r.Run(Ms(10));
    EXPECT_TRUE(r.R(OFF(MSR)) & CAN_MSR_INAK) << c;
  }
}

TEST(CanBus, FrameBitsCountStuffBits) {
  CanFrame z;  // 34 zero bits before the delimiter: 6 stuff bits
  EXPECT_EQ(CanFrameBits(z), 34u + 6 + 13);
  CanFrame f;
  f.id = 0x555;
  f.dlc = 8;
  f.data.fill(0xAA);  // alternating bits: no stuffing before the CRC
  EXPECT_GE(CanFrameBits(f), 19u + 64 + 15 + 13);
  EXPECT_LE(CanFrameBits(f), 19u + 64 + 15 + 13 + 3);
}

TEST(CanBus, ARemovedBusLeavesNothingOnTheTimeline) {
  // A frame on the wire, a node waiting for idle sequences, the bus held dominant.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Scheduler s;
    auto bus = std::make_unique<CanBus>(s);
    auto a = std::make_unique<CanPeerNode>(s, *bus, "a");
    auto b = std::make_unique<CanPeerNode>(s, *bus, "b");
    if (kind == 0) a->Send(CanFrame{});
    if (kind == 1) bus->WaitRecessive(a.get(), 128);
    if (kind == 2) bus->SetDominant(true);
    s.RunFor(Us(20));
    a.reset();
    b.reset();
    bus.reset();
    const Time t = s.Now();
    s.RunFor(Ms(10));  // under ASan: no event runs into the removed bus
    EXPECT_EQ(s.Now(), t + Ms(10));
  }
}

TEST(BxCan, MailboxesGoByIdentifierOrRequestOrderAtTheFrameTime) {
  for (bool fifoOrder : {false, true}) {
    Rig r;
    r.Start(kBtr500, fifoOrder ? CAN_MCR_TXFP : 0);
    // Held off the bus while all three are queued.
    r.bus.SetDominant(true);
    r.Queue(0, 0x300, 8);
    r.Queue(1, 0x100, 8);
    r.Queue(2, 0x200, 8);
    EXPECT_EQ(r.R(OFF(TSR)) & CAN_TSR_TME, 0u);
    r.bus.SetDominant(false);
    r.Run(Ms(2));
    ASSERT_EQ(r.peer.received.size(), 3u);
    const std::uint32_t want[2][3] = {{0x100, 0x200, 0x300}, {0x300, 0x100, 0x200}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.peer.received[i].f.id, want[fifoOrder][i]);
    EXPECT_EQ(r.R(OFF(TSR)) & (CAN_TSR_TME | 0x030303u), CAN_TSR_TME | 0x030303u) << "RQCP and TXOK each";
  }
  Rig r;
  r.Start();
  const Time t0 = r.s.Now();
  r.Queue(0, 0x183, 8, 0x04030201, 0x08070605);
  r.Run(Ms(1));
  ASSERT_EQ(r.peer.received.size(), 1u);
  EXPECT_EQ(r.peer.received[0].f, r.Frame(0x183));
  EXPECT_EQ(r.peer.received[0].at - t0, CanFrameBits(r.Frame(0x183)) * Us(2));
}

TEST(BxCan, FiltersInEveryScaleAndModeGiveTheMatchIndexAndFifosOverrun) {
  Rig r;
  r.Start();
  r.W(OFF(FMR), r.R(OFF(FMR)) | CAN_FMR_FINIT);
  // Bank 0: 16-bit list (FIFO 0, numbers 0-3); bank 1: 32-bit mask to FIFO 1
  // (number 0); bank 2: 16-bit mask (FIFO 0, numbers 4-5); bank 3: 32-bit list
  // (FIFO 0, numbers 6-7).
  r.W(OFF(FM1R), 0b1001);
  r.W(OFF(FS1R), 0b1010);
  r.W(OFF(FFA1R), 0b0010);
  r.W(kFr + 0, (0x101u << 5) << 16 | 0x100u << 5);
  r.W(kFr + 4, (0x103u << 5) << 16 | 0x102u << 5);
  r.W(kFr + 8, 0x400u << 21);  // 0x400-0x40F
  r.W(kFr + 12, 0x7F0u << 21 | 6u);
  r.W(kFr + 16, (0x7F0u << 5) << 16 | 0x500u << 5);  // 0x500-0x50F
  r.W(kFr + 20, 0xFFE0u << 16 | 0x7FFu << 5);        // second filter: 0x7FF only
  r.W(kFr + 24, 0x600u << 21);
  r.W(kFr + 28, 0x601u << 21);
  r.W(OFF(FA1R), 0b1111);
  r.W(OFF(FMR), r.R(OFF(FMR)) & ~CAN_FMR_FINIT);
  struct Case {
    std::uint32_t id;
    int fifo;
    unsigned fmi;
  } cases[] = {{0x102, 0, 2}, {0x40A, 1, 0}, {0x505, 0, 4}, {0x601, 0, 7}, {0x700, -1, 0}};
  for (const Case& c : cases) {
    r.peer.Send(r.Frame(c.id));
    r.Run(Ms(1));
    EXPECT_GT(r.peer.sent, 0u) << "acknowledged whatever the filters";
    for (int f = 0; f < 2; ++f) {
      const std::uint32_t rfr = r.R(f ? OFF(RF1R) : OFF(RF0R));
      EXPECT_EQ(rfr & 3u, c.fifo == f ? 1u : 0u) << std::hex << c.id;
      if (c.fifo != f) continue;
      EXPECT_EQ(r.R(kRx + 16 * f) >> 21, c.id);
      EXPECT_EQ((r.R(kRx + 16 * f + 4) >> 8) & 0xFFu, c.fmi) << std::hex << c.id;
      EXPECT_EQ(r.R(kRx + 16 * f + 8), 0x04030201u);
      r.W(f ? OFF(RF1R) : OFF(RF0R), CAN_RFR_RFOM);
    }
  }
  // Four frames into the 3-deep FIFO: full, overrun, the newest kept.
  for (std::uint32_t id : {0x100u, 0x101u, 0x102u, 0x103u}) r.peer.Send(r.Frame(id));
  r.Run(Ms(2));
  std::uint32_t rfr = r.R(OFF(RF0R));
  EXPECT_EQ(rfr & 3u, 3u);
  EXPECT_TRUE(rfr & CAN_RFR_FULL);
  EXPECT_TRUE(rfr & CAN_RFR_FOVR);
  r.W(OFF(RF0R), CAN_RFR_RFOM);
  r.W(OFF(RF0R), CAN_RFR_RFOM);
  EXPECT_EQ(r.R(kRx) >> 21, 0x103u) << r.R(OFF(RF0R));
  r.W(OFF(RF0R), CAN_RFR_RFOM | CAN_RFR_FOVR);
  EXPECT_EQ(r.R(OFF(RF0R)) & 0x1Bu, 0u);
}

TEST(BxCan, AloneOnTheBusItRetransmitsToErrorPassiveAndNoFurther) {
  Rig r;
  r.Start();
  r.bus.SetUnplugged(&r.can, true);
  r.Queue(0, 0x282, 8);
  r.Run(Ms(20));
  const std::uint32_t esr = r.R(OFF(ESR));
  EXPECT_EQ((esr >> 16) & 0xFFu, 128u);
  EXPECT_TRUE(esr & CAN_ESR_EPVF);
  EXPECT_FALSE(esr & CAN_ESR_BOFF);
  EXPECT_EQ((esr >> 4) & 7u, 3u) << "acknowledge error";
  EXPECT_FALSE(r.R(OFF(TSR)) & CAN_TSR_TME0) << "still pending";
  // Plugged in again: the frame goes, TEC counts down.
  r.bus.SetUnplugged(&r.can, false);
  r.Run(Ms(1));
  EXPECT_EQ(r.peer.received.size(), 1u);
  EXPECT_EQ((r.R(OFF(ESR)) >> 16) & 0xFFu, 127u);
}

TEST(BxCan, CorruptedFramesBringBusOffAndRecoveryTakes128IdleSequences) {
  Rig r;
  r.Start();
  r.bus.SetCorrupted(&r.can, true);
  r.Queue(0, 0x282, 8);
  r.Run(Ms(20));
  EXPECT_TRUE(r.R(OFF(ESR)) & CAN_ESR_BOFF);
  EXPECT_TRUE(r.can.BusOff());
  EXPECT_GT(r.peer.Rec(), 0u);
  r.bus.SetCorrupted(&r.can, false);
  // Without automatic bus-off management: recovery starts by leaving initialisation.
  r.Run(Ms(20));
  EXPECT_TRUE(r.can.BusOff());
  r.W(OFF(MCR), CAN_MCR_INRQ);
  r.Run(Us(1));
  r.W(OFF(MCR), 0);
  r.bus.SetDominant(true);
  r.Run(Ms(20));
  EXPECT_TRUE(r.can.BusOff()) << "a dominant bus gives no recessive sequences";
  r.bus.SetDominant(false);
  const Time t0 = r.s.Now();
  while (r.can.BusOff() && r.s.Now() - t0 < Ms(10)) r.Run(Us(2));
  EXPECT_FALSE(r.can.BusOff());
  // 11 bits to leave initialisation, then 128 x 11 bits.
  EXPECT_NEAR(ToUs(r.s.Now() - t0), 129 * 22.0, 3.0);
  r.Run(Ms(1));
  EXPECT_EQ(r.peer.received.size(), 1u);
}

TEST(BxCan, OffTheBusRateItSeesOnlyErrorsAndDisturbsTheBusUntilPassive) {
  Rig r;
  r.Start(1u << 24 | 5u << 20 | 13u << 16 | 7u);  // 250 kbit/s
  CanPeerNode other(r.s, r.bus, "other");
  for (int i = 0; i < 40; ++i) r.peer.Send(r.Frame(0x183));
  r.Run(Ms(40));
  EXPECT_EQ(r.R(OFF(RF0R)) & 3u, 0u);
  EXPECT_GT((r.R(OFF(ESR)) >> 24) & 0xFFu, 127u) << "REC";
  EXPECT_GE(r.bus.stats.errorFrames, 14u);
  EXPECT_LE(r.bus.stats.errorFrames, 16u);
  EXPECT_FALSE(r.peer.BusOff());
  EXPECT_EQ(other.received.size(), 40u) << "once passive it no longer destroys frames";
  // Within the SJW's reach (0.4 % off) frames are taken.
  Rig q;
  q.Start();
  q.peer.SetBitRate(502'000);
  q.peer.Send(q.Frame(0x183));
  q.Run(Ms(1));
  EXPECT_EQ(q.R(OFF(RF0R)) & 3u, 1u) << q.bus.stats.frames << " " << q.bus.stats.errorFrames << " " << q.peer.sent;
}

}  // namespace
}  // namespace sim
