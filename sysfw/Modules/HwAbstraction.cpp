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
