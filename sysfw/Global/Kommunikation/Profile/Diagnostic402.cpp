/*
 * Turns diagnosis reports into CiA 402 error codes, enters them in the error field and sends them
 * as CoE emergencies; the error reset becomes the clearing emergency. Init asks the Diagnostic
 * module for two event subscriptions, one after the other. Afterwards EventHandler passes each
 * event message to EtcDiagEvent with Report and Reset as callbacks, and Report gets its code from
 * Diag402Code, which searches the run tables of the reporting source. Both callbacks share the
 * last code and the error register in stDiag402, and the register decides whether a reset sends
 * anything.
 */
#include "Global/Kommunikation/Profile/Diagnostic402.h"

#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Modules/QdxOs.h"
#include "common/ErrorSources.h"

namespace sysfw {

ST_DIAG402 stDiag402;

namespace {

// The code tables per source, as runs of keys with one code each; a key
// that no run holds gives 0xFF00.
struct ST_CODE_RUN {
  // Both ends belong to the run, and the keys are compared as 16-bit values.
  UNS16 uwFirst, uwLast, uwCode;
};
// Key 1 lies in no run, so it gives 0xFF00 like the keys from 16 up.
constexpr ST_CODE_RUN astDth402[] = {{0, 0, 0x6320}, {2, 15, 0x6320}};
constexpr ST_CODE_RUN astAZ402[] = {
    {0, 0, 0xFF00},   {1, 3, 0x5530},   {4, 4, 0x5510},   {5, 6, 0x5530},   {7, 7, 0x7510},   {8, 9, 0x7520},
    {10, 10, 0x6010}, {11, 16, 0x6100}, {17, 17, 0x4210}, {18, 19, 0x5400}, {20, 20, 0x6100}, {21, 21, 0x3110},
    {22, 22, 0x3120}, {23, 25, 0x3220}, {26, 26, 0x3131}, {27, 27, 0x3132}, {28, 28, 0x3133}, {29, 32, 0x3130},
    {33, 34, 0x5111}, {35, 35, 0x3210}, {36, 36, 0x3330}, {37, 37, 0x7111}, {38, 46, 0x6100}, {47, 47, 0x5420},
    {48, 48, 0x6100}, {49, 49, 0x4110}, {50, 50, 0x4210}, {51, 51, 0x4410}, {52, 52, 0x4130}, {53, 53, 0x3110},
    {54, 54, 0x3120}, {55, 71, 0x7300}, {72, 76, 0x5410}, {77, 77, 0x5113}, {78, 78, 0x3100}, {79, 81, 0x6100},
    {82, 82, 0x6200}, {83, 83, 0x3200}, {84, 84, 0x3220}, {85, 85, 0x5120}, {86, 86, 0x7111}, {87, 91, 0x4410},
};
// Runs that carry 0xFF00 give the same result as a gap; they keep the list continuous from 0 to
// 62.
constexpr ST_CODE_RUN astAW402[] = {
    {0, 0, 0xFF00},   {1, 1, 0x2331},   {2, 2, 0x2332},   {3, 3, 0x2333},   {4, 5, 0x5111},   {6, 7, 0x7300},
    {8, 8, 0x2110},   {9, 9, 0x8600},   {10, 11, 0xFF00}, {12, 12, 0x8600}, {13, 13, 0xFF00}, {14, 14, 0x8611},
    {15, 15, 0xFF01}, {16, 16, 0xFF02}, {17, 17, 0xFF03}, {18, 28, 0xFF00}, {29, 29, 0xFF04}, {30, 30, 0x2110},
    {31, 34, 0xFF00}, {35, 35, 0xF001}, {36, 41, 0xFF00}, {42, 42, 0x4210}, {43, 43, 0x4310}, {44, 49, 0xFF00},
    {50, 50, 0x7111}, {51, 52, 0x8600}, {53, 53, 0xFF07}, {54, 54, 0xFF08}, {55, 55, 0xFF09}, {56, 56, 0xFF0A},
    {57, 57, 0xFF10}, {58, 58, 0x7122}, {59, 60, 0xFF00}, {61, 61, 0xFF11}, {62, 62, 0xFF12},
};
constexpr ST_CODE_RUN astBav402[] = {{0, 0, 0xFF00}, {1, 1, 0x6100}, {2, 176, 0x6320}};
constexpr ST_CODE_RUN astSeep402[] = {{0, 0, 0xFF00}, {1, 22, 0x5530}};
constexpr ST_CODE_RUN astKmd402[] = {{0, 1, 0xFF00}, {2, 51, 0x8500}};
// The keys start at 200 here, so a smaller key of this source gives 0xFF00.
constexpr ST_CODE_RUN astStm402[] = {{200, 200, 0x3220}, {201, 203, 0xFF00}, {204, 204, 0x7111}, {205, 219, 0xFF00}};

struct ST_SOURCE_TABLE {
  UNS32 ulSource;
  const ST_CODE_RUN* pstRuns;
  UNS16 uwRuns;
};
// N is deduced from the array, so the run count follows the table when rows are added.
template <std::size_t N>
constexpr ST_SOURCE_TABLE Table(UNS32 ulSource, const ST_CODE_RUN (&astRuns)[N]) {
  return {ulSource, astRuns, static_cast<UNS16>(N)};
}
// One row per source: the search ends at the first row whose source matches, so a second row for
// the same source would not be reached.
constexpr ST_SOURCE_TABLE astDiagCodes402[] = {
    Table(ERR_SRC_DTH, astDth402), Table(ERR_SRC_AZ, astAZ402),     Table(ERR_SRC_AW, astAW402),
    Table(ERR_SRC_BAV, astBav402), Table(ERR_SRC_SEEP, astSeep402), Table(ERR_SRC_KMD, astKmd402),
    Table(ERR_SRC_BUS, astStm402),
};
constexpr UNS16 CODE_GENERIC = 0xFF00;

ST_DIAG402& D() { return stDiag402; }
UNS32 MyBox() { return QDX_BoxToClient(D().stModul.pstMyEntry->pvMessageBox); }

SGN16 JobEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) { return EtcJobEnd(pstModul, swCode); }

// The subscription to event uwIdx (0, then 1), answer wanted.
bool AskEvent() { return EtcSubscribeDiagEvent(D().pstDiagEntry, MyBox(), D().uwIdx, 0); }

// Runs in steps: state 0 sends the first subscription, state 1 takes the answers, and uwIdx tells
// which subscription an answer belongs to.
SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_DIAG402& d = D();
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    d.pstDiagEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Diagnostic");
    if (d.pstDiagEntry == nullptr) return JobEnd(pstModul, MODUL_NO_ENTRY);
    d.uwIdx = DIAG_EVENT_WRITE_ERROR_FIFO;
    pstModul->uwZustand1 = 1;
    return AskEvent() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  }
  const ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // The result and the sender are read out before the message is freed, as the block may not be
  // touched afterwards.
  const SGN16 sw = pstIn->stJob.swAttribut;
  const bool boFromDiag = pstIn->stKopf.ulServerModul == d.pstDiagEntry->ulModulNumber;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // A busy Diagnostic is asked again a tick later; uwIdx is unchanged, so the same subscription is
  // repeated.
  if (boFromDiag && sw == MODUL_BESETZT) {
    OSTimeDly(1);
    return AskEvent() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  }
  if (!boFromDiag || sw < 0) return JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (d.uwIdx == DIAG_EVENT_WRITE_ERROR_FIFO) {
    d.uwIdx = DIAG_EVENT_ERROR_RESET;
    return AskEvent() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  }
  // Set only once both subscriptions have been accepted.
  pstModul->boModulInit = 1;
  return JobEnd(pstModul, 0);
}

