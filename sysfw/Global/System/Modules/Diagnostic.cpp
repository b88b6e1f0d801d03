// The Diagnostic module: every error report of the firmware lands here, is
// filed per error source, numbered, counted in the device EEPROM, written
// to the event history and announced to subscribers. The texts, the
// history and the time-slot supervision with the error reset are in the
// module's other files.
#include "Global/System/Modules/Diagnostic.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/DiagIntern.h"
#include "Global/System/Modules/DthClient.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

// ---- error FIFOs ----
namespace {
// The template argument is the number of reports a source can hold until the next reset, one here.
// WriteErrorFifo refuses the report after that, so a larger number costs memory but keeps more of
// the first errors of that source.
ST_DIAG_FIFO<1> DTH_errorfifo;
ST_DIAG_FIFO<4> AZ_stoerfifo;
ST_DIAG_FIFO<4> AW_stoerfifo;
ST_DIAG_FIFO<2> BAV_errorfifo;
ST_DIAG_FIFO<1> SEEP_errorfifo;
ST_DIAG_FIFO<1> KMD_errorfifo;
ST_DIAG_FIFO<1> ANTR_errorfifo;
ST_DIAG_FIFO<8> ACC_errorfifo;
ST_DIAG_FIFO<8> BUS_errorfifo;
ST_DIAG_FIFO<2> OS_errorfifo;
ST_DIAG_FIFO<8> SFKT_errorfifo;

// Brings FIFOs of different sizes into one row type. The size N becomes an ordinary number in the
// row, so the loops over stZef can treat all sources alike without knowing the template type.
template <UNS32 N>
constexpr ST_ZEF Zef(UNS16 uwModul, ST_DIAG_FIFO<N>& st) {
  return {uwModul, static_cast<UNS16>(N), &st.stHead, st.astSatz};
}
}  // namespace

// A working list for the two read jobs, rebuilt from the source FIFOs on each read. A record's
// place is its sequence number less one, which puts the errors of all sources into order of
// arrival.
ST_DIAG_FIFO<ZEF_CENTRAL> ZENTRAL_errorfifo;

// Row 0 is the database's source 3; rows 1-10 are searched by source.
const ST_ZEF stZef[ZEF_ROWS] = {
    Zef(ERR_SRC_DTH, DTH_errorfifo),   Zef(ERR_SRC_AZ, AZ_stoerfifo),     Zef(ERR_SRC_AW, AW_stoerfifo),
    Zef(ERR_SRC_BAV, BAV_errorfifo),   Zef(ERR_SRC_SEEP, SEEP_errorfifo), Zef(ERR_SRC_KMD, KMD_errorfifo),
    Zef(ERR_SRC_ANTR, ANTR_errorfifo), Zef(ERR_SRC_ACC, ACC_errorfifo),   Zef(ERR_SRC_BUS, BUS_errorfifo),
    Zef(ERR_SRC_OS, OS_errorfifo),     Zef(ERR_SRC_SFKT, SFKT_errorfifo),
};

// The one state of the module. It starts zeroed as a static object, and that zero in boInit is
// what makes QDX_Diagnostic call FirstCall.
ST_DIAGNOSTIC stDiagnostic;
// FirstCall enters the four status codes, and Init adds the address, length and bit it receives
// from the database. DiagMonitorBit reads the finished rows.
ST_MODUL_MESSAGE_OUT stDiagMonitorMessage;

