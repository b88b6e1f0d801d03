#include "Global/System/Modules/Safe.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"

namespace sysfw {

UNS32 ulStoppSpiCount;
ST_SAFE_STATS stSafeStats;

namespace {

// Commands of the command block.
constexpr UNS16 SAFE_CMD_READ_PARA = 1, SAFE_CMD_WRITE_PARA = 2, SAFE_CMD_READ_MEMORY = 10, SAFE_CMD_FLASH_MODE = 22;
// Parameters of the processors.
constexpr UNS16 SAFE_ID_ERROR_RECORD = 41013, SAFE_ID_VERSION = 41024;
constexpr UNS32 SAFE_CODE_DRIVE_ENABLE_ON = 33031, SAFE_ID_SAFE_BITS = 33203;

// Report of a card that is not usable or a processor that does not answer.
constexpr UNS32 SAFE_ERR_CODE = 82, SAFE_ERR_INFO_INIT = 3;
// The firmware download's reports.
constexpr UNS32 SAFE_PLACE_FLASH_MODE = 130, SAFE_PLACE_ED_BLOCK = 131;

// The processors' time at Init, and for each edge of a handshake job.
constexpr UNS32 SAFE_READY_WAIT_MS = 10000;
constexpr UNS32 SAFE_EDGE_WAIT_MS = 5000;
// The chip-select pause after the flash-mode command (1 ms calls).
constexpr UNS32 SAFE_CS_PAUSE_CALLS = 1000;

// Who holds the command and event blocks of both channels.
enum EN_SAFE_LOCK : UNS16 { LOCK_FREE = 0, LOCK_JOB, LOCK_POLL, LOCK_ERRORS };

struct ST_SAFE_ERR {
  BOOLEAN boErr, boWarn;  // already read out
  BOOLEAN boReading;      // the records are being read
  BOOLEAN boSent;         // the read of one record is under way
  UNS16 uwController;     // channel
};
struct ST_SAFE_RF {
  UNS16 uwZustand;  // 0 idle, 1 waiting for the enable to go, 2 acknowledged
};

struct ST_SAFE {
  ST_MODUL_DATA stModul;
  BOOLEAN boSafeOK;
  BOOLEAN boP3OK, boP4OK;
  BOOLEAN boClrRf;
  UNS16 uwLock;  // EN_SAFE_LOCK
  UNS16 uwZustand2;
  UNS16 uwSpiBlock;    // channel of the running job
  UNS16 uwController;  // controller of the running request (3, 4)
  UNS16 uwSafeBits;    // P-0-0435
  UNS16 uwQrfOld;
  UNS16 uwPollNext;    // channel the background exchanges next
  UNS32 ulSpiTimeout;  // ms: start of a wait
  // The job's command block or event block, written once the job holds the blocks.
  BOOLEAN boPending;
  ST_SPI_CMD_BLK stPendingCmd;
  ST_SPI_ED_BLK stPendingEd;
  ST_MODUL_DIRECTORY_ENTRY* pstI2c;
  ST_MODUL_DIRECTORY_ENTRY* pstDb;
  ST_MODUL_DIRECTORY_ENTRY* pstRf;
  ST_SAFE_ERR stSafeErr[2];
  ST_SAFE_RF stSafeRF[2];
  ST_MODUL_PARA_IN stParameterIn;
};
ST_SAFE stSafe;

ST_SAFE& S() { return stSafe; }
ST_MESSAGE_SAFE* Request(ST_MODUL_DATA* m) { return reinterpret_cast<ST_MESSAGE_SAFE*>(m->pstMessageIn); }
ST_MESSAGE_SAFE* Answer(ST_MODUL_DATA* m) { return reinterpret_cast<ST_MESSAGE_SAFE*>(m->pstMessageOut); }

UNS16 ChannelOf(UNS16 uwController) { return uwController == SAFE_P3 ? SPI_CHANNEL_P3 : SPI_CHANNEL_P4; }
UNS16 ControllerOf(UNS16 uwChannel) { return uwChannel == SPI_CHANNEL_P3 ? SAFE_P3 : SAFE_P4; }

UNS32& EdControl(UNS16 uwChannel) { return stSpiControl[uwChannel][SPI_BLOCK_ED].unCtrl.stEd.ulData[0]; }
UNS32 EdStatus(UNS16 uwChannel) { return stSpiStatus[uwChannel][SPI_BLOCK_ED].unStat.stEd.ulData[0]; }
ST_SPI_CMD_BLK& CmdCtrl(UNS16 uwChannel) { return stSpiControl[uwChannel][SPI_BLOCK_CMD].unCtrl.stCmd; }
const ST_SPI_CMD_BLK& CmdStat(UNS16 uwChannel) { return stSpiStatus[uwChannel][SPI_BLOCK_CMD].unStat.stCmd; }

bool Lock(EN_SAFE_LOCK enWho) {
  if (S().uwLock != LOCK_FREE && S().uwLock != enWho) return false;
  S().uwLock = enWho;
  return true;
}
void Unlock(EN_SAFE_LOCK enWho) {
  if (S().uwLock == enWho) S().uwLock = LOCK_FREE;
}

UNS32 ElapsedMs(UNS32 ulStart) { return GetTimems() - ulStart; }

// One event-block exchange with a processor carrying its control bits:
// MODUL_STEP_DONE with its status fresh, BUSY, or ERROR.
UNS16 EdExchange(UNS16 uwChannel) {
  const UNS16 uw = SpiSetEdBlock(uwChannel, SPI_BLOCK_ED, 1);
  if (uw == MODUL_STEP_DONE) stSafeStats.ulEdBlocks++;
  return uw;
}

bool DriveEnableOn() {
  const ST_MODUL_MESSAGE& st = stMonitorMessage.stModulMessage[0][0];
  return st.ulCode == SAFE_CODE_DRIVE_ENABLE_ON && st.pvAdresse != nullptr && CheckBitMessage(&st) != 0;
}

void ReportInit(UNS32 ulWho) { QDX_SetError(ERR_SRC_AZ, SAFE_ERR_CODE, FATAL_ERROR, SAFE_ERR_INFO_INIT, ulWho, 0, 0); }

SGN16 Fail(ST_MODUL_DATA* m, SGN16 swCode) {
  Unlock(LOCK_JOB);
  if (m->pstMessageOut != nullptr) Answer(m)->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}
SGN16 Done(ST_MODUL_DATA* m) {
  Unlock(LOCK_JOB);
  (void)m;
  return MODUL_STEP_DONE;
}

// Takes the request's controller into the record and frees the request.
void TakeController(ST_MODUL_DATA* m) {
  S().uwController = Request(m)->stSafe.uwController;
  S().uwSpiBlock = ChannelOf(S().uwController);
  if (m->pstMessageOut != nullptr) Answer(m)->stSafe.uwController = S().uwController;
}

// ---- Init ----

SGN16 Init(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    s.boSafeOK = 0;
    // Without a card the module stays unusable.
    if (!HW_IsSafetyCard()) return MODUL_STEP_DONE;
    s.pstI2c = QDX_GetModulDirEntry(m->pstModulDir, "I2c");
    s.pstDb = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
    s.pstRf = QDX_GetModulDirEntry(m->pstModulDir, "InverterOnGraph");
    if (s.pstI2c == nullptr || s.pstDb == nullptr || s.pstRf == nullptr) return Fail(m, MODUL_NO_ENTRY);
    s.ulSpiTimeout = GetTimems();
    s.boP3OK = s.boP4OK = 0;
    s.uwSpiBlock = SPI_CHANNEL_P3;
    m->uwZustand1 = 1;
  }
  // Both processors report ready, each asked in turn; a card silent for
  // 10 s leaves the module unusable.
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  const UNS16 uw = EdExchange(s.uwSpiBlock);
  if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  if (uw == MODUL_STEP_DONE && (EdStatus(s.uwSpiBlock) & Q_SAFE_SPI_START)) {
    if (s.uwSpiBlock == SPI_CHANNEL_P3)
      s.boP3OK = 1;
    else
      s.boP4OK = 1;
  }
  stSafeStats.boP3OK = s.boP3OK;
  stSafeStats.boP4OK = s.boP4OK;
  if (!(s.boP3OK && s.boP4OK)) {
    if (ElapsedMs(s.ulSpiTimeout) > SAFE_READY_WAIT_MS) return Done(m);
    s.uwSpiBlock = s.uwSpiBlock == SPI_CHANNEL_P3 ? SPI_CHANNEL_P4 : SPI_CHANNEL_P3;
    return MODUL_STEP_BUSY;
  }
  for (UNS16 i = 0; i < 2; i++) {
    s.stSafeErr[i] = {0, 0, 0, 0, static_cast<UNS16>(i + 1)};
    s.stSafeRF[i] = {};
  }
  s.uwQrfOld = 0;
  s.boSafeOK = 1;
  stSafeStats.boSafeOK = 1;
  m->boModulInit = 1;
  return Done(m);
}

// ---- Update ----

SGN16 Update(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  if (pst->stUpdate.unParameterNr == SAFE_ID_SAFE_BITS) S().uwSafeBits = pst->stUpdate.unData.uwData[0];
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

// ---- the handshake jobs ----

// Sets or clears control bits on a channel and exchanges the block until the
// status bits are as wanted: 0 done, 1 busy, -4 an error reported by the
// processor (when boErrorEnds) or no answer within the edge's time.
SGN16 Edge(UNS16 uwChannel, UNS32 ulBits, bool boSet, bool boErrorEnds) {
  ST_SAFE& s = S();
  if (s.uwZustand2 == 0) {
    UNS32& ul = EdControl(uwChannel);
    ul = boSet ? (ul | ulBits) : (ul & ~ulBits);
    s.ulSpiTimeout = GetTimems();
    s.uwZustand2 = 1;
  }
  const UNS16 uw = EdExchange(uwChannel);
  if (uw == MODUL_STEP_BUSY) return 1;
  const UNS32 ulStat = EdStatus(uwChannel);
  if (uw == MODUL_STEP_DONE) {
    if (boErrorEnds && (ulStat & Q_SAFE_ERROR)) {
      s.uwZustand2 = 0;
      return MODUL_AUFTRAG_ERR;
    }
    if (((ulStat & ulBits) != 0) == boSet) {
      s.uwZustand2 = 0;
      return 0;
    }
  }
  if (ElapsedMs(s.ulSpiTimeout) > SAFE_EDGE_WAIT_MS) {
    // The processor that does not answer the handshake is named.
    ReportInit(ControllerOf(uwChannel));
    EdControl(uwChannel) &= ~ulBits;
    s.uwZustand2 = 0;
    return MODUL_AUFTRAG_ERR;
  }
  return 1;
}

// SystemInit: with P4, then with P3: the request bit set until it is seen,
// then cleared until its echo drops; an error of the processor ends it.
SGN16 SystemInit(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    if (!s.boSafeOK) {
      const UNS32 ulMissing = (s.boP3OK ? 0u : 3u) + (s.boP4OK ? 0u : 4u);
      ReportInit(ulMissing);
      return Fail(m, MODUL_AUFTRAG_ERR);
    }
    s.uwZustand2 = 0;
    m->uwZustand1 = 1;
  }
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  // Steps 1, 2 with P4; 3, 4 with P3.
  const UNS16 uwChannel = m->uwZustand1 <= 2 ? SPI_CHANNEL_P4 : SPI_CHANNEL_P3;
  const SGN16 sw = Edge(uwChannel, CMD_SAFE_SYS_START, (m->uwZustand1 & 1) != 0, true);
  if (sw == 1) return MODUL_STEP_BUSY;
  if (sw != 0) {
    EdControl(uwChannel) &= ~CMD_SAFE_SYS_START;
    return Fail(m, MODUL_AUFTRAG_ERR);
  }
  if (++m->uwZustand1 <= 4) return MODUL_STEP_BUSY;
  return Done(m);
}

// ErrorReset: the request bit at both until both see it, cleared at both
// until both echoes drop; then the read-out flags go.
SGN16 ErrorReset(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    if (!s.boSafeOK) return MODUL_STEP_DONE;
    s.uwZustand2 = 0;
    m->uwZustand1 = 1;
  }
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  // Steps 1 P3 set, 2 P4 set, 3 P3 cleared, 4 P4 cleared.
  const UNS16 uwChannel = (m->uwZustand1 & 1) ? SPI_CHANNEL_P3 : SPI_CHANNEL_P4;
  const SGN16 sw = Edge(uwChannel, CMD_SAFE_CLR_ERR, m->uwZustand1 <= 2, false);
  if (sw == 1) return MODUL_STEP_BUSY;
  if (sw != 0) {
    EdControl(SPI_CHANNEL_P3) &= ~CMD_SAFE_CLR_ERR;
    EdControl(SPI_CHANNEL_P4) &= ~CMD_SAFE_CLR_ERR;
    return Fail(m, MODUL_AUFTRAG_ERR);
  }
  if (++m->uwZustand1 <= 4) return MODUL_STEP_BUSY;
  for (ST_SAFE_ERR& e : s.stSafeErr) e.boErr = e.boWarn = 0;
  return Done(m);
}

