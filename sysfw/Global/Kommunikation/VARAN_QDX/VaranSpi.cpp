/*
 * Builds and keeps a 512-byte image in which a table of address words leads to entries, each
 * guarded by a byte sum. When the manager writes the first page, it replaces that half of the
 * image, the drive's own data goes over it, and the result is posted to the DataBase module.
 * GetSpiListEntry does the lookup for the code that fills, logs into or reads entries, and its
 * bounds checks are what keep those accesses inside the image. The error log works through
 * stMfDiagListAccess, which VaranPrepareSpecData sets and an erase clears. Changes to the shared
 * image are made with the scheduler locked.
 */
#include "Global/Kommunikation/VARAN_QDX/VaranSpi.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "platform/netx51/varan.h"

namespace sysfw {

ST_SPI_COUNT stSpiCount;
ST_MF_DIAG_LIST_ACCESS stMfDiagListAccess;

namespace {

constexpr UNS32 TABLE_LEN_AT = 12;
constexpr UNS32 TABLE_AT = 16;
// The two fixed words of entries 1 and 2. A shorter table would make ulTable / 4 - 2 in
// GetSpiListEntry wrap to a huge word count.
constexpr UNS32 TABLE_MIN = 8;
constexpr UNS32 WORDS_PER_PAGE = SPI_PAGE_BYTES / 4;

// The data bytes this firmware writes into each entry (an entry shorter
// than that in the image is still found, but the fields must lie inside it).
constexpr std::array<UNS32, SPI_ENTRY_MAX + 1> aulWritten = {
    0, 16, 0, 0, 12, 8, 12, 0, SPI_DIAG_DATA_AT - SPI_ENTRY_HEAD + sizeof(ST_MF_DIAG_LIST_DATA), 0, 0, 20};

// Assembled byte by byte, low byte first, so p needs no alignment. The top byte is widened before
// its shift because a shift by 24 in int could reach the sign bit.
constexpr UNS32 Rd32(const UNS08* p) {
  return static_cast<UNS32>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<UNS32>(p[3]) << 24;
}
constexpr void Wr32(UNS08* p, UNS32 ul) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<UNS08>(ul >> (8 * i));
}
constexpr UNS32 Sum(const UNS08* p, UNS32 n) {
  UNS32 ul = 0;
  for (UNS32 i = 0; i < n; i++) ul += p[i];
  return ul;
}

// One default entry: uwAt is its offset in the image, ubLen the length of its data without the
// 12-byte head.
struct ST_DEF_ENTRY {
  UNS08 ubNumber;
  UNS16 uwAt;
  UNS08 ubLen;
  std::array<UNS08, 104> aubData;
};

constexpr std::array<UNS08, 104> Data(std::initializer_list<UNS08> l) {
  std::array<UNS08, 104> a{};
  UNS32 i = 0;
  for (UNS08 b : l) a[i++] = b;
  return a;
}
// Copies n characters without the terminator, so the caller pads the text with blanks to the full
// entry length.
constexpr std::array<UNS08, 104> Text(const char* sz, UNS32 n) {
  std::array<UNS08, 104> a{};
  for (UNS32 i = 0; i < n; i++) a[i] = static_cast<UNS08>(sz[i]);
  return a;
}
// Six head bytes and 14 name characters end at 20, and ten zeros lead to the length word at 30.
// The diagnosis data then starts at 34, which with the 12-byte entry head gives SPI_DIAG_DATA_AT,
// 46.
constexpr std::array<UNS08, 104> DiagList() {
  std::array<UNS08, 104> a{};
  const UNS08 aubHead[] = {0x0A, 0x09, 0x00, 0x01, 14, 0};
  UNS32 i = 0;
  for (UNS08 b : aubHead) a[i++] = b;
  for (const char* p = "DiagnosticList"; *p != 0; p++) a[i++] = static_cast<UNS08>(*p);
  i += 10;
  a[i] = sizeof(ST_MF_DIAG_LIST_DATA);  // u32 70, then the diagnosis data (zero)
  return a;
}

// The entries lie end to end: entry 1 starts at 0x30 and takes 12 + 16 bytes, so entry 2 starts at
// 0x4C. A changed length moves those behind it. Entry 8 has the second page to itself, at 0x100.
constexpr ST_DEF_ENTRY astDefault[] = {
    {1, 0x30, 16, Data({30, 0, 0, 0, 0x36, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01})},
    {2, 0x4C, 12, Data({0x00, 0x00, 0x08, 0x00})},
    {3, 0x64, 8, Text("QDX     ", 8)},
    {4, 0x78, 12, Text("VJ          ", 12)},
    {5, 0x90, 8, Text("00000000", 8)},
    {6, 0xA4, 12, Text("000000000000", 12)},
    {8, 0x100, 104, DiagList()},
    {11, 0xBC, 56, Data({0x00, 0x03, 0, 0, 0, 0, 0, 0, 192, 168, 0, 1, 255, 255, 255, 0, 255, 255, 255, 255})},
};

// Number in the top byte, page in the middle, byte within the page at the bottom. Entry 8 at 0x100
// lies on page 2046 at byte 0 and gives 0x0807FE00.
constexpr UNS32 Address(UNS08 ubNumber, UNS32 ulAt) {
  const UNS32 ulPage = ulAt < SPI_PAGE_BYTES ? SPI_PAGE_FIRST : SPI_PAGE_SECOND;
  return static_cast<UNS32>(ubNumber) << 24 | ulPage << 8 | (ulAt % SPI_PAGE_BYTES);
}

constexpr std::array<UNS08, SPI_IMAGE_BYTES> BuildDefault() {
  std::array<UNS08, SPI_IMAGE_BYTES> a{};
  Wr32(a.data(), SPI_IMAGE_MAGIC);
  // Eight table words of four bytes. They end at 16 + 32 = 48, exactly where entry 1 begins, so a
  // further entry needs a longer table and moves the entries up.
  Wr32(a.data() + TABLE_LEN_AT, 32);
  UNS32 ulWord = TABLE_AT + 8;
  for (const ST_DEF_ENTRY& e : astDefault) {
    const UNS32 ulAddr = Address(e.ubNumber, e.uwAt);
    // Entries 1 and 2 have fixed table words that are found by position; the others follow in list
    // order and are found by their number.
    if (e.ubNumber == 1 || e.ubNumber == 2) {
      Wr32(a.data() + TABLE_AT + 4 * (e.ubNumber - 1), ulAddr);
    } else {
      Wr32(a.data() + ulWord, ulAddr);
      ulWord += 4;
    }
    UNS08* p = a.data() + e.uwAt;
    Wr32(p + 8, e.ubLen);
    for (UNS32 i = 0; i < e.ubLen; i++) p[SPI_ENTRY_HEAD + i] = e.aubData[i];
    // The sum covers the reserved word, the length and the data, so it has to come after them.
    Wr32(p, Sum(p + 4, 8 + e.ubLen));
  }
  Wr32(a.data() + 4, Sum(a.data() + 8, 8 + 32));
  return a;
}

constexpr std::array<UNS08, SPI_IMAGE_BYTES> aubSpiDefault = BuildDefault();

// Entry data and its length (the entry was found, so both lie in the image).
UNS08* EntryData(UNS08* pubEntry) { return pubEntry + SPI_ENTRY_HEAD; }

// Device code and type text by product code.
struct ST_PRODUCT_ROW {
  UNS16 uwProduct;
  UNS32 ulDeviceCode;
  const char* szType;  // 12 characters
};
constexpr ST_PRODUCT_ROW astProducts[] = {
    {10, 1078, "VJ          "},
    {11, 1180, "mZB         "},
    {523, 1179, "Zq          "},
};
// Compares only the low 16 bits of the product code: 0x0001000A still selects the row of product
// 10. Null when no row fits, and the callers then keep the image's values.
const ST_PRODUCT_ROW* Product() {
  for (const ST_PRODUCT_ROW& r : astProducts)
    if (r.uwProduct == static_cast<UNS16>(stApi.ulProductCode)) return &r;
  return nullptr;
}

}  // namespace