namespace {

// Parameters whose changes the module takes.
constexpr UNS32 aulDiagParameterIn[] = {136, 137, 265, 532, 32887, 32888, 32901, 33076, 34027, 34060, 34118, 34171};
// These three lists are filled by FirstCall, which puts their addresses into the module's
// directory entry. They are static because other modules read them through that entry long after
// FirstCall has returned.
ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_PARA_OUT stModulParameter;

// Published status bits: {code, word, bit}.
struct ST_DIAG_STATUS_ROW {
  UNS32 ulCode;
  UNS16* puwWord;
  UNS32 ulBit;
};
// Some bits are published under two codes: 311 and 33017 both read bit 0x10 of uwStatus, 312 and
// 33018 read 0x20, and 313 and 33021 read 0x02. The rows hold addresses, so a change in the word
// is visible at once without a message.
const ST_DIAG_STATUS_ROW astDiagStatus[] = {
    {310, &stDiagnostic.uwStatus, 0x40},
    {311, &stDiagnostic.uwStatus, 0x10},
    {312, &stDiagnostic.uwStatus, 0x20},
    {313, &stDiagnostic.uwStatus, 0x02},
    {33016, &stDiagnostic.uwStatus, 0x08},
    {33017, &stDiagnostic.uwStatus, 0x10},
    {33018, &stDiagnostic.uwStatus, 0x20},
    {33021, &stDiagnostic.uwStatus, 0x02},
    {33022, &stDiagnostic.uwStatus, 0x04},
    {33052, &stDiagnostic.stHwCheck.stHwBrake.uwOut, 0x01},
    {33074, &stDiagnostic.uwStatus, 0x01},
    {33076, &stDiagnostic.uwStatus, 0x8000},
    {33133, &stDiagnostic.stHwCheck.uwHwCheck, 0x01},
    {33135, &stDiagnostic.stHwCheck.uwHwCheckAnzeige, 0x04},
    {33136, &stDiagnostic.stHwCheck.uwHwCheckAnzeige, 0x02},
};

// Published values: S-0-0390 diagnosis number, S-0-0478 limit-switch status, P-0-1287 EF type.
struct ST_DIAG_VALUE_ROW {
  UNS32 ulId;
  UNS16* puwValue;
};
const ST_DIAG_VALUE_ROW astDiagValues[] = {
    {390, &stDiagnostic.uwErrNr},
    {478, &stDiagnostic.stHwCheck.stHwLimit.uwLimitStatus},
    {34055, &stDiagnostic.stHwCheck.stEf.uwEfTyp},
};

// Addresses of other modules' values, bound at Init.
const ST_DIAG_DATA stDiagData[] = {
    {40005, reinterpret_cast<void**>(&stDiagnostic.stHwCheck.stHwLimit.puwBa)},
    {40008, reinterpret_cast<void**>(&stDiagnostic.stHwCheck.stHwLimit.pslXset)},
    {40009, reinterpret_cast<void**>(&stDiagnostic.stHwCheck.stHwLimit.pslNset)},
    {40010, reinterpret_cast<void**>(&stDiagnostic.stHwCheck.stHwLimit.pulState)},
    {0, nullptr},
};
// The order is part of the interface: DiagMonitorBit takes the position in this list as its row
// number. A new code belongs at the end.
constexpr UNS32 aulMonitorCodes[] = {33029, 33030, 33031, 33032};

// Status bits set by a report: {source, code, bit}.
struct ST_DIAG_REPORT_BIT {
  UNS16 uwSource;
  UNS16 uwCode;
  UNS16 uwBit;
};
// WriteErrorFifo sets these bits in uwStatus, and astDiagStatus publishes them. Code 55 of
// ERR_SRC_AW, for example, sets 0x40 and appears as status 310. In the code here they go back to
// zero together in DiagResetStore, not one by one.
constexpr ST_DIAG_REPORT_BIT astReportBits[] = {
    {ERR_SRC_AZ, 49, 0x02}, {ERR_SRC_AZ, 50, 0x04}, {ERR_SRC_AW, 53, 0x08},
    {ERR_SRC_AW, 46, 0x10}, {ERR_SRC_AW, 47, 0x20}, {ERR_SRC_AW, 55, 0x40},
};

// Faults counted in the device EEPROM: {source, code, counter index, RBR}.
struct ST_DIAG_FAULT_COUNT {
  UNS16 uwSource;
  UNS16 uwCode;
  UNS16 uwCounter;
  bool boResetRBR;
};
// Several faults may share a counter: codes 18, 36 and 78 of ERR_SRC_AZ all count in counter 0. A
// report is compared from the top and the first match ends the search, so a pair should appear
// once. Reports without a row go straight to the history.
constexpr ST_DIAG_FAULT_COUNT astFaultCount[] = {
    {ERR_SRC_AZ, 18, 0, false}, {ERR_SRC_AZ, 36, 0, false}, {ERR_SRC_AZ, 78, 0, false}, {ERR_SRC_AZ, 37, 1, true},
    {ERR_SRC_AZ, 77, 2, false}, {ERR_SRC_AZ, 17, 7, false}, {ERR_SRC_AW, 6, 4, false},  {ERR_SRC_AW, 7, 4, false},
    {ERR_SRC_AW, 17, 3, false}, {ERR_SRC_AW, 54, 3, false}, {ERR_SRC_AW, 30, 5, true},  {ERR_SRC_AW, 42, 6, false},
    {ERR_SRC_AW, 43, 7, false},
};

// GeraeteSeep job 7: count one event of a fault counter.
constexpr SGN16 SEEP_ERHOEHE_STOERZAEHLER = 7;
struct ST_MESSAGE_SEEP {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UNS16 uwDisturbNr;
  UNS16 uwReserve;
  UNS08 ubData[124];
};
// Fixes the layout expected on the wire between the modules: the last three members take 2 + 2 +
// 124 = 128 bytes and leave 28 for the message head and the job head.
static_assert(sizeof(ST_MESSAGE_SEEP) == 156);

// Returns the FIFO row of a source, or null for a source that has none; WriteErrorFifo then
// refuses the report.
const ST_ZEF* FindZef(UNS32 ulSource) {
  if (ulSource == ERR_SRC_DTH) return &stZef[0];
  for (UNS32 i = 1; i < ZEF_ROWS; i++) {
    if (stZef[i].uwModul == ulSource) return &stZef[i];
  }
  return nullptr;
}

// The central list is zeroed before each rebuild, so the slot of a dropped
// report reads as zeros.
void BuildCentralList() {
  ST_DIAG_FIFO_HEAD& stCentral = ZENTRAL_errorfifo.stHead;
  InitFifo(&stCentral.stKopf, ZEF_CENTRAL, ZEF_SATZ_LNG);
  std::memset(ZENTRAL_errorfifo.astSatz, 0, sizeof(ZENTRAL_errorfifo.astSatz));
  for (const ST_ZEF& stRow : stZef) {
    const FIFO_KOPF& stKopf = stRow.pstFifo->stKopf;
    // Skips a source without reports, and also one whose read counter has caught up with its write
    // counter.
    if (stKopf.wr_cntr == 0 || stKopf.wr_cntr == stKopf.rd_cntr) continue;
    for (UNS32 i = 0; i < stKopf.wr_cntr && i < stRow.uwAnzahl; i++) {
      const ERROR_STRUCT& stSatz = stRow.pstSatz[i];
      // A sequence number above ZEF_CENTRAL has no slot here. Such a report stays in its source's
      // FIFO but does not appear in the list. The lower limit protects the subtraction in the next
      // line.
      if (stSatz.ul_zeit < 1 || stSatz.ul_zeit > ZEF_CENTRAL) continue;
      ZENTRAL_errorfifo.astSatz[stSatz.ul_zeit - 1] = stSatz;
      // The count follows the highest sequence number, not the number of records. With records 1
      // and 3 stored it becomes 3, and the slot between them stays zero.
      if (stSatz.ul_zeit > stCentral.stKopf.wr_cntr) {
        stCentral.stKopf.wr_cntr = static_cast<UNS08>(stSatz.ul_zeit);
        stCentral.stKopf.wr_index = static_cast<UNS08>(stSatz.ul_zeit);
      }
    }
  }
}

// Converts a stored record to the form used in messages. The diagnosis number is not stored in the
// record but computed again from source and code.
void ToErrorFifo(const ERROR_STRUCT& stSatz, ST_ERROR_FIFO* pstOut) {
  pstOut->ulErrorNr = DiagNumber(stSatz.uw_modul, static_cast<UNS32>(stSatz.sl_code));
  pstOut->ulModulNr = stSatz.uw_modul;
  pstOut->ulErrorCode = static_cast<UNS32>(stSatz.sl_code);
  pstOut->ulErrorClass = stSatz.uw_class;
  pstOut->ulInfo1 = static_cast<UNS32>(stSatz.sl_info1);
  pstOut->ulInfo2 = static_cast<UNS32>(stSatz.sl_info2);
  pstOut->ulInfo3 = static_cast<UNS32>(stSatz.sl_info3);
  pstOut->ulAddress = stSatz.uw_adr;
}

// Files the fatal-error record of the previous run as a report of source 4, class 1.
void TakeSysError(ST_DIAGNOSTIC* pst) {
  // The marker shows whether a record was left behind. Without it the record is ignored.
  if (stSysError.ulKennung != SYS_ERROR_KENNUNG) return;
  const ST_ZEF& stRow = stZef[1];
  FIFO_KOPF& stKopf = stRow.pstFifo->stKopf;
  pst->uwDiagnoseZaehler++;
  // Reports are accepted before Init, so the four places of this FIFO may already be taken. The
  // record is then not stored, but the class and the diagnosis number below still show the fatal
  // error.
  if (static_cast<UNS32>(stKopf.wr_cntr) + 1 <= stRow.uwAnzahl) {
    ERROR_STRUCT& stSatz = stRow.pstSatz[stKopf.wr_index];
    stSatz = ERROR_STRUCT{};
    stSatz.uw_modul = ERR_SRC_AZ;
    stSatz.uw_class = FATAL_ERROR;
    stSatz.sl_code = static_cast<SGN32>(stSysError.ulErrCode);
    stSatz.sl_info1 = static_cast<SGN32>(stSysError.ulInfo1);
    stSatz.sl_info2 = static_cast<SGN32>(stSysError.ulInfo2);
    stSatz.sl_info3 = static_cast<SGN32>(stSysError.ulInfo3);
    stSatz.ul_zeit = pst->uwDiagnoseZaehler;
    stKopf.wr_index++;
    stKopf.wr_cntr++;
  }
  pst->uwErrorClass |= FATAL_ERROR;
  // Overwrites a number that is already set, unlike WriteErrorFifo, which keeps the first one.
  pst->uwErrNr = DiagNumber(ERR_SRC_AZ, stSysError.ulErrCode);
  // Clears the marker so the record is filed once. A second Init job after a failed one would
  // otherwise file it again.
  stSysError.ulKennung = 0;
}

// ---- Init ----

enum : UNS16 { INIT_START = 0, INIT_MONITOR = 1, INIT_DATA = 2 };

// The address lookup of the Init step's row; false without message memory.
bool SendInitLookup(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  // The instance index travels as message number. The answer brings it back, and TakeMessage uses
  // it to find this Init job again.
  const ST_DTH_CLIENT stDb = {pst->pstDbEntry, DiagMyBox(pst), pstInst->uwIndex};
  if (pstInst->uwZustand1 == INIT_MONITOR) {
    return DthSendGetAddress(stDb, 1, stDiagMonitorMessage.stModulMessage[0][pstInst->uwZustand2].ulCode);
  }
  return DthSendGetAddress(stDb, 0, stDiagData[pstInst->uwZustand2].uwCode);
}

// The slot functions of the supervision.
bool RegisterSlots(ST_DIAGNOSTIC* pst) {
  // The chain stops at the first refusal and the Init job then fails. It is called after the last
  // address lookup, so the slot functions do not start while addresses are still being bound.
  return QDX_SetTimeSlotSystem(iDiag250us, pst, TS_250US) == 0 && QDX_SetTimeSlotSystem(iDiag1ms, pst, TS_1MS) == 0 &&
         QDX_SetTimeSlotSystem(iDiag10ms, pst, TS_10MS) == 0 && QDX_SetTimeSlotSystem(iDiag100ms, pst, TS_100MS) == 0;
}

// Runs as a chain of steps. The first call looks up the other modules and sends one address
// lookup; each answer brings RunInstance back here, which stores the address and sends the next
// lookup. With four monitor codes and four values the job is finished after eight settled lookups.
// uwZustand1 holds the phase and uwZustand2 the row within it.
SGN16 Init(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == INIT_START) {
    QDX_FreeMessage(&pstInst->pstMessageIn);
    ST_MODUL_DIRECTORY* pstDir = pst->pstModulDir;
    struct Lookup {
      const char* cName;
      ST_MODUL_DIRECTORY_ENTRY** ppstEntry;
    };
    const Lookup astLookup[] = {
        {"DataBase", &pst->pstDbEntry},
        {"Service", &pst->pstServiceEntry},
        {"SystemCommand", &pst->pstSysEntry},
        {"InverterOnGraph", &pst->pstRgraphEntry},
        {"SystemGraph", &pst->pstSgraphEntry},
        {"GeraeteSeep", &pst->pstSeepEntry},
        {"I2c", &pst->pstI2cEntry},
        {"BetrStdZaehler", &pst->pstBstdEntry},
        {"CommandServer", &pst->pstCmdServerEntry},
    };
    for (const Lookup& st : astLookup) {
      *st.ppstEntry = QDX_GetModulDirEntry(pstDir, st.cName);
      // A missing module of this list ends Init, while "Safe" below may be missing: its entry then
      // stays null.
      if (*st.ppstEntry == nullptr) return DiagFail(pstInst, MODUL_NO_ENTRY);
    }
    pst->pstSafeEntry = QDX_GetModulDirEntry(pstDir, "Safe");
    // Bit 0x800 is set in this start value. Update clears it when parameter 34027 arrives with 12
    // and sets it again with 11.
    pst->uwWarnMask = 0x4C4A;
    for (ST_DIAG_MONITOR& stMon : pst->stMonitor) {
      // Creates a queue only where none exists, so a repeated Init job keeps the queues of the
      // first attempt.
      if (stMon.pQueue == nullptr) stMon.pQueue = OSQCreate(stMon.Queue, 1);
      if (stMon.pQueue == nullptr) return DiagFail(pstInst, MODUL_ERROR);
    }
    TakeSysError(pst);
    pstInst->uwZustand1 = INIT_MONITOR;
    pstInst->uwZustand2 = 0;
  } else {
    ST_MESSAGE_DEFAULT* pstIn = pstInst->pstMessageIn;
    pstInst->pstMessageIn = nullptr;
    // The verdict has three outcomes here. A good answer is stored and an unusable one handled
    // below; in the remaining case uwZustand2 stays unchanged, so the end of the function sends
    // the same lookup again.
    const EN_DTH_ANSWER en = DthJudge(pstIn, pst->pstDbEntry->ulModulNumber);
    if (en == DTH_ANSWER_OK) {
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn)->unDth.stGetAddressRet;
      if (pstInst->uwZustand1 == INIT_MONITOR) {
        ST_MODUL_MESSAGE& row = stDiagMonitorMessage.stModulMessage[0][pstInst->uwZustand2];
        row.pvAdresse = r.pvAddress;
        row.uwLen = r.uwLen;
        row.ulBitNr = r.ulBitNr;
        // After the last monitor code, the fourth, the phase changes and the row starts again at 0
        // for stDiagData.
        if (++pstInst->uwZustand2 >= stDiagMonitorMessage.uwCnt) {
          pstInst->uwZustand1 = INIT_DATA;
          pstInst->uwZustand2 = 0;
        }
      } else {
        *stDiagData[pstInst->uwZustand2].pslAdresse = r.pvAddress;
        pstInst->uwZustand2++;
      }
    }
    // A status code or value that no module publishes (a module not
    // fitted, or not yet running) stays unbound: the check that reads it
    // stays idle and the filing of reports, which every module needs, works.
    const bool boUnpublished =
        en == DTH_ANSWER_BAD && pstIn != nullptr && pstIn->stKopf.ulServerModul == pst->pstDbEntry->ulModulNumber;
    // Has to come after the address has been taken over and boUnpublished has been worked out,
    // because both read the message.
    QDX_FreeMessage(&pstIn);
    if (boUnpublished && pstInst->uwZustand1 == INIT_MONITOR) {
      stDiagMonitorMessage.stModulMessage[0][pstInst->uwZustand2].pvAdresse = nullptr;
      if (++pstInst->uwZustand2 >= stDiagMonitorMessage.uwCnt) {
        pstInst->uwZustand1 = INIT_DATA;
        pstInst->uwZustand2 = 0;
      }
    } else if (boUnpublished) {
      *stDiagData[pstInst->uwZustand2].pslAdresse = nullptr;
      pstInst->uwZustand2++;
    } else if (en == DTH_ANSWER_BAD) {
      return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    }
  }
  // The row with code 0 ends the list. Setting boModulInit here opens the dispatcher for the
  // remaining jobs, so it must come after the slot functions are registered.
  if (pstInst->uwZustand1 == INIT_DATA && stDiagData[pstInst->uwZustand2].uwCode == 0) {
    if (!RegisterSlots(pst)) return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    pst->boModulInit = 1;
    return MODUL_STEP_DONE;
  }
  if (!SendInitLookup(pst, pstInst)) return DiagFail(pstInst, MODUL_ALLOC_FREE);
  return MODUL_STEP_BUSY;
}

