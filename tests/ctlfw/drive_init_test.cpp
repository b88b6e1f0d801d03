// The drive initialisation's step machine, one call at a time from a given
// step on the chip: where each step goes and what it answers, the waits of
// steps 30 and 4 (an SSI encoder powers up for 2 s), the second position
// read skipped without a second position encoder, the run's ends by an
// unusable encoder configuration, a pole number out of range and a step
// outside the table, and the encoder read failures with their infos.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/ctlfw/error_entries.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw {
namespace {

using ctlfw_test::Entry;
using ctlfw_test::Fifo;

class DriveInit : public ::testing::Test {
 protected:
  DriveInit() : chip(s, "ctlfw") {}
  void Fresh() {
    Run([] {
      stParameter = {};
      stParameter.uwId32953 = 0x0013;  // synchronous motor, resolver: no absolute read
      stParameter.uwId32775 = 20;
      stParameter.ulId110 = 40000;
      stParameter.uwId111 = 15000;
      stParameter.uwId32774 = 100;
      stParameter.ulId32772 = 50000000;
      stGlobDat.uwPoweron = 1;
      stGlobDat.uwLiwGeber[0] = 8;
      stGlobDat.uwLiwGeber[1] = 0;
      stGlobDat.uwParallelAkt = 0;
      stLageDat.uwLrSchalter = 0;
      stEncoderMon = {};
      st_abspos = {};
      ctlfw_test::ClearSlots();
      // The position and commutation uses on a Hiperface encoder of the sin/cos input.
      stEncBaseData_X131.uwTyp = GEBERTYP_MULTI;
      stEncBaseData_X131.ulMpU = 32768;
      stEncBaseData_X131.uwUU = 4096;
      stEncBaseData_X131.udMaxPos = 32768ull * 4096;
      for (EncConfigData_t* u : {&stEncConfigData_Kom, &stEncConfigData_Liw1, &stEncConfigData_Liw2}) {
        u->pEncBaseData = &stEncBaseData_X131;
        u->ulAufloesung = 65536;
      }
      stParameter.slId57 = 100;
      ErrorInit();
    });
  }
  void Run(std::function<void()> fn) { ctlfw_test::RunOnChip(s, chip, table, std::move(fn)); }
  // One call from step; its answer.
  UNS16 Step(UNS16 step) {
    UNS16 r = 0;
    Run([&] {
      uwService = step;
      stGlobDat.uwFloatFlag = 0;
      r = InitAntrieb();
    });
    return r;
  }
  sim::Scheduler s;
  sim::Stm32Chip chip;
  std::array<sim::CortexM4::Handler, 98> table{};
};

TEST_F(DriveInit, EachStepGoesOnAsItsTableSays) {
  struct Row {
    const char* what;
    UNS16 step;
    std::function<void()> setup;
    UNS16 result, next;
  };
  const Row rows[] = {
      {"30 waits three ticks", 30,
       [] {
         stGlobDat.uwCntHold = 100;
         uw_tktzlr25 = 102;
       },
       1, 30},
      {"30 after three ticks", 30,
       [] {
         stGlobDat.uwCntHold = 65535;
         uw_tktzlr25 = 2;
       },
       1, 31},
      {"31 stamps the encoder wait", 31, [] { uw_tktzlr05 = 555; }, 1, 4},
      {"4 without an SSI encoder at once", 4, [] { stEncoderMon.uwDev = AWG_TYP_ENDAT; }, 1, 51},
      {"4 by 50 for encoder kind 14", 4, [] { stParameter.uwId32953 = 0x001E; }, 1, 50},
      {"4 waits for the SSI encoder's power-up", 4,
       [] {
         stEncoderMon.uwDev = AWG_TYP_SSI;
         uwTestWarteZeit = 1000;
         uw_tktzlr05 = 1000 + 3999;
       },
       1, 4},
      {"4 reads once the SSI encoder is up", 4,
       [] {
         stEncoderMon.uwDev = AWG_TYP_SSI;
         uwTestWarteZeit = 1000;
         uw_tktzlr05 = 1000 + 4000;
       },
       1, 51},
      {"4 counts the SSI wait across the counter's wrap", 4,
       [] {
         stEncoderMon.uwDev = AWG_TYP_SSI;
         uwTestWarteZeit = 65000;
         uw_tktzlr05 = static_cast<UNS16>(65000 + 4000);
       },
       1, 51},
      {"50", 50, {}, 1, 51},
      {"51 without an absolute position encoder", 51, {}, 1, 52},
      {"51 reads the absolute position", 51, [] { stGlobDat.uwLiwGeber[0] = 7; }, 1, 51},
      {"52 skips the second read without a second position kind", 52,
       [] {
         stGlobDat.uwLiwGeber[1] = 7;
         stParameter.uwId34297 = 0x0700;
       },
       1, 5},
      {"52 reads the second position", 52,
       [] {
         stGlobDat.uwLiwGeber[1] = 7;
         stParameter.uwId34297 = 0x7000;
       },
       1, 52},
      {"5", 5, {}, 1, 12},
      {"12 ends the run", 12, {}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.setup) Run(r.setup);
    EXPECT_EQ(Step(r.step), r.result);
    EXPECT_EQ(uwService, r.next);
    EXPECT_TRUE(Fifo().empty());
  }
  // Step 30's end opens the position loop's switch; 31's stamp is the 500 us tick.
  Fresh();
  Run([] {
    stGlobDat.uwCntHold = 0;
    uw_tktzlr25 = 3;
  });
  Step(30);
  EXPECT_NE(stLageDat.uwLrSchalter & 0x0010, 0);
  Run([] { uw_tktzlr05 = 4321; });
  Step(31);
  EXPECT_EQ(uwTestWarteZeit, 4321u);
  // The end of the run arms the checks and clears the float flag.
  Fresh();
  Step(12);
  EXPECT_EQ(stHwCheck.pfHwc1, &HwCheck1);
  EXPECT_EQ(stGlobDat.uwFloatFlag, 0);
}

// The run's ends by error: each answers 0 with step 0 and its report; only
// the pole number's end leaves the float flag set until the next run.
TEST_F(DriveInit, ARunEndsAtAnUnusableConfigurationAndOutsideTheTable) {
  struct Row {
    const char* what;
    UNS16 step;
    std::function<void()> setup;
    Entry entry;
    UNS16 floatFlag;
  };
  const Row rows[] = {
      {"encoder configuration 0x000F", 3, [] { stParameter.uwId32953 = 0x000F; }, {AW1, 102, FATAL_ERROR, 0}, 0},
      {"encoder configuration 0x0080", 3, [] { stParameter.uwId32953 = 0x0080; }, {AW1, 102, FATAL_ERROR, 0}, 0},
      {"encoder configuration 0x0F00", 3, [] { stParameter.uwId32953 = 0x0F00; }, {AW1, 102, FATAL_ERROR, 0}, 0},
      {"encoder configuration 0xF000", 3, [] { stParameter.uwId32953 = 0xF000; }, {AW1, 102, FATAL_ERROR, 0}, 0},
      {"pole number 0", 1, [] { stParameter.uwId32775 = 0; }, {BAV, 30, FATAL_ERROR, 7}, 1},
      {"step 77", 77, {}, {AW1, 0, FATAL_ERROR, 77}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.setup) Run(r.setup);
    EXPECT_EQ(Step(r.step), 0);
    EXPECT_EQ(uwService, 0);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{r.entry}));
    EXPECT_EQ(stGlobDat.uwFloatFlag, r.floatFlag);
  }
}

