#include "Global/System/Modules/Safe.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/System/Modules/DthClient.h"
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
constexpr UNS16 SAFE_CMD_READ_PARA = 1, SAFE_CMD_WRITE_PARA = 2, SAFE_CMD_READ_MEMORY = 10, SAFE_CMD_FLASH_MODE = 22,
                SAFE_CMD_WHICH_PARA = 24;
// Parameters of the processors.
constexpr UNS16 SAFE_ID_ADDRESS = 33201, SAFE_ID_LIST = 33202, SAFE_ID_ERROR_RECORD = 41013, SAFE_ID_VERSION = 41024,
                SAFE_ID_DEVICE = 41027;
// Parameters of the drive.
constexpr UNS32 SAFE_CODE_DRIVE_ENABLE_ON = 33031, SAFE_ID_SAFE_BITS = 33203, SAFE_ID_SINE_PERIODS = 32776,
                SAFE_ID_ENCODER_TYPE = 32953, SAFE_ID_DEVICE_IMAGE = 34060, SAFE_ID_OPERATING_HOURS = 34063;
// Words 11 and 12 of the device EEPROM image (behind the list head) go to
// the processors as their device data.
constexpr UNS16 SAFE_DEVICE_WORD = 11;

// The safety parameter list: the database's 508 bytes; stored in the
// EEPROM behind the 4-byte marker, so a list read back may take 504.
constexpr UNS16 SAFE_LIST_BYTES = 508;
constexpr UNS16 SAFE_LIST_WORDS = SAFE_LIST_BYTES / 2;
constexpr UNS16 SAFE_STORE_WORDS = (SAFE_LIST_BYTES - 4) / 2;
// A list longer than this carries the card's encoder settings: elements
// 11 and 12 (1 there: a sine encoder), element 13 its sine periods
// (elements counted from 1 behind the head).
constexpr UNS16 SAFE_LIST_ENCODER_BYTES = 29;
constexpr UNS16 SAFE_ELEMENT_SINE_A = 11, SAFE_ELEMENT_SINE_B = 12, SAFE_ELEMENT_PERIODS = 13;
constexpr UNS16 ListElement(const UNS16* puwList, UNS16 uwElement) { return puwList[1 + uwElement]; }
// A failed EEPROM write of the list is tried again after this pause.
constexpr UNS32 SAFE_STORE_RETRY_MS = 1000;

// The encoder codes of P-0-0185 (three 4-bit codes) that are no sine encoder.
constexpr UNS16 auwSafeVerschiebeWert[] = {0, 8, 12};
constexpr UNS16 auwNoSineCodes[] = {3, 8, 12, 13};
// Sine periods of drive and card differ.
constexpr UNS32 SAFE_ERR_ENCODER = 21, SAFE_ERR_INFO_PERIODS = 200;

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
enum EN_SAFE_LOCK : UNS16 { LOCK_FREE = 0, LOCK_JOB, LOCK_POLL, LOCK_ERRORS, LOCK_LIST, LOCK_REQUEST };

// Steps of the Init job.
enum EN_SAFE_INIT : UNS16 {
  INIT_READY = 1,
  INIT_ADDRESS,  // the address switches into the database
  INIT_ADDRESS_ANSWER,
  INIT_ADDRESS_CARD,  // and to both processors
  INIT_DEVICE,        // the device image's data words to both
  INIT_DEVICE_ANSWER,
  INIT_DEVICE_CARD,
  INIT_LIST,  // the stored safety parameter list to both
  INIT_LIST_ANSWER,
  INIT_LIST_CARD,
};

// Steps of the list storage (stSafePara) and the parameter request (stSafeCmd).
enum EN_SAFE_PARA : UNS16 { PARA_IDLE = 0, PARA_READ, PARA_WRITE, PARA_ANSWER, PARA_DROP };
enum EN_SAFE_CMD : UNS16 { REQ_IDLE = 0, REQ_ASK, REQ_READ, REQ_READ_ANSWER, REQ_WRITE };