// ---- command-block jobs ----

ST_SPI_CMD_BLK Command(UNS16 uwCmd, UNS16 uwPara, UNS32 ulData0, UNS32 ulData1) {
  ST_SPI_CMD_BLK c = {};
  c.uwCmd = uwCmd;
  c.uwPara = uwPara;
  c.unPara.ulData[0] = ulData0;
  c.unPara.ulData[1] = ulData1;
  return c;
}

// The job's command for its processor, sent once the job holds the blocks.
void FillCommand(UNS16 uwCmd, UNS16 uwPara, UNS32 ulData0, UNS32 ulData1) {
  S().stPendingCmd = Command(uwCmd, uwPara, ulData0, ulData1);
  S().boPending = 1;
}

// Runs the job's command block: 0 done, 1 busy, 2 failed.
SGN16 RunCommand() {
  ST_SAFE& s = S();
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  if (s.boPending) {
    CmdCtrl(s.uwSpiBlock) = s.stPendingCmd;
    s.boPending = 0;
  }
  const UNS16 uw = SpiSetCmdBlock(s.uwSpiBlock);
  if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  stSafeStats.ulCommands++;
  return uw == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

SGN16 ReadPara(ST_MODUL_DATA* m) {
  if (m->uwZustand1 == 0) {
    const UNS16 uwNr = Request(m)->stSafe.unSafe.stParSet.uwParameterNr;
    TakeController(m);
    QDX_FreeMessage(&m->pstMessageIn);
    Answer(m)->stJob.ulLen = MODUL_JOB_LEN + 4 + sizeof(ST_SAFE_PARSET_DATA);
    Answer(m)->stSafe.unSafe.stParSetData = {uwNr, 0, 0};
    if (!S().boSafeOK) return MODUL_STEP_DONE;
    FillCommand(SAFE_CMD_READ_PARA, uwNr, 0, 0);
    m->uwZustand1 = 1;
  }
  const SGN16 sw = RunCommand();
  if (sw == MODUL_STEP_BUSY) return sw;
  if (sw != MODUL_STEP_DONE) return Fail(m, MODUL_AUFTRAG_ERR);
  Answer(m)->stSafe.unSafe.stParSetData.unData = CmdStat(S().uwSpiBlock).unPara.ulData[0];
  return Done(m);
}

SGN16 WritePara(ST_MODUL_DATA* m) {
  if (m->uwZustand1 == 0) {
    const ST_SAFE_PARSET_DATA st = Request(m)->stSafe.unSafe.stParSetData;
    TakeController(m);
    QDX_FreeMessage(&m->pstMessageIn);
    Answer(m)->stJob.ulLen = MODUL_JOB_LEN + 4 + sizeof(ST_SAFE_PARSET);
    Answer(m)->stSafe.unSafe.stParSet = {st.uwParameterNr, 0};
    if (!S().boSafeOK) return MODUL_STEP_DONE;
    FillCommand(SAFE_CMD_WRITE_PARA, st.uwParameterNr, st.unData, 0);
    m->uwZustand1 = 1;
  }
  const SGN16 sw = RunCommand();
  if (sw == MODUL_STEP_BUSY) return sw;
  return sw == MODUL_STEP_DONE ? Done(m) : Fail(m, MODUL_AUFTRAG_ERR);
}

// P4's version, whatever controller the request names.
SGN16 GetVersion(ST_MODUL_DATA* m) {
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    S().uwSpiBlock = SPI_CHANNEL_P4;
    Answer(m)->stJob.ulLen = MODUL_JOB_LEN + 4 + sizeof(ST_SAFE_GET_VERSION_RET);
    FillCommand(SAFE_CMD_READ_PARA, SAFE_ID_VERSION, 0, 0);
    m->uwZustand1 = 1;
  }
  const SGN16 sw = RunCommand();
  if (sw == MODUL_STEP_BUSY) return sw;
  if (sw != MODUL_STEP_DONE) return Fail(m, MODUL_ERROR);
  const UN_PARA& p = CmdStat(SPI_CHANNEL_P4).unPara;
  Answer(m)->stSafe.unSafe.stVersion = {static_cast<UNS16>(p.ulData[0]), 0, p.ulData[1]};
  return Done(m);
}

