// SSI interface: an SSI encoder with sin/cos tracks on SPI3's lines. One
// 32-clock frame in every second TIM9 interrupt (armed, started by TIM4's
// compare 4, decoded at the next), its parity and status bits checked, the
// position handed to the evaluation in the EnDat position record; the
// framework's command slots served in the background loop. The encoder's
// identity is fixed.
#pragma once
#include "Encoder/HwDrv/src/EnDat.h"
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct ST_SSI {
  UNS64 udEnPos, udEnPosAlt;  // last and previous position
  UNS64 udEnPosSave;          // position handed to a read job
  UNS64 udMask;               // the 27 data bits
  UNS64 udRxPosData;          // raw word of the last frame
  UNS16 uwCmdPos;             // a read job waits for the next frame
  UNS16 uwCase;               // step of the read job
  UNS16 uwS0BIT, uwS1BIT, uwS2BIT;
  UNS16 uwDataBits, uwSecialBits, uwDataShift, uwBitShift, uwBitMask, uwPosShift;
};
extern ST_SSI stSsi;
extern ST_ENDAT_RX_DATA stSsiRxData1;
extern UNS16 uwSsiTx[4];
extern UNS16 uwSsiRx[4];
extern UNS16 uwSsiKomstNum;
extern ST_KOMST_IDLE stSsiIdle;
// uwErrorHW bits of the frame check.
constexpr UNS16 SSI_ERR_PARITY = 0x0004, SSI_ERR_S2 = 0x0010;

void SsiAwgInit(EncBaseData_t* pEncBase);
void SsiInitHw();
void SsiStartZyklMode();
void SsiSendClk();
void SsiGetPos();
// Background pass: true when it did anything but count itself as idle.
bool SsiInterface();
// Idle passes after an idle one that the loop took in one step: each counts itself.
void SsiIdlePasses(UNS64 n);

}  // namespace ctlfw
