// The encoder part of the board report and its statistics: kind, ctlfw's
// encoder flags and hardware error bits, the evaluated and the true angle
// and speed, and the largest differences between them seen since the drive
// initialisation ended (each slice's values against the shaft at the track
// sample it read; the angle's difference taken from its value at the first
// comparison, so a constant offset does not count).
#include <cmath>
#include <cstdint>
#include "sim/report/probe.h"

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Kommandierung.h"
#endif
#if defined(DRIVE_HAVE_SYSFW)
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Data/globdat.h"
#endif

namespace sim {

namespace {
constexpr double kTwoPi = 2 * 3.14159265358979323846;
constexpr double kTick = 62.5e-6;
}  // namespace

double Board::EncoderTrueAngleUnits(const EncoderSample& s) const {
  // The resolver's demodulated track stands for the middle of its two
  // samples; the tracking loop's step then moves it one step on.
  const double shift = encoder.Params().kind == EncoderKind::Resolver ? 0.5 * kTick : 0.0;
  const double a = encoder.Params().direction * (s.theta + s.omega * shift) + encoder.Params().mountRad;
  return a * 65536.0 / kTwoPi;
}

#if defined(DRIVE_HAVE_CTLFW)
void Board::EncoderCompare() {
  if (m_demoStm || probe::ctl::stGlobDat.uwPoweron == 0 || probe::ctl::uwService != 0) return;
  EncoderStats& st = m_encStats;
  const double truth = probe::ctl::stSysMst.swMotorRicht * EncoderTrueAngleUnits(m_encSliceSample);
  const auto wrap = [](double d) {
    // std::fmod by 65536 without the library where the turns fit 32 bits: the
    // quotient, its whole part and the remainder are exact there (the zero
    // takes d's sign, as fmod's).
    constexpr double kExactBelow = 70368744177664.0;  // 2^46
    double m = std::fabs(d) < kExactBelow ? d - 65536.0 * double(std::int32_t(d / 65536.0)) : std::fmod(d, 65536.0);
    if (m == 0.0) m = std::copysign(0.0, d);
    return m > 32768 ? m - 65536 : (m < -32768 ? m + 65536 : m);
  };
  const double err = wrap(probe::ctl::stEncConfigData_Kom.pEncBaseData->uwKomm - truth);
  if (!st.started) {
    st.started = true;
    st.angleOffset = err;
  }
  st.angleErrMax = std::max(st.angleErrMax, std::abs(wrap(err - st.angleOffset)));
  const double rpm = m_encSliceSample.omega * 60.0 / kTwoPi;
  st.speedErrMax = std::max(st.speedErrMax, std::abs(probe::ctl::stGlobDat.slNist[0] * 1e-4 - rpm));
  ++st.compared;
}

void Board::ReportEncoder(Json& j) {
  j["kind"] = EncoderKindName(encoder.Params().kind);
  j["uwPargeber"] = probe::ctl::stGlobDat.uwPargeber;
  j["uwErrorHW"] = probe::ctl::stHwCheck.uwErrorHW;
  j["angle"] = {
      {"evaluated", probe::ctl::stEncConfigData_Kom.pEncBaseData->uwKomm},
      {"true",
       static_cast<long>(std::lround(std::fmod(
           std::fmod(probe::ctl::stSysMst.swMotorRicht * EncoderTrueAngleUnits(m_encSliceSample), 65536.0) + 65536.0,
           65536.0)))},
      {"commutation", probe::ctl::stGeber.uwKomm}};
  j["speed_rpm"] = {{"evaluated", probe::ctl::stGlobDat.slNist[0] * 1e-4},
                    {"true", m_encSliceSample.omega * 60.0 / kTwoPi}};
  j["largest_errors"] = {{"angle", m_encStats.angleErrMax},
                         {"speed_rpm", m_encStats.speedErrMax},
                         {"compared_slices", m_encStats.compared}};
  j["fault"] = encoder.Fault() == EncoderFault::None ? "none" : m_encFaultName;
  if (endat) ReportEndat(j["endat"]);
  if (hiperface) ReportHiperface(j["hiperface"]);
  if (ssi) ReportSsi(j["ssi"]);
}

// The SSI encoder: the initialisation's answer (its fixed identity), the
// frame checks' flags and the frames as it saw them.
void Board::ReportSsi(Json& j) {
  ReportInitialisation(j);
  const ctlfw::ST_SSI& s = probe::ctl::stSsi;
  const ctlfw::EncBaseData_t& e = probe::ctl::stEncBaseData_X131;
  j["record"] = {{"steps_per_turn", e.ulMpU}, {"turns", e.uwUU}, {"position", s.udEnPos},
                 {"parity_error", s.uwS0BIT}, {"s1", s.uwS1BIT}, {"s2", s.uwS2BIT}};
  const SsiEncoder& p = *ssi;
  j["line"] = {{"frames", p.frames},
               {"faulty_frames", p.faultyFrames},
               {"interval_us", {{"min", ToSeconds(p.intervalMin) * 1e6}, {"max", ToSeconds(p.intervalMax) * 1e6}}}};
  j["fault"] = p.Fault() == SsiFault::None ? "none" : m_ssiFaultName;
}

// The EnDat encoder: the initialisation's answer as ctlfw gave it to sysfw,
// the record it filled, sysfw's view, and the line as the encoder saw it.
void Board::ReportEndat(Json& j) {
  ReportInitialisation(j);
  const ctlfw::EncBaseData_t& e = probe::ctl::stEncBaseData_X131;
  const bool crcOk =
      probe::ctl::pstEndatRxData != nullptr && (probe::ctl::pstEndatRxData->uwData1 & ctlfw::EN1_Crc) != 0;
  j["record"] = {{"steps_per_turn", e.ulMpU},
                 {"turns", e.uwUU},
                 {"position_bits", probe::ctl::st_endat.uw_posbits},
                 {"offset", probe::ctl::st_endat.slOffset},
                 {"cyclic", probe::ctl::TI_Endat.uwZyklAkt},
                 {"crc_ok", crcOk}};
  const EndatEncoder& p = *endat;
  j["line"] = {{"position_frames", p.positionFrames},
               {"parameter_frames", p.parameterFrames},
               {"unanswered", p.unanswered},
               {"crc_errors_injected", p.crcInjected},
               {"interval_us", {{"min", ToSeconds(p.intervalMin) * 1e6}, {"max", ToSeconds(p.intervalMax) * 1e6}}},
               {"phase_us", {{"min", ToSeconds(p.phaseMin) * 1e6}, {"max", ToSeconds(p.phaseMax) * 1e6}}}};
  j["fault"] = p.Fault() == EndatFault::None ? "none" : m_endatFaultName;
}

// The initialisation's answer as ctlfw gave it to sysfw, and sysfw's view.
void Board::ReportInitialisation(Json& j) {
  const ctlfw::ST_ANTW_INI& a = probe::ctl::stAntwIni;
  j["initialisation"] = {{"error", a.uwFehlerMeld},
                         {"type", a.uwEndatTyp},
                         {"memory_words", a.uwEndMemSiz},
                         {"key2", a.Key2},
                         {"key1", a.Key1},
                         {"motor_block_sum", a.MDBKey},
                         {"drive_block_sum", a.ADBKey},
                         {"periods", a.ulSigPeriode}};
#if defined(DRIVE_HAVE_SYSFW)
  j["sysfw"] = {{"uwAbsEncoderTyp", probe::sys::stApi.uwAbsEncoderTyp},
                {"memory_words", probe::sys::stDthGdb.uwMaxMemLen},
                {"motor_block_words", probe::sys::stDthGdb.uwLenMdb},
                {"drive_block_words", probe::sys::stDthGdb.uwLenAdb}};
#endif
}

// The Hiperface encoder: the initialisation's answer, the record, and the
// parameter channel as the encoder saw it.
void Board::ReportHiperface(Json& j) {
  ReportInitialisation(j);
  const ctlfw::EncBaseData_t& e = probe::ctl::stEncBaseData_X131;
  j["record"] = {{"steps_per_turn", e.ulMpU},
                 {"turns", e.uwUU},
                 {"memory_bytes", e.uwEpromSize},
                 {"data_block", probe::ctl::HiperfaceDbExists()},
                 {"frames_answered", probe::ctl::HifaceDrv.uwBearbeitetePakete}};
  const HiperfaceEncoder& p = *hiperface;
  j["line"] = {{"commands", p.commands},
               {"answers", p.answers},
               {"refused", p.refused},
               {"unanswered", p.unanswered},
               {"smallest_pause_ms", p.minGap == kNever ? 0.0 : ToSeconds(p.minGap) * 1e3},
               {"data_fields", p.FieldCount()}};
  j["fault"] = p.Fault() == HiperfaceFault::None ? "none" : m_hiperfaceFaultName;
}

#else
void Board::EncoderCompare() {}
void Board::ReportEncoder(Json& j) { j["kind"] = EncoderKindName(encoder.Params().kind); }
void Board::ReportEndat(Json&) {}
void Board::ReportHiperface(Json&) {}
void Board::ReportSsi(Json&) {}
void Board::ReportInitialisation(Json&) {}
#endif

}  // namespace sim
