#include "Global/System/Modules/Diagnostic.h"

#include <cstring>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"

namespace sysfw {

namespace {

// ---- error FIFOs ----
struct ST_DIAG_FIFO_HEAD {
  FIFO_KOPF stKopf;
  UNS16 uwPad;  // the records start 8 bytes in
};
template <UNS32 N>
struct ST_DIAG_FIFO {
  ST_DIAG_FIFO_HEAD stHead;
  ERROR_STRUCT astSatz[N];
};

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
constexpr UNS32 ZEF_CENTRAL = 40;
ST_DIAG_FIFO<ZEF_CENTRAL> ZENTRAL_errorfifo;

struct ST_ZEF {
  UNS16 uwModul;
  UNS16 uwAnzahl;
  ST_DIAG_FIFO_HEAD* pstFifo;
  ERROR_STRUCT* pstSatz;
};
template <UNS32 N>
constexpr ST_ZEF Zef(UNS16 uwModul, ST_DIAG_FIFO<N>& st) {
  return {uwModul, static_cast<UNS16>(N), &st.stHead, st.astSatz};
}
// Row 0 is the database's source 3; rows 1-10 are searched by source.
const ST_ZEF stZef[] = {
    Zef(ERR_SRC_DTH, DTH_errorfifo),   Zef(ERR_SRC_AZ, AZ_stoerfifo),     Zef(ERR_SRC_AW, AW_stoerfifo),
    Zef(ERR_SRC_BAV, BAV_errorfifo),   Zef(ERR_SRC_SEEP, SEEP_errorfifo), Zef(ERR_SRC_KMD, KMD_errorfifo),
    Zef(ERR_SRC_ANTR, ANTR_errorfifo), Zef(ERR_SRC_ACC, ACC_errorfifo),   Zef(ERR_SRC_BUS, BUS_errorfifo),
    Zef(ERR_SRC_OS, OS_errorfifo),     Zef(ERR_SRC_SFKT, SFKT_errorfifo),
};
constexpr UNS32 ZEF_ROWS = sizeof(stZef) / sizeof(stZef[0]);
constexpr UNS08 ZEF_SATZ_LNG = sizeof(ERROR_STRUCT);

// ---- module record ----
constexpr UNS32 DIAG_INSTANCES = 16;
constexpr UNS32 DIAG_ANSWER_SIZE = sizeof(ST_MESSAGE_DIAGNOSTIC);

struct ST_DIAG_INSTANCE;
struct ST_DIAGNOSTIC;
typedef SGN16 (*PF_DIAG_JOB)(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);

struct ST_DIAG_INSTANCE {
  UNS16 uwZustand0;
  UNS16 uwZustand1;
  UNS16 uwZustand2;
  SGN16 swQuit;
  UNS16 uwIndex;
  UNS16 uwVoIdx;
  UNS16 uwVoTab[8];
  UNS16 uwEventCode;
  UNS32 ulStartTime;
  UNS32 ulTimeout;
  ERROR_STRUCT stErrStruct;
  ST_MESSAGE_DEFAULT* pstMessageIn;
  ST_MESSAGE_DEFAULT* pstMessageOut;
  PF_DIAG_JOB pfFunc;
};
static_assert(sizeof(ST_DIAG_INSTANCE) == 80);

struct ST_DIAG_MONITOR {
  void* pQueue;
  void* Queue[1];
  ST_MODUL_MESSAGE stMonitorMessage;
};

struct ST_LED_FKT {
  UNS16 uwTime;
  UNS16 uwToggle;
};

struct ST_HW_LIMIT {
  UNS16 uwLimitStatus;
  UNS16 uwCheckFlanke;
  UNS16 uwCheckStatus;
  BOOLEAN boActive;
  BOOLEAN boErr;
  UNS16* puwBa;
  SGN32* pslXset;
  SGN32* pslNset;
  UNS32* pulState;
};
struct ST_EF {
  UNS16 uwEfTyp;
  BOOLEAN boStart;
};
struct ST_HW_BRAKE {
  UNS16 uwOut;
  UNS16 uwMode;
};
struct ST_HW_CHECK {
  ST_HW_LIMIT stHwLimit;
  ST_EF stEf;
  ST_HW_BRAKE stHwBrake;
  UNS16 uwHwCheck;
  UNS16 uwHwCheckAnzeige;
  UNS16 uwHwCheck1ms;
  UNS16 uwSeepTyp;
};
struct ST_DIAG_EVENT_HANDLER {
  SGN32 slAcc;
  SGN32 slDec;
  SGN32 slParkPosition;
  SGN32 slParkSpeed;
};

struct ST_DIAGNOSTIC {
  BOOLEAN boInit;
  BOOLEAN boModulInit;
  BOOLEAN boErrNr;
  BOOLEAN boErrBrake;
  BOOLEAN boCheckQUE;
  BOOLEAN boResetRBR;
  BOOLEAN boEventStack;
  UNS16 uwEventFilter;
  UNS16 uwDiagnoseZaehler;
  UNS16 uwErrorClass;
  UNS16 uwWarnMask;
  UNS16 uwStatus;
  UNS16 uwIdx;
  UNS16 uwErrNr;
  UNS16 uwErrCounter;
  UNS16 uwLanguage;
  UNS16 uwSecTime;
  UNS16 uwEventIdx;
  UNS16 uwBusErrClass[4];
  UNS32 ulMaxTime;
  UNS32 ulBetrStd;
  UNS32 ulBetrMs;
  SGN32 slDBerror;
  ST_MODUL_DIRECTORY* pstModulDir;
  ST_MODUL_DIRECTORY_ENTRY* pstMyEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSeepEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstI2cEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstBstdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdServerEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSafeEntry;
  ST_MODUL_INSTANCE stModulInstance[DIAG_INSTANCES];
  ST_DIAG_INSTANCE* pstInstance;
  ST_DIAG_INSTANCE stInstance[DIAG_INSTANCES];
  ST_DIAG_MONITOR stMonitor[3];
  ST_LED_FKT stLedFkt;
  ST_LED_FKT stSecClock;
  ST_HW_CHECK stHwCheck;
  ST_DIAG_EVENT_HANDLER stEventHandler;
  ST_MODUL_EVENT stEvent[DIAG_EVENTS];
};

ST_DIAGNOSTIC stDiagnostic;

// Parameters whose changes the module takes.
constexpr UNS32 aulDiagParameterIn[] = {136, 137, 265, 532, 32887, 32888, 32901, 33076, 34027, 34060, 34118, 34171};
ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_MESSAGE_OUT stModulMessage;

// Published status bits: {code, word, bit}.
struct ST_DIAG_STATUS_ROW {
  UNS32 ulCode;
  UNS16* puwWord;
  UNS32 ulBit;
};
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

// Status bits set by a report: {source, code, bit}.
struct ST_DIAG_REPORT_BIT {
  UNS16 uwSource;
  UNS16 uwCode;
  UNS16 uwBit;
};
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
static_assert(sizeof(ST_MESSAGE_SEEP) == 156);

// ---- diagnosis texts ----
// Each entry German, English, French. Source 3 carries the database's texts.
const char* const acDthTexte[18] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Datenbankauftrag falsch",
    nullptr,
    "ID nicht vorhanden",
    "Parametersatz fehlt",
    nullptr,
    "Attribut falsch",
    "Parameter zu gross",
    "Parameter zu klein",
    "Liste nur lesbar",
    "Element nicht vorhanden",
    "Parameterabgleich",
    "Parametersatz Checksumme",
    "Parametersatz inkomp.",
};
constexpr char cSystemDiagnose[] = "Systemdiagnose";

// Entries of the text table: source 3 from 0, 4 from 18, 5 from 110, 13 from 173.
bool DiagTextEntry(UNS32 ulSource, UNS32 ulCode, UNS32* pulEntry) {
  struct Range {
    UNS32 ulSource, ulFirst, ulCount;
  };
  static constexpr Range astRange[] = {
      {ERR_SRC_DTH, 0, 18}, {ERR_SRC_AZ, 18, 92}, {ERR_SRC_AW, 110, 63}, {ERR_SRC_BAV, 173, 64}};
  for (const Range& r : astRange) {
    if (r.ulSource == ulSource && ulCode < r.ulCount) {
      *pulEntry = r.ulFirst + ulCode;
      return true;
    }
  }
  return false;
}

// The text of (source, code) in the language, padded with blanks to 25
// characters and terminated; false when there is none.
bool DiagText(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubOut) {
  UNS32 ulEntry = 0;
  if (!DiagTextEntry(ulSource, ulCode, &ulEntry)) return false;
  const char* szText = cSystemDiagnose;
  if (ulEntry == 0 && uwLanguage != 0)
    szText = "";
  else if (ulSource == ERR_SRC_DTH && uwLanguage == 0 && acDthTexte[ulCode] != nullptr)
    szText = acDthTexte[ulCode];
  std::memset(pubOut, ' ', 25);
  for (UNS32 i = 0; i < 25 && szText[i] != 0; i++) pubOut[i] = static_cast<UNS08>(szText[i]);
  pubOut[25] = 0;
  return true;
}

// ---- helpers ----

const ST_ZEF* FindZef(UNS32 ulSource) {
  if (ulSource == ERR_SRC_DTH) return &stZef[0];
  for (UNS32 i = 1; i < ZEF_ROWS; i++) {
    if (stZef[i].uwModul == ulSource) return &stZef[i];
  }
  return nullptr;
}

UNS32 MyBox(const ST_DIAGNOSTIC* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

ST_MESSAGE_DIAGNOSTIC* Answer(ST_DIAG_INSTANCE* pstInst) {
  return reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageOut);
}

SGN16 Fail(ST_DIAG_INSTANCE* pstInst, SGN16 swCode) {
  if (pstInst->pstMessageOut != nullptr) pstInst->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

void BuildCentralList() {
  ST_DIAG_FIFO_HEAD& stCentral = ZENTRAL_errorfifo.stHead;
  InitFifo(&stCentral.stKopf, ZEF_CENTRAL, ZEF_SATZ_LNG);
  for (const ST_ZEF& stRow : stZef) {
    const FIFO_KOPF& stKopf = stRow.pstFifo->stKopf;
    if (stKopf.wr_cntr == 0 || stKopf.wr_cntr == stKopf.rd_cntr) continue;
    for (UNS32 i = 0; i < stKopf.wr_cntr && i < stRow.uwAnzahl; i++) {
      const ERROR_STRUCT& stSatz = stRow.pstSatz[i];
      if (stSatz.ul_zeit < 1 || stSatz.ul_zeit > ZEF_CENTRAL) continue;
      ZENTRAL_errorfifo.astSatz[stSatz.ul_zeit - 1] = stSatz;
      if (stSatz.ul_zeit > stCentral.stKopf.wr_cntr) {
        stCentral.stKopf.wr_cntr = static_cast<UNS08>(stSatz.ul_zeit);
        stCentral.stKopf.wr_index = static_cast<UNS08>(stSatz.ul_zeit);
      }
    }
  }
}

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
      if (pstMsg == nullptr) return;
      ST_MODUL_DIRECTORY_ENTRY* pstSub =
          QDX_GetModulDirEntry_Mb(pst->pstModulDir, QDX_ClientToBox(stClient.ulClientModul));
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstSub != nullptr ? pstSub->ulModulNumber : 0,
                      MyBox(pst), 0, 76, MODUL_EVENT, MODUL_NO_ANSWER);
      pstMsg->ulEvent = e;
      std::memset(&pstMsg->stErrorEvent, 0, sizeof(pstMsg->stErrorEvent));
      if (pst->uwErrorClass != 0 && e == DIAG_EVENT_WRITE_ERROR_FIFO && pstReport != nullptr) {
        pstMsg->stErrorEvent.uwErrorClass = pst->uwErrorClass;
        pstMsg->stErrorEvent.stErrorFifo = *pstReport;
        pstMsg->stErrorEvent.stErrorFifo.ulErrorNr = DiagNumber(pstReport->ulModulNr, pstReport->ulErrorCode);
        if (!DiagText(pstReport->ulModulNr, pstReport->ulErrorCode, pst->uwLanguage,
                      pstMsg->stErrorEvent.ubErrString)) {
          pstMsg->stErrorEvent.ubErrString[0] = 0;
        }
      }
      QDX_PostMessage(stClient.ulClientModul, pstMsg);
    }
    stEvent.boEvent = 0;
  }
}

