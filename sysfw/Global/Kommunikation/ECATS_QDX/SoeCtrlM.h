// The SoE control module "SoE_CtrlM" (5 ms slot). Built so far: its Init,
// which reads the product code and chooses the slave information image, and
// the station alias; the control-word jobs answer -4. The status-bit
// functions that the 250 µs hook calls do nothing yet.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

struct ST_SOE_CTRLM {
  ST_MODUL_DATA stModul;
  UNS16 uwInitState;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
};
extern ST_SOE_CTRLM stSoeCtrlM;

void QDX_SoE_CtrlM(void* pvModulDir);

void SoE_SetDriveStateBits();
void SetC3DBits();
void SetStatusBits();
void RealTimeCtrlStatBits();

}  // namespace sysfw
