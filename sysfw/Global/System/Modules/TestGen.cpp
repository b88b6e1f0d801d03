// Module "TestGen": the test signal generator's commands, sequences and
// parameters. The database calls the module's functions for the command and
// status word P-0-1275 and the configuration list P-0-1276; a background
// pass every 100 ms acts on the command (initialise, start, halt, end, stop),
// prepares the signal and watches the drive enable and the warnings; the
// module's own task switches the operation mode. The signals themselves are
// in TestGenSignal.cpp.
#include "Global/System/Modules/TestGen.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/Utility.h"
#include "common/ErrorSources.h"

namespace sysfw {

// Three contexts share stTg. The parameter functions only store a command or a configuration list,
// the background pass TgAsync acts on the stored command, and the 250 µs slot calls whatever
// generator pfTestGen points to. Init and start run over several passes, with ubTgState holding
// the step reached and the command staying pending until the sequence ends. For an operation mode
// change the pass posts a job to the module's own box and polls uwBAChange, while the module's
// task exchanges requests with DataBase and SystemCommand. A run needs the order list, init, drive
// enable, start; an end clears the list again.
ST_TESTGEN stTg;

namespace {

// Jobs the module sends to itself.
enum EN_TG_JOB : SGN16 { TG_CHANGE_OP_MODE = 1, TG_CHANGE_BA_MODE = 2 };
constexpr UNS16 TG_TEST_MODE = 6;      // secondary operation mode 6
constexpr UNS32 ID_OP_MODE_6 = 32806;  // P-0-0038
constexpr UNS32 ID_XACT = 40004;
constexpr UNS32 CTRL_SETPOINT = 0x400;
// Outcome of the module's own job, kept in uwBAChange: the task writes it, iTgInit and iTgStarting
// poll it.
constexpr UNS32 BA_DONE = 0, BA_RUNNING = 1, BA_FAILED = 2;
constexpr UNS16 TG_ERROR_CODE = 163;

// Job 1 reads ulOpCode from it and job 2 reads uwBetrArt; the sender leaves the other field 0.
struct ST_TGEN_CONTROL {
  UNS32 ulOpCode;
  UNS16 uwBetrArt;
  UNS16 uwReserve;
};
struct ST_MESSAGE_TESTGEN {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_TGEN_CONTROL stControl;
};
static_assert(sizeof(ST_MESSAGE_TESTGEN) == 36);

struct ST_MESSAGE_TS {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SET_TS_FUNC stSetTsFunc;
};

// State of the module's task, apart from the generator's stTg; uwBAChange is the field the
// background pass uses too. ulOpCode and uwBetrArt are copies out of the job message, because that
// message is freed before the first request goes out and a busy partner makes the request be built
// again.
struct ST_TESTGEN_MODUL {
  ST_MODUL_DATA ModulData;
  UNS16 uwZustand2;
  UNS16 uwBAChange;
  UNS16 uwIdx;
  UNS16 uwBetrArt;
  UNS32 ulOpCode;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstWaitFor;  // the partner whose answer the job waits for
  ST_MODUL_MESSAGE stBitMessage[3];
};
ST_TESTGEN_MODUL stTestGen;

const UNS32 ulTeGenParameter[] = {ID_TG_COMMAND, ID_TG_CONFIG, 0};
// The order must match the BIT_ row numbers below: AskInit and TakeInitAnswer use the same index
// for the number and for its row in stBitMessage.
constexpr UNS32 stMonitorMessage[3] = {33029, 33031, 33074};
constexpr UNS16 BIT_READY = 0, BIT_ENABLE = 1, BIT_WARNING = 2;
struct ST_TG_PARA {
  UNS32 ulIdNr;
  UNS16 uwTyp;
  void* pvAdresse;
};
// The address stays null until the last Init request is answered, so iTgStarting tests it before
// reading the position.
ST_TG_PARA stMonitorParameter[1] = {{ID_XACT, 0, nullptr}};

// The 32-bit setpoint words destination 32 may write.
SGN32* const apslDestWords[] = {&stApi.stSollIst.slNset, &stApi.stSollIst.slNsetAdd, &stApi.stSollIst.slNsetInt,
                                &stApi.stSollIst.slXset, &stApi.stSollIst.slXsetInt};

ST_MODUL_DATA& M() { return stTestGen.ModulData; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }

// Reads false while the row has no address yet. TgAsync is registered before the addresses are
// fetched, so early passes see no enable, no warning and not ready.
bool Bit(UNS16 uwRow) {
  const ST_MODUL_MESSAGE& m = stTestGen.stBitMessage[uwRow];
  return m.pvAdresse != nullptr && CheckBitMessage(&m) != 0;
}

template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob) {
  return QDX_NewRequest<T>(pstTo, MyBox(), ulLen, swJob);
}
// Notes whose answer is expected before posting. There is one pstWaitFor, so one request can be
// open at a time.
bool Ask(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) {
  stTestGen.pstWaitFor = pstTo;
  return QDX_PostRequest(pstTo, pvMsg);
}

// The answer the running job waits for: 1 taken (pswAttr set), 0 none yet,
// -1 another sender. The message stays in pstMessageIn.
SGN16 TakeAnswer(SGN16* pswAttr) {
  const ST_MESSAGE_DEFAULT* pst = M().pstMessageIn;
  if (pst == nullptr) return 0;
  // An answer counts only if it comes from the partner last asked; the callers treat any other
  // sender as a failure of the job.
  if (stTestGen.pstWaitFor == nullptr || pst->stKopf.ulServerModul != stTestGen.pstWaitFor->ulModulNumber) return -1;
  *pswAttr = pst->stJob.swAttribut;
  return 1;
}

// Puts the code into the answer, if there is one, and turns it into the step result: 0 ends the
// job as done, any other code as failed.
SGN16 Result(SGN16 swCode) {
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// Posts job 1 or 2 to the module's own box (no answer wanted).
bool iAuftragforMy(SGN16 swJob, UNS16 uwBetrArt, UNS32 ulOpCode) {
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_TESTGEN*>(QDX_MemAlloc(sizeof(ST_MESSAGE_TESTGEN), &ubErr));
  if (pst == nullptr) return false;
  // Zeroed first, so that the control field the job does not use and the reserve word read 0.
  std::memset(static_cast<void*>(pst), 0, sizeof(ST_MESSAGE_TESTGEN));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), M().pstMyEntry->ulModulNumber, 0, 0, 16, swJob,
                  MODUL_NO_ANSWER);
  pst->stControl.ulOpCode = ulOpCode;
  pst->stControl.uwBetrArt = uwBetrArt;
  return QDX_PostMessage(MyBox(), pst) == OS_NO_ERR;
}