// A memory read of a processor, for the database only: raw memory access is
// no service for other clients.
SGN16 ReadMonitor(ST_MODUL_DATA* m) {
  if (m->uwZustand1 == 0) {
    const UNS32 ulAddress = Request(m)->stSafe.unSafe.stMonitor.ulAddress;
    const bool boDb =
        S().pstDb != nullptr && m->pstMessageIn->stKopf.ulClientModul == QDX_BoxToClient(S().pstDb->pvMessageBox);
    TakeController(m);
    QDX_FreeMessage(&m->pstMessageIn);
    if (!boDb) return Fail(m, MODUL_AUFTRAG_ERR);
    Answer(m)->stJob.ulLen = 16;
    Answer(m)->stSafe.unSafe.stMonitor = {ulAddress, 0, 0};
    if (!S().boSafeOK) return MODUL_STEP_DONE;
    FillCommand(SAFE_CMD_READ_MEMORY, 0, ulAddress, 0);
    m->uwZustand1 = 1;
  }
  const SGN16 sw = RunCommand();
  if (sw == MODUL_STEP_BUSY) return sw;
  if (sw != MODUL_STEP_DONE) return Fail(m, MODUL_ERROR);
  const ST_SPI_CMD_BLK& c = CmdStat(S().uwSpiBlock);
  Answer(m)->stSafe.unSafe.stMonitor = {c.unPara.ulData[0], c.uwPara, 0};
  return Done(m);
}

