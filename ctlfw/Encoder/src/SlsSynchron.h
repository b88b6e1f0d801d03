// Sensorless operation of synchronous motors: the rotor angle from the back
// EMF (stator-frame EMF from the modelled voltages and measured currents, a
// phase-locked loop on its angle), speed and position integrated from it;
// in pure sensorless mode the start in open loop with an injected current
// until the EMF is large enough, then closed loop; beside an encoder a
// monitor that takes over when the encoder fails. Runs every 62.5 us in
// the slot pfPositionSLS on the record stEncBaseData_SLS.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct ST_SLS {
  UNS16 uwPolFaktor;  // 16384 / number of poles
  UNS16 uwPolPaare;
  UNS16 uwPhi;      // estimated electrical angle
  UNS16 uwPhi1;     // its previous value
  SGN32 slDPhiInt;  // PLL integrator: angle step per tick
  SGN32 slSinDeltaPhiRest1, slSinDeltaPhiRest2;
  SGN16 swDir;         // assumed direction, +1 or -1
  UNS16 uwKWinkelEst;  // estimated commutation angle (per mechanical turn)
  SGN16 swObsShift1, swObsShift2;
  SGN32 slObsShiftMask1, slObsShiftMask2;
  UNS16 uwCnt;  // ticks moving against swDir
  UNS32 ulEMK, ulEMKFilt;
  UNS16 uwMaxDeviation;  // allowed difference to the encoder (0: no monitoring)
  UNS16 uwDeviationOKCnt;
  SGN16 swTorqueSet, swTorqueRamp;
  SGN32 slDz;  // speed, 0.0001 rpm
  UNS32 ulEMKFaktor;
  UNS16 uwCntOpenLoopError, uwCntOpenLoop;
  SGN32 slLage;
  SGN16 swLageRest;
  UNS16 uwWinkel_OL_Alt;
  UNS16 uwIdSollOpenLoop;
  UNS16 uwVoltScale;
  void (*pfSLS)(EncBaseData_t*);
};
extern ST_SLS stSls;

struct ST_EMK {
  SGN16 swIalpha1, swIbeta1;
  SGN16 swUalpha1, swUbeta1, swUalpha2, swUbeta2;
  SGN32 slEMKalpha, slEMKalpha1, slEMKalpha2;
  SGN32 slEMKbeta, slEMKbeta1, slEMKbeta2;
  SGN32 slEMKalphaFilt, slEMKbetaFilt;
  UNS32 ulRs, ulLs, ulLsAct;
  UNS16 uwLsFact;
};
extern ST_EMK stEmk;

// uwStatus bits.
constexpr UNS16 SLS_EMK_OK = 0x0001, SLS_ACTIVE = 0x0002, SLS_TAKEN_OVER = 0x0004, SLS_BRAKING = 0x0008,
                SLS_OPEN_LOOP = 0x0010, SLS_OPEN_LOOP_ENTERED = 0x0040, SLS_TAKE_OVER_REQ = 0x0080;

struct ST_SLS_GL {
  UNS16 uwStatus;
  UNS16 uwErrorStat;  // bit 0: a start-up error reported
};
extern ST_SLS_GL stSlsGl;

void SyncSlsInit();
void SyncSlsAuswertungPWMOff(EncBaseData_t* vp);
void SyncSlsAuswertungPWMOn(EncBaseData_t* vp);
void CalcEMK();
void SyncSlsObserver();
void TorqueRamp();
void EncoderMonitoring(EncBaseData_t* vp);
void SetSyncSlsActive();
void OpenLoop(EncBaseData_t* vp);
void ClosedLoop(EncBaseData_t* vp);
// 250 us: the inductance's saturation.
void AdaptLs();

}  // namespace ctlfw
