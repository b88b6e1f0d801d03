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

// Job 6: the announcement of a download.
struct ST_SET_DOWNLOAD {
  UNS16 uwController;    // 1 own serial flash, 2 control processor, 3 and 4 safety processors, 5 FPGA
  UNS16 uwProgramLabel;  // controller 1: kind of program, 1..6
  UNS16 uwChecksum;      // 16-bit byte sum of the image; 0 none
  UNS16 uwReserve;
  UNS32 ulLen;  // image bytes
  UNS32 ulEntryPoint;
  char cName[32];
};
static_assert(sizeof(ST_SET_DOWNLOAD) == 48);

// Job 7: one block; its number travels in swAttribut (1, 2, ..., 0 the last).
struct ST_DOWNLOAD {
  UNS16 uwController;
  UNS16 uwReserve;
  UNS08 ubData[4];  // the block's bytes run on behind
};
constexpr UNS32 SERVICE_DOWNLOAD_HEAD = 12;  // ulLen of job 7 without data

// Job 8: erase a program slot of the own serial flash.
struct ST_CLR_PROGRAM {
  UNS16 uwController;
  UNS16 uwProgramLabel;
  char cName[32];
};
static_assert(sizeof(ST_CLR_PROGRAM) == 36);

union UN_MESSAGE_SERVICE {
  char cName[32];
  ST_SET_DOWNLOAD stSetDownload;
  ST_DOWNLOAD stDownload;
  ST_CLR_PROGRAM stClrProgram;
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

// The download jobs (ServiceDownload.cpp): steps of the Service dispatcher.
SGN16 SetProgramDownload(ST_MODUL_DATA* pst);
SGN16 Download(ST_MODUL_DATA* pst);
SGN16 ClearProgram(ST_MODUL_DATA* pst);
// Source, code and class of the download's error reports.
constexpr UNS32 DOWNLOAD_ERR_SOURCE = 42, DOWNLOAD_ERR_CODE = 21, DOWNLOAD_ERR_CLASS = 8;
void sleep(UNS32 ulTimeMs);
UNS32 GetTimems();

}  // namespace sysfw
