// Programming of the control processor's flash through its ROM bootloader on
// UART0: boot into system memory, sync, identify, erase the sectors the image
// covers, write it in pieces of at most 256 bytes. The Service module calls
// the current step again and again with each data block until the step
// reports the block done (uwResult 0) or failed (2).
#pragma once
#include "Global/System/Modules/BlockTransfer.h"

namespace sysfw {

enum EN_PROG_STM_INFO : UNS08 {
  PROG_STM_INFO_N0_INFO = 0,
  PROG_STM_INFO_CANNOT_START_BOOTLOADER = 1,
  PROG_STM_INFO_CANNOT_READ_BOOT_VERSION = 2,
  PROG_STM_INFO_UNKNOW_BOOT_VERSION = 3,
  PROG_STM_INFO_NOT_SUPPORTED_ERASE = 4,
  PROG_STM_INFO_CANNOT_READ_CORE_ID = 5,
  PROG_STM_INFO_UNKNOW_CORE_ID = 6,
  PROG_STM_INFO_UNKNOW_SYSTEM_ID = 7,
  PROG_STM_INFO_START_ADDRESS_ERROR = 8,
  PROG_STM_INFO_SIZE_ERROR = 9,
  PROG_STM_INFO_ERASE_ERROR = 10,
  PROG_STM_INFO_CHANGED_MODULE = 11,
  PROG_STM_INFO_INVALID_BLOCK_SIZE = 12,
  PROG_STM_INFO_PROR1_ERROR = 13,
  PROG_STM_INFO_PROR2_ERROR = 14,
  PROG_STM_INFO_PROR3_ERROR = 15,
};

// The control processor's flash, where its images are loaded.
constexpr UNS32 PROG_STM_LOAD_ADDRESS = 0x08000000;

// uwResult of a step.
constexpr UNS16 PROG_STM_DONE = 0, PROG_STM_BUSY = 1, PROG_STM_FAILED = 2;

struct ST_IN {
  QdxModuleHeaderItem stHeader;
};
struct ST_OUT {
  UNS16 uwResult;
  UNS08 uwInfo;  // EN_PROG_STM_INFO
};
struct ST_PRIVET {
  UNS16 uwTargetId;
  UNS08 uwBootVer;
  UNS08 ubCommands[11];
  UNS16 uwSectorsN;  // number of sectors to erase - 1
  UNS16 uwSectorsList[12];
  UNS08 ubAlignmentBuf[4];
  UNS32 ulPSize;  // bytes programmed so far
  UNS08 boTest;
  // An image at the flash's start: its vector table's head (initial stack
  // pointer and reset vector), held back until the rest is in.
  UNS08 ubVectorHead[8];
  UNS08 ubHeld;  // bytes of it held back
};

struct ST_PROGRAMMING_STM32F4X;
// A step: the item, the module header the Service keeps, the block, its length - 1.
using PF_PROG_STM_STEP = void (*)(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                  const UNS08* pubData, UNS32 ulLenM1);
struct ST_PROGRAMMING_STM32F4X {
  ST_IN stIn;
  ST_OUT stOut;
  ST_PRIVET stPrivet;
  PF_PROG_STM_STEP DoStep;
};

extern ST_PROGRAMMING_STM32F4X ProgrammingStm32f4xItem;
extern const UNS32 ulMemoryMap[2][13];

// The item as at start: result 1, alignment word erased, first step Init.
void ProgrammingStm32f4xSetup();

void ProgrammingStm32f4xDoStep_Init(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                    const UNS08* pubData, UNS32 ulLenM1);
void ProgrammingStm32f4xDoStep_CheckHeaderAndErase(ST_PROGRAMMING_STM32F4X* pstItem,
                                                   const QdxModuleHeaderItem* pstHeader, const UNS08* pubData,
                                                   UNS32 ulLenM1);
void ProgrammingStm32f4xDoStep_Program(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                       const UNS08* pubData, UNS32 ulLenM1);
void ProgrammingStm32f4xDoStep_Exit(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                    const UNS08* pubData, UNS32 ulLenM1);
void ProgrammingStm32f4xDoStep_Error(ST_PROGRAMMING_STM32F4X* pstItem, const QdxModuleHeaderItem* pstHeader,
                                     const UNS08* pubData, UNS32 ulLenM1);

// After a programming, done or failed: the boot pins back to a flash boot,
// the start's reset pulse, and up to 5 s for the control processor's cycle
// pulse. 0 when it came; -19 when not (uwMotionSync then 0xFFFF).
SGN16 ProgrammingStm32f4xRestartCtl();

// Bootloader commands on UART port 0: 1 done, 0 refused or timed out.
UNS32 CallBootloader();
UNS32 BootloaderVersion(UNS08* pubVersion, UNS08* pubCommands);
UNS32 BootloaderVersionV(UNS08* pubVersion);
UNS32 BootloaderGetID(UNS16* puwId);
UNS32 BootloaderEraseExt(UNS16 uwCountM1, const UNS16* puwSectors);
UNS32 BootloaderWriteMem(UNS32 ulAddress, UNS32 ulCountM1, const UNS08* pubData);
UNS32 BootloaderReadMem(UNS32 ulAddress, UNS32 ulCountM1, UNS08* pubBuffer);
UNS32 BootloaderWProtect(UNS32 ulCountM1, const UNS08* pubSectors);
UNS32 BootloaderWUnprotect();
UNS32 BootloaderRProtect();
UNS32 BootloaderRUnprotect();

}  // namespace sysfw
