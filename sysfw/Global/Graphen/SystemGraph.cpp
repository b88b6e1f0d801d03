// SystemGraph: the system start sequence SystemInit. It checks the
// parameters the power stage depends on (motor temperature sensor, encoder
// resolution, the inverter's ratings for the PWM frequency), brings every
// changed parameter into effect through the database's system update,
// pulses the option hardware when the product calls for it, starts the
// control processor's run-up and operation mode 0 through SystemCommand,
// initialises the safety card when one is fitted and then reports the
// system ready (status code 33029).
#include "Global/Graphen/SystemGraph.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/DthClient.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "common/SpiLink.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

namespace {

// Working record of the parameter check (step 5).
struct ST_PAR_CHECK {
  UNS16 uwIdx;   // parameter set or table row
  UNS16 uwIdx1;  // position in the current table
  UNS16 uwSensorTyp;
  UNS16 uwVoltAt25grdC;
  UNS16 uwVoltAt75grdC;
  UNS16 uwVoltAt125grdC;
  UNS16 uwPwmFrequenz;
  UNS16 uwPwmFrequenz_old;  // frequency whose ratings the last run checked; 0 after power-up
  UNS16 uwId32776;
  UNS32 ulImaxU_old;
  UNS32 ulInennU_old;
  UNS32 ulImaxU_new;
  UNS32 ulInennU_new;
  UNS32 ulId116;
  const UNS16* pstSeep;            // the device EEPROM image inside the held answer
  UNS32* pulSeepData;              // the new rating being written
  ST_MESSAGE_DEFAULT* pstMessage;  // the held answer carrying the image
  ST_SGRAPH_TRACE_WRITE stSent;    // the write awaiting its answer (ulId 0: none)
};

struct ST_SGRAPH {
  ST_MODUL_DATA ModulData;  // uwZustand0/1, swQuit, the times and the directory pointers
  BOOLEAN boSysInit;
  UNS16 uwZustand2;  // sub-step inside steps 5 and 8
  UNS16 uwStatus;    // bit 0: system ready
  SGN16 swErr;       // a database-check result kept to the end of the run
  UNS16 uwIdx;       // row of the Init job
  UNS32 ulProductCode;
  ST_MODUL_DIRECTORY_ENTRY* pstDataBase;
  ST_MODUL_DIRECTORY_ENTRY* pstSysCmd;
  ST_MODUL_DIRECTORY_ENTRY* pstDiag;
  ST_MODUL_DIRECTORY_ENTRY* pstSafe;
  ST_PAR_CHECK stParCheck;
  ST_SGRAPH_TRACE stTrace;
};
ST_SGRAPH stSGraph;

ST_MODUL_PARA_IN stParameterIn;  // empty: no Update of the database's own accord
ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_MESSAGE_OUT stMonitorMessage;  // 33031 enable on, 33032 enable requested

constexpr UNS32 SGRAPH_CODE_SYSTEM_READY = 33029;
constexpr UNS32 CODE_RF_ON = 33031, CODE_RF_REQUESTED = 33032;

// Parameter tables, each ended by 0.
constexpr UNS32 uwTempSensorPar[] = {34166, 34203, 34204, 34205, 0};
constexpr UNS32 uwGeberPar[] = {116, 32776, 0};
constexpr UNS32 uwSeepParRead[] = {110, 112, 34048, 34060, 0};
constexpr UNS32 uwSeepParWrite[] = {110, 112, 0};
constexpr UNS32 ID_PRODUCT_CODE = 34206, ID_SERVICE = 32843;
constexpr UNS32 SERVICE_PASS_WRITE_PROTECTION = 47213;
constexpr SGN16 DTH_CHECK_ERROR_STATE = -23;  // the stored image could not be restored

// Sensor voltages at 25, 75 and 125 °C by the last digit of the sensor type;
// rows 7 and 8 are undefined, digit 9 stands for the user's own voltages.
constexpr UNS16 uwTempSensorValue[10][3] = {
    {754, 1067, 1450},  {754, 1067, 1450}, {0, 0, 0}, {754, 1067, 1450}, {1250, 1781, 2421},
    {1785, 2099, 2481}, {754, 1067, 1450}, {0, 0, 0}, {0, 0, 0},         {0, 0, 0},
};

constexpr UNS16 PWM_8KHZ = 8, PWM_4KHZ = 4;
constexpr UNS16 SEEP_4KHZ_RATINGS = 0x100;
constexpr UNS32 PARAMETER_SETS = 4;

// Steps of SystemInit (uwZustand1, reported as info 3).
enum : UNS16 {
  STEP_START = 0,
  STEP_EVENT = 1,
  STEP_EVENT_WAIT = 2,
  STEP_CHECK_DB = 3,
  STEP_CHECK_DB_WAIT = 4,
  STEP_PAR_CHECK = 5,
  STEP_UPDATE = 6,
  STEP_UPDATE_WAIT = 7,
  STEP_HARDWARE = 8,
  STEP_SYS_START = 9,
  STEP_SYS_START_WAIT = 10,
  STEP_MODE = 11,
  STEP_MODE_WAIT = 12,
  STEP_SAFE_CHECK = 13,
  STEP_SAFE = 14,
  STEP_SAFE_WAIT = 15,
};

constexpr UNS32 TIMEOUT_5S = 50;  // units of 100 ms
constexpr SGN16 SAFE_SYSTEM_INIT = 2;

ST_SGRAPH& G(ST_MODUL_DATA* pst) { return *ModulRecord<ST_SGRAPH>(pst); }
UNS32 MyBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }
ST_DTH_CLIENT Db(ST_MODUL_DATA* pst) { return {G(pst).pstDataBase, MyBox(pst), 0}; }