// Writes into a processor's memory are refused: they would change the safety
// function's memory from outside.
SGN16 WriteMonitor(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return Fail(m, MODUL_AUFTRAG_ERR);
}

// ---- the firmware download's jobs ----

void ReportFlash(UNS32 ulPlace, UNS16 uwState, SGN16 swCode) {
  QDX_SetError(DOWNLOAD_ERR_SOURCE, DOWNLOAD_ERR_CODE, DOWNLOAD_ERR_CLASS, ulPlace, S().uwController, uwState,
               static_cast<UNS32>(static_cast<SGN32>(swCode)));
}

// The processor leaves normal operation for its flash driver: command 22,
// then its chip select left alone for 1 s; the card is unusable from then on.
SGN16 SetFlashMode(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    TakeController(m);
    QDX_FreeMessage(&m->pstMessageIn);
    const UNS16 uwC = s.uwController;
    // Only a processor that was ready at Init can take its driver; any other
    // would never answer the download's blocks.
    if ((uwC != SAFE_P3 && uwC != SAFE_P4) || !(uwC == SAFE_P3 ? s.boP3OK : s.boP4OK)) {
      ReportFlash(SAFE_PLACE_FLASH_MODE, 0, MODUL_ERROR);
      return Fail(m, MODUL_ERROR);
    }
    FillCommand(SAFE_CMD_FLASH_MODE, 0, 0, 0);
    m->uwZustand1 = 1;
  }
  if (m->uwZustand1 == 1) {
    const SGN16 uw = RunCommand();
    if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
    if (uw != MODUL_STEP_DONE) {
      ReportFlash(SAFE_PLACE_FLASH_MODE, 1, MODUL_ERROR);
      return Fail(m, MODUL_ERROR);
    }
    // From here on the background stops.
    s.boSafeOK = 0;
    stSafeStats.boSafeOK = 0;
    stSafeStats.boFlashMode = 1;
    stSafeStats.uwFlashController = s.uwController;
    uwStoppCsToSafety = 1;
    ulStoppSpiCount = 0;
    m->uwZustand1 = 2;
    return MODUL_STEP_BUSY;
  }
  if (++ulStoppSpiCount < SAFE_CS_PAUSE_CALLS) return MODUL_STEP_BUSY;
  uwStoppCsToSafety = 0;
  // The processor starts its flash driver anew: no event block of before counts.
  stSpiEd[s.uwSpiBlock].uwEdZustand = 0;
  return Done(m);
}

