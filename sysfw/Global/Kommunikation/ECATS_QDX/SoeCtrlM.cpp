/*
 * Turns the master's control word into drive actions and gathers the drive's signals into the
 * status word. The module skeleton calls CheckControlWord, which compares the word with the part
 * already handled and posts one job at a time to the module's own queue; the job functions then
 * work step by step, each waiting for a partner's answer that carries the current tag. Init must
 * finish first, because it looks up the partners and the addresses of the signals. The functions
 * at the end read those bindings and the states left by the jobs to build the status bits for the
 * master.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_SOE_CTRLM stSoeCtrlM;

namespace {

constexpr UNS32 ID_PRODUCT_CODE = IdP(1438);
constexpr UNS32 ID_STATION_ALIAS = IdP(1255);
constexpr UNS32 ID_DEVICE_EEPROM = IdP(1292);
constexpr UNS32 ID_SSW_LIST = IdS(26);
// The order matters: the first two belong to the real-time control bits, the last two to the
// real-time status bits, and UpdateStep and Bind tell them apart by index.
constexpr UNS32 aulRtIds[4] = {IdS(301), IdS(303), IdS(305), IdS(307)};

// Init steps.
constexpr UNS16 INIT_PRODUCT = 1, INIT_ALIAS = 2, INIT_SIGNALS = 3, INIT_EEPROM = 4;

// The status bits the module shows, by index (0: none).
constexpr UNS16 auwSignalCode[SOE_SIGNALS] = {330, 331, 332, 333,   334,   335,   336,   337, 33013, 308,   0, 0,
                                              0,   0,   0,   33015, 33036, 33032, 33031, 0,   33030, 33074, 0, 33029};
constexpr UNS16 SIG_QRF = SOE_SIG_QRF, SIG_QUE = SOE_SIG_QUE, SIG_SBM = SOE_SIG_SBM;
// The getters use these indices directly, so a shifted table would bind them to other signals
// without any error at run time.
static_assert(auwSignalCode[SIG_QRF] == 33031 && auwSignalCode[SIG_QUE] == 33030 && auwSignalCode[SIG_SBM] == 33029);

// Operation mode by control-word bits 8, 9 and 11.
constexpr UNS16 auwOpModeConv[12] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 5, 6, 7};

// CW_MODE covers bits 8, 9 and 11. Shifted right by 8 it gives 0 to 3 or 8 to 11: a word with
// 0x0900 gives index 9 and so mode 5.
constexpr UNS16 CW_HALT = 0x2000, CW_UE = 0x4000, CW_RF = 0x8000, CW_MODE = 0x0B00;
constexpr UNS16 SW_C1D_LOCK = 0x2000, SW_C3D_CHANGE = 0x0800, SW_MODE = 0x0700, SW_READY = 0xC000;
constexpr UNS16 DC_WAIT_TESTS = 40;
constexpr UNS32 DC_WAIT_MS = 50;

ST_SOE_CTRLM& C() { return stSoeCtrlM; }
ST_SOE_FORMAL_ID& F() { return stSc.stSoeFormalId; }
UNS32 MyBox() { return QDX_BoxToClient(C().stModul.pstMyEntry->pvMessageBox); }

bool Signal(const ST_SIGNAL_BIT& s) {
  // A signal that was not bound counts as not set. That is also the case before Init has resolved
  // the addresses.
  if (s.pvData == nullptr) return false;
  // ulBitNr is used as a mask, not as a bit position; uwType says whether the variable is 16 bits
  // (1) or 32 bits (2) wide.
  if (s.uwType == 1) return (*static_cast<const UNS16*>(s.pvData) & s.ulBitNr) != 0;
  if (s.uwType == 2) return (*static_cast<const UNS32*>(s.pvData) & s.ulBitNr) != 0;
  return false;
}
void SetSignal(const ST_SIGNAL_BIT& s, bool bo) {
  // A control bit without a binding has no target, so writing it does nothing.
  if (s.pvData == nullptr) return;
  if (s.uwType == 1) {
    auto* p = static_cast<UNS16*>(s.pvData);
    *p = static_cast<UNS16>(bo ? *p | s.ulBitNr : *p & ~s.ulBitNr);
  } else if (s.uwType == 2) {
    auto* p = static_cast<UNS32*>(s.pvData);
    *p = bo ? *p | s.ulBitNr : *p & ~s.ulBitNr;
  }
}
UNS16 WithBit(UNS16 uw, UNS16 uwMask, bool bo) { return static_cast<UNS16>(bo ? uw | uwMask : uw & ~uwMask); }

UNS16 NextTag() {
  C().uwTag = static_cast<UNS16>(C().uwTag + 1);
  // After 65535 the counter goes on with 1, so 0 is never the tag of a request.
  if (C().uwTag == 0) C().uwTag = 1;
  return C().uwTag;
}

// A request to a partner, answered to the module's box with the tag.
bool Ask(ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS32 ulLen, SGN16 swAttribut = 0) {
  // Some partners may be missing after Init; asking one of them fails like a request that could
  // not be sent.
  if (pstTo == nullptr) return false;
  // Each request takes a new tag, a repeat included, so an answer to the earlier one no longer
  // matches.
  ST_MESSAGE_DTH* p = EtcNewDthRequest(pstTo, MyBox(), NextTag(), swJob, ulLen, 0, swAttribut);
  return p != nullptr && EtcPost(pstTo, p);
}
bool AskRead(UNS32 ulId, UNS16 uwSet) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(C().pstDbEntry, MyBox(), NextTag(), DTH_READ_ELEMENT, 20);
  if (p == nullptr) return false;
  p->unDth.stReadElement = {0, 0, {ulId}, uwSet, 7};
  return EtcPost(C().pstDbEntry, p);
}
bool AskAddress(UNS32 ulCode) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(C().pstDbEntry, MyBox(), NextTag(), DTH_GET_ADDRESS, 16);
  if (p == nullptr) return false;
  p->unDth.stGetAddress = {0, 0, {ulCode}};
  return EtcPost(C().pstDbEntry, p);
}
bool AskMode() {
  ST_MODUL_DIRECTORY_ENTRY* pst = C().pstScProfileEntry;
  if (pst == nullptr) return false;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(pst, MyBox(), NextTag(), SCP_CHANGE_OPMODE, 12);
  if (p == nullptr) return false;
  // Sends the mode in uwOpModeDef, which the caller must have set from the control word before.
  WriteWord(&p->unDth.ubRaw[0], C().uwOpModeDef);
  return EtcPost(pst, p);
}

UNS32 NrOf(const ST_MODUL_DIRECTORY_ENTRY* pst) { return pst != nullptr ? pst->ulModulNumber : 0xFFFFFFFFu; }

// The message taken by a step: an answer of this module's request in
// flight, or null (nothing, or something else: freed).
enum class In { NONE, ANSWER, OWN_JOB, TIMEOUT, OTHER };
In Classify(ST_MODUL_DATA* pstModul, SGN16* pswResult, UNS32* pulFrom, SGN16* pswJob = nullptr) {
  // Takes the message from the module and frees it. Who needs more than the result, the sender and
  // the job number must copy it before the call, as UpdateStep does with the address.
  ST_MESSAGE_DEFAULT* pst = pstModul->pstMessageIn;
  // The output values stay as the caller set them when there is no message.
  if (pst == nullptr) return In::NONE;
  In e = In::OTHER;
  *pswResult = pst->stJob.swAttribut;
  *pulFrom = pst->stKopf.ulServerModul;
  if (pswJob != nullptr) *pswJob = pst->stJob.swJob;
  // Tested first, because an expired timer is known by its sender and job and not by a tag.
  if (pst->stKopf.ulServerModul == NrOf(C().pstTimeoutEntry) && pst->stJob.swJob == TIMEOUT_JOB_EXPIRED) {
    e = In::TIMEOUT;
  } else if (pst->stKopf.ulClientModul == MyBox()) {
    // An answer to an earlier request (given up) is not this one's.
    e = EtcTagOf(pst) == C().uwTag ? In::ANSWER : In::OTHER;
  } else if (pst->stKopf.ulServerModul == pstModul->pstMyEntry->ulModulNumber) {
    e = In::OWN_JOB;
  }
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return e;
}

SGN16 JobEnd(ST_MODUL_DATA* pstModul, SGN16 swJob, SGN16 swCode) {
  // Lets CheckControlWord start the next job; a change seen meanwhile is still pending in
  // uwCtrlWordPrev.
  C().swJob = 0;
  if (swJob >= 1 && swJob <= 4) C().aswJobResult[swJob] = swCode;
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// ---- the control-word check (before every message of the 5 ms call) ----

void StartJob(SGN16 swJob, UNS16 uwMask) {
  ST_SOE_CTRLM& c = C();
  // Takes over only the bits this job handles. If 0xC000 arrives after 0, the first job handles
  // bit 14 and leaves 0x4000 here, so bit 15 still counts as changed and gets its own job later.
  c.uwCtrlWordPrev = static_cast<UNS16>((c.uwCtrlWordPrev & ~uwMask) | (c.uwCtrlWord & uwMask));
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (p == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return;
  }
  const UNS32 ulMe = c.stModul.pstMyEntry->ulModulNumber;
  QDX_FillRequest(p, ulMe, 0, 1, 36, swJob, MODUL_NO_ANSWER);
  if (QDX_PostMessage(MyBox(), p) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    return;
  }
  // Set after the post succeeded. The job message cannot overtake this, since it waits in the
  // queue of the task that is running now.
  c.swJob = swJob;
  c.aulJobsStarted[swJob]++;
}

void CheckControlWord(ST_MODUL_DATA* pstModul) {
  // Before Init has ended there are no bindings and no partners to work with.
  if (!pstModul->boModulInit) return;
  ST_SOE_CTRLM& c = C();
  // While an Update runs, a job message would be turned away as busy.
  if (pstModul->uwZustand0 != 0 && c.swJob == 0) return;
  UNS16 uw = F().uwMdtControlWord;
  // A class 1 error takes drive ON away.
  if (F().uwAtStatusWord & SW_C1D_LOCK) uw = static_cast<UNS16>(uw & ~CW_RF);
  // The jobs read this corrected word, not the one from the master.
  c.uwCtrlWord = uw;
  if (c.boRfWaitSbm && (!(uw & CW_RF) || SoE_GetSbm())) {
    c.boRfWaitSbm = 0;
    // Bit 15 was taken over when the refused job started, so no change would be seen any more.
    // Clearing it here makes the bit, still set, look like a new rising edge once the SBM signal
    // is there.
    if (uw & CW_RF) c.uwCtrlWordPrev = static_cast<UNS16>(c.uwCtrlWordPrev & ~CW_RF);
  }
  const UNS16 uwChanged = static_cast<UNS16>(uw ^ c.uwCtrlWordPrev);
  // One change is handled per call, in the order halt, bit 14, bit 15, mode. A pending change
  // higher up holds back those below it, even while its own job has to wait.
  if (uwChanged & CW_HALT) {
    if (c.swJob == 0) StartJob(SOE_CTRL_HALT, CW_HALT);
  } else if (uwChanged & CW_UE) {
    // Bit 14 may also change while its own job runs: JobUe takes the new message as an event and
    // can break off the switching on.
    if (c.swJob == 0 || c.swJob == SOE_CTRL_UE) StartJob(SOE_CTRL_UE, CW_UE);
  } else if (uwChanged & CW_RF) {
    if (c.swJob == 0) StartJob(SOE_CTRL_RF, CW_RF);
  } else if (uwChanged & CW_MODE) {
    if (c.swJob == 0) StartJob(SOE_CTRL_OPMODE, CW_MODE);
  }
}

// ---- job 1: halt ----

SGN16 JobHalt(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  ST_SOE_CTRLM& c = C();
  if (c.pstScProfileEntry == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return JobEnd(pstModul, SOE_CTRL_HALT, MODUL_ERROR);
  }
  // Bit 13 set means run, so the set bit clears the halt and the cleared bit sets it.
  const SGN16 swJob = (c.uwCtrlWord & CW_HALT) ? SCP_CLR_HALT : SCP_SET_HALT;
  // Sent without asking for an answer, so this job ends in a single step.
  if (!Ask(c.pstScProfileEntry, swJob, 8, MODUL_NO_ANSWER)) return JobEnd(pstModul, SOE_CTRL_HALT, MODUL_AUFTRAG_ERR);
  return JobEnd(pstModul, SOE_CTRL_HALT, 0);
}

// ---- job 2: operation mode ----

void ShowMode() { QDX_ChangeBits(F().uwAtStatusWord, static_cast<UNS16>((C().uwOpModeDef & 7) << 8), SW_MODE); }

SGN16 JobOpMode(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  // uwZustand1 is 0 on a job's first call; the message is then the job itself and carries nothing
  // more that is needed.
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    pstModul->uwZustand1 = 1;
    c.uwOpModeDef = auwOpModeConv[(c.uwCtrlWord & CW_MODE) >> 8];
    if (c.pstScProfileEntry == nullptr) {
      SoE_ErrReq(256, 13, 1, 0, 0);
      return JobEnd(pstModul, SOE_CTRL_OPMODE, MODUL_ERROR);
    }
    return AskMode() ? MODUL_STEP_BUSY : JobEnd(pstModul, SOE_CTRL_OPMODE, MODUL_AUFTRAG_ERR);
  }
  SGN16 sw = 0;
  UNS32 ulFrom = 0;
  // Late answers and foreign messages are consumed here and the job goes on waiting.
  if (Classify(pstModul, &sw, &ulFrom) != In::ANSWER) return MODUL_STEP_BUSY;
  if (ulFrom != NrOf(c.pstScProfileEntry)) return JobEnd(pstModul, SOE_CTRL_OPMODE, MODUL_AUFTRAG_ERR);
  if (sw == MODUL_BESETZT) return AskMode() ? MODUL_STEP_BUSY : JobEnd(pstModul, SOE_CTRL_OPMODE, MODUL_AUFTRAG_ERR);
  if (sw < 0) return JobEnd(pstModul, SOE_CTRL_OPMODE, MODUL_AUFTRAG_ERR);
  // The status word shows the mode only after the partner accepted it, so a refused mode does not
  // appear there.
  ShowMode();
  return JobEnd(pstModul, SOE_CTRL_OPMODE, 0);
}

// ---- job 3: drive ON ----

SGN16 RfFail(ST_MODUL_DATA* pstModul) {
  // 5 counts as "on" for the next job. After a failed start, a falling bit 15 therefore still
  // sends the inverter-off request.
  C().uwRfState = 5;
  return JobEnd(pstModul, SOE_CTRL_RF, MODUL_AUFTRAG_ERR);
}

SGN16 JobRf(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  // Used on the first call only. If bit 15 changes during the sequence, the change stays pending
  // and starts a new job after this one has ended.
  const bool boOn = (c.uwCtrlWord & CW_RF) != 0;
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    pstModul->uwZustand1 = 1;
    // States 0 and 1 are off, 2 waits for the inverter to switch on, 3 and 4 set the mode, 5 is
    // on, and 6 waits for switching off.
    if (c.uwRfState == 0 || c.uwRfState == 1) {
      if (!boOn) return JobEnd(pstModul, SOE_CTRL_RF, 0);
      c.uwRfState = 2;
      return Ask(c.pstInvGrEntry, RGRAPH_INVERTER_ON, 8) ? MODUL_STEP_BUSY : RfFail(pstModul);
    }
    if (boOn) return JobEnd(pstModul, SOE_CTRL_RF, 0);
    c.uwRfState = 6;
    return Ask(c.pstInvGrEntry, RGRAPH_INVERTER_OFF, 8) ? MODUL_STEP_BUSY : RfFail(pstModul);
  }
  SGN16 sw = 0;
  UNS32 ulFrom = 0;
  if (Classify(pstModul, &sw, &ulFrom) != In::ANSWER) return MODUL_STEP_BUSY;
  switch (c.uwRfState) {
    case 2:
      if (ulFrom != NrOf(c.pstInvGrEntry)) return RfFail(pstModul);
      if (sw == MODUL_BESETZT) return Ask(c.pstInvGrEntry, RGRAPH_INVERTER_ON, 8) ? MODUL_STEP_BUSY : RfFail(pstModul);
      if (sw == RGRAPH_ERR_NOT_READY) {
        // The drive stays off; asked again once the system is ready (after
        // an error reset the system starts anew while bit 15 stays set).
        c.uwRfState = 1;
        // Makes CheckControlWord watch the SBM signal and repeat the request without the master
        // having to toggle the bit.
        c.boRfWaitSbm = 1;
        return JobEnd(pstModul, SOE_CTRL_RF, MODUL_AUFTRAG_ERR);
      }
      if (sw < 0) return RfFail(pstModul);
      // The operation mode of the control word with the drive on.
      c.uwRfState = 3;
      // Taken from the control word again, so the drive starts in the mode requested now and not
      // in one set earlier.
      c.uwOpModeDef = auwOpModeConv[(c.uwCtrlWord & CW_MODE) >> 8];
      if (!AskMode()) return RfFail(pstModul);
      c.uwRfState = 4;
      return MODUL_STEP_BUSY;
    case 4:
      if (ulFrom != NrOf(c.pstScProfileEntry)) return RfFail(pstModul);
      if (sw == MODUL_BESETZT) return AskMode() ? MODUL_STEP_BUSY : RfFail(pstModul);
      if (sw < 0) return RfFail(pstModul);
      ShowMode();
      c.uwRfState = 5;
      return JobEnd(pstModul, SOE_CTRL_RF, 0);
    case 6:
      if (ulFrom != NrOf(c.pstInvGrEntry)) return RfFail(pstModul);
      if (sw == MODUL_BESETZT) return Ask(c.pstInvGrEntry, RGRAPH_INVERTER_OFF, 8) ? MODUL_STEP_BUSY : RfFail(pstModul);
      if (sw < 0) return RfFail(pstModul);
      c.uwRfState = 1;
      return JobEnd(pstModul, SOE_CTRL_RF, 0);
    default: return RfFail(pstModul);
  }
}

// ---- job 4: drive enable and DC link ----

SGN16 UeEnd(ST_MODUL_DATA* pstModul, UNS16 uwState, SGN16 swCode) {
  // Each end of the sequence names the state to stay in: 1 for off, 4 for on.
  C().uwUeState = uwState;
  return JobEnd(pstModul, SOE_CTRL_UE, swCode);
}
SGN16 DcOff(ST_MODUL_DATA* pstModul) {
  // Set before the request, because the answer is judged by this state; it is also the entry for
  // repeating a request that was answered with "busy".
  C().uwUeState = 5;
  return Ask(C().pstDcBusEntry, DCGRAPH_DC_OFF, 8) ? MODUL_STEP_BUSY : UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
}
// State 3: the DC link tested, at most 40 times 50 ms apart.
SGN16 DcTest(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  // The link is up as soon as the QUE signal is there, whichever test finds it.
  if (SoE_GetQue()) return UeEnd(pstModul, 4, 0);
  c.uwDcBusVoltageWaitCnt++;
  // The first test comes at once and the 40th ends the wait, so there are 39 pauses of 50 ms,
  // about 1.95 s. Running out of tests, or getting no timer, still ends in state 4 with result 0:
  // the QUE signal shows whether the link is really up.
  if (c.uwDcBusVoltageWaitCnt >= DC_WAIT_TESTS ||
      QDX_SetTimeout(pstModul->pstMyEntry->ulModulNumber, 0, TIMEOUT_BASE_1MS, DC_WAIT_MS) == 0)
    return UeEnd(pstModul, 4, 0);
  c.uwUeState = 3;
  return MODUL_STEP_BUSY;
}

SGN16 JobUe(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  const bool boOn = (c.uwCtrlWord & CW_UE) != 0;
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    pstModul->uwZustand1 = 1;
    switch (c.uwUeState) {
      case 0:
      case 1:
        if (!boOn) return JobEnd(pstModul, SOE_CTRL_UE, 0);
        // With the voltage already present no switch-on request is sent, and the state goes
        // straight to on.
        if (SoE_GetQue()) return UeEnd(pstModul, 4, 0);
        c.uwUeState = 2;
        return Ask(c.pstDcBusEntry, DCGRAPH_DC_ON, 8) ? MODUL_STEP_BUSY : UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      case 4:
        if (boOn) return JobEnd(pstModul, SOE_CTRL_UE, 0);
        return DcOff(pstModul);
      // A new job should find the sequence at rest; any state in between is reset to off and
      // reported as an error.
      default: return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
    }
  }
  SGN16 sw = 0, swJob = 0;
  UNS32 ulFrom = 0;
  const In e = Classify(pstModul, &sw, &ulFrom, &swJob);
  if (e == In::NONE) return MODUL_STEP_BUSY;
  // A new change of bit 14 reaches the running sequence as its next event.
  const bool boNewJob = e == In::OWN_JOB && swJob == SOE_CTRL_UE;
  switch (c.uwUeState) {
    case 2:
      // The master took bit 14 back before the partner answered. The new request also gets a new
      // tag.
      if (boNewJob && !boOn) return DcOff(pstModul);
      // Set again after a short drop: the switching on is already under way, so it just goes on.
      if (boNewJob) return MODUL_STEP_BUSY;
      if (e != In::ANSWER || ulFrom != NrOf(c.pstDcBusEntry)) return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      if (sw == MODUL_BESETZT)
        return Ask(c.pstDcBusEntry, DCGRAPH_DC_ON, 8) ? MODUL_STEP_BUSY : UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      if (sw < 0) return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      // Each accepted switch-on starts with the full number of tests.
      c.uwDcBusVoltageWaitCnt = 0;
      return DcTest(pstModul);
    case 3:
      if (boNewJob && !boOn) {
        // Stops the running timer, so its expiry does not arrive in the middle of the switching
        // off.
        QDX_ClrTimeout(pstModul->pstMyEntry->ulModulNumber, 0);
        return DcOff(pstModul);
      }
      // A repeated job with bit 14 set is treated like the timer and uses up one test.
      if (e == In::TIMEOUT || boNewJob) return DcTest(pstModul);
      return MODUL_STEP_BUSY;
    case 5:
      if (boNewJob) return MODUL_STEP_BUSY;
      if (e != In::ANSWER || ulFrom != NrOf(c.pstDcBusEntry)) return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      if (sw == MODUL_BESETZT) return DcOff(pstModul);
      if (sw < 0) return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
      return UeEnd(pstModul, 1, 0);
    default: return UeEnd(pstModul, 1, MODUL_AUFTRAG_ERR);
  }
}

// ---- Init ----

SGN16 InitEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  C().uwInitState = 0;
  // Only this lets CheckControlWord begin to act on the control word.
  if (swCode == 0) pstModul->boModulInit = 1;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}
// An error before the product code was taken leaves the default image.
SGN16 InitFail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  if (C().uwInitState <= INIT_PRODUCT) ETC_SetDefaultEepromPtr();
  return InitEnd(pstModul, swCode);
}

bool AskSignal() {
  ST_SOE_CTRLM& c = C();
  while (c.uwInitRow < SOE_SIGNALS && auwSignalCode[c.uwInitRow] == 0) c.uwInitRow++;
  // True also means that no row is left and nothing was sent, so the callers compare uwInitRow
  // with SOE_SIGNALS to learn which case it was. After row 9 the search skips the empty rows 10 to
  // 14 and asks for row 15.
  return c.uwInitRow >= SOE_SIGNALS || AskAddress(auwSignalCode[c.uwInitRow]);
}

SGN16 InitBegin(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  QDX_FreeMessage(&pstModul->pstMessageIn);
  ST_MODUL_DIRECTORY* pstDir = pstModul->pstModulDir;
  c.pstDbEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
  c.pstInvGrEntry = QDX_GetModulDirEntry(pstDir, "InverterOnGraph");
  c.pstSysEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
  c.pstCmdEntry = QDX_GetModulDirEntry(pstDir, "CommandServer");
  c.pstDcBusEntry = QDX_GetModulDirEntry(pstDir, "DC_BusGraph");
  c.pstScProfileEntry = QDX_GetModulDirEntry(pstDir, "ScProfile");
  c.pstTimeoutEntry = QDX_GetModulDirEntry(pstDir, "Timeout");
  // ScProfile and Timeout are not required here. Without ScProfile the mode and halt jobs end with
  // an error, as does switching the drive on.
  if (c.pstDbEntry == nullptr || c.pstInvGrEntry == nullptr || c.pstSysEntry == nullptr || c.pstCmdEntry == nullptr ||
      c.pstDcBusEntry == nullptr)
    return InitFail(pstModul, MODUL_NO_ENTRY);
  // Control word and previous value start equal at 0, so whatever the master sends first is seen
  // as a change.
  F().uwMdtControlWord = 0;
  c.uwCtrlWordPrev = 0;
  c.swJob = 0;
  c.uwUeState = 0;
  c.uwRfState = 0;
  c.uwInitRow = 0;
  // Set before the request, since InitFail looks at it to decide about the default image.
  c.uwInitState = INIT_PRODUCT;
  return AskRead(ID_PRODUCT_CODE, 0) ? MODUL_STEP_BUSY : InitFail(pstModul, MODUL_AUFTRAG_ERR);
}

SGN16 InitStep(ST_MODUL_DATA* pstModul) {
  // The steps run in a fixed order: product code, station alias, one address request for each
  // signal, then the device image with the serial number.
  ST_SOE_CTRLM& c = C();
  if (c.uwInitState == 0) return InitBegin(pstModul);
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // Only the DataBase's answer to the request in flight moves the Init on.
  if (pstIn->stKopf.ulClientModul != MyBox() || EtcTagOf(pstIn) != c.uwTag ||
      pstIn->stKopf.ulServerModul != c.pstDbEntry->ulModulNumber) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  const auto* pstAns = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn);
  const SGN16 sw = pstIn->stJob.swAttribut;
  // Everything is copied out of the answer before it is freed; which of these values is valid
  // depends on the current step.
  const UNS32 ulValue = pstAns->unDth.stReadElementRet.unData.ulData;
  const ST_GET_ADDRESS_RET stAddr = pstAns->unDth.stGetAddressRet;
  UNS08 aubList[32] = {};
  std::memcpy(aubList, &pstAns->unDth.stReadElementRet.unData, sizeof aubList);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // Sends the request of the current step. It serves both to repeat one after "busy" and to begin
  // the next step once uwInitState has been moved on.
  auto again = [&]() -> SGN16 {
    bool bo = false;
    switch (c.uwInitState) {
      case INIT_PRODUCT: bo = AskRead(ID_PRODUCT_CODE, 0); break;
      case INIT_ALIAS: bo = AskRead(ID_STATION_ALIAS, 1); break;
      case INIT_SIGNALS: bo = AskSignal(); break;
      default: bo = AskRead(ID_DEVICE_EEPROM, 0); break;
    }
    return bo ? MODUL_STEP_BUSY : InitFail(pstModul, MODUL_AUFTRAG_ERR);
  };
  if (sw == MODUL_BESETZT) return again();
  if (sw < 0) {
    switch (c.uwInitState) {
      case INIT_PRODUCT: SoE_ErrReq(256, 13, 40, 1, 1438); break;
      case INIT_ALIAS: SoE_ErrReq(256, 13, 40, 2, 1255); break;
      case INIT_SIGNALS: SoE_ErrReq(256, 13, 41, 1, auwSignalCode[c.uwInitRow]); break;
      default: SoE_ErrReq(256, 13, 40, 4, 1292); break;
    }
    return InitFail(pstModul, MODUL_AUFTRAG_ERR);
  }
  switch (c.uwInitState) {
    case INIT_PRODUCT:
      ulDevProdCode = ulValue;
      if (EthIsEcat() && !ETC_SetEepromPtr(ulValue)) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
      c.uwInitState = INIT_ALIAS;
      return again();
    case INIT_ALIAS:
      stSc.stSoeDthId.uwNodeId = static_cast<UNS16>(ulValue);
      c.uwInitState = INIT_SIGNALS;
      c.uwInitRow = 0;
      // Old bindings are dropped first, so that a signal this variant lacks reads as not set.
      for (ST_SIGNAL_BIT& s : c.astSignal) s = ST_SIGNAL_BIT{};
      if (!AskSignal()) return InitFail(pstModul, MODUL_AUFTRAG_ERR);
      if (c.uwInitRow < SOE_SIGNALS) return MODUL_STEP_BUSY;
      c.uwInitState = INIT_EEPROM;
      return again();
    case INIT_SIGNALS:
      // An answer without an address leaves the row empty and Init carries on. uwLen becomes the
      // type that Signal uses to choose the width.
      if (stAddr.pvAddress != nullptr) c.astSignal[c.uwInitRow] = {stAddr.pvAddress, stAddr.uwLen, stAddr.ulBitNr};
      c.uwInitRow++;
      if (!AskSignal()) return InitFail(pstModul, MODUL_AUFTRAG_ERR);
      if (c.uwInitRow < SOE_SIGNALS) return MODUL_STEP_BUSY;
      c.uwInitState = INIT_EEPROM;
      return again();
    default: {
      // The serial number stands in bytes 22-25 of the image's data.
      const UNS16 uwCur = ReadWord(aubList);
      // The first 4 bytes hold the list lengths, so data byte 22 stands at index 26 and the last
      // one needed at 29. A length of 30 is just enough, with 29 the number is 0.
      stApi.ulSerialNumber = uwCur > 4 + 25 ? ReadDblWord(&aubList[4 + 22]) : 0;
      return InitEnd(pstModul, 0);
    }
  }
}

// ---- Update ----

// The binding that an Update of S-0-0026 (row < 16) or S-0-0301..0307 (16 + n) fills.
void Bind(UNS16 uwRow, const ST_GET_ADDRESS_RET& a) {
  if (uwRow < SOE_SSW_IDS) {
    stSc.stScStatusBits[uwRow] = {a.pvAddress, a.uwLen, a.ulBitNr};
    return;
  }
  const UNS16 n = static_cast<UNS16>(uwRow - SOE_SSW_IDS);
  // Rows 16 and 17 are the two control bits, 18 and 19 the two status bits. The fields are set
  // singly so that uwSignalId stays for UpdateCode.
  ST_REALTIME_BIT& r = n < 2 ? stSc.stScRtCtrlBits[n] : stSc.stScRtStatBits[n - 2];
  r.pvData = a.pvAddress;
  r.uwType = a.uwLen;
  r.ulBitNr = a.ulBitNr;
}
UNS16 UpdateCode(UNS16 uwRow) {
  // Finds the signal number of a row again, for repeating a request and for the error report.
  if (uwRow < SOE_SSW_IDS) return C().stConfigListSSW.uwID[uwRow];
  const UNS16 n = static_cast<UNS16>(uwRow - SOE_SSW_IDS);
  return n < 2 ? stSc.stScRtCtrlBits[n].uwSignalId : stSc.stScRtStatBits[n - 2].uwSignalId;
}

SGN16 UpdateFail(ST_MODUL_DATA* pstModul) {
  C().uwUpdateState = 0;
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = MODUL_AUFTRAG_ERR;
  return MODUL_STEP_ERROR;
}

SGN16 UpdateStep(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = C();
  if (c.uwUpdateState == 0) {
    const ST_MODUL_UPDATE& u = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstModul->pstMessageIn)->stUpdate;
    // The values are copied here because u refers into the message, which the branches below free.
    const UNS32 ulNr = u.unParameterNr;
    const UNS16 uwValue = u.unData.uwData[0];
    const UNS32 ulValue = u.unData.ulData;
    if (ulNr == ID_SSW_LIST) {
      // At most 16 IDNs (the database's 36 bytes).
      LIST_ID_W_EXT& l = c.stConfigListSSW;
      const auto* pub = reinterpret_cast<const UNS08*>(&u.unData);
      UNS16 uwCur = ReadWord(pub);
      // The length counts its own 4 header bytes and is held between 4 and 36, so a wrong value
      // can neither underflow the count nor write beyond uwID. A length of 10 gives (10 - 4) / 2 =
      // 3 IDNs.
      if (uwCur < 4) uwCur = 4;
      if (uwCur > 4 + 2 * SOE_SSW_IDS) uwCur = 4 + 2 * SOE_SSW_IDS;
      l.uwActLength = uwCur;
      l.uwMaxLength = ReadWord(pub + 2);
      const UNS16 n = static_cast<UNS16>((uwCur - 4) / 2);
      for (UNS16 i = 0; i < n; i++) l.uwID[i] = ReadWord(pub + 4 + 2 * i);
      QDX_FreeMessage(&pstModul->pstMessageIn);
      // The old bindings go before the new list is resolved; until a row is bound again its status
      // bit reads 0.
      for (ST_SIGNAL_BIT& s : stSc.stScStatusBits) s = ST_SIGNAL_BIT{};
      c.uwSignalNmb = 0;
      if (n == 0) return MODUL_STEP_DONE;
      c.uwUpdateRow = 0;
      c.uwUpdateState = 1;
      c.uwSignalNmb = n;
      return AskAddress(UpdateCode(0)) ? MODUL_STEP_BUSY : UpdateFail(pstModul);
    }
    for (UNS16 i = 0; i < 4; i++) {
      if (ulNr != aulRtIds[i]) continue;
      QDX_FreeMessage(&pstModul->pstMessageIn);
      ST_REALTIME_BIT& r = i < 2 ? stSc.stScRtCtrlBits[i] : stSc.stScRtStatBits[i - 2];
      r = ST_REALTIME_BIT{};
      r.uwSignalId = uwValue;
      // Signal number 0 removes the assignment, and the cleared binding is all that is needed.
      if (uwValue == 0) return MODUL_STEP_DONE;
      c.uwUpdateRow = static_cast<UNS16>(SOE_SSW_IDS + i);
      c.uwUpdateState = 1;
      return AskAddress(uwValue) ? MODUL_STEP_BUSY : UpdateFail(pstModul);
    }
    // P-0-0032 to P-0-0039 fill the indices 0 to 7; other parameters are ignored.
    if (ulNr >= IdP(32) && ulNr <= IdP(39)) c.ulQdxOpMode[ulNr - IdP(32)] = ulValue;
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_DONE;
  }
  SGN16 sw = 0;
  UNS32 ulFrom = 0;
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  ST_GET_ADDRESS_RET stAddr{};
  // Has to be copied now, because Classify frees the message.
  if (pstIn != nullptr) stAddr = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn)->unDth.stGetAddressRet;
  if (Classify(pstModul, &sw, &ulFrom) != In::ANSWER) return MODUL_STEP_BUSY;
  const UNS16 uwRow = c.uwUpdateRow;
  if (sw == MODUL_BESETZT) return AskAddress(UpdateCode(uwRow)) ? MODUL_STEP_BUSY : UpdateFail(pstModul);
  if (sw < 0 || ulFrom != NrOf(c.pstDbEntry)) {
    const UNS16 uwWhich = uwRow < SOE_SSW_IDS ? 2 : uwRow < SOE_SSW_IDS + 2 ? 3 : 4;
    SoE_ErrReq(256, 13, 41, uwWhich, UpdateCode(uwRow));
    return UpdateFail(pstModul);
  }
  Bind(uwRow, stAddr);
  // A list goes on until its last row. A real-time bit has a row of 16 or more and is finished
  // after its one answer, whatever uwSignalNmb says.
  if (uwRow + 1u < c.uwSignalNmb && uwRow < SOE_SSW_IDS) {
    c.uwUpdateRow++;
    return AskAddress(UpdateCode(c.uwUpdateRow)) ? MODUL_STEP_BUSY : UpdateFail(pstModul);
  }
  c.uwUpdateState = 0;
  return MODUL_STEP_DONE;
}

ST_MODUL_PARA_OUT stParameterOut;

void FirstCall(ST_MODUL_DATA* pstModul) {
  // Static, because the directory entry keeps a pointer to it after this function has returned.
  static ST_MODUL_PARA_IN stParameterIn;
  UNS16 n = 0;
  stParameterIn.ulParameterNr[0][n++] = ID_SSW_LIST;
  for (UNS32 ul : aulRtIds) stParameterIn.ulParameterNr[0][n++] = ul;
  for (UNS32 i = 0; i < 8; i++) stParameterIn.ulParameterNr[0][n++] = IdP(32 + i);
  stParameterIn.uwCnt = n;
  pstModul->pstMyEntry->pstParameterIn = &stParameterIn;
  ST_SOE_FORMAL_ID& f = F();
  stParameterOut = {};
  // These outputs point straight at the fields that SetC3DBits and SetStatusBits rewrite, so the
  // addresses must stay valid.
  stParameterOut.stModulPara[0][0] = {{11}, 1, 0, &f.uwC1D};
  stParameterOut.stModulPara[0][1] = {{12}, 1, 0, &f.uwC2D};
  stParameterOut.stModulPara[0][2] = {{13}, 1, 0, &f.uwC3D};
  stParameterOut.stModulPara[0][3] = {{144}, 1, 0, &f.uwSignalStatus};
  stParameterOut.stModulPara[0][4] = {{182}, 1, 0, &f.uwManC3D};
  stParameterOut.uwCnt = 5;
  pstModul->pstMyEntry->pstParameterOut = &stParameterOut;
}

// The running job's step, chosen by the request's job (the skeleton's
// table gives the first step; a job keeps it while it runs).
constexpr ST_MODUL_JOB astSoeCtrlMJobs[] = {
    {MODUL_INIT, InitStep},       {MODUL_UPDATE, UpdateStep}, {SOE_CTRL_HALT, JobHalt},
    {SOE_CTRL_OPMODE, JobOpMode}, {SOE_CTRL_RF, JobRf},       {SOE_CTRL_UE, JobUe},
};

}  // namespace

void QDX_SoE_CtrlM(void* pvModulDir) {
  // The 6 is the number of rows in astSoeCtrlMJobs and has to change with the table.
  static const ST_MODUL_DEF stDef = {
      "SoE_CtrlM", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astSoeCtrlMJobs, 6, FirstCall, CheckControlWord};
  QDX_ModulSkeleton(pvModulDir, &stSoeCtrlM.stModul, stDef);
}

BOOLEAN SoE_GetSbm() { return Signal(stSoeCtrlM.astSignal[SIG_SBM]) ? 1 : 0; }
BOOLEAN SoE_GetQue() { return Signal(stSoeCtrlM.astSignal[SIG_QUE]) ? 1 : 0; }
// Also used by the command module to restore the mode after a homing, so both sides read the
// control word the same way.
UNS16 SoE_OpModeOfControlWord(UNS16 uwControlWord) { return auwOpModeConv[(uwControlWord & CW_MODE) >> 8]; }

void SoE_SetDriveStateBits() {
  const ST_SOE_CTRLM& c = stSoeCtrlM;
  // During the switch-on sequence the top value 0xC000 is held back even if the QRF signal is
  // there, so the master sees the drive as on only after the mode has been set.
  const bool boSequence = c.uwRfState == 2 || c.uwRfState == 3 || c.uwRfState == 4;
  UNS16 uwReady = 0;
  if (!boSequence && Signal(c.astSignal[SIG_QRF]))
    uwReady = 0xC000;
  else if (SoE_GetQue())
    uwReady = 0x8000;
  else if (SoE_GetSbm())
    uwReady = 0x4000;
  // Both bits are replaced in one call, so the status word does not show a mix of the old and the
  // new state.
  QDX_ChangeBits(F().uwAtStatusWord, uwReady, SW_READY);
}

void SetC3DBits() {
  ST_SOE_CTRLM& c = stSoeCtrlM;
  ST_SOE_FORMAL_ID& f = F();
  UNS16 uwMan = f.uwManC3D;
  for (UNS16 i = 0; i < 16; i++) {
    const ST_SIGNAL_BIT& s = c.astSignal[8 + i];
    // Signals 8 to 23 form the bits 0 to 15, so signal 23 (SBM) becomes bit 15. Without a binding
    // the former bit stays.
    if (s.pvData != nullptr) uwMan = WithBit(uwMan, static_cast<UNS16>(1u << i), Signal(s));
  }
  // Signal 22, which would supply bit 14, has no code in the table; the bit follows the class 1
  // lock of the status word instead.
  uwMan = WithBit(uwMan, 0x4000, (f.uwAtStatusWord & SW_C1D_LOCK) != 0);
  if (uwMan != c.uwManC3DPrev) QDX_ChangeBits(f.uwC3D, 0x8000, 0);
  c.uwManC3DPrev = uwMan;
  f.uwManC3D = uwMan;
  // Read after bit 15 may have been set above, so writing the word back further down does not lose
  // it.
  UNS16 uwC3D = f.uwC3D;
  for (UNS16 i = 0; i < 8; i++) {
    const ST_SIGNAL_BIT& s = c.astSignal[i];
    if (s.pvData != nullptr) uwC3D = WithBit(uwC3D, static_cast<UNS16>(1u << i), Signal(s));
  }
  // Only the low byte is compared, so bit 15 alone does not raise the change bit in the status
  // word. The mask then picks the signals that may raise it; the bit is set here and not cleared.
  const UNS16 uwChanged = static_cast<UNS16>((uwC3D ^ f.uwC3D) & 0x00FF);
  f.uwC3D = uwC3D;
  if (uwChanged & stSc.stSoeDthId.uwC3DMask) QDX_ChangeBits(f.uwAtStatusWord, SW_C3D_CHANGE, 0);
}

void SetStatusBits() {
  UNS16 uw = 0;
  for (UNS16 i = 0; i < stSoeCtrlM.uwSignalNmb && i < SOE_SSW_IDS; i++) {
    // The position in the S-0-0026 list gives the bit: signals 0 and 2 set make 0x0005.
    if (Signal(stSc.stScStatusBits[i])) uw = static_cast<UNS16>(uw | 1u << i);
  }
  F().uwSignalStatus = uw;
}

void RealTimeCtrlStatBits() {
  for (UNS16 i = 0; i < 2; i++) {
    // Bit 6 for the first real-time bit and bit 7 for the second, in the status word as well as in
    // the control word.
    const UNS16 uwBit = static_cast<UNS16>(0x40u << i);
    const ST_REALTIME_BIT& st = stSc.stScRtStatBits[i];
    const ST_SIGNAL_BIT s = {st.pvData, st.uwType, st.ulBitNr};
    // Without a binding the status bit is left as it is.
    if (s.pvData != nullptr) QDX_ChangeBits(F().uwAtStatusWord, Signal(s) ? uwBit : 0, uwBit);
    const ST_REALTIME_BIT& ct = stSc.stScRtCtrlBits[i];
    SetSignal({ct.pvData, ct.uwType, ct.ulBitNr}, (F().uwMdtControlWord & uwBit) != 0);
  }
}

}  // namespace sysfw
