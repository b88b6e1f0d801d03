// The Service module's download state (jobs 6 to 8) and what the last
// download did, for the report.
#pragma once
#include "Global/System/Modules/Service.h"

namespace sysfw {

struct ST_DOWNLOAD_STATS {
  UNS32 ulAnnounced;  // job 6 requests
  UNS32 ulBlocks;     // job 7 blocks taken
  UNS32 ulBytes;
  UNS32 ulCompleted;   // downloads whose last block was done
  UNS16 uwController;  // of the last announcement
  UNS16 uwLastPlace;   // place of the last error
  SGN16 swLastResult;  // 0, or the last error's code
};

// A program slot of the own serial flash: its 64-byte header at the start,
// the image behind it up to the end (both inclusive).
struct ST_FLASH {
  UNS32 ulStartAddress;
  UNS32 ulEndAddress;
};
constexpr UNS32 FLASH_SLOTS = 6;
extern const ST_FLASH stFlash[FLASH_SLOTS];

// The header in front of a slot's image, written after the image.
struct FLASH_FILE_HEADER {
  UNS32 ulSign;  // kind by program label; 0xFFFFFFFF an erased slot
  UNS32 ulVersion;
  UNS32 ulCheckSum;  // 16-bit byte sum of the image
  UNS32 ulDestAddress;
  UNS32 ulFileLength;
  char cName[32];
  UNS08 ubReserve[12];
};
static_assert(sizeof(FLASH_FILE_HEADER) == 64);
constexpr UNS32 FLASH_HEADER_VERSION = 0x10000;
constexpr UNS32 FLASH_SIGN_ERASED = 0xFFFFFFFFu;
// The header's sign for program labels 1..6.
extern const UNS32 aulFlashSign[7];

struct ST_SERVICE_DOWNLOAD {
  BOOLEAN boSetDownload;  // a download is announced
  BOOLEAN boLast;         // the last block is being handled
  UNS16 uwStoppedFor;     // the controller the block exchange is stopped for (0: running)
  UNS16 uwActCheckSum;    // byte sum of the data (controller 1)
  UNS32 ulActLen;         // data bytes received
  UNS16 uwBlockNr;        // last block number accepted
  UNS16 uwAdrIdx;         // slot being written (controller 1)
  UNS32 ulHeaderAdr;      // its header
  UNS32 ulFlashAdr;       // next data byte
  ST_SET_DOWNLOAD stProgramDownload;
  ST_DOWNLOAD_STATS stStats;
};
extern ST_SERVICE_DOWNLOAD stServiceDownload;

// A job 6 or 7 for a safety processor waits this long for the Safe
// module's answers (busy answers included), then fails with -4.
constexpr UNS32 SERVICE_SAFE_WAIT_MS = 130000;
extern UNS32 ulServiceSafeWaitMs;

}  // namespace sysfw
