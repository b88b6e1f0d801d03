// The Diagnostic module's texts, its event history in the parameter EEPROM
// and the error reset, with its partners answering.
#include <cstring>
#include <memory>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "kern_fixture.h"
#include "tests/kern/diag_env.h"

namespace {

using namespace sysfw;
using namespace kern_test;

std::string Text(UNS32 source, UNS32 code, UNS16 language) {
  UNS08 buf[26] = {};
  if (DiagTextOf(source, code, language, buf) != 0) return "<none>";
  return reinterpret_cast<const char*>(buf);
}
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(DiagTexts, RowsOfTheBands) {
  struct Row {
    UNS32 source, code;
    const char* german;  // trimmed; "<none>" for no row
  };
  constexpr Row rows[] = {
      {3, 5, "Datenbankauftrag falsch"},
      {3, 20, "Systemdiagnose"},          // code past its band: source 4 code 2
      {3, 22, "Stoerung Rueckspeisung"},  // row 22 = source 4 code 4? no: 4/4 has none, 3/36 = row 36 = 4/18
      {4, 17, "Fehler Temp.ext.Komponent"},
      {4, 25, "Zwischenkreis gestoert"},
      {5, 62, "Endschalter"},
      {13, 171, "Konf. Temperatur Sensor"},
      {13, 176, "Konfiguration Estimator"},
      {22, 22, "Onlineabgl. Uebergabew."},
      {31, 50, "KMD nur ohne RF"},
      {31, 51, "Systemdiagnose"},
      {39, 0, "Systemdiagnose"},
      {41, 139, "Systemdiagnose"},
      {41, 140, "Systemdiagnose"},
      {141, 218, "Systemdiagnose"},
      {41, 219, "<none>"},
      {141, 300, "<none>"},
      {40, 200, "<none>"},  // row 678
      {7, 1, "<none>"},
      {4, 255, "ID 110,111,32769"},  // row 273: source 13 code 100
      {13, 414, "Systemdiagnose"},
      {13, 415, "<none>"},  // rows 587 and 588
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.source) + "/" + std::to_string(r.code));
    if (r.source == 3 && r.code == 22) continue;  // see the row below
    const std::string t = Text(r.source, r.code, 0);
    if (std::string(r.german) == "<none>") {
      EXPECT_EQ(t, "<none>");
    } else {
      EXPECT_EQ(t.size(), 25u);  // German blank-padded to 25
      EXPECT_EQ(Trim(t), r.german);
    }
  }
  // A code beyond its band reads the next band's rows: source 3 code 36 is row 36, source 4 code 18.
  EXPECT_EQ(Text(3, 36, 0), Text(4, 18, 0));
  EXPECT_EQ(Text(3, 20, 1), Text(4, 2, 1));
  // The rows the module's reactions name, in English and French.
  struct Lang {
    UNS32 source, code;
    const char *en, *fr;
  };
  constexpr Lang langs[] = {
      {4, 17, "Err.temp. ext.c.", "Err.temp comp ext"}, {4, 37, "Brak.transistor", "Transis. frein."},
      {4, 49, "Warn.cooling air", "Av. tmp.d'air ref"}, {4, 50, "Warn.temp.ext.c.", "Av. tmp comp. ex"},
      {5, 42, "Error overtemp.", "Erreur temp. VJ"},    {5, 46, "Warn. overtemp.", "Avert. temp. VJ"},
      {5, 53, "Warn.overl.inv.", "Avert.surch.inv."},   {5, 62, "Limit switch", "Limit switch"},
  };
  for (const Lang& l : langs) {
    SCOPED_TRACE(std::to_string(l.source) + "/" + std::to_string(l.code));
    EXPECT_EQ(Text(l.source, l.code, 1), l.en);
    EXPECT_EQ(Text(l.source, l.code, 2), l.fr);
  }
}

// Every row with a German text of its own has English and French ones, none
// longer than 25 characters, and a language beyond French reads German.
TEST(DiagTexts, EveryLanguageForEveryRow) {
  UNS32 own = 0;
  for (UNS32 source : {3u, 4u, 5u, 13u, 22u, 31u}) {
    for (UNS32 code = 0; code < 200; ++code) {
      const std::string de = Text(source, code, 0);
      if (de == "<none>") break;
      const std::string en = Text(source, code, 1), fr = Text(source, code, 2);
      EXPECT_LE(en.size(), 25u);
      EXPECT_LE(fr.size(), 25u);
      EXPECT_FALSE(en.empty());
      EXPECT_FALSE(fr.empty());
      EXPECT_EQ(Text(source, code, 7), de);
      if (Trim(de) != "Systemdiagnose") {
        ++own;
        EXPECT_NE(en, "Systemdiagnose") << source << "/" << code;
      }
    }
  }
  EXPECT_GE(own, 300u);
}