const UNS08* SpiDefaultImage() { return aubSpiDefault.data(); }
UNS08* SpiImage() { return reinterpret_cast<UNS08*>(g_tVaranData.aulSpiImage); }

// Turns the page and byte of an address into a word index; the entry number in the top byte is
// ignored. 0x0807FE00 gives page 2046, byte 0 and index 64, which is image byte 256. On failure
// *pulIndex is left alone.
UNS08 CalcSpiIdListOffset(UNS32 ulAddress, UNS32* pulIndex) {
  const UNS32 ulPage = (ulAddress >> 8) & 0xFFFF;
  const UNS32 ulByte = ulAddress & 0xFF;
  if (ulPage >= 2048) return 0;
  // Pages count downwards, so page 2046 lies behind page 2047. The division drops the two low
  // bits, so entries start on word boundaries.
  const UNS32 ulIndex = ulByte / 4 + (SPI_PAGE_FIRST - ulPage) * WORDS_PER_PAGE;
  if (ulIndex > SPI_IMAGE_WORDS - 1) return 0;
  *pulIndex = ulIndex;
  return 1;
}

UNS08* GetSpiListEntry(UNS08* pubImage, UNS08 ubNumber) {
  if (pubImage == nullptr || ubNumber < 1 || ubNumber > SPI_ENTRY_MAX) return nullptr;
  if (Rd32(pubImage) != SPI_IMAGE_MAGIC) return nullptr;
  const UNS32 ulTable = Rd32(pubImage + TABLE_LEN_AT);
  if (ulTable < TABLE_MIN) return nullptr;
  UNS32 ulAddr = 0;
  bool boFound = false;
  if (ubNumber <= 2) {
    ulAddr = Rd32(pubImage + TABLE_AT + 4 * (ubNumber - 1));
    boFound = true;
  } else {
    // Only table words inside the image are read.
    const UNS32 ulWords = ulTable / 4 - 2;
    // With the default length of 32 this looks at 32 / 4 - 2 = 6 words. The loop runs on after a
    // hit, so the last of several words with the same number counts.
    for (UNS32 i = 0; i < ulWords && TABLE_AT + 8 + 4 * i + 4 <= SPI_IMAGE_BYTES; i++) {
      const UNS32 ul = Rd32(pubImage + TABLE_AT + 8 + 4 * i);
      if ((ul >> 24) == ubNumber) {
        ulAddr = ul;
        boFound = true;
      }
    }
  }
  UNS32 ulIndex = 0;
  if (!boFound || !CalcSpiIdListOffset(ulAddr, &ulIndex)) return nullptr;
  const UNS32 ulAt = 4 * ulIndex;
  // The head must fit before its length word is read, and the subtraction for ulRoom below relies
  // on this test too.
  if (ulAt + SPI_ENTRY_HEAD > SPI_IMAGE_BYTES) return nullptr;
  const UNS32 ulLen = Rd32(pubImage + ulAt + 8);
  const UNS32 ulRoom = SPI_IMAGE_BYTES - ulAt - SPI_ENTRY_HEAD;
  if (ulLen > ulRoom || aulWritten[ubNumber] > ulRoom) return nullptr;
  return pubImage + ulAt;
}

