#include "Global/System/Modules/BlockTransfer.h"

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"

namespace sysfw {

EN_FW_UPD_BUS_ID enFwUpdBusId;
ST_BT_STATS stBtStats;
UNS32 ulBtIdleTimeoutMs = BT_IDLE_TIMEOUT_MS;

const BLOCK_NAME stBlockName[] = {
    {"Command_File.bin", 7, BLOCK_HANDLER_CMD_FILE},   {"Firmware_P1.bin", 1, BLOCK_HANDLER_IMAGE},
    {"FlashDriver_P2.bin", 2, BLOCK_HANDLER_CMD_FILE}, {"Firmware_P2.bin", 2, BLOCK_HANDLER_IMAGE},
    {"FlashDriver_P3.bin", 3, BLOCK_HANDLER_DRIVER},   {"Firmware_P3.bin", 3, BLOCK_HANDLER_FIRMWARE},
    {"FlashDriver_P4.bin", 4, BLOCK_HANDLER_DRIVER},   {"Firmware_P4.bin", 4, BLOCK_HANDLER_FIRMWARE},
    {"Firmware_FPGA.bin", 5, BLOCK_HANDLER_IMAGE},     {"", 0, BLOCK_HANDLER_NONE},
};

const BLOCK_NAME* BlockNameFind(const char* cName) {
  for (const BLOCK_NAME* pst = stBlockName; pst->enHandler != BLOCK_HANDLER_NONE; pst++)
    if (std::strncmp(pst->cName, cName, sizeof pst->cName) == 0) return pst;
  return nullptr;
}

namespace {

bool OneOf(UNS32 ul, std::initializer_list<UNS32> l) {
  for (UNS32 x : l)
    if (ul == x) return true;
  return false;
}

}  // namespace

bool BlockProductCodeFits(UNS32 ulDevice, UNS32 ulProduct) {
  if ((ulDevice >> 24) != 0x01 && (ulProduct >> 24) == 0x01) return false;
  const UNS32 ulLow = ulDevice & 0xFF, ulMid = (ulDevice >> 8) & 0xFF, ulHigh = (ulDevice >> 16) & 0xFF;
  if (ulLow == 3 || ulLow == 5) {
    const UNS32 ulP = ulProduct & ~0x00FF0000u;
    switch (ulMid) {
      case 0x08: return ulP == 0x803;
      case 0x05:
      case 0x06:
      case 0x07: return OneOf(ulP, {0x503, 0x603, 0x703, 0x1000603, 0x1000703});
      case 0x09: return ulP == 0x903;
      case 0x0A: return ulP == 0xA03;
      case 0x0C: return OneOf(ulP, {0xC03, 0x1000C03});
      default: return false;
    }
  }
  if (ulLow == 9 || ulLow == 10 || ulLow == 11) {
    if (!OneOf(ulMid, {0, 1, 2, 4})) return false;
    const UNS32 ulP = ulProduct & ~0x0000FF00u;
    if (OneOf(ulHigh, {0, 2, 3, 4})) return OneOf(ulP, {9, 10, 11, 0x1000009, 0x100000A, 0x100000B});
    if (ulHigh == 5) return OneOf(ulP, {9, 10, 11, 0x50009, 0x5000A, 0x5000B});
    return false;
  }
  if (ulLow == 32) return (ulProduct & ~0x00FF0000u) == 0x20;
  return false;
}

namespace {

// Where an error is reported (first info word).
enum EN_BT_PLACE : UNS32 {
  PLACE_WRITE_DATA = 110,
  PLACE_CONTAINER = 111,
  PLACE_IMAGE = 112,
  PLACE_CMD_ANSWER = 113,
  PLACE_ANNOUNCE = 114,
  PLACE_DRIVER = 115,
  PLACE_SAFE_IMAGE = 116,
};

// Command blocks of the safety processors' flash driver (the code with bit
// 15, the request, in the first word).
constexpr UNS16 BT_CMD_DRIVER_DATA = 5, BT_CMD_DRIVER_END = 6, BT_CMD_IMAGE_DATA = 10, BT_CMD_DRIVER_START = 11,
                BT_CMD_PROGRAM = 12, BT_CMD_IMAGE_END = 13;
constexpr UNS16 BT_CMD_REQUEST = 0x8000, BT_CMD_ERROR = 0x4000;
constexpr UNS32 BT_CMD_BLOCK = 28;
constexpr UNS32 BT_DRIVER_PIECE = 26, BT_IMAGE_PIECE = 24;
// Words of a full flash block, and the image bytes above which one is full.
constexpr UNS16 BT_FLASH_BLOCK_WORDS = 8184;
constexpr UNS32 BT_FLASH_BLOCK_FULL_ABOVE = 16367;
// The driver starts after its announcement's answer and this wait.
constexpr UNS32 BT_DRIVER_WAIT_MS = 1000;
// A command block that the target keeps answering busy is given up after this.
constexpr UNS32 BT_CMD_BUSY_MS = 10000;

// Where the parser stands in the download.
enum EN_BT_PARSE : UNS16 {
  PARSE_FIRST = 0,        // the next block starts a download
  PARSE_HEADER = 1,       // a single file's module header is collected
  PARSE_TABLE = 2,        // the container's item table is collected
  PARSE_NEXT_FILE = 3,    // the container's next item
  PARSE_FILE_HEADER = 4,  // a container file's module header
  PARSE_DATA = 5,         // the file's image
};

// What the parser did with the held block (beside MODUL_STEP_ERROR).
constexpr SGN16 PARSED_BLOCK = 0;  // the block is used up
constexpr SGN16 PARSED_FILE = 1;   // a file is complete: its handler runs

// Steps of a file's handler.
enum EN_BT_HANDLER_STEP : UNS16 {
  HANDLER_IDLE = 0,
  HANDLER_ANNOUNCED = 1,  // job 6 sent
  HANDLER_BLOCK = 2,      // job 7 sent
};

// Marks the module's own reset after the idle time.
constexpr UNS16 BT_IDLE_MESSAGE_NR = 0xB7B7;

struct ST_BLOCKTRANSFER {
  ST_MODUL_DATA stModul;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstMbxEntry;
  ST_MESSAGE_BLOCKTRANSFER* pstMessageInTmp;  // the block being parsed
  UNS32 ulIdx;                                // its next unread data byte
  UNS32 ulDataSize;                           // its data bytes
  UNS16 uwParse;                              // EN_BT_PARSE
  UNS16 uwHeaderOffs;                         // bytes collected of a header or the table
  UNS16 uwZustand2;                           // EN_BT_HANDLER_STEP
  UNS16 uwBlockNr;                            // next Service block number
  UNS16 uwController;
  UNS16 uwDictSize;       // length of the item table
  UNS16 uwGlobHeaderNmb;  // items in the table
  UNS16 uwGlobHeaderCnt;  // current item
  BOOLEAN boContainer;
  BOOLEAN boIdlePosted;   // the idle reset is on its way
  UNS16 uwLastBlock100;   // 100 ms tick of the last block
  UNS16 uwIdlePosted100;  // and of the idle reset
  const BLOCK_NAME* pstRow;
  UNS32 ulActSize;     // bytes of the current file so far, header included
  UNS32 ulFileOffsMF;  // container bytes consumed
  UNS32 ulStaged;      // image bytes staged
  UNS32 ulSentSize;    // image bytes the Service has taken
  UNS32 ulSending;     // image bytes in the job 7 in flight
  SGN16 swSendingNr;   // its block number
  UNS32 ulStartMs;     // the handler's start, for the report
  QdxModuleHeaderItem stBlockHeader;
  // The safety processors' download: the controller its driver announced and
  // the next block number, kept from the driver's file to the image's.
  UNS16 uwSafeFor;
  UNS16 uwSafeNextNr;
  UNS16 uwCmdStage;        // where the file's command blocks stand
  UNS16 uwCommand;         // code of the command block in flight
  UNS16 uwFlashBlockSize;  // words of the current flash block
  UNS32 ulFlashSize;       // words collected for it
  UNS32 ulFlashAddr;
  UNS32 ulCmdStartMs;  // first send of the command block in flight
  UNS08 ubBlock[BT_CMD_BLOCK];
};
ST_BLOCKTRANSFER stBt;

union UN_GLOBAL_HEADERS {
  QdxGlobalHeaderItem stItem[40];
  UNS08 ubBytes[2240];
};
UN_GLOBAL_HEADERS unGlobalHeaders;
static_assert(sizeof(UN_GLOBAL_HEADERS) == 2240);

// The current file's image.
UNS08 ubStage[BT_STAGE_SIZE];

ST_BLOCKTRANSFER& B() { return stBt; }
UNS32 MyBox() { return QDX_BoxToClient(B().stModul.pstMyEntry->pvMessageBox); }

UNS32 Le32(const UNS08* pub) {
  UNS32 ul = 0;
  std::memcpy(&ul, pub, 4);
  return ul;
}

bool IsFileType(UNS32 ul) {
  return ul == EN_FILE_TYPE_EXE || ul == EN_FILE_TYPE_DTH || ul == EN_FILE_TYPE_STR || ul == EN_FILE_TYPE_FACMD;
}

bool Stages(const BLOCK_NAME* pst) {
  return pst->enHandler == BLOCK_HANDLER_IMAGE || pst->enHandler == BLOCK_HANDLER_DRIVER ||
         pst->enHandler == BLOCK_HANDLER_FIRMWARE;
}

UNS32 ImageLen() { return B().stBlockHeader.ulSize - sizeof(QdxModuleHeaderItem); }

const UNS08* HeldData() { return B().pstMessageInTmp->ubData; }

void FreeHeld() {
  auto* pst = reinterpret_cast<ST_MESSAGE_DEFAULT*>(B().pstMessageInTmp);
  QDX_FreeMessage(&pst);
  B().pstMessageInTmp = nullptr;
}

// Clears the download (parser, container walker, handler), keeping the held
// block. The latch goes with it unless the download was completed.
void ResetDownload(bool boKeepLatch) {
  ST_BLOCKTRANSFER& b = B();
  b.uwParse = PARSE_FIRST;
  b.uwHeaderOffs = 0;
  b.uwZustand2 = HANDLER_IDLE;
  b.uwBlockNr = 0;
  b.boContainer = 0;
  b.pstRow = nullptr;
  b.ulActSize = 0;
  b.ulFileOffsMF = 0;
  b.ulStaged = 0;
  b.ulSentSize = 0;
  b.ulSending = 0;
  b.uwDictSize = 0;
  b.uwGlobHeaderNmb = 0;
  b.uwGlobHeaderCnt = 0;
  std::memset(&b.stBlockHeader, 0, sizeof b.stBlockHeader);
  b.uwCmdStage = 0;
  if (!boKeepLatch) {
    enFwUpdBusId = FW_UPD_NONE;
    b.uwSafeFor = 0;
    b.uwSafeNextNr = 0;
  }
}

void Report(UNS32 ulPlace, UNS16 uwState, SGN16 swCode) {
  QDX_SetError(DOWNLOAD_ERR_SOURCE, DOWNLOAD_ERR_CODE, DOWNLOAD_ERR_CLASS, ulPlace, B().uwController, uwState,
               static_cast<UNS32>(static_cast<SGN32>(swCode)));
}

// Ends job 1 with an error: reported where it happened, by the container
// walker and by job 1; the download is dropped and the latch released.
SGN16 Fail(UNS32 ulPlace, SGN16 swCode) {
  ST_BLOCKTRANSFER& b = B();
  Report(ulPlace, b.uwParse, swCode);
  if (b.boContainer && ulPlace != PLACE_CONTAINER) Report(PLACE_CONTAINER, b.uwParse, swCode);
  if (ulPlace != PLACE_WRITE_DATA) Report(PLACE_WRITE_DATA, b.uwParse, swCode);
  stBtStats.swResult = swCode;
  stBtStats.uwPlace = static_cast<UNS16>(ulPlace);
  FreeHeld();
  ResetDownload(false);
  if (b.stModul.pstMessageOut != nullptr) b.stModul.pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// A download is under way, no other job runs and no block came for the idle time.
bool Idle(bool boInReset) {
  const ST_BLOCKTRANSFER& b = B();
  if (enFwUpdBusId == FW_UPD_NONE || b.uwParse == PARSE_FIRST || (b.stModul.uwZustand0 != 0 && !boInReset))
    return false;
  return static_cast<UNS32>(static_cast<UNS16>(QDX_GetTime100() - b.uwLastBlock100)) * 100u >= ulBtIdleTimeoutMs;
}

// ---- carriers ----

enum EN_CARRIER : UNS16 { CARRIER_NONE, CARRIER_USB, CARRIER_FIELDBUS, CARRIER_IDLE };

EN_CARRIER CarrierOf(const ST_MESSAGE_DEFAULT* pst) {
  const UNS32 ulClient = pst->stKopf.ulClientModul;
  if (B().pstMbxEntry != nullptr && ulClient == QDX_BoxToClient(B().pstMbxEntry->pvMessageBox)) return CARRIER_FIELDBUS;
  if (stExtBusModul.pQueueEBus != nullptr && ulClient == QDX_BoxToClient(stExtBusModul.pQueueEBus)) return CARRIER_USB;
  if (ulClient == MODUL_NO_CLIENT && pst->stKopf.uwMessageNr == BT_IDLE_MESSAGE_NR) return CARRIER_IDLE;
  return CARRIER_NONE;
}

EN_FW_UPD_BUS_ID BusOf(EN_CARRIER enCarrier) { return enCarrier == CARRIER_USB ? FW_UPD_USB : FW_UPD_EC_VN; }

// Only the two carriers, and only the one that owns the update; the first
// accepted block latches its carrier.
bool CarrierAllowed(EN_CARRIER enCarrier) {
  if (enCarrier != CARRIER_USB && enCarrier != CARRIER_FIELDBUS) return false;
  if (enFwUpdBusId == FW_UPD_NONE) enFwUpdBusId = BusOf(enCarrier);
  return enFwUpdBusId == BusOf(enCarrier);
}

// ---- requests to the Service module ----

bool SendService(SGN16 swJob, SGN16 swAttribut, const void* pvHead, UNS32 ulHeadLen, const UNS08* pubData,
                 UNS32 ulDataLen) {
  UNS08 ubErr = 0;
  const UNS32 ulPayload = ulHeadLen + ulDataLen;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT) + ulPayload, &ubErr));
  if (pst == nullptr) return false;
  QDX_FillRequest(pst, B().pstServiceEntry->ulModulNumber, MyBox(), 1, MODUL_JOB_LEN + ulPayload, swJob, swAttribut);
  auto* pub = reinterpret_cast<UNS08*>(pst) + sizeof(ST_MESSAGE_DEFAULT);
  std::memcpy(pub, pvHead, ulHeadLen);
  if (ulDataLen != 0) std::memcpy(pub + ulHeadLen, pubData, ulDataLen);
  return QDX_PostMessage(QDX_BoxToClient(B().pstServiceEntry->pvMessageBox), pst) == OS_NO_ERR;
}