// Sends a job to the module itself; without memory the job counts as failed.
void SendOwnJob(SGN16 swJob, UNS16 uwBetrArt, UNS32 ulOpCode) {
  // Must be set before the message is posted. The task could otherwise finish the job first, and
  // its result would be overwritten with BA_RUNNING, leaving the background sequence waiting for
  // good.
  stTestGen.uwBAChange = BA_RUNNING;
  if (!iAuftragforMy(swJob, uwBetrArt, ulOpCode)) stTestGen.uwBAChange = BA_FAILED;
}

// A refused command stays pending and is tried again 100 ms later; comparing with the last error
// number keeps the same refusal from being reported on each pass.
void ReportOnce(UNS08 n) {
  if (stTg.ubError != n) iTgSetError(n);
}

// ---- background sequences ----

SGN16 InitAbort(UNS08 n) {
  iTgSetError(n);
  stTg.ubTgState = 0;
  stTg.ubCommand = TG_CMD_END;
  return 0;
}

bool DestinationWord(const SGN32* psl) {
  for (const SGN32* p : apslDestWords)
    if (p == psl) return true;
  return false;
}

// Returns 1 once the signal is ready, 0 to be called again or after an abort. For a torque sine
// the first pass checks the list and sends job 1, later passes wait in step 1, and the pass that
// sees BA_DONE also computes the table. A sum of 20 sines stays in step 2 for four passes, adding
// 6, 6, 6 and 2 frequencies.
SGN16 iTgInit() {
  if (stTg.uwStatus & TG_ST_RUN) return 0;
  if (!Bit(BIT_READY)) return InitAbort(15);
  bool boPrepare = false;
  switch (stTg.ubTgState) {
    case 0:
      stTg.uwStatus = 0;
      stTg.bMerk = 0;
      if (stTg.slAmplH < stTg.slAmplL) return InitAbort(6);
      // For the sine types slAmplH is a scale factor, and iTgScale works on non-negative
      // amplitudes.
      if ((stTg.ubType == TG_TYPE_SINE || stTg.ubType == TG_TYPE_SINE_SUM) && stTg.slAmplH < 0) return InitAbort(6);
      stTg.uwStatus = TG_ST_INIT;
      switch (stTg.ubDest) {
        case TG_DEST_TORQUE: stTg.ulOpMode = 0x480002; break;
        case TG_DEST_SPEED: stTg.ulOpMode = 0x480003; break;
        case TG_DEST_POSITION: stTg.ulOpMode = 0x480004; break;
        case TG_DEST_LIMIT_TORQUE:
        // A limit needs neither a mode change nor a table: its generator is set here and the
        // signal is ready in this same pass.
        case TG_DEST_LIMIT_SPEED: stTg.pfTestGen = iTgLimit; break;
        case TG_DEST_ADDRESS:
          // Only a setpoint word of the real-time block; no operation-mode change.
          if (!DestinationWord(stTg.pslAdr)) return InitAbort(7);
          // A count of 0 tells iTgPrepareSineSum to check the list and clear the table anew.
          stTg.uwSineSumInitCnt = 0;
          stTg.ubTgState = 2;
          boPrepare = true;
          break;
        default: return InitAbort(7);
      }
      if (stTg.ubDest == TG_DEST_LIMIT_TORQUE || stTg.ubDest == TG_DEST_LIMIT_SPEED) break;
      if (boPrepare) break;
      SendOwnJob(TG_CHANGE_OP_MODE, 0, stTg.ulOpMode);
      stTg.ubTgState = 1;
      return 0;
    case 1:
      if (stTestGen.uwBAChange == BA_RUNNING) return 0;
      // The operation code could not be written or brought into effect, so the signal is not
      // prepared.
      if (stTestGen.uwBAChange == BA_FAILED) return InitAbort(12);
      stTg.uwSineSumInitCnt = 0;
      stTg.ubTgState = 2;
      boPrepare = true;
      break;
    case 2: boPrepare = true; break;
    default: return InitAbort(9);
  }
  if (boPrepare) {
    SGN16 r = TG_PREP_DONE;
    switch (stTg.ubType) {
      case TG_TYPE_RECT: r = iTgPrepareRect(); break;
      case TG_TYPE_SINE: r = iTgPrepareSine(); break;
      case TG_TYPE_SINE_SUM: r = iTgPrepareSineSum(); break;
      default: break;
    }
    // Comes from the trapezoid when a rise or fall step works out as 0.
    if (r == TG_PREP_ABORT) return InitAbort(16);
    // Command and step are left as they are, so the next pass calls the same preparation again.
    if (r == TG_PREP_AGAIN) return 0;
  }
  // CommandStart looks for ready without init, so both bits change together at the end.
  stTg.uwStatus = static_cast<UNS16>((stTg.uwStatus & ~TG_ST_INIT) | TG_ST_READY);
  stTg.uwActPeriod = 0;
  stTg.ubTgState = 0;
  stTg.slOffset = 0;
  return 1;
}

