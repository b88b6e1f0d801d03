/*
 * Switches a drive into a setup mode and back as a message-driven task that handles one job at a
 * time. A job is a step function: it posts a request to another module, returns busy and runs
 * again when the answer reaches the task's box, with uwZustand1 telling it where to go on. A 1 ms
 * time-slot handler acts beside the task while the setup status bit is set, and shares stSetup
 * with it. The init job has to succeed before setup can be switched on. Certain Diagnostic error
 * events start the off job without a requester, to restore the saved mode and source.
 */
#include "Global/System/Modules/Setup.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"

namespace sysfw {

ST_SETUP stSetup;

namespace {

constexpr UNS32 ID_SOURCE_RF = IdP(28);           // P-0-0028
constexpr UNS32 ID_KOMM_UEBERWACHUNG = IdP(375);  // P-0-0375, the tool's life counter
constexpr UNS32 ID_KOMM_TIMEOUT = IdP(376);       // P-0-0376, watchdog time in ms
constexpr UNS32 ID_AKT_BA = IdP(7237);            // SystemCommand's active operation-mode index

// Real-time status bits of the control processor's setpoint stop, and the
// control bits that enable each direction of travel again.
constexpr UNS16 RT_STOP_POS = 0x8000;
constexpr UNS16 RT_STOP_NEG = 0x0100;
constexpr UNS32 CTRL_TRAVEL_POS = 0x10000;  // CMD_STOP_POS
constexpr UNS32 CTRL_TRAVEL_NEG = 0x20000;  // CMD_STOP_NEG

// The zero ends the list: SetupOn reads entry after entry until it meets it. A further limit goes
// in front of the zero and needs its own case in SetupOn's inner switch, otherwise its value is
// read and dropped.
constexpr UNS32 ulSetupData[5] = {IdS(38), IdS(39), IdS(82), IdS(83), 0};

ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_MESSAGE_OUT stMonitorMessage;  // drive enable on, bound at Init

ST_MODUL_DATA& M() { return stSetup.stModul; }
// Goes into requests as the client, which is how TakeWhileRunning tells an answer to this module
// from a foreign request.
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }
UNS32 BoxOf(const ST_MODUL_DIRECTORY_ENTRY* pst) { return QDX_BoxToClient(pst->pvMessageBox); }

// Reads the live status through the address SetupInit got from the database, so no request is
// needed. A length of 1 means a 16-bit word, anything else is read as 32 bits. ulBitNr is applied
// as a mask, not as a bit position.
bool DriveEnabled() {
  const ST_MODUL_MESSAGE& st = stMonitorMessage.stModulMessage[0][0];
  if (st.pvAdresse == nullptr) return false;
  const UNS32 ul = st.uwLen == 1 ? *static_cast<const UNS16*>(st.pvAdresse) : *static_cast<const UNS32*>(st.pvAdresse);
  return (ul & st.ulBitNr) != 0;
}

// Cut to 16 bits, so times are compared only by their 16-bit difference, which stays right across
// the wrap: from 65530 to 4 is 10 ms.
UNS16 NowMs() { return static_cast<UNS16>(GetTimems()); }

// ---- requests ----

// Allocates a request to pstTo, fills its head and job; nullptr without memory.
template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob, SGN16 swAttribut = 0) {
  return QDX_NewRequest<T>(pstTo, MyBox(), ulLen, swJob, swAttribut);
}

// Posts a request whose answer the job waits for.
bool Ask(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) {
  if (pvMsg == nullptr) return false;
  // Answered compares this entry's module number with the sender of the next answer.
  stSetup.pstWaitFor = pstTo;
  return QDX_PostRequest(pstTo, pvMsg);
}

// Builds one of two payloads: an address request, which uses uwTyp, or an element read for the
// other jobs, which ignores it.
bool AskDb(SGN16 swJob, UNS32 ulId, UNS16 uwTyp = 0) {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stSetup.pstDbEntry, swJob == DTH_GET_ADDRESS ? 16 : 20, swJob);
  if (pst == nullptr) return false;
  if (swJob == DTH_GET_ADDRESS) {
    pst->unDth.stGetAddress = {0, uwTyp, {ulId}};
  } else {
    pst->unDth.stReadElement = {0, 0, {ulId}, 0, 7};
  }
  return Ask(stSetup.pstDbEntry, pst);
}

