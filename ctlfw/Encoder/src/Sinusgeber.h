// Sin/cos encoder evaluation: the quadrature counter of the squared tracks
// refined by the arctangent of the analogue tracks into 8192 steps per
// signal period, the commutation angle from it, and the latch of the
// analogue state beside a digital absolute read.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;
struct EncConfigData_t;

struct ST_ENCODER {
  UNS16 uwVerschieb;  // phase of the quadrature counter against the analogue quadrant
  SGN32 slCountAlt;
  UNS32 ulCountModulo;
  UNS16 uwEndatMerk;  // a latch was taken in the last tick
  SGN32 slSum;        // remainder of the commutation accumulator
  UNS16 uwKomm;
  UNS32 ulImpz;  // commutation divisor
};
extern ST_ENCODER stEncoder;

extern const UNS16 usArcTanTab[65];
extern const SGN16 sPhiTab[8];
extern const SGN16 sVzTab[8];
extern const SGN32 SinQuadKorrTab[16];

// Squared magnitude above which the tracks count as present.
constexpr UNS32 SIN_AMPL_MIN = 11464995;
// uwErrorHW bits of the sin/cos evaluation: amplitude too low, impossible quadrant.
constexpr UNS16 ERR_HW_SIN_AMPL = 0x0001, ERR_HW_SIN_QUAD = 0x0008;
// stHwCheck.uwHwc1 bit: encoder monitoring enabled.
constexpr UNS16 HWC1_ENC_MON = 0x0008;

void InitSinusgeber();
void SinusgeberAuswertung(EncBaseData_t* vp);
// Angle within the signal period (65536) of the tracks s, c.
UNS16 SinCosWinkel(SGN16 s, SGN16 c);
void InitSinKomm();
void InitSinDzr(UNS16 Inst, EncConfigData_t* vp);
UNS32 KliwSin(UNS32 ulAufloesung);
void InitSinLage(UNS16 Inst, EncConfigData_t* vp);
UNS16 SinGeberSearch();
// Track state 0-3 from the squared tracks (PA0 cosine, PA1 sine).
UNS16 GetTrackState(UNS32 ulIdr);

}  // namespace ctlfw