// 0 done, 1 busy, 2 failed.
SGN16 iTgStarting() {
  switch (stTg.ubTgState) {
    case 0:
      QDX_ClrControlBits(CTRL_SETPOINT);
      stTg.ubTgState = 1;
      return 1;
    case 1:
      // A position signal is relative to where the axis stands. With an actual position of 5000
      // and a high level of 1000 the generator goes to 6000; the 5000 is also written as setpoint
      // now, before the mode switch makes the position setpoint count.
      if (stTg.ubDest == TG_DEST_POSITION && stMonitorParameter[0].pvAdresse != nullptr) {
        stTg.slOffset = *static_cast<const SGN32*>(stMonitorParameter[0].pvAdresse);
        stTg.slTgResult = stTg.slOffset;
        iTgMoveResult();
      }
      SendOwnJob(TG_CHANGE_BA_MODE, TG_TEST_MODE, 0);
      stTg.ubTgState = 2;
      return 1;
    case 2:
      if (stTestGen.uwBAChange == BA_RUNNING) return 1;
      // Comes before the result is looked at, so the bit is set after a failed mode change as
      // well.
      QDX_SetControlBits(CTRL_SETPOINT);
      stTg.ubTgState = 0;
      return stTestGen.uwBAChange == BA_DONE ? 0 : 2;
    default: stTg.ubTgState = 0; return 2;
  }
}