bool SendAnnouncement() {
  const ST_BLOCKTRANSFER& b = B();
  const QdxModuleHeaderItem& h = b.stBlockHeader;
  ST_SET_DOWNLOAD st = {};
  st.uwController = b.uwController;
  switch (b.uwController) {
    case 1: st.uwProgramLabel = 1; break;
    case 2: st.uwProgramLabel = 5; break;
    case 5: st.uwProgramLabel = 6; break;
    default: st.uwProgramLabel = 0; break;
  }
  st.uwChecksum = static_cast<UNS16>(h.ulCRC);
  st.ulLen = ImageLen();
  if (h.pulRunLocation != 0)
    st.ulEntryPoint = h.pulRunLocation;
  else if (b.uwController == 1)
    st.ulEntryPoint = 0x8000A000u;
  else if (b.uwController == 2)
    st.ulEntryPoint = 0x08000000u;
  for (UNS32 i = 0; i < sizeof st.cName && h.strName[i] != 0; i++) st.cName[i] = h.strName[i];
  return SendService(SERVICE_SET_DOWNLOAD, 0, &st, sizeof st, nullptr, 0);
}

// The next block of the staged image: numbered on, 0 for the one that ends it.
bool SendBlock() {
  ST_BLOCKTRANSFER& b = B();
  const UNS32 ulLeft = ImageLen() - b.ulSentSize;
  b.ulSending = ulLeft < BT_SERVICE_BLOCK ? ulLeft : BT_SERVICE_BLOCK;
  b.swSendingNr = static_cast<SGN16>(b.ulSending == ulLeft ? 0u : b.uwBlockNr);
  const UNS16 auwHead[2] = {b.uwController, 0};
  return SendService(SERVICE_DOWNLOAD, b.swSendingNr, auwHead, sizeof auwHead, ubStage + b.ulSentSize, b.ulSending);
}

