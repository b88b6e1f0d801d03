// Hiperface interface, protocol level: the framework's command slots 0-3
// served in the background loop (position, position setting, the
// initialisation that identifies the encoder from its type label and reads
// the drive data block, memory blocks in the encoder's data fields, reset,
// and the type-label chart's data-field jobs), each over one line
// transaction of HiperfaceDrv.
#pragma once
#include "Encoder/HwDrv/src/HiperfaceDrv.h"
#include "Encoder/src/AbsGeber.h"
#include "common/types.h"

namespace ctlfw {

struct ST_S_MAIN {
  UNS08 ub_komst;  // slot served
  UNS08 ub_zstd;   // step of its job
  ST_KOMST_IDLE stIdle;
};
extern ST_S_MAIN st_s_main;
constexpr UNS16 MAXKOMST_HIPERFACE = 4;
// Slot error codes of this driver beside the framework's.
constexpr UNS16 SINCOS_ERR_NO_DB = 6, SINCOS_ERR_ADR = 17;
// Size code of the drive data block's fields.
constexpr UNS08 SINCOS_FELD_GROESSE = 199;

// Background pass: true when it did anything but count itself as idle.
bool HiperInterface();
// Idle passes after an idle one that the loop took in one step: each counts itself.
void HiperIdlePasses(UNS64 n);
// 1 when the encoder holds the drive data block.
UNS16 HiperfaceDbExists();
// The drive data block's 19 words into stGDB: 1 busy, 0 done, 2 error.
UNS16 ReadIniPara2(void* vp);
void CopyWordToByte(const UNS16* puwWords, UNS08* pubBytes, UNS16 uwBytes);
void CopyByteToWord(const UNS08* pubBytes, UNS16* puwWords, UNS16 uwBytes);

}  // namespace ctlfw
