// Commissioning and display functions: the rotor alignment by current
// injection that finds a synchronous motor's commutation offset (plain and
// with little motion), the commutation check that fits a line through the
// angles the alignment measured, the current-sensor offsets, the mean of
// the correction list P-0-1517 and the filtered torque and power displays.
#pragma once
#include "common/types.h"

namespace ctlfw {

// The commutation check's limits and results; its first 40 bytes are the
// list parameter P-0-1406 (header, limits, results, measured angles), the
// rest the alignment's working data.
struct ST_SWK_CHECK {
  UNS16 uwListSize;
  UNS16 uwListSizeMax;
  SGN16 swMax_m, swMin_m;  // slope x 100
  SGN16 swMax_b;           // offset
  SGN16 swMax_a;           // deviation
  SGN16 swIst_m, swIst_b, swIst_a;
  SGN16 swAuslenkung;   // unit of the applied angle steps
  SGN16 swReserve[10];  // copy of the measured angles
  SGN16 swFaktor;       // swAuslenkung x pole pairs
  UNS16 uwPolpaare;
  SGN16 swPhiSoll[10];  // applied angles
  UNS16 uwPhiIst[10];   // measured angles
  UNS16 uwCase, uwCase2;
  UNS16 uwReady;  // the alignment's data complete
  FLOAT32 LinError, LinRegM, LinRegB, LinRegDet;
};
constexpr UNS16 SWK_CHECK_LIST_BYTES = 40;
static_assert(__builtin_offsetof(ST_SWK_CHECK, swFaktor) == SWK_CHECK_LIST_BYTES);
extern ST_SWK_CHECK stSwkCheck;

// The rotor alignment's state. uw_komsteuer bit 2: with the movement test;
// bit 15 (negative): the alignment runs (the run-up's time-out waits).
struct ST_ROTPOS {
  UNS32 ul_swkommsum;   // d-current ramp, 16.16
  UNS32 ul_swkommend;   // its final value
  UNS32 ul_swkommfakt;  // its increment per call
  UNS16 uw_komcase;
  UNS16 uw_offset;      // found angle (electrical)
  UNS16 uw_swkomzinit;  // dwell in calls
  SGN16 uw_komsteuer;
  UNS16 uw_swkomz;  // timer in calls
  UNS32 ulTimeInitRotorlage;
  SGN16 swTimeTestRotorlage;
  SGN16 swCountsKorrektPosition;
  UNS16 uwMerk1, uwMerk2, uwMerk3, uwMerk4;
  UNS16 uwZaehler;  // steps of the movement test or of a search
  SGN16 swFaktor;   // pole pairs x 10
  UNS16 uwFlag;     // the variant's initial turn is made
  UNS16 uwSwkMerk;  // commutation found in this power cycle
};
extern ST_ROTPOS st_rotpos;

constexpr UNS16 KOMSTEUER_MOVE_TEST = 0x0004;
constexpr UNS16 KOMSTEUER_RUNNING = 0x8000;

// Called at step 2 of the drive initialisation.
void InitRotorAusrichten();
void InitSwkCheck();
// One step per 250 us while the controller enable is on: 1 running, 0
// finished, 2 stopped (enable off, manual brake mode, an abort).
UNS16 RotorAusrichten();
UNS16 RotorAusrichtenBewegArm();
void AbbruchRotorAusrichten(UNS16 Info);
// Background step of the commutation check: true when the pass did anything.
bool SwkCheck();
// Straight line y = M x + B through n points: 0, -1 (fewer than 3 points),
// -2 (singular).
SGN16 CalcLinReg(FLOAT32* pLinError, FLOAT32* pLinRegM, FLOAT32* pLinRegB, FLOAT32* pLinRegDet, UNS16 n, const SGN16* x,
                 const UNS16* y);

void GetCurrOffsets();      // 1 ms
void FilterAnzeigewerte();  // 1 ms
bool CalcOffset();          // background: true when the pass did anything
// Every writer of the correction list's 256 data words calls this: the
// background loop sums them again only after a change.
void MarkOffsetListChanged();

}  // namespace ctlfw