// Returns 1 also when there is nothing to end, so the command is finished in one pass.
SGN16 iTgEnd() {
  if (stTg.uwStatus == 0) return 1;
  // First of all the slot gets the empty generator, so that it does not run on half-cleared fields
  // or write over the rest value.
  stTg.pfTestGen = iCall_ret;
  // A position rests at its offset, because 0 would be a move to position 0; the other
  // destinations go to 0.
  stTg.slTgResult = stTg.ubDest == TG_DEST_POSITION ? stTg.slOffset : 0;
  // Has to come before ubDest and pslAdr are cleared, since they select the word that is written.
  iTgMoveResult();
  // The configuration is gone: a new run needs a new list.
  stTg.ubType = 0;
  stTg.pslAdr = nullptr;
  stTg.slAmplH = stTg.slAmplL = 0;
  stTg.ulTh = stTg.ulTl = stTg.ulTr = stTg.ulTf = 0;
  stTg.uwFreq = stTg.uwPer = 0;
  stTg.uwFreqH = stTg.uwFreqL = stTg.uwFreqCnt = 0;
  stTg.uwActPeriod = 0;
  stTg.slRiseFactor = stTg.slFallFactor = 0;
  stTg.ulTimeCnt = stTg.ulStepSine = stTg.ulThCalc = stTg.ulTlCalc = 0;
  stTg.ulActTable = stTg.ulNext = 0;
  stTg.ubTgState = 0;
  stTg.slTgResult = 0;
  stTg.ubDest = 0;
  stTg.ubTgState1 = 0;
  stTg.ulOpMode = 0;
  stTg.uwStatus = 0;
  return 1;
}

// Command 2; false ends the pass.
bool CommandStart() {
  // While the run bit is still set, start takes back a halt and leaves counters and level
  // untouched.
  if (stTg.uwStatus & TG_ST_RUN) {
    stTg.uwStatus = static_cast<UNS16>(stTg.uwStatus & ~TG_ST_HALT);
    return false;
  }
  // The first condition that fails gives the number: 2 not prepared, 5 no drive enable, 15 not
  // ready. The command is not cleared, so the start goes ahead by itself once the condition is
  // met.
  UNS08 ubRefusal = 0;
  if ((stTg.uwStatus & (TG_ST_READY | TG_ST_INIT)) != TG_ST_READY && !(stTg.uwStatus & TG_ST_DONE))
    ubRefusal = 2;
  else if (!stTg.bQRF1)
    ubRefusal = 5;
  else if (!Bit(BIT_READY))
    ubRefusal = 15;
  if (ubRefusal != 0) {
    ReportOnce(ubRefusal);
    return false;
  }
  const SGN16 r = iTgStarting();
  if (r == 1) return true;
  if (r == 2) {
    ReportOnce(12);
    return false;
  }
  stTg.ubCommand = TG_CMD_NONE;
  stTg.slTgResult = 0;
  // The starting sequence and the generators share ubTgState; the generator has to begin with its
  // step 0.
  stTg.ubTgState = 0;
  if (stTg.ubDest != TG_DEST_LIMIT_TORQUE && stTg.ubDest != TG_DEST_LIMIT_SPEED) {
    stTg.ulActTable = 0;
    stTg.uwActPeriod = 0;
    stTg.ulTimeCnt = 0;
    stTg.uwStatus = static_cast<UNS16>(stTg.uwStatus & ~(TG_ST_HALT | TG_ST_DONE));
  }
  // Set last, because the generators do nothing without this bit and must find their counters and
  // step already reset.
  stTg.uwStatus |= TG_ST_RUN;
  return true;
}

