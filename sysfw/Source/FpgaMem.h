// The FPGA's configuration flash (512 KB, 256-byte pages) through the
// netX's second SPI unit, the FPGA held off the flash meanwhile. Every busy
// wait is bounded: a page 10 ms, the chip erase 20 s.
#pragma once
#include "common/types.h"

namespace sysfw {

// The chip's id bytes as read, taken as a little-endian word.
constexpr UNS32 FPGA_FLASH_ID = 0x10132020u;
constexpr UNS32 FPGA_FLASH_SIZE = 0x80000, FPGA_FLASH_PAGE = 256;

// The control processor held in reset, the unit set up, the FPGA held off
// its flash and the chip's id checked: 0, or -1.
SGN32 FPGA_initialize();
SGN32 FPGA_chiperase();                                                // 0, or -2
SGN32 FPGA_write(const UNS08* pubData, UNS32 ulAddress, UNS32 ulLen);  // 0, or -2
SGN32 FPGA_read(UNS08* pubBuffer, UNS32 ulAddress, UNS32 ulLen);
SGN32 FPGA_status();
SGN32 FPGA_ioctl(UNS32 ulCode, UNS32* pulBuffer);
// The FPGA's flash-access line (MMIO 6): high holds the FPGA off its flash.
void FPGA_ChipCTRL(BOOLEAN boOn);

}  // namespace sysfw
