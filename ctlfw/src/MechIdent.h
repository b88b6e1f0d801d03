// Mechanics identification (load inertia and friction from blocks of 1 ms
// samples) and the torque-constant adaptation shown as P-0-1351.
#pragma once
#include "common/types.h"

namespace ctlfw {

// One block of sums over ten 1 ms samples: speed n, its change dn, the set
// value's change, torque M and the sign s of n.
struct ST_MECH_DATA {
  SGN64 sllsdn2;    // sum dn^2
  SGN64 sllsndn;    // sum n dn
  SGN64 sllsMdn;    // sum M dn
  SGN64 sllsdn;     // sum dn
  SGN64 sllsdnSet;  // sum dn_set
  SGN64 sllsn;      // sum n
  SGN32 slsM;       // sum M
  SGN64 sllsn2;     // sum n^2
  SGN64 sllsMn;     // sum M n
  SGN64 sllsdnsgn;  // sum s dn
  SGN64 sllsnsgn;   // sum s n
  SGN32 slsMsgn;    // sum M s
  SGN16 swssgn;     // sum s
  SGN16 swssgn2;    // sum s^2
};

struct ST_MECH {
  UNS16 uwn;     // samples still to collect in the measuring block
  UNS08 ubCalc;  // 1: a full block waits for the evaluation
  ST_MECH_DATA* pstMeasure;
  ST_MECH_DATA* pstCalc;
  ST_MECH_DATA stData[2];
  UNS32 ulInvNn;
  SGN16 swM;
  SGN32 sln, slnSet, sln1, sln1Set, sldn, sldnSet;
  SGN16 swsgn;
  // The estimates: inertia, linear and constant friction, holding torque.
  UNS32 ulJ, ulMlin, ulMr;
  SGN32 slMh;
  SGN64 sllSpeedLimit, sllAccLimit;
};
extern ST_MECH stMech;

struct AdapKtItem {
  SGN32 sla, slb, slc, sld;
  SGN64 sllKt;     // present estimate
  UNS16 uwKScale;  // display scale (1000)
};
extern AdapKtItem AdapKt;

void MechAdaptInit();
void StartMeasurement();
void MechData();   // 1 ms
bool MechAdapt();  // background: true when the pass did anything
// a x b with saturation at the 64-bit bounds (see the source for the rule).
SGN64 Mul_32_64_Lim(SGN32 a, SGN64 b);
// The magnitude of the summed torque residual of a parameter set over the
// evaluation block.
SGN64 Q(SGN32 J, SGN32 Mlin, SGN32 Mr, SGN32 Mh);

void KtAdapInit();
// The torque constant from the filtered q voltage, the q current and the
// speed set value (1 ms, at the end of the display filter).
void KtAdap(SGN16 swUq, SGN16 swIq, SGN32 slN);

}  // namespace ctlfw