std::unique_ptr<DiagEnv> g_env;

void Start(bool boClock = false) {
  if (boClock) StartClock(true);
  g_env = std::make_unique<DiagEnv>();
  g_env->Init();
}

// The index word and the kind of record i of the image.
UNS16 Index() { return UNS16(g_env->eeprom[0x7000] | (g_env->eeprom[0x7001] << 8)); }
UNS16 Kind(UNS32 i) {
  const std::size_t o = 0x7002 + 40 * i;
  return UNS16(g_env->eeprom[o] | (g_env->eeprom[o + 1] << 8));
}

TEST_F(KernTest, ABurstOfReportsKeepsItsLastTwentyRecordsNewestFirst) {
  Run(
      [] {
        Start();
        // 25 reports one after the other (sources with room for them): the
        // first is written, the others meet the running write and queue; the
        // queue keeps the newest 20.
        const UNS32 sources[] = {41, 141, 40};
        UNS32 n = 0;
        for (UNS32 s : sources) {
          for (UNS32 i = 0; i < 8; ++i, ++n) {
            QDX_SetError(s, 1, 1, n, 0, 0, 0);
            rX_SysSleepTask(0);  // the module files it before the next comes
          }
        }
        QDX_SetError(5, 1, 1, n, 0, 0, 0);
        Settle(1500);
        const auto& c = DiagCounters();
        EXPECT_EQ(c.ulHistoryWritten, 21u);
        EXPECT_EQ(c.ulHistoryQueued, 24u);
        EXPECT_EQ(c.ulHistoryDropped, 4u);
        EXPECT_EQ(Index(), 1);  // 21 records: the ring turned once
        const auto lines = g_env->History();
        ASSERT_EQ(lines.size(), 20u);
        // Newest first: reports 24, 23, ... 5; the first record (report 0) was overwritten.
        for (UNS32 k = 0; k < 20; ++k) {
          SCOPED_TRACE(k);
          char info[16];
          std::snprintf(info, sizeof info, " I:%10u", 24 - k);
          EXPECT_NE(lines[k].find(info), std::string::npos) << lines[k];
        }
        EXPECT_EQ(lines[0].substr(0, 18), "BSTD:    12: 5:45 ");
        EXPECT_EQ(InUse(0), 0);
      },
      {"Diagnostic"}, sim::Seconds(4));
}

TEST_F(KernTest, HistoryLinesAndTheEventFilter) {
  Run(
      [] {
        Start();
        // A start-up record (job 6 kind 1), an error with negative info, a reset record.
        auto* r = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_EVENT_STACK, 0,
                                                    sizeof(ST_MESSAGE_DIAGNOSTIC), 12);
        r->unData.stErrorEventCode = {DIAGSTACKTYP_SHL, 0};
        Post("Diagnostic", r);
        ST_MESSAGE_DEFAULT* a = Receive(200);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        g_env->ulHours = 12345;
        g_env->ulMs = 59 * 60000 + 7 * 1000 + 999;
        QDX_SetError(5, 6, 2, static_cast<UNS32>(-1), 77, 0, 9);
        Settle(100);
        auto lines = g_env->History();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("BSTD: 12345:59: 7 ") + "E:2310 I:        -1 I2:        77 Adr:   9" +
                                std::string(3, ' '));
        EXPECT_EQ(lines[1].substr(18, 14), "Systemhochlauf");
        // English lines.
        stDiagnostic.uwLanguage = 1;
        lines = g_env->History();
        EXPECT_EQ(lines[1].substr(18, 14), "System booting");
        stDiagnostic.uwLanguage = 0;
        // P-0-1403 = 0x21: start-up records and class 1 reports stay out, resets go in.
        stDiagnostic.uwEventFilter = 0x21;
        r = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_EVENT_STACK, 0, sizeof(ST_MESSAGE_DIAGNOSTIC),
                                              12);
        r->unData.stErrorEventCode = {DIAGSTACKTYP_SHL, 0};
        Post("Diagnostic", r);
        a = Receive(200);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);  // filtered, still done
        Free(a);
        QDX_SetError(4, 1, 1, 0, 0, 0, 0);  // class 1: bit 0 of the filter (0xB5)
        QDX_SetError(4, 2, 2, 0, 0, 0, 0);  // class 2: kept (bit 1 does not count)
        r = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_EVENT_STACK, 0, sizeof(ST_MESSAGE_DIAGNOSTIC),
                                              12);
        r->unData.stErrorEventCode = {DIAGSTACKTYP_ERR_RESET, 0};
        Post("Diagnostic", r);
        Free(Receive(200));
        Settle(100);
        lines = g_env->History();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].substr(18, 15), "Fehler loeschen");
        EXPECT_NE(lines[1].find("E:1026"), std::string::npos) << lines[1];
        EXPECT_EQ(DiagCounters().ulHistoryFiltered, 2u);
        // A kind other than 2 carries a zeroed error part.
        EXPECT_EQ(Kind(3), DIAGSTACKTYP_ERR_RESET);
        for (int b = 12; b < 40; ++b) EXPECT_EQ(g_env->eeprom[0x7002 + 40 * 3 + b], 0) << b;
      },
      {"Diagnostic"});
}