// The command of this pass; false ends the pass before the warnings.
bool Command() {
  switch (stTg.ubCommand) {
    case TG_CMD_NONE:
      // The enable was lost during a run or a halt: the signal is ended and has to be configured
      // again.
      if (!stTg.bQRF1 && (stTg.uwStatus & (TG_ST_RUN | TG_ST_HALT))) {
        stTg.ubCommand = TG_CMD_END;
        ReportOnce(19);
        return false;
      }
      return true;
    case TG_CMD_INIT:
      // Init wants the drive disabled and start wants it enabled, so the enable has to come
      // between the two commands.
      if (stTg.bQRF1) {
        ReportOnce(18);
        return false;
      }
      // A 0 leaves ubCommand alone: it is either the init still going on or the end that InitAbort
      // has put there.
      if (iTgInit() == 1) stTg.ubCommand = TG_CMD_NONE;
      return true;
    case TG_CMD_START: return CommandStart();
    case TG_CMD_HALT:
      if (stTg.uwStatus & TG_ST_DONE) return false;
      // The generators stop at their next call, since they want run without halt; the stop command
      // then finishes the work in the following passes.
      stTg.uwStatus |= TG_ST_HALT;
      stTg.ubCommand = TG_CMD_STOP;
      // The position reached becomes the offset, so a later end leaves the axis there.
      if (stTg.ubDest == TG_DEST_POSITION) stTg.slOffset = stTg.slTgResult;
      return false;
    case TG_CMD_END:
      if (iTgEnd() == 1) stTg.ubCommand = TG_CMD_NONE;
      return false;
    case TG_CMD_STOP:
      // Stop takes two passes: this one silences the generator, the next writes the rest value,
      // which the slot then no longer overwrites. After Finish the run bit is already gone and one
      // pass is enough.
      if (stTg.uwStatus & TG_ST_RUN) {
        stTg.uwStatus = static_cast<UNS16>(stTg.uwStatus & ~TG_ST_RUN);
        return false;
      }
      // A position keeps its last value as setpoint; 0 would send the axis to position 0.
      if (stTg.ubDest != TG_DEST_POSITION) stTg.slTgResult = 0;
      iTgMoveResult();
      stTg.ubTgState = 0;
      stTg.ubCommand = TG_CMD_NONE;
      return false;
    // An unknown code has no effect, but the warnings are still watched.
    default: return true;
  }
}

// Every 100 ms in the background.
void TgAsync(void*) {
  // Sampled here for the generators too, so they see an enable up to 100 ms late.
  stTg.bQRF1 = Bit(BIT_ENABLE);
  const bool bWarn = Bit(BIT_WARNING);
  if (!Command()) return;
  if (bWarn) {
    // iTgSetError sets bMerk, and it stays set until a pass has seen the warning bit. The first
    // later pass without a warning then clears the error. Without bMerk a new error could be wiped
    // before its warning shows up.
    stTg.bMerk = 0;
    if (stTg.uwStatus & TG_ST_RUN) {
      stTg.ubCommand = TG_CMD_END;
      ReportOnce(17);
    }
  } else if (stTg.bMerk == 0) {
    stTg.ubError = 0;
    stTg.uwStatus = static_cast<UNS16>(stTg.uwStatus & ~TG_ST_ERROR);
  }
}

// Every 250 µs.
void AllTestGen(void*) {
  if (stTg.pfTestGen != nullptr) stTg.pfTestGen();
}

// ---- parameters (called in the DataBase task) ----

void iTgCfgWrite(const UNS08* pubData) {
  // A list that arrives during a run is dropped without an error, so the generator's levels and
  // times stay as prepared.
  if (stTg.uwStatus & TG_ST_RUN) return;
  UNS16 uwActLen = 0;
  std::memcpy(&uwActLen, pubData, sizeof uwActLen);
  // The length counts from the start of the list and includes the two length words. A list longer
  // than 40 bytes is refused whole; one of 28 bytes ends before slAh, so both amplitudes and the
  // address read 0.
  if (uwActLen > sizeof(ST_ID_CFG)) {
    iTgSetError(1);
    return;
  }
  // Fields behind a shorter list read 0.
  ST_ID_CFG c{};
  std::memcpy(&c, pubData, uwActLen);
  stTg.ubType = static_cast<UNS08>(c.uwType);
  stTg.ubDest = static_cast<UNS08>(c.uwDest);
  stTg.pslAdr = reinterpret_cast<SGN32*>(static_cast<std::uintptr_t>(c.pslAdr));
  stTg.slAmplH = c.slAh;
  stTg.slAmplL = c.slAl;
  stTg.ulTh = c.ulTh;
  stTg.ulTl = c.ulTl;
  stTg.uwFreq = c.uwFreq;
  stTg.uwPer = c.uwPer;
  stTg.ulTr = c.ulTr;
  stTg.ulTf = c.ulTf;
  // The sum of sines has no level times: the same words carry the highest and lowest frequency in
  // 0.1 Hz and the number of sines. The values 1000, 100 and 10 mean 10 sines from 10 Hz to 100
  // Hz.
  if (stTg.ubType == TG_TYPE_SINE_SUM) {
    stTg.uwFreqH = static_cast<UNS16>(c.ulTh);
    stTg.uwFreqL = static_cast<UNS16>(c.ulTl);
    stTg.uwFreqCnt = static_cast<UNS16>(c.ulTr);
    stTg.slSteadyComponent = c.slAl / 2;
  }
}

