#include "Modules/HwAbstraction.h"

#include "platform/netx51/asic.h"

namespace sysfw {

// Outputs by read-modify-write of the HIF PIO output word.
void HW_SetPio(UNS32 ulPio, BOOLEAN boHigh) {
  if (ulPio < 32 || ulPio > 85) return;
  const UNS32 w = (ulPio - 32) / 32;
  const UNS32 ulMask = 1u << ((ulPio - 32) % 32);
  auto* pHif = netx51::HifIoCtrl();
  if (boHigh) pHif->aulHif_pio_out[w] |= ulMask;
  else pHif->aulHif_pio_out[w] &= ~ulMask;
}

BOOLEAN HW_GetPio(UNS32 ulPio) {
  if (ulPio < 32 || ulPio > 85) return 0;
  const UNS32 w = (ulPio - 32) / 32;
  return (netx51::HifIoCtrl()->aulHif_pio_out[w] >> ((ulPio - 32) % 32)) & 1u;
}

}  // namespace sysfw

namespace sysfw {

ST_HW_IF stHwIf[HW_IF_COUNT];

namespace {
// Record index of each kind.
constexpr UNS32 kHwIfSlot[HW_IF_COUNT] = {2, 0, 1, 3, 4};
}  // namespace

SGN16 HW_GetMyInterface(SGN32 uwIf, ST_HW_IF** pstIf, UNS16* puwDevice) {
  if (uwIf < 0 || uwIf >= static_cast<SGN32>(HW_IF_COUNT)) {
    if (pstIf != nullptr) *pstIf = nullptr;
    return -1;
  }
  if (pstIf != nullptr) *pstIf = &stHwIf[kHwIfSlot[uwIf]];
  if (puwDevice != nullptr) *puwDevice = 1;
  return 0;
}

}  // namespace sysfw
