// Board signals on the chip's host-interface PIO lines.
#pragma once
#include "common/types.h"

namespace sysfw {

// HIF PIO lines: 32-63 are bits 0-31 of word 0, 64-85 bits 0-21 of word 1.
constexpr UNS32 PIO_LED_H1_ROT = 41;
constexpr UNS32 PIO_LED_H1_GRUEN = 42;
constexpr UNS32 PIO_RBR = 46;
constexpr UNS32 PIO_ALU = 47;
constexpr UNS32 PIO_HW_CODE0 = 48;

void HW_SetPio(UNS32 ulPio, BOOLEAN boHigh);
BOOLEAN HW_GetPio(UNS32 ulPio);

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