// Files the fatal-error record of the previous run as a report of source 4, class 1.
void TakeSysError(ST_DIAGNOSTIC* pst) {
  if (stSysError.ulKennung != SYS_ERROR_KENNUNG) return;
  const ST_ZEF& stRow = stZef[1];
  FIFO_KOPF& stKopf = stRow.pstFifo->stKopf;
  pst->uwDiagnoseZaehler++;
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
  pst->uwErrNr = DiagNumber(ERR_SRC_AZ, stSysError.ulErrCode);
  stSysError.ulKennung = 0;
}

// ---- jobs ----

SGN16 Init(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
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
    if (*st.ppstEntry == nullptr) return Fail(pstInst, MODUL_NO_ENTRY);
  }
  pst->pstSafeEntry = QDX_GetModulDirEntry(pstDir, "Safe");
  pst->uwWarnMask = 0x4C4A;
  for (ST_DIAG_MONITOR& stMon : pst->stMonitor) {
    if (stMon.pQueue == nullptr) stMon.pQueue = OSQCreate(stMon.Queue, 1);
    if (stMon.pQueue == nullptr) return Fail(pstInst, MODUL_ERROR);
  }
  TakeSysError(pst);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 SendSeepCount(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SEEP*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SEEP), &ubErr));
  if (pstMsg == nullptr) return Fail(pstInst, MODUL_ALLOC_FREE);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSeepEntry->ulModulNumber, MyBox(pst),
                  pstInst->uwIndex, 136, SEEP_ERHOEHE_STOERZAEHLER, 0);
  pstMsg->uwDisturbNr = pst->uwErrCounter;
  pstMsg->uwReserve = 0;
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSeepEntry->pvMessageBox), pstMsg) != OS_NO_ERR) {
    return Fail(pstInst, MODUL_AUFTRAG_ERR);
  }
  return MODUL_STEP_BUSY;
}