// A failed absolute read ends the run with (5, 6, 1): the framework's
// code, the step (1 commutation, 2 position) and the read that failed
// (here the second of the two line reads).
TEST_F(DriveInit, AFailedEncoderReadReportsItsCodeStepAndRead) {
  struct Row {
    const char* what;
    UNS16 step;
    std::function<void()> setup;
    SGN32 info2;
  };
  const Row rows[] = {
      {"commutation", 4, [] { stParameter.uwId32953 = 0x0017; }, 1},
      {"position", 51, [] { stGlobDat.uwLiwGeber[0] = 7; }, 2},
      {"second position", 52,
       [] {
         stGlobDat.uwLiwGeber[1] = 7;
         stParameter.uwId34297 = 0x7000;
       },
       2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    Run(r.setup);
    ENC_KOMST& k = st_s_komst[KOMST_ABSPOS];
    UNS16 result = 1;
    int reads = 0;
    Run([&] {
      uwService = r.step;
      for (int i = 0; i < 20 && result == 1; ++i) {
        result = InitAntrieb();
        if (k.ub_hscode != HS_POSTED) continue;
        // The first read answers, the second fails with a checksum error.
        if (reads++ == 0) {
          *static_cast<UNS64*>(k.puw_blkadr) = 1000;
          k.ub_hscode = HS_DONE;
        } else {
          k.ub_ercode = AWG_ERR_CRC;
          k.ub_hscode = HS_ERROR;
        }
      }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(uwService, 0);
    ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
    const ErrFifoElemItem& e = ErrorFifo.List[0];
    EXPECT_EQ((Entry{e.uwModul, static_cast<UNS16>(e.slCode), e.uwClass, e.slInfo1}),
              (Entry{AW1, 6, FATAL_ERROR, AWG_ERR_CRC}));
    EXPECT_EQ(e.slInfo2, r.info2);
    EXPECT_EQ(e.slInfo3, 2);
  }
}

}  // namespace
}  // namespace ctlfw
