// The firmware's toolbox: helper senders, cams, edge and bit helpers, the
// CRC, decimal text, sorting, setters of stApi, the interpolator ring writer
// and busy waits.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "common/SpiLink.h"
#include "common/types.h"

namespace sysfw {

// Helper senders: post one job without waiting; 1 posted, 0 addressee
// missing or no memory.
UNS32 QDX_SetTimeout(UNS32 ulClientModulNr, UNS16 uwClientInstance, UNS32 ulTimeBase, UNS32 ulTimeout);
UNS32 QDX_ClrTimeout(UNS32 ulClientModulNr, UNS16 uwClientInstance);
UNS32 QDX_SetControlBits(UNS32 ulControlBits);
UNS32 QDX_ClrControlBits(UNS32 ulControlBits);
UNS32 QDX_ResetRouting(UNS32 ulClientModulNr, UNS16 uwClientInstance);

// Shared-state setters.
void QDX_SetDataExchangeMode(BOOLEAN boMode);
void QDX_SetSetpoint();
UNS16 QDX_GetAddress(UNS16* puwAddress);
void QDX_SetIpoSetpoint(SGN32 slIpoSetpoint, SGN32 slIpoSetpointOld, UNS16 uwiCicle);

// Cams.
SGN16 QDX_AddCam(UNS16 Type, UNS08* Port, UNS08 Bit);
SGN16 QDX_SetCam(UNS16 Type, UNS16 Flanke);
void QDX_CamTransfer();

// Edge and bit helpers.
UNS16 CheckFlanke16(UNS16* puw_alt, const UNS16* puw_neu, UNS16 uw_bit);
UNS16 CheckFlanke32(UNS32* pul_alt, const UNS32* pul_neu, UNS32 ul_bit);
UNS16 CheckBitMessage(const ST_MODUL_MESSAGE* pstMessage);
void GlitchFilter(const UNS16* puwBitFieldIn, UNS16 uwBitNrIn, UNS16* puwBitFieldOut, UNS16 uwBitNrOut, UNS16* puwCnt,
                  UNS16 uwTime);

UNS16 QDX_Convert2Ascii(const void* pubSrc, SGN08* pubDest, UNS16 uwCntSign, UNS16 uwCode, UNS16 uwKomma, UNS16 uwScal);
// Text of a number as printf's "%*ld" and "%0*lX" make it (the firmware
// links no printf): right-aligned in at least uwWidth places (spaces before a
// decimal, zeros before upper-case hex digits), cut to ulSize - 1 characters
// and ended by a zero byte; returns the characters written.
UNS32 QDX_FormatDecimal(SGN32 slValue, UNS16 uwWidth, char* pcOut, UNS32 ulSize);
UNS32 QDX_FormatHex(UNS32 ulValue, UNS16 uwWidth, char* pcOut, UNS32 ulSize);
// Length of a text of at most ulMax characters (the bytes up to a zero byte).
UNS32 QDX_TextLength(const char* pc, UNS32 ulMax);
// CRC-16/KERMIT, continuing from and returning *puwChecksum.
void QDX_Checksum(const UNS08* pubBlock, UNS32 ulLen, UNS16* puwChecksum);
void QDX_Sort16(UNS16* puwArray, UNS32 ulCount);
void QDX_Sort32(UNS32* pulArray, UNS32 ulCount);

void QDX_Delay(UNS32 usecs);
void iWaitWithNOPs(UNS32 cnt);

}  // namespace sysfw