// ---- filing a report ----

SGN16 SendSeepCount(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  // Asks GeraeteSeep to count one event of the counter in uwErrCounter. The caller sets
  // FILE_SEEP_WAIT, so the answer continues in WriteErrorFifo.
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SEEP*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SEEP), &ubErr));
  if (pstMsg == nullptr) return DiagFail(pstInst, MODUL_ALLOC_FREE);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSeepEntry->ulModulNumber, DiagMyBox(pst),
                  pstInst->uwIndex, 136, SEEP_ERHOEHE_STOERZAEHLER, 0);
  pstMsg->uwDisturbNr = pst->uwErrCounter;
  pstMsg->uwReserve = 0;
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSeepEntry->pvMessageBox), pstMsg) != OS_NO_ERR) {
    return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
  }
  return MODUL_STEP_BUSY;
}

// Steps of the filing job after the record is filed.
enum : UNS16 { FILE_START = 0, FILE_SEEP_WAIT = 1, FILE_HISTORY = 2 };

// Moves the filing job to its last phase and takes the first history step at once, without waiting
// for a message.
SGN16 StartHistory(ST_DIAG_INSTANCE* pstInst, UNS16 uwKind) {
  pstInst->uwEventCode = uwKind;
  pstInst->uwZustand1 = FILE_HISTORY;
  pstInst->uwZustand2 = 0;
  return DiagHistoryStep(&stDiagnostic, pstInst);
}