void Trace(ST_SGRAPH& g, UNS16 uwStep) {
  ST_SGRAPH_TRACE& t = g.stTrace;
  const UNS32 ulNow = QDX_GetTimeUs();
  if (t.uwSteps < SGRAPH_TRACE_STEPS) {
    t.astStep[t.uwSteps].uwStep = uwStep;
    t.astStep[t.uwSteps].ulTimeUs = QDX_ElapsedUs(g.ModulData.ulStartTime, ulNow);
    t.uwSteps++;
  }
}

// ---- the end of a run ----

SGN16 End(ST_MODUL_DATA* pst, SGN16 swResult, bool boReport) {
  ST_SGRAPH& g = G(pst);
  if (swResult < 0 && boReport) {
    QDX_SetError(ERR_SRC_AZ, 39, FATAL_ERROR, static_cast<UNS32>(-swResult), 0, pst->uwZustand1, 0);
  }
  if (swResult == 0) {
    if (g.swErr != 0) {
      // The database check's own result ends the run, without a report.
      swResult = g.swErr;
    } else {
      if ((g.uwStatus & 0x0001) == 0) g.stTrace.ulReadyMs = GetTimems();
      g.uwStatus |= 0x0001;
    }
  }
  g.swErr = 0;
  g.boSysInit = 0;
  if (g.stParCheck.pstMessage != nullptr) QDX_FreeMessage(&g.stParCheck.pstMessage);
  g.stParCheck.stSent.ulId = 0;
  g.stTrace.swResult = swResult;
  g.stTrace.ulRuns++;
  Trace(g, 0xFFFF);
  pst->uwZustand1 = STEP_START;
  g.uwZustand2 = 0;
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = swResult;
  return swResult == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

SGN16 Fail(ST_MODUL_DATA* pst, SGN16 swResult) { return End(pst, swResult, true); }

void FreeMsg(void* pv) {
  UNS08 ubErr = 0;
  QDX_MemFree(pv, &ubErr);
}

// Takes the awaited message out of the record; the caller frees it.
ST_MESSAGE_DEFAULT* TakeIn(ST_MODUL_DATA* pst) {
  ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
  pst->pstMessageIn = nullptr;
  return pstIn;
}

// A request with the SystemCommand payload layout (header, job, 32 bytes).
bool SendSys(ST_MODUL_DATA* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS32 ulLen, const void* pvData,
             UNS32 ulBytes) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_SYST));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstTo->ulModulNumber, MyBox(pst), 0, ulLen, swJob, 0);
  if (ulBytes != 0) std::memcpy(&pstMsg->unData, pvData, ulBytes);
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// The database's Update job during the system update: answered at once
// from the DataBase module's box without waiting.
void AnswerUpdateInline(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstIn);

// ---- step 5: parameter check ----

// Sub-steps of the parameter check (uwZustand2).
enum : UNS16 {
  PAR_SENSOR_READ = 0,
  PAR_SENSOR_READ_WAIT,
  PAR_SENSOR_WRITE,
  PAR_SENSOR_WRITE_WAIT,
  PAR_ENC_READ,
  PAR_ENC_READ_WAIT,
  PAR_ENC_WRITE_WAIT,
  PAR_SEEP_READ,
  PAR_SEEP_READ_WAIT,
  PAR_RATING_SERVICE_WAIT,
  PAR_RATING_WRITE_WAIT,
};

SGN16 ParFail(ST_MODUL_DATA* pst) {
  pst->uwZustand1 = STEP_PAR_CHECK;
  return Fail(pst, MODUL_ERROR);
}

// An answer of the database inside step 5: the message back, or null after
// a failure (the run has then ended) or a busy answer (the request went out again).
struct ST_PAR_ANSWER {
  ST_MESSAGE_DTH* pstMsg;
  bool boBusy;
};
ST_PAR_ANSWER ParAnswer(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
  const EN_DTH_ANSWER en = DthJudge(pstIn, g.pstDataBase->ulModulNumber);
  ST_SGRAPH_TRACE_WRITE& stSent = g.stParCheck.stSent;
  if (en == DTH_ANSWER_OK && stSent.ulId != 0) {
    // A write done: kept for the report.
    ST_SGRAPH_TRACE& t = g.stTrace;
    if (t.uwWrites < SGRAPH_TRACE_WRITES) t.astWrite[t.uwWrites] = stSent;
    if (t.uwWrites < 0xFFFF) t.uwWrites++;
  }
  if (en != DTH_ANSWER_BUSY) stSent.ulId = 0;
  if (en == DTH_ANSWER_OK) return {reinterpret_cast<ST_MESSAGE_DTH*>(pstIn), false};
  QDX_FreeMessage(&pstIn);
  return {nullptr, en == DTH_ANSWER_BUSY};
}

UNS32 AnswerValue(const ST_MESSAGE_DTH* pstMsg, bool bo32) {
  const UN_DTH_DATUM& un = pstMsg->unDth.stReadElementRet.unData;
  return bo32 ? un.ulData : un.uwData;
}