// One event block of the download, its answer copied back.
SGN16 WriteEdBlock(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    const ST_SAFE_WRITE_ED_BLOCK st = Request(m)->stSafe.unSafe.stWriteEdBlock;
    TakeController(m);
    QDX_FreeMessage(&m->pstMessageIn);
    static_assert(sizeof st.uwData == sizeof(ST_SPI_ED_BLK));
    std::memcpy(&s.stPendingEd, st.uwData, sizeof st.uwData);
    s.boPending = 1;
    s.uwZustand2 = st.uwTimeoutCheck != 0 ? 1 : 0;
    Answer(m)->stJob.ulLen = MODUL_JOB_LEN + 4 + sizeof(ST_SAFE_WRITE_ED_BLOCK);
    m->uwZustand1 = 1;
  }
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  if (s.boPending) {
    stSpiControl[s.uwSpiBlock][SPI_BLOCK_ED].unCtrl.stEd = s.stPendingEd;
    s.boPending = 0;
  }
  const UNS16 uw = SpiSetEdBlock(s.uwSpiBlock, SPI_BLOCK_ED, s.uwZustand2 != 0);
  if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  if (uw != MODUL_STEP_DONE) {
    ReportFlash(SAFE_PLACE_ED_BLOCK, 1, MODUL_ERROR);
    return Fail(m, MODUL_ERROR);
  }
  stSafeStats.ulEdBlocks++;
  ST_SAFE_WRITE_ED_BLOCK& a = Answer(m)->stSafe.unSafe.stWriteEdBlock;
  a.uwTimeoutCheck = 0;
  std::memcpy(a.uwData, &stSpiStatus[s.uwSpiBlock][SPI_BLOCK_ED].unStat.stEd, sizeof a.uwData);
  return Done(m);
}