void iTgCfgRead(UNS08* pubData) {
  ST_ID_CFG c{};
  // The list is rebuilt from stTg and always has full length, so pubData must have room for 40
  // bytes. After an end the type and destination read 0.
  c.uwActLen = c.uwMaxLen = sizeof(ST_ID_CFG);
  c.uwType = stTg.ubType;
  c.uwDest = stTg.ubDest;
  c.ulTh = stTg.ulTh;
  c.ulTl = stTg.ulTl;
  c.uwFreq = stTg.uwFreq;
  c.uwPer = stTg.uwPer;
  c.ulTr = stTg.ulTr;
  c.ulTf = stTg.ulTf;
  c.slAh = stTg.slAmplH;
  c.slAl = stTg.slAmplL;
  c.pslAdr = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(stTg.pslAdr));
  if (stTg.ubType == TG_TYPE_SINE_SUM) {
    c.ulTh = stTg.uwFreqH;
    c.ulTl = stTg.uwFreqL;
    c.ulTr = stTg.uwFreqCnt;
    c.slAl = stTg.slAmplL / 2;
  }
  std::memcpy(pubData, &c, sizeof c);
}

UNS32 iTgReadStatus() {
  // The status bits fill the low byte and the error number the next one, but only while the error
  // bit is set: error 6 with no other bit reads 0x610.
  UNS32 ul = stTg.uwStatus;
  if (stTg.uwStatus & TG_ST_ERROR) ul |= static_cast<UNS32>(stTg.ubError) << 8;
  return ul;
}

SGN16 iTeGenWrParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr) return 0;
  // Runs in the DataBase task, so it only stores the code; TgAsync picks it up within 100 ms. A
  // second write before that replaces the first.
  if (punNr->ulIdNr == ID_TG_COMMAND)
    stTg.ubCommand = static_cast<UNS08>(static_cast<const UN_DTH_DATUM*>(pvData)->ulData);
  else if (punNr->ulIdNr == ID_TG_CONFIG)
    iTgCfgWrite(static_cast<const UNS08*>(pvData));
  return 0;
}

SGN16 iTeGenRdParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr) return 0;
  if (punNr->ulIdNr == ID_TG_COMMAND)
    static_cast<UN_DTH_DATUM*>(pvData)->ulData = iTgReadStatus();
  else if (punNr->ulIdNr == ID_TG_CONFIG)
    iTgCfgRead(static_cast<UNS08*>(pvData));
  return 0;
}

// ---- Init ----

constexpr UNS16 INIT_REQUESTS = 8;

// Request i of the Init: the two slot functions, the two parameters'
// functions, the three status bits, the actual position.
bool AskInit(UNS16 i) {
  ST_TESTGEN_MODUL& d = stTestGen;
  if (i < 2) {
    auto* pst =
        NewRequest<ST_MESSAGE_TS>(d.pstServiceEntry, MODUL_JOB_LEN + sizeof(ST_SET_TS_FUNC), SERVICE_SET_TS_FUNC);
    if (pst == nullptr) return false;
    // The period 250 puts AllTestGen into the fast slot, 0 puts TgAsync into the background.
    pst->stSetTsFunc = i == 0 ? ST_SET_TS_FUNC{250, AllTestGen, &d} : ST_SET_TS_FUNC{0, TgAsync, &d};
    return Ask(d.pstServiceEntry, pst);
  }
  auto* pst = NewRequest<ST_MESSAGE_DTH>(d.pstDbEntry, i < 4 ? 24 : 16, i < 4 ? DTH_SET_FCT_POINTER : DTH_GET_ADDRESS);
  if (pst == nullptr) return false;
  // Requests 2 and 3 take entries 0 and 1 of ulTeGenParameter, requests 4 to 6 the three status
  // bits in row order, and request 7 the position.
  if (i < 4)
    pst->unDth.stSetFctPointer = {0, 0, {ulTeGenParameter[i - 2]}, iTeGenWrParameter, iTeGenRdParameter};
  else if (i < 7)
    pst->unDth.stGetAddress = {0, 1, {stMonitorMessage[i - 4]}};
  else
    pst->unDth.stGetAddress = {0, 0, {stMonitorParameter[0].ulIdNr}};
  return Ask(d.pstDbEntry, pst);
}