SGN16 Send(ST_MODUL_DATA* pst, bool boSent) { return boSent ? MODUL_STEP_BUSY : Fail(pst, MODUL_ALLOC_FREE); }

SGN16 ParRead(ST_MODUL_DATA* pst, UNS32 ulId, UNS16 uwSet, UNS16 uwNext) {
  G(pst).uwZustand2 = uwNext;
  return Send(pst, DthSendRead(Db(pst), ulId, uwSet));
}
SGN16 ParWrite(ST_MODUL_DATA* pst, UNS32 ulId, UNS16 uwSet, UNS32 ulValue, UNS32 ulBytes, UNS16 uwNext) {
  ST_SGRAPH& g = G(pst);
  g.uwZustand2 = uwNext;
  g.stParCheck.stSent = {g.stTrace.ulRuns, ulId, ulValue, uwSet};
  return Send(pst, DthSendWrite(Db(pst), ulId, uwSet, ulValue, ulBytes));
}

SGN16 StartUpdate(ST_MODUL_DATA* pst);

// The sensor voltages: the row's values unless already stored, or the
// user's own checked; false with the report when the type is not usable.
bool SensorRow(ST_PAR_CHECK& c, const UNS16** ppuwRow) {
  const UNS16 uwDigit = static_cast<UNS16>(c.uwSensorTyp % 10);
  *ppuwRow = nullptr;
  if (uwDigit == 9) {
    const UNS16 v25 = c.uwVoltAt25grdC, v75 = c.uwVoltAt75grdC, v125 = c.uwVoltAt125grdC;
    const auto in = [](UNS16 v) { return v >= 500 && v <= 3500; };
    if (!in(v25) || !in(v75) || !in(v125) || v25 > v75 || v75 > v125) {
      QDX_SetError(ERR_SRC_BAV, 171, ERROR_AZ_MODUL, 1, 0, 0, 0);
      return false;
    }
    return true;
  }
  const UNS16* puwRow = uwTempSensorValue[uwDigit];
  if (puwRow[0] == 0 && uwDigit != 2) {
    QDX_SetError(ERR_SRC_BAV, 171, ERROR_AZ_MODUL, 0, 0, 0, 0);
    return false;
  }
  if (puwRow[0] != c.uwVoltAt25grdC || puwRow[1] != c.uwVoltAt75grdC || puwRow[2] != c.uwVoltAt125grdC) {
    *ppuwRow = puwRow;
  }
  return true;
}

// The ratings of the PWM frequency from the device EEPROM image words;
// false with the report when the image holds none for it.
bool Ratings(ST_PAR_CHECK& c) {
  const UNS16* w = c.pstSeep;
  UNS16 uwImax = 0, uwMul = 0, uwDiv = 0, uwDivWord = 0;
  if (c.uwPwmFrequenz == PWM_8KHZ) {
    uwImax = w[18], uwMul = w[17], uwDiv = w[16], uwDivWord = 16;
  } else if (c.uwPwmFrequenz == PWM_4KHZ && (w[20] & SEEP_4KHZ_RATINGS)) {
    uwImax = w[23], uwMul = w[22], uwDiv = w[21], uwDivWord = 21;
  } else {
    QDX_SetError(ERR_SRC_BAV, 164, KONFIG_FEHLER, 3, 0, 0, 0);
    return false;
  }
  if (uwDiv == 0) {
    // An image without the divisor word has no usable rating.
    QDX_SetError(ERR_SRC_BAV, 61, KONFIG_FEHLER, uwDivWord, 0, 0, 0);
    return false;
  }
  c.ulImaxU_new = static_cast<UNS32>(uwImax) * 100u;
  c.ulInennU_new = static_cast<UNS32>(static_cast<UNS64>(c.ulImaxU_new) * uwMul / uwDiv);
  return true;
}

// Writes the next rating that differs from its stored value: the service
// code that lets it pass the write protection, then the value.
SGN16 NextRating(ST_MODUL_DATA* pst) {
  ST_PAR_CHECK& c = G(pst).stParCheck;
  for (; uwSeepParWrite[c.uwIdx] != 0; c.uwIdx++) {
    UNS32* pulNew = c.uwIdx == 0 ? &c.ulImaxU_new : &c.ulInennU_new;
    const UNS32 ulOld = c.uwIdx == 0 ? c.ulImaxU_old : c.ulInennU_old;
    if (*pulNew == ulOld) continue;
    c.pulSeepData = pulNew;
    return ParWrite(pst, ID_SERVICE, 0, SERVICE_PASS_WRITE_PROTECTION, 2, PAR_RATING_SERVICE_WAIT);
  }
  // Only now is this frequency's rating taken as checked, so a failed check
  // is repeated by the next run.
  c.uwPwmFrequenz_old = c.uwPwmFrequenz;
  return StartUpdate(pst);
}