struct ST_SAFE_PARA {
  UNS16 uwZustand;  // EN_SAFE_PARA
  BOOLEAN boHold;   // a failed write waits before the next try
  UNS32 ulHold;     // ms: start of that wait
  OS_EVENT* pQueue;
  void* Queue[1];
};
struct ST_SAFE_CMD {
  UNS16 uwZustand;     // EN_SAFE_CMD
  UNS16 uwController;  // channel asking
  BOOLEAN boSent;      // the command is under way
  UNS32 unAttribut;    // of the parameter read from the database
  UNS32 ulValue;
  UNS32 aulDone[SPI_CHANNELS];  // status exchanges of a channel when its request was served
  OS_EVENT* pQueue;
  void* Queue[1];
};
struct ST_SAFE_PARA_CHECK {
  BOOLEAN boDriveSinusEncoder, boSafeSinusEncoder;
  UNS16 uwPrm6;     // sine periods configured on the card
  UNS16 uwId32776;  // P-0-0008 of the drive
};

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
  UNS16 uwPollNext;              // channel the background exchanges next
  UNS16 uwSwitch;                // the address switches read at Init
  UNS32 ulSpiTimeout;            // ms: start of a wait
  UNS32 aulPolls[SPI_CHANNELS];  // status exchanges per channel
  // The job's command block or event block, written once the job holds the blocks.
  BOOLEAN boPending;
  ST_SPI_CMD_BLK stPendingCmd;
  ST_SPI_ED_BLK stPendingEd;
  ST_MODUL_DIRECTORY_ENTRY* pstI2c;
  ST_MODUL_DIRECTORY_ENTRY* pstDb;
  ST_MODUL_DIRECTORY_ENTRY* pstRf;
  ST_SAFE_ERR stSafeErr[2];
  ST_SAFE_RF stSafeRF[2];
  ST_SAFE_PARA stSafePara;
  ST_SAFE_CMD stSafeCmd;
  ST_SAFE_PARA_CHECK stSafeParaCheck;
  ST_MODUL_PARA_IN stParameterIn;
  ST_MODUL_PARA_OUT stModulParameter;
  // The list a job sends to both processors (head first).
  UNS16 auwList[SAFE_LIST_WORDS];
  // The list read back from P3 for the EEPROM.
  UNS16 auwStore[SAFE_STORE_WORDS];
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

// Runs the job's command at P3, then the same at P4: done at both, busy or failed.
SGN16 CommandAtBoth() {
  ST_SAFE& s = S();
  const SGN16 sw = RunCommand();
  if (sw != MODUL_STEP_DONE || s.uwSpiBlock == SPI_CHANNEL_P4) return sw;
  s.uwSpiBlock = SPI_CHANNEL_P4;
  s.boPending = 1;  // the same command again
  return MODUL_STEP_BUSY;
}

// Sends the list in auwList to P3, then to P4.
SGN16 ListAtBoth() {
  ST_SAFE& s = S();
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  const UNS16 uw = SpiWriteList(s.uwSpiBlock, SAFE_ID_LIST, s.auwList);
  if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  stSafeStats.ulCommands++;
  if (uw != MODUL_STEP_DONE) return MODUL_STEP_ERROR;
  if (s.uwSpiBlock == SPI_CHANNEL_P4) return MODUL_STEP_DONE;
  s.uwSpiBlock = SPI_CHANNEL_P4;
  return MODUL_STEP_BUSY;
}

// ---- Init ----

ST_DTH_CLIENT DbClient(ST_MODUL_DATA* m) { return {S().pstDb, QDX_BoxToClient(m->pstMyEntry->pvMessageBox), 0}; }

// The database's answer to the job's request: false while none came.
bool DbAnswer(ST_MODUL_DATA* m, EN_DTH_ANSWER* penAnswer) {
  if (m->pstMessageIn == nullptr) return false;
  *penAnswer = DthJudge(m->pstMessageIn, S().pstDb->ulModulNumber);
  return true;
}

// The stored list's encoder settings, for the sine-period check.
void TakeListSettings(const UNS16* puwList) {
  ST_SAFE_PARA_CHECK& c = S().stSafeParaCheck;
  c.boSafeSinusEncoder = 0;
  c.uwPrm6 = 0;
  if (puwList[0] <= SAFE_LIST_ENCODER_BYTES) return;
  c.boSafeSinusEncoder =
      ListElement(puwList, SAFE_ELEMENT_SINE_A) == 1 || ListElement(puwList, SAFE_ELEMENT_SINE_B) == 1 ? 1 : 0;
  c.uwPrm6 = ListElement(puwList, SAFE_ELEMENT_PERIODS);
}

