/*
 * Couples the drive to a vehicle application. Init is a chain of requests with one in flight at a
 * time: it reads the enable bit, binds eight live values by address, wires the sub-structures
 * together and only then registers the two cyclic functions. The 250 us function publishes the
 * latest error and status in turn and takes in the control word; the 10 ms function turns that
 * word and the live bits into jobs for the inverter and diagnostic modules. Event and update jobs
 * fill the error fields and user list these functions read.
 */
#include "Modules/Application.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"

namespace sysfw {

ST_APPLICATION stApplication;

namespace {

constexpr UNS32 ID_SERVICE_BITS = IdP(133);
constexpr UNS32 ID_USER_LIST_1 = IdP(30);
constexpr UNS32 ID_DUMMY = IdP(1474);

constexpr SGN16 RGRAPH_INVERTER_ON = 1;
constexpr SGN16 RGRAPH_INVERTER_OFF = 2;
constexpr UNS32 STATUS_WARNING = 0x0800, STATUS_ERROR = 0x1000, STATUS_SYSTEM_READY = 0x2000, STATUS_DC_READY = 0x4000,
                STATUS_DRIVE_ON = 0x8000;

// Values bound by address: P-0-0408, P-0-0409, S-0-0040, P-0-1352, P-0-1332.
enum { MON_P2_INDEX, MON_P2_VALUE, MON_N_IST, MON_BIN_OUTPUT, MON_BIN_INPUT, MON_DATA };
// Address, length code and bit mask are filled in by Init step 2. Row order must match the enum
// above, which serves as the index; the closing zero row is not reached by the walk.
ST_MODUL_MESSAGE stApplMonData[MON_DATA + 1] = {{IdP(408), 0, 0, 0, nullptr},  {IdP(409), 0, 0, 0, nullptr},
                                                {IdS(40), 0, 0, 0, nullptr},   {IdP(1352), 0, 0, 0, nullptr},
                                                {IdP(1332), 0, 0, 0, nullptr}, {0, 0, 0, 0, nullptr}};
// Status bits: system ready, drive enable on, DC bus ready.
enum { BIT_SYSTEM_READY, BIT_DRIVE_ON, BIT_DC_READY, MON_BITS };
ST_MODUL_MESSAGE stApplMonBits[MON_BITS + 1] = {
    {33029, 0, 0, 0, nullptr}, {33031, 0, 0, 0, nullptr}, {33030, 0, 0, 0, nullptr}, {0, 0, 0, 0, nullptr}};

ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
UNS32 ulDummy;

ST_APPLICATION& A() { return stApplication; }
ST_MODUL_DATA& M() { return stApplication.stModul; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }

// A bound value: 16 bits (length code 1) or 32 bits; 0 while unbound.
UNS32 Live(const ST_MODUL_MESSAGE& st) {
  if (st.pvAdresse == nullptr) return 0;
  return st.uwLen == 1 ? *static_cast<const UNS16*>(st.pvAdresse) : *static_cast<const UNS32*>(st.pvAdresse);
}
// Sign-extends a 16-bit value: 0xFFFF gives -1 here but 65535 from Live. The standstill window
// needs this for negative values.
SGN32 LiveSigned(const ST_MODUL_MESSAGE& st) {
  if (st.pvAdresse == nullptr) return 0;
  return st.uwLen == 1 ? *static_cast<const SGN16*>(st.pvAdresse) : *static_cast<const SGN32*>(st.pvAdresse);
}
void SetLive(const ST_MODUL_MESSAGE& st, UNS32 ul) {
  if (st.pvAdresse == nullptr) return;
  if (st.uwLen == 1)
    *static_cast<UNS16*>(st.pvAdresse) = static_cast<UNS16>(ul);
  else
    *static_cast<UNS32*>(st.pvAdresse) = ul;
}
bool Bit(int i) { return (Live(stApplMonBits[i]) & stApplMonBits[i].ulBitNr) != 0; }

UNS16* OutWords() { return stApi.pstKommVar != nullptr ? stApi.pstKommVar->OutVar.uwData : nullptr; }

// ---- Init ----

template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob, SGN16 swAttribut = 0) {
  return QDX_NewRequest<T>(pstTo, MyBox(), ulLen, swJob, swAttribut);
}

// Notes the addressee before posting, because Answered compares the reply's server module with
// pstWaitFor. A null message leaves pstWaitFor as it was.
bool Ask(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) {
  if (pvMsg == nullptr) return false;
  A().pstWaitFor = pstTo;
  return QDX_PostRequest(pstTo, pvMsg);
}

bool AskReadServiceBits() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(A().pstDbEntry, 20, DTH_READ_ELEMENT);
  if (pst == nullptr) return false;
  pst->unDth.stReadElement = {0, 0, {ID_SERVICE_BITS}, 0, 7};
  return Ask(A().pstDbEntry, pst);
}