SGN16 ParCheck(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  ST_PAR_CHECK& c = g.stParCheck;
  switch (g.uwZustand2) {
    case PAR_SENSOR_READ: c.uwIdx1 = 0; return ParRead(pst, uwTempSensorPar[0], 0, PAR_SENSOR_READ_WAIT);
    case PAR_SENSOR_READ_WAIT: {
      ST_PAR_ANSWER a = ParAnswer(pst);
      if (a.boBusy) return ParRead(pst, uwTempSensorPar[c.uwIdx1], 0, PAR_SENSOR_READ_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      const UNS16 uw = static_cast<UNS16>(AnswerValue(a.pstMsg, false));
      FreeMsg(a.pstMsg);
      UNS16* apuw[] = {&c.uwSensorTyp, &c.uwVoltAt25grdC, &c.uwVoltAt75grdC, &c.uwVoltAt125grdC};
      *apuw[c.uwIdx1] = uw;
      if (uwTempSensorPar[++c.uwIdx1] != 0) return ParRead(pst, uwTempSensorPar[c.uwIdx1], 0, PAR_SENSOR_READ_WAIT);
      const UNS16* puwRow = nullptr;
      if (!SensorRow(c, &puwRow)) return ParFail(pst);
      if (puwRow == nullptr) {
        g.uwZustand2 = PAR_ENC_READ;
        return ParCheck(pst);
      }
      c.uwIdx1 = 1;
      return ParWrite(pst, uwTempSensorPar[1], 0, puwRow[0], 2, PAR_SENSOR_WRITE_WAIT);
    }
    case PAR_SENSOR_WRITE_WAIT: {
      const UNS16* puwRow = uwTempSensorValue[c.uwSensorTyp % 10];
      ST_PAR_ANSWER a = ParAnswer(pst);
      if (a.boBusy) return ParWrite(pst, uwTempSensorPar[c.uwIdx1], 0, puwRow[c.uwIdx1 - 1], 2, PAR_SENSOR_WRITE_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      FreeMsg(a.pstMsg);
      if (uwTempSensorPar[++c.uwIdx1] != 0) {
        return ParWrite(pst, uwTempSensorPar[c.uwIdx1], 0, puwRow[c.uwIdx1 - 1], 2, PAR_SENSOR_WRITE_WAIT);
      }
      g.uwZustand2 = PAR_ENC_READ;
      return ParCheck(pst);
    }
    case PAR_ENC_READ:
      // Encoder resolution per parameter set: uwIdx the set, uwIdx1 the row.
      c.uwIdx = 0;
      c.uwIdx1 = 0;
      return ParRead(pst, uwGeberPar[0], 0, PAR_ENC_READ_WAIT);
    case PAR_ENC_READ_WAIT: {
      ST_PAR_ANSWER a = ParAnswer(pst);
      if (a.boBusy) return ParRead(pst, uwGeberPar[c.uwIdx1], c.uwIdx, PAR_ENC_READ_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      if (c.uwIdx1 == 0)
        c.ulId116 = AnswerValue(a.pstMsg, true);
      else
        c.uwId32776 = static_cast<UNS16>(AnswerValue(a.pstMsg, false));
      FreeMsg(a.pstMsg);
      if (c.uwIdx1 == 0) {
        c.uwIdx1 = 1;
        return ParRead(pst, uwGeberPar[1], c.uwIdx, PAR_ENC_READ_WAIT);
      }
      // No sine periods in a set: nothing to align its resolution to.
      if (c.uwId32776 != 0 && c.ulId116 % c.uwId32776 != 0) {
        return ParWrite(pst, uwGeberPar[0], c.uwIdx, static_cast<UNS32>(c.uwId32776) * 512u, 4, PAR_ENC_WRITE_WAIT);
      }
      [[fallthrough]];
    }
    case PAR_ENC_WRITE_WAIT:
      if (g.uwZustand2 == PAR_ENC_WRITE_WAIT) {
        ST_PAR_ANSWER a = ParAnswer(pst);
        if (a.boBusy) {
          return ParWrite(pst, uwGeberPar[0], c.uwIdx, static_cast<UNS32>(c.uwId32776) * 512u, 4, PAR_ENC_WRITE_WAIT);
        }
        if (a.pstMsg == nullptr) return ParFail(pst);
        FreeMsg(a.pstMsg);
      }
      if (++c.uwIdx < PARAMETER_SETS) {
        c.uwIdx1 = 0;
        return ParRead(pst, uwGeberPar[0], c.uwIdx, PAR_ENC_READ_WAIT);
      }
      g.uwZustand2 = PAR_SEEP_READ;
      [[fallthrough]];
    case PAR_SEEP_READ: c.uwIdx1 = 0; return ParRead(pst, uwSeepParRead[0], 0, PAR_SEEP_READ_WAIT);
    case PAR_SEEP_READ_WAIT: {
      ST_PAR_ANSWER a = ParAnswer(pst);
      if (a.boBusy) return ParRead(pst, uwSeepParRead[c.uwIdx1], 0, PAR_SEEP_READ_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      switch (uwSeepParRead[c.uwIdx1]) {
        case 110: c.ulImaxU_old = AnswerValue(a.pstMsg, true); break;
        case 112: c.ulInennU_old = AnswerValue(a.pstMsg, true); break;
        case 34048: c.uwPwmFrequenz = static_cast<UNS16>(AnswerValue(a.pstMsg, false)); break;
        default:
          // The device EEPROM list: its head of two lengths, then the image.
          c.pstMessage = reinterpret_cast<ST_MESSAGE_DEFAULT*>(a.pstMsg);
          c.pstSeep = reinterpret_cast<const UNS16*>(&a.pstMsg->unDth.stReadElementRet.unData) + 2;
          a.pstMsg = nullptr;
          break;
      }
      if (a.pstMsg != nullptr) FreeMsg(a.pstMsg);
      if (uwSeepParRead[c.uwIdx1] == 34048 && c.uwPwmFrequenz == c.uwPwmFrequenz_old) return StartUpdate(pst);
      if (uwSeepParRead[++c.uwIdx1] != 0) return ParRead(pst, uwSeepParRead[c.uwIdx1], 0, PAR_SEEP_READ_WAIT);
      const bool boOk = Ratings(c);
      QDX_FreeMessage(&c.pstMessage);
      c.pstSeep = nullptr;
      if (!boOk) return ParFail(pst);
      c.uwIdx = 0;
      return NextRating(pst);
    }
    case PAR_RATING_SERVICE_WAIT: {
      ST_PAR_ANSWER a = ParAnswer(pst);
      if (a.boBusy) return ParWrite(pst, ID_SERVICE, 0, SERVICE_PASS_WRITE_PROTECTION, 2, PAR_RATING_SERVICE_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      FreeMsg(a.pstMsg);
      return ParWrite(pst, uwSeepParWrite[c.uwIdx], 0, *c.pulSeepData, 4, PAR_RATING_WRITE_WAIT);
    }
    case PAR_RATING_WRITE_WAIT: {
      ST_PAR_ANSWER a = ParAnswer(pst);
      // A busy write is repeated behind its service code again.
      if (a.boBusy) return ParWrite(pst, ID_SERVICE, 0, SERVICE_PASS_WRITE_PROTECTION, 2, PAR_RATING_SERVICE_WAIT);
      if (a.pstMsg == nullptr) return ParFail(pst);
      FreeMsg(a.pstMsg);
      c.uwIdx++;
      return NextRating(pst);
    }
    default: return ParFail(pst);
  }
}

// ---- steps 6 and 7: the system update ----

SGN16 StartUpdate(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  pst->uwZustand1 = STEP_UPDATE;
  g.uwZustand2 = 0;
  Trace(g, STEP_UPDATE);
  if (!DthSendJob(Db(pst), DTH_SYSTEM_UPDATE, 28)) return Fail(pst, MODUL_ALLOC_FREE);
  pst->uwZustand1 = STEP_UPDATE_WAIT;
  return MODUL_STEP_BUSY;
}

// ---- step 8: hardware ----

SGN16 HwFail(ST_MODUL_DATA* pst) {
  pst->uwZustand1 = STEP_HARDWARE;
  return Fail(pst, MODUL_ERROR);
}

SGN16 StartSysCmd(ST_MODUL_DATA* pst, UNS16 uwStep);

SGN16 Hardware(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  if (g.uwZustand2 == 0) {
    Trace(g, STEP_HARDWARE);
    if (HW_CheckAbstraction() < 0) return HwFail(pst);
    g.uwZustand2 = 1;
    return Send(pst, DthSendRead(Db(pst), ID_PRODUCT_CODE, 0));
  }
  ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
  const EN_DTH_ANSWER en = DthJudge(pstIn, g.pstDataBase->ulModulNumber);
  if (en == DTH_ANSWER_OK) g.ulProductCode = AnswerValue(reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn), true);
  QDX_FreeMessage(&pstIn);
  if (en == DTH_ANSWER_BUSY) return Send(pst, DthSendRead(Db(pst), ID_PRODUCT_CODE, 0));
  if (en == DTH_ANSWER_BAD) return HwFail(pst);
  const UNS32 ul = g.ulProductCode;
  const UNS32 ulLow16 = ul & 0xFFFFu, ulLow8 = ul & 0xFFu;
  const bool boOption = ulLow16 == 521 || ulLow16 == 522 || ulLow16 == 523 || ulLow8 == 3 || ulLow8 == 5;
  const bool boPulsed = (stApi.ulStatusInt & (STATUS_INT_SYSTEM_START | STATUS_INT_HW_SYS_INIT)) ==
                        (STATUS_INT_SYSTEM_START | STATUS_INT_HW_SYS_INIT);
  if (boOption && !boPulsed && HW_SysInit(ul, 1) < 0) return HwFail(pst);
  QDX_SetControlBits(CMD_SWG);
  g.uwZustand2 = 0;
  return StartSysCmd(pst, STEP_SYS_START);
}

// ---- steps 9-12: SystemCommand, each answer awaited for 5 s ----

SGN16 StartSysCmd(ST_MODUL_DATA* pst, UNS16 uwStep) {
  ST_SGRAPH& g = G(pst);
  Trace(g, uwStep);
  bool boSent = false;
  if (uwStep == STEP_SYS_START) {
    boSent = SendSys(pst, g.pstSysCmd, SYS_SYSTEM_START, 8, nullptr, 0);
  } else {
    const UNS16 auwMode[2] = {0, 0};  // ST_OPERATION_MODE: mode 0, reserve
    boSent = SendSys(pst, g.pstSysCmd, SYS_CHANGE_OPERATION_MODE, 12, auwMode, sizeof auwMode);
  }
  pst->uwZustand1 = uwStep;
  if (!boSent) return Fail(pst, MODUL_ALLOC_FREE);
  QDX_SetTimeout(pst->pstMyEntry->ulModulNumber, 0, TIMEOUT_BASE_100MS, TIMEOUT_5S);
  pst->uwZustand1 = static_cast<UNS16>(uwStep + 1);
  return MODUL_STEP_BUSY;
}

SGN16 SafeStep(ST_MODUL_DATA* pst);

SGN16 AwaitSysCmd(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
  // The answer names the job it answers; the time-out's expiry comes from
  // the Timeout module (its job number 3 is also the operation mode's).
  const UNS16 uwStep = pst->uwZustand1;
  const SGN16 swJob = uwStep == STEP_SYS_START_WAIT ? SYS_SYSTEM_START : SYS_CHANGE_OPERATION_MODE;
  const bool boFromSysCmd = pstIn->stKopf.ulServerModul == g.pstSysCmd->ulModulNumber && pstIn->stJob.swJob == swJob;
  const SGN16 swResult = pstIn->stJob.swAttribut;
  QDX_FreeMessage(&pstIn);
  if (!boFromSysCmd) {
    // The time-out's expiry: no answer within 5 s.
    QDX_SetError(ERR_SRC_AZ, 11, FATAL_ERROR, 0, 0, uwStep, 0);
    return End(pst, MODUL_TIMEOUT, false);
  }
  QDX_ClrTimeout(pst->pstMyEntry->ulModulNumber, 0);
  if (swResult == MODUL_BESETZT) return StartSysCmd(pst, static_cast<UNS16>(uwStep - 1));
  if (swResult < 0) {
    // The run-up's refusal is reported only when it was its own time-out;
    // the operation mode's always.
    return End(pst, MODUL_AUFTRAG_ERR, uwStep == STEP_MODE_WAIT || swResult == MODUL_TIMEOUT);
  }
  if (uwStep == STEP_SYS_START_WAIT) return StartSysCmd(pst, STEP_MODE);
  pst->uwZustand1 = STEP_SAFE_CHECK;
  return SafeStep(pst);
}

// ---- steps 13-15: the safety card ----

SGN16 SafeStep(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  if (pst->uwZustand1 == STEP_SAFE_CHECK) {
    if (g.pstSafe == nullptr) return End(pst, MODUL_AUFTRAG_OK, false);
    Trace(g, STEP_SAFE);
    pst->uwZustand1 = STEP_SAFE;
  }
  if (pst->uwZustand1 == STEP_SAFE) {
    if (!SendSys(pst, g.pstSafe, SAFE_SYSTEM_INIT, 8, nullptr, 0)) return Fail(pst, MODUL_ALLOC_FREE);
    pst->uwZustand1 = STEP_SAFE_WAIT;
    return MODUL_STEP_BUSY;
  }
  ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
  const EN_DTH_ANSWER en = DthJudge(pstIn, g.pstSafe->ulModulNumber);
  QDX_FreeMessage(&pstIn);
  if (en == DTH_ANSWER_BUSY) {
    pst->uwZustand1 = STEP_SAFE;
    return SafeStep(pst);
  }
  // The safety card module reports its own errors.
  if (en == DTH_ANSWER_BAD) return End(pst, MODUL_AUFTRAG_ERR, false);
  return End(pst, MODUL_AUFTRAG_OK, false);
}

// ---- the job ----

// An awaited answer of Diagnostic or DataBase in steps 2 and 7.
EN_DTH_ANSWER AwaitPlain(ST_MODUL_DATA* pst, ST_MODUL_DIRECTORY_ENTRY* pstFrom) {
  ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
  const EN_DTH_ANSWER en = DthJudge(pstIn, pstFrom->ulModulNumber);
  QDX_FreeMessage(&pstIn);
  return en;
}

SGN16 SendCheckDatabase(ST_MODUL_DATA* pst);

SGN16 SendEventRecord(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DIAGNOSTIC*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT) + 4, &ubErr));
  if (pstMsg == nullptr) return Fail(pst, MODUL_ALLOC_FREE);
  // The record is not waited for: on a factory-new board the parameter
  // EEPROM is busy for seconds with the database's first load, and the
  // start must not wait for a line of the history. The Diagnostic module
  // writes it when the EEPROM is free.
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), g.pstDiag->ulModulNumber, MyBox(pst), 0, 12,
                  DIAG_WRITE_EVENT_STACK, MODUL_NO_ANSWER);
  pstMsg->unData.stErrorEventCode = {static_cast<UNS16>(DIAGSTACKTYP_SHL), 0};
  if (QDX_PostMessage(QDX_BoxToClient(g.pstDiag->pvMessageBox), pstMsg) != OS_NO_ERR)
    return Fail(pst, MODUL_ALLOC_FREE);
  return SendCheckDatabase(pst);
}

