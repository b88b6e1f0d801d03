// Module "BinaryInput": the drive's three digital inputs. Every ms they are
// filtered and published (P-0-1332, status codes 33930-33937), and each bit
// of the input port runs the function its parameter gives it: controller
// enable, DC bus, error reset, brake, limit switches, setpoint stops,
// control bits, motion commands, and a homing sequence run from one input.
// The filter and the functions run in the 1 ms time slot; the module's task
// takes the configuration and the Diagnostic module's events.
#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Kommando/Command.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "platform/netx51/regs.h"

namespace sysfw {

namespace {

constexpr UNS32 ID_PORT = IdP(209);      // P-0-0209 input port 3
constexpr UNS32 ID_BIT0 = IdP(210);      // P-0-0210 .. P-0-0217: function of bit 0 .. 7
constexpr UNS32 ID_SOURCE_RF = IdP(28);  // P-0-0028 source of the controller enable
constexpr UNS32 ID_GLITCH = IdP(407);    // P-0-0407 glitch filter limits (ms)
constexpr UNS32 ID_PRODUCT = IdP(1438);
constexpr UNS32 ID_SERVICE_KDO = IdP(75);  // P-0-0075 service command
constexpr UNS32 ID_SONDER0 = 34000;        // 34000..34015: words of the special functions
// The one non-zero value of P-0-0209 that Update accepts; it connects the port byte to the
// filtered input word.
constexpr UNS16 PORT_ASSIGNED = 32;
// Mask over ulErrorClass: an error from the Diagnostic module sets boEvent if its class shares at
// least one bit with this value.
constexpr UNS32 EVENT_CLASSES = 0xB35;
constexpr UNS32 STATUS_REF_VALID = 0x8, STATUS_LIMIT_POS = 0x10000, STATUS_LIMIT_NEG = 0x20000;
constexpr SGN16 RF_ON = 1, RF_OFF = 2, UE_ON = 1, UE_OFF = 2;
constexpr UNS16 BRAKE_OPEN = 48, BRAKE_CLOSE = 49;
// Limit of the second filter that BinSonderFct runs for its own bit, on top of the one CallInpfkt
// has already applied to the same input.
constexpr UNS16 SONDER_FILTER = 10;
constexpr UNS32 QUEUE_SLOTS = 10;
// Raw lines of inputs 1-3: GPIO_BE1_1, GPIO_BE2_1, GPIO_BE3_1.
constexpr UNS32 aulInPin[3] = {9, 7, 1};

struct INPSATZ;
typedef void (*PF_INP)(UNS16 uwBit, UNS16 uwPort);

// One record per port bit, holding the assigned function and where its state machine stands. Which
// of the fields count depends on pf_fkt: uw_case, for example, is a plain on/off state for OnOff
// but an SF_ value for BinSonderFct.
struct INPSATZ {
  UNS16 uw_case;
  // For BinCmdFct this is the job to send. For BinSonderFct it is a sequence number from 1 to 3,
  // which SonderJob translates into a job.
  SGN16 swJob;
  UNS16 uwOperationMode;
  UNS16 uwFctZustand;  // command functions: 0 send, 1 wait; on/off functions: 1 an off request to send again
  // Level of the bit as last stored, at the bit's own position in the word. 0xFFFFFFFF marks that
  // no level has been stored yet, which LevelChange tests for.
  UNS32 ulOldInp;
  UNS32 ulControlBits;
  PF_INP pf_fkt;
};
struct PORTINP {
  INPSATZ st_i[8];
  // Null until P-0-0209 is set to 32. CallInpfkt runs no handler while it is null, so PortByte
  // reads through it without a check.
  UNS08* pub_adrinp;
};
struct BINAPI {
  UNS16 uwBinInp;  // P-0-1332
  UNS08 ub_ea_in_1[8];
};
// Filter state of the physical inputs: uwGlitch collects the filtered levels as bits 0 to 2, while
// limit and counter are kept per input.
struct ST_INP_GLITCH {
  UNS16 uwGlitch;
  UNS16 uwGlitchFilterTime[8];
  UNS16 uwGlitchCnt[8];
};
struct ST_SONDER_FCT {
  BOOLEAN boBreak;
  // Four words per port bit, starting at index 4 * bit: bit 2 uses words 8 to 11, which are the
  // parameters 34008 to 34011.
  UNS32 ID3400X[16];
  UNS16 uwBitFieldIn[16];
  UNS16 uwBitFieldOut[16];
  UNS16 uwCnt[16];
  // Bit mask of the sequence that holds the drive, 0 when none does. BinSonderFct leaves at once
  // when another bit is set here, so two sequences do not run side by side.
  UNS16 uwBitSpiegel;
  OS_EVENT* pQueue;
  void* Queues[QUEUE_SLOTS];
  UNS16 uwRun;  // number of the running sequence, carried as uwMessageNr of its requests
};

struct ST_BIN_EIN {
  ST_MODUL_DATA ModulData;
  // Set while an abort sent by BinCmdFct waits for its answer; other command bits that are waiting
  // then drop back to idle.
  BOOLEAN boBreak;
  UNS32 ulProductCode;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstInvGrEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdServEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstUeEntry;
  // An error of one of the EVENT_CLASSES is pending. EventHandler sets and clears it in the
  // module's task, and BinSonderFct reads it in the 1 ms function.
  BOOLEAN boEvent;
  // Row of stMonitorMessage whose address Init is asking for.
  UNS16 uwIdx;
  ST_INP_GLITCH stInpGlitch;
  ST_SONDER_FCT stSonderFct;
};

ST_BIN_EIN stBinEin;
BINAPI azApi;
PORTINP stPortinp;
UNS16 uwEingpl[3];
// Answer queue shared by the bits that run BinCmdFct; the special functions have their own queue
// in stSonderFct.
OS_EVENT* pQueueCO;
void* QueuesCO[QUEUE_SLOTS];
BOOLEAN boSammelRf;
const UNS16 auwStatusBit[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Status codes bound at Init.
enum { MON_SYSTEM_READY, MON_RF_ON, MON_RF_REQUESTED, MON_DC_READY, MON_ROWS };
// The rows must stay in the order of the enum above, because Status uses the enum value as index.
// The addresses are null until Init has bound them.
ST_MODUL_MESSAGE stMonitorMessage[MON_ROWS] = {
    {33029, 0, 0, 0, nullptr}, {33031, 0, 0, 0, nullptr}, {33032, 0, 0, 0, nullptr}, {33030, 0, 0, 0, nullptr}};

ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_WAITING stWaiting;

ST_MODUL_DATA& M() { return stBinEin.ModulData; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }
// A status code that is not bound yet reads as false. The check is needed because the 1 ms
// function is registered before Init binds the rows.
bool Status(int i) { return stMonitorMessage[i].pvAdresse != nullptr && CheckBitMessage(&stMonitorMessage[i]) != 0; }

template <typename T>
T* NewMessage(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulClient, UNS32 ulLen, SGN16 swJob, SGN16 swAttribut) {
  return QDX_NewRequest<T>(pstTo, ulClient, ulLen, swJob, swAttribut);
}
bool Post(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pv) { return QDX_PostRequest(pstTo, pv); }

// ---- fire-and-forget messages; true when posted ----

bool iRFSwitching(SGN16 swJob) {
  return Post(stBinEin.pstInvGrEntry,
              NewMessage<ST_MESSAGE_DEFAULT>(stBinEin.pstInvGrEntry, MyBox(), MODUL_JOB_LEN, swJob, MODUL_NO_ANSWER));
}
bool iSetClrUE(SGN16 swJob) {
  return Post(stBinEin.pstUeEntry,
              NewMessage<ST_MESSAGE_DEFAULT>(stBinEin.pstUeEntry, MyBox(), MODUL_JOB_LEN, swJob, MODUL_NO_ANSWER));
}
void iBinErrReset() {
  auto* pst =
      NewMessage<ST_MESSAGE_DIAGNOSTIC>(stBinEin.pstDiagEntry, MyBox(), MODUL_JOB_LEN, DIAG_ERR_RESET, MODUL_NO_ANSWER);
  // The handlers get no result from this function, so a reset request that could not be posted is
  // reported as an error here.
  if (!Post(stBinEin.pstDiagEntry, pst)) QDX_SetError(ERR_SRC_BAV, 1, FATAL_ERROR, 3, 23, 0, 0);
}
// The brake is operated by writing 48 (open) or 49 (close) to the service command P-0-0075 through
// the database, not by a request to a brake module.
bool iSetClrBrake(UNS16 uwCode) {
  auto* pst = NewMessage<ST_MESSAGE_DTH>(stBinEin.pstDbEntry, MyBox(), 22, DTH_WRITE_ELEMENT, MODUL_NO_ANSWER);
  if (pst == nullptr) return false;
  pst->unDth.stWriteElement.stReq = {0, 0, {ID_SERVICE_KDO}, 0, 7};
  pst->unDth.stWriteElement.unData.uwData = uwCode;
  return Post(stBinEin.pstDbEntry, pst);
}

// ---- handlers, called every ms for the bits that have a function ----

UNS08 PortByte() { return *stPortinp.pub_adrinp; }
// Callers take 1 as a rising and 2 as a falling edge. The stored level is handed over by address,
// so each handler calls this once per ms and keeps the result for that call.
UNS16 Edge(INPSATZ& s, UNS16 uwBit) {
  const UNS32 ul = PortByte();
  return CheckFlanke32(&s.ulOldInp, &ul, 1u << uwBit);
}
// A level that differs from the stored one: 0 none, 1 now high, 2 now low.
UNS16 LevelChange(INPSATZ& s, UNS16 uwBit) {
  const UNS32 ulLevel = PortByte() & (1u << uwBit);
  // Nothing stored yet (Init's mark): the level acts at the first call.
  if (s.ulOldInp != 0xFFFFFFFFu && ulLevel == (s.ulOldInp & (1u << uwBit))) return 0;
  return ulLevel ? 1 : 2;
}
// Kept apart from LevelChange so that the handler decides when a change counts as dealt with. For
// bit 2 at high level it stores 4, the same form LevelChange compares with.
void StoreLevel(INPSATZ& s, UNS16 uwBit) {
  const UNS32 m = 1u << uwBit;
  s.ulOldInp = PortByte() & m;
}

// Stands for "no function": CallInpfkt compares against it and skips the bit, so after Init pf_fkt
// is not null.
void Bin_ret(UNS16, UNS16) {}

// An on/off function: the on request on a rising edge (or, for the
// controller enable with a combined source, on a high level), the off
// request on the falling edge. An off request that could not be posted is
// sent again every ms until it goes out: a lost one would leave the drive
// enabled, the DC bus on or the brake open.
template <typename FOn, typename FOff>
void OnOff(INPSATZ& s, UNS16 uwBit, bool boLevelOn, FOn fOn, FOff fOff) {
  // The edge is taken in both states. A falling edge shows up in one call, so a failed off request
  // has to be remembered in uwFctZustand.
  const UNS16 uwEdge = Edge(s, uwBit);
  switch (s.uw_case) {
    case 0:
      // With boLevelOn an input that is already high switches on without an edge, for instance
      // when it was high before the function was assigned.
      if (uwEdge == 1 || (boLevelOn && (PortByte() & (1u << uwBit)))) {
        fOn();
        s.uw_case = 1;
      }
      break;
    case 1:
      // Once an off request is pending it is sent whatever level the input has by then; state 0 is
      // reached after it has been posted.
      if (uwEdge == 2 || s.uwFctZustand == 1) {
        if (fOff()) {
          s.uwFctZustand = 0;
          s.uw_case = 0;
        } else {
          s.uwFctZustand = 1;
        }
      }
      break;
    default: s.uw_case = 0; break;
  }
}

// boSammelRf is read at each call, so a new value of P-0-0028 takes effect without assigning the
// bit again.
void Bin_rf(UNS16 uwBit, UNS16 uwPort) {
  OnOff(
      stPortinp.st_i[uwBit], uwBit, boSammelRf, [] { iRFSwitching(RF_ON); }, [] { return iRFSwitching(RF_OFF); });
  (void)uwPort;
}
void Bin_ue(UNS16 uwBit, UNS16) {
  OnOff(
      stPortinp.st_i[uwBit], uwBit, false, [] { iSetClrUE(UE_ON); }, [] { return iSetClrUE(UE_OFF); });
}
void BinBrake(UNS16 uwBit, UNS16) {
  OnOff(
      stPortinp.st_i[uwBit], uwBit, false, [] { iSetClrBrake(BRAKE_OPEN); }, [] { return iSetClrBrake(BRAKE_CLOSE); });
}
// Acts on the rising edge, so an input that is held high asks for one error reset and not for one
// per ms.
void Bin_fl(UNS16 uwBit, UNS16) {
  if (Edge(stPortinp.st_i[uwBit], uwBit) == 1) iBinErrReset();
}
// A rising edge withdraws the valid reference; no homing is started here.
void BinHomePoint(UNS16 uwBit, UNS16) {
  if (Edge(stPortinp.st_i[uwBit], uwBit) == 1) QDX_ClrStatusInt(STATUS_REF_VALID);
}
// Control bits follow the level; a request that could not be posted leaves
// the stored level, so it is sent again at the next ms.
void BinControlBits(UNS16 uwBit, UNS16) {
  INPSATZ& s = stPortinp.st_i[uwBit];
  const UNS16 uw = LevelChange(s, uwBit);
  if (uw == 0) return;
  // With code 33909, for example, a change to high sets control bit 0x10000 and a change to low
  // clears it. A non-zero return is taken as sent.
  const UNS32 ulSent = uw == 1 ? QDX_SetControlBits(s.ulControlBits) : QDX_ClrControlBits(s.ulControlBits);
  if (ulSent) StoreLevel(s, uwBit);
}
// The first call after Init or Withdraw finds no stored level, so a switch that is already active
// is reported without waiting for a change.
void LimitSwitch(UNS16 uwBit, UNS32 ulStatus) {
  INPSATZ& s = stPortinp.st_i[uwBit];
  const UNS16 uw = LevelChange(s, uwBit);
  if (uw == 0) return;
  // Stored before the status is written, since the status calls return nothing that would ask for
  // a repeat.
  StoreLevel(s, uwBit);
  if (uw == 1)
    QDX_SetStatusInt(ulStatus);
  else
    QDX_ClrStatusInt(ulStatus);
}
void BinLimitSwitchPos(UNS16 uwBit, UNS16) { LimitSwitch(uwBit, STATUS_LIMIT_POS); }
void BinLimitSwitchNeg(UNS16 uwBit, UNS16) { LimitSwitch(uwBit, STATUS_LIMIT_NEG); }

// A motion command per rising edge, answered into pQueueCO.
void BinCmdFct(UNS16 uwBit, UNS16) {
  // State 0 latches the edge, state 1 sends in the next ms and then polls for the answer. Edges
  // that come while a command is outstanding start nothing.
  INPSATZ& s = stPortinp.st_i[uwBit];
  const UNS16 uwEdge = Edge(s, uwBit);
  switch (s.uw_case) {
    case 0:
      if (uwEdge == 1) s.uw_case = 1;
      break;
    case 1:
      if (s.uwFctZustand == 0) {
        auto* pst =
            NewMessage<ST_MESSAGE_CMD>(stBinEin.pstCmdEntry, QDX_BoxToClient(pQueueCO), MODUL_JOB_LEN, s.swJob, 0);
        if (pst != nullptr && s.swJob == CMD_CHANGE_OPERATION_MODE) pst->unData.uwOperationMode = s.uwOperationMode;
        if (Post(stBinEin.pstCmdEntry, pst)) {
          s.uwFctZustand = 1;
          if (s.swJob == CMD_ABORT) stBinEin.boBreak = 1;
        } else {
          // A command that could not be posted is dropped; it takes a new rising edge to try
          // again.
          s.uw_case = 0;
          if (s.swJob == CMD_ABORT) stBinEin.boBreak = 0;
        }
      } else {
        // While an abort is outstanding the other waiting bits stop waiting and leave the queue to
        // it.
        if (s.swJob != CMD_ABORT && stBinEin.boBreak) {
          s.uwFctZustand = 0;
          s.uw_case = 0;
          break;
        }
        auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pQueueCO));
        if (pst == nullptr) break;
        // An answer of either outcome ends the wait: its result is not looked at, but the message
        // has to be released.
        QDX_FreeMessage(&pst);
        if (s.swJob == CMD_ABORT) stBinEin.boBreak = 0;
        s.uwFctZustand = 0;
        s.uw_case = 0;
      }
      break;
    default: s.uw_case = 0; break;
  }
}

// ---- special functions: a whole sequence from one input ----

enum : UNS16 {
  SF_IDLE = 0,
  SF_RESET = 1,
  SF_WAIT_EVENT = 2,
  SF_WAIT_READY = 3,
  SF_WAIT_DC = 4,
  SF_ENABLE = 5,
  SF_WAIT_ENABLE = 6,
  SF_SEND = 11,
  SF_WAIT_ANSWER = 12,
  SF_ABORT = 13,
  SF_WAIT_ABORT = 14,
  SF_DONE = 15
};

// Common way out of a sequence: takes the controller enable back and clears uwBitSpiegel, so that
// any special-function bit may start the next run.
void SonderReset(INPSATZ& s) {
  iRFSwitching(RF_OFF);
  s.uw_case = SF_IDLE;
  stBinEin.stSonderFct.uwBitSpiegel = 0;
}

// Limits a scaled 64-bit value to the signed 32-bit range. A speed word of 300000 times 10000 is
// 3000000000 and becomes 2147483647 instead of turning negative.
SGN32 Saturated(SGN64 sd) {
  constexpr SGN64 MAX = 0x7FFFFFFF, MIN = -MAX - 1;
  return static_cast<SGN32>(sd > MAX ? MAX : (sd < MIN ? MIN : sd));
}

// The job a special function sends, to the command server or (homing) to
// the front end; the words of the bit give speed, target and ramps.
SGN16 SonderJob(const INPSATZ& s) {
  // Filter_inp gives the codes 33727, 33938 and 33939 the numbers 1, 2 and 3, so they lead to
  // speed control, absolute positioning and homing.
  return s.swJob == 1 ? CMD_SPEED_CONTROL : s.swJob == 2 ? CMD_POSITION_ABSOLUT : CMD_HOME;
}
ST_MESSAGE_CMD1* SonderRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob) {
  ST_SONDER_FCT& f = stBinEin.stSonderFct;
  auto* pst = NewMessage<ST_MESSAGE_CMD1>(pstTo, QDX_BoxToClient(f.pQueue), ulLen, swJob, 0);
  // The run number lets SonderAnswer tell this run's answers from late ones of an earlier run.
  if (pst != nullptr) pst->stKopf.uwMessageNr = f.uwRun;
  return pst;
}
bool SonderSend(const INPSATZ& s, UNS16 uwBit) {
  const UNS32* pulWord = &stBinEin.stSonderFct.ID3400X[4u * uwBit];
  // The words are stored unsigned but read as signed, then widened so that the scaling cannot
  // overflow: 0xFFFFFFFB is -5 and times 10000 gives -50000.
  const auto word = [pulWord](UNS32 k) { return static_cast<SGN64>(static_cast<SGN32>(pulWord[k])); };
  const SGN16 swJob = SonderJob(s);
  // Homing goes to the Command module and carries none of the bit's words; the other two jobs go
  // to the command server.
  if (swJob == CMD_HOME) {
    return Post(stBinEin.pstCmdEntry, SonderRequest(stBinEin.pstCmdEntry, MODUL_JOB_LEN, CMD_HOME));
  }
  const bool boSpeed = swJob == CMD_SPEED_CONTROL;
  // The message is allocated with the size of the one payload its job carries.
  const UNS32 ulLen = MODUL_JOB_LEN + (boSpeed ? sizeof(ST_CMD_SPEED) : sizeof(ST_CMD_POSITION));
  ST_MESSAGE_CMD1* pst = SonderRequest(stBinEin.pstCmdServEntry, ulLen, swJob);
  if (pst == nullptr) return false;
  const SGN32 slSpeed = Saturated(word(0) * 10000);
  if (boSpeed) {
    pst->unData.stCmdSpeed = {slSpeed};
  } else {
    // The acceleration stays unsigned and has its own limit: 5000000 * 1000 exceeds 32 bits and
    // becomes 0xFFFFFFFF.
    const UNS64 udAcc = static_cast<UNS64>(pulWord[2]) * 1000u;
    ST_CMD_POSITION& p = pst->unData.stCmdPosition;
    p.slSpeed = slSpeed;
    // The target position is passed on as it is; speed and ramps are scaled.
    p.slEndPosition = static_cast<SGN32>(pulWord[1]);
    p.ulAcc = static_cast<UNS32>(udAcc > 0xFFFFFFFFu ? 0xFFFFFFFFu : udAcc);
    p.slDec = Saturated(word(3) * 1000);
    // No jerk limit: the server's positioning runs its ramps alone.
    p.ulJerk = 0;
  }
  return Post(stBinEin.pstCmdServEntry, pst);
}
// Goes to the command server whichever module received the job, and the wait for its answer
// accepts that module alone.
bool SonderAbort() {
  return Post(stBinEin.pstCmdServEntry, SonderRequest(stBinEin.pstCmdServEntry, MODUL_JOB_LEN, CMD_ABORT));
}
// The next answer of this run to the job asked for (others are released:
// an answer of an aborted run, or of the job while its abort is awaited);
// nullptr while none is there.
ST_MESSAGE_DEFAULT* SonderAnswer(SGN16 swJob) {
  ST_SONDER_FCT& f = stBinEin.stSonderFct;
  while (auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(f.pQueue))) {
    if (pst->stKopf.uwMessageNr == f.uwRun && pst->stJob.swJob == swJob) return pst;
    QDX_FreeMessage(&pst);
  }
  return nullptr;
}