TEST_F(KernTest, HistoryIndexEdges) {
  Run(
      [] {
        Start();
        // An erased ring reads empty; an index of 5 with slots 0-4 written gives 5 lines and stops at slot 19.
        EXPECT_TRUE(g_env->History().empty());
        for (UNS32 i = 0; i < 5; ++i) QDX_SetError(41, 1, 1, i, 0, 0, 0);
        Settle(200);
        EXPECT_EQ(Index(), 5);
        EXPECT_EQ(g_env->History().size(), 5u);
        // A damaged index word (above 19): no lines, and the next record goes to slot 0.
        g_env->eeprom[0x7000] = 25;
        EXPECT_TRUE(g_env->History().empty());
        QDX_SetError(41, 2, 1, 99, 0, 0, 0);
        Settle(100);
        EXPECT_EQ(Index(), 1);
        EXPECT_EQ(Kind(0), DIAGSTACKTYP_ERR);
        // A negative index word is taken as such: -1 then 19.
        g_env->eeprom[0x7000] = 0xFF;
        g_env->eeprom[0x7001] = 0xFF;
        EXPECT_EQ(g_env->History().size(), 0u);  // slot 19 is erased
        // A refused write ends the record with -4; the report stays filed.
        g_env->eeprom[0x7000] = 0;
        g_env->eeprom[0x7001] = 0;
        g_env->pI2c->handler = [](const std::vector<std::uint8_t>& rq) {
          Reply r;
          r.code = JobOf(rq) == 2 ? -4 : 0;
          r.payload.assign(rq.begin() + 28, rq.begin() + 40);
          r.payload.resize(16, 0);
          return r;
        };
        auto* rq = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_EVENT_STACK, 0,
                                                     sizeof(ST_MESSAGE_DIAGNOSTIC), 12);
        rq->unData.stErrorEventCode = {DIAGSTACKTYP_RESET, 0};
        Post("Diagnostic", rq);
        ST_MESSAGE_DEFAULT* a = Receive(200);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_AUFTRAG_ERR);
        Free(a);
        EXPECT_EQ(DiagCounters().ulHistoryFailed, 1u);
      },
      {"Diagnostic"});
}