// Remaps a bus class by P-0-1259; false when the report is to be dropped.
bool RemapClass(const ST_DIAGNOSTIC* pst, UNS32* pulClass) {
  // Value 0 drops the report, 1 and 3 make it a warning and 2 an error; any other value leaves the
  // class as reported. Index 1 decides for ERR_CLASS_BUS and index 0 for ERR_CLASS_BUS_AZ. Other
  // classes pass unchanged.
  if (*pulClass == ERR_CLASS_BUS) {
    switch (pst->uwBusErrClass[1]) {
      case 0: return false;
      case 1:
      case 3: *pulClass = ERR_CLASS_BUS_WARNING; break;
      case 2: *pulClass = ERR_CLASS_BUS_ERROR; break;
      default: break;
    }
  } else if (*pulClass == ERR_CLASS_BUS_AZ) {
    switch (pst->uwBusErrClass[0]) {
      case 0: return false;
      case 1:
      case 3: *pulClass = WARNING_AZ_MODUL; break;
      case 2: *pulClass = ERROR_AZ_MODUL; break;
      default: break;
    }
  }
  return true;
}

// Files a report in three phases: store the record and tell the subscribers, count the fault in
// the device EEPROM if astFaultCount names it, then write the history. The job stays busy between
// the phases, and uwZustand1 says where the next message continues.
SGN16 WriteErrorFifo(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == FILE_HISTORY) return DiagHistoryStep(pst, pstInst);
  if (pstInst->uwZustand1 == FILE_SEEP_WAIT) {
    // Answer of GeraeteSeep to the fault count.
    ST_MESSAGE_DEFAULT* pstAns = pstInst->pstMessageIn;
    // Taking the pointer out of the instance makes this function the owner of the answer. The
    // sender and the result are read before it is freed.
    pstInst->pstMessageIn = nullptr;
    const bool boFromSeep = pstAns->stKopf.ulServerModul == pst->pstSeepEntry->ulModulNumber;
    const SGN16 swResult = pstAns->stJob.swAttribut;
    DiagFreeMessage(pstAns);
    if (!boFromSeep) return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    // GeraeteSeep was busy, so the same count is requested again and the phase stays as it is.
    if (swResult == MODUL_BESETZT) return SendSeepCount(pst, pstInst);
    if (swResult < 0) return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    return StartHistory(pstInst, DIAGSTACKTYP_ERR);
  }

  auto* pstReq = reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageIn);
  ST_ERROR_FIFO& stReport = pstReq->unData.stErrorFifo[0];
  const ST_ZEF* pstRow = FindZef(stReport.ulModulNr);
  if (pstRow == nullptr) {
    QDX_FreeMessage(&pstInst->pstMessageIn);
    return DiagFail(pstInst, DIAG_NO_ERR_MODUL);
  }
  FIFO_KOPF& stKopf = pstRow->pstFifo->stKopf;
  // The test comes before the sequence counter is raised, so a refused report uses no number.
  // ERR_SRC_AZ has four places: its fifth report since the last reset gets DIAG_ERR_FIFO_VOLL.
  if (static_cast<UNS32>(stKopf.wr_cntr) + 1 > pstRow->uwAnzahl) {
    // A FIFO never wraps: the first reports of a source stay until the next reset.
    QDX_FreeMessage(&pstInst->pstMessageIn);
    return DiagFail(pstInst, DIAG_ERR_FIFO_VOLL);
  }
  // Only a reference to the next free place. If the report is dropped below, the write index has
  // not moved and the next report of this source takes the same place.
  ERROR_STRUCT& stSatz = pstRow->pstSatz[stKopf.wr_index];
  pst->uwDiagnoseZaehler++;
  UNS32 ulClass = stReport.ulErrorClass;
  if (!RemapClass(pst, &ulClass)) {
    // The report has used up its sequence number.
    QDX_FreeMessage(&pstInst->pstMessageIn);
    return MODUL_STEP_DONE;
  }
  stSatz.uw_adr = static_cast<UNS16>(stReport.ulAddress);
  stSatz.uw_res = 0;
  stSatz.uw_modul = static_cast<UNS16>(stReport.ulModulNr);
  stSatz.uw_class = static_cast<UNS16>(ulClass);
  stSatz.sl_code = static_cast<SGN32>(stReport.ulErrorCode);
  stSatz.sl_info1 = static_cast<SGN32>(stReport.ulInfo1);
  stSatz.sl_info2 = static_cast<SGN32>(stReport.ulInfo2);
  stSatz.sl_info3 = static_cast<SGN32>(stReport.ulInfo3);
  stSatz.ul_zeit = pst->uwDiagnoseZaehler;
  pst->uwErrorClass |= static_cast<UNS16>(ulClass);
  // Writes the remapped class back into the message, because iCheckEvent passes this report on to
  // the subscribers.
  stReport.ulErrorClass = ulClass;
  stKopf.wr_index++;
  stKopf.wr_cntr++;
  if (stReport.ulModulNr == ERR_SRC_BAV && (stReport.ulErrorCode == 13 || stReport.ulErrorCode == 14)) {
    pst->slDBerror = static_cast<SGN32>(stReport.ulErrorCode);
  }
  // Keeps the first error since the last reset, as later errors are often its consequences. The
  // complete list is available through the read jobs.
  if (pst->uwErrNr == 0) pst->uwErrNr = DiagNumber(stReport.ulModulNr, stReport.ulErrorCode);
  pst->stEvent[DIAG_EVENT_WRITE_ERROR_FIFO].boEvent = 1;
  // Must run before the message is freed, since stReport is a reference into it. Source and code
  // are copied below for the same reason.
  iCheckEvent(pst, &stReport);
  for (const ST_DIAG_REPORT_BIT& stBit : astReportBits) {
    if (stBit.uwSource == stReport.ulModulNr && stBit.uwCode == stReport.ulErrorCode) pst->uwStatus |= stBit.uwBit;
  }
  const UNS32 ulSource = stReport.ulModulNr;
  const UNS32 ulCode = stReport.ulErrorCode;
  QDX_FreeMessage(&pstInst->pstMessageIn);
  // Before Init has finished, a report is stored and announced, but neither counted nor written to
  // the history.
  if (!pst->boModulInit) return MODUL_STEP_DONE;

  // Copies the record into the job, so the history phase does not depend on the FIFO, which a
  // reset may have cleared meanwhile.
  pstInst->stErrStruct = stSatz;
  for (const ST_DIAG_FAULT_COUNT& stCount : astFaultCount) {
    if (stCount.uwSource != ulSource || stCount.uwCode != ulCode) continue;
    pst->uwErrCounter = stCount.uwCounter;
    if (stCount.boResetRBR) pst->boResetRBR = 1;
    // Counter 4 stands for codes 6 and 7 of ERR_SRC_AW. These also change the internal status from
    // STATUS_INT_DB_CHECK to STATUS_INT_REFERENCE.
    if (ulSource == ERR_SRC_AW && stCount.uwCounter == 4) {
      QDX_ChangeStatusInt(STATUS_INT_DB_CHECK, STATUS_INT_REFERENCE);
    }
    pstInst->uwZustand1 = FILE_SEEP_WAIT;
    return SendSeepCount(pst, pstInst);
  }
  return StartHistory(pstInst, DIAGSTACKTYP_ERR);
}