// ---- the parser ----

UNS32 Take(UNS08* pubTo, UNS32 ulWanted) {
  ST_BLOCKTRANSFER& b = B();
  const UNS32 ulLeft = b.ulDataSize - b.ulIdx;
  const UNS32 n = ulWanted < ulLeft ? ulWanted : ulLeft;
  if (pubTo != nullptr) std::memcpy(pubTo, HeldData() + b.ulIdx, n);
  b.ulIdx += n;
  return n;
}

// A complete module header: its name, length and target decide the file's
// handling before any of its image is taken.
SGN16 HeaderComplete() {
  ST_BLOCKTRANSFER& b = B();
  QdxModuleHeaderItem& h = b.stBlockHeader;
  h.strName[sizeof h.strName - 1] = 0;
  const UNS32 ulPlace = b.boContainer ? PLACE_CONTAINER : PLACE_WRITE_DATA;
  if (b.boContainer && std::strncmp(h.strName, unGlobalHeaders.stItem[b.uwGlobHeaderCnt].chName, sizeof h.strName) != 0)
    return Fail(ulPlace, BT_ERR_NAME);
  b.pstRow = BlockNameFind(h.strName);
  if (b.pstRow == nullptr) return Fail(ulPlace, BT_ERR_NAME);
  b.uwController = b.pstRow->uwController;
  if (h.ulSize < sizeof(QdxModuleHeaderItem)) return Fail(ulPlace, BT_ERR_CHECK);
  if (Stages(b.pstRow) && (ImageLen() == 0 || ImageLen() > BT_STAGE_SIZE)) return Fail(ulPlace, BT_ERR_CHECK);
  // The control processor and the FPGA take images of their own family only.
  if ((b.uwController == 2 || b.uwController == 5) && b.pstRow->enHandler == BLOCK_HANDLER_IMAGE &&
      h.ulTargetId != QDX_TARGET_ID)
    return Fail(ulPlace, BT_ERR_CONTAINER);
  b.ulActSize = sizeof(QdxModuleHeaderItem);
  b.ulStaged = 0;
  b.uwParse = PARSE_DATA;
  return 0;
}

