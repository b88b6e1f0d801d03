/*
 * Drives the flash with short command frames, each bracketed by Select and moved through the FIFO
 * by Xfer. iSpiBootSeepInit reads the chip's ID and derives the address range from it; it has to
 * run before a write or erase, since both test against these bounds, which are zero until then.
 * Write and erase set the unit up, unprotect the sectors they touch, work through the single-step
 * functions and then protect the same sectors again, also after a failure. The step functions
 * expect the unit to be set up already.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiBootSeep.h"

#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiFifo.h"
#include "platform/netx51/spi.h"
#include "platform/wait.h"

namespace sysfw {

UNS32 ulFlashBeginnDataArea;
UNS32 ulFlashHighestAdr;
UNS32 ulFlashChipTyp;
BOOLEAN boSeepEraseProgError;

namespace {

constexpr UNS32 CR1_SELECTED = 0x1818'0A02u, CR1_RELEASED = 0x1818'0902u;
constexpr UNS08 CMD_READ_ID = 0x9F, CMD_READ_STATUS = 0x05, CMD_WRITE_ENABLE = 0x06, CMD_WRITE_DISABLE = 0x04;
constexpr UNS08 CMD_READ_PROTECTION = 0x3C, CMD_UNPROTECT = 0x39, CMD_PROTECT = 0x36, CMD_READ = 0x03;
constexpr UNS08 CMD_PAGE_PROGRAM = 0x02, CMD_BLOCK_ERASE = 0xD8, CMD_WAKE = 0xAB;
constexpr UNS08 STATUS_BUSY = 1u << 0, STATUS_WEL = 1u << 1, STATUS_ERROR = 1u << 5;
constexpr UNS08 SECTOR_PROTECTED = 0xFF, SECTOR_UNPROTECTED = 0x00;
constexpr UNS32 DATA_AREA = 0x20000;
// Bounds of the waits: a transfer through the FIFO, a page program or a
// protection change, a block erase.
constexpr UNS32 XFER_WAIT_US = 1000, PAGE_WAIT_US = 10000, ERASE_WAIT_MS = 3000;

struct ST_SEEP_CHIP {
  UNS32 ulId;
  UNS32 ulHighest;
};
// The highest addresses are inclusive. The 4 MB chip has sectors 0 to 63 (0x3FFFFF / 0x10000 =
// 63), which just fills the 64-bit sector masks below; a larger chip would need wider masks and a
// longer loop in ProtectAgain.
constexpr ST_SEEP_CHIP stSeepChips[] = {
    {0x1F46'0000u, 0x1F'FFFFu},
    {0x1F46'0100u, 0x1F'FFFFu},
    {0x1F46'0200u, 0x1F'FFFFu},
    {0x1F47'0100u, 0x3F'FFFFu},
};

void Select(bool boOn) { netx51::Spi()->ulSpi_cr1 = boOn ? CR1_SELECTED : CR1_RELEASED; }

// Bytes through the FIFO (pubIn may be null).
void Xfer(const UNS08* pubOut, UNS08* pubIn, UNS32 ulN) {
  SpiFifoXfer(netx51::Spi(), pubOut, pubIn, ulN, 0, XFER_WAIT_US);
}

// A command and its address, most significant byte first.
void SendCommand(UNS08 ubCommand, UNS32 ulAddress, bool boAddress) {
  // Only the low 24 bits of the address go out: CMD_READ at 0x021234 becomes 03 02 12 34.
  const UNS08 ub[4] = {ubCommand, static_cast<UNS08>(ulAddress >> 16), static_cast<UNS08>(ulAddress >> 8),
                       static_cast<UNS08>(ulAddress)};
  Xfer(ub, nullptr, boAddress ? 4 : 1);
}

void Command(UNS08 ubCommand) {
  Select(true);
  SendCommand(ubCommand, 0, false);
  Select(false);
}

void AddressCommand(UNS08 ubCommand, UNS32 ulAddress) {
  Select(true);
  SendCommand(ubCommand, ulAddress, true);
  Select(false);
}

// Polls the status until the busy bit clears: false when it did not within ulUs.
bool WaitReadyUs(UNS32 ulUs) {
  const UNS32 ulStart = QDX_GetTimeUs();
  while ((iSpiBootSeepRDSR() & STATUS_BUSY) != 0) {
    if (QDX_ElapsedUs(ulStart, QDX_GetTimeUs()) >= ulUs) return false;
    Platform_WaitHook();
  }
  return true;
}

// The same for a block erase, sleeping between the polls.
bool WaitReadyMs(UNS32 ulMs) {
  const UNS32 ulStart = GetTimems();
  while ((iSpiBootSeepRDSR() & STATUS_BUSY) != 0) {
    if (GetTimems() - ulStart >= ulMs) return false;
    sleep(1);
  }
  return true;
}

UNS32 SectorOf(UNS32 ulAddress) { return ulAddress / SEEP_SECTOR; }

// Protects again the sectors (bits of ulMask, by sector number) that an
// operation unprotected: false when one stays unprotected.
bool ProtectAgain(UNS64 ullMask) {
  bool boOk = true;
  // The protect call stands left of boOk so that it runs for each marked sector even after one has
  // failed. Mask 0xC, for example, protects sectors 2 and 3 at 0x20000 and 0x30000.
  for (UNS32 s = 0; s < 64; s++)
    if ((ullMask >> s) & 1u) boOk = iSpiBootSeepPS(s * SEEP_SECTOR) == 0 && boOk;
  return boOk;
}

}  // namespace

UNS08 iSpiBootSeepRDSR() {
  const UNS08 ubOut[2] = {CMD_READ_STATUS, 0};
  UNS08 ubIn[2] = {};
  Select(true);
  Xfer(ubOut, ubIn, 2);
  Select(false);
  // The byte received while the command goes out is no status; the second one is.
  return ubIn[1];
}

// Reading the latch back shows whether the chip took the command, which has to precede each
// program, erase or protection change.
SGN32 iSpiBootSeepWREN() {
  Command(CMD_WRITE_ENABLE);
  return (iSpiBootSeepRDSR() & STATUS_WEL) != 0 ? 0 : -1;
}

SGN32 iSpiBootSeepWRDI() {
  Command(CMD_WRITE_DISABLE);
  return (iSpiBootSeepRDSR() & STATUS_WEL) == 0 ? 0 : -1;
}

UNS08 iSpiBootSeepRSPR(UNS32 ulAddress) {
  const UNS08 ubOut[5] = {CMD_READ_PROTECTION, static_cast<UNS08>(ulAddress >> 16), static_cast<UNS08>(ulAddress >> 8),
                          static_cast<UNS08>(ulAddress), 0};
  UNS08 ubIn[5] = {};
  Select(true);
  Xfer(ubOut, ubIn, 5);
  Select(false);
  return ubIn[4];
}

void iWakeFromDeepPowerDown() { Command(CMD_WAKE); }

UNS32 iSpiBootSeepMDID() {
  const UNS08 ubOut[5] = {CMD_READ_ID, 0, 0, 0, 0};
  UNS08 ubIn[5] = {};
  Select(true);
  Xfer(ubOut, ubIn, 5);
  Select(false);
  // ubIn[0] came in during the command and is dropped. The bytes 1F 47 01 00 give 0x1F470100, the
  // form used in stSeepChips.
  return static_cast<UNS32>(ubIn[1]) << 24 | static_cast<UNS32>(ubIn[2]) << 16 | static_cast<UNS32>(ubIn[3]) << 8 |
         ubIn[4];
}

SGN32 iSpiBootSeepCheckFlashChiptyp(UNS32 ulId) {
  for (const ST_SEEP_CHIP& st : stSeepChips) {
    if (st.ulId != ulId) continue;
    ulFlashChipTyp = ulId;
    ulFlashHighestAdr = st.ulHighest;
    ulFlashBeginnDataArea = DATA_AREA;
    return 0;
  }
  // An unknown chip gets no range: every write and erase is refused.
  ulFlashChipTyp = SEEP_CHIP_UNKNOWN;
  // No address can pass both range checks now: it would have to be at least 0x20000 and at most 0.
  ulFlashHighestAdr = 0;
  ulFlashBeginnDataArea = DATA_AREA;
  return -1;
}

SGN32 iSpiBootSeepInit() {
  InitSpiMonitorNetXCore();
  return iSpiBootSeepCheckFlashChiptyp(iSpiBootSeepMDID());
}

SGN32 iSpiBootSeepReadData(UNS32 ulAddress, UNS32 ulCount, UNS08* pubDest) {
  InitSpiMonitorNetXCore();
  Select(true);
  SendCommand(CMD_READ, ulAddress, true);
  // The chip stays selected from the command on, so one read runs on through the whole length;
  // zeros are sent to clock the data in.
  Xfer(nullptr, pubDest, ulCount);
  Select(false);
  return 0;
}

SGN32 iSpiBootSeepUPS(UNS32 ulAddress) {
  if (ulAddress < ulFlashBeginnDataArea) return -1;
  if (iSpiBootSeepRSPR(ulAddress) == SECTOR_UNPROTECTED) return 0;
  if (iSpiBootSeepWREN() != 0) return -2;
  AddressCommand(CMD_UNPROTECT, ulAddress);
  // The wait's result is not used, because the protection read back afterwards decides.
  WaitReadyUs(PAGE_WAIT_US);
  return iSpiBootSeepRSPR(ulAddress) == SECTOR_UNPROTECTED ? 0 : -3;
}

SGN32 iSpiBootSeepPS(UNS32 ulAddress) {
  if (iSpiBootSeepRSPR(ulAddress) == SECTOR_PROTECTED) return 0;
  if (iSpiBootSeepWREN() != 0) return -1;
  AddressCommand(CMD_PROTECT, ulAddress);
  WaitReadyUs(PAGE_WAIT_US);
  return iSpiBootSeepRSPR(ulAddress) == SECTOR_PROTECTED ? 0 : -2;
}

SGN32 iSpiBootSeepBPP(UNS32 ulAddress, UNS32 ulCount, const UNS08* pubSource) {
  if (ulCount > SEEP_PAGE) return -1;
  if (iSpiBootSeepRSPR(ulAddress) == SECTOR_PROTECTED) return -2;
  if (ulCount == 0) return 0;
  // A program that runs past the end of its page wraps to the page's start in the chip. 0x20 bytes
  // at 0x200F0 would end at 0x2010F, in the next page, and give -3.
  if (ulAddress / SEEP_PAGE != (ulAddress + ulCount - 1) / SEEP_PAGE) return -3;
  if (iSpiBootSeepWREN() != 0) return -4;
  Select(true);
  SendCommand(CMD_PAGE_PROGRAM, ulAddress, true);
  Xfer(pubSource, nullptr, ulCount);
  Select(false);
  // A program that did not end in time, was not taken (the write enable
  // still set) or set the error bit has failed.
  const bool boReady = WaitReadyUs(PAGE_WAIT_US);
  const UNS08 ubStatus = iSpiBootSeepRDSR();
  boSeepEraseProgError = (ubStatus & STATUS_ERROR) != 0 ? 1 : 0;
  if (!boReady || (ubStatus & (STATUS_WEL | STATUS_ERROR)) != 0) return -20;
  return 0;
}

// A refusal or a time-out returns before boSeepEraseProgError is written, so the flag then still
// belongs to an earlier operation.
SGN32 iSpiBootSeepBExK(UNS32 ulAddress, UNS08 ubCommand) {
  if (iSpiBootSeepRSPR(ulAddress) == SECTOR_PROTECTED) return -1;
  if (iSpiBootSeepWREN() != 0) return -2;
  AddressCommand(ubCommand, ulAddress);
  if (!WaitReadyMs(ERASE_WAIT_MS)) return -3;
  const UNS08 ubStatus = iSpiBootSeepRDSR();
  boSeepEraseProgError = (ubStatus & STATUS_ERROR) != 0 ? 1 : 0;
  return (ubStatus & (STATUS_WEL | STATUS_ERROR)) != 0 ? -4 : 0;
}

SGN32 iSpiBootSeepWriteData(UNS32 ulAddress, UNS32 ulCount, const UNS08* pubSource) {
  if (ulCount == 0) return 0;
  // The second test catches a 32-bit wrap: 0x20 bytes at 0xFFFFFFF0 end at 0x0000000F, which the
  // first test alone would accept.
  if (ulAddress + ulCount - 1 > ulFlashHighestAdr || ulAddress + ulCount - 1 < ulAddress) return -1;
  if (ulAddress < ulFlashBeginnDataArea) return -2;
  InitSpiMonitorNetXCore();
  const UNS32 ulLast = ulAddress + ulCount - 1;
  // Collects only the sectors this call unprotects; one found open stays open at the end.
  UNS64 ullUnprotected = 0;
  SGN32 slResult = 0;
  for (UNS32 s = SectorOf(ulAddress); s <= SectorOf(ulLast) && slResult == 0; s++) {
    if (iSpiBootSeepRSPR(s * SEEP_SECTOR) == SECTOR_UNPROTECTED) continue;
    const SGN32 sl = iSpiBootSeepUPS(s * SEEP_SECTOR);
    if (sl != 0) {
      // Shifts the step's code into a range of its own, -3 becoming -13.
      slResult = sl - 10;
    } else {
      ullUnprotected |= UNS64{1} << s;
    }
  }
  // The first piece up to the end of its page, then whole pages, then the rest.
  UNS32 ulDone = 0;
  // 288 bytes at 0x200F0 go out as 16, 256 and 16 bytes: 0x100 - 0xF0 leaves room for 16, then a
  // full page follows, then the rest.
  while (slResult == 0 && ulDone < ulCount) {
    const UNS32 ulAt = ulAddress + ulDone;
    const UNS32 ulRoom = SEEP_PAGE - ulAt % SEEP_PAGE;
    const UNS32 ulPiece = ulCount - ulDone < ulRoom ? ulCount - ulDone : ulRoom;
    const SGN32 sl = iSpiBootSeepBPP(ulAt, ulPiece, pubSource + ulDone);
    if (sl != 0) slResult = sl - 20;
    ulDone += ulPiece;
  }
  // ProtectAgain stands first so that it runs after a failure too; an earlier error is kept, and
  // -31 is reported only if there was none.
  if (!ProtectAgain(ullUnprotected) && slResult == 0) slResult = -31;
  return slResult;
}

SGN32 iSpiBootSeepErase(UNS32 ulAddress, UNS32 ulCount) {
  if (ulAddress < ulFlashBeginnDataArea) return -1;
  if (ulCount == 0) return 0;
  if (ulAddress + ulCount - 1 > ulFlashHighestAdr || ulAddress + ulCount - 1 < ulAddress) return -2;
  InitSpiMonitorNetXCore();
  UNS64 ullUnprotected = 0;
  SGN32 slResult = 0;
  // Whole sectors go, however little of them the range covers: 2 bytes at 0x2FFFF erase sectors 2
  // and 3, 128 KB in all.
  for (UNS32 s = SectorOf(ulAddress); s <= SectorOf(ulAddress + ulCount - 1) && slResult == 0; s++) {
    const UNS32 ulBlock = s * SEEP_SECTOR;
    if (iSpiBootSeepRSPR(ulBlock) == SECTOR_PROTECTED) {
      if (iSpiBootSeepUPS(ulBlock) != 0) {
        slResult = -3;
        break;
      }
      ullUnprotected |= UNS64{1} << s;
    }
    if (iSpiBootSeepBExK(ulBlock, CMD_BLOCK_ERASE) != 0) slResult = -4;
  }
  if (!ProtectAgain(ullUnprotected) && slResult == 0) slResult = -5;
  return slResult;
}

}  // namespace sysfw
