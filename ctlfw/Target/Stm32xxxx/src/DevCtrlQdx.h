// Operation modes, ready graph and run-up. The mode table is built from the
// mode parameters; a mode change and the enable sequences are jobs of a
// small mailbox served in the 250 us slice, and the slices apply the
// container switches of the systems they step. The ready graph (5 ms)
// answers CMD_RF with Q_RF once the drive is really enabled; the run-up
// initialises the drive on CMD_SYS_START.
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
  UNS16 uwBaZustand;  // the running job's state; the current class (0-2) between jobs
  UNS16 uwBaZustandSpg;
  const UNS16* puwBaTbl;  // transition pair {at the start, at the completion}
  UNS16 uwTiefZustand;
  BOOLEAN boAuftAktiv;  // a job is being served
  UNS16 uwTiefCase;
  UNS16 uwTiefZaehl;
  UNS16 uwTiefDiw;
  UNS16 uwLageMerk;
  UNS16 uwAktBa;    // the configured row, kept over the run-up
  UNS16 uwHlZaehl;  // steps of the current-controller tuning
};

// One mailbox slot per user (1 ready graph and run-up, 2 command channel
// and 1 ms slice, 3 drive run-up after a download).
struct AZAWM {
  UNS16 uwTime;
  UNS16 uwAktBa;  // target mode row
  UNS16 uwInfo;   // 1 in the ready graph's slot aborts the running job
};
struct KOMST {
  UNS08 ub_hscode;  // 0 free, 1 pending, 2 done, 3 failed, 4 error
  UNS08 ub_auft;
  AZAWM* puw_blkadr;
  UNS08 ub_ercode;
  UNS08 ub_info;
  UNS16 uw_timeout;
};
constexpr int AWM_SLOTS = 4;
constexpr UNS08 AWM_FREE = 0, AWM_PENDING = 1, AWM_DONE = 2, AWM_FAILED = 3, AWM_ERROR = 4;
// Jobs: 2/3 the two phases of a mode change, 4 run-up, 5 run-down, 7 brake
// release and completion, 8 speed-zero stop; 0 and 6 answer done at once.
constexpr UNS16 AWM_JOB_BA1 = 2, AWM_JOB_BA2 = 3, AWM_JOB_HOCHLAUF = 4, AWM_JOB_TIEFLAUF = 5, AWM_JOB_HLMANAGER = 7,
                AWM_JOB_DZR0 = 8;
constexpr UNS16 AWM_OK = 0, AWM_BUSY = 1, AWM_FAIL = 0xFFFF;

// The ready graph's record.
struct GRF {
  UNS16 uwFlag;
  UNS16 uwRcase;  // state
  UNS16 uwScase;
  UNS16 uwRtime;  // 5 ms ticks in a waiting state
  UNS16 uwStime;
  UNS16 uwErr;
};

// Error codes of the ready graph (module 4 / 5).
constexpr UNS16 RGRF_TOUTERR = 45, RGRF_DEFAULT = 40, RGRF_HLTOUT = 34, RGRF_TLERR = 35, RGRF_TUNETOUT = 21;

constexpr int BA_ROWS = 14;
constexpr UNS16 BA_ROW_TORQUE0 = 10, BA_ROW_SPEED0 = 11, BA_ROW_SLS = 7;

extern ST_BA_LISTE stBaListe;
extern ModBaBlockItem ModBaBlock[BA_ROWS];
extern ModBaBlockItem ModBaBlockSpg;
extern ST_BA_BLOCK stBaBlock[BA_ROWS];
extern ST_BA_BLOCK stBaBlockspg;
extern ST_AWMDAT stAwmDat;
extern KOMST stAwmkomst[AWM_SLOTS];
extern AZAWM st_azawm[AWM_SLOTS];
extern UNS16 uwi_teiln;
extern GRF stGrf;

void InitBa();
void InitBaBlock();
// The mailbox call of every user (1 ready graph, 2 command channel, 3 run-up):
// enters the job into a free slot (1), 1 while it runs, then once 0 done,
// 0xFFFF failed or 42 error, which frees the slot. uw_art 1 from the ready
// graph aborts the job running in its slot.
UNS16 DrvAwm(UNS16 uw_user, UNS16 uw_job, UNS16 uw_banr, UNS16 uw_art);
void AwmMain();
// The jobs: 0 done, 1 busy, 0xFFFF failed.
UNS16 Ba_manager1(UNS16 slot);
UNS16 Ba_manager2();
UNS16 Hochlauf(UNS16 slot);
UNS16 Tieflauf();
UNS16 Ba_hlmanager();
UNS16 Dzr0();
void BaChTorqCtrl();
void BaChSpeedCtrl();
void BaChPosCtrl();
void BaChTorqLim();
UNS16 RdSeepCtrlPar(UNS16 x);
void RGraph();
// Background pass: true when it did anything (false: the idle pass, which changes nothing).
bool SystemHochlauf();

}  // namespace ctlfw