void TakeInitAnswer(UNS16 i) {
  // The first four answers carry nothing to keep. The others hold addresses inside pstMessageIn,
  // so this has to run before the message is freed.
  if (i < 4) return;
  const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(M().pstMessageIn)->unDth.stGetAddressRet;
  if (i < 7) {
    stTestGen.stBitMessage[i - 4] = {stMonitorMessage[i - 4], r.ulBitNr, r.uwLen, 0, r.pvAddress};
  } else {
    stMonitorParameter[0].uwTyp = r.uwLen;
    stMonitorParameter[0].pvAdresse = r.pvAddress;
  }
}

SGN16 Init(ST_MODUL_DATA* m) {
  ST_TESTGEN_MODUL& d = stTestGen;
  switch (m->uwZustand1) {
    case 0:
      // Both slot functions may be called as soon as their requests are answered, so the generator
      // state and the empty generator must be in place before the first request.
      stTg = ST_TESTGEN{};
      stTg.pfTestGen = iCall_ret;
      QDX_FreeMessage(&m->pstMessageIn);
      d.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      d.pstServiceEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
      d.pstSysEntry = QDX_GetModulDirEntry(m->pstModulDir, "SystemCommand");
      if (d.pstDbEntry == nullptr || d.pstServiceEntry == nullptr || d.pstSysEntry == nullptr)
        return Result(MODUL_NO_ENTRY);
      d.uwIdx = 0;
      m->uwZustand1 = 1;
      return AskInit(0) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    case 1: {
      SGN16 swAttr = 0;
      const SGN16 r = TakeAnswer(&swAttr);
      if (r == 0) return MODUL_STEP_BUSY;
      if (r < 0 || (swAttr < 0 && swAttr != MODUL_BESETZT)) {
        QDX_FreeMessage(&m->pstMessageIn);
        return Result(MODUL_AUFTRAG_ERR);
      }
      // uwIdx is not advanced, so the same request goes out again.
      if (swAttr == MODUL_BESETZT) {
        QDX_FreeMessage(&m->pstMessageIn);
        OSTimeDly(1);  // a busy partner is asked again a millisecond later
        return AskInit(d.uwIdx) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      }
      TakeInitAnswer(d.uwIdx);
      QDX_FreeMessage(&m->pstMessageIn);
      if (++d.uwIdx < INIT_REQUESTS) return AskInit(d.uwIdx) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      // Set only after the eighth answer, when the functions and addresses are in place.
      m->boModulInit = 1;
      return Result(0);
    }
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 Update(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return Result(0);
}

// ---- operation-mode jobs (sent by the module to itself) ----

SGN16 BaFailed() {
  stTestGen.uwBAChange = BA_FAILED;
  QDX_FreeMessage(&M().pstMessageIn);
  return Result(MODUL_STEP_ERROR);
}

// Builds the request from the kept ulOpCode, so it can be sent again after a busy answer.
bool AskWriteMode() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stTestGen.pstDbEntry, 24, DTH_WRITE_ELEMENT);
  if (pst == nullptr) return false;
  pst->unDth.stWriteElement.stReq = {0, 0, {ID_OP_MODE_6}, 0, 7};
  pst->unDth.stWriteElement.unData.ulData = stTestGen.ulOpCode;
  return Ask(stTestGen.pstDbEntry, pst);
}
bool AskSysUpdate() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stTestGen.pstDbEntry, MODUL_JOB_LEN, DTH_SYSTEM_UPDATE);
  return pst != nullptr && Ask(stTestGen.pstDbEntry, pst);
}
bool AskSysStart() {
  auto* pst = NewRequest<ST_MESSAGE_SYST>(stTestGen.pstSysEntry, MODUL_JOB_LEN, SYS_SYSTEM_START);
  return pst != nullptr && Ask(stTestGen.pstSysEntry, pst);
}
bool AskModeChange() {
  auto* pst = NewRequest<ST_MESSAGE_SYST>(stTestGen.pstSysEntry, 12, SYS_CHANGE_OPERATION_MODE);
  if (pst == nullptr) return false;
  pst->unData.stOperationMode = {stTestGen.uwBetrArt, 0};
  return Ask(stTestGen.pstSysEntry, pst);
}