// Needs an entry whose length word is known to fit the image, as GetSpiListEntry ensures. The
// default entry 3 sums to 405: 8 for its length, 237 for the letters QDX and 160 for five blanks.
void SetSpiListChecksum(UNS08* pubEntry) {
  if (pubEntry == nullptr) return;
  const UNS32 ulLen = Rd32(pubEntry + 8);
  Wr32(pubEntry, Sum(pubEntry + 4, 8 + ulLen));
}

// Page 2046 is rebuilt even when the magic is intact because VaranClient_WriteListBus stores only
// page 2047.
void SetDefaultSpiFlash() {
  UNS08* pub = SpiImage();
  OSSchedLock();
  if (Rd32(pub) != SPI_IMAGE_MAGIC)
    std::memcpy(pub, aubSpiDefault.data(), SPI_IMAGE_BYTES);
  else
    std::memcpy(pub + SPI_PAGE_BYTES, aubSpiDefault.data() + SPI_PAGE_BYTES, SPI_PAGE_BYTES);
  OSSchedUnlock();
}

// Each step looks up the next entry only if the previous one was found. A missing entry therefore
// ends the chain with 0, while entries already filled keep their new data and checksums.
UNS08 VaranPrepareSpecData(UNS08* pubImage) {
  stSpiCount.boOwnDataOk = 0;
  OSSchedLock();
  // The log stays off unless entry 8 of this image is found below (a log
  // of an earlier image would write into whatever now lies there).
  stMfDiagListAccess = {nullptr, nullptr};
  const ST_PRODUCT_ROW* pstProduct = Product();
  bool boOk = false;
  UNS08* p = GetSpiListEntry(pubImage, 1);
  if (p != nullptr) {
    if (pstProduct != nullptr) Wr32(EntryData(p) + 4, pstProduct->ulDeviceCode);
    Wr32(EntryData(p) + 8, stApi.ulVaranLicenseNr);
    // 0xFFFF leaves the two version bytes of the image as they are.
    if (stApi.uwHardwareVersion != 0xFFFF) {
      EntryData(p)[14] = static_cast<UNS08>(stApi.uwHardwareVersion);
      EntryData(p)[15] = static_cast<UNS08>(stApi.uwHardwareVersion >> 8);
    }
    SetSpiListChecksum(p);
    p = GetSpiListEntry(pubImage, 4);
  }
  if (p != nullptr) {
    if (pstProduct != nullptr) {
      std::memcpy(EntryData(p), pstProduct->szType, 12);
      SetSpiListChecksum(p);
    }
    p = GetSpiListEntry(pubImage, 5);
  }
  if (p != nullptr) {
    // Eight characters: a longer number keeps its last eight digits' room.
    char sz[24];
    QDX_FormatDecimal(static_cast<SGN32>(stApi.ulSerialNumber), 8, sz, sizeof sz);
    std::memcpy(EntryData(p), sz, 8);
    SetSpiListChecksum(p);
    p = GetSpiListEntry(pubImage, 6);
  }
  if (p != nullptr) {
    char sz[16];
    sz[0] = '0';
    sz[1] = 'x';
    QDX_FormatHex(stApi.ulProductCode, 8, sz + 2, sizeof sz - 2);
    // Eleven bytes hold the prefix, eight digits and a terminator; the twelfth data byte keeps its
    // value.
    std::memcpy(EntryData(p), sz, 11);
    SetSpiListChecksum(p);
    p = GetSpiListEntry(pubImage, 8);
    stMfDiagListAccess = {p, p != nullptr ? reinterpret_cast<ST_MF_DIAG_LIST_DATA*>(p + SPI_DIAG_DATA_AT) : nullptr};
  }
  if (p != nullptr) {
    // ClearErrorsInSpiFlash takes the lock itself. Other tasks may run in between, so entry 11 is
    // looked up after locking again. Filling in the drive's data thus also empties the error log.
    OSSchedUnlock();
    ClearErrorsInSpiFlash();
    OSSchedLock();
    p = GetSpiListEntry(pubImage, 11);
  }
  if (p != nullptr) {
    std::memcpy(EntryData(p) + 2, stApi.uwMacAddress, 6);
    SetSpiListChecksum(p);
    boOk = true;
  }
  OSSchedUnlock();
  stSpiCount.boOwnDataOk = boOk ? 1 : 0;
  return boOk ? 1 : 0;
}

