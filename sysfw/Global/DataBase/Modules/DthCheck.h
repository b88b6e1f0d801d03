// The element checks of the DataBase module: the order in which a write of
// element 7 is refused, the minimum and maximum check, and the texts of the
// database's result codes (error source 3 of the diagnosis).
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"

namespace sysfw {

// Access results n >= 2 of the element jobs, answered as -(10 + n).
enum : UNS16 {
  DTH_ACC_FAILED = 2,
  DTH_ACC_NOT_ALLOWED = 5,
  DTH_ACC_UNKNOWN = 7,
  DTH_ACC_PARSET = 8,
  DTH_ACC_LENGTH = 10,
  DTH_ACC_TOO_BIG = 11,
  DTH_ACC_TOO_SMALL = 12,
  DTH_ACC_PROTECTED = 13,
  DTH_ACC_NO_ELEMENT = 14,
};
constexpr SGN16 DthAnswerCode(UNS16 n) { return static_cast<SGN16>(-(10 + static_cast<SGN16>(n))); }

// 0 ok, 10 length not checkable, 11 above maximum, 12 below minimum; only
// with b_minmax, signed for b_typ 2, unsigned for 0, 1 and 3.
UNS16 DthCheckMinMaxValue(const NORMBLK& nb, SGN32 slValue);

// What a write of element 7 does before the value is stored.
struct ST_DTH_WRITE_CHECK {
  UNS16 uwParameterTyp;
  UNS16 uwParSetNr;
  UNS16 uwElementNr;
  UNS32 ulIdNr;
  SGN32 slValue;             // as sent
  BOOLEAN boScal;            // convert from bus units (job 3; not job 16)
  BOOLEAN boTemporaer;       // the client is in temporary mode
  BOOLEAN boNoWriteProtect;  // one write to a write-protected parameter allowed (consumed here)
};
enum class EnDthWriteStep { Refused, Ignored, Store };
struct ST_DTH_WRITE_RESULT {
  EnDthWriteStep enStep;
  SGN16 swCode;  // answer code when refused
  UNS16 uwNormBlkIdx;
  SGN32 slInternal;  // the value in internal units (RAM scalars)
};
// The checks in their order; pstRows are the scaling rows.
ST_DTH_WRITE_RESULT DthCheckWrite(const ST_DTH_VARIANT& v, const ST_SCALING* pstRows, ST_DTH_WRITE_CHECK* pstReq);

// The German diagnosis text of a database result code (error source 3),
// padded with blanks to 25 characters.
const char* DthResultText(SGN16 swCode);

}  // namespace sysfw
