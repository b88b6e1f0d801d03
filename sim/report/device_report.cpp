// The device part of the board report: the ready graph and the mode
// manager, the enable path (uwRfStatus, Q_EF, PE2), the armed checks, the
// temperatures and I2t sums the checks work on, the brake chart and the
// error FIFO's fill.
#include "sim/board/board.h"
#include "sim/report/probe.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "sim/board/lines.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/IgbtTemp.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#endif

namespace sim {

#if defined(DRIVE_HAVE_CTLFW)
namespace {

// Names the holding brake's current state. The state machine keeps that state as a function
// pointer, so the name is found by comparing HoldBrMotorCtrlDoStep with the address of each step
// function in the table. A pointer that matches no entry, null included, gives "?", so a state
// added to the state machine needs a row here too.
const char* BrakeState() {
  using namespace probe::ctl;
  struct Name {
    void (*state)();
    const char* name;
  };
  const Name names[] = {{HoldBrMotorCtrlDoStep_BrakeClosed, "closed"},
                        {probe::ctl::HoldBrMotorCtrlDoStep_OpenDelay, "opening"},
                        {HoldBrMotorCtrlDoStep_BrakeOpend, "open"},
                        {probe::ctl::HoldBrMotorCtrlDoStep_CloseDelay, "closing"},
                        {HoldBrMotorCtrlDoStep_FatalBrError, "fatal"}};
  for (const Name& n : names)
    if (ctlfw::HoldBrMotorCtrlDoStep == n.state) return n.name;
  return "?";
}

}  // namespace
#endif

// Fills one section of j per subject from the firmware's live variables and, for PE2 and the plant
// temperatures, from the simulated hardware. The stm pointer is used without a test, so the board
// must already have its controller. Without ctlfw in the build j is left as it came.
void Board::ReportDevice(Json& j) {
#if defined(DRIVE_HAVE_CTLFW)
  using namespace probe::ctl;
  // The two arrays are read with the same index, so element k of "slots" joins the state and job
  // of slot k with the row that slot is heading for.
  Json jobs = Json::array();
  for (int k = 0; k < ctlfw::AWM_SLOTS; ++k)
    jobs.push_back(
        {{"state", stAwmkomst[k].ub_hscode}, {"job", stAwmkomst[k].ub_auft}, {"target_row", st_azawm[k].uwAktBa}});
  j["ready_graph"] = {{"state", stGrf.uwRcase}, {"ticks", stGrf.uwRtime}, {"error", stGrf.uwErr}};
  j["mode_manager"] = {{"active_row", stGlobDat.uwAktBa}, {"slots", jobs}};
  // One copy of the state word serves both the enable bits here and the brake bits further down,
  // so the two sections describe the same moment.
  const UNS32 st = RT_Stat.ulState;
  j["enable"] = {{"uwRfStatus", SCmdData.uwRfStatus},
                 {"Q_RF", (st & Q_RF) != 0},
                 {"Q_EF", (st & Q_EF) != 0},
                 {"PE2", stm->gpio[lines::kPortE]->Output(lines::kPinGateDisable)}};
  const ctlfw::ST_HWCHECK& h = stHwCheck;
  // A check counts as armed while its function pointer holds the address of the real check
  // routine. Any other value, null included, reports false.
  j["checks"] = {{"hwc1_armed", h.pfHwc1 == HwCheck1},
                 {"hwc5_armed", h.pfHwc5 == probe::ctl::HwCheck5},
                 {"uwHwc1", h.uwHwc1},
                 {"uwHwc1_2", h.uwHwc1_2},
                 {"uwHwc5", h.uwHwc5},
                 {"uwHwc5_2", h.uwHwc5_2},
                 {"uwSwc1", h.uwSwc1},
                 {"uwSwc5", h.uwSwc5}};
  // The firmware's temperatures are in tenths of a degree while the plant's below are in whole
  // degrees: a heat_sink of 425 here corresponds to 42.5 there. The igbt_model_active entry is a
  // flag and has no unit.
  j["temperatures"] = {{"heat_sink", TemperatureGl.swTempItk},   {"motor", TemperatureGl.swTempIte},
                       {"igbt", ctlfw::FormalPar.swId34215},     {"igbt_model_active", h.uwIgbtTempActiv},
                       {"igbt_limit", stIgbtConst.sw_TempGrenz}, {"unit", "0.1 degC"}};
  j["plant_temperatures"] = {{"coolant", thermal.Coolant()},
                             {"heat_sink", thermal.HeatSink()},
                             {"hottest_junction", thermal.HottestJunction()},
                             {"winding", thermal.Winding()},
                             {"unit", "degC"}};
  j["i2t"] = {
      {"power_stage", {{"sum", stI2tCheckU.slSum}, {"warn", stI2tCheckU.slWarn}, {"error", stI2tCheckU.slError}}},
      {"motor", {{"sum", stI2tCheck.slSum}, {"warn", stI2tCheck.slWarn}, {"error", stI2tCheck.slError}}},
      {"external", {{"sum", stI2tCheckE.slSum}, {"warn", stI2tCheckE.slWarn}, {"error", stI2tCheckE.slError}}}};
  // The state name comes from the step function in force, the other entries from separately kept
  // variables, so a disagreement between them can be seen in the report.
  j["brake"] = {{"state", BrakeState()},
                {"uwCtrlState", HoldBrCtrlGl.uwCtrlState},
                {"Q_BRAKE", (st & Q_BRAKE) != 0},
                {"Q_BRAKE_STATE", (st & Q_BRAKE_STATE) != 0},
                {"Q_BRAKE_ERR", (st & Q_BRAKE_ERR) != 0}};
  j["error_fifo_entries"] = static_cast<int>(ErrorFifo.uwWrCnt - ErrorFifo.uwRdCnt);
#else
  (void)j;
#endif
}

}  // namespace sim
