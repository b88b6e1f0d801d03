// Programming of the FPGA's configuration flash: the FPGA held off its
// flash, the chip's id checked, the whole chip erased, the image written
// page by page. The Service module calls the current step again and again
// with each data block until it reports the block done (uwResult 0) or
// failed (2).
#pragma once
#include "Global/System/Modules/BlockTransfer.h"

namespace sysfw {

enum EN_PROG_FPGA_INFO : UNS08 {
  PROG_FPGA_INFO_N0_INFO = 0,
  PROG_FPGA_INFO_CANNOT_DISABLE_FPGA = 1,
  PROG_FPGA_INFO_UNKNOW_SYSTEM_ID = 2,
  PROG_FPGA_INFO_START_ADDRESS_ERROR = 3,
  PROG_FPGA_INFO_SIZE_ERROR = 4,
  PROG_FPGA_INFO_ERASE_ERROR = 5,
  PROG_FPGA_INFO_CHANGED_MODULE = 6,
  PROG_FPGA_INFO_PROR_ERROR = 7,
};

constexpr UNS16 PROG_FPGA_DONE = 0, PROG_FPGA_BUSY = 1, PROG_FPGA_FAILED = 2;

struct ST_IN_FPGA {
  QdxModuleHeaderItem stHeader;
};
struct ST_OUT_FPGA {
  UNS16 uwResult;
  UNS08 uwInfo;  // EN_PROG_FPGA_INFO
};
struct ST_PRIVET_FPGA {
  UNS16 uwTargetId;
  UNS16 uwSectorsList[1];
  UNS32 ulPSize;  // bytes programmed so far
};

struct ST_PROGRAMMING_FPGA;
using PF_PROG_FPGA_STEP = void (*)(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                   const UNS08* pubData, UNS32 ulLen);
struct ST_PROGRAMMING_FPGA {
  ST_IN_FPGA stIn;
  ST_OUT_FPGA stOut;
  ST_PRIVET_FPGA stPrivet;
  PF_PROG_FPGA_STEP DoStep;
};

extern ST_PROGRAMMING_FPGA ProgrammingFPGAItem;

// The item as at start: result 1, nothing programmed, first step Init.
void ProgrammingFPGASetup();

void ProgrammingFPGADoStep_Init(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                const UNS08* pubData, UNS32 ulLen);
void ProgrammingFPGADoStep_CheckHeaderAndErase(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                               const UNS08* pubData, UNS32 ulLen);
void ProgrammingFPGADoStep_Program(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                   const UNS08* pubData, UNS32 ulLen);
void ProgrammingFPGADoStep_Exit(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                const UNS08* pubData, UNS32 ulLen);
void ProgrammingFPGADoStep_Error(ST_PROGRAMMING_FPGA* pstItem, const QdxModuleHeaderItem* pstHeader,
                                 const UNS08* pubData, UNS32 ulLen);

}  // namespace sysfw