// The event history is kept with the history functions; until then a record is accepted as written.
SGN16 WriteHistory(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst, UNS16 uwKind) {
  (void)pst;
  pstInst->uwEventCode = uwKind;
  return MODUL_STEP_DONE;
}

SGN16 WriteErrorFifo(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == 1) {
    // Answer of GeraeteSeep to the fault count.
    ST_MESSAGE_DEFAULT* pstAns = pstInst->pstMessageIn;
    pstInst->pstMessageIn = nullptr;
    const bool boFromSeep = pstAns->stKopf.ulServerModul == pst->pstSeepEntry->ulModulNumber;
    const SGN16 swResult = pstAns->stJob.swAttribut;
    UNS08 ubErr = 0;
    QDX_MemFree(pstAns, &ubErr);
    if (!boFromSeep) return Fail(pstInst, MODUL_AUFTRAG_ERR);
    if (swResult == MODUL_BESETZT) return SendSeepCount(pst, pstInst);
    if (swResult < 0) return Fail(pstInst, MODUL_AUFTRAG_ERR);
    return WriteHistory(pst, pstInst, DIAGSTACKTYP_ERR);
  }

  auto* pstReq = reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageIn);
  ST_ERROR_FIFO& stReport = pstReq->unData.stErrorFifo[0];
  const ST_ZEF* pstRow = FindZef(stReport.ulModulNr);
  if (pstRow == nullptr) {
    QDX_FreeMessage(&pstInst->pstMessageIn);
    return Fail(pstInst, DIAG_NO_ERR_MODUL);
  }
  FIFO_KOPF& stKopf = pstRow->pstFifo->stKopf;
  if (static_cast<UNS32>(stKopf.wr_cntr) + 1 > pstRow->uwAnzahl) {
    // A FIFO never wraps: the first reports of a source stay until the next reset.
    QDX_FreeMessage(&pstInst->pstMessageIn);
    return Fail(pstInst, DIAG_ERR_FIFO_VOLL);
  }
  ERROR_STRUCT& stSatz = pstRow->pstSatz[stKopf.wr_index];
  pst->uwDiagnoseZaehler++;
  UNS32 ulClass = stReport.ulErrorClass;
  bool boDropped = false;
  if (ulClass == ERR_CLASS_BUS) {
    switch (pst->uwBusErrClass[1]) {
      case 0: boDropped = true; break;
      case 1:
      case 3: ulClass = ERR_CLASS_BUS_WARNING; break;
      case 2: ulClass = ERR_CLASS_BUS_ERROR; break;
      default: break;
    }
  } else if (ulClass == ERR_CLASS_BUS_AZ) {
    switch (pst->uwBusErrClass[0]) {
      case 0: boDropped = true; break;
      case 1:
      case 3: ulClass = WARNING_AZ_MODUL; break;
      case 2: ulClass = ERROR_AZ_MODUL; break;
      default: break;
    }
  }
  if (boDropped) {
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
  stReport.ulErrorClass = ulClass;
  stKopf.wr_index++;
  stKopf.wr_cntr++;
  if (stReport.ulModulNr == ERR_SRC_BAV && (stReport.ulErrorCode == 13 || stReport.ulErrorCode == 14)) {
    pst->slDBerror = static_cast<SGN32>(stReport.ulErrorCode);
  }
  if (pst->uwErrNr == 0) pst->uwErrNr = DiagNumber(stReport.ulModulNr, stReport.ulErrorCode);
  pst->stEvent[DIAG_EVENT_WRITE_ERROR_FIFO].boEvent = 1;
  iCheckEvent(pst, &stReport);
  for (const ST_DIAG_REPORT_BIT& stBit : astReportBits) {
    if (stBit.uwSource == stReport.ulModulNr && stBit.uwCode == stReport.ulErrorCode) pst->uwStatus |= stBit.uwBit;
  }
  const UNS32 ulSource = stReport.ulModulNr;
  const UNS32 ulCode = stReport.ulErrorCode;
  QDX_FreeMessage(&pstInst->pstMessageIn);
  if (!pst->boModulInit) return MODUL_STEP_DONE;

  pstInst->stErrStruct = stSatz;
  for (const ST_DIAG_FAULT_COUNT& stCount : astFaultCount) {
    if (stCount.uwSource != ulSource || stCount.uwCode != ulCode) continue;
    pst->uwErrCounter = stCount.uwCounter;
    if (stCount.boResetRBR) pst->boResetRBR = 1;
    if (ulSource == ERR_SRC_AW && stCount.uwCounter == 4) {
      stApi.ulStatusInt &= ~STATUS_INT_REFERENCE;
      stApi.ulStatusInt |= STATUS_INT_DB_CHECK;
    }
    pstInst->uwZustand1 = 1;
    return SendSeepCount(pst, pstInst);
  }
  return WriteHistory(pst, pstInst, DIAGSTACKTYP_ERR);
}

