/*
 * Runs the FPGA flash download as a chain of steps behind one function pointer: a call does the
 * current step, sets uwResult and picks the next step. The normal path is Init,
 * CheckHeaderAndErase, then Program and Exit in turn, block by block, until ulPSize reaches the
 * header's size. ProgrammingFPGASetup must run before the first call, since DoStep is null until
 * then. The header copied before the erase fixes the load address, size and CRC that later blocks
 * are held against.
 */
#include "Source/ProgrammingFPGA.h"

#include <cstring>

#include "Source/FpgaMem.h"

namespace sysfw {

ST_PROGRAMMING_FPGA ProgrammingFPGAItem;

namespace {

// uwResult is still busy after this; the Error step reports the failure on the next call, with
// uwInfo already holding the cause.
void Fail(ST_PROGRAMMING_FPGA* pstItem, EN_PROG_FPGA_INFO enInfo) {
  pstItem->stOut.uwInfo = enInfo;
  pstItem->DoStep = ProgrammingFPGADoStep_Error;
}

}  // namespace

void ProgrammingFPGASetup() {
  std::memset(&ProgrammingFPGAItem, 0, sizeof ProgrammingFPGAItem);
  ProgrammingFPGAItem.stOut.uwResult = PROG_FPGA_BUSY;
  ProgrammingFPGAItem.DoStep = ProgrammingFPGADoStep_Init;
}

void ProgrammingFPGADoStep_Init(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem*, const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_FPGA_BUSY;
  if (FPGA_initialize() != 0) return Fail(pstItem, PROG_FPGA_INFO_CANNOT_DISABLE_FPGA);
  pstItem->DoStep = ProgrammingFPGADoStep_CheckHeaderAndErase;
}

void ProgrammingFPGADoStep_CheckHeaderAndErase(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                               const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_FPGA_BUSY;
  if (pstHeader->ulTargetId != QDX_TARGET_ID) return Fail(pstItem, PROG_FPGA_INFO_UNKNOW_SYSTEM_ID);
  // The load location is unsigned: only one beyond the flash is refused as a start.
  if (pstHeader->pulLoadLocation >= FPGA_FLASH_SIZE) return Fail(pstItem, PROG_FPGA_INFO_START_ADDRESS_ERROR);
  if (pstHeader->pulLoadLocation + pstHeader->ulSize >= FPGA_FLASH_SIZE)
    return Fail(pstItem, PROG_FPGA_INFO_SIZE_ERROR);
  std::memcpy(&pstItem->stIn.stHeader, pstHeader, sizeof(QdxModuleHeaderItem));
  pstItem->stPrivet.ulPSize = 0;
  if (FPGA_chiperase() != 0) return Fail(pstItem, PROG_FPGA_INFO_ERASE_ERROR);
  pstItem->DoStep = ProgrammingFPGADoStep_Program;
}

void ProgrammingFPGADoStep_Program(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                   const UNS08* pubData, UNS32 ulLen) {
  pstItem->stOut.uwResult = PROG_FPGA_BUSY;
  ST_PRIVET_FPGA& stP = pstItem->stPrivet;
  const UNS32 ulAddr = pstItem->stIn.stHeader.pulLoadLocation + stP.ulPSize;
  // The CRC is compared with the one kept before the erase, not computed over the data: a
  // different value means that the block belongs to another module.
  if (pstHeader->ulCRC != pstItem->stIn.stHeader.ulCRC || ulAddr + ulLen >= FPGA_FLASH_SIZE)
    return Fail(pstItem, PROG_FPGA_INFO_CHANGED_MODULE);
  if (FPGA_write(pubData, ulAddr, ulLen) != 0) return Fail(pstItem, PROG_FPGA_INFO_PROR_ERROR);
  stP.ulPSize += ulLen;
  pstItem->DoStep = ProgrammingFPGADoStep_Exit;
}

void ProgrammingFPGADoStep_Exit(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem*, const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_FPGA_DONE;
  // With bytes still to come the next block goes straight to Program, so the chip is erased once
  // per image.
  pstItem->DoStep = pstItem->stPrivet.ulPSize < pstItem->stIn.stHeader.ulSize ? ProgrammingFPGADoStep_Program
                                                                              : ProgrammingFPGADoStep_Init;
}

void ProgrammingFPGADoStep_Error(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem*, const UNS08*, UNS32) {
  pstItem->stOut.uwResult = PROG_FPGA_FAILED;
  pstItem->DoStep = ProgrammingFPGADoStep_Init;
}

}  // namespace sysfw