SGN16 SendCheckDatabase(ST_MODUL_DATA* pst) {
  Trace(G(pst), STEP_CHECK_DB);
  pst->uwZustand1 = STEP_CHECK_DB;
  if (!DthSendJob(Db(pst), DTH_CHECK_DATABASE, 28)) return Fail(pst, MODUL_ALLOC_FREE);
  pst->uwZustand1 = STEP_CHECK_DB_WAIT;
  return MODUL_STEP_BUSY;
}

SGN16 SystemInit(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  SGN16 swResult = 0;
  switch (pst->uwZustand1) {
    case STEP_START:
      QDX_FreeMessage(&pst->pstMessageIn);
      g.stTrace.uwSteps = 0;
      g.stTrace.ulStartMs = GetTimems();
      Trace(g, STEP_START);
      if (CheckBitMessage(&stMonitorMessage.stModulMessage[0][0])) return Fail(pst, MODUL_ERROR);
      g.boSysInit = 1;
      g.swErr = 0;
      g.uwZustand2 = 0;
      if (stApi.ulStatusInt & STATUS_INT_SYSTEM_START) return SendCheckDatabase(pst);
      Trace(g, STEP_EVENT);
      pst->uwZustand1 = STEP_EVENT;
      return SendEventRecord(pst);
    case STEP_EVENT_WAIT: {
      const EN_DTH_ANSWER sw = AwaitPlain(pst, g.pstDiag);
      if (sw == DTH_ANSWER_BUSY) return SendEventRecord(pst);
      if (sw == DTH_ANSWER_BAD) return Fail(pst, MODUL_AUFTRAG_ERR);
      return SendCheckDatabase(pst);
    }
    case STEP_CHECK_DB_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
      const bool boFromDb = pstIn->stKopf.ulServerModul == g.pstDataBase->ulModulNumber;
      swResult = pstIn->stJob.swAttribut;
      QDX_FreeMessage(&pstIn);
      if (!boFromDb) return Fail(pst, MODUL_AUFTRAG_ERR);
      if (swResult == MODUL_BESETZT) return SendCheckDatabase(pst);
      // The database in its error state ends the run unreported; any other
      // refusal is kept and ends the run after all its steps.
      if (swResult == DTH_CHECK_ERROR_STATE) return End(pst, MODUL_AUFTRAG_ERR, false);
      if (swResult < 0) g.swErr = swResult;
      Trace(g, STEP_PAR_CHECK);
      pst->uwZustand1 = STEP_PAR_CHECK;
      g.uwZustand2 = PAR_SENSOR_READ;
      return ParCheck(pst);
    }
    case STEP_PAR_CHECK: return ParCheck(pst);
    case STEP_UPDATE_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
      if (pstIn->stJob.swJob == MODUL_UPDATE && pstIn->stKopf.ulServerModul == pst->pstMyEntry->ulModulNumber &&
          pstIn->stKopf.ulClientModul != MyBox(pst)) {
        pst->pstMessageIn = nullptr;
        AnswerUpdateInline(pst, pstIn);
        return MODUL_STEP_BUSY;
      }
      const EN_DTH_ANSWER sw = AwaitPlain(pst, g.pstDataBase);
      if (sw == DTH_ANSWER_BUSY) return StartUpdate(pst);
      if (sw == DTH_ANSWER_BAD) return Fail(pst, MODUL_AUFTRAG_ERR);
      pst->uwZustand1 = STEP_HARDWARE;
      g.uwZustand2 = 0;
      return Hardware(pst);
    }
    case STEP_HARDWARE: return Hardware(pst);
    case STEP_SYS_START_WAIT:
    case STEP_MODE_WAIT: return AwaitSysCmd(pst);
    case STEP_SAFE_WAIT: return SafeStep(pst);
    default: QDX_FreeMessage(&pst->pstMessageIn); return Fail(pst, MODUL_DEFAULT);
  }
}