SGN16 ErrReset(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  for (const ST_ZEF& stRow : stZef) InitFifo(&stRow.pstFifo->stKopf, static_cast<UNS08>(stRow.uwAnzahl), ZEF_SATZ_LNG);
  InitFifo(&ZENTRAL_errorfifo.stHead.stKopf, ZEF_CENTRAL, ZEF_SATZ_LNG);
  pst->uwDiagnoseZaehler = 0;
  pst->uwErrorClass = 0;
  pst->uwErrNr = 0;
  pst->uwStatus &= 0x8000;
  pst->stEvent[DIAG_EVENT_ERROR_RESET].boEvent = 1;
  iCheckEvent(pst, nullptr);
  return MODUL_STEP_DONE;
}

SGN16 ReadErrorStack(ST_DIAGNOSTIC*, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  BuildCentralList();
  const UNS32 ulCount = ZENTRAL_errorfifo.stHead.stKopf.wr_cntr;
  for (UNS32 i = 0; i < ulCount; i++)
    ToErrorFifo(ZENTRAL_errorfifo.astSatz[i], &Answer(pstInst)->unData.stErrorFifo[i]);
  Answer(pstInst)->stJob.ulLen = MODUL_JOB_LEN + 32 * ulCount;
  return MODUL_STEP_DONE;
}

