// Scaling: the conversion rows of stApi.stScaling from the Sercos scaling
// parameters of a parameter set, and the element conversion of the database.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"

namespace sysfw {

struct ST_WICHTUNG {
  UNS16 uwi;            // scaling type (first: the identifier to load)
  UNS16 uwBase;         // factor
  UNS16 uwID32800;      // P-0-0032 main operating mode
  UNS16 uwID32953;      // P-0-0185 encoder type
  UNS16 uwID32771;      // P-0-0003 nominal torque, 0.1 Nm
  SGN16 swExp;          // exponent
  UNS32 ulID79;         // S-0-0079 rotational position resolution
  UNS32 ulID121;        // S-0-0121 gear input revolutions
  UNS32 ulID122;        // S-0-0122 gear output revolutions
  UNS32 ulID123;        // S-0-0123 feed constant, 1e-7 m per revolution
  UNS32 ulIExp;         // 10^-swExp
  UNS32 ulLageAufl;     // position resolution R
  UNS64 udTempZ;        // internal units per external unit: numerator
  UNS64 udTempN;        // denominator
  BOOLEAN boWichtLast;  // position data refer to the load
};

constexpr UNS16 DTH_SCALING_FAILED = 10;

UNS16 DthCheckScaling(UNS16 uwActParSet);
// The same on a table of rows (stApi.stScaling for the firmware).
UNS16 DthCheckScalingRows(ST_SCALING* pstRows, UNS16 uwActParSet);

UNS16 Lagewichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet);
UNS16 Drehzahlwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet);
UNS16 IPOwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet);
UNS16 Momentwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet);
UNS16 Beschleunigungswichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet);
UNS16 CalcWichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSoll, UNS16 uwIst);
UNS32 LoadeWichtung(ST_WICHTUNG* pstW, UNS16 uwSet);
UNS16 GetFaktExp(UNS16 uwFaktor, SGN16* pswExp);
UNS32 POW(SGN32 n);
UNS64 GGT(UNS64 a, UNS64 b);
BOOLEAN GetriebeAktiv(UNS16 uwKind, const ST_WICHTUNG* pstW);

// Element conversion of elements 3-7; ulRichtung 1: internal to bus, 0: bus
// to internal. 0, or -1 for another element.
SGN16 DthWichtung(void* pvData, const NORMBLK* pstNormBlk, UNS32 ulElement, UNS32 ulRichtung);
// The same with the rows given.
SGN16 DthWichtungRows(const ST_SCALING* pstRows, void* pvData, const NORMBLK* pstNormBlk, UNS32 ulElement,
                      UNS32 ulRichtung);

}  // namespace sysfw
