/*
 * Identifies, erases, programs and reads a serial flash with command frames over SPI.
 * FPGA_initialize has to run first: it sets up the SPI unit, drives the flash-access line and
 * compares the chip's id. Erase and write call WriteEnable before each erase or page program and
 * WaitReady after it, and give up with -2 at the first failure. Results pass through Result into
 * slLastStatus, which FPGA_status reports.
 */
#include "Source/FpgaMem.h"

#include "Global/System/Modules/Service.h"
#include "Source/BootSelect.h"
#include "Source/HAL_SPI_NetX51.h"
#include "platform/netx51/asic.h"

namespace sysfw {

namespace {

constexpr UNS08 CMD_READ_ID = 0x9F, CMD_WRITE_STATUS = 0x01, CMD_WRITE_ENABLE = 0x06, CMD_READ_STATUS = 0x05;
constexpr UNS08 CMD_PAGE_PROGRAM = 0x02, CMD_CHIP_ERASE = 0xC7, CMD_FAST_READ = 0x0B;
constexpr UNS08 STATUS_BUSY = 1u << 0, STATUS_WRITE_ENABLED = 1u << 1;
constexpr UNS32 FLASH_CS = 1, ACCESS_PIN = 6;
constexpr UNS32 PAGE_WAIT_MS = 10, ERASE_WAIT_MS = 20000;

SGN32 slLastStatus;

void Frame(const UNS08* pubOut, UNS32 ulOut, UNS08* pubIn = nullptr, UNS32 ulIn = 0) {
  SPI_ChipSelect(FLASH_CS, 1);
  SPI_Send(pubOut, ulOut);
  if (ulIn != 0) SPI_Receive(pubIn, ulIn);
  SPI_ChipSelect(FLASH_CS, 0);
}

UNS08 ReadStatus() {
  UNS08 ub = 0;
  Frame(&CMD_READ_STATUS, 1, &ub, 1);
  return ub;
}

void WriteStatus(UNS08 ubValue) {
  const UNS08 ub[2] = {CMD_WRITE_STATUS, ubValue};
  Frame(ub, 2);
}

// Write enable; the status must then read exactly "write enabled".
bool WriteEnable() {
  Frame(&CMD_WRITE_ENABLE, 1);
  // The whole byte is compared, so a busy bit or any other set status bit fails as well as a
  // missing write enable.
  return ReadStatus() == STATUS_WRITE_ENABLED;
}

// The status every 1 ms until the chip is ready: false when it was not within ulMs.
bool WaitReady(UNS32 ulMs) {
  const UNS32 ulStart = GetTimems();
  while ((ReadStatus() & STATUS_BUSY) != 0) {
    if (GetTimems() - ulStart >= ulMs) return false;
    sleep(1);
  }
  return true;
}

void SendAddressed(UNS08 ubCommand, UNS32 ulAddress) {
  // The address goes out as 24 bits, high byte first. The chip select is left to the caller,
  // because the data has to follow in the same frame.
  const UNS08 ub[4] = {ubCommand, static_cast<UNS08>(ulAddress >> 16), static_cast<UNS08>(ulAddress >> 8),
                       static_cast<UNS08>(ulAddress)};
  SPI_Send(ub, 4);
}

SGN32 Result(SGN32 sl) {
  slLastStatus = sl;
  return sl;
}

}  // namespace

void FPGA_ChipCTRL(BOOLEAN boOn) {
  netx51::NX51_MMIO_CTRL_AREA_T* pMmio = netx51::MmioCtrl();
  netx51::NX51_MMIO_SetCfg(ACCESS_PIN, netx51::MMIO_FUNCTION_PIO, 0, 0);
  // The level is written before the output is enabled, so the pin does not first drive an old
  // level.
  pMmio->aulMmio_pio_out[0] =
      boOn ? pMmio->aulMmio_pio_out[0] | (1u << ACCESS_PIN) : pMmio->aulMmio_pio_out[0] & ~(1u << ACCESS_PIN);
  pMmio->aulMmio_pio_oe[0] = pMmio->aulMmio_pio_oe[0] | (1u << ACCESS_PIN);
}

SGN32 FPGA_initialize() {
  slLastStatus = 0;
  SetResetLine(BOOT_RESET_ASSERT);
  SPI_Init();
  FPGA_ChipCTRL(1);
  SPI_ChangePol(0);
  // Replaces the speed SPI_Init took from uwSpiSpeedSel with 10 MHz.
  SPI_ChangeSpeed(100);
  UNS08 ub[4] = {};
  Frame(&CMD_READ_ID, 1, ub, 4);
  const UNS32 ulId =
      ub[0] | static_cast<UNS32>(ub[1]) << 8 | static_cast<UNS32>(ub[2]) << 16 | static_cast<UNS32>(ub[3]) << 24;
  return Result(ulId == FPGA_FLASH_ID ? 0 : -1);
}

SGN32 FPGA_chiperase() {
  WriteStatus(0x00);
  if (!WriteEnable()) return Result(-2);
  Frame(&CMD_CHIP_ERASE, 1);
  return Result(WaitReady(ERASE_WAIT_MS) ? 0 : -2);
}

SGN32 FPGA_write(const UNS08* pubData, UNS32 ulAddress, UNS32 ulLen) {
  WriteStatus(0x00);
  UNS32 ulDone = 0;
  while (ulDone < ulLen) {
    const UNS32 ulAt = ulAddress + ulDone;
    // A page program wraps inside its page, so pieces end at page boundaries: 48 bytes at 0x1F0 go
    // out as 16, then 32 from 0x200.
    const UNS32 ulRoom = FPGA_FLASH_PAGE - ulAt % FPGA_FLASH_PAGE;
    const UNS32 ulPiece = ulLen - ulDone < ulRoom ? ulLen - ulDone : ulRoom;
    if (!WriteEnable()) return Result(-2);
    SPI_ChipSelect(FLASH_CS, 1);
    SendAddressed(CMD_PAGE_PROGRAM, ulAt);
    SPI_Send(pubData + ulDone, ulPiece);
    SPI_ChipSelect(FLASH_CS, 0);
    if (!WaitReady(PAGE_WAIT_MS)) return Result(-2);
    ulDone += ulPiece;
  }
  return Result(0);
}

SGN32 FPGA_read(UNS08* pubBuffer, UNS32 ulAddress, UNS32 ulLen) {
  SPI_ChipSelect(FLASH_CS, 1);
  SendAddressed(CMD_FAST_READ, ulAddress);
  SPI_ReceiveByte();  // the dummy byte
  SPI_Receive(pubBuffer, ulLen);
  SPI_ChipSelect(FLASH_CS, 0);
  return Result(0);
}

SGN32 FPGA_status() { return slLastStatus; }

SGN32 FPGA_ioctl(UNS32 ulCode, UNS32* pulBuffer) {
  // Every code is answered with -1 and echoed into the buffer; slLastStatus stays as it was.
  if (pulBuffer != nullptr) *pulBuffer = ulCode;
  return -1;
}

}  // namespace sysfw