// ---- reading the store ----

SGN16 ReadErrorStack(ST_DIAGNOSTIC*, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  BuildCentralList();
  const UNS32 ulCount = ZENTRAL_errorfifo.stHead.stKopf.wr_cntr;
  for (UNS32 i = 0; i < ulCount; i++) {
    ToErrorFifo(ZENTRAL_errorfifo.astSatz[i], &DiagAnswer(pstInst)->unData.stErrorFifo[i]);
  }
  // An entry has eight 32-bit values, which makes 32 bytes; three errors add 96 bytes to the job
  // head.
  DiagAnswer(pstInst)->stJob.ulLen = MODUL_JOB_LEN + 32 * ulCount;
  return MODUL_STEP_DONE;
}

SGN16 ReadErrorString(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  BuildCentralList();
  const UNS32 ulCount = ZENTRAL_errorfifo.stHead.stKopf.wr_cntr;
  for (UNS32 i = 0; i < ulCount; i++) {
    const ERROR_STRUCT& stSatz = ZENTRAL_errorfifo.astSatz[i];
    ST_ERROR_STRING& stOut = DiagAnswer(pstInst)->unData.stErrorString[i];
    std::memset(&stOut, 0, sizeof(stOut));
    UNS32 ulNr = DiagNumber(stSatz.uw_modul, static_cast<UNS32>(stSatz.sl_code));
    // Writes the number right-aligned in four places from the last digit back: 75 becomes two
    // blanks and "75". The test for the last place makes a zero appear as "0" instead of four
    // blanks.
    for (int d = 3; d >= 0; d--) {
      stOut.ubErrNr[d] = (ulNr != 0 || d == 3) ? static_cast<UNS08>('0' + ulNr % 10) : ' ';
      ulNr /= 10;
    }
    // Two digits with a leading zero, so address 7 reads "07". The remainder keeps both characters
    // digits for larger addresses.
    const UNS32 ulSrc = stSatz.uw_adr % 100u;
    stOut.ubSrc[0] = static_cast<UNS08>('0' + ulSrc / 10);
    stOut.ubSrc[1] = static_cast<UNS08>('0' + ulSrc % 10);
    if (iGetErrorString(pst, stSatz.uw_modul, static_cast<UNS32>(stSatz.sl_code), stOut.ubErrString) != 0) {
      return DiagFail(pstInst, DIAG_NO_ERR_MODUL);
    }
  }
  DiagAnswer(pstInst)->stJob.ulLen = MODUL_JOB_LEN + 32 * ulCount;
  return MODUL_STEP_DONE;
}

// ---- events ----

SGN16 SetEvent(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstInst->pstMessageIn);
  // Client and message number together identify a subscription, so ClrEvent has to receive the
  // same pair to remove it.
  const SGN32 sl = QDX_SetEvent(pst->stEvent, pstReq->stEventData.ulEvent, DIAG_EVENTS, pstReq->stKopf.ulClientModul,
                                pstReq->stKopf.uwMessageNr);
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return sl == 0 ? MODUL_STEP_DONE : DiagFail(pstInst, DIAG_ERR_MAX_EVENT_CLIENTS);
}

SGN16 ClrEvent(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstInst->pstMessageIn);
  const SGN32 sl = QDX_ClrEvent(pst->stEvent, pstReq->stEventData.ulEvent, DIAG_EVENTS, pstReq->stKopf.ulClientModul,
                                pstReq->stKopf.uwMessageNr);
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return sl < 0 ? DiagFail(pstInst, DIAG_ERR_NO_EVENT_CLIENT) : MODUL_STEP_DONE;
}

// ---- parameter updates ----

SGN16 SendSysEventSubscription(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
  if (pstMsg == nullptr) return DiagFail(pstInst, MODUL_ALLOC_FREE);
  // Value 3 subscribes and every other value cancels. The choice is made anew on each sending, so
  // a repeat after a busy answer uses the current value.
  const SGN16 swJob = pst->uwBusErrClass[1] == 3 ? MODUL_SET_EVENT : MODUL_CLR_EVENT;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSysEntry->ulModulNumber, DiagMyBox(pst),
                  pstInst->uwIndex, 12, swJob, 0);
  pstMsg->stEventData.ulEvent = SYS_EVENT_OBSERVE_SETPOINT;
  pstMsg->stEventData.unData.ulData = 0;
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSysEntry->pvMessageBox), pstMsg) != OS_NO_ERR) {
    return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
  }
  pstInst->uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