SGN16 ReadErrorString(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  BuildCentralList();
  const UNS32 ulCount = ZENTRAL_errorfifo.stHead.stKopf.wr_cntr;
  for (UNS32 i = 0; i < ulCount; i++) {
    const ERROR_STRUCT& stSatz = ZENTRAL_errorfifo.astSatz[i];
    ST_ERROR_STRING& stOut = Answer(pstInst)->unData.stErrorString[i];
    std::memset(&stOut, 0, sizeof(stOut));
    UNS32 ulNr = DiagNumber(stSatz.uw_modul, static_cast<UNS32>(stSatz.sl_code));
    for (int d = 3; d >= 0; d--) {
      stOut.ubErrNr[d] = (ulNr != 0 || d == 3) ? static_cast<UNS08>('0' + ulNr % 10) : ' ';
      ulNr /= 10;
    }
    const UNS32 ulSrc = stSatz.uw_adr % 100u;
    stOut.ubSrc[0] = static_cast<UNS08>('0' + ulSrc / 10);
    stOut.ubSrc[1] = static_cast<UNS08>('0' + ulSrc % 10);
    if (!DiagText(stSatz.uw_modul, static_cast<UNS32>(stSatz.sl_code), pst->uwLanguage, stOut.ubErrString)) {
      return Fail(pstInst, MODUL_ERROR);
    }
  }
  Answer(pstInst)->stJob.ulLen = MODUL_JOB_LEN + 32 * ulCount;
  return MODUL_STEP_DONE;
}