// Hands the database this module's write and read functions for P-0-0375, so that accesses to it
// end in the uwKommUeberwachung fields that iSetup1ms works on.
bool AskFctPointer() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stSetup.pstDbEntry, 24, DTH_SET_FCT_POINTER);
  if (pst == nullptr) return false;
  pst->unDth.stSetFctPointer = {0, 0, {ID_KOMM_UEBERWACHUNG}, iSetupWrParameter, iSetupRdParameter};
  return Ask(stSetup.pstDbEntry, pst);
}

bool AskModeChange(UNS16 uwMode) {
  auto* pst = NewRequest<ST_MESSAGE_SYST>(stSetup.pstSysEntry, 12, SYS_CHANGE_OPERATION_MODE);
  if (pst == nullptr) return false;
  std::memcpy(pst->unData.ubData, &uwMode, sizeof uwMode);  // stOperationMode.uwOperationMode
  return Ask(stSetup.pstSysEntry, pst);
}

// Sends the attribute that SetupOn stored from its read of the same parameter, so that read has to
// come before this write.
bool AskSourceRf(UNS16 uwValue) {
  auto* pst = NewRequest<ST_MESSAGE_UPDATE>(stSetup.pstRgraphEntry, 28, MODUL_UPDATE);
  if (pst == nullptr) return false;
  pst->stUpdate.uwParameterTyp = 0;
  pst->stUpdate.unParameterNr = ID_SOURCE_RF;
  pst->stUpdate.unAttribut = static_cast<UNS32>(stSetup.slAttrID32796);
  pst->stUpdate.uwParSet = 0;
  pst->stUpdate.unData.ulData = uwValue;
  return Ask(stSetup.pstRgraphEntry, pst);
}

// Subscribes to (or leaves) the Diagnostic module's event 0; no answer.
void TellDiagnostic(SGN16 swJob) {
  auto* pst = NewRequest<ST_MESSAGE_EVENT>(stSetup.pstDiagEntry, 16, swJob, MODUL_NO_ANSWER);
  if (pst == nullptr) return;
  pst->stEventData.ulEvent = DIAG_EVENT_WRITE_ERROR_FIFO;
  // Posted directly and not through Ask: pstWaitFor stays as it is and the step can go on to its
  // next request at once.
  QDX_PostMessage(BoxOf(stSetup.pstDiagEntry), pst);
}

// ---- job steps ----