// Takes over one changed parameter. Most end in a single step; only 34027 may first have to wait
// for SystemCommand, and the first branch handles that answer.
SGN16 Update(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == 1) {
    ST_MESSAGE_DEFAULT* pstAns = pstInst->pstMessageIn;
    pstInst->pstMessageIn = nullptr;
    const SGN16 swResult = pstAns->stJob.swAttribut;
    const bool boFromSys = pstAns->stKopf.ulServerModul == pst->pstSysEntry->ulModulNumber;
    DiagFreeMessage(pstAns);
    if (boFromSys && swResult == MODUL_BESETZT) return SendSysEventSubscription(pst, pstInst);
    if (!boFromSys || swResult < 0) return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    // Remembers what SystemCommand has accepted. It is set on success alone, so after a failure
    // the next update of the parameter tries again.
    pst->boSysEventSubscribed = pst->uwBusErrClass[1] == 3 ? 1 : 0;
    return MODUL_STEP_DONE;
  }
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstInst->pstMessageIn);
  // A copy, because the message is freed before the switch uses the value.
  const ST_MODUL_UPDATE stUpd = pstReq->stUpdate;
  const SGN32 sl = stUpd.unData.slData;
  const UNS32 ul = stUpd.unData.ulData;
  const UNS16 uw = stUpd.unData.uwData[0];
  UNS16 uwSeepWord = 0;
  if (stUpd.unParameterNr == 34060) {
    // A list: its 4-byte head, then the 16-bit words of the device EEPROM.
    const auto* pubList = reinterpret_cast<const UNS08*>(&pstReq->stUpdate.unData);
    // Word 20 of the list, counted from zero: 4 bytes of head plus 20 times 2 gives byte 44. It
    // must be read before the message is freed.
    std::memcpy(&uwSeepWord, pubList + 4 + 20 * 2, sizeof(uwSeepWord));
  }
  QDX_FreeMessage(&pstInst->pstMessageIn);
  ST_HW_CHECK& stHw = pst->stHwCheck;
  switch (stUpd.unParameterNr) {
    case 136: pst->stEventHandler.slAcc = sl; break;
    case 137: pst->stEventHandler.slDec = sl; break;
    case 32887: pst->stEventHandler.slParkPosition = sl; break;
    case 32888: pst->stEventHandler.slParkSpeed = sl; break;
    case 265: pst->uwLanguage = uw; break;
    case 532:
      // Bit 0 chooses between two kinds of check, bit 1 switches the check on, and bit 2
      // suppresses boErr. Value 7 gives 2, 0, active and no boErr; value 2 gives 1, 1, active and
      // boErr set.
      stHw.stHwLimit.uwCheckFlanke = (uw & 1) ? 2 : 1;
      stHw.stHwLimit.uwCheckStatus = (uw & 1) ? 0 : 1;
      stHw.stHwLimit.boActive = (uw >> 1) & 1;
      stHw.stHwLimit.boErr = (uw & 4) ? 0 : 1;
      break;
    // The second bit is inverted: it is set while 0x2000 is clear. Value 0 gives 2, 0x80 gives 3,
    // and 0x2080 gives 1.
    case 32901: stHw.uwHwCheck1ms = static_cast<UNS16>(((uw & 0x80) ? 1 : 0) | ((uw & 0x2000) ? 0 : 2)); break;
    // Zero selects 100, the same value FirstCall sets before the parameter arrives.
    case 33076: pst->uwSecTime = uw == 0 ? 100 : uw; break;
    case 34027:
      // The array is indexed with sets 0 to 3 here; a higher set number is ignored and the job
      // still ends well.
      if (stUpd.uwParSet < 4) pst->uwBusErrClass[stUpd.uwParSet] = uw;
      // P-0-1259 holds one value for the drive, which the database sends as
      // its first set (index 0): that value is the one of "set 1" for the
      // class-2048 lookup and the warning mask, as the binary outputs read it.
      if (stUpd.uwParSet == 0) {
        pst->uwBusErrClass[1] = uw;
        if (uw == 11)
          pst->uwWarnMask |= 0x800;
        else if (uw == 12)
          pst->uwWarnMask &= static_cast<UNS16>(~0x800);
        // Only a change of the subscription goes to SystemCommand.
        if ((uw == 3) != (pst->boSysEventSubscribed != 0)) return SendSysEventSubscription(pst, pstInst);
      }
      break;
    case 34060:
      stHw.uwSeepTyp = uwSeepWord;
      stHw.stEf.uwEfTyp = (uwSeepWord & 0x200) ? 4 : 2;
      stHw.stEf.boStart = 1;
      break;
    case 34118: stHw.stHwBrake.uwMode = static_cast<UNS16>(uw & 1); break;
    case 34171: pst->uwEventFilter = uw; break;
    default: return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
  }
  (void)ul;
  return MODUL_STEP_DONE;
}

// ---- dispatcher ----

struct ST_DIAG_JOB_ROW {
  SGN16 swJob;
  PF_DIAG_JOB pfJob;
  // Reports, event subscriptions and Init itself must work while the module is starting; the other
  // jobs are refused as busy until then.
  bool boBeforeInit;  // accepted before the Init job has completed
};
constexpr ST_DIAG_JOB_ROW astDiagJobs[] = {
    {MODUL_INIT, Init, true},
    {MODUL_UPDATE, Update, false},
    {MODUL_SET_EVENT, SetEvent, true},
    {MODUL_CLR_EVENT, ClrEvent, false},
    {MODUL_EVENT, EventHandler, false},
    {DIAG_WRITE_FIFO, WriteErrorFifo, true},
    {DIAG_ERR_RESET, ErrorReset, false},
    {DIAG_READ_ERR_STACK, ReadErrorStack, false},
    {DIAG_READ_ERR_STRINGS, ReadErrorString, false},
    {DIAG_READ_EVENT_STACK, ReadEventStack, false},
    {DIAG_WRITE_EVENT_STACK, WriteEventStack, false},
};

void FreeInstance(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const UNS16 uwIdx = pstInst->uwIndex;
  *pstInst = ST_DIAG_INSTANCE{};
  // The index must survive the clearing. It is the message number of this instance's requests, and
  // with a zero the answers would go to instance 0.
  pstInst->uwIndex = uwIdx;
  pst->stModulInstance[uwIdx] = ST_MODUL_INSTANCE{};
}

// Carries a job one step further. A busy result leaves the instance with its binding and messages
// until the next answer; any other result sends the answer, if one is wanted, and releases the
// instance.
void RunInstance(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  pst->pstInstance = pstInst;
  const SGN16 swResult = pstInst->pfFunc(pst, pstInst);
  if (swResult == MODUL_STEP_BUSY) return;
  if (pstInst->pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(pstInst->pstMessageOut, swResult == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR,
                        pstInst->ulStartTime, pstInst->ulTimeout, &pst->ulMaxTime);
    pstInst->pstMessageOut = nullptr;
  }
  // Has to precede FreeInstance, which clears the pointer and would lose a message still held.
  QDX_FreeMessage(&pstInst->pstMessageIn);
  FreeInstance(pst, pstInst);
}