// One answer of a chain of requests: the next request, the same again when
// busy, failed otherwise. pfAgain sends the request answered, pfNext the next
// one (null: the job ends).
SGN16 ChainStep(bool (*pfAgain)(), bool (*pfNext)()) {
  SGN16 swAttr = 0;
  const SGN16 r = TakeAnswer(&swAttr);
  if (r == 0) return MODUL_STEP_BUSY;
  if (r < 0 || (swAttr < 0 && swAttr != MODUL_BESETZT)) return BaFailed();
  QDX_FreeMessage(&M().pstMessageIn);
  if (swAttr == MODUL_BESETZT) {
    OSTimeDly(1);
    return pfAgain() ? MODUL_STEP_BUSY : BaFailed();
  }
  if (pfNext == nullptr) {
    stTestGen.uwBAChange = BA_DONE;
    return Result(0);
  }
  // Advanced before the next request is sent, so that its answer is handled by the next case; a
  // busy answer leaves the step where it is.
  M().uwZustand1++;
  return pfNext() ? MODUL_STEP_BUSY : BaFailed();
}

// Job 1: the code into P-0-0038, brought into effect, and the system start.
SGN16 ChangeOpMode(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      stTestGen.uwBAChange = BA_RUNNING;
      // Copied before the message is freed in the next line.
      stTestGen.ulOpCode = reinterpret_cast<const ST_MESSAGE_TESTGEN*>(m->pstMessageIn)->stControl.ulOpCode;
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 1;
      return AskWriteMode() ? MODUL_STEP_BUSY : BaFailed();
    // Write, update and system start follow one another, each sent after a good answer to the one
    // before; a failure ends the job without the remaining requests.
    case 1: return ChainStep(AskWriteMode, AskSysUpdate);
    case 2: return ChainStep(AskSysUpdate, AskSysStart);
    case 3: return ChainStep(AskSysStart, nullptr);
    default: return BaFailed();
  }
}

// Job 2: the switch to the kept operation mode.
SGN16 ChangeBAMode(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      stTestGen.uwBAChange = BA_RUNNING;
      stTestGen.uwBetrArt = reinterpret_cast<const ST_MESSAGE_TESTGEN*>(m->pstMessageIn)->stControl.uwBetrArt;
      QDX_FreeMessage(&m->pstMessageIn);
      m->uwZustand1 = 1;
      return AskModeChange() ? MODUL_STEP_BUSY : BaFailed();
    case 1: return ChainStep(AskModeChange, nullptr);
    default: return BaFailed();
  }
}

// Job numbers and their handlers; a new job needs its line here, and the count in stDef follows
// from the array size.
constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {TG_CHANGE_OP_MODE, ChangeOpMode}, {TG_CHANGE_BA_MODE, ChangeBAMode}};
const ST_MODUL_DEF stDef = {"TestGen", sizeof(ST_MESSAGE_TESTGEN),           nullptr, 0,
                            astJobs,   sizeof(astJobs) / sizeof(astJobs[0]), nullptr, nullptr};

}  // namespace

// Reports and marks the error but stops nothing: the callers decide what happens to the command.
// It is called from the background, the DataBase task and the 250 µs slot.
void iTgSetError(UNS08 ubError) {
  QDX_SetError(ERR_SRC_BAV, TG_ERROR_CODE, WARNING_AZ_MODUL, ubError, 0, 0, 0);
  stTg.bMerk = 1;
  stTg.uwStatus |= TG_ST_ERROR;
  stTg.ubError = ubError;
}

void QDX_TestGen(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stTestGen.ModulData, stDef); }

// Copies the fields one after the other without a lock, so during a run they may come from
// different cycles.
void TestGenState(ST_TESTGEN_STATE* pst) {
  pst->boInit = stTestGen.ModulData.boModulInit;
  pst->uwStatus = stTg.uwStatus;
  pst->ubError = stTg.ubError;
  pst->ubCommand = stTg.ubCommand;
  pst->ubType = stTg.ubType;
  pst->ubDest = stTg.ubDest;
  pst->uwActPeriod = stTg.uwActPeriod;
  pst->slTgResult = stTg.slTgResult;
}

}  // namespace sysfw
