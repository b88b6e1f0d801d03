// The Service module: answers about the module directory, time-slot
// registration at run time, the boot monitor's version, the download jobs.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

enum EN_SERVICE_JOB : SGN16 {
  SERVICE_READ_MODUL_DIR = 1,
  SERVICE_READ_MODUL_ENTRY = 2,
  SERVICE_READ_MODUL_NR = 3,
  SERVICE_READ_MODUL_BOX = 4,
  SERVICE_SET_TS_FUNC = 5,
  SERVICE_SET_DOWNLOAD = 6,
  SERVICE_DOWNLOAD = 7,
  SERVICE_CLR_PROGRAM = 8,
  SERVICE_GET_MON_VERSION = 9,
};

enum EN_SERVICE_ERR : SGN16 {
  SERVICE_ERR_NO_TS = -10,
  SERVICE_ERR_NO_TS_FUNC = -11,
  SERVICE_ERR_DOWNLOAD_TYP = -12,
  SERVICE_ERR_DOWNLOAD_NO_INIT = -13,
  SERVICE_ERR_DOWNLOAD_CHECKSUM = -14,
  SERVICE_ERR_DOWNLOAD_LEN = -15,
  SERVICE_ERR_DOWNLOAD_SPI = -16,
  SERVICE_ERR_DOWNLOAD_BLOCK_NR = -17,
  SERVICE_ERR_DOWNLOAD_LABEL = -18,
};

struct ST_SET_TS_FUNC {
  UNS32 ulTimeSlot;  // period in µs
  void (*pfFunction)(void* pvArg);
  void* pvArgument;
};

union UN_MESSAGE_SERVICE {
  char cName[32];
  char cVersion[12];
  UNS32 ulModulNr;
  void* pvMessageBox;
  ST_MODUL_DIRECTORY_ENTRY stModulDirectoryEntry;
  ST_MODUL_DIRECTORY stModulDirectory;
  ST_SET_TS_FUNC stSetTsFunc;
};
struct ST_MESSAGE_SERVICE {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_SERVICE unData;
};
static_assert(sizeof(ST_MESSAGE_SERVICE) == 3684);

// Answer sizes: 2500 bytes, the directory read-out and a download block
// from the large pool.
constexpr UNS32 SERVICE_ANSWER_SIZE = 2500;
constexpr UNS32 SERVICE_LARGE_ANSWER_SIZE = 66000;

void QDX_Service(void* pvModulDir);
void sleep(UNS32 ulTimeMs);
UNS32 GetTimems();

}  // namespace sysfw