// The address is at data bytes 8 to 11 of entry 11. The cast only serves the lookup; the image is
// not written.
void GetIpAddrFromSpiData(const UNS08* pubImage, UNS08 aubIp[4]) {
  UNS08* p = GetSpiListEntry(const_cast<UNS08*>(pubImage), 11);
  static constexpr UNS08 aubDefault[4] = {192, 168, 0, 1};
  std::memcpy(aubIp, p != nullptr ? EntryData(p) + 8 : aubDefault, 4);
}

// Appends the error behind the older ones, so the newest is last. Does nothing while the log is
// off.
void WriteErrorInSpiFlash(const ST_ERROR_FIFO* pstError) {
  ST_MF_DIAG_LIST_ACCESS& a = stMfDiagListAccess;
  if (a.pubListDataEntry == nullptr || pstError == nullptr) return;
  UNS08* pubData = a.pubListDataEntry + SPI_DIAG_DATA_AT;
  ST_MF_DIAG_LIST_DATA d{};
  OSSchedLock();
  std::memcpy(&d, pubData, sizeof d);
  // A full list drops its oldest error: the second and third move down and the new one takes index
  // 2. A count above 3 in the image is brought back to 3, which keeps the index below in range.
  if (d.uwErrorNmb >= 3) {
    d.stError[0] = d.stError[1];
    d.stError[1] = d.stError[2];
    d.uwErrorNmb = 3;
  } else {
    d.uwErrorNmb++;
  }
  ST_DIAG_LIST_ERROR& e = d.stError[d.uwErrorNmb - 1];
  e.uwErrNr = static_cast<UNS16>(pstError->ulErrorNr);
  e.uwClass = static_cast<UNS16>(pstError->ulErrorClass);
  e.uwModule = static_cast<UNS16>(pstError->ulModulNr);
  e.uwCode = static_cast<UNS16>(pstError->ulErrorCode);
  e.slInfo1 = static_cast<SGN32>(pstError->ulInfo1);
  e.slInfo2 = static_cast<SGN32>(pstError->ulInfo2);
  e.slInfo3 = static_cast<SGN32>(pstError->ulInfo3);
  e.uwAddr = static_cast<UNS16>(pstError->ulAddress);
  std::memcpy(pubData, &d, sizeof d);
  SetSpiListChecksum(a.pubListDataEntry);
  OSSchedUnlock();
  stSpiCount.ulErrorsLogged++;
}

