/*
 * Downloads an image into the control processor's flash by talking to its ROM bootloader over UART
 * port 0. A step machine behind DoStep starts and identifies the chip, checks the header and
 * erases, then alternates Program and Exit block by block until the image is in. The Bootloader
 * functions below the steps each carry out one command and return 1 or 0, which the steps turn
 * into an info code and the Error step. The chip found in Init selects the row of ulMemoryMap that
 * the later range checks and the sector choice rely on, so the steps must run in this order.
 */
#include "Source/ProgrammingStm32f4x.h"

#include <cstring>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/TimeSlot.h"
#include "platform/netx51/regs.h"
#include "Source/BootSelect.h"
#include "Source/UART_NetX51.h"

namespace sysfw {

ST_PROGRAMMING_STM32F4X ProgrammingStm32f4xItem;

// Sector starts of the two chips; the entry after the last sector is the flash's end.
const UNS32 ulMemoryMap[2][13] = {
    {0x08000000, 0x08004000, 0x08008000, 0x0800C000, 0x08010000, 0x08020000, 0x08040000, 0x08060000, 0x08080000},
    {0x08000000, 0x08004000, 0x08008000, 0x0800C000, 0x08010000, 0x08020000, 0x08040000, 0x08060000, 0x08080000,
     0x080A0000, 0x080C0000, 0x080E0000, 0x08100000},
};

namespace {

constexpr UNS32 UART_PORT = 0;
constexpr UNS08 BOOT_ACK = 0x79;
constexpr UNS08 BOOT_SYNC = 0x7F;
constexpr UNS08 BOOT_VERSION_MAX = 0x31;
constexpr UNS08 CMD_EXTENDED_ERASE = 0x44;
constexpr UNS16 CHIP_F405 = 0x413, CHIP_F42X = 0x419;
// Repeats after the first attempt: 19 here makes 20 attempts.
constexpr UNS08 BOOT_RETRIES = 19;
constexpr UNS32 WRITE_PIECE = 256;

// Time-outs per byte (ms).
constexpr UNS32 TO_SYNC = 2000, TO_GET = 1000, TO_ERASE = 45000, TO_WRITE = 10000, TO_OTHER = 10000;

constexpr UNS08 ubGetCommand[2] = {0x00, 0xFF};
constexpr UNS08 ubGetVersionCommand[2] = {0x01, 0xFE};
constexpr UNS08 ubGetIdCommand[2] = {0x02, 0xFD};
constexpr UNS08 ubReadMemCommand[2] = {0x11, 0xEE};
constexpr UNS08 ubWriteMemCommand[2] = {0x31, 0xCE};
constexpr UNS08 ubExtEraseCommand[2] = {0x44, 0xBB};
constexpr UNS08 ubWProtect[2] = {0x63, 0x9C};
constexpr UNS08 ubWUnprotect[2] = {0x73, 0x8C};
constexpr UNS08 ubRProtect[2] = {0x82, 0x7D};
constexpr UNS08 ubRUnprotect[2] = {0x92, 0x6D};

// Index of the flash's end in the chosen row of ulMemoryMap, and so also the number of sectors. It
// must change together with ubTarget, as the unused entries of the shorter row are 0.
UNS08 ubMaxSectors = 8;
UNS08 ubTarget = 0;
UNS08 ubBootRetries = BOOT_RETRIES;

// A time-out, a receive error and any byte other than BOOT_ACK all count as a refusal.
UNS32 Ack(UNS32 ulTimeout) {
  UNS08 ub = 0;
  return GetByte(UART_PORT, ulTimeout, &ub) != 0 && ub == BOOT_ACK ? 1u : 0u;
}

// A command's code and complement, then its acknowledge.
UNS32 Command(const UNS08 (&ubCmd)[2], UNS32 ulTimeout) {
  // SendBlock takes the length less one, so the 1 sends both bytes; the 4 in SendAddress sends
  // five.
  if (SendBlock(UART_PORT, ulTimeout, ubCmd, 1) == 0) return 0;
  return Ack(ulTimeout);
}

// Address, most significant byte first, and its XOR; then the acknowledge.
UNS32 SendAddress(UNS32 ulAddress, UNS32 ulTimeout) {
  UNS08 ub[5] = {static_cast<UNS08>(ulAddress >> 24), static_cast<UNS08>(ulAddress >> 16),
                 static_cast<UNS08>(ulAddress >> 8), static_cast<UNS08>(ulAddress), 0};
  // The address 0x08004000 goes out as 08 00 40 00 with the check byte 0x48.
  ub[4] = static_cast<UNS08>(ub[0] ^ ub[1] ^ ub[2] ^ ub[3]);
  if (SendBlock(UART_PORT, ulTimeout, ub, 4) == 0) return 0;
  return Ack(ulTimeout);
}

// Leaves uwResult as the calling step set it; the failure shows when the Error step runs on the
// next call.
void Fail(ST_PROGRAMMING_STM32F4X* pstItem, EN_PROG_STM_INFO enInfo) {
  pstItem->stOut.uwInfo = enInfo;
  pstItem->DoStep = ProgrammingStm32f4xDoStep_Error;
}

UNS32 RowEnd() { return ulMemoryMap[ubTarget][ubMaxSectors]; }

}  // namespace

void ProgrammingStm32f4xSetup() {
  std::memset(&ProgrammingStm32f4xItem, 0, sizeof ProgrammingStm32f4xItem);
  ProgrammingStm32f4xItem.stOut.uwResult = PROG_STM_BUSY;
  // Must follow the clearing of the item: 0xFF is the neutral value for flash bytes that are not
  // to be programmed, 0 is not.
  std::memset(ProgrammingStm32f4xItem.stPrivet.ubAlignmentBuf, 0xFF, 4);
  ProgrammingStm32f4xItem.DoStep = ProgrammingStm32f4xDoStep_Init;
  ubMaxSectors = 8;
  ubTarget = 0;
  ubBootRetries = BOOT_RETRIES;
}

// Starts the chip in its bootloader and synchronises with it. The bootloader measures the baud
// rate on the sync byte, so this byte must be the first one it receives, and it is sent only after
// a pause for the chip to start.
UNS32 CallBootloader() {
  SetBootMode();
  if (OpenUART(UART_PORT) != 0) return 0;
  sleep(500);
  if (SendByte(UART_PORT, TO_SYNC, BOOT_SYNC) == 0) return 0;
  return Ack(TO_SYNC);
}

UNS32 BootloaderVersion(UNS08* pubVersion, UNS08* pubCommands) {
  if (Command(ubGetCommand, TO_GET) == 0) return 0;
  UNS08 ubN = 0;
  if (GetByte(UART_PORT, TO_GET, &ubN) == 0) return 0;
  // The count received is one less than the number of bytes that follow: the version, then the
  // command codes. Codes beyond the eleven that pubCommands holds are still read, as otherwise the
  // next one would be taken for the acknowledge.
  for (UNS32 i = 0; i <= ubN; i++) {
    UNS08 ub = 0;
    if (GetByte(UART_PORT, TO_GET, &ub) == 0) return 0;
    if (i == 0)
      *pubVersion = ub;
    else if (i <= 11)
      pubCommands[i - 1] = ub;
  }
  return Ack(TO_GET);
}

UNS32 BootloaderVersionV(UNS08* pubVersion) {
  if (Command(ubGetVersionCommand, TO_GET) == 0) return 0;
  UNS08 ub[3] = {};
  if (GetBlock(UART_PORT, TO_GET, ub, 2) == 0) return 0;
  *pubVersion = ub[0];
  return Ack(TO_GET);
}

// The id arrives most significant byte first: 0x04 and 0x13 give 0x413. Further bytes are read and
// dropped to reach the acknowledge.
UNS32 BootloaderGetID(UNS16* puwId) {
  if (Command(ubGetIdCommand, TO_GET) == 0) return 0;
  UNS08 ubN = 0;
  if (GetByte(UART_PORT, TO_GET, &ubN) == 0) return 0;
  UNS08 ubId[2] = {};
  for (UNS32 i = 0; i <= ubN; i++) {
    UNS08 ub = 0;
    if (GetByte(UART_PORT, TO_GET, &ub) == 0) return 0;
    if (i < 2) ubId[i] = ub;
  }
  *puwId = static_cast<UNS16>(ubId[0] << 8 | ubId[1]);
  return Ack(TO_GET);
}

// Sends the sector count less one and the sector numbers as 16-bit values, high byte first, then
// the XOR of all these bytes. For sector 2 alone that is 00 00 00 02 and the check byte 02. The
// last acknowledge comes after the erase itself, hence the long time-out.
UNS32 BootloaderEraseExt(UNS16 uwCountM1, const UNS16* puwSectors) {
  if (Command(ubExtEraseCommand, TO_ERASE) == 0) return 0;
  UNS08 ubX = 0;
  auto send16 = [&ubX](UNS16 uw) {
    const UNS08 ub[2] = {static_cast<UNS08>(uw >> 8), static_cast<UNS08>(uw)};
    ubX = static_cast<UNS08>(ubX ^ ub[0] ^ ub[1]);
    return SendBlock(UART_PORT, TO_ERASE, ub, 1);
  };
  if (send16(uwCountM1) == 0) return 0;
  for (UNS32 i = 0; i <= uwCountM1; i++)
    if (send16(puwSectors[i]) == 0) return 0;
  if (SendByte(UART_PORT, TO_ERASE, ubX) == 0) return 0;
  return Ack(TO_ERASE);
}

// Writes 1 to 256 bytes; ulCountM1 must not exceed 255, as the length is sent in one byte.
// ulAddress must be word-aligned, which the Program step sees to.
UNS32 BootloaderWriteMem(UNS32 ulAddress, UNS32 ulCountM1, const UNS08* pubData) {
  if (Command(ubWriteMemCommand, TO_WRITE) == 0 || SendAddress(ulAddress, TO_WRITE) == 0) return 0;
  const UNS32 ulCount = ulCountM1 + 1;
  // The length is rounded up to whole words and sent less one: 5 bytes become 8 and send 7, 256
  // bytes send 255. The check byte starts from this value, so it covers the length as well as the
  // data.
  const auto ubN = static_cast<UNS08>(((ulCount + 3u) & ~3u) - 1u);
  UNS08 ubX = ubN;
  if (SendByte(UART_PORT, TO_WRITE, ubN) == 0) return 0;
  for (UNS32 i = 0; i <= ubN; i++) {
    // Padding with 0xFF leaves the flash bytes behind the data as they are.
    const UNS08 ub = i < ulCount ? pubData[i] : 0xFF;
    ubX = static_cast<UNS08>(ubX ^ ub);
    if (SendByte(UART_PORT, TO_WRITE, ub) == 0) return 0;
  }
  if (SendByte(UART_PORT, TO_WRITE, ubX) == 0) return 0;
  return Ack(TO_WRITE);
}

// The length less one goes out with its complement as check. The data follows that acknowledge
// directly, with no check byte behind it; pubBuffer must hold ulCountM1 + 1 bytes, at most 256.
UNS32 BootloaderReadMem(UNS32 ulAddress, UNS32 ulCountM1, UNS08* pubBuffer) {
  if (Command(ubReadMemCommand, TO_OTHER) == 0 || SendAddress(ulAddress, TO_OTHER) == 0) return 0;
  const UNS08 ub[2] = {static_cast<UNS08>(ulCountM1), static_cast<UNS08>(~ulCountM1)};
  if (SendBlock(UART_PORT, TO_OTHER, ub, 1) == 0 || Ack(TO_OTHER) == 0) return 0;
  return GetBlock(UART_PORT, TO_OTHER, pubBuffer, ulCountM1 & 0xFFu);
}

UNS32 BootloaderWProtect(UNS32 ulCountM1, const UNS08* pubSectors) {
  if (Command(ubWProtect, TO_OTHER) == 0) return 0;
  // The check byte covers the count less one and the sector numbers after it.
  auto ubX = static_cast<UNS08>(ulCountM1);
  if (SendByte(UART_PORT, TO_OTHER, ubX) == 0) return 0;
  for (UNS32 i = 0; i <= ulCountM1; i++) {
    ubX = static_cast<UNS08>(ubX ^ pubSectors[i]);
    if (SendByte(UART_PORT, TO_OTHER, pubSectors[i]) == 0) return 0;
  }
  if (SendByte(UART_PORT, TO_OTHER, ubX) == 0) return 0;
  return Ack(TO_OTHER);
}

UNS32 BootloaderWUnprotect() { return Command(ubWUnprotect, TO_OTHER); }
UNS32 BootloaderRProtect() { return Command(ubRProtect, TO_OTHER); }
UNS32 BootloaderRUnprotect() { return Command(ubRUnprotect, TO_OTHER); }

SGN16 ProgrammingStm32f4xRestartCtl() {
  constexpr UNS32 PULSE_WAIT_MS = 10, PULSE_WAIT_ROUNDS = 500;
  // While the exchange is stopped for flashing the system timer keeps the
  // capture armed; for the wait it is left to the capture, as at the start.
  const UNS16 uwSync = stApi.uwMotionSync;
  stApi.uwMotionSync = MOTION_SYNC_NONE;
  SetNormalMode();
  netx51::NX51_GPIO_AREA_T* pGpio = netx51::Gpio();
  // Writing the armed value gives the loop something to compare with: any other content means that
  // a pulse was captured. 500 rounds of 10 ms make the 5 s limit.
  pGpio->aulGpio_tc[GPIO_T250] = GPIO_CAPTURE_ARMED;
  for (UNS32 ulRounds = 0; ulRounds < PULSE_WAIT_ROUNDS; ulRounds++) {
    sleep(PULSE_WAIT_MS);
    if (pGpio->aulGpio_tc[GPIO_T250] != GPIO_CAPTURE_ARMED) {
      stApi.uwMotionSync = uwSync;
      return 0;
    }
  }
  stApi.uwMotionSync = MOTION_SYNC_NO_CTL;
  return -19;
}

// Starts the bootloader and identifies the chip. A failed start leaves DoStep on this step and the
// result busy, so the next call tries again; the attempts left are kept outside the item and
// refilled on success and on giving up.
void ProgrammingStm32f4xDoStep_Init(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem*, const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_STM_BUSY;
  if (CallBootloader() == 0) {
    // Each attempt runs the whole boot sequence again (at most 20 in all).
    if (ubBootRetries > 0) {
      ubBootRetries--;
      return;
    }
    ubBootRetries = BOOT_RETRIES;
    Fail(pstItem, PROG_STM_INFO_CANNOT_START_BOOTLOADER);
    return;
  }
  ubBootRetries = BOOT_RETRIES;
  ST_PRIVET& stP = pstItem->stPrivet;
  if (BootloaderVersion(&stP.uwBootVer, stP.ubCommands) == 0)
    return Fail(pstItem, PROG_STM_INFO_CANNOT_READ_BOOT_VERSION);
  if (stP.uwBootVer > BOOT_VERSION_MAX) return Fail(pstItem, PROG_STM_INFO_UNKNOW_BOOT_VERSION);
  // The seventh code reported is the erase command; only the extended one, with 16-bit sector
  // numbers, matches what BootloaderEraseExt sends.
  if (stP.ubCommands[6] != CMD_EXTENDED_ERASE) return Fail(pstItem, PROG_STM_INFO_NOT_SUPPORTED_ERASE);
  if (BootloaderGetID(&stP.uwTargetId) == 0) return Fail(pstItem, PROG_STM_INFO_CANNOT_READ_CORE_ID);
  if (stP.uwTargetId == CHIP_F405) {
    ubTarget = 0;
    ubMaxSectors = 8;
  } else if (stP.uwTargetId == CHIP_F42X) {
    ubTarget = 1;
    ubMaxSectors = 12;
  } else {
    return Fail(pstItem, PROG_STM_INFO_UNKNOW_CORE_ID);
  }
  pstItem->DoStep = ProgrammingStm32f4xDoStep_CheckHeaderAndErase;
}

// Accepts the header, keeps a copy for the later blocks and erases the sectors concerned. The
// range checks come before the copy and the erase, so a refused header leaves the flash as it was.
void ProgrammingStm32f4xDoStep_CheckHeaderAndErase(ST_PROGRAMMING_STM32F4X* pstItem,
                                                   const QdxModuleHeaderItem* pstHeader, const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_STM_BUSY;
  const UNS32 ulLoad = pstHeader->pulLoadLocation;
  if (pstHeader->ulTargetId != QDX_TARGET_ID) return Fail(pstItem, PROG_STM_INFO_UNKNOW_SYSTEM_ID);
  if (ulLoad < ulMemoryMap[ubTarget][0]) return Fail(pstItem, PROG_STM_INFO_START_ADDRESS_ERROR);
  if (ulLoad + pstHeader->ulSize >= RowEnd()) return Fail(pstItem, PROG_STM_INFO_SIZE_ERROR);
  std::memcpy(&pstItem->stIn.stHeader, pstHeader, sizeof(QdxModuleHeaderItem));
  ST_PRIVET& stP = pstItem->stPrivet;
  stP.ulPSize = 0;
  stP.ubHeld = 0;
  // The sector holding the load address, then every sector that starts at or below the image's end.
  UNS16 uwFirst = 0;
  // Sector starts ascend, so the last match is the sector that contains the load address.
  for (UNS16 s = 0; s < ubMaxSectors; s++)
    if (ulMemoryMap[ubTarget][s] <= ulLoad) uwFirst = s;
  UNS16 uwN = 0;
  stP.uwSectorsList[uwN++] = uwFirst;
  // Loading 0x9000 bytes at 0x08000000 reaches 0x08009000 and picks sectors 0, 1 and 2, so
  // uwSectorsN becomes 2.
  for (UNS16 s = static_cast<UNS16>(uwFirst + 1); s < ubMaxSectors; s++)
    if (ulMemoryMap[ubTarget][s] <= ulLoad + pstHeader->ulSize) stP.uwSectorsList[uwN++] = s;
  stP.uwSectorsN = static_cast<UNS16>(uwN - 1);
  if (BootloaderEraseExt(stP.uwSectorsN, stP.uwSectorsList) == 0) return Fail(pstItem, PROG_STM_INFO_ERASE_ERROR);
  pstItem->DoStep = ProgrammingStm32f4xDoStep_Program;
}

// Writes one block behind the ulPSize bytes already done. ulPSize grows only with bytes held back
// or acknowledged by the chip, and the next block's address is derived from it.
void ProgrammingStm32f4xDoStep_Program(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                       const UNS08* pubData, UNS32 ulLenM1) {
  pstItem->stOut.uwResult = PROG_STM_BUSY;
  ST_PRIVET& stP = pstItem->stPrivet;
  UNS32 ulLen = ulLenM1 + 1;
  const UNS32 ulLoad = pstItem->stIn.stHeader.pulLoadLocation;
  UNS32 ulAddr = ulLoad + stP.ulPSize;
  // The last byte's address must lie below the flash's end. The CRC is only compared with the kept
  // header's, which catches a module exchanged between two blocks.
  if (pstHeader->ulCRC != pstItem->stIn.stHeader.ulCRC || ulAddr + ulLenM1 >= RowEnd())
    return Fail(pstItem, PROG_STM_INFO_CHANGED_MODULE);
  // The chip starts whatever vector table its flash's start holds: an image
  // there gets the table's head written last (Exit), so that a download
  // cut short leaves no program to start, never the start of the new one
  // with the rest missing. The head is word-aligned; what follows it too.
  if (ulLoad == ulMemoryMap[ubTarget][0]) {
    // Of a first block of 1024 bytes, 8 are held back; the other 1016 go to 0x08000008 as three
    // pieces of 256 and a rest of 248.
    while (ulLen > 0 && stP.ulPSize < sizeof stP.ubVectorHead) {
      stP.ubVectorHead[stP.ulPSize++] = *pubData++;
      stP.ubHeld++;
      ulAddr++;
      ulLen--;
    }
    if (ulLen == 0) {
      pstItem->DoStep = ProgrammingStm32f4xDoStep_Exit;
      return;
    }
  }
  UNS32 ulDone = 0;
  const UNS32 ulOff = ulAddr & 3u;
  if (ulOff != 0) {
    // The first bytes into the alignment word from the address's position on;
    // its other positions stay 0xFF and leave the flash as it is.
    while (ulDone < ulLen && ulOff + ulDone < 4) {
      stP.ubAlignmentBuf[ulOff + ulDone] = pubData[ulDone];
      ulDone++;
    }
    // At an address ending in 6 the offset is 2: two bytes fill positions 2 and 3, the word at the
    // address ending in 4 is written, and the rest continues word-aligned.
    if (BootloaderWriteMem(ulAddr & ~3u, 3, stP.ubAlignmentBuf) == 0) return Fail(pstItem, PROG_STM_INFO_PROR1_ERROR);
    stP.ulPSize += ulDone;
  }
  while (ulLen - ulDone > WRITE_PIECE) {
    if (BootloaderWriteMem(ulAddr + ulDone, WRITE_PIECE - 1, pubData + ulDone) == 0)
      return Fail(pstItem, PROG_STM_INFO_PROR2_ERROR);
    ulDone += WRITE_PIECE;
    stP.ulPSize += WRITE_PIECE;
  }
  // Takes the last 1 to 256 bytes. The test also keeps ulRest - 1 from wrapping when the alignment
  // word has used up the whole block.
  if (ulLen > ulDone) {
    const UNS32 ulRest = ulLen - ulDone;
    if (BootloaderWriteMem(ulAddr + ulDone, ulRest - 1, pubData + ulDone) == 0)
      return Fail(pstItem, PROG_STM_INFO_PROR3_ERROR);
    stP.ulPSize += ulRest;
  }
  pstItem->DoStep = ProgrammingStm32f4xDoStep_Exit;
}

void ProgrammingStm32f4xDoStep_Exit(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem*, const UNS08*, UNS32) {
  ST_PRIVET& stP = pstItem->stPrivet;
  // Bytes left from this block would otherwise be written again with the next unaligned start.
  std::memset(stP.ubAlignmentBuf, 0xFF, 4);
  // The whole image is in: the vector table's head last.
  if (stP.ulPSize >= pstItem->stIn.stHeader.ulSize && stP.ubHeld > 0) {
    if (BootloaderWriteMem(pstItem->stIn.stHeader.pulLoadLocation, stP.ubHeld - 1u, stP.ubVectorHead) == 0)
      return Fail(pstItem, PROG_STM_INFO_PROR3_ERROR);
    stP.ubHeld = 0;
  }
  // Done is set only after the held head is written, so the last block is not reported done while
  // the image still cannot start.
  pstItem->stOut.uwResult = PROG_STM_DONE;
  pstItem->DoStep = pstItem->stPrivet.ulPSize < pstItem->stIn.stHeader.ulSize ? ProgrammingStm32f4xDoStep_Program
                                                                              : ProgrammingStm32f4xDoStep_Init;
}

void ProgrammingStm32f4xDoStep_Error(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem*, const UNS08*,
                                     UNS32) {
  pstItem->stOut.uwResult = PROG_STM_FAILED;
  pstItem->DoStep = ProgrammingStm32f4xDoStep_Init;
}

}  // namespace sysfw