SGN16 Result(SGN16 swCode) {
  // The code travels to the requester in the answer's swAttribut. A restore has no answer message,
  // so there only the returned step result counts.
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// The answer to the request in flight. True when it is good (it stays in
// pstMessageIn for the step); otherwise *psw is what the step returns: wait
// (nothing yet, or asked again after a busy answer) or the job's failure (a
// refusal, or a message from another module than the addressee).
template <typename F>
bool Answered(F fResend, SGN16* psw) {
  ST_MESSAGE_DEFAULT* pst = M().pstMessageIn;
  if (pst == nullptr) {
    *psw = MODUL_STEP_BUSY;
    return false;
  }
  const bool boOwn = stSetup.pstWaitFor != nullptr && pst->stKopf.ulServerModul == stSetup.pstWaitFor->ulModulNumber;
  const SGN16 swAttr = pst->stJob.swAttribut;
  // The message stays allocated on this path; the calling step copies what it needs and then frees
  // it.
  if (boOwn && swAttr >= 0) return true;
  QDX_FreeMessage(&M().pstMessageIn);
  if (boOwn && swAttr == MODUL_BESETZT) {
    // Asked again a millisecond later: a partner that stays busy (the
    // database while the EEPROM is written) must not hold the processor.
    OSTimeDly(1);
    *psw = fResend() ? MODUL_STEP_BUSY : Result(MODUL_AUFTRAG_ERR);
    return false;
  }
  *psw = Result(MODUL_AUFTRAG_ERR);
  return false;
}

// Ends a step that has just asked something: a posted request means wait for the answer, a failed
// one ends the job with an error.
SGN16 Send(bool boSent) { return boSent ? MODUL_STEP_BUSY : Result(MODUL_AUFTRAG_ERR); }

// Finds the partner modules, fetches the address of the drive-enable status, starts the 1 ms
// handler and hooks P-0-0375. boModulInit is set only after the last good answer, and SetupOn
// refuses to work without it.
SGN16 SetupInit(ST_MODUL_DATA* m) {
  SGN16 sw = 0;
  ST_SETUP& s = stSetup;
  ST_MODUL_MESSAGE& stRow = stMonitorMessage.stModulMessage[0][0];
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      s.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      s.pstSysEntry = QDX_GetModulDirEntry(m->pstModulDir, "SystemCommand");
      s.pstRgraphEntry = QDX_GetModulDirEntry(m->pstModulDir, "InverterOnGraph");
      s.pstDiagEntry = QDX_GetModulDirEntry(m->pstModulDir, "Diagnostic");
      if (s.pstDbEntry == nullptr || s.pstSysEntry == nullptr || s.pstRgraphEntry == nullptr ||
          s.pstDiagEntry == nullptr)
        return Result(MODUL_NO_ENTRY);
      // The state moves on before the request goes out, so the next run of the step lands in the
      // case that takes the answer.
      m->uwZustand1 = 1;
      return Send(AskDb(DTH_GET_ADDRESS, stRow.ulCode, 1));
    case 1: {
      if (!Answered([&] { return AskDb(DTH_GET_ADDRESS, stRow.ulCode, 1); }, &sw)) return sw;
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stGetAddressRet;
      stRow.pvAdresse = r.pvAddress;
      stRow.uwLen = r.uwLen;
      stRow.ulBitNr = r.ulBitNr;
      // r refers into the message, so the three fields have to be copied before it is freed.
      QDX_FreeMessage(&m->pstMessageIn);
      // The handler may run from here on, but it returns at once until SetupOn sets
      // STATUS_INT_SETUP.
      if (QDX_SetTimeSlotSystem(iSetup1ms, &s, TS_1MS) != 0) return Result(MODUL_AUFTRAG_ERR);
      m->uwZustand1 = 2;
      return Send(AskFctPointer());
    }
    case 2:
      if (!Answered([&] { return AskFctPointer(); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      m->boModulInit = 1;
      return Result(0);
    default: return Result(MODUL_DEFAULT);
  }
}

// Saves the old operation mode and switches to mode 9, saves the old drive-enable source and
// switches that, then arms the watchdog and loads the limits. Each old value is read before the
// request that replaces it.
SGN16 SetupOn(ST_MODUL_DATA* m) {
  SGN16 sw = 0;
  ST_SETUP& s = stSetup;
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      if (!m->boModulInit) return Result(MODUL_AUFTRAG_ERR);
      // Already on counts as success. Running the steps again would read mode 9 as the active one
      // and overwrite the saved mode, leaving SetupOff nothing to go back to.
      if (stApi.ulStatusInt & STATUS_INT_SETUP) return Result(0);
      if (DriveEnabled()) return Result(SETUP_ERR_DRIVE_ENABLED);
      m->uwZustand1 = 1;
      return Send(AskDb(DTH_GET_ADDRESS, ID_AKT_BA));
    case 1: {
      if (!Answered([&] { return AskDb(DTH_GET_ADDRESS, ID_AKT_BA); }, &sw)) return sw;
      const void* pv = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stGetAddressRet.pvAddress;
      QDX_FreeMessage(&m->pstMessageIn);
      if (pv == nullptr) return Result(MODUL_AUFTRAG_ERR);
      // pv is the address of the index itself, not a place in the message, so it still holds after
      // the message is freed.
      s.uwAktBa = *static_cast<const UNS16*>(pv);
      m->uwZustand1 = 2;
      return Send(AskModeChange(SETUP_OPERATION_MODE));
    }
    case 2:
      if (!Answered([&] { return AskModeChange(SETUP_OPERATION_MODE); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      s.boSession = 1;  // from here the mode is 9: off or the error event give the saved one back
      m->uwZustand1 = 3;
      return Send(AskDb(DTH_READ_ELEMENT, ID_SOURCE_RF));
    case 3: {
      if (!Answered([&] { return AskDb(DTH_READ_ELEMENT, ID_SOURCE_RF); }, &sw)) return sw;
      const ST_READ_ELEMENT_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stReadElementRet;
      // Value and attribute are kept together, since SetupOff writes the parameter back with both.
      s.uwDataID32796 = r.unData.uwData;
      s.slAttrID32796 = static_cast<SGN32>(r.unAttribut.ul);
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 4;
      return Send(AskSourceRf(SETUP_SOURCE_RF_DATABASE));
    }
    case 4:
      if (!Answered([&] { return AskSourceRf(SETUP_SOURCE_RF_DATABASE); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      TellDiagnostic(MODUL_SET_EVENT);
      // Counter value and time are taken as the watchdog's starting point before the status bit is
      // set. With the bit set first, iSetup1ms could measure against the time of an earlier
      // session and expire at once.
      s.uwKommUeberwachungAlt = s.uwKommUeberwachungWr;
      s.uwKommTimeout = NowMs();
      QDX_SetStatusInt(STATUS_INT_SETUP);
      s.uwIdx = 0;
      m->uwZustand1 = 5;
      return Send(AskDb(DTH_READ_DATA_INT, ulSetupData[0]));
    case 5: {
      // uwIdx still names the row that was asked for, so a busy answer repeats the same read.
      if (!Answered([&] { return AskDb(DTH_READ_DATA_INT, ulSetupData[s.uwIdx]); }, &sw)) return sw;
      // The limits as the database holds them, unscaled.
      const UN_DTH_DATUM d = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stReadElementRet.unData;
      QDX_FreeMessage(&m->pstMessageIn);
      // Torque limits are taken from the 16-bit member of the datum, speed limits from the 32-bit
      // one.
      switch (ulSetupData[s.uwIdx]) {
        case IdS(82): stApi.stSollIst.swTorqLimPos = d.swData; break;
        case IdS(83): stApi.stSollIst.swTorqLimNeg = d.swData; break;
        case IdS(38): stApi.stSollIst.slNlimPos = d.slData; break;
        case IdS(39): stApi.stSollIst.slNlimNeg = d.slData; break;
        default: break;
      }
      s.uwIdx++;
      // The state stays 5 for the whole list. After row 3 the index becomes 4, the entry there is
      // 0 and the job ends well.
      if (ulSetupData[s.uwIdx] == 0) return Result(0);
      return Send(AskDb(DTH_READ_DATA_INT, ulSetupData[s.uwIdx]));
    }
    default: return Result(MODUL_DEFAULT);
  }
}

// Setup off, and the restore of the error event (without the checks and
// without an answer): the saved operation mode and drive-enable source back,
// the event left.
SGN16 SetupOff(ST_MODUL_DATA* m) {
  SGN16 sw = 0;
  ST_SETUP& s = stSetup;
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      // A requested off is refused while the drive is enabled; the restore after an error goes
      // ahead regardless.
      if (!s.boRestore) {
        // Nothing to give back: setup mode is off and no mode change is left over.
        if (!(stApi.ulStatusInt & STATUS_INT_SETUP) && !s.boSession) return Result(0);
        if (DriveEnabled()) return Result(SETUP_ERR_DRIVE_ENABLED);
      }
      // Done before any request, so the 1 ms handler stops acting and both travel directions are
      // enabled again before the mode changes back.
      iClrSetupMode();
      // boSession decides here, not the status bit, which can be clear while mode 9 is still
      // active: the watchdog clears it by itself, and SetupOn can fail between the mode change and
      // setting the bit.
      if (!s.boSession) return Result(0);
      m->uwZustand1 = 1;
      return Send(AskModeChange(s.uwAktBa));
    case 1:
      if (!Answered([&] { return AskModeChange(s.uwAktBa); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 2;
      return Send(AskSourceRf(s.uwDataID32796));
    case 2:
      if (!Answered([&] { return AskSourceRf(s.uwDataID32796); }, &sw)) return sw;
      QDX_FreeMessage(&m->pstMessageIn);
      TellDiagnostic(MODUL_CLR_EVENT);
      // Cleared only after both partners gave good answers. If one refuses, the session stays open
      // and a later off job runs the whole restore again.
      s.boSession = 0;
      if (s.boRestore) s.ulRestores++;
      return Result(0);
    default: return Result(MODUL_DEFAULT);
  }
}

// Accepts a new watchdog time for P-0-0376 and answers any other parameter with MODUL_DEFAULT. A
// value of 500 turns the watchdog on with 500 ms, 0 turns it off. The fields are copied out first
// because the message is freed before they are used.
SGN16 SetupUpdate(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  const bool boOwn = pst->stUpdate.uwParameterTyp == 0 && pst->stUpdate.unParameterNr == ID_KOMM_TIMEOUT;
  const UNS16 uw = pst->stUpdate.unData.uwData[0];
  QDX_FreeMessage(&m->pstMessageIn);
  if (!boOwn) return Result(MODUL_DEFAULT);
  stSetup.uwTimeoutKommUeberwachung = uw;
  stSetup.boKommUeberwachung = uw != 0;
  return Result(0);
}

constexpr ST_MODUL_JOB astSetupJobs[] = {
    {MODUL_INIT, SetupInit}, {MODUL_UPDATE, SetupUpdate}, {SETUP_ON, SetupOn}, {SETUP_OFF, SetupOff}};

// For a job that is not in the table the nullptr goes on to QDX_ModulTakeRequest as it is.
PF_MODUL_STEP FindJob(SGN16 swJob) {
  for (const ST_MODUL_JOB& st : astSetupJobs)
    if (st.swJob == swJob) return st.pfStep;
  return nullptr;
}

// ---- dispatcher ----

void EndJob(SGN16 swStep) {
  // Null for a restore, which nobody asked for and nobody gets an answer to.
  if (M().pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(M().pstMessageOut, swStep, M().ulStartTime, M().ulTimeout, &M().ulMaxTime);
    M().pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&M().pstMessageIn);
  // Zero marks the module as idle; QDX_Setup looks at it to choose between taking a new request
  // and feeding the running job.
  M().uwZustand0 = 0;
  M().pfFunc = nullptr;
  stSetup.pstWaitFor = nullptr;
  // Reset with the job, so that the next requested off goes through its checks again.
  stSetup.boRestore = 0;
}

// Runs the job by one step. Busy leaves it open until the next answer arrives, any other result
// closes it.
void RunStep() {
  const SGN16 sw = M().pfFunc(&M());
  if (sw != MODUL_STEP_BUSY) EndJob(sw);
}

void Begin(PF_MODUL_STEP pfStep, ST_MESSAGE_DEFAULT* pstIn, ST_MESSAGE_DEFAULT* pstAnswer) {
  QDX_ModulStartJob(&M(), pfStep, pstIn, pstAnswer);
  RunStep();
}

// An error event of the Diagnostic module that ends a setup session.
bool EndsSetup(const ST_MESSAGE_DEFAULT* pst) {
  // Job and sender are checked before the message is read as a Diagnostic event, because other
  // messages need not have that layout.
  if (pst->stJob.swJob != MODUL_EVENT || stSetup.pstDiagEntry == nullptr ||
      pst->stKopf.ulClientModul != BoxOf(stSetup.pstDiagEntry))
    return false;
  const auto* pstEv = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(pst);
  // The class is tested as a bit mask: class 1 gives 1 & 0x335 = 1 and ends setup, class 2 gives 0
  // and does not.
  return pstEv->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO && (pstEv->stErrorEvent.uwErrorClass & SETUP_ERROR_CLASSES) != 0;
}

void StartRestore() {
  // Cleared even if there turns out to be nothing to restore; otherwise the task would come back
  // here after every message it handles while idle.
  stSetup.boRestorePending = 0;
  if (!stSetup.boSession && !(stApi.ulStatusInt & STATUS_INT_SETUP)) return;
  stSetup.boRestore = 1;
  Begin(SetupOff, nullptr, nullptr);
}

void TakeRequest(ST_MESSAGE_DEFAULT* pst) {
  if (pst->stJob.swJob == MODUL_EVENT) {
    // Events come from the Diagnostic module, never from the own box.
    const bool boRestore = EndsSetup(pst);
    // The event is judged before it is freed, and freed before the restore starts, since the
    // restore works from stSetup alone.
    QDX_FreeMessage(&pst);
    if (boRestore) StartRestore();
    return;
  }
  if (QDX_ModulTakeRequest(&M(), pst, FindJob(pst->stJob.swJob), sizeof(ST_MESSAGE_DEFAULT))) RunStep();
}

// While a job runs: its answers go to the step; an error event is kept for
// after the job; other requests are sent back busy.
bool TakeWhileRunning(ST_MESSAGE_DEFAULT* pst) {
  if (pst->stKopf.ulClientModul == MyBox()) {
    // The running step now owns the answer; it is freed in Answered, in the step itself or at the
    // latest in EndJob.
    M().pstMessageIn = pst;
    return true;
  }
  if (pst->stJob.swJob == MODUL_EVENT) {
    // Only a flag is kept, so several error events during one job lead to a single restore. One
    // that arrives during a restore finds nothing left to do once that has succeeded.
    if (EndsSetup(pst)) stSetup.boRestorePending = 1;
    QDX_FreeMessage(&pst);
    return false;
  }
  QDX_ModulReject(pst, MODUL_BESETZT);
  return false;
}

}  // namespace

// Ends the local part of setup mode and is called from both the task and the 1 ms handler. Both
// directions are enabled whichever one was stopped. Operation mode and drive-enable source are
// left alone, as they need requests and answers, which SetupOff handles.
void iClrSetupMode() {
  QDX_SetControlBits(CTRL_TRAVEL_POS);
  QDX_SetControlBits(CTRL_TRAVEL_NEG);
  stSetup.ulZustandSollwertStopp = 0;
  QDX_ClrStatusInt(STATUS_INT_SETUP);
}

// Returns 2 for another parameter or a null pointer, otherwise 0 with the 16-bit counter widened
// to 32 bits.
SGN16 iSetupRdParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || punNr->ulIdNr != ID_KOMM_UEBERWACHUNG || pvData == nullptr) return 2;
  static_cast<UN_DTH_DATUM*>(pvData)->ulData = stSetup.uwKommUeberwachungRd;
  return 0;
}

// Only stores the low 16 bits; it does not restart the watchdog. iSetup1ms does that when it sees
// that the value has changed.
SGN16 iSetupWrParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || punNr->ulIdNr != ID_KOMM_UEBERWACHUNG || pvData == nullptr) return 2;
  stSetup.uwKommUeberwachungWr = static_cast<UNS16>(static_cast<const UN_DTH_DATUM*>(pvData)->ulData);
  return 0;
}

// Every millisecond while setup mode is on: the watchdog on the tool's life
// counter and the setpoint stop of the control processor.
void iSetup1ms(void* pvArg) {
  auto* s = static_cast<ST_SETUP*>(pvArg);
  if (!(stApi.ulStatusInt & STATUS_INT_SETUP)) return;
  if (s->boKommUeberwachung) {
    const UNS16 uwWr = s->uwKommUeberwachungWr;
    const UNS16 uwNow = NowMs();
    // Only a changed value is a sign of life; writing the same number again does not restart the
    // time. With a limit of 500 ms an unchanged counter still passes at 500 and expires at 501.
    if (uwWr != s->uwKommUeberwachungAlt) {
      s->uwKommUeberwachungAlt = uwWr;
      // The tool can read back its value plus one as a reply: 7 gives 8, and 65535 wraps to 0.
      s->uwKommUeberwachungRd = static_cast<UNS16>(uwWr + 1);
      s->uwKommTimeout = uwNow;
    } else if (static_cast<UNS16>(uwNow - s->uwKommTimeout) > s->uwTimeoutKommUeberwachung) {
      // The error's event (class 1) gives operation mode and source back.
      QDX_SetError(ERR_SRC_AZ, 91, FATAL_ERROR, 0, 0, 0, 0);
      s->ulWatchdogExpired++;
      // Clearing the status bit here also makes the next call return at the top, so one expiry
      // raises the error once and not every millisecond.
      iClrSetupMode();
      return;
    }
  }
  const UNS16 uwRt = stApi.uwRealTimeBits;
  // The state is the control bit that was taken away, or 0 when none was. For example, 0x8000 in
  // the real-time bits clears control bit 0x10000 and makes the state 0x10000.
  switch (s->ulZustandSollwertStopp) {
    case 0:
      if (uwRt & RT_STOP_POS) {
        QDX_ClrControlBits(CTRL_TRAVEL_POS);
        s->ulZustandSollwertStopp = CTRL_TRAVEL_POS;
      }
      if (uwRt & RT_STOP_NEG) {
        QDX_ClrControlBits(CTRL_TRAVEL_NEG);
        s->ulZustandSollwertStopp = CTRL_TRAVEL_NEG;
      }
      break;
    case CTRL_TRAVEL_POS:
      // The direction is given back as soon as its stop bit is gone; a new stop is then noticed on
      // the next call.
      if (!(uwRt & RT_STOP_POS)) {
        QDX_SetControlBits(CTRL_TRAVEL_POS);
        s->ulZustandSollwertStopp = 0;
      }
      break;
    case CTRL_TRAVEL_NEG:
      if (!(uwRt & RT_STOP_NEG)) {
        QDX_SetControlBits(CTRL_TRAVEL_NEG);
        s->ulZustandSollwertStopp = 0;
      }
      break;
    default: s->ulZustandSollwertStopp = 0; break;
  }
}

// The module's task: one message at a time from its box.
void QDX_Setup(void* pvModulDir) {
  // The directory entry and the parameter and message tables are set up once, even if the function
  // is entered again.
  if (!M().boInit) {
    auto* pstDir = static_cast<ST_MODUL_DIRECTORY*>(pvModulDir);
    ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, "Setup");
    if (pstEntry == nullptr || pstEntry->pvMessageBox == nullptr) return;
    M().pstModulDir = pstDir;
    M().pstMyEntry = pstEntry;
    pstEntry->pvModulData = &stSetup;
    stParameterIn.uwCnt = 1;
    stParameterIn.ulParameterNr[0][0] = ID_KOMM_TIMEOUT;
    pstEntry->pstParameterIn = &stParameterIn;
    stMonitorMessage.uwCnt = 1;
    // The address stays null until SetupInit has the database's answer; DriveEnabled reports false
    // until then.
    stMonitorMessage.stModulMessage[0][0] = {SETUP_CODE_DRIVE_ENABLE_ON, 0, 1, 0, nullptr};
    M().boInit = 1;
  }
  auto* pvBox = static_cast<OS_EVENT*>(M().pstMyEntry->pvMessageBox);
  for (;;) {
    UNS08 ubErr = 0;
    // A timeout of 0 waits without limit, so the task uses no processor time while its box is
    // empty.
    auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
    if (pst == nullptr) continue;
    if (M().uwZustand0 == 0) {
      TakeRequest(pst);
    } else if (TakeWhileRunning(pst)) {
      RunStep();
    }
    // Checked after each message, so a restore put off by a running job starts as soon as that job
    // has ended, before another request can be taken from the box.
    if (M().uwZustand0 == 0 && stSetup.boRestorePending) StartRestore();
  }
}

}  // namespace sysfw