// The start of a download from its first block: a single file, the start of
// a module header, or a container whose product code fits.
SGN16 ParseFirst() {
  ST_BLOCKTRANSFER& b = B();
  const UNS32 n = b.ulDataSize;
  const UNS08* pub = HeldData();
  auto* pubHeader = reinterpret_cast<UNS08*>(&b.stBlockHeader);
  b.boContainer = 0;
  if (n > 95 && IsFileType(Le32(pub))) {
    b.uwHeaderOffs = static_cast<UNS16>(Take(pubHeader, sizeof(QdxModuleHeaderItem)));
    return HeaderComplete();
  }
  if (n >= sizeof(QdxGlobalHeaderItem)) {
    const UNS32 ulProduct = Le32(pub + offsetof(QdxGlobalHeaderItem, ulFileOffset));
    if (ulProduct == 0 || BlockProductCodeFits(ulDevProdCode, ulProduct)) {
      const UNS32 ulDict = Le32(pub + offsetof(QdxGlobalHeaderItem, ulLength)) & 0xFFFFu;
      b.boContainer = 1;
      stBtStats.boContainer = 1;
      if (ulDict < sizeof(QdxGlobalHeaderItem) || ulDict > sizeof(UN_GLOBAL_HEADERS) ||
          ulDict % sizeof(QdxGlobalHeaderItem) != 0)
        return Fail(PLACE_CONTAINER, BT_ERR_CONTAINER);
      std::memset(&unGlobalHeaders, 0, sizeof unGlobalHeaders);
      b.uwDictSize = static_cast<UNS16>(ulDict);
      b.uwGlobHeaderNmb = static_cast<UNS16>(ulDict / sizeof(QdxGlobalHeaderItem));
      b.uwGlobHeaderCnt = 0;
      b.uwHeaderOffs = 0;
      b.ulFileOffsMF = 0;
      b.uwParse = PARSE_TABLE;
      return 0;
    }
    if (n >= sizeof(QdxModuleHeaderItem)) {
      b.uwHeaderOffs = static_cast<UNS16>(Take(pubHeader, sizeof(QdxModuleHeaderItem)));
      return HeaderComplete();
    }
  }
  b.uwHeaderOffs = static_cast<UNS16>(Take(pubHeader, n));
  b.uwParse = PARSE_HEADER;
  return 0;
}

