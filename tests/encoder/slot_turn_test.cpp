// The protocol drivers' background pass: one slot per pass in turn, an idle
// slot only moving the turn on, round the driver's slots. A job whose code
// no driver knows ends with an error in the pass that reaches it, without
// touching the line.
#include <gtest/gtest.h>

#include <array>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw {
namespace {

constexpr UNS08 UNKNOWN_JOB = 0x5A;

struct Driver {
  const char* name;
  ENC_KOMST* slots;
  UNS16 count;  // slots the driver serves
  bool (*pass)();
  void (*idlePasses)(UNS64 n);  // idle passes the loop took in one step
};
const std::array<Driver, 3> kDrivers{{
    {"EnDat", st_e_komst, KOMST_SLOTS, EndatInterface, EndatIdlePasses},
    {"Hiperface", st_s_komst, MAXKOMST_HIPERFACE, HiperInterface, HiperIdlePasses},
    {"SSI", stSsiKomst, KOMST_SLOTS, SsiInterface, SsiIdlePasses},
}};

class DriverSlots : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Every driver at the first slot's turn, no job anywhere.
  static void Reset() {
    ctlfw_test::ClearSlots();
    st_e_main = {};
    st_s_main = {};
    uwSsiKomstNum = 0;
    stSsiIdle = {};
  }
  // The cyclic frames an ended EnDat job switches on are switched off again.
  void TearDown() override {
    TI_Endat = saved.endat;
    pfEndatPosTrans = saved.posTrans;
    pfEndatDataTrans = saved.dataTrans;
    stSincos = saved.sincos;
    stSsi = saved.ssi;
  }
  static void Post(ENC_KOMST& k) {
    k = {};
    k.ub_auft = UNKNOWN_JOB;
    k.ub_hscode = HS_POSTED;
    KomstPosted();
  }
  struct Saved {
    ST_TI_ENDAT endat = TI_Endat;
    void (*posTrans)() = pfEndatPosTrans;
    void (*dataTrans)() = pfEndatDataTrans;
    SINCOS_DAT sincos = stSincos;
    ST_SSI ssi = stSsi;
  } saved;
};

TEST_F(DriverSlots, EachPassServesTheSlotWhoseTurnItIsAndMovesTheTurnRound) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.name);
    // A job that has the passes over all the other slots to wait: ended in the last.
    auto endsAfterARound = [&d](const ENC_KOMST& k, const char* what) {
      for (UNS16 i = 0; i + 1 < d.count; ++i) {
        d.pass();
        ASSERT_EQ(k.ub_hscode, HS_POSTED) << what << ", pass " << i;
      }
      d.pass();
      EXPECT_EQ(k.ub_hscode, HS_ERROR) << what;
    };
    ENC_KOMST& last = d.slots[d.count - 1];
    ENC_KOMST& first = d.slots[0];
    // From the first slot's turn the last slot's job waits for the passes over the others.
    Post(last);
    endsAfterARound(last, "the last slot");
    EXPECT_EQ(last.ub_ercode, AWG_ERR_DEFAULT);
    // The turn has come round to the first slot.
    Post(first);
    d.pass();
    EXPECT_EQ(first.ub_hscode, HS_ERROR);
    // A job posted just behind the turn waits a whole round.
    Post(first);
    endsAfterARound(first, "the first slot, again");
    // Slots beyond the driver's own are never served.
    for (UNS16 i = d.count; i < KOMST_SLOTS; ++i) EXPECT_EQ(d.slots[i].ub_hscode, HS_IDLE);
  }
}

// Passes over idle slots move the turn one slot each, however many there
// are: a job posted after p passes from the first slot's turn into slot s is
// served in the pass that reaches s, the ((s - p) mod n) + 1-th.
TEST_F(DriverSlots, AJobPostedAfterAnyRunOfIdlePassesIsServedWhenTheTurnReachesItsSlot) {
  struct Run {
    UNS64 passes;  // idle passes before the post
    UNS64 beyond;  // and passes taken in one step (2^32: more than a test can run)
  };
  const std::array<Run, 9> runs{{{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {100003, 0}, {7, 1ull << 32}, {2, 5}}};
  for (const Driver& d : kDrivers) {
    for (const Run& r : runs) {
      for (UNS16 slot = 0; slot < d.count; ++slot) {
        SCOPED_TRACE(::testing::Message()
                     << d.name << ", " << r.passes << " + " << r.beyond << " passes, slot " << slot);
        Reset();
        for (UNS64 i = 0; i < r.passes; ++i) d.pass();
        d.idlePasses(r.beyond);
        const UNS64 p = r.passes + r.beyond;
        const UNS64 wait = (slot + d.count - p % d.count) % d.count + 1;
        ENC_KOMST& k = d.slots[slot];
        Post(k);
        for (UNS64 i = 1; i < wait; ++i) {
          d.pass();
          ASSERT_EQ(k.ub_hscode, HS_POSTED) << "pass " << i;
        }
        d.pass();
        EXPECT_EQ(k.ub_hscode, HS_ERROR);
      }
    }
  }
}

TEST_F(DriverSlots, AHiperfaceJobItsCallerGaveUpIsDroppedWhenItsTurnComes) {
  st_s_main.ub_zstd = 2;
  stSincos.uw_Zustand = 3;
  st_s_main.ub_komst = 1;
  HiperInterface();
  EXPECT_EQ(st_s_main.ub_zstd, 0);
  EXPECT_EQ(stSincos.uw_Zustand, 0);
  EXPECT_EQ(st_s_main.ub_komst, 2);
  // A turn beyond the driver's slots starts again at the first.
  st_s_main.ub_komst = MAXKOMST_HIPERFACE;
  Post(st_s_komst[0]);
  HiperInterface();
  EXPECT_EQ(st_s_komst[0].ub_hscode, HS_ERROR);
  EXPECT_EQ(st_s_main.ub_komst, 1);
}

}  // namespace
}  // namespace ctlfw
