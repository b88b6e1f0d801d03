// The SSI driver on the chip model's SPI3 against the board's SSI encoder:
// a 32-clock frame in every second TIM9 interrupt, its parity and status
// bits, the fixed identity, and the few jobs the slots take.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "platform/wait.h"
#include "sim/parts/encoder_ssi.h"
#include "src/Diag.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/endat_chip.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw {
namespace {

using sim::SsiFault;

// Fixture that wires a simulated SSI encoder to the chip's SPI3. A test body runs inside OnChip,
// which initialises the driver first; Run then passes simulated time and Slot posts a job through
// the same loop.
class SsiLine : public ::testing::Test {
 protected:
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::array<sim::CortexM4::Handler, 98> table{};
  // Shaft angle in turns, read by the encoder's callback at each call, so a test moves the shaft
  // just by changing it.
  double turns = 2.4;
  std::unique_ptr<sim::SsiEncoder> peer;

  void SetUp() override {
    peer = std::make_unique<sim::SsiEncoder>([this](sim::Time) { return turns * 2 * M_PI; });
    chip.spi3.Attach(peer.get());
    // The driver's slots, records and turn are globals that outlive a test, so each test starts
    // them from zero.
    for (ENC_KOMST& k : stSsiKomst) k = {};
    stEncBaseData_X131 = {};
    stHwCheck.uwErrorHW = 0;
    uwSsiKomstNum = 0;
    stSsiIdle = {};
    endat_chip::SetHandlers(table);
  }
  // peer is declared after chip and so destroyed before it; detaching here keeps the SPI from
  // holding a dangling pointer.
  void TearDown() override { chip.spi3.Attach(nullptr); }
  void OnChip(const std::function<void()>& fn) {
    ctlfw_test::RunOnChip(
        s, chip, table,
        [&] {
          endat_chip::Start();
          SsiAwgInit(&stEncBaseData_X131);
          fn();
        },
        sim::Seconds(30));
    ASSERT_TRUE(ctlfw_test::ChipContext::done);
  }
  // Runs the background loop for ms of simulated time. Each pass serves at most one slot, so a
  // posted job may need several passes before its turn comes.
  void Run(int ms) {
    const sim::Time end = s.Now() + sim::Ms(ms);
    while (s.Now() < end) {
      SsiInterface();
      Platform_LoopPass();
    }
  }
  // Gives the job 100 ms; one still unanswered then returns HS_POSTED, which fails a comparison
  // with HS_DONE or HS_ERROR.
  UNS08 Slot(UNS08 job, void* blk) {
    return ctlfw_test::PostJob(stSsiKomst[KOMST_MONITOR], job, blk, 100, [this] { Run(1); });
  }
};

TEST_F(SsiLine, FramesEvery125UsDeliverThePosition) {
  OnChip([&] {
    const EncBaseData_t& e = stEncBaseData_X131;
    EXPECT_EQ(e.uwTyp, GEBERTYP_SINGLE);
    EXPECT_EQ(e.ulPpU, 10240u);
    EXPECT_EQ(e.ulMpU, 0x100000u);
    EXPECT_EQ(e.udMaxPos, 0x100000u);
    EXPECT_EQ(stEncoderMon.uwDev, AWG_TYP_SSI);
    Run(5);
    const std::uint64_t f = peer->frames;
    Run(10);
    // 10 ms / 125 us = 80 frames, give or take one cut by the window's edges.
    EXPECT_NEAR(double(peer->frames - f), 80.0, 1.0);
    // Equal extremes rule out jitter and gaps: one skipped frame would raise the maximum to 250
    // us.
    EXPECT_EQ(peer->intervalMin, sim::Us(125));
    EXPECT_EQ(peer->intervalMax, sim::Us(125));
    EXPECT_EQ(stSsi.udEnPos, peer->Position(s.Now()));
    // The two whole turns drop out: 0.4 * 1048576 = 419430.4, floored to 419430.
    EXPECT_EQ(stSsi.udEnPos, UNS64(std::floor(0.4 * 0x100000)));
    ASSERT_EQ(pstEndatRxData, &stSsiRxData1);
    EXPECT_EQ(stHwCheck.uwErrorHW, 0);
    UNS64 pos = 0;
    ASSERT_EQ(Slot(AWG_POS, &pos), HS_DONE);
    EXPECT_EQ(UNS32(pos), peer->Position(s.Now()));
  });
}

// Parity and S2 are flagged, S1 latched; the position is still delivered.
TEST_F(SsiLine, StatusAndParityAreFlaggedAndThePositionStillDelivered) {
  struct Row {
    SsiFault fault;
    UNS16 errorHw;
    UNS16 s0, s1, s2;
  };
  const Row rows[] = {
      {SsiFault::Parity, SSI_ERR_PARITY, 1, 0, 0}, {SsiFault::S1, 0, 0, 1, 0}, {SsiFault::S2, SSI_ERR_S2, 0, 0, 1}};
  OnChip([&] {
    for (const Row& r : rows) {
      SCOPED_TRACE(int(r.fault));
      stHwCheck.uwErrorHW = 0;
      // S1 stays latched, so without this the S1 row's bit would still be set in the S2 row, which
      // expects 0.
      stSsi.uwS0BIT = stSsi.uwS1BIT = stSsi.uwS2BIT = 0;
      peer->SetFault(r.fault);
      // Moves the shaft by about 10486 counts, so a position kept from before the fault would fail
      // the check below.
      turns += 0.01;
      Run(2);
      EXPECT_EQ(stHwCheck.uwErrorHW, r.errorHw);
      EXPECT_EQ(stSsi.uwS0BIT, r.s0);
      EXPECT_EQ(stSsi.uwS1BIT, r.s1);
      EXPECT_EQ(stSsi.uwS2BIT, r.s2);
      EXPECT_EQ(stSsi.udEnPos, peer->Position(s.Now()));
      peer->SetFault(SsiFault::None);
      Run(1);  // the last faulty frame checked
    }
  });
}

// Offset writes cannot be made: 40, so a position setting fails; the memory
// jobs are acknowledged without a transfer; the rest is refused with 40.
TEST_F(SsiLine, TheSlotsTakeTheFewJobsSsiHas) {
  OnChip([&] {
    SGN64 v = 100;
    for (UNS08 job : {AWG_WR_NPV, AWG_WR_NPV_W, AWG_RD_PAR, AWG_WR_PAR, UNS08(9), UNS08(17)}) {
      EXPECT_EQ(Slot(job, &v), HS_ERROR) << int(job);
      // The error code outlasts the job: PostJob returns the slot to idle but clears the code only
      // at the next post.
      EXPECT_EQ(stSsiKomst[KOMST_MONITOR].ub_ercode, AWG_ERR_DEFAULT);
    }
    UNS16 w = 0;
    ST_G_BLK b{.ul_address = 0x40080, .puw_data = &w, .uw_size = 1, .uw_offset = 0, .uw_feld = 0};
    for (UNS08 job : {AWG_RD_NPV, AWG_RD_BLK, AWG_WR_BLK, AWG_RESET, AWG_RD_NPV_W})
      EXPECT_EQ(Slot(job, &b), HS_DONE) << int(job);
    EXPECT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    EXPECT_EQ(stAntwIni.ulSigPeriode, 10240u);
  });
}

}  // namespace
}  // namespace ctlfw