// Runs the parser over the held block: PARSED_BLOCK when it is used up,
// PARSED_FILE when a file is complete, MODUL_STEP_ERROR after a failure.
SGN16 Parse() {
  ST_BLOCKTRANSFER& b = B();
  auto* pubHeader = reinterpret_cast<UNS08*>(&b.stBlockHeader);
  for (;;) {
    SGN16 sw = 0;
    switch (b.uwParse) {
      case PARSE_FIRST:
        if (b.ulIdx >= b.ulDataSize) return PARSED_BLOCK;
        stBtStats.uwFiles = 0;
        stBtStats.boContainer = 0;
        stBtStats.swResult = 0;
        stBtStats.uwPlace = 0;
        sw = ParseFirst();
        break;
      case PARSE_HEADER:
        b.uwHeaderOffs = static_cast<UNS16>(
            b.uwHeaderOffs + Take(pubHeader + b.uwHeaderOffs, sizeof(QdxModuleHeaderItem) - b.uwHeaderOffs));
        if (b.uwHeaderOffs < sizeof(QdxModuleHeaderItem)) return PARSED_BLOCK;
        sw = HeaderComplete();
        break;
      case PARSE_TABLE: {
        const UNS32 n = Take(unGlobalHeaders.ubBytes + b.uwHeaderOffs, b.uwDictSize - b.uwHeaderOffs);
        b.uwHeaderOffs = static_cast<UNS16>(b.uwHeaderOffs + n);
        b.ulFileOffsMF += n;
        if (b.uwHeaderOffs < b.uwDictSize) return PARSED_BLOCK;
        b.uwParse = PARSE_NEXT_FILE;
        break;
      }
      case PARSE_NEXT_FILE:
        b.uwGlobHeaderCnt++;
        if (b.uwGlobHeaderCnt >= b.uwGlobHeaderNmb) {
          // The container is complete; bytes behind its last file are not looked at.
          stBtStats.uwDownloads++;
          ResetDownload(true);
          b.ulIdx = b.ulDataSize;
          return PARSED_BLOCK;
        }
        if (unGlobalHeaders.stItem[b.uwGlobHeaderCnt].ulFileOffset != b.ulFileOffsMF)
          return Fail(PLACE_CONTAINER, BT_ERR_CONTAINER);
        b.uwHeaderOffs = 0;
        b.uwParse = PARSE_FILE_HEADER;
        break;
      case PARSE_FILE_HEADER: {
        const UNS32 n = Take(pubHeader + b.uwHeaderOffs, sizeof(QdxModuleHeaderItem) - b.uwHeaderOffs);
        b.uwHeaderOffs = static_cast<UNS16>(b.uwHeaderOffs + n);
        b.ulFileOffsMF += n;
        if (b.uwHeaderOffs < sizeof(QdxModuleHeaderItem)) return PARSED_BLOCK;
        sw = HeaderComplete();
        break;
      }
      case PARSE_DATA: {
        const UNS32 ulLeft = b.stBlockHeader.ulSize - b.ulActSize;
        const UNS32 n = Take(Stages(b.pstRow) ? ubStage + b.ulStaged : nullptr, ulLeft);
        if (Stages(b.pstRow)) b.ulStaged += n;
        b.ulActSize += n;
        b.ulFileOffsMF += n;
        if (b.ulActSize < b.stBlockHeader.ulSize) return PARSED_BLOCK;
        return PARSED_FILE;
      }
      default: return Fail(PLACE_WRITE_DATA, MODUL_DEFAULT);
    }
    if (sw != 0) return sw;
  }
}

// ---- file handlers ----

UNS16 ByteSum(const UNS08* pub, UNS32 n) {
  UNS16 uw = 0;
  for (UNS32 i = 0; i < n; i++) uw = static_cast<UNS16>(uw + pub[i]);
  return uw;
}

// ---- the safety processors' command blocks ----

bool SafetyFile(const BLOCK_NAME* pst) {
  return pst->enHandler == BLOCK_HANDLER_DRIVER || pst->enHandler == BLOCK_HANDLER_FIRMWARE;
}

void PutLe16(UNS08* pub, UNS16 uw) { std::memcpy(pub, &uw, 2); }
void PutLe32(UNS08* pub, UNS32 ul) { std::memcpy(pub, &ul, 4); }

// Words of the next flash block for the image bytes still to come.
UNS16 FlashBlockWords(UNS32 ulLeft) {
  return ulLeft > BT_FLASH_BLOCK_FULL_ABOVE ? BT_FLASH_BLOCK_WORDS : static_cast<UNS16>((ulLeft + 1) / 2);
}

// Builds the file's next command block into ubBlock: false when the file has none left.
bool NextCommand() {
  ST_BLOCKTRANSFER& b = B();
  std::memset(b.ubBlock, 0, sizeof b.ubBlock);
  const UNS32 ulLeft = ImageLen() - b.ulSentSize;
  if (b.pstRow->enHandler == BLOCK_HANDLER_DRIVER) {
    switch (b.uwCmdStage) {
      case 0: {
        const UNS32 n = ulLeft < BT_DRIVER_PIECE ? ulLeft : BT_DRIVER_PIECE;
        b.uwCommand = BT_CMD_DRIVER_DATA;
        std::memcpy(b.ubBlock + 2, ubStage + b.ulSentSize, n);
        b.ulSentSize += n;
        if (b.ulSentSize >= ImageLen()) b.uwCmdStage = 1;
        break;
      }
      case 1:
        b.uwCommand = BT_CMD_DRIVER_END;
        PutLe32(b.ubBlock + 2, SAFE_FLASH_GUARD_WORD);
        b.uwCmdStage = 2;
        break;
      case 2:
        b.uwCommand = BT_CMD_DRIVER_START;
        b.uwCmdStage = 3;
        break;
      default: return false;
    }
  } else {
    switch (b.uwCmdStage) {
      case 0: {
        const UNS32 n = ulLeft < BT_IMAGE_PIECE ? ulLeft : BT_IMAGE_PIECE;
        b.uwCommand = BT_CMD_IMAGE_DATA;
        PutLe16(b.ubBlock + 2, b.uwFlashBlockSize);
        std::memcpy(b.ubBlock + 4, ubStage + b.ulSentSize, n);
        b.ulSentSize += n;
        b.ulFlashSize += (n + 1) / 2;
        if (b.ulFlashSize >= b.uwFlashBlockSize) b.uwCmdStage = 1;
        break;
      }
      case 1:
        b.uwCommand = BT_CMD_PROGRAM;
        PutLe32(b.ubBlock + 2, b.ulFlashAddr);
        PutLe16(b.ubBlock + 6, b.uwFlashBlockSize);
        // After its answer: the next flash block, or the end.
        b.ulFlashAddr += b.uwFlashBlockSize;
        b.ulFlashSize = 0;
        b.uwFlashBlockSize = FlashBlockWords(ulLeft);
        b.uwCmdStage = ulLeft != 0 ? 0 : 2;
        break;
      case 2:
        b.uwCommand = BT_CMD_IMAGE_END;
        b.uwCmdStage = 3;
        break;
      default: return false;
    }
  }
  PutLe16(b.ubBlock, static_cast<UNS16>(BT_CMD_REQUEST | b.uwCommand));
  return true;
}