void ClearErrorsInSpiFlash() {
  ST_MF_DIAG_LIST_ACCESS& a = stMfDiagListAccess;
  if (a.pubListDataEntry == nullptr) return;
  OSSchedLock();
  std::memset(a.pubListDataEntry + SPI_DIAG_DATA_AT, 0, sizeof(ST_MF_DIAG_LIST_DATA));
  SetSpiListChecksum(a.pubListDataEntry);
  OSSchedUnlock();
}

// Does not wait for the outcome: 1 means the message was posted, not that the DataBase has stored
// the list.
UNS08 VaranClient_WriteListBus(UNS08 ubWithData) {
  static UNS16 uwMsgNr;
  ST_MODUL_DIRECTORY_ENTRY* pstDb = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
  if (pstDb == nullptr) {
    stSpiCount.ulStoreFailed++;
    return 0;
  }
  // The list: its head (actual length 260 with the head, maximum 304) and page 2047.
  constexpr UNS32 ulData = offsetof(ST_MESSAGE_DTH, unDth.stWriteElement.unData);
  constexpr UNS32 ulBytes = ulData + SPI_LIST_ACT;
  constexpr UNS32 ulExtra = ulBytes > sizeof(ST_MESSAGE_DTH) ? ulBytes - sizeof(ST_MESSAGE_DTH) : 0;
  // The length counts what follows the message head: 20 bytes of request and 260 of list make 280.
  // It is the same for an empty list.
  constexpr UNS32 ulLen = ulBytes - sizeof(ST_MESSAGE_KOPF);
  static_assert(ulLen == 280);
  uwMsgNr = static_cast<UNS16>(uwMsgNr + 1);
  ST_MESSAGE_DTH* p =
      EtcNewDthRequest(pstDb, MODUL_NO_CLIENT, uwMsgNr, DTH_WRITE_ELEMENT, ulLen, ulExtra, MODUL_NO_ANSWER);
  if (p == nullptr) {
    stSpiCount.ulStoreFailed++;
    return 0;
  }
  // The list's number is 32768 + 1462 = 34230, the P bit plus the parameter number.
  p->unDth.stWriteElement.stReq = {0, 0, {SPI_LIST_ID}, 0, 7};
  UNS08* pub = reinterpret_cast<UNS08*>(p) + ulData;
  // The actual length includes the list's own four head bytes: 4 + 256 = 260 with data, and 4 for
  // an empty list.
  if (ubWithData) {
    WriteWord(pub, SPI_LIST_ACT);
    WriteWord(pub + 2, SPI_LIST_MAX);
    OSSchedLock();
    std::memcpy(pub + 4, SpiImage(), SPI_PAGE_BYTES);
    OSSchedUnlock();
  } else {
    WriteWord(pub, 4);
  }
  if (!EtcPost(pstDb, p)) {
    stSpiCount.ulStoreFailed++;
    return 0;
  }
  stSpiCount.ulStores++;
  return 1;
}

