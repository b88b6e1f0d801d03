/*
 * Sets the simulated motor's true state beside the values the ctlfw program works with.
 * ReportMotor takes one snapshot into JSON: the plant block in every build, the firmware blocks
 * only when ctlfw is compiled in. SensorlessWatch collects over the run instead: Sample decides
 * whether an estimate is driving the motor, keeps a ring of recent angles to measure speed over a
 * span, and adds to the worst and summed errors, which Report turns into means. Sample has to be
 * called at regular short intervals, because it unwraps each angle from the one before.
 */
#include "sim/report/motor_report.h"
#include "sim/report/probe.h"

#include <algorithm>
#include <cmath>

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Bav.h"
#include "src/MechIdent.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "src/VJasVOS.h"
#endif

namespace sim {

void ReportMotor(const Board& b, Json& j) {
  const Plant& p = b.plant;
  constexpr double kTurn = 2 * M_PI;
  // fmod keeps the sign of its argument, so a negative angle gives negative degrees. An angle of 7
  // rad leaves 0.717 rad and is reported as about 41.1 degrees.
  const double el = std::fmod(p.ThetaElec(), kTurn);
  j["plant"] = {{"theta_el_deg", el * 360.0 / kTurn},
                {"speed_rpm", p.OmegaMech() * 60.0 / kTurn},
                {"torque_nm", p.Torque()},
                {"udc_v", p.Udc()},
                {"leads_open", p.LeadsOpen()}};
  if (p.Params().kind == MotorKind::Induction) j["plant"]["rotor_flux_vs"] = p.RotorFlux();
#if defined(DRIVE_HAVE_CTLFW)
  using namespace probe::ctl;
  const ctlfw::ST_SWK_CHECK& c = stSwkCheck;
  const ctlfw::ST_ROTPOS& r = st_rotpos;
  j["commissioning"] = {
      {"alignment_state", r.uw_komcase},
      {"alignment_running", (static_cast<UNS16>(r.uw_komsteuer) & ctlfw::KOMSTEUER_RUNNING) != 0},
      {"commutation_found", r.uwSwkMerk},
      {"found_angle", r.uw_offset},
      {"commutation_angle", stGeber.uwKomm},
      {"commutation_offset", stGeber.uwKommOffset},
      {"check", {{"slope_x100", c.swIst_m}, {"offset", c.swIst_b}, {"deviation", c.swIst_a}}},
      {"current_offsets", {stAdWandler.swAdOffs[0], stAdWandler.swAdOffs[1], stAdWandler.swAdOffs[2]}},
      {"torque_display", stMoment.swAnzMiw},
      {"mechanical_power", ctlfw::FormalPar.slId34199},
      {"active_power", ctlfw::FormalPar.slId33171},
      {"reactive_power", ctlfw::FormalPar.slId33172}};
  // The estimates beside the plant's true values: the synchronous observer's
  // angle and speed (mode 0x40, or beside an encoder), the induction
  // motor's speed, frequency, slip and the adaptation's factor (0x50).
  const ctlfw::ST_SLS& s = stSls;
  // One copy of the status word, so the flags below agree with each other even though each is
  // tested separately.
  const UNS16 st = stSlsGl.uwStatus;
  // Rpm per count of the induction observer's speed, about 0.0143: a filtered value of 100000
  // stands for about 1430 rpm.
  const double obsRpm = 16000.0 * 60.0 / (1024.0 * 65536.0);
  // The speed the loop runs on (without an encoder the estimate, averaged
  // over ID 392's span): the observers' own speeds are single-step values.
  j["sensorless"] = {{"mode", stParameter.uwId32953 & 0xF0},
                     {"speed_feedback_rpm", SysDzr[0].Out.AnzDzIst * 1e-4},
                     {"synchronous",
                      {{"status", st},
                       {"emf", (st & ctlfw::SLS_EMK_OK) != 0},
                       {"closed_loop", (st & ctlfw::SLS_ACTIVE) != 0 && (st & ctlfw::SLS_OPEN_LOOP) == 0},
                       {"open_loop", (st & ctlfw::SLS_OPEN_LOOP) != 0},
                       {"taken_over", (st & ctlfw::SLS_TAKEN_OVER) != 0},
                       {"braking", (st & ctlfw::SLS_BRAKING) != 0},
                       {"start_error", (stSlsGl.uwErrorStat & 1) != 0},
                       {"theta_el_deg", std::fmod(double(s.uwKWinkelEst) * s.uwPolPaare, 65536.0) * 360.0 / 65536.0},
                       {"speed_rpm", s.slDz * 1e-4}}},
                     {"asynchronous",
                      {{"speed_rpm", SlsAsyncObsGl.slWmFilt * obsRpm},
                       {"stator_frequency_mrad_s", Beobachter.sl_omega1_korrigiert_mHz},
                       {"slip_model_mrad_s", Beobachter.slW2_mHz},
                       {"slip_measured_mrad_s", Anisotropie.sl_W2Mess_Filt},
                       {"rotor_correction_ppm", Anisotropie.sl_Korrekturfaktor_u}}}};
  j["identification"] = {{"inertia_1e7_kgm2", ctlfw::FormalPar.ulId33199},
                         {"coulomb_friction_0_01nm", ctlfw::FormalPar.uwId33196},
                         {"viscous_friction_0_01nm", ctlfw::FormalPar.uwId33197},
                         {"holding_torque_0_1nm", ctlfw::FormalPar.swId33198},
                         {"torque_constant", ctlfw::FormalPar.ulId34119}};
  // The supply unit (bit 3 of ID 34189): the link's set value, the ramped
  // one the voltage controller follows and ctlfw's measured link voltage
  // (0.1 V); the tracker's set value ID 33176.
  j["supply_unit"] = {{"active", (stParameter.uwId34189 & ctlfw::VJ_ALS_VOS) != 0},
                      {"tracker", (stParameter.uwId34189 & ctlfw::VOS_MPP) != 0},
                      {"set_0_1v", stVOS.uwUzSoll},
                      {"set_ramped_0_1v", stVOS.uwUzSollIntern},
                      {"measured_0_1v", stSysMst.uwDcVolt},
                      {"tracker_set_0_1v", ctlfw::FormalPar.slId33176}};
#endif
}

void SensorlessWatch::Sample(const Board& b) {
#if defined(DRIVE_HAVE_CTLFW)
  using namespace probe::ctl;
  constexpr double kTurn = 2 * M_PI;
  const Plant& p = b.plant;
  const UNS16 mode = stParameter.uwId32953 & 0xF0, st = stSlsGl.uwStatus;
  // Stricter than closed_loop in ReportMotor, since the EMF flag must be set as well.
  const bool closed =
      (st & ctlfw::SLS_ACTIVE) != 0 && (st & ctlfw::SLS_OPEN_LOOP) == 0 && (st & ctlfw::SLS_EMK_OK) != 0;
  const bool async = mode == 0x50 && b.stm->tim1.MainOutputEnabled();
  const double now = ToSeconds(b.Now());
  const double estMech = double(stSls.uwKWinkelEst) * kTurn / 65536.0, trueEl = p.ThetaElec();
  if (!closed && !async) {
    // Restarts the ring but keeps the totals. The next driven sample then seeds fresh angles, so
    // no span reaches across a gap.
    inRow = 0;
    return;
  }
  const double pairs = p.Params().kind == MotorKind::Induction ? p.Params().im.polePairs : p.Params().pmsm.polePairs;
  // Both angles unwrapped mechanically from sample to sample (a ms apart,
  // less than a tenth of a turn up to 6000 rpm).
  const Point& prev = last[static_cast<std::size_t>((inRow + kSpan - 1) % kSpan)];
  // remainder turns a wrap into the short step: from 6.2 rad to a raw 0.1 rad it yields +0.183,
  // giving 6.383. The true angle repeats every turn divided by the pole pairs, hence its smaller
  // period.
  const Point here = inRow == 0 ? Point{now, estMech, trueEl / pairs}
                                : Point{now, prev.est + std::remainder(estMech - prev.est, kTurn),
                                        prev.truth + std::remainder(trueEl / pairs - prev.truth, kTurn / pairs)};
  // The sample kSpan back (the slot this one takes).
  Point& old = last[static_cast<std::size_t>(inRow % kSpan)];
  // Copied before the next line overwrites the slot, because old is a reference into the ring.
  const Point then = old;
  old = here;
  // The first ten samples only fill the ring; the eleventh finds the first one in its slot.
  const bool spanned = ++inRow > kSpan;
  double dn = 0;
  if (async) {
    dn = std::abs(SlsAsyncObsGl.slWmFilt * 16000.0 * 60.0 / (1024.0 * 65536.0) - p.OmegaMech() * 60.0 / kTurn);
  } else {
    if (!spanned) return;
    // The difference between the two advances over the span's time, in rpm: 0.01 rad in 0.01 s is
    // 1 rad/s, or about 9.5 rpm.
    dn = std::abs((here.est - then.est) - (here.truth - then.truth)) / (now - then.s) * 60.0 / kTurn;
  }
  if (samples == 0) firstS = now;
  ++samples;
  worstSpeedRpm = std::max(worstSpeedRpm, dn);
  sumSpeedRpm += dn;
  if (async) return;
  const double back = 1.5 * p.HalfPeriod() * p.OmegaMech() * pairs;
  // Wrapped to half a turn either way, so 359 against 1 degree counts as 2 degrees and the error
  // cannot exceed 180.
  const double da = std::abs(std::remainder(estMech * stSls.uwPolPaare - (trueEl - back), kTurn)) * 180.0 / M_PI;
  worstAngleDeg = std::max(worstAngleDeg, da);
  sumAngleDeg += da;
#else
  (void)b;
#endif
}

void SensorlessWatch::Report(Json& j) const {
  // Dividing by at least one makes a run without samples report zeros.
  const double n = samples > 0 ? samples : 1;
  j = {{"samples", samples},
       {"from_s", firstS},
       {"angle_error_deg", {{"worst", worstAngleDeg}, {"mean", sumAngleDeg / n}}},
       {"speed_error_rpm", {{"worst", worstSpeedRpm}, {"mean", sumSpeedRpm / n}}}};
}

}  // namespace sim
