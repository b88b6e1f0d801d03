// Thermal model of the power semiconductors: per phase the junction's rise
// above the heat sink from the current, the DC-link voltage and the power
// unit's thermal data, one step per 1 ms check.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_IGBT_CONST {
  UNS16 uw_U_0;           // threshold voltage
  UNS16 uw_R_ons;         // on-resistance in the current unit
  UNS16 uw_k_schalt;      // switching-loss factor
  UNS16 uw_irc, uw_ic;    // decay and heating factors of the junction node
  UNS16 uw_irck, uw_ick;  // decay and heating factors of the case node
  UNS16 uw_r;             // direct thermal resistance
  SGN16 sw_Temp;
  SGN16 sw_TempGrenz;  // junction limit, 0.1 degC
  UNS16 uwErr;         // 0 none, 1 data marked invalid, 3 data missing while the model is demanded
};

// One device; a phase has two, the first conducting a positive current.
struct ST_IGBT_DATA {
  UNS16 uw_Rest_R, uw_Rest_C;  // 10-bit remainders of the junction node
  SGN32 sl_T;
  UNS16 uw_Rest_Rk, uw_Rest_Ck;  // 16-bit remainders of the case node
  SGN32 sl_Tk;
  UNS16 uw_i;
  UNS16 uw_P;  // loss power
  UNS16 uw_U;  // forward voltage
  SGN32 sl_Trx;
  SGN32 sl_Tx, sl_Tkx;
};

extern ST_IGBT_CONST stIgbtConst;
extern ST_IGBT_DATA stIgbt[6];

// Data bits of the power unit's word 22 and the tuning list's word 11.
constexpr UNS16 SEEP1_THERMAL_DATA = 0x8000, SEEP1_THERMAL_INVALID = 0x4000, SEEP1_ITK_ANALOG = 0x0020;
constexpr UNS16 SEEP2_THERMAL_VALID = 0x0001;

// stSeep1/stSeep2: the first elements of the power unit's two lists.
UNS16 Init_T_Igbt(const UNS16* stSeep1, const UNS16* stSeep2, ST_IGBT_CONST* pstIgbt, UNS32 ulImaxU, UNS16 fPwm);
UNS16 Cal_Us_Igbt(UNS16 uwUz, const ST_IGBT_CONST* pstIgbt);
SGN16 Cal_T_Igbt(UNS16 bVorz, UNS16 uw_i, UNS16 uw_U_s, ST_IGBT_DATA* pstIgbt, const ST_IGBT_CONST* pstIgbtConst);

}  // namespace ctlfw
