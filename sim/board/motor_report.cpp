/*
 * Puts the simulated motor's true state beside what the controller firmware believes about it, so
 * the two can be compared in one JSON report. The plant part is written in every build;
 * commissioning, sensorless and identification come from ctlfw's globals and exist only when ctlfw
 * is compiled in. Nothing is changed in the plant or the firmware, only units are converted.
 */
#include "sim/board/motor_report.h"

#include <cmath>

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Bav.h"
#include "src/MechIdent.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#endif

namespace sim {

void ReportMotor(const Board& b, Json& j) {
  const Plant& p = b.plant;
  constexpr double kTurn = 2 * M_PI;
  // fmod keeps the sign of its argument, so a motor turned backwards reports a negative angle:
  // -450 degrees becomes -90, not 270.
  const double el = std::fmod(p.ThetaElec(), kTurn);
  j["plant"] = {{"theta_el_deg", el * 360.0 / kTurn},
                {"speed_rpm", p.OmegaMech() * 60.0 / kTurn},
                {"torque_nm", p.Torque()},
                {"udc_v", p.Udc()},
                {"leads_open", p.LeadsOpen()}};
  // Added after the object is assigned, since that assignment would drop it; other motor kinds
  // have no such key.
  if (p.Params().kind == MotorKind::Induction) j["plant"]["rotor_flux_vs"] = p.RotorFlux();
#if defined(DRIVE_HAVE_CTLFW)
  using namespace ctlfw;
  const ST_SWK_CHECK& c = stSwkCheck;
  const ST_ROTPOS& r = st_rotpos;
  j["commissioning"] = {
      {"alignment_state", r.uw_komcase},
      {"alignment_running", (static_cast<UNS16>(r.uw_komsteuer) & KOMSTEUER_RUNNING) != 0},
      {"commutation_found", r.uwSwkMerk},
      {"found_angle", r.uw_offset},
      {"commutation_angle", stGeber.uwKomm},
      {"commutation_offset", stGeber.uwKommOffset},
      {"check", {{"slope_x100", c.swIst_m}, {"offset", c.swIst_b}, {"deviation", c.swIst_a}}},
      {"current_offsets", {stAdWandler.swAdOffs[0], stAdWandler.swAdOffs[1], stAdWandler.swAdOffs[2]}},
      {"torque_display", stMoment.swAnzMiw},
      {"mechanical_power", FormalPar.slId34199},
      {"active_power", FormalPar.slId33171},
      {"reactive_power", FormalPar.slId33172}};
  // The estimates beside the plant's true values: the synchronous observer's
  // angle and speed (mode 0x40, or beside an encoder), the induction
  // motor's speed, frequency, slip and the adaptation's factor (0x50).
  const ST_SLS& s = stSls;
  // One copy of the status word serves all the flags below, so they agree with each other.
  // closed_loop needs SLS_ACTIVE with SLS_OPEN_LOOP clear, so it is never true together with
  // open_loop.
  const UNS16 st = stSlsGl.uwStatus;
  // This comes to about 0.0143 rpm per count, so a slWmFilt of 69905 reads as roughly 1000 rpm.
  const double obsRpm = 16000.0 * 60.0 / (1024.0 * 65536.0);
  // The mask drops the low four bits, so 0x43 reports as 0x40. The estimated angle is multiplied
  // by the pole pairs and wrapped at 65536: 20000 with 4 pairs gives 80000, wrapped 14464, or
  // about 79.5 degrees.
  j["sensorless"] = {{"mode", stParameter.uwId32953 & 0xF0},
                     {"synchronous",
                      {{"status", st},
                       {"emf", (st & SLS_EMK_OK) != 0},
                       {"closed_loop", (st & SLS_ACTIVE) != 0 && (st & SLS_OPEN_LOOP) == 0},
                       {"open_loop", (st & SLS_OPEN_LOOP) != 0},
                       {"taken_over", (st & SLS_TAKEN_OVER) != 0},
                       {"braking", (st & SLS_BRAKING) != 0},
                       {"start_error", (stSlsGl.uwErrorStat & 1) != 0},
                       {"theta_el_deg", std::fmod(double(s.uwKWinkelEst) * s.uwPolPaare, 65536.0) * 360.0 / 65536.0},
                       {"speed_rpm", s.slDz * 1e-4}}},
                     {"asynchronous",
                      {{"speed_rpm", SlsAsyncObsGl.slWmFilt * obsRpm},
                       {"stator_frequency_mrad_s", Beobachter.sl_omega1_korrigiert_mHz},
                       {"slip_model_mrad_s", Beobachter.slW2_mHz},
                       {"slip_measured_mrad_s", Anisotropie.sl_W2Mess_Filt},
                       {"rotor_correction_ppm", Anisotropie.sl_Korrekturfaktor_u}}}};
  j["identification"] = {{"inertia_1e7_kgm2", FormalPar.ulId33199},
                         {"coulomb_friction_0_01nm", FormalPar.uwId33196},
                         {"viscous_friction_0_01nm", FormalPar.uwId33197},
                         {"holding_torque_0_1nm", FormalPar.swId33198},
                         {"torque_constant", FormalPar.ulId34119}};
#endif
}

}  // namespace sim
