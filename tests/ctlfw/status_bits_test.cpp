// Status bits that slices of different priority change in one word: a
// faster slice pre-empting a slower one's change must keep its own bits and
// the slower one's. The board takes interrupts only at register accesses and
// waits, so the faster slice is made to come at every boundary of the
// masked sections of the code under test (each write of PRIMASK).
#include <gtest/gtest.h>

#include <functional>

#include "ControlMod/src/SysMst.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Error.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using ctlfw_test::RunOnChip;

constexpr int kFastIrq = stm32f4::TIM3_IRQn;  // the 62.5 us slice

struct Fast {
  static inline Stm32Chip* chip = nullptr;
  static inline std::function<void()> body;
  static inline int injectAt = -1;  // PRIMASK write after which the slice comes
  static inline int writes = 0;
  static inline int runs = 0;
  static void Isr() {
    ++runs;
    body();
  }
};

class StatusBits : public ::testing::Test {
 protected:
  StatusBits() : chip(s, "ctlfw") {
    Fast::chip = &chip;
    table.fill(Default_Handler);
    table[16 + kFastIrq] = Fast::Isr;
    chip.cpu.onPrimask = [](bool) {
      if (Fast::writes++ != Fast::injectAt) return;
      Fast::chip->cpu.SetPending(kFastIrq);
      Fast::chip->cpu.Poll();  // taken here unless masked
    };
  }
  // Runs slow() on the core with the fast slice coming after PRIMASK write k
  // (-1: not at all); returns the number of PRIMASK writes slow() made.
  int Run(int k, const std::function<void()>& init, const std::function<void()>& slow) {
    RunOnChip(s, chip, table, [&] {
      chip.cpu.SetPriority(kFastIrq, 0x10);
      chip.cpu.Enable(kFastIrq, true);
      init();
      Fast::runs = 0;
      Fast::writes = 0;
      Fast::injectAt = k;
      slow();
      Fast::injectAt = -1;
    });
    return Fast::writes;
  }
  // Every boundary of slow(), and check() after each.
  void EveryBoundary(const std::function<void()>& init, const std::function<void()>& slow,
                     const std::function<void()>& check) {
    const int n = Run(-1, init, slow);
    ASSERT_GT(n, 0);
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE("after PRIMASK write " + std::to_string(k));
      Run(k, init, slow);
      EXPECT_EQ(Fast::runs, 1);
      check();
    }
  }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

// An error report of the 1 ms slice and the 62.5 us slice's pulse inhibit:
// Q_ERROR set, Q_RF cleared and Q_PWM_INACT set whatever the order.
TEST_F(StatusBits, PulseInhibitInsideAnErrorReportKeepsBoth) {
  Fast::body = [] { PwmDisaErr(); };
  EveryBoundary(
      [] {
        SysMstContTo(0, SysMst_CStromregler_ModStromregler);
        ErrorInit();
        RT_Stat.ulState = Q_RF;
      },
      [] { WriteErrorFifo(AZ, 33, ERROR_AW_MODUL, 0, 0, 0); },
      [] {
        EXPECT_NE(RT_Stat.ulState & ::Q_ERROR, 0u);
        EXPECT_EQ(RT_Stat.ulState & Q_RF, 0u);
        EXPECT_NE(RT_Stat.ulState & Q_PWM_INACT, 0u);
      });
}

// The other way round: a warning reported by a faster slice while a slower
// one cuts the pulses (and tells the brake control).
TEST_F(StatusBits, WarningInsideAPulseInhibitKeepsBoth) {
  Fast::body = [] { WriteErrorFifo(AW1, 52, WARNING_AW_MODUL, 0, 0, 0); };
  EveryBoundary(
      [] {
        // As before every inhibit: the current controller on, so that each
        // run masks at the same points.
        SysMstContTo(0, SysMst_CStromregler_ModStromregler);
        ErrorInit();
        RT_Stat.ulState = Q_RF;
        HoldBrCtrlGl.uwCtrlState = 0;
      },
      [] { PwmDisaErr(); },
      [] {
        EXPECT_NE(RT_Stat.ulState & ::Q_WARN, 0u);
        EXPECT_EQ(RT_Stat.ulState & Q_RF, 0u);
        EXPECT_NE(RT_Stat.ulState & Q_PWM_INACT, 0u);
        EXPECT_NE(HoldBrCtrlGl.uwCtrlState & HOBR_PULSE_ERR, 0u);
      });
}