// Copies a list (head first) into auwList: false when it is no list of at
// most 508 bytes within ulRoom bytes.
bool TakeList(const UNS08* pubList, UNS32 ulRoom) {
  UNS16 uwLen = 0;
  if (ulRoom < 4) return false;
  std::memcpy(&uwLen, pubList, 2);
  if (uwLen < 4 || uwLen > SAFE_LIST_BYTES || uwLen > ulRoom) return false;
  std::memcpy(S().auwList, pubList, uwLen);
  return true;
}

// The job's command at both processors, then step uwNext; a failure answers swFail.
SGN16 BothThen(ST_MODUL_DATA* m, UNS16 uwNext, SGN16 swFail) {
  const SGN16 sw = CommandAtBoth();
  if (sw == MODUL_STEP_BUSY) return sw;
  if (sw != MODUL_STEP_DONE) return Fail(m, swFail);
  m->uwZustand1 = uwNext;
  return MODUL_STEP_BUSY;
}

SGN16 InitReady(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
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
  HW_AddressSwitch(&s.uwSwitch);
  m->uwZustand1 = s.uwSwitch != 0 ? INIT_ADDRESS : INIT_DEVICE;
  return MODUL_STEP_BUSY;
}

// The end of Init: the handshakes' queues and channels, the card usable.
SGN16 InitEnd(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (s.stSafePara.pQueue == nullptr) s.stSafePara.pQueue = OSQCreate(s.stSafePara.Queue, 1);
  if (s.stSafeCmd.pQueue == nullptr) s.stSafeCmd.pQueue = OSQCreate(s.stSafeCmd.Queue, 1);
  if (s.stSafePara.pQueue == nullptr || s.stSafeCmd.pQueue == nullptr) return Fail(m, MODUL_ERROR);
  for (UNS16 i = 0; i < 2; i++) {
    s.stSafeErr[i] = {0, 0, 0, 0, static_cast<UNS16>(i + 1)};
    s.stSafeRF[i] = {};
  }
  s.stSafePara.uwZustand = PARA_IDLE;
  s.stSafePara.boHold = 0;
  s.stSafeCmd.uwZustand = REQ_IDLE;
  s.uwQrfOld = 0;
  s.boSafeOK = 1;
  stSafeStats.boSafeOK = 1;
  m->boModulInit = 1;
  return Done(m);
}

