// Operation modes, ready graph and run-up. The mode table is built from the
// mode parameters; a mode change applies the target row's container
// selections through the slices' switch functions. The run-up initialises
// the drive on CMD_SYS_START, the enable releases the pulses on CMD_RF.
#pragma once
#include "common/types.h"

namespace ctlfw {

// Combine indices of one operation mode's containers.
struct ModBaBlockItem {
  SGN16 MBegSwq, MstSwq, Swq, DzFipo, Rampe, Iwq, Sollwert2, Sollwert, Sak, Sak2, Fipo2, Lageregler;
};
struct ST_BA_BLOCK {
  UNS16 uwLrSchalter;
  UNS16 uwBaIndex;  // class: 0 torque, 1 speed, 2 position
};
struct ST_BA_LISTE {
  UNS32 ulBaAkt[14];
};
struct ST_AWMDAT {
  UNS16 uwBaZustand;  // current class between jobs
  UNS16 uwBaZustandSpg;
  const UNS16* puwBaTbl;
  UNS16 uwAktBa;
};

constexpr int BA_ROWS = 14;
constexpr UNS16 BA_ROW_TORQUE0 = 10, BA_ROW_SPEED0 = 11;

extern ST_BA_LISTE stBaListe;
extern ModBaBlockItem ModBaBlock[BA_ROWS];
extern ModBaBlockItem ModBaBlockSpg;
extern ST_BA_BLOCK stBaBlock[BA_ROWS];
extern ST_BA_BLOCK stBaBlockspg;
extern ST_AWMDAT stAwmDat;

void InitBa();
void InitBaBlock();
// The mailbox call of every user (1 ready graph, 2 command channel, 3 run-up):
// 0 done, 1 busy, 0xFFFF failed.
UNS16 DrvAwm(UNS16 uw_user, UNS16 uw_job, UNS16 uw_banr, UNS16 uw_art);
void AwmMain();
void BaChTorqCtrl();
void BaChSpeedCtrl();
void BaChPosCtrl();
void BaChTorqLim();
UNS16 RdSeepCtrlPar(UNS16 x);
void RGraph();
void SystemHochlauf();

// Gate drive of the power stage: PE2 set = disabled.
void PowerStageGate(BOOLEAN boEnable);

}  // namespace ctlfw