// How a command block goes out again.
enum EN_BT_SEND : UNS16 {
  SEND_NEW,       // a new command block
  SEND_REPEAT,    // the target has not done it yet: the same block as the next job 7
  SEND_REJECTED,  // the Service module was busy: the same job 7 again
};

// Sends the command block in ubBlock as a job 7 (the image's end as the
// download's last block, number 0).
bool SendCommand(EN_BT_SEND enSend) {
  ST_BLOCKTRANSFER& b = B();
  if (enSend == SEND_NEW) b.ulCmdStartMs = GetTimems();
  if (enSend != SEND_REJECTED)
    b.swSendingNr = static_cast<SGN16>(b.uwCommand == BT_CMD_IMAGE_END ? 0 : b.uwSafeNextNr++);
  const UNS16 auwHead[2] = {b.uwController, 0};
  return SendService(SERVICE_DOWNLOAD, b.swSendingNr, auwHead, sizeof auwHead, b.ubBlock, BT_CMD_BLOCK);
}

UNS32 SafetyPlace() { return B().pstRow->enHandler == BLOCK_HANDLER_DRIVER ? PLACE_DRIVER : PLACE_SAFE_IMAGE; }

// The next command block of the file, or the file is done (0).
SGN16 SendNextCommand() {
  ST_BLOCKTRANSFER& b = B();
  if (!NextCommand()) {
    b.uwZustand2 = HANDLER_IDLE;
    stBtStats.uwFiles++;
    if (b.pstRow->enHandler == BLOCK_HANDLER_FIRMWARE) {
      // The processor's download is complete.
      b.uwSafeFor = 0;
      b.uwSafeNextNr = 0;
      if (b.uwController < 8) stBtStats.aulTargetMs[b.uwController] = GetTimems() - b.ulStartMs;
    }
    return MODUL_STEP_DONE;
  }
  b.uwZustand2 = HANDLER_BLOCK;
  return SendCommand(SEND_NEW) ? MODUL_STEP_BUSY : Fail(SafetyPlace(), MODUL_ALLOC_FREE);
}

// The Service module's answer to a safety file's job: the announcement's,
// then each command block's, whose first word is the target's answer.
SGN16 SafetyAnswer(ST_MESSAGE_DEFAULT* pstAns) {
  ST_BLOCKTRANSFER& b = B();
  const bool boAnnounced = b.uwZustand2 == HANDLER_ANNOUNCED;
  const SGN16 swJob = boAnnounced ? SERVICE_SET_DOWNLOAD : SERVICE_DOWNLOAD;
  const bool boService =
      pstAns->stKopf.ulServerModul == b.pstServiceEntry->ulModulNumber && pstAns->stJob.swJob == swJob;
  const SGN16 swAttr = pstAns->stJob.swAttribut;
  const bool boRejected = boAnnounced || pstAns->stJob.ulLen == MODUL_JOB_LEN;
  UNS16 uwTarget = 0;
  const bool boTarget = pstAns->stJob.ulLen >= SERVICE_DOWNLOAD_HEAD + 2;
  if (boTarget) std::memcpy(&uwTarget, reinterpret_cast<const UNS08*>(pstAns) + sizeof(ST_MESSAGE_DEFAULT) + 4, 2);
  QDX_FreeMessage(&pstAns);
  const UNS32 ulPlace = boAnnounced ? PLACE_ANNOUNCE : PLACE_CMD_ANSWER;
  if (!boService) return Fail(ulPlace, MODUL_AUFTRAG_ERR);
  if (swAttr == MODUL_BESETZT && boRejected) {
    const bool boSent = boAnnounced ? SendAnnouncement() : SendCommand(SEND_REJECTED);
    return boSent ? MODUL_STEP_BUSY : Fail(ulPlace, MODUL_ALLOC_FREE);
  }
  if (swAttr < 0) return Fail(ulPlace, MODUL_AUFTRAG_ERR);
  if (boAnnounced) {
    // The processor starts its flash mode: the driver follows after a second.
    sleep(BT_DRIVER_WAIT_MS);
    b.uwSafeFor = b.uwController;
    b.uwSafeNextNr = 1;
    return SendNextCommand();
  }
  if (b.uwCommand != BT_CMD_IMAGE_END) {
    const UNS16 uwCode = b.uwCommand;
    const bool boDone = boTarget && (uwTarget & uwCode) == uwCode && !(uwTarget & BT_CMD_REQUEST);
    if (!boDone) {
      // Not yet done: the same block again, for a bounded time.
      if (GetTimems() - b.ulCmdStartMs > BT_CMD_BUSY_MS) return Fail(PLACE_CMD_ANSWER, MODUL_TIMEOUT);
      return SendCommand(SEND_REPEAT) ? MODUL_STEP_BUSY : Fail(PLACE_CMD_ANSWER, MODUL_ALLOC_FREE);
    }
    if (uwTarget & BT_CMD_ERROR) return Fail(PLACE_CMD_ANSWER, BT_ERR_TARGET);
  }
  return SendNextCommand();
}