// Sorts an incoming message: an answer continues a waiting job, while a request starts a new one
// in a free instance. A request is refused as busy when Init is not finished or no instance is
// free, so the client can try again later.
void TakeMessage(ST_DIAGNOSTIC* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  if (pstMsg->stKopf.ulClientModul == DiagMyBox(pst)) {
    // An answer to one of the instances, chosen by its message number.
    const UNS16 uwIdx = pstMsg->stKopf.uwMessageNr;
    // An answer whose job has ended, or with a number beyond the instances, finds no owner and is
    // freed.
    if (uwIdx < DIAG_INSTANCES && pst->stInstance[uwIdx].uwZustand0 == 1) {
      ST_DIAG_INSTANCE* pstInst = &pst->stInstance[uwIdx];
      pstInst->pstMessageIn = pstMsg;
      RunInstance(pst, pstInst);
    } else {
      DiagFreeMessage(pstMsg);
    }
    return;
  }
  if (pstMsg->stKopf.ulServerModul != pst->pstMyEntry->ulModulNumber) {
    QDX_ModulReject(pstMsg, MODUL_AUFTRAG_ERR);
    return;
  }
  const ST_DIAG_JOB_ROW* pstRow = nullptr;
  for (const ST_DIAG_JOB_ROW& st : astDiagJobs) {
    if (st.swJob == pstMsg->stJob.swJob) pstRow = &st;
  }
  if (!pst->boModulInit && (pstRow == nullptr || !pstRow->boBeforeInit)) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  ST_DIAG_INSTANCE* pstFree = nullptr;
  for (UNS32 i = 0; i < DIAG_INSTANCES; i++) {
    const ST_MODUL_INSTANCE& stBind = pst->stModulInstance[i];
    // A repeat is recognised by client and message number. Reports without a client are bound as
    // client 1 below while their message carries 0, so two of them are not taken for a repeat.
    if (stBind.ulClientModul != 0 && stBind.ulClientModul == pstMsg->stKopf.ulClientModul &&
        stBind.uwClientInstance == pstMsg->stKopf.uwMessageNr && pst->stInstance[i].uwZustand0 == 1 &&
        pstMsg->stKopf.ulClientModul != MODUL_NO_CLIENT) {
      // That client's job is still running: the repeat is dropped.
      DiagFreeMessage(pstMsg);
      return;
    }
    if (pstFree == nullptr && stBind.ulClientModul == 0) pstFree = &pst->stInstance[i];
  }
  if (pstFree == nullptr) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  if (pstRow == nullptr) {
    QDX_ModulReject(pstMsg, MODUL_AUFTRAG_ERR);
    return;
  }
  ST_MESSAGE_DEFAULT* pstAnswer = nullptr;
  // The answer is allocated before the job starts, so a lack of memory is reported before anything
  // has been changed. Without a wanted answer the pointer stays null, which DiagFail and
  // RunInstance test for.
  if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER) {
    UNS08 ubErr = 0;
    pstAnswer = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(DIAG_ANSWER_SIZE, &ubErr));
    if (pstAnswer == nullptr) {
      QDX_ModulReject(pstMsg, MODUL_ALLOC_FREE);
      return;
    }
    // Copying the head gives the answer the client and message number of the request.
    pstAnswer->stKopf = pstMsg->stKopf;
    pstAnswer->stJob.ulLen = MODUL_JOB_LEN;
    pstAnswer->stJob.swJob = pstMsg->stJob.swJob;
    pstAnswer->stJob.swAttribut = 0;
  }
  const UNS16 uwIdx = pstFree->uwIndex;
  // A client without a box (reports) still needs a binding while its job runs.
  pst->stModulInstance[uwIdx].ulClientModul = pstMsg->stKopf.ulClientModul != 0 ? pstMsg->stKopf.ulClientModul : 1;
  pst->stModulInstance[uwIdx].uwClientInstance = pstMsg->stKopf.uwMessageNr;
  pstFree->uwZustand0 = 1;
  pstFree->uwZustand1 = 0;
  pstFree->uwZustand2 = 0;
  pstFree->swQuit = pstMsg->stJob.swAttribut;
  pstFree->ulStartTime = QDX_GetTimeUs();
  pstFree->ulTimeout = pstMsg->stKopf.ulTimeout;
  pstFree->pstMessageIn = pstMsg;
  pstFree->pstMessageOut = pstAnswer;
  pstFree->pfFunc = pstRow->pfJob;
  RunInstance(pst, pstFree);
}

// Publishes the module's lists in its directory entry and prepares the FIFOs and instances. boInit
// is set last; if the entry is missing it stays zero and QDX_Diagnostic returns.
void FirstCall(ST_DIAGNOSTIC* pst, ST_MODUL_DIRECTORY* pstDir) {
  pst->pstModulDir = pstDir;
  pst->pstMyEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  if (pst->pstMyEntry == nullptr) return;
  pst->pstMyEntry->pvModulData = pst;
  stParameterIn.uwCnt = sizeof(aulDiagParameterIn) / sizeof(aulDiagParameterIn[0]);
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) {
    stParameterIn.ulParameterNr[0][i] = aulDiagParameterIn[i];
    stParameterIn.ulParameterNr[1][i] = aulDiagParameterIn[i];
  }
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
  stModulMessage.uwCnt = sizeof(astDiagStatus) / sizeof(astDiagStatus[0]);
  for (UNS32 i = 0; i < stModulMessage.uwCnt; i++) {
    stModulMessage.stModulMessage[0][i] = {astDiagStatus[i].ulCode, astDiagStatus[i].ulBit, 1, 0,
                                           astDiagStatus[i].puwWord};
    stModulMessage.stModulMessage[1][i] = stModulMessage.stModulMessage[0][i];
  }
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
  stModulParameter.uwCnt = sizeof(astDiagValues) / sizeof(astDiagValues[0]);
  for (UNS32 i = 0; i < stModulParameter.uwCnt; i++) {
    stModulParameter.stModulPara[0][i] = {{astDiagValues[i].ulId}, 1, 0, astDiagValues[i].puwValue};
  }
  pst->pstMyEntry->pstParameterOut = &stModulParameter;
  pst->pstMyEntry->uwComInstance = 3;
  stDiagMonitorMessage.uwCnt = sizeof(aulMonitorCodes) / sizeof(aulMonitorCodes[0]);
  for (UNS32 i = 0; i < stDiagMonitorMessage.uwCnt; i++)
    stDiagMonitorMessage.stModulMessage[0][i].ulCode = aulMonitorCodes[i];
  for (const ST_ZEF& stRow : stZef) InitFifo(&stRow.pstFifo->stKopf, static_cast<UNS08>(stRow.uwAnzahl), ZEF_SATZ_LNG);
  for (UNS16 i = 0; i < DIAG_INSTANCES; i++) pst->stInstance[i].uwIndex = i;
  pst->uwSecTime = 100;
  pst->boCheckQUE = 1;
  pst->boInit = 1;
}

}  // namespace

// ---- helpers of the module's files ----

UNS32 DiagMyBox(const ST_DIAGNOSTIC* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

ST_MESSAGE_DIAGNOSTIC* DiagAnswer(ST_DIAG_INSTANCE* pstInst) {
  return reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageOut);
}