// Row uwIdx of the value table, then of the status-bit table.
const ST_MODUL_MESSAGE& BindRow(UNS16 uwIdx) {
  return uwIdx < MON_DATA ? stApplMonData[uwIdx] : stApplMonBits[uwIdx - MON_DATA];
}
// Built from uwIdx alone, so a repeat after a busy answer asks for the same row. Type 0 goes with
// the five parameter rows, type 1 with the three status-bit rows.
bool AskBind() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(A().pstDbEntry, 16, DTH_GET_ADDRESS);
  if (pst == nullptr) return false;
  const UNS16 uwTyp = A().uwIdx < MON_DATA ? 0 : 1;
  pst->unDth.stGetAddress = {0, uwTyp, {BindRow(A().uwIdx).ulCode}};
  return Ask(A().pstDbEntry, pst);
}

struct ST_MESSAGE_TS {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SET_TS_FUNC stSetTsFunc;
};
bool AskSlot(bool bo10ms) {
  auto* pst =
      NewRequest<ST_MESSAGE_TS>(A().pstServiceEntry, MODUL_JOB_LEN + sizeof(ST_SET_TS_FUNC), SERVICE_SET_TS_FUNC);
  if (pst == nullptr) return false;
  pst->stSetTsFunc =
      bo10ms ? ST_SET_TS_FUNC{10000, iAppl10ms, &stApplication} : ST_SET_TS_FUNC{250, iAppl250us, &stApplication};
  return Ask(A().pstServiceEntry, pst);
}

// Asks for no answer and leaves pstWaitFor untouched, so Init can post two of these in a row
// without a waiting step between them.
void Subscribe(UNS32 ulEvent) {
  auto* pst = NewRequest<ST_MESSAGE_EVENT>(A().pstDiagEntry, 16, MODUL_SET_EVENT, MODUL_NO_ANSWER);
  if (pst == nullptr) return;
  pst->stEventData.ulEvent = ulEvent;
  QDX_PostMessage(QDX_BoxToClient(A().pstDiagEntry->pvMessageBox), pst);
}

SGN16 Result(SGN16 swCode) {
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}
// A request that could not be built or posted ends the job with MODUL_ALLOC_FREE; otherwise the
// step waits for the answer.
SGN16 Send(bool boSent) { return boSent ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE); }

// The answer to the request in flight: true when good (it stays in
// pstMessageIn); otherwise *psw is what the step returns (wait, asked again
// after busy, or -4 for a refusal or another module's message).
template <typename F>
bool Answered(F fResend, SGN16* psw) {
  ST_MESSAGE_DEFAULT* pst = M().pstMessageIn;
  if (pst == nullptr) {
    *psw = MODUL_STEP_BUSY;
    return false;
  }
  // A reply from any module other than the one last asked counts as a refusal, even with a good
  // attribute.
  const bool boOwn = A().pstWaitFor != nullptr && pst->stKopf.ulServerModul == A().pstWaitFor->ulModulNumber;
  const SGN16 swAttr = pst->stJob.swAttribut;
  if (boOwn && swAttr >= 0) return true;
  // The attribute was copied above because the message is released here. On the good path it is
  // kept, and the calling step must free it after reading the data.
  QDX_FreeMessage(&M().pstMessageIn);
  if (boOwn && swAttr == MODUL_BESETZT) {
    *psw = fResend() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    return false;
  }
  *psw = Result(MODUL_AUFTRAG_ERR);
  return false;
}