SGN16 Init(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  EN_DTH_ANSWER en = DTH_ANSWER_BAD;
  switch (m->uwZustand1) {
    case 0:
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
      s.stSafeParaCheck = {};
      s.uwSpiBlock = SPI_CHANNEL_P3;
      m->uwZustand1 = INIT_READY;
      return InitReady(m);
    case INIT_READY: return InitReady(m);
    case INIT_ADDRESS:
      if (!DthSendWrite(DbClient(m), SAFE_ID_ADDRESS, 0, s.uwSwitch, 2)) return Fail(m, MODUL_AUFTRAG_ERR);
      m->uwZustand1 = INIT_ADDRESS_ANSWER;
      return MODUL_STEP_BUSY;
    case INIT_ADDRESS_ANSWER:
      if (!DbAnswer(m, &en)) return MODUL_STEP_BUSY;
      QDX_FreeMessage(&m->pstMessageIn);
      if (en == DTH_ANSWER_BUSY) {
        m->uwZustand1 = INIT_ADDRESS;
        return MODUL_STEP_BUSY;
      }
      if (en != DTH_ANSWER_OK) return Fail(m, MODUL_AUFTRAG_ERR);
      s.uwSpiBlock = SPI_CHANNEL_P3;
      FillCommand(SAFE_CMD_WRITE_PARA, SAFE_ID_ADDRESS, s.uwSwitch, 0);
      m->uwZustand1 = INIT_ADDRESS_CARD;
      return MODUL_STEP_BUSY;
    case INIT_ADDRESS_CARD: return BothThen(m, INIT_DEVICE, MODUL_ERROR);
    case INIT_DEVICE:
      if (!DthSendRead(DbClient(m), SAFE_ID_DEVICE_IMAGE, 0)) return Fail(m, MODUL_AUFTRAG_ERR);
      m->uwZustand1 = INIT_DEVICE_ANSWER;
      return MODUL_STEP_BUSY;
    case INIT_DEVICE_ANSWER: {
      if (!DbAnswer(m, &en)) return MODUL_STEP_BUSY;
      if (en != DTH_ANSWER_OK) {
        QDX_FreeMessage(&m->pstMessageIn);
        if (en != DTH_ANSWER_BUSY) return Fail(m, MODUL_AUFTRAG_ERR);
        m->uwZustand1 = INIT_DEVICE;
        return MODUL_STEP_BUSY;
      }
      // The image's words behind the list head (length, maximum).
      const auto* pst = reinterpret_cast<const ST_MESSAGE_DTH*>(m->pstMessageIn);
      const auto* pub = reinterpret_cast<const UNS08*>(&pst->unDth.stReadElementRet.unData);
      UNS16 auw[2 + SAFE_DEVICE_WORD + 2] = {};
      std::memcpy(auw, pub, 4);
      if (auw[0] >= sizeof auw) std::memcpy(auw, pub, sizeof auw);
      QDX_FreeMessage(&m->pstMessageIn);
      const UNS32 ulDevice = auw[2 + SAFE_DEVICE_WORD] | (static_cast<UNS32>(auw[3 + SAFE_DEVICE_WORD]) << 16);
      s.uwSpiBlock = SPI_CHANNEL_P3;
      FillCommand(SAFE_CMD_WRITE_PARA, SAFE_ID_DEVICE, ulDevice, 0);
      m->uwZustand1 = INIT_DEVICE_CARD;
      return MODUL_STEP_BUSY;
    }
    case INIT_DEVICE_CARD: return BothThen(m, INIT_LIST, MODUL_AUFTRAG_ERR);
    case INIT_LIST:
      if (!DthSendRead(DbClient(m), SAFE_ID_LIST, 0)) return Fail(m, MODUL_AUFTRAG_ERR);
      m->uwZustand1 = INIT_LIST_ANSWER;
      return MODUL_STEP_BUSY;
    case INIT_LIST_ANSWER: {
      if (!DbAnswer(m, &en)) return MODUL_STEP_BUSY;
      if (en == DTH_ANSWER_BUSY) {
        QDX_FreeMessage(&m->pstMessageIn);
        m->uwZustand1 = INIT_LIST;
        return MODUL_STEP_BUSY;
      }
      // A database without the list (a variant without it) has none to send.
      const auto* pst = reinterpret_cast<const ST_MESSAGE_DTH*>(m->pstMessageIn);
      const UNS32 ulLen = pst->stJob.ulLen;
      const UNS32 ulRoom =
          ulLen > offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData) - sizeof(ST_MESSAGE_KOPF)
              ? ulLen + sizeof(ST_MESSAGE_KOPF) - offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData)
              : 0;
      const bool boList =
          en == DTH_ANSWER_OK && TakeList(reinterpret_cast<const UNS08*>(&pst->unDth.stReadElementRet.unData), ulRoom);
      QDX_FreeMessage(&m->pstMessageIn);
      if (!boList) return InitEnd(m);
      TakeListSettings(s.auwList);
      s.uwSpiBlock = SPI_CHANNEL_P3;
      m->uwZustand1 = INIT_LIST_CARD;
      return MODUL_STEP_BUSY;
    }
    case INIT_LIST_CARD: {
      const SGN16 sw = ListAtBoth();
      if (sw == MODUL_STEP_BUSY) return sw;
      if (sw != MODUL_STEP_DONE) return Fail(m, MODUL_AUFTRAG_ERR);
      return InitEnd(m);
    }
    default: return Fail(m, MODUL_DEFAULT);
  }
}

// ---- Update ----

// A sine encoder: a code of P-0-0185 other than 3, 8, 12 and 13 (the second
// and third code only when not 0).
bool SineEncoder(UNS16 uwType) {
  for (UNS16 i = 0; i < 3; i++) {
    const UNS16 uwCode = static_cast<UNS16>((uwType >> auwSafeVerschiebeWert[i]) & 0xFu);
    if (i > 0 && uwCode == 0) continue;
    bool boNoSine = false;
    for (const UNS16 uw : auwNoSineCodes) boNoSine = boNoSine || uwCode == uw;
    if (!boNoSine) return true;
  }
  return false;
}

// Drive and card both with a sine encoder must agree on its periods.
SGN16 EncoderCheck(ST_MODUL_DATA* m) {
  const ST_SAFE_PARA_CHECK& c = S().stSafeParaCheck;
  if (c.boDriveSinusEncoder && c.boSafeSinusEncoder && c.uwId32776 != 0 && c.uwId32776 != c.uwPrm6) {
    QDX_SetError(ERR_SRC_SFKT, SAFE_ERR_ENCODER, FATAL_ERROR, SAFE_ERR_INFO_PERIODS, c.uwId32776, c.uwPrm6, 0);
    return Fail(m, MODUL_AUFTRAG_ERR);
  }
  return Done(m);
}