// ---- Update and Init ----

// Stores one of the sensor parameters; false for any other.
bool StoreUpdate(const ST_MESSAGE_UPDATE* pstUpd) {
  ST_PAR_CHECK& c = stSGraph.stParCheck;
  const UNS16 uw = pstUpd->stUpdate.unData.uwData[0];
  switch (pstUpd->stUpdate.unParameterNr) {
    case 34166: c.uwSensorTyp = uw; return true;
    case 34203: c.uwVoltAt25grdC = uw; return true;
    case 34204: c.uwVoltAt75grdC = uw; return true;
    case 34205: c.uwVoltAt125grdC = uw; return true;
    default: return false;
  }
}

void AnswerUpdateInline(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstIn) {
  const bool boStored = StoreUpdate(reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstIn));
  if (pstIn->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&pstIn);
    return;
  }
  ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pstIn, sizeof(ST_MESSAGE_DEFAULT));
  QDX_FreeMessage(&pstIn);
  if (pstAns == nullptr) return;  // the database repeats an unanswered Update as it sees fit
  pstAns->stJob.ulLen = MODUL_JOB_LEN;
  pstAns->stJob.swJob = MODUL_UPDATE;
  pstAns->stJob.swAttribut = boStored ? 0 : MODUL_AUFTRAG_ERR;
  QDX_PostMessage(QDX_BoxToClient(G(pst).pstDataBase->pvMessageBox), pstAns);
}