// The event history is kept with the history functions: until then it is empty.
SGN16 ReadEventStack(ST_DIAGNOSTIC*, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  Answer(pstInst)->stJob.ulLen = MODUL_JOB_LEN;
  return MODUL_STEP_DONE;
}

SGN16 WriteEventStack(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const UNS16 uwKind =
      reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageIn)->unData.stErrorEventCode.uwStringCode;
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return WriteHistory(pst, pstInst, uwKind);
}

SGN16 SetEvent(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstInst->pstMessageIn);
  const SGN32 sl = QDX_SetEvent(pst->stEvent, pstReq->stEventData.ulEvent, DIAG_EVENTS, pstReq->stKopf.ulClientModul,
                                pstReq->stKopf.uwMessageNr);
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return sl == 0 ? MODUL_STEP_DONE : Fail(pstInst, DIAG_ERR_MAX_EVENT_CLIENTS);
}

SGN16 ClrEvent(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstInst->pstMessageIn);
  const SGN32 sl = QDX_ClrEvent(pst->stEvent, pstReq->stEventData.ulEvent, DIAG_EVENTS, pstReq->stKopf.ulClientModul,
                                pstReq->stKopf.uwMessageNr);
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return sl < 0 ? Fail(pstInst, DIAG_ERR_NO_EVENT_CLIENT) : MODUL_STEP_DONE;
}

// SystemCommand's setpoint event: the park-position reaction comes with the slot functions.
SGN16 ModulEvent(ST_DIAGNOSTIC*, ST_DIAG_INSTANCE* pstInst) {
  QDX_FreeMessage(&pstInst->pstMessageIn);
  return MODUL_STEP_DONE;
}

SGN16 SendSysEventSubscription(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
  if (pstMsg == nullptr) return Fail(pstInst, MODUL_ALLOC_FREE);
  const SGN16 swJob = pst->uwBusErrClass[1] == 3 ? MODUL_SET_EVENT : MODUL_CLR_EVENT;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSysEntry->ulModulNumber, MyBox(pst),
                  pstInst->uwIndex, 12, swJob, 0);
  pstMsg->stEventData.ulEvent = SYS_EVENT_OBSERVE_SETPOINT;
  pstMsg->stEventData.unData.ulData = 0;
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSysEntry->pvMessageBox), pstMsg) != OS_NO_ERR) {
    return Fail(pstInst, MODUL_AUFTRAG_ERR);
  }
  pstInst->uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