// A state machine for one run. Cases that have to wait return and are entered again in the next
// ms; cases whose condition is already met use continue to go on within the same call.
void BinSonderFct(UNS16 uwBit, UNS16) {
  INPSATZ& s = stPortinp.st_i[uwBit];
  ST_SONDER_FCT& f = stBinEin.stSonderFct;
  const UNS16 m = static_cast<UNS16>(1u << uwBit);
  f.uwBitFieldIn[uwBit] = PortByte();
  GlitchFilter(&f.uwBitFieldIn[uwBit], m, &f.uwBitFieldOut[uwBit], m, &f.uwCnt[uwBit], SONDER_FILTER);
  const UNS32 ulFiltered = f.uwBitFieldOut[uwBit];
  // Filter and edge detection run before the interlock below, so a press during another bit's
  // sequence is used up and does not start a run afterwards.
  const UNS16 uwEdge = CheckFlanke32(&s.ulOldInp, &ulFiltered, m);
  if (f.uwBitSpiegel & ~m) return;
  // Releasing the input ends the run from any state but idle. This includes SF_DONE, so a finished
  // motion is also closed by an abort and the removal of the enable.
  if (uwEdge == 2) {
    if (s.uw_case == SF_IDLE) return;
    s.uw_case = SF_ABORT;
  }
  for (;;) {
    switch (s.uw_case) {
      case SF_IDLE:
        // Does not start when the controller enable is already requested, because the sequence
        // would later take that enable away.
        if (uwEdge == 1 && !Status(MON_RF_REQUESTED)) {
          f.uwBitSpiegel |= m;
          // Wraps from 65535 to 0, which is fine because the number is compared for equality
          // alone.
          f.uwRun = static_cast<UNS16>(f.uwRun + 1);
          s.uw_case = SF_RESET;
        }
        return;
      case SF_RESET:
        iBinErrReset();
        s.uw_case = SF_WAIT_EVENT;
        return;
      case SF_WAIT_EVENT:
        // Waits for the Diagnostic module's reset event, which EventHandler turns into boEvent =
        // 0.
        if (stBinEin.boEvent) return;
        s.uw_case = SF_WAIT_READY;
        continue;
      case SF_WAIT_READY:
        if (Status(MON_SYSTEM_READY)) {
          s.uw_case = SF_WAIT_DC;
          continue;
        }
        // Not ready with an error pending: give up and release the drive.
        if (stBinEin.boEvent) {
          s.uw_case = SF_IDLE;
          f.uwBitSpiegel = 0;
        }
        return;
      case SF_WAIT_DC:
        // There is no time limit in the waiting states; releasing the input is the way out.
        if (!Status(MON_DC_READY)) return;
        iRFSwitching(RF_ON);
        s.uw_case = SF_WAIT_ENABLE;
        return;
      case SF_ENABLE:
        iRFSwitching(RF_ON);
        s.uw_case = SF_WAIT_ENABLE;
        return;
      case SF_WAIT_ENABLE:
        if (!Status(MON_RF_ON)) return;
        s.uw_case = SF_SEND;
        continue;
      case SF_SEND:
        // Reached once the enable is reported on. If the job cannot be posted, the enable is taken
        // back at once.
        if (!SonderSend(s, uwBit)) return SonderReset(s);
        s.uw_case = SF_WAIT_ANSWER;
        return;
      case SF_WAIT_ANSWER: {
        auto* pst = SonderAnswer(SonderJob(s));
        if (pst == nullptr) return;
        const UNS32 ulFrom = pst->stKopf.ulServerModul;
        const SGN16 sw = pst->stJob.swAttribut;
        QDX_FreeMessage(&pst);
        // The two modules a job can be sent to are the accepted senders; an answer from elsewhere
        // ends the run.
        if (ulFrom != stBinEin.pstCmdServEntry->ulModulNumber && ulFrom != stBinEin.pstCmdEntry->ulModulNumber)
          return SonderReset(s);
        // Zero or positive means the job was accepted or done. Busy sends the same job again in
        // the next ms under the same run number, and any other negative value gives up.
        if (sw >= 0)
          s.uw_case = SF_DONE;
        else if (sw == MODUL_BESETZT)
          s.uw_case = SF_SEND;
        else
          SonderReset(s);
        return;
      }
      case SF_ABORT:
        if (!SonderAbort()) return SonderReset(s);
        s.uw_case = SF_WAIT_ABORT;
        return;
      case SF_WAIT_ABORT: {
        auto* pst = SonderAnswer(CMD_ABORT);
        if (pst == nullptr) return;
        const UNS32 ulFrom = pst->stKopf.ulServerModul;
        const SGN16 sw = pst->stJob.swAttribut;
        QDX_FreeMessage(&pst);
        // A refused abort still ends in SonderReset, so the enable is removed either way. A busy
        // server is asked again.
        if (ulFrom != stBinEin.pstCmdServEntry->ulModulNumber || (sw < 0 && sw != MODUL_BESETZT)) return SonderReset(s);
        if (sw == MODUL_BESETZT) {
          s.uw_case = SF_ABORT;
          return;
        }
        SonderReset(s);
        return;
      }
      // Stays here with the enable on until the input falls.
      case SF_DONE: return;
      default: return SonderReset(s);
    }
  }
}

