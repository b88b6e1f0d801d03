/*
 * Drives two boot pins and a reset line in fixed sequences. Both sequences set the pin levels
 * before they let go of the reset, so the levels already stand when the processor starts.
 */
#include "Source/BootSelect.h"

#include "Global/System/Modules/Service.h"
#include "Modules/HwAbstraction.h"
#include "platform/netx51/asic.h"

namespace sysfw {

void BootPinOutput(UNS32 ulPio) {
  // PIO 32 to 85 span two enable words: 66 gives word 1, bit 2. Other numbers change nothing here.
  if (ulPio < 32 || ulPio > 85) return;
  netx51::HifIoCtrl()->aulHif_pio_oe[(ulPio - 32) / 32] |= 1u << ((ulPio - 32) % 32);
}

void SetBootPin(UNS32 ulPio, BOOLEAN boHigh) {
  BootPinOutput(ulPio);
  HW_SetPio(ulPio, boHigh);
}

void SetResetLine(UNS32 ulValue) {
  for (int i = 0; i < 3; i++) netx51::NX51_AsicCtrl_SetResetCtrl(ulValue);
}

void SetBootMode() {
  SetBootPin(BOOT_PIN0_PIO, 0);
  sleep(100);
  SetResetLine(BOOT_RESET_ASSERT);
  sleep(100);
  SetBootPin(BOOT_PIN0_PIO, 1);
  SetBootPin(BOOT_PIN1_PIO, 0);
  sleep(100);
  SetResetLine(BOOT_RESET_RELEASE);
}

void SetNormalMode() {
  SetBootPin(BOOT_PIN0_PIO, 0);
  SetBootPin(BOOT_PIN1_PIO, 0);
  SetResetLine(BOOT_RESET_ASSERT);
  sleep(5);
  SetResetLine(BOOT_RESET_RUN);
}

}  // namespace sysfw