SGN16 Update(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
    const UNS32 ulNr = pst->stUpdate.unParameterNr;
    const UNS16 uwValue = pst->stUpdate.unData.uwData[0];
    QDX_FreeMessage(&m->pstMessageIn);
    if (!s.boSafeOK) return MODUL_STEP_DONE;
    switch (ulNr) {
      case SAFE_ID_SAFE_BITS: s.uwSafeBits = uwValue; return MODUL_STEP_DONE;
      case SAFE_ID_ENCODER_TYPE:
        s.stSafeParaCheck.boDriveSinusEncoder = SineEncoder(uwValue) ? 1 : 0;
        return EncoderCheck(m);
      case SAFE_ID_SINE_PERIODS: s.stSafeParaCheck.uwId32776 = uwValue; return EncoderCheck(m);
      case SAFE_ID_ADDRESS:
        // The address switches win over the parameter.
        if (s.uwSwitch != 0) return MODUL_STEP_DONE;
        s.uwSpiBlock = SPI_CHANNEL_P3;
        FillCommand(SAFE_CMD_WRITE_PARA, SAFE_ID_ADDRESS, uwValue, 0);
        m->uwZustand1 = 1;
        break;
      default: return Fail(m, MODUL_AUFTRAG_ERR);
    }
  }
  const SGN16 sw = CommandAtBoth();
  if (sw == MODUL_STEP_BUSY) return sw;
  return sw == MODUL_STEP_DONE ? Done(m) : Fail(m, MODUL_ERROR);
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

// ---- parameter jobs ----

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