// ---- the 1 ms function ----

void CallInpfkt(void*) {
  ST_INP_GLITCH& g = stBinEin.stInpGlitch;
  const UNS32 ulRaw = netx51::Gpio()->ulGpio_in;
  for (UNS16 i = 0; i < 3; ++i) {
    // The table maps pins to port bits: raw value 0x80 has pin 7 high, which is entry 1 and
    // therefore goes to bit 1 of uwGlitch.
    const UNS16 uwRaw = (ulRaw >> aulInPin[i]) & 1u;
    GlitchFilter(&uwRaw, 1, &g.uwGlitch, static_cast<UNS16>(1u << i), &g.uwGlitchCnt[i], g.uwGlitchFilterTime[i]);
  }
  azApi.uwBinInp = g.uwGlitch & 7u;
  // The filtered word is published even when the port is not assigned; only the functions need the
  // assignment.
  if (stPortinp.pub_adrinp == nullptr) return;
  for (UNS16 b = 0; b < 8; ++b)
    if (stPortinp.st_i[b].pf_fkt != Bin_ret) stPortinp.st_i[b].pf_fkt(b, 0);
}

// ---- assignment of a function code ----

UNS16 Filter_inp(UNS16 uwCode, UNS16 uwBit, PORTINP& p) {
  INPSATZ& s = p.st_i[uwBit];
  const UNS08 m = static_cast<UNS08>(1u << uwBit);
  PF_INP pf = Bin_ret;
  switch (uwCode) {
    // Accepted codes that need no handler in the 1 ms function.
    case 0:
    case 401:
    case 402: break;
    // The home switch has no handler either: the cam record gets the address of the port byte and
    // the mask of the bit. Several bits may share it.
    case 400:
    case 32905:
      stApi.stCam.stCamTyp[0].pubCamSrc = p.pub_adrinp;
      stApi.stCam.stCamTyp[0].ubCamBitMask |= m;
      break;
    case 32903: pf = Bin_ue; break;
    case 32904: pf = Bin_rf; break;
    case 32912: pf = BinHomePoint; break;
    case 32913: pf = Bin_fl; break;
    case 33700:
    case 33701:
    case 33702:
    case 33703:
    case 33704:
    case 33705:
      s.swJob = CMD_CHANGE_OPERATION_MODE;
      // The mode is the distance from the first code: 33703 gives operation mode 3.
      s.uwOperationMode = static_cast<UNS16>(uwCode - 33700);
      pf = BinCmdFct;
      break;
    case 33708:
      s.swJob = CMD_ABORT;
      pf = BinCmdFct;
      break;
    case 33709:
      s.swJob = 6;
      pf = BinCmdFct;
      break;
    case 33710:
      s.swJob = 5;
      pf = BinCmdFct;
      break;
    case 33711:
      s.swJob = CMD_HOME;
      pf = BinCmdFct;
      break;
    case 33721:
      s.swJob = 4;
      pf = BinCmdFct;
      break;
    case 33722:
      s.swJob = 3;
      pf = BinCmdFct;
      break;
    case 33727:
    case 33938:
    case 33939:
      // These are sequence numbers for SonderJob, not CMD_ jobs.
      s.swJob = static_cast<SGN16>(uwCode == 33727 ? 1 : uwCode == 33938 ? 2 : 3);
      pf = BinSonderFct;
      break;
    case 33735: pf = BinBrake; break;
    case 33906:
      s.ulControlBits = 0x8000;
      pf = BinControlBits;
      break;
    case 33909:
      stApi.stIo.uwSetpointStopPos |= m;
      s.ulControlBits = 0x10000;
      pf = BinControlBits;
      break;
    case 33910:
      stApi.stIo.uwSetpointStopNeg |= m;
      s.ulControlBits = 0x20000;
      pf = BinControlBits;
      break;
    // A limit switch is entered in three places: the mask in stIo, the cam record and the handler
    // for the status bit. Withdraw has to undo the first two as well as the status.
    case 33940:
      stApi.stIo.uwLimitSwitchPos |= m;
      stApi.stCam.stCamTyp[1].pubCamSrc = p.pub_adrinp;
      stApi.stCam.stCamTyp[1].ubCamBitMask |= m;
      pf = BinLimitSwitchPos;
      break;
    case 33941:
      stApi.stIo.uwLimitSwitchNeg |= m;
      stApi.stCam.stCamTyp[2].pubCamSrc = p.pub_adrinp;
      stApi.stCam.stCamTyp[2].ubCamBitMask |= m;
      pf = BinLimitSwitchNeg;
      break;
    default:
      // An unknown code leaves the bit idle instead of keeping its former function.
      s.pf_fkt = Bin_ret;
      QDX_SetError(ERR_SRC_BAV, 86, KONFIG_FEHLER, 26, uwCode, 0, 0);
      return static_cast<UNS16>(MODUL_AUFTRAG_ERR);
  }
  s.pf_fkt = pf;
  return 0;
}