// Puts the precise error into the answer and returns the general error result, so a job can leave
// with a single statement. If no answer is wanted, the code is lost.
SGN16 DiagFail(ST_DIAG_INSTANCE* pstInst, SGN16 swCode) {
  if (pstInst->pstMessageOut != nullptr) pstInst->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

void DiagFreeMessage(void* pv) {
  UNS08 ubErr = 0;
  QDX_MemFree(pv, &ubErr);
}

bool DiagMonitorBit(UNS32 ulRow) { return CheckBitMessage(&stDiagMonitorMessage.stModulMessage[0][ulRow]) != 0; }

// Clears the store: every FIFO, the sequence counter, the classes, the
// first diagnosis number and the published status.
void DiagResetStore(ST_DIAGNOSTIC* pst) {
  for (const ST_ZEF& stRow : stZef) InitFifo(&stRow.pstFifo->stKopf, static_cast<UNS08>(stRow.uwAnzahl), ZEF_SATZ_LNG);
  InitFifo(&ZENTRAL_errorfifo.stHead.stKopf, ZEF_CENTRAL, ZEF_SATZ_LNG);
  // Restarting the numbers matters for the read jobs: the next report gets 1 and thus the first
  // slot, while numbers above ZEF_CENTRAL would no longer be listed.
  pst->uwDiagnoseZaehler = 0;
  pst->uwErrorClass = 0;
  pst->uwErrNr = 0;
  pst->uwStatus = 0;
}

// Sends the pending events, event 0 then event 1; stops at the first
// message that cannot be allocated and leaves the flags as they are.
void iCheckEvent(ST_DIAGNOSTIC* pst, const ST_ERROR_FIFO* pstReport) {
  for (UNS32 e = 0; e < DIAG_EVENTS; e++) {
    ST_MODUL_EVENT& stEvent = pst->stEvent[e];
    if (!stEvent.boEvent) continue;
    for (const ST_MODUL_EVENT_CLIENT& stClient : stEvent.stModulEventClient) {
      if (stClient.ulClientModul == 0) continue;
      UNS08 ubErr = 0;
      auto* pstMsg = static_cast<ST_MESSAGE_DIAG_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DIAG_EVENT), &ubErr));
      // The event flag is still set, so the next call sends this event again, also to subscribers
      // already served in this round.
      if (pstMsg == nullptr) return;
      ST_MODUL_DIRECTORY_ENTRY* pstSub =
          QDX_GetModulDirEntry_Mb(pst->pstModulDir, QDX_ClientToBox(stClient.ulClientModul));
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstSub != nullptr ? pstSub->ulModulNumber : 0,
                      DiagMyBox(pst), 0, 76, MODUL_EVENT, MODUL_NO_ANSWER);
      pstMsg->ulEvent = e;
      std::memset(&pstMsg->stErrorEvent, 0, sizeof(pstMsg->stErrorEvent));
      // The report is attached to the write event alone. In other cases the subscriber receives
      // the event number with zeroed data.
      if (pst->uwErrorClass != 0 && e == DIAG_EVENT_WRITE_ERROR_FIFO && pstReport != nullptr) {
        pstMsg->stErrorEvent.uwErrorClass = pst->uwErrorClass;
        pstMsg->stErrorEvent.stErrorFifo = *pstReport;
        pstMsg->stErrorEvent.stErrorFifo.ulErrorNr = DiagNumber(pstReport->ulModulNr, pstReport->ulErrorCode);
        if (iGetErrorString(pst, pstReport->ulModulNr, pstReport->ulErrorCode, pstMsg->stErrorEvent.ubErrString) != 0) {
          pstMsg->stErrorEvent.ubErrString[0] = 0;
        }
      }
      QDX_PostMessage(stClient.ulClientModul, pstMsg);
    }
    stEvent.boEvent = 0;
  }
}

// The upper hexadecimal digit comes from the source and the code fills the two in the middle:
// ERR_SRC_AZ with code 25 gives 25 * 16 + 0x4000 = 0x4190. The mask limits the code to 0 to 255,
// so it cannot spill into the source digit, but code 257 gives the same number as code 1.
// ERR_SRC_ACC and ERR_SRC_BUS share a base, and an unlisted source uses 0xB009.
UNS16 iGenerateErrorNr(UNS32 ulSource, UNS32 ulCode) {
  UNS32 ulBase = 0xB009;
  switch (ulSource) {
    case 0: ulBase = 0x0000; break;
    case ERR_SRC_DTH: ulBase = 0x3000; break;
    case ERR_SRC_AZ: ulBase = 0x4000; break;
    case ERR_SRC_AW: ulBase = 0x9001; break;
    case ERR_SRC_BAV: ulBase = 0x5000; break;
    case ERR_SRC_SEEP: ulBase = 0x6000; break;
    case ERR_SRC_KMD: ulBase = 0x7001; break;
    case ERR_SRC_ANTR: ulBase = 0x8000; break;
    case ERR_SRC_SFKT: ulBase = 0xE000; break;
    case ERR_SRC_ACC:
    case ERR_SRC_BUS: ulBase = 0xA009; break;
    case ERR_SRC_OS: ulBase = 0xF000; break;
    default: break;
  }
  return static_cast<UNS16>((ulCode & 0xFF) * 16 + ulBase);
}

// The task of the module. It waits without a time limit and handles one message completely before
// the next, so two jobs do not run at the same moment; they alternate only where a step ends busy.
void QDX_Diagnostic(void* pvModulDir) {
  ST_DIAGNOSTIC* pst = &stDiagnostic;
  if (!pst->boInit) FirstCall(pst, static_cast<ST_MODUL_DIRECTORY*>(pvModulDir));
  if (!pst->boInit) return;
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pst->pstMyEntry->pvMessageBox, 0, &ubErr));
    if (pstMsg != nullptr) TakeMessage(pst, pstMsg);
  }
}

// Writes at most ulMax errors to pstOut and returns how many. Unlike the read job, it leaves out
// the gaps of dropped reports: with numbers 1 and 3 stored it returns two entries. The sorting
// array lies on the caller's stack, which has to be large enough for ZEF_CENTRAL records.
UNS32 DiagReadCurrentErrors(ST_ERROR_FIFO* pstOut, UNS32 ulMax) {
  // The current errors in arrival order, built like job 3 without touching the module's central list.
  ERROR_STRUCT astSlot[ZEF_CENTRAL] = {};
  UNS32 ulCount = 0;
  for (const ST_ZEF& stRow : stZef) {
    const FIFO_KOPF& stKopf = stRow.pstFifo->stKopf;
    if (stKopf.wr_cntr == 0 || stKopf.wr_cntr == stKopf.rd_cntr) continue;
    for (UNS32 i = 0; i < stKopf.wr_cntr && i < stRow.uwAnzahl; i++) {
      const ERROR_STRUCT& stSatz = stRow.pstSatz[i];
      if (stSatz.ul_zeit < 1 || stSatz.ul_zeit > ZEF_CENTRAL) continue;
      astSlot[stSatz.ul_zeit - 1] = stSatz;
      if (stSatz.ul_zeit > ulCount) ulCount = stSatz.ul_zeit;
    }
  }
  UNS32 n = 0;
  for (UNS32 i = 0; i < ulCount && n < ulMax; i++) {
    if (astSlot[i].ul_zeit == 0) continue;  // a dropped report's number
    ToErrorFifo(astSlot[i], &pstOut[n++]);
  }
  return n;
}

UNS16 DiagGetErrNr() { return stDiagnostic.uwErrNr; }
UNS16 DiagGetErrorClass() { return stDiagnostic.uwErrorClass; }
UNS16 DiagGetSequence() { return stDiagnostic.uwDiagnoseZaehler; }
UNS16 DiagGetStatus() { return stDiagnostic.uwStatus; }
const ST_DIAG_COUNTERS& DiagCounters() { return stDiagnostic.stCounters; }
// True when no history work is running and none is waiting in the queue; both have to be tested,
// since either can be the case alone.
bool DiagHistoryIdle() { return stDiagnostic.boEventStack == 0 && stDiagnostic.stHistoryQueue.uwCnt == 0; }

// The caller chooses the language and supplies a buffer of 26 bytes. On false the buffer is
// unchanged.
bool DiagGetText(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubOut) {
  return DiagTextOf(ulSource, ulCode, uwLanguage, pubOut) == 0;
}

}  // namespace sysfw