// 0x000107FF, for example, is command 1 on page 2047. The command counters also count requests
// whose page is then ignored.
void VaranServeSpiRequest(UNS32 ulRequest) {
  const UNS16 uwPage = static_cast<UNS16>(ulRequest);
  const UNS08 ubCmd = static_cast<UNS08>(ulRequest >> 16);
  UNS08* pub = SpiImage();
  switch (ubCmd) {
    case SPI_CMD_READ:
      stSpiCount.ulReads++;
      if (uwPage == SPI_PAGE_FIRST || uwPage == 0xFFFF)
        (void)VaranClient_WriteSpiBuffer(pub, SPI_PAGE_BYTES);
      else if (uwPage == SPI_PAGE_SECOND)
        (void)VaranClient_WriteSpiBuffer(pub + SPI_PAGE_BYTES, SPI_PAGE_BYTES);
      else
        stSpiCount.ulIgnored++;
      break;
    case SPI_CMD_WRITE:
      stSpiCount.ulWrites++;
      if (uwPage == SPI_PAGE_FIRST) {
        // The page is fetched into a local buffer first, so that the scheduler is locked only for
        // the copy. The drive's own data goes in before the store, which therefore holds the
        // completed entries and their new checksums.
        UNS08 aubPage[SPI_PAGE_BYTES];
        (void)VaranClient_ReadSpiBuffer(aubPage, SPI_PAGE_BYTES);
        OSSchedLock();
        std::memcpy(pub, aubPage, SPI_PAGE_BYTES);
        OSSchedUnlock();
        (void)VaranPrepareSpecData(pub);
        (void)VaranClient_WriteListBus(1);
      } else {
        stSpiCount.ulIgnored++;
      }
      break;
    case SPI_CMD_ERASE:
      stSpiCount.ulErases++;
      // Erasing page 0 clears the whole image and its magic, so no entry is found afterwards. The
      // log pointers go under the same lock, or the next error would be written into the erased
      // image.
      if (uwPage == 0) {
        OSSchedLock();
        std::memset(pub, 0, SPI_IMAGE_BYTES);
        stMfDiagListAccess = {nullptr, nullptr};
        OSSchedUnlock();
      } else {
        stSpiCount.ulIgnored++;
      }
      break;
    default: stSpiCount.ulUnknown++; break;
  }
}

}  // namespace sysfw