SGN16 NotServed(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return Fail(m, MODUL_AUFTRAG_ERR);
}

// ---- the handshakes, every call while the card is usable ----

// Reads the processor's error records (parameter 41013), one command a
// record, until it has none (boReading set meanwhile).
void ReadErrors(ST_SAFE_ERR& e) {
  if (!Lock(LOCK_ERRORS)) return;
  if (!e.boSent) {
    CmdCtrl(e.uwController) = Command(SAFE_CMD_READ_PARA, SAFE_ID_ERROR_RECORD, 0, 0);
    e.boSent = 1;
  }
  const UNS16 uw = SpiSetCmdBlock(e.uwController);
  if (uw == MODUL_STEP_BUSY) return;
  e.boSent = 0;
  const ST_SPI_CMD_BLK& c = CmdStat(e.uwController);
  if (uw != MODUL_STEP_DONE || c.uwPara == 0) {
    // A failed read: read again when the processor reports anew.
    if (uw != MODUL_STEP_DONE) e.boErr = e.boWarn = 0;
    e.boReading = 0;
    Unlock(LOCK_ERRORS);
    return;
  }
  ST_SAFE_ERROR_DATA r;
  std::memcpy(&r, &c.unPara, sizeof r);
  QDX_SetError(r.uwGroup, r.ulCode, r.uwClass, r.ulInfo[0], r.ulInfo[1], r.ulInfo[2], 0);
  stSafeStats.ulErrorsRead++;
}

