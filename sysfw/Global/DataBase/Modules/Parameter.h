// The EEPROM module "I2c": the one server of the parameter EEPROM, with a
// RAM mirror of the image area and the page-sum check at start-up.
#pragma once
#include <cstddef>

#include "Global/System/Modules/Modul.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

struct ST_I2C_DATA {
  UNS16 uwTyp;      // 1
  UNS16 uwReserve;  // 0
  UNS32 ulIndex;    // EEPROM byte address
  UNS32 ulDataLen;
  UNS08 ubData[4];  // the data run on behind the record
};
struct ST_MESSAGE_I2C {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_I2C_DATA stI2cData;
};
static_assert(sizeof(ST_MESSAGE_I2C) == 44);
static_assert(offsetof(ST_MESSAGE_I2C, stI2cData.ubData) == 40);
typedef ST_MESSAGE_I2C ST_MESSAGE_PARA;
typedef ST_I2C_DATA ST_PARA_DATA;

constexpr UNS32 I2C_MESSAGE_HEAD = offsetof(ST_MESSAGE_I2C, stI2cData.ubData);
// ulLen of a write request counts at least the job words and the payload
// record ahead of the data (clients send data length + 23).
constexpr UNS32 I2C_WRITE_HEAD_LEN = 20;
constexpr SGN16 I2C_READ = 1;
constexpr SGN16 I2C_WRITE = 2;
constexpr UNS32 I2C_MIRROR_BYTES = 27648;
constexpr UNS32 I2C_PAGE_SUMS = 0x6C00;
constexpr UNS32 I2C_READ_MAX = 65960;
constexpr UNS32 I2C_READ_TICKS = 5000;
constexpr UNS32 I2C_WRITE_TICKS = 15000;
// Init answer when a page sum differs.
constexpr SGN16 I2C_CHECKSUM_MISMATCH = 5;

// The write journal, behind the 432 page sums and before the event history:
// before a write into the image area the pages it touches are noted here.
// A power cut between a page and its sum leaves the page whole (each value
// old or new: the EEPROM takes a page at its stop condition) with its old
// sum; the next start recomputes the sums of the noted pages from their
// contents and reports only a mismatch elsewhere.
constexpr UNS32 I2C_JOURNAL = 0x6F60;
struct ST_I2C_JOURNAL {
  UNS16 uwFirstPage;  // page numbers (address / 64)
  UNS16 uwLastPage;
  UNS16 uwCheck;  // ~(first + last): a blank or zeroed record is none
  UNS16 uwReserve;
};
static_assert(sizeof(ST_I2C_JOURNAL) == 8);
static_assert(I2C_JOURNAL >= I2C_PAGE_SUMS + 2 * (I2C_MIRROR_BYTES / 64) && I2C_JOURNAL + 8 <= 0x7000);

struct ST_PARAMETER {
  ST_MODUL_DATA stModul;  // skeleton head
  UNS16 uwDevice;
  UNS16 uwJobNr;   // number of the running driver job; its completion carries it
  SGN16 swRunJob;  // swJob of the running request
  ST_HW_IF* pstHwIf;
  void* pQueue;  // private queue of depth 1 for the driver's completions
  void* Queue[1];
  ST_MESSAGE_DEFAULT* pstOrphan;  // buffer a timed-out driver job may still use
};
extern ST_PARAMETER stParameter;

// Mirror of EEPROM addresses 0x0000 up to 0x6C00.
extern UNS08 ubDbMirror[I2C_MIRROR_BYTES];

// Start-up check variables.
struct ST_I2C_CHECK {
  UNS16 uwPageAdr;
  UNS16 uwCheckAdr;
  UNS16 uwCheckSum;
  UNS16 uwCheckSum1;
  UNS16 uwMaxPaAdr;
  BOOLEAN boErrCheckSum;
  UNS16 uwRepaired;  // sums of journal pages recomputed at this start
};
extern ST_I2C_CHECK stI2cCheck;

// Last page address the start-up check reads, from the image header in the
// mirror: the header's end of the value area when it lies inside the image
// area, else page 0 alone (a blank or damaged header).
UNS16 I2cLastPage(const UNS08* pubHeader);

}  // namespace sysfw