// A new safety parameter list to P3, then P4; then both are told with
// control bit 0x008, and the list storage takes it into the EEPROM once
// both answer it.
SGN16 WriteList(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  if (m->uwZustand1 == 0) {
    // The list runs from 4 bytes into the request's union.
    constexpr UNS32 ulAt = offsetof(ST_MESSAGE_SAFE, stSafe.unSafe) + 4;
    const UNS32 ulEnd = m->pstMessageIn->stJob.ulLen + sizeof(ST_MESSAGE_KOPF);
    const bool boList = ulEnd > ulAt && TakeList(reinterpret_cast<const UNS08*>(m->pstMessageIn) + ulAt, ulEnd - ulAt);
    QDX_FreeMessage(&m->pstMessageIn);
    if (!s.boSafeOK || !boList) return Fail(m, MODUL_AUFTRAG_ERR);
    TakeListSettings(s.auwList);
    s.uwSpiBlock = SPI_CHANNEL_P3;
    m->uwZustand1 = 1;
  }
  if (m->uwZustand1 == 1) {
    const SGN16 sw = ListAtBoth();
    if (sw == MODUL_STEP_BUSY) return sw;
    if (sw != MODUL_STEP_DONE) return Fail(m, MODUL_AUFTRAG_ERR);
    EdControl(SPI_CHANNEL_P3) |= CMD_SAFE_SET_PARA;
    EdControl(SPI_CHANNEL_P4) |= CMD_SAFE_SET_PARA;
    s.uwSpiBlock = SPI_CHANNEL_P3;
    m->uwZustand1 = 2;
  }
  if (!Lock(LOCK_JOB)) return MODUL_STEP_BUSY;
  const UNS16 uw = EdExchange(s.uwSpiBlock);
  if (uw == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  if (uw != MODUL_STEP_DONE) return Fail(m, MODUL_AUFTRAG_ERR);
  s.aulPolls[s.uwSpiBlock]++;
  if (s.uwSpiBlock == SPI_CHANNEL_P4) return Done(m);
  s.uwSpiBlock = SPI_CHANNEL_P4;
  return MODUL_STEP_BUSY;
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

// InverterOnGraph's InverterOff from the module's own box (the
// safety card's off source); true when posted.
bool SendInverterOff() {
  ST_SAFE& s = S();
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pst == nullptr) return false;
  QDX_FillRequest(pst, s.pstRf->ulModulNumber, QDX_BoxToClient(s.stModul.pstMyEntry->pvMessageBox), 0, MODUL_JOB_LEN,
                  RGRAPH_INVERTER_OFF, MODUL_NO_ANSWER);
  // A refused post has given the message back to the pool.
  return QDX_PostMessage(QDX_BoxToClient(s.pstRf->pvMessageBox), pst) == OS_NO_ERR;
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
  if (r.uwZustand == 0 && (ulStat & Q_SAFE_SS1_RF)) r.uwZustand = 1;
  if (r.uwZustand == 1) {
    // The request is acknowledged only once the drive is off: an off request
    // that found no memory or no room is sent again at the next call.
    if ((s.uwSafeBits & 1) && DriveEnableOn()) {
      if (!s.boClrRf) s.boClrRf = SendInverterOff() ? 1 : 0;
      return;
    }
    s.boClrRf = 0;
    if (ulStat & Q_SAFE_SS1_RF) ulCtrl |= CMD_SAFE_SS1_RF;
    r.uwZustand = 2;
  } else if (r.uwZustand == 2 && !(ulStat & Q_SAFE_SS1_RF)) {
    ulCtrl &= ~CMD_SAFE_SS1_RF;
    r.uwZustand = 0;
  }
}

// Handshake 1: a new list that both processors report is read back from P3
// and stored behind the marker in the parameter EEPROM; then the control
// bit goes at both until both status bits have dropped.
void StoreList() {
  ST_SAFE& s = S();
  ST_SAFE_PARA& p = s.stSafePara;
  const bool boBoth = (EdStatus(SPI_CHANNEL_P3) & Q_SAFE_QUIT_PARA) && (EdStatus(SPI_CHANNEL_P4) & Q_SAFE_QUIT_PARA);
  switch (p.uwZustand) {
    case PARA_IDLE:
      if (!boBoth || (p.boHold && ElapsedMs(p.ulHold) < SAFE_STORE_RETRY_MS)) return;
      p.boHold = 0;
      s.auwStore[0] = 0;
      p.uwZustand = PARA_READ;
      [[fallthrough]];
    case PARA_READ: {
      if (!Lock(LOCK_LIST)) return;
      const UNS16 uw = SpiReadList(SPI_CHANNEL_P3, SAFE_ID_LIST, s.auwStore, SAFE_STORE_WORDS);
      if (uw == MODUL_STEP_BUSY) return;
      Unlock(LOCK_LIST);
      stSafeStats.ulCommands++;
      if (uw == MODUL_STEP_DONE && s.auwStore[0] >= 4) {
        p.uwZustand = PARA_WRITE;
      } else if (s.auwStore[0] / 2 > SAFE_STORE_WORDS) {
        // Longer than the EEPROM's area: not stored, the exchange ends.
        stSafeStats.ulListsRefused++;
        p.uwZustand = PARA_DROP;
        EdControl(SPI_CHANNEL_P3) &= ~CMD_SAFE_SET_PARA;
        EdControl(SPI_CHANNEL_P4) &= ~CMD_SAFE_SET_PARA;
      } else {
        stSafeStats.ulListStoreFailures++;
        p.boHold = 1;
        p.ulHold = GetTimems();
        p.uwZustand = PARA_IDLE;
      }
      return;
    }
    case PARA_WRITE: {
      const UNS32 ulData = 4u + s.auwStore[0];
      UNS08 ubErr = 0;
      auto* pst = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + ulData, &ubErr));
      if (pst == nullptr) return;
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), s.pstI2c->ulModulNumber, QDX_BoxToClient(p.pQueue), 0,
                      I2C_WRITE_HEAD_LEN + 3 + ulData, I2C_WRITE, 0);
      pst->stI2cData = {1, 0, DTH_LIST_33202, ulData, {}};
      std::memcpy(pst->stI2cData.ubData, &DTH_SAFETY_LIST_MARKER, 4);
      std::memcpy(pst->stI2cData.ubData + 4, s.auwStore, s.auwStore[0]);
      QDX_PostMessage(QDX_BoxToClient(s.pstI2c->pvMessageBox), pst);
      p.uwZustand = PARA_ANSWER;
      return;
    }
    case PARA_ANSWER: {
      auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(p.pQueue));
      if (pst == nullptr) return;
      const SGN16 sw = pst->stJob.swAttribut;
      QDX_FreeMessage(&pst);
      if (sw == MODUL_BESETZT) {
        p.uwZustand = PARA_READ;
      } else if (sw < 0) {
        stSafeStats.ulListStoreFailures++;
        p.boHold = 1;
        p.ulHold = GetTimems();
        p.uwZustand = PARA_IDLE;
      } else {
        stSafeStats.ulListsStored++;
        EdControl(SPI_CHANNEL_P3) &= ~CMD_SAFE_SET_PARA;
        EdControl(SPI_CHANNEL_P4) &= ~CMD_SAFE_SET_PARA;
        p.uwZustand = PARA_DROP;
      }
      return;
    }
    case PARA_DROP:
      // Done when both have dropped it, or when a new list was sent meanwhile.
      if (!(EdStatus(SPI_CHANNEL_P3) & Q_SAFE_QUIT_PARA) && !(EdStatus(SPI_CHANNEL_P4) & Q_SAFE_QUIT_PARA))
        p.uwZustand = PARA_IDLE;
      if (EdControl(SPI_CHANNEL_P3) & CMD_SAFE_SET_PARA) p.uwZustand = PARA_IDLE;
      return;
    default: p.uwZustand = PARA_IDLE; return;
  }
}

