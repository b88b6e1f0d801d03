// The netX's own serial NOR flash on the link's SPI unit (the link stopped
// meanwhile): identify the chip, read, unprotect, program page by page and
// erase 64 KB blocks. Nothing below the data area (the boot program's first
// 128 KB) is written or erased. The sectors a write or an erase unprotected
// are protected again when it ends, and every busy wait is bounded.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS32 SEEP_CHIP_UNKNOWN = 0x5555AAAAu;
constexpr UNS32 SEEP_PAGE = 256, SEEP_SECTOR = 0x10000;

extern UNS32 ulFlashBeginnDataArea;
extern UNS32 ulFlashHighestAdr;
extern UNS32 ulFlashChipTyp;
// The error bit of the last page program or block erase.
extern BOOLEAN boSeepEraseProgError;

// 0, or -1 for an unknown chip (the range then stays empty).
SGN32 iSpiBootSeepInit();
UNS32 iSpiBootSeepMDID();
SGN32 iSpiBootSeepCheckFlashChiptyp(UNS32 ulId);
SGN32 iSpiBootSeepReadData(UNS32 ulAddress, UNS32 ulCount, UNS08* pubDest);
// 0, or: -1 end beyond the chip, -2 start in the boot area, -11..-13 unprotect
// (below the data area, write enable refused, still protected), -21..-24 and
// -40 programming (piece too long, sector protected, piece crosses a page,
// write enable refused, not taken or the error bit set), -31 a sector not
// protected again.
SGN32 iSpiBootSeepWriteData(UNS32 ulAddress, UNS32 ulCount, const UNS08* pubSource);
// 0, or: -1 start in the boot area, -2 end beyond the chip, -3 unprotect
// failed, -4 block erase failed (refused, timed out or the error bit set),
// -5 a sector not protected again.
SGN32 iSpiBootSeepErase(UNS32 ulAddress, UNS32 ulCount);

// Steps.
UNS08 iSpiBootSeepRDSR();
SGN32 iSpiBootSeepWREN();
SGN32 iSpiBootSeepWRDI();
UNS08 iSpiBootSeepRSPR(UNS32 ulAddress);
SGN32 iSpiBootSeepUPS(UNS32 ulAddress);
SGN32 iSpiBootSeepPS(UNS32 ulAddress);
SGN32 iSpiBootSeepBPP(UNS32 ulAddress, UNS32 ulCount, const UNS08* pubSource);
SGN32 iSpiBootSeepBExK(UNS32 ulAddress, UNS08 ubCommand);
void iWakeFromDeepPowerDown();

}  // namespace sysfw
