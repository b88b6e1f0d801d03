// Hardware abstraction: the one driver interface record of the five drivers
// and their lookup by kind, and the board signals on the chip's
// host-interface PIO lines.
#pragma once
#include "common/types.h"

namespace sysfw {

// HIF PIO lines: 32-63 are bits 0-31 of word 0, 64-85 bits 0-21 of word 1.
constexpr UNS32 PIO_CS_GSEEP = 2;  // line 2 of the serial-flash unit's PIO
constexpr UNS32 PIO_CS_P3 = 32;
constexpr UNS32 PIO_CS_P4 = 34;
constexpr UNS32 PIO_EF_EN_P1 = 35;
constexpr UNS32 PIO_BA2 = 36;
constexpr UNS32 PIO_PISEL = 37;
constexpr UNS32 PIO_BA3_Stat = 38;
constexpr UNS32 PIO_BA1 = 40;
constexpr UNS32 PIO_LED_H1_ROT = 41;
constexpr UNS32 PIO_LED_H1_GRUEN = 42;
constexpr UNS32 PIO_CAN_MNS = 43;
constexpr UNS32 PIO_RBR = 46;
constexpr UNS32 PIO_ALU = 47;
constexpr UNS32 PIO_HW_CODE0 = 48;
constexpr UNS32 PIO_DIP1 = 56;
constexpr UNS32 PIO_FELDBUS0 = 64;
constexpr UNS32 PIO_FELDBUS1 = 65;
constexpr UNS32 PIO_BOOT0 = 66;
constexpr UNS32 PIO_BOOT1 = 67;
constexpr UNS32 PIO_PGT_CANTOR = 68;
constexpr UNS32 PIO_USB_CONNECT = 70;
constexpr UNS32 PIO_POPTSEL = 71;
constexpr UNS32 PIO_BTW = 74;
constexpr UNS32 PIO_BTM = 75;
constexpr UNS32 PIO_BTE = 76;
constexpr UNS32 PIO_CTRL1_HDL = 77;
constexpr UNS32 PIO_CTRL1_HDH = 78;
constexpr UNS32 PIO_LED_H3_STATUS_GRUEN = 79;
constexpr UNS32 PIO_LED_H3_STATUS_ROT = 80;
constexpr UNS32 PIO_XWIF = 81;
constexpr UNS32 PIO_EFL = 82;
constexpr UNS32 PIO_EFH = 83;

void HW_SetPio(UNS32 ulPio, BOOLEAN boHigh);
BOOLEAN HW_GetPio(UNS32 ulPio);

UNS32 HW_IsSafetyCard();
SGN16 HW_AddressSwitch(UNS16* puwSwitch);
SGN16 HW_SysInit(UNS32 ulProduktcode, UNS16 uwJob);
void HW_SetClrIoMask(UNS16 uwCode, UNS16 uwBitNr, UNS16* puwMask);
SGN16 HW_CheckAbstraction();
SGN16 HW_SafetySwitch();
SGN16 HW_EnableEncoder();
void QDX_ETC_SetLedRunOn();
void QDX_ETC_SetLedRunOff();
void QDX_ETC_SetLedErrOn();
void QDX_ETC_SetLedErrOff();
void QDX_CAN_CanHwSync_ON();
void QDX_CAN_CanHwSync_OFF();

}  // namespace sysfw

namespace sysfw {

// ---- driver interface ----
// Operations return 0 done (or accepted, when a callback follows), 1 busy,
// negative on error. The callback gets (result, offset, count, data, user data).
typedef void (*PF_HW_CALLBACK)(SGN32 slResult, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData);
typedef SGN32 (*PF_HW_RDWR)(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData,
                            PF_HW_CALLBACK pfCallBack);
typedef SGN32 (*PF_HW_CTRL)(UNS16 uwDevice, void* pvUserData, PF_HW_CALLBACK pfCallBack);
typedef SGN32 (*PF_HW_STATUS)(UNS16 uwDevice, UNS32 ulCount, void* pvData);
typedef SGN32 (*PF_HW_LOCK)(UNS16 uwDevice);

struct ST_HW_IF {
  UNS16 uwDevice;
  PF_HW_CTRL pfInit;
  PF_HW_RDWR pfWrFunc;
  PF_HW_RDWR pfRdFunc;
  PF_HW_CTRL pfErase;
  PF_HW_CTRL pfSetProt;
  PF_HW_CTRL pfClrProt;
  PF_HW_STATUS pfGetStatus;
  PF_HW_STATUS pfClrStatus;
  PF_HW_LOCK pfLock;
  PF_HW_LOCK pfUnLock;
};
static_assert(sizeof(ST_HW_IF) == 44);

// Kinds of HW_GetMyInterface and their records.
constexpr SGN32 HW_IF_DRIVE_EEPROM = 0;
constexpr SGN32 HW_IF_I2C_EEPROM = 1;
constexpr SGN32 HW_IF_SECURITY = 2;
constexpr SGN32 HW_IF_UART = 3;
constexpr SGN32 HW_IF_ETHERNET = 4;
constexpr UNS32 HW_IF_COUNT = 5;
extern ST_HW_IF stHwIf[HW_IF_COUNT];

// The record of a driver kind and the device number its clients use; -1 and
// a null record for an unknown kind.
SGN16 HW_GetMyInterface(SGN32 uwIf, ST_HW_IF** pstIf, UNS16* puwDevice);

}  // namespace sysfw