SGN16 Update(ST_MODUL_DATA* pst) {
  const bool boStored = StoreUpdate(reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst->pstMessageIn));
  QDX_FreeMessage(&pst->pstMessageIn);
  if (boStored) return MODUL_STEP_DONE;
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = MODUL_DEFAULT;
  return MODUL_STEP_ERROR;
}

SGN16 InitFail(ST_MODUL_DATA* pst, SGN16 swCode) {
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  if (pst->uwZustand1 == 0) {
    QDX_FreeMessage(&pst->pstMessageIn);
    g.pstDataBase = QDX_GetModulDirEntry(pst->pstModulDir, "DataBase");
    g.pstSysCmd = QDX_GetModulDirEntry(pst->pstModulDir, "SystemCommand");
    g.pstDiag = QDX_GetModulDirEntry(pst->pstModulDir, "Diagnostic");
    g.pstSafe = QDX_GetModulDirEntry(pst->pstModulDir, "Safe");
    if (g.pstDataBase == nullptr || g.pstSysCmd == nullptr || g.pstDiag == nullptr) {
      return InitFail(pst, MODUL_NO_ENTRY);
    }
    g.uwIdx = 0;
    pst->uwZustand1 = 1;
  } else {
    ST_MESSAGE_DEFAULT* pstIn = TakeIn(pst);
    const EN_DTH_ANSWER en = DthJudge(pstIn, g.pstDataBase->ulModulNumber);
    if (en == DTH_ANSWER_OK) {
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn)->unDth.stGetAddressRet;
      ST_MODUL_MESSAGE& row = stMonitorMessage.stModulMessage[0][g.uwIdx];
      row.pvAdresse = r.pvAddress;
      row.uwLen = r.uwLen;
      row.ulBitNr = r.ulBitNr;
      g.uwIdx++;
    }
    QDX_FreeMessage(&pstIn);
    if (en == DTH_ANSWER_BAD) return InitFail(pst, MODUL_AUFTRAG_ERR);
  }
  if (g.uwIdx >= stMonitorMessage.uwCnt) {
    pst->boModulInit = 1;
    return MODUL_STEP_DONE;
  }
  const UNS32 ulCode = stMonitorMessage.stModulMessage[0][g.uwIdx].ulCode;
  if (!DthSendGetAddress(Db(pst), 1, ulCode)) return InitFail(pst, MODUL_ALLOC_FREE);
  return MODUL_STEP_BUSY;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {1, SystemInit}};