SGN16 Update(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == 1) {
    ST_MESSAGE_DEFAULT* pstAns = pstInst->pstMessageIn;
    pstInst->pstMessageIn = nullptr;
    const SGN16 swResult = pstAns->stJob.swAttribut;
    const bool boFromSys = pstAns->stKopf.ulServerModul == pst->pstSysEntry->ulModulNumber;
    UNS08 ubErr = 0;
    QDX_MemFree(pstAns, &ubErr);
    if (boFromSys && swResult == MODUL_BESETZT) return SendSysEventSubscription(pst, pstInst);
    if (!boFromSys || swResult < 0) return Fail(pstInst, MODUL_AUFTRAG_ERR);
    return MODUL_STEP_DONE;
  }
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstInst->pstMessageIn);
  const ST_MODUL_UPDATE stUpd = pstReq->stUpdate;
  const SGN32 sl = stUpd.unData.slData;
  const UNS32 ul = stUpd.unData.ulData;
  UNS16 uwSeepWord = 0;
  if (stUpd.unParameterNr == 34060) {
    // A list: its 4-byte head, then the 16-bit elements.
    const auto* pubList = reinterpret_cast<const UNS08*>(&pstReq->stUpdate.unData);
    std::memcpy(&uwSeepWord, pubList + 4 + 20 * 2, sizeof(uwSeepWord));
  }
  QDX_FreeMessage(&pstInst->pstMessageIn);
  ST_HW_CHECK& stHw = pst->stHwCheck;
  switch (stUpd.unParameterNr) {
    case 136: pst->stEventHandler.slAcc = sl; break;
    case 137: pst->stEventHandler.slDec = sl; break;
    case 32887: pst->stEventHandler.slParkPosition = sl; break;
    case 32888: pst->stEventHandler.slParkSpeed = sl; break;
    case 265: pst->uwLanguage = static_cast<UNS16>(ul); break;
    case 532:
      stHw.stHwLimit.uwCheckFlanke = (ul & 1) ? 2 : 1;
      stHw.stHwLimit.uwCheckStatus = (ul & 1) ? 0 : 1;
      stHw.stHwLimit.boActive = (ul >> 1) & 1;
      stHw.stHwLimit.boErr = (ul & 4) ? 0 : 1;
      break;
    case 32901: stHw.uwHwCheck1ms = static_cast<UNS16>(((ul & 0x80) ? 1 : 0) | ((ul & 0x2000) ? 0 : 2)); break;
    case 33076: pst->uwSecTime = ul == 0 ? 100 : static_cast<UNS16>(ul); break;
    case 34027:
      if (stUpd.uwParSet < 4) pst->uwBusErrClass[stUpd.uwParSet] = static_cast<UNS16>(ul);
      if (stUpd.uwParSet == 1) {
        if (ul == 11)
          pst->uwWarnMask |= 0x800;
        else if (ul == 12)
          pst->uwWarnMask &= static_cast<UNS16>(~0x800);
        return SendSysEventSubscription(pst, pstInst);
      }
      break;
    case 34060:
      stHw.uwSeepTyp = uwSeepWord;
      stHw.stEf.uwEfTyp = (uwSeepWord & 0x200) ? 4 : 2;
      stHw.stEf.boStart = 1;
      break;
    case 34118: stHw.stHwBrake.uwMode = static_cast<UNS16>(ul & 1); break;
    case 34171: pst->uwEventFilter = static_cast<UNS16>(ul); break;
    default: return Fail(pstInst, MODUL_AUFTRAG_ERR);
  }
  return MODUL_STEP_DONE;
}

struct ST_DIAG_JOB_ROW {
  SGN16 swJob;
  PF_DIAG_JOB pfJob;
  bool boBeforeInit;  // accepted before the Init job has completed
};
constexpr ST_DIAG_JOB_ROW astDiagJobs[] = {
    {MODUL_INIT, Init, true},
    {MODUL_UPDATE, Update, false},
    {MODUL_SET_EVENT, SetEvent, true},
    {MODUL_CLR_EVENT, ClrEvent, false},
    {MODUL_EVENT, ModulEvent, false},
    {DIAG_WRITE_FIFO, WriteErrorFifo, true},
    {DIAG_ERR_RESET, ErrReset, false},
    {DIAG_READ_ERR_STACK, ReadErrorStack, false},
    {DIAG_READ_ERR_STRINGS, ReadErrorString, false},
    {DIAG_READ_EVENT_STACK, ReadEventStack, false},
    {DIAG_WRITE_EVENT_STACK, WriteEventStack, false},
};