// What a fresh status of a processor asks for.
void Evaluate(UNS16 uwChannel) {
  ST_SAFE& s = S();
  const UNS32 ulStat = EdStatus(uwChannel);
  ST_SAFE_ERR& e = s.stSafeErr[uwChannel - 1];
  if (!e.boReading) {
    if ((ulStat & Q_SAFE_ERROR) && !e.boErr) {
      e.boErr = 1;
      e.boReading = 1;
    } else if ((ulStat & Q_SAFE_WARN) && !e.boWarn) {
      e.boWarn = 1;
      e.boReading = 1;
    }
  }
  // The processor asks for the controller enable to go.
  ST_SAFE_RF& r = s.stSafeRF[uwChannel - 1];
  UNS32& ulCtrl = EdControl(uwChannel);
  if (r.uwZustand == 0 && (ulStat & Q_SAFE_SS1_RF)) {
    r.uwZustand = 1;
    if ((s.uwSafeBits & 1) && !s.boClrRf) {
      UNS08 ubErr = 0;
      auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
      if (pst != nullptr) {
        QDX_FillRequest(pst, s.pstRf->ulModulNumber, QDX_BoxToClient(s.stModul.pstMyEntry->pvMessageBox), 0,
                        MODUL_JOB_LEN, RGRAPH_INVERTER_OFF, MODUL_NO_ANSWER);
        QDX_PostMessage(QDX_BoxToClient(s.pstRf->pvMessageBox), pst);
      }
      s.boClrRf = 1;
    }
  }
  if (r.uwZustand == 1) {
    if (s.boClrRf && DriveEnableOn()) return;
    s.boClrRf = 0;
    if (ulStat & Q_SAFE_SS1_RF) ulCtrl |= CMD_SAFE_SS1_RF;
    r.uwZustand = 2;
  } else if (r.uwZustand == 2 && !(ulStat & Q_SAFE_SS1_RF)) {
    ulCtrl &= ~CMD_SAFE_SS1_RF;
    r.uwZustand = 0;
  }
}

void Cyclic(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  (void)m;
  if (!s.boSafeOK) return;
  // The enable state mirrored to both.
  const UNS16 uwQrf = DriveEnableOn() ? 1 : 0;
  if (CheckFlanke16(&s.uwQrfOld, &uwQrf, 1) != 0) {
    for (UNS16 c = SPI_CHANNEL_P3; c <= SPI_CHANNEL_P4; c++)
      EdControl(c) = uwQrf ? (EdControl(c) | CMD_SAFE_QRF) : (EdControl(c) & ~CMD_SAFE_QRF);
  }
  for (ST_SAFE_ERR& e : s.stSafeErr)
    if (e.boReading) ReadErrors(e);
  // The background keeps both processors' status fresh while no job or
  // read-out holds the blocks.
  if ((s.stModul.uwZustand0 != 0 && s.uwLock != LOCK_POLL) || !Lock(LOCK_POLL)) return;
  if (s.uwPollNext != SPI_CHANNEL_P3 && s.uwPollNext != SPI_CHANNEL_P4) s.uwPollNext = SPI_CHANNEL_P3;
  const UNS16 uw = EdExchange(s.uwPollNext);
  if (uw == MODUL_STEP_BUSY) return;
  Unlock(LOCK_POLL);
  if (uw == MODUL_STEP_DONE) Evaluate(s.uwPollNext);
  s.uwPollNext = s.uwPollNext == SPI_CHANNEL_P3 ? SPI_CHANNEL_P4 : SPI_CHANNEL_P3;
}

void FirstCall(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  s.stParameterIn.uwCnt = 4;
  s.stParameterIn.ulParameterNr[0][0] = 32776;
  s.stParameterIn.ulParameterNr[0][1] = 32953;
  s.stParameterIn.ulParameterNr[0][2] = 33201;
  s.stParameterIn.ulParameterNr[0][3] = SAFE_ID_SAFE_BITS;
  m->pstMyEntry->pstParameterIn = &s.stParameterIn;
}

constexpr ST_MODUL_JOB astSafeJobs[] = {
    {MODUL_INIT, Init},
    {MODUL_UPDATE, Update},
    {SAFE_SYSTEM_INIT, SystemInit},
    {SAFE_ERROR_RESET, ErrorReset},
    {SAFE_READ_PARA, ReadPara},
    {SAFE_WRITE_PARA, WritePara},
    {SAFE_WRITE_LIST, NotServed},
    {SAFE_SET_FLASH_MODE, SetFlashMode},
    {SAFE_WRITE_ED_BLOCK, WriteEdBlock},
    {SAFE_GET_VERSION, GetVersion},
    {SAFE_READ_MONITOR, ReadMonitor},
    {SAFE_WRITE_MONITOR, WriteMonitor},
};

constexpr ST_MODUL_DEF stSafeDef = {
    "Safe", sizeof(ST_MESSAGE_SAFE), nullptr, 0, astSafeJobs, sizeof(astSafeJobs) / sizeof(astSafeJobs[0]), FirstCall,
    Cyclic,
};

}  // namespace

void QDX_SafeModul(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stSafe.stModul, stSafeDef); }

}  // namespace sysfw
