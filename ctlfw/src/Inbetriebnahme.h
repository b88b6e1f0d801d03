// Commissioning functions: empty steps until they are built, but for the
// torque display (RT_Stat.swTorqAct) of FilterAnzeigewerte.
#pragma once
#include "common/types.h"

namespace ctlfw {

// The commutation check's limits and results; its first 40 bytes are the
// list parameter P-0-1406 (header, limits, results, measured angles).
struct ST_SWK_CHECK {
  UNS16 uwListSize;
  UNS16 uwListSizeMax;
  SGN16 swMax_m, swMin_m, swMax_b, swMax_a;
  SGN16 swIst_m, swIst_b, swIst_a;
  SGN16 swAuslenkung;
  SGN16 swReserve[10];
};
constexpr UNS16 SWK_CHECK_LIST_BYTES = 40;
extern ST_SWK_CHECK stSwkCheck;

// Commutation finding: the result of the rotor alignment and whether it
// has run in this power cycle; uw_komsteuer negative holds the run-up's
// time-out while a commissioning function owns the drive.
struct ST_ROTPOS {
  SGN16 uw_komsteuer;
  UNS16 uwSwkMerk;
  UNS16 uw_offset;
  UNS16 uwFlag;  // commutation found
};
extern ST_ROTPOS st_rotpos;

// Rotor alignment (0 done, 1 busy, 2 failed); they answer done with
// uw_offset 0 until the commissioning functions are built.
UNS16 RotorAusrichten();
UNS16 RotorAusrichtenBewegArm();

void GetCurrOffsets();
void FilterAnzeigewerte();
void CalcOffset();
void SwkCheck();
void InitRotorAusrichten();
void InitSwkCheck();

}  // namespace ctlfw
