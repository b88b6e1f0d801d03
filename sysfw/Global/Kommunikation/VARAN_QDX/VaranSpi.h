// The VARAN identification image: the 512-byte emulated identification
// flash a VARAN manager reads through the client (pages 2047 and 2046), its
// table of entries (device code, texts, serial number, product code, the
// diagnosis list with the last three errors, the network settings), the
// drive's own data in it, the page requests, the error log, and its store
// as the list parameter P-0-1462.
#pragma once
#include "common/types.h"

namespace sysfw {

struct ST_ERROR_FIFO;

constexpr UNS32 SPI_IMAGE_BYTES = 512;
constexpr UNS32 SPI_IMAGE_WORDS = SPI_IMAGE_BYTES / 4;
constexpr UNS32 SPI_IMAGE_MAGIC = 0x12345678u;
constexpr UNS16 SPI_PAGE_FIRST = 2047;   // image bytes 0-255
constexpr UNS16 SPI_PAGE_SECOND = 2046;  // image bytes 256-511
constexpr UNS32 SPI_PAGE_BYTES = 256;
constexpr UNS32 SPI_ENTRY_HEAD = 12;  // checksum, reserved, data length
constexpr UNS08 SPI_ENTRY_MAX = 11;
constexpr UNS32 SPI_DIAG_DATA_AT = 46;  // the diagnosis data within entry 8
constexpr UNS32 SPI_LIST_ID = 34230;    // P-0-1462
constexpr UNS16 SPI_LIST_ACT = 260;
constexpr UNS16 SPI_LIST_MAX = 304;

enum EN_SPI_CMD : UNS08 { SPI_CMD_READ = 1, SPI_CMD_WRITE = 2, SPI_CMD_ERASE = 3 };

#pragma pack(push, 1)
struct ST_DIAG_LIST_ERROR {
  UNS16 uwErrNr;
  UNS16 uwClass;
  UNS16 uwModule;
  UNS16 uwCode;
  SGN32 slInfo1;
  SGN32 slInfo2;
  SGN32 slInfo3;
  UNS16 uwAddr;
};
static_assert(sizeof(ST_DIAG_LIST_ERROR) == 22);
struct ST_MF_DIAG_LIST_DATA {
  UNS16 uwErrorNmb;
  UNS16 uwReserved;
  ST_DIAG_LIST_ERROR stError[3];
};
static_assert(sizeof(ST_MF_DIAG_LIST_DATA) == 70);
#pragma pack(pop)

struct ST_MF_DIAG_LIST_ACCESS {
  UNS08* pubListDataEntry;                // entry 8, null: the log is off
  ST_MF_DIAG_LIST_DATA* pstDiagListData;  // its diagnosis data
};

// What the page requests and the log did (for the board's report).
struct ST_SPI_COUNT {
  UNS32 ulReads, ulWrites, ulErases, ulUnknown, ulIgnored;
  UNS32 ulStores;       // image stores posted
  UNS32 ulStoreFailed;  // no DataBase or no message
  UNS32 ulErrorsLogged;
  BOOLEAN boOwnDataOk;  // the last VaranPrepareSpecData found every entry
};
extern ST_SPI_COUNT stSpiCount;

// The default image (entries 1-6, 8 and 11 with their checksums).
const UNS08* SpiDefaultImage();
// The client's image (aulSpiImage of the client state).
UNS08* SpiImage();

// The whole default when the magic is damaged, else only page 2046 anew.
void SetDefaultSpiFlash();
// The drive's own data into the image: 1 when every entry was found.
UNS08 VaranPrepareSpecData(UNS08* pubImage);
// An entry's start (its checksum word), null when the image has no valid
// entry of that number (one whose head, data or the fields this firmware
// writes would leave the image is not found).
UNS08* GetSpiListEntry(UNS08* pubImage, UNS08 ubNumber);
// 1 and the word index of an entry address, 0 when invalid.
UNS08 CalcSpiIdListOffset(UNS32 ulAddress, UNS32* pulIndex);
void SetSpiListChecksum(UNS08* pubEntry);
// The address of entry 11 into the Ethernet settings (192.168.0.1 without it).
void GetIpAddrFromSpiData(const UNS08* pubImage, UNS08 aubIp[4]);
// The error log in entry 8.
void WriteErrorInSpiFlash(const ST_ERROR_FIFO* pstError);
void ClearErrorsInSpiFlash();
extern ST_MF_DIAG_LIST_ACCESS stMfDiagListAccess;
// Stores the image (with data) or an empty list as P-0-1462: 1 posted.
UNS08 VaranClient_WriteListBus(UNS08 ubWithData);
// A page request of the manager (command in bits 16-23, page in 0-15),
// answered through the client's page buffer.
void VaranServeSpiRequest(UNS32 ulRequest);

}  // namespace sysfw
