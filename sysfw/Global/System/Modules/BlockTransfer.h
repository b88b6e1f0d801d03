// The BlockTransfer module's download formats: the module header in front of
// every file and the item of a multi-file container.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

enum EN_FILE_TYPE : UNS32 {
  EN_FILE_TYPE_EXE = 0x12345678,
  EN_FILE_TYPE_DTH = 0x12345679,
  EN_FILE_TYPE_STR = 0x1234567A,
  EN_FILE_TYPE_FACMD = 0x646D6346,
};

// The target family the control-processor and FPGA images carry.
constexpr UNS32 QDX_TARGET_ID = 0x01010101;

struct QdxModuleHeaderItem {
  UNS32 ulType;
  UNS32 ulVersion;
  UNS32 ulTargetId;
  UNS32 ulReserved1;
  char strName[40];
  UNS32 pfInit;
  UNS32 pfMain;
  UNS32 ulSize;  // the file with this header
  UNS32 pulRunLocation;
  UNS32 pulLoadLocation;
  UNS32 ulReserved2[4];
  UNS32 ulCRC;  // low half: the byte sum of the image
};
static_assert(sizeof(QdxModuleHeaderItem) == 96);
static_assert(offsetof(QdxModuleHeaderItem, ulSize) == 64 && offsetof(QdxModuleHeaderItem, ulCRC) == 92);

struct QdxGlobalHeaderItem {
  char chName[40];
  UNS32 ulFileOffset;  // item 0: the product code
  UNS32 ulLength;      // item 0: the table's length
  UNS32 ulBlockSize;
  UNS32 ulCRC;
};
static_assert(sizeof(QdxGlobalHeaderItem) == 56);

}  // namespace sysfw