constexpr UNS32 JOBS = sizeof(astJobs) / sizeof(astJobs[0]);

void FirstCall(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  stModulMessage.uwCnt = 1;
  stModulMessage.stModulMessage[0][0] = {SGRAPH_CODE_SYSTEM_READY, 0x0001, 1, 0, &g.uwStatus};
  stModulMessage.stModulMessage[1][0] = stModulMessage.stModulMessage[0][0];
  stMonitorMessage.uwCnt = 2;
  stMonitorMessage.stModulMessage[0][0].ulCode = CODE_RF_ON;
  stMonitorMessage.stModulMessage[0][1].ulCode = CODE_RF_REQUESTED;
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
}

void FinishJob(ST_MODUL_DATA* pst, SGN16 swStep) {
  if (swStep == MODUL_STEP_BUSY) return;
  if (pst->pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(pst->pstMessageOut, swStep, pst->ulStartTime, pst->ulTimeout, &pst->ulMaxTime);
    pst->pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->uwZustand0 = 0;
  pst->uwZustand1 = 0;
  pst->pfFunc = nullptr;
}

void TakeRequest(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  // A message from the own box is a late answer or time-out expiry of an ended run.
  const PF_MODUL_STEP pfStep = QDX_ModulFindStep(astJobs, JOBS, pstMsg->stJob.swJob);
  if (QDX_ModulTakeRequest(pst, pstMsg, pfStep, sizeof(ST_MESSAGE_DEFAULT))) FinishJob(pst, pfStep(pst));
}

}  // namespace

void QDX_SystemGraph(void* pvModulDir) {
  ST_MODUL_DATA* pst = &stSGraph.ModulData;
  if (!pst->boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, pst, "SystemGraph")) return;
    FirstCall(pst);
  }
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pst->pstMyEntry->pvMessageBox, 0, &ubErr));
    if (pstMsg == nullptr) continue;
    if (pst->uwZustand0 == 0) {
      TakeRequest(pst, pstMsg);
      continue;
    }
    if (stSGraph.boSysInit && pstMsg->stKopf.ulServerModul == pst->pstMyEntry->ulModulNumber &&
        pstMsg->stJob.swJob == 1 && pstMsg->stKopf.ulClientModul != MyBox(pst)) {
      // A second SystemInit while one runs comes back busy, unchanged.
      if (pstMsg->stJob.swAttribut == MODUL_NO_ANSWER) {
        QDX_FreeMessage(&pstMsg);
      } else {
        pstMsg->stJob.swAttribut = MODUL_BESETZT;
        QDX_PostMessage(pstMsg->stKopf.ulClientModul, pstMsg);
      }
      continue;
    }
    // Everything else is the awaited answer of the running job. A busy
    // partner is asked again a millisecond later, so that one that stays
    // busy does not hold the processor.
    if (pstMsg->stKopf.ulClientModul == MyBox(pst) && pstMsg->stJob.swAttribut == MODUL_BESETZT) { OSTimeDly(1); }
    pst->pstMessageIn = pstMsg;
    FinishJob(pst, pst->pfFunc(pst));
  }
}

const ST_SGRAPH_TRACE& SGraphTrace() { return stSGraph.stTrace; }
UNS16 SGraphStatus() { return stSGraph.uwStatus; }
UNS32 SGraphStep() { return (static_cast<UNS32>(stSGraph.ModulData.uwZustand1) << 16) | stSGraph.uwZustand2; }

}  // namespace sysfw
