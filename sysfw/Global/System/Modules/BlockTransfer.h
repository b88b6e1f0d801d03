// The BlockTransfer module: downloads from the serial gateway or the
// fieldbus mailbox, block by block, as one file (a module header and its
// image) or a multi-file container, turned into the Service module's
// download jobs. Each file's image is staged whole and checked (length,
// byte sum, target) before anything is sent to its target.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

enum EN_FILE_TYPE : UNS32 {
  EN_FILE_TYPE_EXE = 0x12345678,
  EN_FILE_TYPE_DTH = 0x12345679,
  EN_FILE_TYPE_STR = 0x1234567A,
  EN_FILE_TYPE_FACMD = 0x646D6346,
};

// The target family the control-processor and FPGA images carry.
constexpr UNS32 QDX_TARGET_ID = 0x01010101;

struct QdxModuleHeaderItem {
  UNS32 ulType;
  UNS32 ulVersion;
  UNS32 ulTargetId;
  UNS32 ulReserved1;
  char strName[40];
  UNS32 pfInit;
  UNS32 pfMain;
  UNS32 ulSize;  // the file with this header
  UNS32 pulRunLocation;
  UNS32 pulLoadLocation;
  UNS32 ulReserved2[4];
  UNS32 ulCRC;  // low half: the byte sum of the image
};
static_assert(sizeof(QdxModuleHeaderItem) == 96);
static_assert(offsetof(QdxModuleHeaderItem, ulSize) == 64 && offsetof(QdxModuleHeaderItem, ulCRC) == 92);

struct QdxGlobalHeaderItem {
  char chName[40];
  UNS32 ulFileOffset;  // item 0: the product code
  UNS32 ulLength;      // item 0: the table's length
  UNS32 ulBlockSize;
  UNS32 ulCRC;
};
static_assert(sizeof(QdxGlobalHeaderItem) == 56);

enum EN_BLOCK_JOB : SGN16 {
  BlockWriteData = 1,
  BlockWriteReset = 2,
};

// The carrier that owns the update.
enum EN_FW_UPD_BUS_ID : UNS08 {
  FW_UPD_NONE = 0,
  FW_UPD_USB = 1,    // the serial gateway
  FW_UPD_EC_VN = 2,  // the fieldbus mailbox
};
extern EN_FW_UPD_BUS_ID enFwUpdBusId;

struct ST_MESSAGE_BLOCKTRANSFER {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UNS08 ubData[4];  // the block's bytes run on behind (ulLen - 8 of them)
};
static_assert(sizeof(ST_MESSAGE_BLOCKTRANSFER) == 32);

// What a file is handed to once it is complete.
enum EN_BLOCK_HANDLER : UNS16 {
  BLOCK_HANDLER_NONE = 0,  // ends the table
  BLOCK_HANDLER_CMD_FILE,  // counted and discarded
  BLOCK_HANDLER_IMAGE,     // announced and sent in blocks (controllers 1, 2, 5)
  BLOCK_HANDLER_DRIVER,    // flash driver of a safety processor
  BLOCK_HANDLER_FIRMWARE,  // image of a safety processor
};
struct BLOCK_NAME {
  char cName[40];
  UNS16 uwController;
  EN_BLOCK_HANDLER enHandler;
};
extern const BLOCK_NAME stBlockName[];
// The row of a file name, or null.
const BLOCK_NAME* BlockNameFind(const char* cName);

// The word the safety processors' flash driver expects behind its last byte.
constexpr UNS32 SAFE_FLASH_GUARD_WORD = 0x5AA5C33C;

// The largest image a file may carry: the own serial flash's firmware slot.
constexpr UNS32 BT_STAGE_SIZE = 1507263;
// Image bytes per Service download block.
constexpr UNS32 BT_SERVICE_BLOCK = 32768;
// A download that sees no block for this long is dropped (ms).
constexpr UNS32 BT_IDLE_TIMEOUT_MS = 30000;

// Error codes of the module beside the general ones.
constexpr SGN16 BT_ERR_CONTAINER = -10;  // table length or file offset; target family
constexpr SGN16 BT_ERR_NAME = -11;
constexpr SGN16 BT_ERR_TARGET = -12;  // the target reported an error
constexpr SGN16 BT_ERR_CHECK = -14;   // length or byte sum of a file

// Whether the container's product code P fits the device's D.
bool BlockProductCodeFits(UNS32 ulDevice, UNS32 ulProduct);

// What the last download did, for the report.
struct ST_BT_STATS {
  UNS32 ulBlocks;     // job-1 blocks taken
  UNS32 ulRefused;    // blocks and resets refused for their carrier
  UNS16 uwFiles;      // files complete in the current or last download
  UNS16 uwDownloads;  // downloads complete
  UNS08 ubCarrier;    // EN_FW_UPD_BUS_ID of the last accepted block
  UNS08 boContainer;
  SGN16 swResult;        // 0 or the last error's code
  UNS16 uwPlace;         // place of the last error
  UNS16 uwController;    // of the last file handed on
  UNS32 aulTargetMs[8];  // by controller: time of its last programming
  UNS32 ulDropped;       // downloads dropped after the idle time
};
extern ST_BT_STATS stBtStats;
// Setting: the idle time after which a download is dropped (ms).
extern UNS32 ulBtIdleTimeoutMs;

}  // namespace sysfw