// A safety file is complete: the driver is announced, the image continues
// the download its driver announced.
SGN16 SafetyFileComplete() {
  ST_BLOCKTRANSFER& b = B();
  b.ulSentSize = 0;
  b.uwCmdStage = 0;
  if (b.pstRow->enHandler == BLOCK_HANDLER_DRIVER) {
    b.ulStartMs = GetTimems();
    if (!SendAnnouncement()) return Fail(PLACE_ANNOUNCE, MODUL_ALLOC_FREE);
    b.uwZustand2 = HANDLER_ANNOUNCED;
    return MODUL_STEP_BUSY;
  }
  // An image without its processor's driver before it, or for the other one.
  if (b.uwSafeFor != b.uwController || b.uwSafeNextNr == 0) return Fail(PLACE_SAFE_IMAGE, BT_ERR_NAME);
  b.ulFlashAddr = b.stBlockHeader.pulLoadLocation;
  b.ulFlashSize = 0;
  b.uwFlashBlockSize = FlashBlockWords(ImageLen());
  return SendNextCommand();
}

// A file is complete: its sum is checked, then it goes to its target. 0 done
// at once, 1 the handler waits for the Service module, 2 failed.
SGN16 FileComplete() {
  ST_BLOCKTRANSFER& b = B();
  stBtStats.uwController = b.uwController;
  if (!Stages(b.pstRow)) {
    stBtStats.uwFiles++;
    return MODUL_STEP_DONE;
  }
  const auto uwAnnounced = static_cast<UNS16>(b.stBlockHeader.ulCRC);
  if (uwAnnounced != 0 && uwAnnounced != ByteSum(ubStage, ImageLen()))
    return Fail(b.boContainer ? PLACE_CONTAINER : PLACE_WRITE_DATA, BT_ERR_CHECK);
  if (SafetyFile(b.pstRow)) return SafetyFileComplete();
  b.ulStartMs = GetTimems();
  b.ulSentSize = 0;
  b.uwBlockNr = 1;
  if (!SendAnnouncement()) return Fail(PLACE_ANNOUNCE, MODUL_ALLOC_FREE);
  b.uwZustand2 = HANDLER_ANNOUNCED;
  return MODUL_STEP_BUSY;
}

// The Service module's answer to the handler's job: 0 the file is done, 1
// the handler waits again, 2 failed.
SGN16 ServiceAnswer(ST_MESSAGE_DEFAULT* pstAns) {
  ST_BLOCKTRANSFER& b = B();
  if (SafetyFile(b.pstRow)) return SafetyAnswer(pstAns);
  const bool boAnnounced = b.uwZustand2 == HANDLER_ANNOUNCED;
  const SGN16 swJob = boAnnounced ? SERVICE_SET_DOWNLOAD : SERVICE_DOWNLOAD;
  const UNS32 ulPlace = boAnnounced ? PLACE_ANNOUNCE : PLACE_IMAGE;
  const bool boService =
      pstAns->stKopf.ulServerModul == b.pstServiceEntry->ulModulNumber && pstAns->stJob.swJob == swJob;
  const SGN16 swAttr = pstAns->stJob.swAttribut;
  // A busy module sends the request back without payload; a block's own
  // answer always carries the controller, also when its code is -1 (the
  // bootloader did not start).
  const bool boRejected = boAnnounced || pstAns->stJob.ulLen == MODUL_JOB_LEN;
  QDX_FreeMessage(&pstAns);
  if (!boService) return Fail(ulPlace, MODUL_AUFTRAG_ERR);
  if (swAttr == MODUL_BESETZT && boRejected) {
    // Busy: the same job again.
    const bool boSent = boAnnounced ? SendAnnouncement() : SendBlock();
    return boSent ? MODUL_STEP_BUSY : Fail(ulPlace, MODUL_ALLOC_FREE);
  }
  if (swAttr < 0) return Fail(ulPlace, MODUL_AUFTRAG_ERR);
  if (!boAnnounced) {
    b.ulSentSize += b.ulSending;
    if (b.swSendingNr == 0) {
      b.uwZustand2 = HANDLER_IDLE;
      stBtStats.uwFiles++;
      if (b.uwController < 8) stBtStats.aulTargetMs[b.uwController] = GetTimems() - b.ulStartMs;
      return MODUL_STEP_DONE;
    }
    b.uwBlockNr++;
  }
  b.uwZustand2 = HANDLER_BLOCK;
  return SendBlock() ? MODUL_STEP_BUSY : Fail(PLACE_IMAGE, MODUL_ALLOC_FREE);
}

// After a file: the container's next one, or the end of a single file's
// download (bytes behind it are not looked at).
void FileDone() {
  ST_BLOCKTRANSFER& b = B();
  if (b.boContainer) {
    b.uwParse = PARSE_NEXT_FILE;
    return;
  }
  stBtStats.uwDownloads++;
  ResetDownload(true);
  b.ulIdx = b.ulDataSize;
}

