/*
 * Keeps the diagnostic words the master reads: reports set bits in them, some reads acknowledge
 * bits, and the error reset clears them. Init first registers one common read function with the
 * database, one IDN per request and answer, and then subscribes to the two diagnostic events.
 * Later events arrive through the job table and end in the report or the reset function. Both work
 * on the words in stSc.stSoeFormalId that the read function hands out, so the change bits go
 * through QDX_ChangeBits and a read runs with interrupts held off.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"

#include <initializer_list>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "common/ErrorSources.h"

namespace sysfw {

ST_SOE_DIAGM stSoeDiagM;

namespace {

// An IDN added here also needs a case in SoE_ReadIdCXD, or the database gets 2 for it.
constexpr UNS16 auwSoeRdCxdId[] = {11, 12, 13, 129, 181, 182};
constexpr UNS16 SOE_RD_CXD_IDS = sizeof auwSoeRdCxdId / sizeof auwSoeRdCxdId[0];
// The two masks share no bit; a class with bits of both counts as an error.
constexpr UNS32 CLASS_ERRORS = 0x0335, CLASS_WARNINGS = 0x044A;
constexpr UNS16 SW_C2D_CHANGE = 0x1000, SW_C1D_LOCK = 0x2000, SW_C3D_CHANGE = 0x0800;

// Bits of a source's codes in C1D, C2D or S-0-0181.
struct ST_CODE_BIT {
  UNS32 ulSource;
  UNS32 ulCode;
  UNS16 uwBit;
};
constexpr ST_CODE_BIT astC2DBits[] = {{ERR_SRC_AW, 45, 0x0001}, {ERR_SRC_AW, 46, 0x0002}, {ERR_SRC_AW, 47, 0x0004}};
constexpr ST_CODE_BIT astManC2DBits[] = {
    {ERR_SRC_AZ, 21, 0x1000}, {ERR_SRC_AZ, 53, 0x1000}, {ERR_SRC_AZ, 22, 0x2000},
    {ERR_SRC_AZ, 42, 0x2000}, {ERR_SRC_AZ, 54, 0x2000}, {ERR_SRC_AZ, 49, 0x0100},
    {ERR_SRC_AZ, 50, 0x0200}, {ERR_SRC_AZ, 51, 0x0400}, {ERR_SRC_AZ, 52, 0x0800},
};
constexpr ST_CODE_BIT astC1DBits[] = {
    {ERR_SRC_AW, 1, 0x0080},  {ERR_SRC_AW, 2, 0x0080},  {ERR_SRC_AW, 3, 0x0080},  {ERR_SRC_AW, 8, 0x0080},
    {ERR_SRC_AW, 7, 0x0020},  {ERR_SRC_AW, 14, 0x0800}, {ERR_SRC_AW, 17, 0x0001}, {ERR_SRC_AW, 41, 0x0001},
    {ERR_SRC_AW, 54, 0x0001}, {ERR_SRC_AW, 56, 0x0001}, {ERR_SRC_AW, 42, 0x0002}, {ERR_SRC_AW, 43, 0x0004},
    {ERR_SRC_AZ, 35, 0x0100}, {ERR_SRC_AZ, 77, 0x0010}, {ERR_SRC_AZ, 17, 0x0008},
};
// Ors together the bits of the rows that match both source and code. No match gives 0, so the
// result can be merged without a test.
template <std::size_t N>
UNS16 BitsOf(const ST_CODE_BIT (&astRows)[N], UNS32 ulSource, UNS32 ulCode) {
  UNS16 uw = 0;
  for (const ST_CODE_BIT& r : astRows) {
    if (r.ulSource == ulSource && r.ulCode == ulCode) uw = static_cast<UNS16>(uw | r.uwBit);
  }
  return uw;
}

ST_SOE_DIAGM& D() { return stSoeDiagM; }
ST_SOE_FORMAL_ID& F() { return stSc.stSoeFormalId; }
UNS32 MyBox() { return QDX_BoxToClient(D().stModul.pstMyEntry->pvMessageBox); }

SGN16 JobEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) { return EtcJobEnd(pstModul, swCode); }

// Asks the database to use SoE_ReadIdCXD for the IDN at uwIdCnt. Each request gets a new tag, and
// 0 is skipped on the wrap (65535 is followed by 1), so that Init can tell this answer from a late
// one. False means that no message was to be had or that posting failed.
bool AskFctPointer() {
  ST_SOE_DIAGM& d = D();
  d.uwTag = static_cast<UNS16>(d.uwTag + 1);
  if (d.uwTag == 0) d.uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(d.pstDbEntry, MyBox(), d.uwTag, DTH_SET_FCT_POINTER, 24);
  if (p == nullptr) return false;
  p->unDth.stSetFctPointer = {0, 0, {auwSoeRdCxdId[d.uwIdCnt]}, nullptr, SoE_ReadIdCXD};
  return EtcPost(d.pstDbEntry, p);
}

// The two events of the Diagnostic, without answer.
bool Subscribe() {
  for (UNS32 ulEvent : {DIAG_EVENT_WRITE_ERROR_FIFO, DIAG_EVENT_ERROR_RESET}) {
    if (!EtcSubscribeDiagEvent(D().pstDiagEntry, MyBox(), ulEvent, MODUL_NO_ANSWER)) return false;
  }
  return true;
}

// Runs in steps: the first call looks up both modules and sends the first registration, later
// calls take one answer each and send the next. uwIdCnt runs from 0 to 5 over the six IDNs; the
// answer that raises it to 6 leads on to the subscription.
SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_SOE_DIAGM& d = D();
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    d.pstDbEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
    d.pstDiagEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Diagnostic");
    if (d.pstDbEntry == nullptr || d.pstDiagEntry == nullptr) return JobEnd(pstModul, MODUL_NO_ENTRY);
    d.uwIdCnt = 0;
    pstModul->uwZustand1 = 1;
    return AskFctPointer() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  }
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // A message other than the awaited answer is freed and the wait goes on.
  if (EtcTagOf(pstIn) != d.uwTag || pstIn->stKopf.ulServerModul != d.pstDbEntry->ulModulNumber) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  // Read before the message is freed, because the code lies inside it.
  const SGN16 sw = pstIn->stJob.swAttribut;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // Busy leaves uwIdCnt as it is, so the same IDN is requested again one tick later, under a new
  // tag.
  if (sw == MODUL_BESETZT) {
    OSTimeDly(1);
    return AskFctPointer() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  }
  if (sw < 0) return JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (++d.uwIdCnt < SOE_RD_CXD_IDS) return AskFctPointer() ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_ALLOC_FREE);
  if (!Subscribe()) return JobEnd(pstModul, MODUL_ALLOC_FREE);
  pstModul->boModulInit = 1;
  return JobEnd(pstModul, 0);
}

SGN16 Update(ST_MODUL_DATA* pstModul) { return JobEnd(pstModul, 0); }

// Event messages: only the Diagnostic's are taken.
SGN16 ErrFifoEvent(ST_MODUL_DATA* pstModul) {
  EtcDiagEvent(D().pstDiagEntry, pstModul->pstMessageIn, SoE_DiagReport, SoE_DiagReset);
  return JobEnd(pstModul, 0);
}

// Must outlive FirstCall, since the directory entry keeps its address.
ST_MODUL_PARA_OUT stParameterOut;
void FirstCall(ST_MODUL_DATA* pstModul) {
  // The two diagnosis masks (read by the PreOp to SafeOp job).
  stParameterOut.uwCnt = 2;
  stParameterOut.stModulPara[0][0] = {{97}, 1, 0, &stSc.stSoeDthId.uwC2DMask};
  stParameterOut.stModulPara[0][1] = {{98}, 1, 0, &stSc.stSoeDthId.uwC3DMask};
  pstModul->pstMyEntry->pstParameterOut = &stParameterOut;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MODUL_EVENT, ErrFifoEvent}};
// Events that come while Init runs are served after it.
ST_MODUL_WAITING stWaiting;

}  // namespace

void QDX_SoE_DiagM(void* pvModulDir) {
  // The 3 is the number of rows in astJobs and has to follow that table.
  static const ST_MODUL_DEF stDef = {
      "SoE_DiagM", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 3, FirstCall, nullptr, &stWaiting};
  QDX_ModulSkeleton(pvModulDir, &stSoeDiagM.stModul, stDef);
}

// Sorts a report by its class. One that has neither error nor warning bits changes no diagnostic
// word, but it is counted and, on VARAN, still written to flash.
void SoE_DiagReport(const ST_ERROR_FIFO& stReport) {
  ST_SOE_FORMAL_ID& f = F();
  const UNS32 c = stReport.ulErrorClass, m = stReport.ulModulNr, e = stReport.ulErrorCode;
  D().ulReports++;
  if (eEthType == ETHER_VRN) WriteErrorInSpiFlash(&stReport);
  if ((c & CLASS_ERRORS) == 0 && (c & CLASS_WARNINGS) != 0) {
    const UNS16 uwC2DBefore = f.uwC2D;
    // Class bits 0x0002, 0x0008 and 0x0040 keep their places and 0x0400 moves to 0x0080, so class
    // 0x0402 adds 0x0082. Earlier warnings stay set.
    UNS16 uwMan = static_cast<UNS16>(f.uwManC2D | (c & 0x004A) | ((c & 0x0400) ? 0x0080 : 0));
    uwMan = static_cast<UNS16>(uwMan | BitsOf(astManC2DBits, m, e));
    f.uwManC2D = uwMan;
    QDX_ChangeBits(f.uwC2D, static_cast<UNS16>(BitsOf(astC2DBits, m, e) | (uwMan != 0 ? 0x8000 : 0)), 0);
    // Comparing with the value before keeps a repeated warning from raising the change bit again;
    // a change outside the mask does not raise it either.
    if ((uwC2DBefore ^ f.uwC2D) & stSc.stSoeDthId.uwC2DMask) QDX_ChangeBits(f.uwAtStatusWord, SW_C2D_CHANGE, 0);
  } else if ((c & CLASS_ERRORS) != 0) {
    QDX_ChangeBits(f.uwAtStatusWord, SW_C1D_LOCK, 0);
    f.uwManC1D = static_cast<UNS16>(f.uwManC1D | (c & CLASS_ERRORS));
    // Bit 0x8000 goes with every error. From a cleared word, source ERR_SRC_AW with code 17 gives
    // 0x8001.
    UNS16 uwC1D = static_cast<UNS16>(f.uwC1D | 0x8000 | BitsOf(astC1DBits, m, e));
    if (m == ERR_SRC_BUS) uwC1D |= 0x1000;
    f.uwC1D = uwC1D;
  }
}

void SoE_DiagReset() {
  ST_SOE_FORMAL_ID& f = F();
  D().ulResets++;
  f.uwManC2D = 0;
  // Bit 0x8000 outlives the reset, so the master still finds it; reading S-0-0181 clears it.
  QDX_ChangeBits(f.uwC2D, 0, static_cast<UNS16>(~0x8000u));
  QDX_ChangeBits(f.uwAtStatusWord, 0, SW_C1D_LOCK);
  f.uwC1D = 0;
  f.uwManC1D = 0;
  if (eEthType == ETHER_VRN) {
    Vrn_SetErrBit(0);
    ClearErrorsInSpiFlash();
  }
}

// Returns 0 with the value stored, or 2 for a null pointer or an IDN without a case. Reading
// S-0-0011 or S-0-0129 clears nothing: errors stay until the reset.
SGN16 SoE_ReadIdCXD(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr) return 2;
  ST_SOE_FORMAL_ID& f = F();
  UNS16 uw = 0;
  // A read that acknowledges a change bit takes the value and clears the bit
  // as one step: a change the 250 us cycle makes meanwhile sets it again.
  const UNS32 ulSaved = netx51::NX51_IrqFiqLock();
  switch (punNr->ulIdNr) {
    case 11: uw = f.uwC1D; break;
    case 12:
      uw = f.uwC2D;
      QDX_ChangeBits(f.uwAtStatusWord, 0, SW_C2D_CHANGE);
      break;
    case 13:
      uw = f.uwC3D;
      QDX_ChangeBits(f.uwAtStatusWord, 0, SW_C3D_CHANGE);
      break;
    case 129: uw = f.uwManC1D; break;
    case 181:
      uw = f.uwManC2D;
      QDX_ChangeBits(f.uwC2D, 0, 0x8000);
      break;
    case 182:
      uw = f.uwManC3D;
      QDX_ChangeBits(f.uwC3D, 0, 0x8000);
      break;
    // This exit needs its own restore, or interrupts would stay off.
    default: netx51::NX51_IrqFiqRestore(ulSaved); return 2;
  }
  netx51::NX51_IrqFiqRestore(ulSaved);
  // The word is widened to 32 bits, so the upper half of the datum is 0.
  static_cast<UN_DTH_DATUM*>(pvData)->ulData = uw;
  return 0;
}

}  // namespace sysfw