// A bit's former setpoint-stop, limit-switch or home-switch assignment.
// A withdrawn limit switch is no longer active, whatever its input shows,
// and the bit's next function starts from the level it finds.
void Withdraw(UNS16 uwBit) {
  const UNS16 m = static_cast<UNS16>(1u << uwBit);
  ST_IO_HW& io = stApi.stIo;
  // The order matters: entries 2 and 3 are the limit switches, and i - 1 gives their cam records 1
  // and 2.
  UNS16* apuw[4] = {&io.uwSetpointStopPos, &io.uwSetpointStopNeg, &io.uwLimitSwitchPos, &io.uwLimitSwitchNeg};
  for (int i = 0; i < 4; ++i) {
    if (!(*apuw[i] & m)) continue;
    *apuw[i] = static_cast<UNS16>(*apuw[i] & ~m);
    if (i >= 2) {
      stApi.stCam.stCamTyp[i - 1] = ST_CAM_TYP{0, 0, nullptr};
      QDX_ClrStatusInt(i == 2 ? STATUS_LIMIT_POS : STATUS_LIMIT_NEG);
      // Back to "nothing stored", so that LevelChange acts on the first level the next function
      // sees.
      stPortinp.st_i[uwBit].ulOldInp = 0xFFFFFFFFu;
    }
    // A bit is in one of the four masks at most, since each code sets no more than one of them and
    // Withdraw runs before each assignment.
    break;
  }
  ST_CAM_TYP& home = stApi.stCam.stCamTyp[0];
  // The source address goes with the last home-switch bit: mask 0x05 without bit 0 is 0x04 and
  // keeps it, mask 0x04 without bit 2 is 0 and drops it.
  home.ubCamBitMask = static_cast<UNS08>(home.ubCamBitMask & ~m);
  if (home.ubCamBitMask == 0) home.pubCamSrc = nullptr;
}