// Copies the bound addresses themselves, so it must run after the last row is bound. It must also
// precede the registration of the cyclic functions, which dereference several of these pointers
// without a null test.
void Wire() {
  ST_APPLICATION& a = A();
  a.stDiag.puwINUserList1 = &a.stFixData;
  a.stModulGraph.puwINControlWord = &a.stP2Interface.uwOUTControlWord;
  a.stModulGraph.pboINErrorAppl = &a.boErrorAppl;
  a.stModulGraph.pboINWarningAppl = &a.boWarningAppl;
  a.stModulGraph.pslNIst = stApplMonData[MON_N_IST].pvAdresse;
  a.stModulGraph.puwINP2Bits = &a.stP2Interface.uwOUTP2Bits;
  a.stModulGraph.puwINBinInput = stApplMonData[MON_BIN_INPUT].pvAdresse;
  ST_P2_INTERFACE& p = a.stP2Interface;
  p.puwINP2Index = stApplMonData[MON_P2_INDEX].pvAdresse;
  p.pulINP2Value = stApplMonData[MON_P2_VALUE].pvAdresse;
  p.pulINErrorCode = &a.ulErrorCode;
  p.pulINErrorInfo1 = &a.ulErrorInfo1;
  p.pulINErrorInfo2 = &a.ulErrorInfo2;
  p.pulINErrorInfo3 = &a.ulErrorInfo3;
  p.pboINErrorAppl = &a.boErrorAppl;
  p.pboINWarningAppl = &a.boWarningAppl;
  p.puwINBinInput = stApplMonData[MON_BIN_INPUT].pvAdresse;
}