SGN16 Update(ST_MODUL_DATA* pstModul) { return JobEnd(pstModul, 0); }

// The two 16-bit values are split by hand: number 0x1234 gives byte 0 = 0x34 and byte 1 = 0x12.
void Emergency(UNS16 uwCode, UNS08 ubReg, UNS16 uwErrNr, UNS08 ubInfo, UNS16 uwClass) {
  ST_COE_EMCY_DATA st = {uwCode, ubReg, {}};
  // Manufacturer part: diagnosis number, info byte, class, little-endian.
  st.stManSpecError[0] = static_cast<UNS08>(uwErrNr);
  st.stManSpecError[1] = static_cast<UNS08>(uwErrNr >> 8);
  st.stManSpecError[2] = ubInfo;
  st.stManSpecError[3] = static_cast<UNS08>(uwClass);
  st.stManSpecError[4] = static_cast<UNS08>(uwClass >> 8);
  CoE_SendEmergency(&st);
  D().ulEmergencies++;
}

// A report: its CiA 402 code into the error field and an emergency.
void Report(const ST_ERROR_FIFO& r) {
  ST_DIAG402& d = D();
  d.uw402ErrCode = Diag402Code(r.ulModulNr, r.ulErrorCode);
  // The bit stays set until Reset, so several reports are cleared by one emergency.
  d.ub402ErrReg |= 1;
  // The diagnosis number is cut to its low 16 bits, here and in the emergency.
  PutInErrField(d.uw402ErrCode, static_cast<UNS16>(r.ulErrorNr));
  Emergency(d.uw402ErrCode, d.ub402ErrReg, static_cast<UNS16>(r.ulErrorNr), static_cast<UNS08>(r.ulInfo1),
            static_cast<UNS16>(r.ulErrorClass));
}
// The error reset: the all-zero emergency once while the register is set.
void Reset() {
  ST_DIAG402& d = D();
  d.uw402ErrCode = 0;
  // A second reset without a report in between finds the register at 0 and sends nothing.
  if (d.ub402ErrReg != 0) {
    d.ub402ErrReg = 0;
    Emergency(0, 0, 0, 0, 0);
  }
}

// Event messages: only the Diagnostic's are taken.
SGN16 EventHandler(ST_MODUL_DATA* pstModul) {
  EtcDiagEvent(D().pstDiagEntry, pstModul->pstMessageIn, Report, Reset);
  return JobEnd(pstModul, 0);
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MODUL_EVENT, EventHandler}};
// Events that come while Init runs are served after it.
ST_MODUL_WAITING stWaiting;

}  // namespace

// Finds the source's table first, then the run that holds the key: code 24 of ERR_SRC_AZ lies in
// the run 23 to 25 and gives 0x3220.
UNS16 Diag402Code(UNS32 ulSource, UNS32 ulErrorCode) {
  // The upper half of the error code is dropped, so 0x00010005 is looked up as 5.
  const UNS16 uwKey = static_cast<UNS16>(ulErrorCode);
  for (const ST_SOURCE_TABLE& t : astDiagCodes402) {
    if (t.ulSource != ulSource) continue;
    for (UNS16 i = 0; i < t.uwRuns; i++) {
      const ST_CODE_RUN& r = t.pstRuns[i];
      if (uwKey >= r.uwFirst && uwKey <= r.uwLast) return r.uwCode;
    }
    return CODE_GENERIC;
  }
  return CODE_GENERIC;
}

void QDX_Diagnostic402(void* pvModulDir) {
  // The job count 3 must match the rows of astJobs.
  static const ST_MODUL_DEF stDef = {
      "Diagnostic402", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 3, nullptr, nullptr, &stWaiting};
  QDX_ModulSkeleton(pvModulDir, &stDiag402.stModul, stDef);
}

}  // namespace sysfw
