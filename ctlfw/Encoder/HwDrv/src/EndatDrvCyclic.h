// EnDat line level: SPI3 as master with DMA, a transfer started by TIM4's
// compare 4 a fixed number of ticks after it is armed; parameter frames in
// the 1 ms slice, position frames in the TIM9 interrupt, the CRC-5.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_E_OEM {
  UNS16 uw_oem1, uw_oem2;
  UNS16 uw_start[4], uw_size[4], uw_bereich[4];
};

struct ST_TI_ENDAT {
  UNS16 uwReady;   // parameter transfer finished
  UNS16 uwNewPos;  // a single position arrived
  UNS16 uwCrcBit, uwErrBit;
  UNS16 uwSendData1, uwSendData2;
  UNS16 uwEmpfData1, uwEmpfData2;
  UNS32 ulEnPos;
  UNS16 uwTime;
  UNS16 uwPosRun;  // cyclic position transfer wanted
  UNS16 uwCnt, uwState;
  ST_E_OEM st_oem;
  UNS16* puwData;
  UNS16 uwZyklAkt;  // cyclic mode running
  UNS16 uwEmpfCRC;
  UNS32 ulEmpfData;
  UNS16 uwEmpfBits, uwPosBits, uwPosShift;
  UNS64 udMaske, udEnPos, udEnPosAlt, udEmpfPosData;
  void (*pfEndatNextFkt)();
  UNS16 uwStateZM;
};
extern ST_TI_ENDAT TI_Endat;

// TIM4 ticks from arming to the start of a transfer.
constexpr UNS16 ENDAT_ARM_POS = 640, ENDAT_ARM_PAR = 2112;
// TIM4 counts below which a cyclic chain may start (the first 62.5 us).
constexpr UNS32 ENDAT_SYNC_WINDOW = 5249;

void EndatEmpty();
// Arms a transfer of n words on SPI3 (set up as ulCr1) with DMA from puwTx
// into puwRx, started ticks after now by TIM4's compare 4.
void Spi3Arm(UNS16* puwRx, UNS16* puwTx, UNS16 n, UNS16 ticks, UNS32 ulCr1);
// The unit stopped, its clock resting as ulCr1 sets it.
void Spi3Release(UNS32 ulCr1);
void EndatInitHw();
void EndatSupply(bool on);
// Line steps.
void EndatData(UNS16 uwCmd, UNS16 uwData);
void EndatSendData();
void EndatPos();
void EndatStartZyklMode();
void EndatStopZyklMode();
void EndatSendPosSync();
void EndatSendPosFirst();
void EndatGetPosEnd();
void EndatPosEnd();
void EndatPowerOn();
void EndatFpgaReset();
// TIM4 compare 4: the armed transfer starts.
void EndatTim4Compare();

// CRC-5 over the n bits of v (first bit sent most significant): table form.
UNS08 EndatCrc5(UNS64 v, UNS16 n);

}  // namespace ctlfw