SGN16 ApplInit(ST_MODUL_DATA* m) {
  ST_APPLICATION& a = A();
  SGN16 sw = 0;
  switch (m->uwZustand1) {
    case 0:
      // Released first, so that step 1 cannot take this message for the answer to the request sent
      // below.
      QDX_FreeMessage(&m->pstMessageIn);
      a.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      a.pstServiceEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
      a.pstInverterOnGraphEntry = QDX_GetModulDirEntry(m->pstModulDir, "InverterOnGraph");
      a.pstDiagEntry = QDX_GetModulDirEntry(m->pstModulDir, "Diagnostic");
      if (a.pstDbEntry == nullptr || a.pstServiceEntry == nullptr || a.pstInverterOnGraphEntry == nullptr ||
          a.pstDiagEntry == nullptr)
        return Result(MODUL_NO_ENTRY);
      m->uwZustand1 = 1;
      return Send(AskReadServiceBits());
    case 1: {
      if (!Answered([] { return AskReadServiceBits(); }, &sw)) return sw;
      const UNS32 ul = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stReadElementRet.unData.ulData;
      QDX_FreeMessage(&m->pstMessageIn);
      // Set on the passive path too: the module then counts as initialised, but the cyclic
      // functions are not registered and, with boApplStart unset, updates and events change
      // nothing.
      m->boModulInit = 1;
      if (!(ul & APPL_START_BIT)) return Result(0);  // passive
      a.boApplStart = 1;
      a.uwIdx = 0;
      m->uwZustand1 = 2;
      return Send(AskBind());
    }
    case 2: {
      if (!Answered([] { return AskBind(); }, &sw)) return sw;
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stGetAddressRet;
      ST_MODUL_MESSAGE& row = const_cast<ST_MODUL_MESSAGE&>(BindRow(a.uwIdx));
      row.pvAdresse = r.pvAddress;
      row.uwLen = r.uwLen;
      row.ulBitNr = r.ulBitNr;
      QDX_FreeMessage(&m->pstMessageIn);
      if (row.pvAdresse == nullptr) return Result(MODUL_AUFTRAG_ERR);
      // Indexes 0 to 4 are value rows and 5 to 7 status bits; after row 7 the index becomes 8 and
      // the walk ends.
      if (++a.uwIdx < UNS16(MON_DATA) + UNS16(MON_BITS)) return Send(AskBind());
      Wire();
      m->uwZustand1 = 3;
      return Send(AskSlot(true));
    }
    case 3:
      if (!Answered([] { return AskSlot(true); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 4;
      return Send(AskSlot(false));
    case 4:
      if (!Answered([] { return AskSlot(false); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      Subscribe(DIAG_EVENT_WRITE_ERROR_FIFO);
      Subscribe(DIAG_EVENT_ERROR_RESET);
      return Result(0);
    default: return Result(MODUL_DEFAULT);
  }
}

// The vehicle user list: its first elements replace those held.
SGN16 ApplUpdate(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  SGN16 swResult = 0;
  if (pst->stUpdate.uwParameterTyp != 0 || pst->stUpdate.unParameterNr != ID_USER_LIST_1) {
    swResult = MODUL_AUFTRAG_ERR;
  } else if (A().boApplStart) {
    const auto* pubList = reinterpret_cast<const UNS08*>(&pst->stUpdate.unData);
    UNS16 uwLen = 0;
    std::memcpy(&uwLen, pubList, 2);
    // The length is taken to include the 4 bytes before the first element: 26 yields 11 words, 30
    // yields 13 and is cut to 11, and 10 yields 3, leaving the other eight words as they were.
    // Lengths up to 4 copy nothing.
    UNS32 ulCount = uwLen > 4 ? (uwLen - 4u) / 2u : 0;
    if (ulCount > APPL_USER_LIST_WORDS) ulCount = APPL_USER_LIST_WORDS;
    std::memcpy(A().stFixData.uwParam, pubList + 4, ulCount * 2);
  }
  QDX_FreeMessage(&m->pstMessageIn);
  return Result(swResult);
}

SGN16 ApplEvent(ST_MODUL_DATA* m) {
  ST_APPLICATION& a = A();
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(m->pstMessageIn);
  // Events come in as requests, so the diagnostic module is looked for in the client field, where
  // Answered checks the server field. The null test covers an event that arrives before Init has
  // found the entry.
  const bool boFromDiag =
      a.pstDiagEntry != nullptr && pst->stKopf.ulClientModul == QDX_BoxToClient(a.pstDiagEntry->pvMessageBox);
  if (boFromDiag && a.boApplStart && pst->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO) {
    const ST_ERROR_FIFO& e = pst->stErrorEvent.stErrorFifo;
    a.ulErrorCode = e.ulErrorNr;
    a.ulErrorInfo1 = e.ulInfo1;
    a.ulErrorInfo2 = e.ulInfo2;
    a.ulErrorInfo3 = e.ulInfo3;
    // The output words take only the low 16 bits, 0x00012345 becoming 0x2345; the full values stay
    // in the fields above for the 250 us function.
    if (UNS16* puw = OutWords()) {
      puw[19] = static_cast<UNS16>(e.ulErrorNr);
      puw[20] = static_cast<UNS16>(e.ulInfo1);
      puw[21] = static_cast<UNS16>(e.ulInfo2);
      puw[22] = static_cast<UNS16>(e.ulInfo3);
    }
    // Errors win over warnings: class 0x003 hits both masks, bit 0 in 0x335 and bit 1 in 0x00A,
    // and sets only boErrorAppl.
    if (e.ulErrorClass & APPL_ERROR_CLASSES)
      a.boErrorAppl = 1;
    else if (e.ulErrorClass & APPL_WARNING_CLASSES)
      a.boWarningAppl = 1;
    // Keeps the first 20 errors since the last reset; later ones still update the latest-error
    // fields.
    if (a.uwErrorCnt < APPL_ERROR_FIFO) a.stErrorFifo[a.uwErrorCnt++] = e;
  } else if (boFromDiag && a.boApplStart && pst->ulEvent == DIAG_EVENT_ERROR_RESET) {
    a.boErrorAppl = 0;
    a.boWarningAppl = 0;
    a.uwErrorCnt = 0;
    a.ulErrorCode = a.ulErrorInfo1 = a.ulErrorInfo2 = a.ulErrorInfo3 = 0;
    // Clearing swError and uwError re-arms the one-time reports of iAppl10ms and CheckUserList.
    a.stModulGraph.swError = 0;
    a.stDiag.uwError = 0;
  }
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astApplJobs[] = {{MODUL_INIT, ApplInit}, {MODUL_UPDATE, ApplUpdate}, {MODUL_EVENT, ApplEvent}};

void FirstCall(ST_MODUL_DATA* m) {
  stParameterIn.uwCnt = 1;
  stParameterIn.ulParameterNr[0][0] = ID_USER_LIST_1;
  m->pstMyEntry->pstParameterIn = &stParameterIn;
  stModulParameter.uwCnt = 1;
  stModulParameter.stModulPara[0][0] = {{ID_DUMMY}, 2, 0, &ulDummy};
  m->pstMyEntry->pstParameterOut = &stModulParameter;
  A().ulRetryMs = APPL_RETRY_MS;
}

constexpr ST_MODUL_DEF stApplDef = {"Application", sizeof(ST_MESSAGE_DEFAULT),
                                    nullptr,       0,
                                    astApplJobs,   sizeof(astApplJobs) / sizeof(astApplJobs[0]),
                                    FirstCall,     nullptr};

// ---- the 10 ms function ----

// The job of a held condition: sent when it turns true, then at most every
// retry interval while it holds. False when no message could be allocated.
bool SendWhileHeld(ST_APPL_SEND& st, bool boCondition, ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob) {
  // Dropping the hold lets the next rise send at once, even inside the retry interval.
  if (!boCondition) {
    st.boHeld = 0;
    return true;
  }
  const UNS32 ulNow = GetTimems();
  // Unsigned subtraction survives a timer wrap: last 0xFFFFFF00 and now 0x00000100 give 512 ms,
  // past the 500 ms limit.
  if (st.boHeld && ulNow - st.ulLastMs < A().ulRetryMs) return true;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pst == nullptr) return false;  // tried again at the next call
  QDX_FillRequest(pst, pstTo->ulModulNumber, MyBox(), 0, MODUL_JOB_LEN, swJob, MODUL_NO_ANSWER);
  QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst);
  st.boHeld = 1;
  st.ulLastMs = ulNow;
  st.ulSent++;
  return true;
}

void CheckUserList(ST_APPLICATION& a) {
  const auto& u = a.stFixData.st;
  // The group's bit blocks repeats until a reset event clears it, and the first failing test picks
  // the detail: swDCup 500 with swDCdown 600 gives 1, swDCup 1200 with swDCdown 600 gives 2.
  if (!(a.stDiag.uwError & 0x1)) {
    SGN32 slDetail = 0;
    if (!(u.swDCdown < u.swDCup))
      slDetail = 1;
    else if (!(u.swDCup <= 1000 && u.swDCdown >= 0))
      slDetail = 2;
    else if (!(u.swDCUpfirst <= u.swDCup && u.swDCdown <= u.swDCdownfirst))
      slDetail = 8;
    if (slDetail != 0) {
      QDX_SetError(ERR_SRC_SFKT, 1, ERROR_AZ_MODUL, 1, 3, slDetail, 0);
      a.stDiag.uwError |= 0x1;
    }
  }
  // Tested independently of the first group, so one call can raise both errors. Equal limits fail
  // too: 90 and 90 for the IGBT pair give detail 2.
  if (!(a.stDiag.uwError & 0x2)) {
    SGN32 slDetail = 0;
    if (!(u.swIGBTTempMaxTorque < u.swIGBTTempMinTorque))
      slDetail = 2;
    else if (!(u.swMotorTempMaxTorque < u.swMotorTempMinTorque))
      slDetail = 3;
    else if (!(u.swInverterTempMaxTorque < u.swInverterTempMinTorque))
      slDetail = 4;
    if (slDetail != 0) {
      QDX_SetError(ERR_SRC_SFKT, 1, ERROR_AZ_MODUL, 2, 1, slDetail, 0);
      a.stDiag.uwError |= 0x2;
    }
  }
}

}  // namespace

void iAppl10ms(void* pvArg) {
  auto& a = *static_cast<ST_APPLICATION*>(pvArg);
  ST_MODUL_GRAPH& g = a.stModulGraph;
  // Stops at 30 so the counter cannot overflow; the 30th call is the first to run the logic below.
  if (g.swZaehler < APPL_START_DELAY) g.swZaehler++;
  if (g.swZaehler >= APPL_START_DELAY) {
    const UNS16 uwCw = *g.puwINControlWord;
    const bool boDriveOn = Bit(BIT_DRIVE_ON);
    const bool boDcReady = Bit(BIT_DC_READY);
    const SGN32 slN = LiveSigned(stApplMonData[MON_N_IST]);
    const bool boStandstill = slN >= -APPL_STANDSTILL && slN <= APPL_STANDSTILL;
    const bool boInput = (Live(stApplMonData[MON_BIN_INPUT]) & 0x1) != 0;
    const bool boEnable = (uwCw & APPL_CW_ENABLE) == APPL_CW_ENABLE;
    // A reset is asked for only with the drive off, and it holds back a switch-on in the same
    // pass.
    const bool boReset = (*g.pboINErrorAppl || *g.pboINWarningAppl) && !boDriveOn && (uwCw & APPL_CW_ERROR_RESET);
    bool boOk = SendWhileHeld(a.stSendReset, boReset, a.pstDiagEntry, DIAG_ERR_RESET);
    // Standstill is demanded only until the first switch-on job has gone out; after that boRFFirst
    // allows switching on while turning.
    const bool boOn = !boReset && Bit(BIT_SYSTEM_READY) && boDcReady && !boDriveOn && (boStandstill || g.boRFFirst) &&
                      boEnable && boInput && (*g.puwINP2Bits & 0x1);
    // Losing the enable while turning leaves the drive on until the speed falls within the
    // standstill window.
    const bool boOff = !boReset && boDcReady && boDriveOn && boStandstill && !(boInput && boEnable);
    // SendWhileHeld also returns true when nothing was due, so the count shows whether a job
    // really went out.
    const UNS32 ulOnSent = a.stSendOn.ulSent;
    // The call stands left of &&, so it runs even when an earlier one failed.
    boOk = SendWhileHeld(a.stSendOn, boOn, a.pstInverterOnGraphEntry, RGRAPH_INVERTER_ON) && boOk;
    if (a.stSendOn.ulSent != ulOnSent) g.boRFFirst = 1;
    boOk = SendWhileHeld(a.stSendOff, boOff, a.pstInverterOnGraphEntry, RGRAPH_INVERTER_OFF) && boOk;
    if (!boOk && g.swError != 12) {
      QDX_SetError(ERR_SRC_SFKT, 1, ERROR_AZ_MODUL, 12, 1, 0, 0);
      g.swError = 12;
    }
  }
  stApi.stIo.uwEaOutMask = 4;
  // Latches at the first system-ready; the user list check starts with the call after that.
  if (!a.boBootOK) {
    a.boBootOK = Bit(BIT_SYSTEM_READY);
    return;
  }
  CheckUserList(a);
}

void iAppl250us(void* pvArg) {
  auto& a = *static_cast<ST_APPLICATION*>(pvArg);
  ST_P2_INTERFACE& p = a.stP2Interface;
  UNS32 ul = 0;
  // One value per call: a full round of indexes 0 to 4 takes five calls, 1.25 ms. Index 4 reaches
  // the default branch.
  switch (p.uwIndex) {
    case 0: ul = *p.pulINErrorCode; break;
    case 1: ul = *p.pulINErrorInfo1; break;
    case 2: ul = *p.pulINErrorInfo2; break;
    case 3: ul = *p.pulINErrorInfo3; break;
    default:
      if (*p.pboINWarningAppl) ul |= STATUS_WARNING;
      if (*p.pboINErrorAppl) ul |= STATUS_ERROR;
      if (Bit(BIT_SYSTEM_READY)) ul |= STATUS_SYSTEM_READY;
      if (Bit(BIT_DC_READY)) ul |= STATUS_DC_READY;
      if (Bit(BIT_DRIVE_ON)) ul |= STATUS_DRIVE_ON;
      // Input bits 0 and 1 move to bits 16 and 17: system ready, DC ready and input 1 together
      // give 0x16000.
      ul |= (Live(stApplMonData[MON_BIN_INPUT]) & 0x3u) << 16;
      break;
  }
  p.ulOUTP2Value = ul;
  p.uwOUTP2Index = p.uwIndex;
  p.uwIndex = p.uwIndex >= 4 ? 0 : static_cast<UNS16>(p.uwIndex + 1);
  // The value is taken only while the selector reads 0; otherwise the last words hold. 0x0003E000
  // splits into control word 0xE000 and bits 3, where bit 0 permits switch-on and bit 1 drives the
  // output below.
  if (Live(stApplMonData[MON_P2_INDEX]) == 0) {
    const UNS32 ulV = Live(stApplMonData[MON_P2_VALUE]);
    p.uwOUTControlWord = static_cast<UNS16>(ulV);
    p.uwOUTP2Bits = static_cast<UNS16>(ulV >> 16);
  }
  if (pstSC1Ctrl != nullptr) {
    pstSC1Ctrl->uwReserve[4] = p.uwOUTP2Index;
    pstSC1Ctrl->uwReserve[5] = static_cast<UNS16>(p.ulOUTP2Value);
    pstSC1Ctrl->uwReserve[6] = static_cast<UNS16>(p.ulOUTP2Value >> 16);
  }
  SetLive(stApplMonData[MON_BIN_OUTPUT], (p.uwOUTP2Bits & 0x2) ? 4 : 0);
  if (UNS16* puw = OutWords()) puw[23] = stApi.stIo.uwEaOutMask;
}

void QDX_Application(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stApplication.stModul, stApplDef); }

}  // namespace sysfw
