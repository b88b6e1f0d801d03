#include "sim/board/motor_report.h"

#include <cmath>

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Bav.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#endif

namespace sim {

void ReportMotor(const Board& b, Json& j) {
  const Plant& p = b.plant;
  constexpr double kTurn = 2 * M_PI;
  const double el = std::fmod(p.ThetaElec(), kTurn);
  j["plant"] = {{"theta_el_deg", el * 360.0 / kTurn},
                {"speed_rpm", p.OmegaMech() * 60.0 / kTurn},
                {"torque_nm", p.Torque()},
                {"udc_v", p.Udc()},
                {"leads_open", p.LeadsOpen()}};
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
#endif
}

}  // namespace sim
