// EnDat interface: the protocol level's record, the position record the
// evaluations read, the DMA buffers of SPI3, the slice slots and the
// background steps. The protocol and line levels are empty until built:
// the position record stays unset and no job is served.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_ENDAT {
  UNS16 uw_faktor[2];
  FLOAT64 f_mul[2];
  UNS16 uw_analog_dif[2];
  UNS16 uw_offset_a[2];
  SGN32 sl_offset_g[2];
  SGN32 slOffset;
  UNS16 uwOffsetAnalog;
  UNS16 uw_quadrant;
  UNS16 uw_analogwinkel;
  UNS32 ul_mpp;
  UNS16 uwPhiAnalog;
  UNS16 uwPhiKommAkt;  // values latched at the sampling instant by the sin/cos evaluation
  SGN16 swSinAkt, swCosAkt;
  SGN32 slCount;
  SGN32 slXiAkt;
  UNS16 uw_posbits, uw_gebererr, uw_data, ub_job;
  UNS16 uwZykStop;
  SGN32* pSysLiwBildung_Xi;
  SGN64 slPQOffset;
  UNS32 ulEnKomShift;
  UNS32 ulEnPosOld;
};
extern ST_ENDAT st_endat;

// Position record of the data line.
struct ST_ENDAT_RX_DATA {
  UNS16 uwCmd, uwData4, uwData3, uwData2, uwData1, uwData0;
};
// Status bits in uwData1.
constexpr UNS16 EN1_Alarm = 0x0001, EN1_Crc = 0x0002;
// Null until a line level fills it.
extern ST_ENDAT_RX_DATA* pstEndatRxData;

extern UNS16 uwEndatRx[5];
extern UNS16 uwEndatTx[5];
extern void (*pfEndatPosTrans)();
extern void (*pfEndatDataTrans)();

void InitEndat();
void InitEndatAnalogKom();
void InitEndatAnalogLiw();
void EndatInterface();
void EndatCmdInterface();

}  // namespace ctlfw