// ---- dispatcher ----

void FreeInstance(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  const UNS16 uwIdx = pstInst->uwIndex;
  *pstInst = ST_DIAG_INSTANCE{};
  pstInst->uwIndex = uwIdx;
  pst->stModulInstance[uwIdx] = ST_MODUL_INSTANCE{};
}

void RunInstance(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  pst->pstInstance = pstInst;
  const SGN16 swResult = pstInst->pfFunc(pst, pstInst);
  if (swResult == MODUL_STEP_BUSY) return;
  if (pstInst->pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(pstInst->pstMessageOut, swResult == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR,
                        pstInst->ulStartTime, pstInst->ulTimeout, &pst->ulMaxTime);
    pstInst->pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&pstInst->pstMessageIn);
  FreeInstance(pst, pstInst);
}

void TakeMessage(ST_DIAGNOSTIC* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  if (pstMsg->stKopf.ulClientModul == MyBox(pst)) {
    // An answer to one of the instances, chosen by its message number.
    const UNS16 uwIdx = pstMsg->stKopf.uwMessageNr;
    if (uwIdx < DIAG_INSTANCES && pst->stInstance[uwIdx].uwZustand0 == 1) {
      ST_DIAG_INSTANCE* pstInst = &pst->stInstance[uwIdx];
      pstInst->pstMessageIn = pstMsg;
      RunInstance(pst, pstInst);
    } else {
      UNS08 ubErr = 0;
      QDX_MemFree(pstMsg, &ubErr);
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
    if (stBind.ulClientModul != 0 && stBind.ulClientModul == pstMsg->stKopf.ulClientModul &&
        stBind.uwClientInstance == pstMsg->stKopf.uwMessageNr && pst->stInstance[i].uwZustand0 == 1) {
      // That client's job is still running: the repeat is dropped.
      UNS08 ubErr = 0;
      QDX_MemFree(pstMsg, &ubErr);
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
  if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER) {
    UNS08 ubErr = 0;
    pstAnswer = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(DIAG_ANSWER_SIZE, &ubErr));
    if (pstAnswer == nullptr) {
      QDX_ModulReject(pstMsg, MODUL_ALLOC_FREE);
      return;
    }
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
  pstFree->swQuit = pstMsg->stJob.swAttribut;
  pstFree->ulStartTime = QDX_GetTimeUs();
  pstFree->ulTimeout = pstMsg->stKopf.ulTimeout;
  pstFree->pstMessageIn = pstMsg;
  pstFree->pstMessageOut = pstAnswer;
  pstFree->pfFunc = pstRow->pfJob;
  RunInstance(pst, pstFree);
}

void FirstCall(ST_DIAGNOSTIC* pst, ST_MODUL_DIRECTORY* pstDir) {
  pst->pstModulDir = pstDir;
  pst->pstMyEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  if (pst->pstMyEntry == nullptr) return;
  pst->pstMyEntry->pvModulData = pst;
  stParameterIn.uwCnt = sizeof(aulDiagParameterIn) / sizeof(aulDiagParameterIn[0]);
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) stParameterIn.ulParameterNr[0][i] = aulDiagParameterIn[i];
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
  stModulMessage.uwCnt = sizeof(astDiagStatus) / sizeof(astDiagStatus[0]);
  for (UNS32 i = 0; i < stModulMessage.uwCnt; i++) {
    stModulMessage.stModulMessage[0][i] = {astDiagStatus[i].ulCode, astDiagStatus[i].ulBit, 1, 0,
                                           astDiagStatus[i].puwWord};
  }
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
  pst->pstMyEntry->uwComInstance = 3;
  for (const ST_ZEF& stRow : stZef) InitFifo(&stRow.pstFifo->stKopf, static_cast<UNS08>(stRow.uwAnzahl), ZEF_SATZ_LNG);
  for (UNS16 i = 0; i < DIAG_INSTANCES; i++) pst->stInstance[i].uwIndex = i;
  pst->boInit = 1;
}

}  // namespace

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

bool DiagGetText(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubOut) {
  return DiagText(ulSource, ulCode, uwLanguage, pubOut);
}

}  // namespace sysfw