// Handshake 4: a processor asks for a drive parameter (P3 first); only the
// operating hours are served, from the database.
void ServeRequest() {
  ST_SAFE& s = S();
  ST_SAFE_CMD& c = s.stSafeCmd;
  auto end = [&] {
    // A request is taken again only from a status fetched after this one.
    c.aulDone[c.uwController] = s.aulPolls[c.uwController];
    c.boSent = 0;
    c.uwZustand = REQ_IDLE;
  };
  switch (c.uwZustand) {
    case REQ_IDLE: {
      c.uwController = 0;
      for (UNS16 ch = SPI_CHANNEL_P3; ch <= SPI_CHANNEL_P4 && c.uwController == 0; ch++)
        if ((EdStatus(ch) & Q_SAFE_CMD_REQ) && s.aulPolls[ch] != c.aulDone[ch]) c.uwController = ch;
      if (c.uwController == 0) return;
      c.boSent = 0;
      c.uwZustand = REQ_ASK;
      [[fallthrough]];
    }
    case REQ_ASK: {
      if (!Lock(LOCK_REQUEST)) return;
      if (!c.boSent) {
        CmdCtrl(c.uwController) = Command(SAFE_CMD_WHICH_PARA, 0, 0, 0);
        c.boSent = 1;
      }
      const UNS16 uw = SpiSetCmdBlock(c.uwController);
      if (uw == MODUL_STEP_BUSY) return;
      Unlock(LOCK_REQUEST);
      stSafeStats.ulCommands++;
      c.boSent = 0;
      if (uw != MODUL_STEP_DONE || CmdStat(c.uwController).uwPara != SAFE_ID_OPERATING_HOURS) {
        if (uw == MODUL_STEP_DONE) stSafeStats.ulRequestsDropped++;
        end();
        return;
      }
      c.uwZustand = REQ_READ;
      [[fallthrough]];
    }
    case REQ_READ:
      if (DthSendRead({s.pstDb, QDX_BoxToClient(c.pQueue), 0}, SAFE_ID_OPERATING_HOURS, 0))
        c.uwZustand = REQ_READ_ANSWER;
      return;
    case REQ_READ_ANSWER: {
      auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(c.pQueue));
      if (pst == nullptr) return;
      const EN_DTH_ANSWER en = DthJudge(pst, s.pstDb->ulModulNumber);
      const auto* pstDth = reinterpret_cast<const ST_MESSAGE_DTH*>(pst);
      c.unAttribut = pstDth->unDth.stReadElementRet.unAttribut.ul;
      c.ulValue = pstDth->unDth.stReadElementRet.unData.ulData;
      QDX_FreeMessage(&pst);
      if (en == DTH_ANSWER_BUSY) {
        c.uwZustand = REQ_READ;
      } else if (en != DTH_ANSWER_OK) {
        end();
      } else {
        // A 16-bit parameter goes with its upper half 0.
        ATTRIBUT a{};
        a.ul = c.unAttribut;
        if (a.b_laenge() == LAENGE_2) c.ulValue &= 0xFFFFu;
        c.uwZustand = REQ_WRITE;
      }
      return;
    }
    case REQ_WRITE: {
      if (!Lock(LOCK_REQUEST)) return;
      if (!c.boSent) {
        CmdCtrl(c.uwController) = Command(SAFE_CMD_WRITE_PARA, SAFE_ID_OPERATING_HOURS, c.ulValue, 0);
        c.boSent = 1;
      }
      const UNS16 uw = SpiSetCmdBlock(c.uwController);
      if (uw == MODUL_STEP_BUSY) return;
      Unlock(LOCK_REQUEST);
      stSafeStats.ulCommands++;
      if (uw == MODUL_STEP_DONE) stSafeStats.ulRequestsServed++;
      end();
      return;
    }
    default: end(); return;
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
  StoreList();
  ServeRequest();
  // The background keeps both processors' status fresh while no job or
  // handshake holds the blocks.
  if ((s.stModul.uwZustand0 != 0 && s.uwLock != LOCK_POLL) || !Lock(LOCK_POLL)) return;
  if (s.uwPollNext != SPI_CHANNEL_P3 && s.uwPollNext != SPI_CHANNEL_P4) s.uwPollNext = SPI_CHANNEL_P3;
  const UNS16 uw = EdExchange(s.uwPollNext);
  if (uw == MODUL_STEP_BUSY) return;
  Unlock(LOCK_POLL);
  if (uw == MODUL_STEP_DONE) {
    s.aulPolls[s.uwPollNext]++;
    Evaluate(s.uwPollNext);
  }
  s.uwPollNext = s.uwPollNext == SPI_CHANNEL_P3 ? SPI_CHANNEL_P4 : SPI_CHANNEL_P3;
}