// Parses on and runs the handlers until the block is used up (0), a handler
// waits (1) or something failed (2).
SGN16 Continue() {
  ST_BLOCKTRANSFER& b = B();
  for (;;) {
    const SGN16 sw = Parse();
    if (sw == MODUL_STEP_ERROR) return sw;
    if (sw == PARSED_BLOCK) {
      FreeHeld();
      if (b.stModul.pstMessageOut != nullptr) b.stModul.pstMessageOut->stJob.ulLen = MODUL_JOB_LEN + 4;
      return MODUL_STEP_DONE;
    }
    const SGN16 swFile = FileComplete();
    if (swFile != MODUL_STEP_DONE) return swFile;
    FileDone();
  }
}

// ---- jobs ----

SGN16 WriteData(ST_MODUL_DATA* m) {
  ST_BLOCKTRANSFER& b = B();
  if (m->uwZustand1 == 0) {
    auto* pstReq = reinterpret_cast<ST_MESSAGE_BLOCKTRANSFER*>(m->pstMessageIn);
    m->pstMessageIn = nullptr;
    if (!CarrierAllowed(CarrierOf(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstReq)))) {
      // Not from the owner of the update: refused, its download untouched.
      auto* pst = reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstReq);
      QDX_FreeMessage(&pst);
      stBtStats.ulRefused++;
      if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = MODUL_AUFTRAG_ERR;
      return MODUL_STEP_ERROR;
    }
    stBtStats.ulBlocks++;
    stBtStats.ubCarrier = enFwUpdBusId;
    b.uwLastBlock100 = QDX_GetTime100();
    b.pstMessageInTmp = pstReq;
    b.ulIdx = 0;
    b.ulDataSize = pstReq->stJob.ulLen > MODUL_JOB_LEN ? pstReq->stJob.ulLen - MODUL_JOB_LEN : 0;
    m->uwZustand1 = 1;
    return Continue();
  }
  // A handler waits for the Service module's answer.
  ST_MESSAGE_DEFAULT* pstAns = m->pstMessageIn;
  m->pstMessageIn = nullptr;
  if (pstAns == nullptr) return MODUL_STEP_BUSY;
  if (pstAns->stKopf.ulClientModul != MyBox()) {
    // A carrier's block while the last one is still being handled.
    QDX_ModulReject(pstAns, MODUL_BESETZT);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = ServiceAnswer(pstAns);
  if (sw != MODUL_STEP_DONE) return sw;
  FileDone();
  return Continue();
}

SGN16 WriteReset(ST_MODUL_DATA* m) {
  ST_BLOCKTRANSFER& b = B();
  const EN_CARRIER enCarrier = CarrierOf(m->pstMessageIn);
  QDX_FreeMessage(&m->pstMessageIn);
  if (enCarrier == CARRIER_IDLE) {
    b.boIdlePosted = 0;
    // Still idle: the download is dropped as by a reset of its carrier.
    if (Idle(true)) {
      stBtStats.ulDropped++;
      ResetDownload(false);
    }
    return MODUL_STEP_DONE;
  }
  if (enCarrier == CARRIER_NONE) {
    stBtStats.ulRefused++;
    if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = MODUL_AUFTRAG_ERR;
    return MODUL_STEP_ERROR;
  }
  // A reset from the carrier that does not own the update changes nothing.
  if (enFwUpdBusId == FW_UPD_NONE || enFwUpdBusId == BusOf(enCarrier)) ResetDownload(false);
  return MODUL_STEP_DONE;
}

SGN16 Init(ST_MODUL_DATA* m) {
  ST_BLOCKTRANSFER& b = B();
  QDX_FreeMessage(&m->pstMessageIn);
  b.pstServiceEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
  // Without the fieldbus mailbox only the serial gateway carries downloads.
  b.pstMbxEntry = QDX_GetModulDirEntry(m->pstModulDir, "ETC_MbxM");
  if (b.pstServiceEntry == nullptr) {
    if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = MODUL_NO_ENTRY;
    return MODUL_STEP_ERROR;
  }
  m->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 Update(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

// Every 100 ms: a download without a block for the idle time is dropped by
// a reset the module sends itself (a completed one keeps its carrier).
void IdleCheck(void*) {
  ST_BLOCKTRANSFER& b = B();
  const UNS16 uwNow = QDX_GetTime100();
  // A reset that met a running job was refused: another one a second later.
  if (b.boIdlePosted && static_cast<UNS16>(uwNow - b.uwIdlePosted100) < 10) return;
  if (!Idle(false)) return;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pst == nullptr) return;
  QDX_FillRequest(pst, b.stModul.pstMyEntry->ulModulNumber, MODUL_NO_CLIENT, BT_IDLE_MESSAGE_NR, MODUL_JOB_LEN,
                  BlockWriteReset, MODUL_NO_ANSWER);
  b.boIdlePosted = 1;
  b.uwIdlePosted100 = uwNow;
  if (QDX_PostMessage(MyBox(), pst) != OS_NO_ERR) b.boIdlePosted = 0;
}

void FirstCall(ST_MODUL_DATA*) { QDX_SetTimeSlotSystem(IdleCheck, nullptr, TS_100MS); }

constexpr ST_MODUL_JOB astBtJobs[] = {
    {MODUL_UPDATE, Update},
    {MODUL_INIT, Init},
    {BlockWriteData, WriteData},
    {BlockWriteReset, WriteReset},
};

constexpr ST_MODUL_DEF stBtDef = {
    "BlockTransfer", sizeof(ST_MESSAGE_BLOCKTRANSFER),         nullptr,   0,
    astBtJobs,       sizeof(astBtJobs) / sizeof(astBtJobs[0]), FirstCall, nullptr,
};

}  // namespace

void QDX_BlockTransfer(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stBt.stModul, stBtDef); }

}  // namespace sysfw
