/*
 * Maps board line numbers to bits of the two HIF PIO output words and builds the LED and start-up
 * functions on them. It also checks the configured I/O masks for conflicts and hands out driver
 * records by kind from one shared table, which drivers fill and clients call through.
 */
#include "Modules/HwAbstraction.h"

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "platform/netx51/asic.h"
#include "platform/rcx/rX.h"

namespace sysfw {

// Outputs by read-modify-write of the HIF PIO output word. The link's fast
// interrupts drive the safety card's chip selects in word 0 too: interrupts
// are held off between the read and the write, so theirs is not undone.
void HW_SetPio(UNS32 ulPio, BOOLEAN boHigh) {
  if (ulPio < 32 || ulPio > 85) return;
  const UNS32 w = (ulPio - 32) / 32;
  const UNS32 ulMask = 1u << ((ulPio - 32) % 32);
  auto* pHif = netx51::HifIoCtrl();
  const UNS32 ulSaved = netx51::NX51_IrqFiqLock();
  if (boHigh)
    pHif->aulHif_pio_out[w] |= ulMask;
  else
    pHif->aulHif_pio_out[w] &= ~ulMask;
  netx51::NX51_IrqFiqRestore(ulSaved);
}

BOOLEAN HW_GetPio(UNS32 ulPio) {
  if (ulPio < 32 || ulPio > 85) return 0;
  const UNS32 w = (ulPio - 32) / 32;
  return (netx51::HifIoCtrl()->aulHif_pio_out[w] >> ((ulPio - 32) % 32)) & 1u;
}

UNS32 HW_IsSafetyCard() { return HW_GetPio(PIO_PISEL); }

SGN16 HW_AddressSwitch(UNS16* puwSwitch) {
  UNS16 uw = 0;
  for (UNS32 i = 0; i < 8; i++)
    if (!HW_GetPio(PIO_DIP1 + i)) uw = static_cast<UNS16>(uw | (1u << i));
  *puwSwitch = uw;
  return 0;
}

SGN16 HW_SysInit(UNS32 ulProduktcode, UNS16 uwJob) {
  (void)ulProduktcode;
  // Without bit 0 nothing happens. The status is set only after the pulse has ended, and the sleep
  // needs a task as caller.
  if (uwJob & 1u) {
    HW_SetPio(PIO_RBR, 0);
    rX_SysSleepTask(1);
    HW_SetPio(PIO_RBR, 1);
    QDX_SetStatusInt(STATUS_INT_HW_SYS_INIT);
  }
  return 0;
}

// Other bits stay as they are: code 1 with bit 3 turns 0x0001 into 0x0009.
void HW_SetClrIoMask(UNS16 uwCode, UNS16 uwBitNr, UNS16* puwMask) {
  if (uwCode)
    *puwMask = static_cast<UNS16>(*puwMask | (1u << uwBitNr));
  else
    *puwMask = static_cast<UNS16>(*puwMask & ~(1u << uwBitNr));
}

SGN16 HW_CheckAbstraction() {
  const ST_IO_HW& st = stApi.stIo;
  UNS32 k = 0;
  // Only the first conflict is reported, an input/output overlap before equal switches. A value of
  // 0 does not count as a match.
  if (st.uwEaInMask & st.uwEaOutMask)
    k = 2;
  else if ((st.uwLimitSwitchPos != 0 && st.uwLimitSwitchPos == st.uwSetpointStopPos) ||
           (st.uwLimitSwitchNeg != 0 && st.uwLimitSwitchNeg == st.uwSetpointStopNeg))
    k = 3;
  if (k == 0) return 0;
  QDX_SetError(ERR_SRC_BAV, 175, KONFIG_FEHLER, k, 0, 0, 0);
  return -1;
}

SGN16 HW_SafetySwitch() { return 0; }
SGN16 HW_EnableEncoder() { return 0; }
// The LEDs are active low: 0 lights them.
void QDX_ETC_SetLedRunOn() { HW_SetPio(PIO_LED_H3_STATUS_GRUEN, 0); }
void QDX_ETC_SetLedRunOff() { HW_SetPio(PIO_LED_H3_STATUS_GRUEN, 1); }
void QDX_ETC_SetLedErrOn() { HW_SetPio(PIO_LED_H3_STATUS_ROT, 0); }
void QDX_ETC_SetLedErrOff() { HW_SetPio(PIO_LED_H3_STATUS_ROT, 1); }
void QDX_CAN_CanHwSync_ON() {}
void QDX_CAN_CanHwSync_OFF() {}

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
  // Records are not in the order of the kinds: kind 0 is record 2, so clients must not index
  // stHwIf by kind.
  if (pstIf != nullptr) *pstIf = &stHwIf[kHwIfSlot[uwIf]];
  if (puwDevice != nullptr) *puwDevice = 1;
  return 0;
}

}  // namespace sysfw
