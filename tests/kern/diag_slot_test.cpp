// The Diagnostic module's slot functions, called millisecond by millisecond
// by the test, against the words its Init bound and the chip's lines.
#include <memory>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"
#include "kern_fixture.h"
#include "tests/kern/diag_env.h"

namespace {

using namespace sysfw;
using namespace kern_test;

std::unique_ptr<DiagEnv> g_env;

class DiagSlot : public KernTest {
 protected:
  void Start() {
    g_env = std::make_unique<DiagEnv>();
    g_env->Init();
    stApi.ulStatusInt |= STATUS_INT_MODULES_INIT | STATUS_INT_SYSTEM_START;
  }
  // HIF PIO inputs: lines 32-63 are word 0, 64-85 word 1.
  void Pio(UNS32 line, bool level) {
    const int w = line < 64 ? 0 : 1;
    const UNS32 bit = 1u << ((line - 32) % 32);
    pio[w] = level ? (pio[w] | bit) : (pio[w] & ~bit);
    chip->hifPio.SetInputs(w, pio[w]);
  }
  bool PioOut(UNS32 line) const { return (chip->hifPio.Out(line < 64 ? 0 : 1) >> ((line - 32) % 32)) & 1u; }
  void Ms(int n) {
    for (int i = 0; i < n; ++i) iDiag1ms(&stDiagnostic);
  }
  std::vector<ST_ERROR_FIFO> Diagnoses() {
    Settle(5);
    ST_ERROR_FIFO d[40];
    const UNS32 n = DiagReadCurrentErrors(d, 40);
    return {d, d + n};
  }
  UNS32 pio[2] = {};
};

TEST_F(DiagSlot, MotionMonitorReadsCtlfwsFifoUntilEmpty) {
  Run(
      [this] {
        Start();
        g_env->ctlFifo.push_back({5, 42, 16, 1, 2, 3});
        g_env->ctlFifo.push_back({4, 50, 2, 0, 0, 0});
        g_env->ulState = Q_ERROR;
        for (int i = 0; i < 20; ++i) {
          Ms(1);
          Settle(1);
        }
        const auto d = Diagnoses();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].ulModulNr, 5u);
        EXPECT_EQ(d[0].ulErrorCode, 42u);
        EXPECT_EQ(d[0].ulInfo3, 3u);
        EXPECT_EQ(d[1].ulErrorCode, 50u);
        EXPECT_EQ(g_env->pSys->Count(12), 3u);  // two entries, then the empty one
        EXPECT_EQ(DiagCounters().ulCtlReports, 2u);
        // The error burst was read once: nothing more while the bit stays.
        for (int i = 0; i < 10; ++i) {
          Ms(1);
          Settle(1);
        }
        EXPECT_EQ(g_env->pSys->Count(12), 3u);
        // A busy answer asks again; a refusal is reported as (13, 42, 1, 99, 4, 2).
        stDiagnostic.stMonitor[DIAG_MONITOR_MOTION] = {0, 0, 0, stDiagnostic.stMonitor[0].pQueue, {}};
        g_env->pSys->handler = [](const std::vector<std::uint8_t>&) { return Reply{-4}; };
        for (int i = 0; i < 5; ++i) {
          Ms(1);
          Settle(1);
        }
        const auto d2 = Diagnoses();
        ASSERT_GE(d2.size(), 3u);
        EXPECT_EQ(d2[2].ulModulNr, 13u);
        EXPECT_EQ(d2[2].ulErrorCode, 42u);
        EXPECT_EQ(d2[2].ulInfo1, 99u);
        EXPECT_EQ(d2[2].ulInfo2, 4u);
        EXPECT_EQ(d2[2].ulInfo3, 2u);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, ErrorClassesSwitchOffAndWarningsOnlyWarn) {
  Run(
      [this] {
        Start();
        g_env->uwReady = 1;
        g_env->uwRfOn = 0x100;
        g_env->uwRfRequested = 0x100;
        // A warning class (in 0x4C4A): status bit 0x01 (33074), the drive stays on.
        QDX_SetError(5, 46, 2, 0, 0, 0, 0);
        Settle(5);
        Ms(3);
        Settle(3);
        EXPECT_EQ(DiagGetStatus() & 0x01, 0x01);
        EXPECT_EQ(g_env->uwReady, 1);
        EXPECT_EQ(g_env->pRgraph->Count(2), 0u);
        iDiag10ms(&stDiagnostic);
        EXPECT_EQ(DiagLeds().boRed, DiagLeds().boGreen);  // warning while enabled: both blink together
        // An error class: the system is no longer ready and the enable goes off once.
        QDX_SetError(4, 25, 16, 0, 0, 0, 0);
        Settle(5);
        Ms(3);
        Settle(3);
        EXPECT_EQ(g_env->uwReady, 0);
        ASSERT_EQ(g_env->pRgraph->Count(2), 1u);
        EXPECT_EQ(Get16(g_env->pRgraph->requests[0], 26), MODUL_NO_ANSWER);
        iDiag10ms(&stDiagnostic);
        EXPECT_TRUE(DiagLeds().boRed);
        EXPECT_FALSE(DiagLeds().boGreen);
        // The red LED is GPIO 18, lit low.
        EXPECT_FALSE(chip->gpio.LineLevel(18));
        EXPECT_TRUE(chip->gpio.LineLevel(30));
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, TheBrakeFaultComesInTheFiftySecondMillisecond) {
  Run(
      [this] {
        Start();
        stDiagnostic.stHwCheck.uwHwCheck1ms = 1;  // check on
        g_env->ulState = Q_BRAKE;                 // brake released: contact closed, driver status clear wanted
        chip->gpio.SetInput(5, true);
        Ms(100);
        EXPECT_TRUE(Diagnoses().empty());
        EXPECT_EQ(stDiagnostic.stHwCheck.stHwBrake.uwOut, 1);
        // The contact opens: info 4. 51 faulty milliseconds raise nothing.
        chip->gpio.SetInput(5, false);
        Ms(51);
        EXPECT_TRUE(Diagnoses().empty());
        Ms(1);
        auto d = Diagnoses();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].ulModulNr, 4u);
        EXPECT_EQ(d[0].ulErrorCode, 76u);
        EXPECT_EQ(d[0].ulErrorClass, 16u);
        EXPECT_EQ(d[0].ulInfo1, 4u);
        EXPECT_EQ(stDiagnostic.stHwCheck.stHwBrake.uwOut, 0);
        // Latched: no further check until the reset.
        Ms(100);
        EXPECT_EQ(Diagnoses().size(), 1u);
        // Applied, checked while applied: a driver status without the contact is info 1.
        stDiagnostic.stHwCheck.stHwBrake.boErr = 0;
        stDiagnostic.stHwCheck.uwHwCheck1ms = 3;
        g_env->ulState = 0;
        Pio(PIO_BA3_Stat, true);
        Ms(52);
        d = Diagnoses();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[1].ulInfo1, 1u);
        // A correct sample in between restarts the count.
        stDiagnostic.stHwCheck.stHwBrake.boErr = 0;
        Ms(40);
        Pio(PIO_BA3_Stat, false);
        Ms(1);
        Pio(PIO_BA3_Stat, true);
        Ms(40);
        EXPECT_EQ(Diagnoses().size(), 2u);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, PowerStageEnableInputs) {
  Run(
      [this] {
        Start();
        ST_HW_CHECK& h = stDiagnostic.stHwCheck;
        h.uwSeepTyp = 0x200;
        h.stEf.boStart = 1;
        // The safety circuit closed: XWIF active, EFL and EFH inactive.
        Pio(PIO_XWIF, true);
        Ms(9);
        EXPECT_EQ(SpiRtCtrl().ulControl & CMD_EF, 0u) << "filtered for 10 ms";
        Ms(3);
        EXPECT_EQ(SpiRtCtrl().ulControl & CMD_EF, CMD_EF);
        EXPECT_TRUE(PioOut(PIO_EF_EN_P1)) << "the power stage stays off until ctlfw acknowledges";
        g_env->ulState = Q_EF;
        Ms(1);
        EXPECT_FALSE(PioOut(PIO_EF_EN_P1));
        EXPECT_EQ(h.uwHwCheckAnzeige & 6u, 6u);  // EFL and EFH not active
        // The enable requested, then EFL: (5, 16, 4, 0), the request withdrawn, latched.
        g_env->uwRfRequested = 0x100;
        Pio(PIO_XWIF, false);
        Pio(PIO_EFL, true);
        Ms(15);
        auto d = Diagnoses();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].ulModulNr, 5u);
        EXPECT_EQ(d[0].ulErrorCode, 16u);
        EXPECT_EQ(d[0].ulInfo1, 0u);
        EXPECT_EQ(SpiRtCtrl().ulControl & CMD_EF, 0u);
        EXPECT_TRUE(PioOut(PIO_EF_EN_P1));
        // Not requested and the inputs in between (all inactive) for over 200 ms: (5, 57).
        h.stEf.boErr = 0;
        g_env->uwRfRequested = 0;
        Pio(PIO_EFL, false);
        Ms(10 + 201);  // EFL drops after 10 ms; then 201 ms in between raise nothing
        EXPECT_EQ(Diagnoses().size(), 1u);
        Ms(1);
        d = Diagnoses();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[1].ulErrorCode, 57u);
        // Single channel: XWIF alone decides.
        h.stEf.boErr = 0;
        h.uwSeepTyp = 0;
        Pio(PIO_XWIF, true);
        Ms(12);
        EXPECT_FALSE(PioOut(PIO_EF_EN_P1));
        EXPECT_EQ(SpiRtCtrl().ulControl & CMD_EF, CMD_EF);
        // The cycle pulse missing: the power stage off, reported once.
        stApi.ulStatusInt |= 0x200;
        Ms(20);
        EXPECT_TRUE(PioOut(PIO_EF_EN_P1));
        d = Diagnoses();
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d[2].ulModulNr, 4u);
        EXPECT_EQ(d[2].ulErrorCode, 0u);
        EXPECT_EQ(d[2].ulInfo1, 1u);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, DcBusLostWhileEnabledOncePerEnable) {
  Run(
      [this] {
        Start();
        g_env->uwRfOn = g_env->uwRfRequested = 0x100;
        stApi.ulStatusInt |= STATUS_INT_DC_LINK;
        Ms(5);
        EXPECT_TRUE(Diagnoses().empty());
        stApi.ulStatusInt &= ~STATUS_INT_DC_LINK;
        Ms(5);
        auto d = Diagnoses();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].ulModulNr, 4u);
        EXPECT_EQ(d[0].ulErrorCode, 25u);
        EXPECT_EQ(d[0].ulErrorClass, 16u);
        // Re-armed only once the enable was off.
        g_env->uwRfOn = 0;
        Ms(1);
        g_env->uwRfOn = 0x100;
        Ms(1);
        EXPECT_EQ(Diagnoses().size(), 2u);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, LimitSwitchEdgesAndTheReaction) {
  Run(
      [this] {
        Start();
        ST_HW_LIMIT& l = stDiagnostic.stHwCheck.stHwLimit;
        l.boActive = 1;
        l.uwCheckFlanke = 1;  // rising edge reports (S-0-0532 bit 0 clear)
        l.boErr = 1;          // class 4 (bit 2 clear)
        stApi.ulStatusInt |= STATUS_INT_LIMIT_POS;
        Ms(1);
        Settle(5);
        EXPECT_EQ(g_env->ulControlCleared & CMD_STOP_POS, CMD_STOP_POS);
        auto d = Diagnoses();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].ulErrorCode, 62u);
        EXPECT_EQ(d[0].ulErrorClass, 4u);
        EXPECT_EQ(d[0].ulInfo1, 0u);
        EXPECT_EQ(l.uwLimitStatus, 1);
        // Leaving it sets the bit again; the negative switch reports no second time.
        stApi.ulStatusInt &= ~STATUS_INT_LIMIT_POS;
        Ms(1);
        Settle(5);
        EXPECT_EQ(g_env->ulControlSet & CMD_STOP_POS, CMD_STOP_POS);
        stApi.ulStatusInt |= STATUS_INT_LIMIT_NEG;
        Ms(1);
        Settle(5);
        EXPECT_EQ(g_env->ulControlCleared & CMD_STOP_NEG, CMD_STOP_NEG);
        EXPECT_EQ(Diagnoses().size(), 1u);
        // The reaction: ctlfw reports the switch while enabled, the enable goes off.
        stApi.uwRealTimeBits = 0x2;
        g_env->uwRfOn = 0x100;
        g_env->ulState = Q_STOP_POS;
        Ms(1);
        Ms(1);
        Settle(3);
        EXPECT_EQ(g_env->pRgraph->Count(2), 1u);
        g_env->uwRfOn = 0;
        g_env->uwBa = 4;
        g_env->slXset = 1000;
        Ms(1);
        EXPECT_EQ(l.uwZustand, 3);
        // Enabled again, a growing position setpoint towards the switch: off again.
        g_env->uwRfOn = 0x100;
        g_env->slXset = 1001;
        Ms(1);
        EXPECT_EQ(l.uwZustand, 1);
        stApi.uwRealTimeBits = 0;
        stApi.ulStatusInt &= ~(STATUS_INT_LIMIT_POS | STATUS_INT_LIMIT_NEG);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

TEST_F(DiagSlot, LedsSecondClockAndTemperatureContacts) {
  Run(
      [this] {
        Start();
        // Not ready: both dark; ready: green lit; enabled: green blinks every 0.6 s.
        iDiag10ms(&stDiagnostic);
        EXPECT_FALSE(DiagLeds().boRed);
        EXPECT_FALSE(DiagLeds().boGreen);
        g_env->uwReady = 1;
        iDiag10ms(&stDiagnostic);
        EXPECT_TRUE(DiagLeds().boGreen);
        EXPECT_FALSE(chip->gpio.LineLevel(30));
        // Second clock, P-0-0308 = 0 gives 100: the bit changes every 100 calls (1 s).
        stDiagnostic.stSecClock.uwTime = 0;
        const UNS16 before = DiagGetStatus() & 0x8000;
        for (int i = 0; i < 99; ++i) iDiag10ms(&stDiagnostic);
        EXPECT_EQ(DiagGetStatus() & 0x8000, before);
        iDiag10ms(&stDiagnostic);
        EXPECT_NE(DiagGetStatus() & 0x8000, before);
        // The contacts: closed (high) at first, then BTE opens.
        Pio(PIO_BTE, true);
        Pio(PIO_BTM, true);
        Pio(PIO_BTW, true);
        iDiag100ms(&stDiagnostic);
        Pio(PIO_BTE, false);
        iDiag100ms(&stDiagnostic);
        Settle(5);
        // ctlfw's bits are the closed state: the open contact's bit cleared.
        EXPECT_EQ(g_env->ulControlCleared & (CMD_BTE | CMD_BTM | CMD_BTW), CMD_BTE);
        EXPECT_EQ(g_env->ulControlSet & (CMD_BTM | CMD_BTW), CMD_BTM | CMD_BTW);
        g_env->ulControlSet = 0;
        Pio(PIO_BTE, true);
        iDiag100ms(&stDiagnostic);
        Settle(5);
        EXPECT_EQ(g_env->ulControlSet, CMD_BTE | CMD_BTM | CMD_BTW);
      },
      {"Diagnostic"}, sim::Seconds(2));
}

}  // namespace
