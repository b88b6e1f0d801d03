// Sensorless operation of induction motors: the speed from a voltage model
// in the rotor-flux frame, its stator frequency corrected by a PI
// controller that drives the flux-aligned voltage to zero, less the slip
// from the torque current; every 62.5 us into the record stEncBaseData_SLS.
// A 1 ms task measures the slip from the observer's small oscillation and,
// when enabled, adapts the rotor time constant.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct SLS_ASYC_OBS_ITEM {
  // Filtered flux-frame currents and flux (value and 16.14 integrator).
  SGN16 swIxInFilt, swIyInFilt, swFluxInFilt;
  SGN32 slIxInt, slIyInt, slFluxInt;
  // Flux-frame voltages.
  SGN16 swUhxFilt, swUhyFilt;
  SGN32 slUhxInt, slUhyInt;
  // Motor constants.
  SGN32 slR1, slL1, slL1Diff, slSigma, slKW1, slKW2, slKW2_korr;
  SGN32 slW1Filt, slW1Korr, slW1KorrFilt, slWmFilt;
  SGN64 sllW1Int, sllWmInt;
  SGN32 slPolfaktor;
  UNS16 uwStartTime, uwMaxStartTime;
  UNS32 ulNmax;
  // Currents and voltages of the last two steps.
  SGN16 swIalpha1, swIbeta1, swUalpha1, swUbeta1, swUalpha2, swUbeta2;
  SGN32 slEMKalpha, slEMKbeta, slEMKalphaFilt, slEMKbetaFilt;
  SGN32 slKFilt;
  UNS32 ulVoltScale;
  SGN32 slW1_Integrierer_Begr;
};
extern SLS_ASYC_OBS_ITEM SlsAsyncObs;

struct SLS_ASYC_OBS_GL_ITEM {
  SGN32 slW1Korr;
  SGN32 slWmFilt;
  SGN32 slStart_IstDrz;  // the speed handed to the speed controller's ramp at a flying start
};
extern SLS_ASYC_OBS_GL_ITEM SlsAsyncObsGl;

// The correction controller in physical units.
struct ST_BEOBACHTER {
  SGN32 sl_uhx_Filter_cV, sl_uhy_Filter_cV;  // 0.01 V
  SGN32 sl_uhx_Regelabweichung_uV;           // uV
  SGN32 sl_omega1_Filter_mHz, sl_omega1_korrigiert_mHz;
  SGN32 sl_Divisor;
  SGN32 sl_Integrierer_u, sl_Integrierer_normiert_u, sl_Integrationsgrenze_u;
  SGN32 sl_P_Anteil, sl_I_Anteil;
  SGN32 sl_Korrekturwert_u, sl_Delta_Omega;
  SGN32 slW2_mHz, slWmech_mHz;
  SGN32 slDzSollRampeOld;
  UNS32 slTest1;  // diagnostic bits
};
extern ST_BEOBACHTER Beobachter;

// The slip measurement and the rotor time constant's adaptation.
struct ANISOTROPIE {
  SGN32 sl_W2Model_Filt;  // model slip, filtered
  SGN32 sl_W2Mess, sl_W2Mess_Filt;
  SGN64 sll_W2Model_Int, sll_W2Mess_Int;
  UNS16 uw_SollKonstZeit;  // ms the setpoint has been constant
  BOOLEAN bo_SollKonst;
  SGN64 sll_Fast_Int, sll_Slow_Int;  // the observer's integrator, fast and slow
  SGN32 sl_Schwingung;               // offset-free oscillation
  SGN32 sl_Max, sl_Min;
  SGN16 sw_Seite;           // +1 above, -1 below zero
  UNS16 uw_SeiteZeit;       // ms on the present side
  UNS16 uw_HalbPeriode[2];  // the last two half-period times, ms
  UNS16 uw_Periode;         // filtered period, ms
  UNS16 uw_PeriodeMin, uw_PeriodeMax;
  UNS16 uw_Amplitudenfakt;
  BOOLEAN bo_Stoerung;  // disturbance: no measurement
  SGN32 sl_I_Anteil_m, sl_I_yMax, sl_I_yMin;
  SGN32 sl_Integrierer_nan;
  SGN32 sl_Korrekturfaktor_u;  // parts per million of 10^6
};
extern ANISOTROPIE Anisotropie;

struct ST_WINKELFEHLER {
  SGN32 sl_Messzeit_s;
};
extern ST_WINKELFEHLER Winkelfehler;

void SlsAsyncInit();
void SlsAsyncAuswertung(EncBaseData_t* vp);  // 62.5 us
void AnisoDetect();                          // 1 ms, acts in mode 0x50 only

}  // namespace ctlfw