// The 1 ms error read-out coming into an error report of a slower context:
// whenever it finds the entry counted, the entry is filled.
TEST_F(StatusBits, TheErrorReadOutNeverHandsOnAnUnfilledEntry) {
  Fast::body = [] { ReadError(); };
  EveryBoundary(
      [] {
        ErrorInit();
        ErrorFifo.List[0] = {0xEEEE, 0xEEEE, -1, -1, -1, -1, 0xEEEEEEEEu};
        CMD_Stat = {};
        RT_Stat.ulState = 0;
      },
      [] { WriteErrorFifo(AZ, 33, ERROR_AW_MODUL, 7, 8, 9); },
      [] {
        if (CMD_Stat.uwPara == 0) {
          EXPECT_EQ(ErrorFifo.uwRdCnt, 0);  // read before the report: it waits for the next read
          return;
        }
        EXPECT_EQ(CMD_Stat.unPara.uwData[0], AZ);
        EXPECT_EQ(CMD_Stat.unPara.uwData[1], ERROR_AW_MODUL);
        EXPECT_EQ(CMD_Stat.unPara.ulData[1], 33u);
        EXPECT_EQ(CMD_Stat.unPara.ulData[2], 7u);
        EXPECT_EQ(CMD_Stat.unPara.ulData[4], 9u);
      });
}

// The bus sync step hands the two timers' reload values to the 62.5 us
// slice, which may come at any point of it: both timers get the values of
// one step, the new one, never one old and one new.
TEST_F(StatusBits, TheSyncReloadPairIsHandedOverWhole) {
  static UNS32 ulTim4, ulTim3;  // the timers' reloads after the step
  Fast::body = [] { SynchronisationApply(); };
  EveryBoundary(
      [] {
        InitSynchronisation(1000);
        stSyncPending = SyncReloadsOf(SYNC_STEP_MIN);  // an older step's pair still waiting
        boSyncPending = 1;
        stm32f4::TIM4()->CNT = SYNC_APPLY_FROM_CNT;  // in the last 62.5 us period
        stm32f4::TIM4()->ARR = TIM4_ARR_NOMINAL;
        stm32f4::TIM3()->ARR = TIM3_ARR_NOMINAL;
      },
      [] {
        Synchronisation(400, 0);  // a late sync: the steps are lengthened
        ulTim4 = stm32f4::TIM4()->ARR;
        ulTim3 = stm32f4::TIM3()->ARR;
      },
      [] {
        EXPECT_GT(ulTim4, TIM4_ARR_NOMINAL);
        const SGN16 d = static_cast<SGN16>(static_cast<SGN32>(ulTim4) - static_cast<SGN32>(TIM4_ARR_NOMINAL));
        EXPECT_EQ(ulTim3, SyncReloadsOf(d).ulTim3Arr);
        EXPECT_FALSE(boSyncPending);
      });
}

// The helper itself, on a word of each width, and what it prevents: a read-
// modify-write that a slice can pre-empt between its read and its write loses
// that slice's bits.
TEST_F(StatusBits, ChangeIsOneStepAtEveryBoundary) {
  static UNS32 ulWord;
  static UNS16 uwWord;
  Fast::body = [] {
    SetStatusBits(ulWord, 0x00010000u);
    ClearStatusBits(uwWord, UNS16(0x0100));
  };
  EveryBoundary(
      [] {
        ulWord = 0x2;
        uwWord = 0x0101;
      },
      [] {
        ChangeStatusBits(ulWord, 0x1u, 0x2u);
        SetStatusBits(uwWord, UNS16(0x0010));
      },
      [] {
        EXPECT_EQ(ulWord, 0x00010001u);
        EXPECT_EQ(uwWord, 0x0011);
      });
  // Unmasked, with the slice taken between the read and the write.
  Run(
      -1, [] { ulWord = 0x2; },
      [this] {
        const UNS32 v = ulWord;
        chip.cpu.SetPending(kFastIrq);
        chip.cpu.Poll();
        ulWord = (v & ~0x2u) | 0x1u;
      });
  EXPECT_EQ(Fast::runs, 1);
  EXPECT_EQ(ulWord, 0x1u);  // the slice's bit is lost
}

// A change the word already holds is done at its read: no masked step.
TEST_F(StatusBits, ChangeAlreadyInPlaceMasksNothing) {
  static UNS16 uwWord;
  const int writes = Run(
      -1, [] { uwWord = 0x0011; },
      [] {
        SetStatusBits(uwWord, UNS16(0x0010));
        ClearStatusBits(uwWord, UNS16(0x0100));
        ChangeStatusBits(uwWord, UNS16(0x0001), UNS16(0x0100));
      });
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(uwWord, 0x0011);
}

}  // namespace
}  // namespace ctlfw