// ---- jobs of the module's task ----

SGN16 Result(SGN16 swCode) {
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// Takes one changed parameter. The value is used in place, so the message is released after all
// branches.
SGN16 Update(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  const UNS32 ulId = pst->stUpdate.unParameterNr;
  const UNS16 uwValue = pst->stUpdate.unData.uwData[0];
  SGN16 sw = 0;
  if (ulId == ID_SOURCE_RF) {
    // Source values 21 to 29 are the combined ones, for which Bin_rf also reacts to a high level.
    boSammelRf = uwValue >= 21 && uwValue <= 29;
  } else if (ulId == ID_GLITCH) {
    const auto* pub = reinterpret_cast<const UNS08*>(&pst->stUpdate.unData);
    UNS16 uwLen = 0;
    std::memcpy(&uwLen, pub, 2);
    // The list starts with a length whose count includes 4 leading bytes, followed by 16-bit
    // limits. A length of 10 gives (10 - 4) / 2 = 3 limits, one per input.
    const UNS32 n = uwLen > 4 ? (uwLen - 4u) / 2u : 0;
    // A list longer than the table is refused as a whole and the limits in force stay. A shorter
    // list replaces just the leading entries.
    if (n > 8) {
      QDX_SetError(ERR_SRC_BAV, 79, KONFIG_FEHLER, 23, 0, 0, 0);
      sw = MODUL_AUFTRAG_ERR;
    } else {
      std::memcpy(stBinEin.stInpGlitch.uwGlitchFilterTime, pub + 4, n * 2);
    }
  } else if (ulId == ID_PORT) {
    if (uwValue == PORT_ASSIGNED) {
      uwEingpl[2] = PORT_ASSIGNED;
      stPortinp.pub_adrinp = reinterpret_cast<UNS08*>(&azApi.uwBinInp);
    } else if (uwValue != 0) {
      QDX_SetError(ERR_SRC_BAV, 79, KONFIG_FEHLER, 23, 0, 0, 0);
      sw = MODUL_AUFTRAG_ERR;
    }
  } else if (ulId >= ID_BIT0 && ulId < ID_BIT0 + 8) {
    const UNS16 b = static_cast<UNS16>(ulId - ID_BIT0);
    // Must come before Filter_inp, which may enter the same bit into the same masks again.
    Withdraw(b);
    if (Filter_inp(uwValue, b, stPortinp) != 0) sw = MODUL_AUFTRAG_ERR;
    // A refused code leaves the bit without a function: not in use.
    HW_SetClrIoMask(sw == 0 ? uwValue : 0, b, &stApi.stIo.uwEaInMask);
  } else if (ulId >= ID_SONDER0 && ulId < ID_SONDER0 + 16) {
    // Read when a job is sent, so a new value acts from the next send on.
    stBinEin.stSonderFct.ID3400X[ulId - ID_SONDER0] = pst->stUpdate.unData.ulData;
  }
  QDX_FreeMessage(&m->pstMessageIn);
  return Result(sw);
}

template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob) {
  return NewMessage<T>(pstTo, MyBox(), ulLen, swJob, 0);
}
// Like the other Ask functions it posts one request with an answer due in the module's box; the
// next state of Init collects it.
bool AskProduct() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stBinEin.pstDbEntry, 20, DTH_READ_ELEMENT);
  if (pst == nullptr) return false;
  pst->unDth.stReadElement = {0, 0, {ID_PRODUCT}, 0, 7};
  return Post(stBinEin.pstDbEntry, pst);
}
struct ST_MESSAGE_TS {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SET_TS_FUNC stSetTsFunc;
};
bool AskSlot() {
  auto* pst =
      NewRequest<ST_MESSAGE_TS>(stBinEin.pstServEntry, MODUL_JOB_LEN + sizeof(ST_SET_TS_FUNC), SERVICE_SET_TS_FUNC);
  if (pst == nullptr) return false;
  // Registers CallInpfkt with a period of 1000, the 1 ms slot. It may run before Init is finished,
  // with pub_adrinp still null.
  pst->stSetTsFunc = ST_SET_TS_FUNC{1000, CallInpfkt, nullptr};
  return Post(stBinEin.pstServEntry, pst);
}
bool AskBind() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stBinEin.pstDbEntry, 16, DTH_GET_ADDRESS);
  if (pst == nullptr) return false;
  pst->unDth.stGetAddress = {0, 1, {stMonitorMessage[stBinEin.uwIdx].ulCode}};
  return Post(stBinEin.pstDbEntry, pst);
}
void Subscribe(UNS32 ulEvent) {
  auto* pst = NewMessage<ST_MESSAGE_EVENT>(stBinEin.pstDiagEntry, MyBox(), 16, MODUL_SET_EVENT, MODUL_NO_ANSWER);
  if (pst == nullptr) return;
  pst->stEventData.ulEvent = ulEvent;
  Post(stBinEin.pstDiagEntry, pst);
}
// A posted request keeps the job busy until the answer comes; a failed one ends it with an error.
SGN16 Send(bool boSent) { return boSent ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE); }

