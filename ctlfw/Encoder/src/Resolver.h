// Resolver evaluation: an angle-tracking loop on the demodulated tracks of
// the resolver input (every 62.5 us), the amplitude trim of the two tracks
// (1 ms) and the resolver's speed and position set-up.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;
struct EncConfigData_t;

struct ST_RESOLVER {
  SGN16 swSin, swSinI, swCos, swCosI;  // the tracks at the two excitation half-waves
  SGN16 swRSin, swRCos;                // demodulated tracks
  SGN16 swTrSin, swTrCos;              // sine and cosine of the tracked angle
  UNS16 uwPIKp, uwPIKi;
  SGN32 slPITi;
  UNS16 uwTrTheta;  // tracked angle, 65536 per electrical revolution of the resolver
  SGN32 slLage;     // accumulated angle
  SGN32 slLageRest;
  SGN32 slSpeed;
  SGN32 slDiwRest;   // speed below the step of the position difference (kept)
  UNS16 uwZeiger;    // squared signal magnitude
  UNS16 uwAmplStat;  // extremes collected: bit 0 cos max, 1 cos min, 2 sin max, 3 sin min
  SGN16 swSinP, swSinN, swCosP, swCosN;
  SGN16 swAbglF;   // gain of the sine track, 4096 = 1
  SGN16 swAbglF1;  // the same before the direction sign
  SGN16 swAbglFilt[9];
  UNS16 uwFiltCount;
  UNS16 uwLatchState;  // half-wave of the current sample
  SGN16 swSinFilt1, swSinFilt2, swSinFilt3, swCosFilt1, swCosFilt2, swCosFilt3;
  UNS32 ulPosM;
  SGN32 slLageI32Old;
  SGN16 swRSinAbgl, swRCosAbgl;
  SGN32 slLageI32;
  UNS16 uwTrThetaAlt, uwFiltCounAbgl, uwSampCount, uwZeigerAlt, uwTunCase, uwTunZaehl;
};
extern ST_RESOLVER stResolver;

struct ST_RESOLVER_GL {
  UNS16 uwTunFlag;
  UNS16 uwHFlag;  // tracks read directly as a sin/cos pair
};
extern ST_RESOLVER_GL stResolverGl;

// uwErrorHW bit of the resolver: signal lost.
constexpr UNS16 ERR_HW_RES_LOST = 0x0002;

void InitResolver();
void ResolverLatchPhase();
void ResolverAuswertung(EncBaseData_t* vp);
void ResAmpAbgl();
void InitResDzr(UNS16 Inst, EncConfigData_t* vp);
UNS32 KliwRes(UNS32 ulAufloesung);
void InitResLage(UNS16 Inst, EncConfigData_t* vp);
void InitResKomm();
UNS16 ResSearch();

}  // namespace ctlfw