// The words of the cyclic safety frames as parameters: the control frame
// to the card, the status frame from P4.
void PublishFrames(ST_MODUL_PARA_OUT& st) {
  ST_SPI_FSOE_CTRL& c = stSpiControl[SPI_CHANNEL_P4][SPI_BLOCK_FSOE].unCtrl.stFsoe;
  ST_SPI_FSOE_STAT& t = stSpiStatus[SPI_CHANNEL_P4][SPI_BLOCK_FSOE].unStat.stFsoe;
  struct ST_ROW {
    UNS32 ulId;
    UNS16* puw;
  };
  const ST_ROW astRows[] = {
      {33210, &c.usFSoECommand}, {33211, &c.usSafeData0}, {33212, &c.usCRC0},        {33213, &c.usSafeData1},
      {33214, &c.usCRC1},        {33229, &c.usConnId},    {33230, &t.usFSoECommand}, {33231, &t.usSafeData0},
      {33232, &t.usCRC0},        {33233, &t.usSafeData1}, {33234, &t.usCRC1},        {33235, &t.usSafeData2},
      {33236, &t.usCRC2},        {33237, &t.usSafeData3}, {33238, &t.usCRC3},        {33239, &t.usSafeData4},
      {33240, &t.usCRC4},        {33241, &t.usSafeData5}, {33242, &t.usCRC5},        {33249, &t.usConnId},
  };
  st.uwCnt = 0;
  for (const ST_ROW& r : astRows) st.stModulPara[0][st.uwCnt++] = {{r.ulId}, 1, 0, r.puw};
  // The safety bits the module keeps (P-0-0435, read only): read from here.
  st.stModulPara[0][st.uwCnt++] = {{SAFE_ID_SAFE_BITS}, 1, 0, &S().uwSafeBits};
}

void FirstCall(ST_MODUL_DATA* m) {
  ST_SAFE& s = S();
  s.stParameterIn.uwCnt = 4;
  s.stParameterIn.ulParameterNr[0][0] = SAFE_ID_SINE_PERIODS;
  s.stParameterIn.ulParameterNr[0][1] = SAFE_ID_ENCODER_TYPE;
  s.stParameterIn.ulParameterNr[0][2] = SAFE_ID_ADDRESS;
  s.stParameterIn.ulParameterNr[0][3] = SAFE_ID_SAFE_BITS;
  m->pstMyEntry->pstParameterIn = &s.stParameterIn;
  PublishFrames(s.stModulParameter);
  m->pstMyEntry->pstParameterOut = &s.stModulParameter;
}

constexpr ST_MODUL_JOB astSafeJobs[] = {
    {MODUL_INIT, Init},
    {MODUL_UPDATE, Update},
    {SAFE_SYSTEM_INIT, SystemInit},
    {SAFE_ERROR_RESET, ErrorReset},
    {SAFE_READ_PARA, ReadPara},
    {SAFE_WRITE_PARA, WritePara},
    {SAFE_WRITE_LIST, WriteList},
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