// The answer of the partner asked: 1 good (it stays in pstMessageIn), 0 wait,
// -1 busy (freed), else a refusal or another module's message (freed).
int Answer(ST_MODUL_DIRECTORY_ENTRY* pstFrom) {
  ST_MESSAGE_DEFAULT* pst = M().pstMessageIn;
  if (pst == nullptr) return 0;
  const bool boOwn = pst->stKopf.ulServerModul == pstFrom->ulModulNumber;
  const SGN16 sw = pst->stJob.swAttribut;
  // On 1 the message still belongs to the caller, which reads it and then has to free it.
  if (boOwn && sw >= 0) return 1;
  QDX_FreeMessage(&M().pstMessageIn);
  if (!(boOwn && sw == MODUL_BESETZT)) return -2;
  OSTimeDly(1);  // a busy partner is asked again a millisecond later
  return -1;
}

// Each state collects the answer to the request its predecessor sent and then sends the next one:
// product code, time slot, then one address per status code.
SGN16 Init(ST_MODUL_DATA* m) {
  ST_BIN_EIN& e = stBinEin;
  switch (m->uwZustand1) {
    case 0: {
      QDX_FreeMessage(&m->pstMessageIn);
      e.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      e.pstCmdEntry = QDX_GetModulDirEntry(m->pstModulDir, "Command");
      e.pstInvGrEntry = QDX_GetModulDirEntry(m->pstModulDir, "InverterOnGraph");
      e.pstServEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
      e.pstDiagEntry = QDX_GetModulDirEntry(m->pstModulDir, "Diagnostic");
      e.pstCmdServEntry = QDX_GetModulDirEntry(m->pstModulDir, "CommandServer");
      e.pstUeEntry = QDX_GetModulDirEntry(m->pstModulDir, "DC_BusGraph");
      if (!e.pstDbEntry || !e.pstCmdEntry || !e.pstInvGrEntry || !e.pstServEntry || !e.pstDiagEntry ||
          !e.pstCmdServEntry || !e.pstUeEntry)
        return Result(MODUL_NO_ENTRY);
      // Must be done before the time slot is requested, because CallInpfkt calls through pf_fkt.
      for (INPSATZ& s : stPortinp.st_i) {
        s.pf_fkt = Bin_ret;
        s.ulOldInp = 0xFFFFFFFFu;
      }
      // The filtered level starts high like the stored one, so an input that is high at power-up
      // does not start a sequence; it has to go low first.
      for (UNS16& uw : e.stSonderFct.uwBitFieldOut) uw = 0xFFFF;
      pQueueCO = OSQCreate(QueuesCO, QUEUE_SLOTS);
      e.stSonderFct.pQueue = OSQCreate(e.stSonderFct.Queues, QUEUE_SLOTS);
      if (pQueueCO == nullptr || e.stSonderFct.pQueue == nullptr) return Result(MODUL_ERROR);
      m->uwZustand1 = 1;
      return Send(AskProduct());
    }
    case 1: {
      const int i = Answer(e.pstDbEntry);
      if (i == 0) return MODUL_STEP_BUSY;
      if (i < 0) return Result(MODUL_AUFTRAG_ERR);
      e.ulProductCode = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stReadElementRet.unData.ulData;
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 2;
      return Send(AskSlot());
    }
    case 2: {
      const int i = Answer(e.pstServEntry);
      if (i == 0) return MODUL_STEP_BUSY;
      if (i < 0) return Result(MODUL_AUFTRAG_ERR);
      QDX_FreeMessage(&m->pstMessageIn);
      e.uwIdx = 0;
      m->uwZustand1 = 3;
      return Send(AskBind());
    }
    case 3: {
      const int i = Answer(e.pstDbEntry);
      if (i == 0) return MODUL_STEP_BUSY;
      // A busy database gets the request for the same row again, as uwIdx has not moved on.
      if (i == -1) return Send(AskBind());
      if (i < 0) return Result(MODUL_AUFTRAG_ERR);
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(m->pstMessageIn)->unDth.stGetAddressRet;
      ST_MODUL_MESSAGE& row = stMonitorMessage[e.uwIdx];
      row.pvAdresse = r.pvAddress;
      row.uwLen = r.uwLen;
      row.ulBitNr = r.ulBitNr;
      QDX_FreeMessage(&m->pstMessageIn);
      // With four rows the values 1 to 3 ask for the next address, and 4 goes on to the event
      // subscriptions.
      if (++e.uwIdx < MON_ROWS) return Send(AskBind());
      Subscribe(DIAG_EVENT_WRITE_ERROR_FIFO);
      Subscribe(DIAG_EVENT_ERROR_RESET);
      m->boModulInit = 1;
      return Result(0);
    }
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 EventHandler(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(m->pstMessageIn);
  // The sender is recognised by its message box; events from another module change nothing but are
  // released like the rest.
  const bool boFromDiag = stBinEin.pstDiagEntry != nullptr &&
                          pst->stKopf.ulClientModul == QDX_BoxToClient(stBinEin.pstDiagEntry->pvMessageBox);
  if (boFromDiag && pst->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO &&
      (pst->stErrorEvent.stErrorFifo.ulErrorClass & EVENT_CLASSES))
    stBinEin.boEvent = 1;
  else if (boFromDiag && pst->ulEvent == DIAG_EVENT_ERROR_RESET)
    stBinEin.boEvent = 0;
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

// Fills the tables through which the module announces its inputs and outputs: 1 + 8 + 2 = 11
// parameters for Update, one published word and eight status codes.
void FirstCall(ST_MODUL_DATA* m) {
  UNS16 n = 0;
  stParameterIn.ulParameterNr[0][n++] = ID_PORT;
  for (UNS32 b = 0; b < 8; ++b) stParameterIn.ulParameterNr[0][n++] = ID_BIT0 + b;
  stParameterIn.ulParameterNr[0][n++] = ID_SOURCE_RF;
  stParameterIn.ulParameterNr[0][n++] = ID_GLITCH;
  stParameterIn.uwCnt = n;
  m->pstMyEntry->pstParameterIn = &stParameterIn;
  stModulParameter.uwCnt = 1;
  stModulParameter.stModulPara[0][0] = {{IdP(1332)}, 1, 0, &azApi.uwBinInp};
  m->pstMyEntry->pstParameterOut = &stModulParameter;
  stModulMessage.uwCnt = 8;
  // All eight codes point at the same word and differ in the mask: 33932 is bit 0x04. Bits 3 to 7
  // stay 0, since CallInpfkt masks the word with 7.
  for (UNS32 i = 0; i < 8; ++i)
    stModulMessage.stModulMessage[0][i] = {33930 + i, auwStatusBit[i], 1, 0, &azApi.uwBinInp};
  m->pstMyEntry->pstMessageOut = &stModulMessage;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MODUL_EVENT, EventHandler}};
const ST_MODUL_DEF stDef = {"BinaryInput", sizeof(ST_MESSAGE_DEFAULT),           nullptr,   0,
                            astJobs,       sizeof(astJobs) / sizeof(astJobs[0]), FirstCall, nullptr,
                            &stWaiting};

}  // namespace

void QDX_BinInput(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stBinEin.ModulData, stDef); }

// Tests the handler as well, because ulControlBits keeps its value when a bit gets another
// function. Bits with the codes 33906 and 33909 together give 0x18000.
UNS32 BinControlBitsInUse() {
  UNS32 ul = 0;
  for (const INPSATZ& s : stPortinp.st_i)
    if (s.pf_fkt == BinControlBits) ul |= s.ulControlBits;
  return ul;
}

// Fills the input half of the structure; the output fields are left to BinOutputState.
void BinInputState(ST_BIN_IO_STATE* pst) {
  pst->boInputInit = stBinEin.ModulData.boModulInit;
  pst->uwInputWord = azApi.uwBinInp;
  pst->uwInUse = stApi.stIo.uwEaInMask;
}

}  // namespace sysfw
