// The Secure module: the drive's identity in the security memory. Init
// loads zones 1 and 3 and publishes MAC address, licence and hardware
// version in stApi; jobs 3 and 4 read and write bytes of zone 3 for the
// DataBase's memory monitor.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

struct STRUCT_ZONE1 {
  UNS08 ubMacAddress[6];  // each byte inverted once more
  UNS08 ubSdramGerneralCtrl[4];
  UNS08 ubSdramTimingCtrl[4];
  UNS08 ubSdramSizeExp[1];
  UNS08 ubReserved[15];
  UNS08 ubZone1Revision;
  UNS08 ubZone1Checksum;
};
static_assert(sizeof(STRUCT_ZONE1) == 32);
union UN_SECURITY_ZONE1 {
  STRUCT_ZONE1 stZone1;
  UNS08 ubRamImageZone1[32];
};

struct STRUCT_ZONE3 {
  UNS08 ubAdcData[20];
  UNS08 ubVaranLicenseNr[4];
  UNS08 ubHardwareVersion[2];
  UNS08 ubConfig1;  // bus type
  UNS08 ubConfig2;
  UNS08 ubConfig3;
  UNS08 ubConfig4;
  UNS08 ubReserve;
  UNS08 ubCRC;
};
static_assert(sizeof(STRUCT_ZONE3) == 32);
union UN_SECURITY_ZONE3 {
  STRUCT_ZONE3 stZone3;
  UNS08 ubRamImageZone3[32];
};

// Bus types of stApi.uwBusTyp (2, CoE, with the database).
constexpr UNS16 BUS_TYP_SOE = 0;
constexpr UNS16 BUS_TYP_VARAN = 1;
constexpr UNS16 BUS_TYP_S3 = 3;

// Jobs and results.
constexpr SGN16 SECU_READ = 3;
constexpr SGN16 SECU_WRITE = 4;
constexpr SGN16 SECU_ERR_RANGE = -207;
constexpr SGN16 SECU_ERR_NOT_LOADED = -208;
constexpr UNS16 SECU_ZONE3_FIRST = 96;
constexpr UNS16 SECU_ZONE3_END = 128;

struct ST_SECU_DATA {
  UNS16 uwTyp;
  UNS16 uwReserve;
  UNS32 ulIndex;    // device offset
  UNS32 ulDataLen;  // byte count
};
static_assert(sizeof(ST_SECU_DATA) == 12);
struct ST_SECU_DATA_BYTES {
  ST_SECU_DATA stData;
  UNS08 ubData[4];  // the bytes run on behind stData
};
union UN_MESSAGE_SECU {
  ST_SECU_DATA stSecuRead;
  ST_SECU_DATA stSecuWriteQuit;
  ST_SECU_DATA_BYTES stSecuReadQuit;
  ST_SECU_DATA_BYTES stSecuWrite;
};
struct ST_MESSAGE_SECU {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_SECU unData;
};
static_assert(sizeof(ST_MESSAGE_SECU) == 44);
// A read answer holds up to the 32 bytes of the zone.
constexpr UNS32 SECU_READ_ANSWER_SIZE = sizeof(ST_MESSAGE_SECU) - 4 + 32;

struct ST_SECU_MODUL {
  ST_MODUL_DATA stModul;
  UNS16 uwDevice;
  UNS16 uwOffset;
  UNS16 uwNrOfBytes;
  SGN16 swSecuModulErrNr;
  ST_HW_IF* pstHwIf;
  UN_SECURITY_ZONE1 unSecurityChipZone1;
  UN_SECURITY_ZONE3 unSecurityChipZone3;
};
extern ST_SECU_MODUL stSecuModul;

void QDX_SecuModul(void* pvModulDir);
// Bus type and station address from the zone-3 image (at driver start).
SGN16 StoreDriveAddressAndBustyp(const UNS08* pubZone3);

}  // namespace sysfw