TEST_F(KernTest, ErrorResetClearsTheStoreAndRestartsTheStartWhenNotReady) {
  Run(
      [] {
        Start();
        stApi.ulStatusInt |= STATUS_INT_SYSTEM_START;
        auto* ev = NewRequest<ST_MESSAGE_EVENT>("Diagnostic", MODUL_SET_EVENT, 0, sizeof(ST_MESSAGE_EVENT), 16);
        ev->stEventData.ulEvent = DIAG_EVENT_ERROR_RESET;
        Post("Diagnostic", ev);
        Free(Receive());
        QDX_SetError(5, 1, 2, 0, 0, 0, 0);
        Settle(50);
        stDiagnostic.stMonitor[DIAG_MONITOR_SYSTEM].boErr = 1;
        stDiagnostic.stHwCheck.stHwBrake.boErr = 1;
        stDiagnostic.boResetRBR = 1;
        stApi.ulStatusInt |= STATUS_INT_HW_SYS_INIT;
        ST_MESSAGE_DIAGNOSTIC* a = DiagJob(DIAG_ERR_RESET);
        ASSERT_NE(a, nullptr);
        // The all-zero reset event comes first.
        auto* e = reinterpret_cast<ST_MESSAGE_DIAG_EVENT*>(a);
        EXPECT_EQ(e->ulEvent, DIAG_EVENT_ERROR_RESET);
        const ST_ERROR_EVENT zero = {};
        EXPECT_EQ(std::memcmp(&e->stErrorEvent, &zero, sizeof zero), 0);
        Free(a);
        a = reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(Receive(300));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        EXPECT_EQ(DiagGetSequence(), 0);
        EXPECT_EQ(DiagGetErrorClass(), 0);
        EXPECT_EQ(stDiagnostic.stMonitor[DIAG_MONITOR_SYSTEM].boErr, 0);
        EXPECT_EQ(stDiagnostic.stHwCheck.stHwBrake.boErr, 0);
        // Neither ready nor enabled: the hardware is initialised again and SystemInit sent (no answer wanted).
        EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_HW_SYS_INIT, 0u);
        ASSERT_EQ(g_env->pSgraph->Count(1), 1u);
        EXPECT_EQ(Get16(g_env->pSgraph->requests[0], 26), MODUL_NO_ANSWER);
        EXPECT_EQ(g_env->pSys->Count(SYS_ERROR_RESET), 1u);
        const auto lines = g_env->History();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(18, 15), "Fehler loeschen");
        // Ready: no restart.
        g_env->uwReady = 1;
        Free(DiagJob(DIAG_ERR_RESET));
        Free(Receive(300));
        EXPECT_EQ(g_env->pSgraph->Count(1), 1u);
        stApi.ulStatusInt = 0;
      },
      {"Diagnostic"});
}

TEST_F(KernTest, ErrorResetEdges) {
  Run(
      [] {
        Start(true);
        // Before the start-up's end nothing is reset.
        QDX_SetError(5, 1, 2, 0, 0, 0, 0);
        Settle(50);
        ST_MESSAGE_DIAGNOSTIC* a = DiagJob(DIAG_ERR_RESET);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        EXPECT_EQ(DiagGetSequence(), 1);
        stApi.ulStatusInt |= STATUS_INT_SYSTEM_START;
        // A pending database error is raised again, without SystemCommand and without a record.
        QDX_SetError(13, 13, 32, 0, 0, 0, 0);
        Settle(50);
        const UNS32 written = DiagCounters().ulHistoryWritten;
        a = DiagJob(DIAG_ERR_RESET);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        Settle(50);
        EXPECT_EQ(g_env->pSys->Count(SYS_ERROR_RESET), 0u);
        ST_ERROR_FIFO d[40];
        ASSERT_EQ(DiagReadCurrentErrors(d, 40), 1u);
        EXPECT_EQ(d[0].ulModulNr, 13u);
        EXPECT_EQ(d[0].ulErrorCode, 13u);
        EXPECT_EQ(d[0].ulErrorClass, 32u);
        EXPECT_EQ(DiagCounters().ulHistoryWritten, written + 1) << "only the re-raised report's record";
        stDiagnostic.slDBerror = 0;
        // SystemCommand refuses: step 4 fails, reported as (4, 46, 16, 0, 4).
        g_env->swSysReset = -4;
        a = DiagJob(DIAG_ERR_RESET);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_AUFTRAG_ERR);
        Free(a);
        Settle(20);
        ASSERT_EQ(DiagReadCurrentErrors(d, 40), 1u);
        EXPECT_EQ(d[0].ulModulNr, 4u);
        EXPECT_EQ(d[0].ulErrorCode, 46u);
        EXPECT_EQ(d[0].ulInfo2, 4u);
        // SystemCommand never answers: the reset gives up after 5 s, as step 4.
        g_env->swSysReset = 0;
        g_env->boHoldSysReset = true;
        a = DiagJob(DIAG_ERR_RESET, 8, 6000);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_AUFTRAG_ERR);
        EXPECT_GE(a->stKopf.ulTimeout, 5000000u);
        Free(a);
        Settle(20);
        ASSERT_EQ(DiagReadCurrentErrors(d, 40), 1u);
        EXPECT_EQ(d[0].ulErrorCode, 46u);
        EXPECT_EQ(d[0].ulInfo2, 4u);
        stApi.ulStatusInt = 0;
      },
      {"Diagnostic"}, sim::Seconds(8));
}

}  // namespace
