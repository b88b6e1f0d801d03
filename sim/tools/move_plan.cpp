/*
 * Turns a line of move steps into a checked plan and plays it against a drive, one bus cycle at a
 * time. ParseMoves refuses a plan with falling times or with a motion before an enable, so
 * MoveRunner can take the steps strictly in order. Each Cycle call notes what the drive shows,
 * starts the steps that are due and ready, forms the setpoints and last decides whether the step
 * in force is reached; that moment in turn releases a following @+S step. Report and Text read the
 * log the cycles leave and change nothing.
 */
#include "sim/tools/move_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// from_chars takes no leading plus, so it is dropped first. It stops quietly at the first foreign
// character and accepts inf and nan, hence the tests for the end of the text and for a finite
// value: "5x" and "inf" both give nullopt.
std::optional<double> Number(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool EndsWith(std::string_view t, std::string_view s) {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

// One step "WHAT@SECONDS"; "" when it is good.
std::string ParseStep(const std::string& word, MoveStep& s) {
  const std::size_t at = word.rfind('@');
  if (at == std::string::npos) return "expected WHAT@SECONDS";
  const std::string_view time = std::string_view(word).substr(at + 1);
  // The plus has to be noted here because Number drops it: "@+0.5" gives afterPrevious with at =
  // 0.5, "@5.5" an absolute time.
  s.afterPrevious = !time.empty() && time[0] == '+';
  const auto when = Number(time);
  if (!when || *when < 0) return "expected a time of 0 or more after @ (or +S after the step before)";
  s.at = *when;
  s.text = word;
  std::string_view what = std::string_view(word).substr(0, at);
  if (what == "enable") {
    s.kind = MoveStep::Kind::Enable;
    return "";
  }
  if (what == "stop") {
    s.kind = MoveStep::Kind::Stop;
    return "";
  }
  const std::size_t eq = what.find('=');
  if (eq == std::string_view::npos) return "expected enable, stop, speed=RPM, pos=REVrev or torque=PERCENT%";
  const std::string_view name = what.substr(0, eq);
  std::string_view value = what.substr(eq + 1);
  std::string_view suffix;
  // Splits "1000:pv" into the value "1000" and the suffix "pv". An empty suffix, as in "1000:",
  // counts as none.
  if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    suffix = value.substr(colon + 1);
    value = value.substr(0, colon);
  }
  if (name == "speed") {
    s.kind = MoveStep::Kind::Speed;
    if (!suffix.empty() && suffix != "pv") return "speed=RPM takes :pv (profile velocity) or nothing";
    s.profile = suffix == "pv";
    const auto v = Number(value);
    if (!v || std::abs(*v) > 6000) return "speed=RPM: a speed within +-6000 rpm";
    s.value = *v;
    return "";
  }
  if (name == "pos") {
    s.kind = MoveStep::Kind::Position;
    if (!suffix.empty() && suffix != "pp") return "pos=REVrev takes :pp (profile position) or nothing";
    s.profile = suffix == "pp";
    if (!EndsWith(value, "rev")) return "pos=REVrev: revolutions with their unit, e.g. pos=+5rev";
    value.remove_suffix(3);
    // A sign makes the step relative, a minus too: pos=-2rev goes back two revolutions, while
    // pos=2rev is counted from the position at the enable. A target below that position can
    // therefore only be given as a relative step.
    s.relative = !value.empty() && (value[0] == '+' || value[0] == '-');
    const auto v = Number(value);
    if (!v || std::abs(*v) > 10000) return "pos=REVrev: within +-10000 revolutions";
    s.value = *v;
    return "";
  }
  if (name == "torque") {
    s.kind = MoveStep::Kind::Torque;
    if (!suffix.empty()) return "torque=PERCENT% takes no suffix";
    if (!EndsWith(value, "%")) return "torque=PERCENT%: percent of the rated torque with its sign, e.g. torque=20%";
    value.remove_suffix(1);
    const auto v = Number(value);
    if (!v || std::abs(*v) > 300) return "torque=PERCENT%: within +-300 %";
    s.value = *v;
    return "";
  }
  return "no step " + std::string(name) + " (enable, stop, speed, pos, torque)";
}

// A trapezoid of speed (or a triangle when the distance is short) from rest
// to rest: the distance covered after tau seconds, and its whole time.
struct Trapezoid {
  double distance, v, a;
  // The time of one ramp: up to full speed, or up to the middle of the way if that comes first.
  // With v = 10 rev/s and a = 50 rev/s² (600 rpm and 3000 rpm/s), 5 revolutions give min(0.2,
  // 0.316) = 0.2 s; 1 revolution gives 0.141 s and full speed is not reached.
  double Ramp() const { return std::min(v / a, std::sqrt(std::abs(distance) / a)); }
  // Both ramps together cover a * tr * tr, and the rest runs at full speed: 5 revolutions take 0.4
  // + (5 - 2) / 10 = 0.7 s. For a triangle the rest is zero, and max keeps a rounding error from
  // making it negative. v and a must be above 0.
  double Duration() const {
    const double d = std::abs(distance), tr = Ramp();
    return 2 * tr + std::max(0.0, (d - a * tr * tr) / v);
  }
  // Works on the size of the distance and puts the sign back at the end. From total on it gives
  // exactly d, so the last setpoint lies on the target. The braking part is counted back from the
  // end: in the 0.7 s move over 5 revolutions, tau = 0.6 gives 5 - 0.5 * 50 * 0.01 = 4.75.
  double At(double tau) const {
    const double d = std::abs(distance), tr = Ramp(), total = Duration(), peak = a * tr;
    double x = 0;
    if (tau <= 0)
      x = 0;
    else if (tau >= total)
      x = d;
    else if (tau < tr)
      x = 0.5 * a * tau * tau;
    else if (tau < total - tr)
      x = 0.5 * a * tr * tr + peak * (tau - tr);
    else
      x = d - 0.5 * a * (total - tau) * (total - tau);
    return distance < 0 ? -x : x;
  }
};

}  // namespace

// Stops at the first bad word. why is written on failure only and must not be null then.
std::optional<MovePlan> ParseMoves(const std::string& text, std::string* why) {
  MovePlan plan;
  std::istringstream in(text);
  std::string word;
  bool on = false;
  while (in >> word) {
    MoveStep s;
    if (std::string e = ParseStep(word, s); !e.empty()) {
      *why = word + ": " + e;
      return std::nullopt;
    }
    // Only two neighbouring absolute times can be compared, since the moment of a @+S step is
    // known during the run alone. "enable@5 speed=100@+1 stop@3" passes, and the stop is simply
    // overdue when its turn comes.
    if (!s.afterPrevious && !plan.empty() && !plan.back().afterPrevious && s.at < plan.back().at) {
      *why = word + ": before the step ahead of it (" + plan.back().text + ")";
      return std::nullopt;
    }
    // on follows the enable state through the text, so a motion step after a stop needs another
    // enable before it.
    const bool motion = s.kind != MoveStep::Kind::Enable && s.kind != MoveStep::Kind::Stop;
    if (motion && !on) {
      *why = word + ": the drive is not enabled by then (an enable step first)";
      return std::nullopt;
    }
    if (s.kind == MoveStep::Kind::Enable) on = true;
    if (s.kind == MoveStep::Kind::Stop) on = false;
    plan.push_back(s);
  }
  if (plan.empty()) {
    *why = "no step (e.g. \"enable@5 speed=1000@5.5 pos=+5rev@7 stop@9\")";
    return std::nullopt;
  }
  return plan;
}

MoveRunner::MoveRunner(MovePlan plan) : MoveRunner(std::move(plan), Settings{}) {}

// m_log takes its size from m_plan, which relies on the header declaring m_plan ahead of it. The
// two stay parallel from then on: entry i logs step i.
MoveRunner::MoveRunner(MovePlan plan, const Settings& s) : settings(s), m_plan(std::move(plan)), m_log(m_plan.size()) {
  // The drive is switched on in the operation mode of the first motion step.
  for (const MoveStep& st : m_plan) {
    // Position is the mode a MoveCommand starts with, so it needs no line here. The loop ends at
    // the first motion step; later ones set their mode in Begin.
    if (st.kind == MoveStep::Kind::Speed) m_cmd.mode = MoveMode::Speed;
    if (st.kind == MoveStep::Kind::Torque) m_cmd.mode = MoveMode::Torque;
    if (st.kind == MoveStep::Kind::Speed || st.kind == MoveStep::Kind::Torque) m_cmd.profile = st.profile;
    if (st.kind != MoveStep::Kind::Enable && st.kind != MoveStep::Kind::Stop) break;
  }
}

// Looks at the last started step alone: an earlier one that was overtaken before it reached its
// target does not hold the plan open. reachedS is kept once set, so a later disturbance does not
// undo it.
bool MoveRunner::Done() const {
  return m_next == m_plan.size() && (m_cur < 0 || m_log[std::size_t(m_cur)].reachedS >= 0);
}

// Freezes the error of the step in force. Begin calls it before touching m_posTarget, because
// PositionError measures against the target in force; done later, the old step would be judged by
// the new target. Enable and Stop steps keep an error of 0.
void MoveRunner::End(double t, const MoveActual& a) {
  if (m_cur < 0 || m_log[std::size_t(m_cur)].ended) return;
  StepLog& l = m_log[std::size_t(m_cur)];
  const MoveStep& s = m_plan[std::size_t(m_cur)];
  l.ended = true;
  l.endS = t;
  switch (s.kind) {
    case MoveStep::Kind::Speed: l.endError = a.speedRpm - s.value; break;
    case MoveStep::Kind::Position: l.endError = PositionError(a); break;
    case MoveStep::Kind::Torque: l.endError = a.torquePct - s.value; break;
    default: break;
  }
}

void MoveRunner::Begin(std::size_t i, double t, const MoveActual& a) {
  End(t, a);
  const MoveStep& s = m_plan[i];
  m_cur = std::ptrdiff_t(i);
  m_log[i].startS = t;
  // Taken before the switch, which overwrites the mode and the enable that this test looks at.
  const bool holding = m_cmd.mode == MoveMode::Position && m_cmd.enable && a.enabled;
  switch (s.kind) {
    case MoveStep::Kind::Enable: m_cmd.enable = true; break;
    case MoveStep::Kind::Stop:
      m_cmd.enable = false;
      // With both setpoints cleared, a later enable in speed or torque mode starts from 0 and not
      // from the last value.
      m_cmd.speedRpm = 0;
      m_cmd.torquePct = 0;
      break;
    case MoveStep::Kind::Speed:
      m_motion = m_cur;
      m_cmd.mode = MoveMode::Speed;
      m_cmd.profile = s.profile;
      m_cmd.speedRpm = s.value;
      break;
    case MoveStep::Kind::Torque:
      m_motion = m_cur;
      m_cmd.mode = MoveMode::Torque;
      m_cmd.profile = false;
      m_cmd.torquePct = s.value;
      break;
    case MoveStep::Kind::Position: {
      m_motion = m_cur;
      // From the point held (a position step in force), else from where the drive is.
      m_posFrom = holding ? m_cmd.positionRev : a.positionRev;
      const double base = holding ? m_posTarget : a.positionRev;
      m_posTarget = s.relative ? base + s.value : m_origin + s.value;
      m_posStartS = t;
      m_cmd.mode = MoveMode::Position;
      m_cmd.profile = s.profile;
      m_cmd.speedRpm = 0;
      // The drive's own profile gets the target at once, and the counter marks it as new even when
      // it equals the one before. For a cyclic step Cycle computes positionRev.
      if (s.profile) {
        m_cmd.positionRev = m_posTarget;
        ++m_cmd.newTarget;
      }
      break;
    }
  }
}

// The order inside matters. Steps start before the setpoints are formed, so a step's first
// setpoint goes out in the cycle that begins it. The reached test comes last, so a "@+0" step
// starts one cycle after its predecessor was reached at the earliest.
MoveCommand MoveRunner::Cycle(double t, const MoveActual& a) {
  m_last = a;
  m_lastT = t;
  if (a.op && m_opS < 0) m_opS = t;
  // The timeline keeps the first switch-on, but the origin is taken anew at each one: an absolute
  // pos after a stop and a second enable counts from the new position.
  if (a.enabled && !m_wasEnabled) {
    if (m_enabledS < 0) m_enabledS = t;
    m_origin = a.positionRev;
  }
  if (!a.enabled && m_wasEnabled) m_disabledS = t;
  m_wasEnabled = a.enabled;
  // The steps that are due, each once its road is ready.
  while (m_next < m_plan.size()) {
    const MoveStep& s = m_plan[m_next];
    double due = s.at;
    // The step before is also the one in force, so the plan waits here until that step reaches its
    // target. Reached at 6.2 s, "@+0.5" falls due at 6.7 s. The first step of a plan has nothing
    // to wait for, and its S counts from time 0.
    if (s.afterPrevious && m_next > 0) {
      const double reached = m_log[m_next - 1].reachedS;
      if (reached < 0) break;
      due += reached;
    }
    if (due > t) break;
    const MoveStep::Kind k = s.kind;
    // A stop needs nothing, an enable needs the bus in Op, a motion step needs the drive on. A
    // step that is not ready also holds back those behind it, a stop included.
    const bool ready = k == MoveStep::Kind::Stop || (k == MoveStep::Kind::Enable ? a.op : a.enabled);
    if (!ready) break;
    Begin(m_next++, t, a);
  }
  // The cyclic setpoints: the trapezoid's point, or the actual position
  // followed while the drive does not hold one (a later position step and a
  // change of mode start where the drive is).
  const bool positionStep = m_motion >= 0 && m_plan[std::size_t(m_motion)].kind == MoveStep::Kind::Position;
  if (m_cmd.mode == MoveMode::Position && positionStep && a.enabled) {
    // The trapezoid starts once the drive runs the position mode.
    if (!a.modeReady) m_posStartS = t;
    // The settings are per minute and the trapezoid per second, hence the 60. While the start time
    // above is moved along, At gives 0 and the setpoint rests on m_posFrom. With :pp positionRev
    // keeps the target Begin wrote.
    if (!m_cmd.profile) {
      const Trapezoid tr{m_posTarget - m_posFrom, settings.maxRpm / 60.0, settings.accelRpmPerS / 60.0};
      m_cmd.positionRev = m_posFrom + tr.At(t - m_posStartS);
    }
  } else if (!(m_cmd.mode == MoveMode::Position && a.enabled && m_cmd.enable)) {
    // Skipped while the drive is on in position mode without a position step: positionRev then
    // keeps the value last written and stands still.
    m_cmd.positionRev = a.positionRev;
  }
  // The step in force: reached once the drive shows its target.
  if (m_cur >= 0 && m_log[std::size_t(m_cur)].reachedS < 0) {
    const MoveStep& s = m_plan[std::size_t(m_cur)];
    bool reached = false;
    switch (s.kind) {
      case MoveStep::Kind::Enable: reached = a.enabled; break;
      case MoveStep::Kind::Stop: reached = !a.enabled; break;
      case MoveStep::Kind::Speed: reached = std::abs(a.speedRpm - s.value) <= settings.speedWindowRpm; break;
      case MoveStep::Kind::Torque: reached = std::abs(a.torquePct - s.value) <= 2.0; break;
      case MoveStep::Kind::Position: {
        // With the defaults the window is 100 / 65536, about 0.0015 revolution. Being inside it is
        // not enough, as a move shorter than the window would count at once: a cyclic step also
        // waits for the end of its trapezoid, a profile step for the drive's own bit.
        const bool inWindow =
            std::abs(PositionError(a)) * settings.incrementsPerRev <= settings.positionWindowIncrements;
        const Trapezoid tr{m_posTarget - m_posFrom, settings.maxRpm / 60.0, settings.accelRpmPerS / 60.0};
        reached = inWindow && (s.profile ? a.targetReached : t - m_posStartS >= tr.Duration());
        break;
      }
    }
    // A motion step counts only while the drive runs the mode asked for. A speed step to 0 on a
    // standing drive would otherwise be reached before the change of mode.
    const bool motion = s.kind != MoveStep::Kind::Enable && s.kind != MoveStep::Kind::Stop;
    if (reached && (!motion || a.modeReady)) m_log[std::size_t(m_cur)].reachedS = t;
  }
  if (m_cur >= 0 && m_plan[std::size_t(m_cur)].kind == MoveStep::Kind::Stop &&
      m_log[std::size_t(m_cur)].reachedS >= 0) {
    m_cmd.speedRpm = 0;
    m_cmd.positionRev = a.positionRev;
  }
  return m_cmd;
}

namespace {
double R3(double v) { return std::round(v * 1000.0) / 1000.0; }
// A negative time is the log's mark for "did not happen". It becomes null, which Text tests for.
Json Seconds(double s) { return s < 0 ? Json(nullptr) : Json(R3(s)); }
}  // namespace

void MoveRunner::Report(Json& j) const {
  j = Json::object();
  j["road"] = road;
  j["op_s"] = Seconds(m_opS);
  j["enabled_s"] = Seconds(m_enabledS);
  j["disabled_s"] = Seconds(m_disabledS);
  Json steps = Json::array();
  for (std::size_t i = 0; i < m_plan.size(); ++i) {
    const MoveStep& s = m_plan[i];
    const StepLog& l = m_log[i];
    Json e = {{"step", s.text}};
    e[s.afterPrevious ? "after_previous_s" : "at_s"] = s.at;
    e["started_s"] = Seconds(l.startS);
    e["reached_s"] = Seconds(l.reachedS);
    // The error at the step's end: when the next one began, or now.
    double err = l.endError;
    // A step begun but not ended is the one in force, so the current m_posTarget is the right
    // measure for it. For the others End stored the error while their own target still held.
    if (l.startS >= 0 && !l.ended) {
      if (s.kind == MoveStep::Kind::Speed) err = m_last.speedRpm - s.value;
      if (s.kind == MoveStep::Kind::Position) err = PositionError(m_last);
      if (s.kind == MoveStep::Kind::Torque) err = m_last.torquePct - s.value;
    }
    if (l.startS >= 0 && s.kind == MoveStep::Kind::Speed) e["end_error_rpm"] = R3(err);
    if (l.startS >= 0 && s.kind == MoveStep::Kind::Torque) e["end_error_percent"] = R3(err);
    if (l.startS >= 0 && s.kind == MoveStep::Kind::Position) {
      // One increment is about 0.000015 revolution at the default scale; three decimals would
      // round it away, six keep it.
      e["end_error_rev"] = std::round(err * 1e6) / 1e6;
      e["end_error_increments"] = std::llround(err * settings.incrementsPerRev);
    }
    steps.push_back(e);
  }
  j["steps"] = steps;
  Json end = {{"t_s", R3(m_lastT)}, {"speed_rpm", R3(m_last.speedRpm)}, {"enabled", m_last.enabled}};
  // The position error where the last motion step was a position step.
  if (m_motion >= 0 && m_plan[std::size_t(m_motion)].kind == MoveStep::Kind::Position) {
    // Goes by m_motion, which a stop leaves alone: after a position step and a stop, the distance
    // of the switched-off drive from its last target still shows.
    const double err = PositionError(m_last);
    end["position_error_increments"] = std::llround(err * settings.incrementsPerRev);
    end["position_window_increments"] = settings.positionWindowIncrements;
    end["in_position_window"] = std::abs(err) * settings.incrementsPerRev <= settings.positionWindowIncrements;
  }
  j["end"] = end;
  j["done"] = Done();
}

// Formats what Report gives, so the text and the JSON agree. snprintf cuts an overlong step text
// at the end of its buffer.
std::string MoveRunner::Text() const {
  Json j;
  Report(j);
  std::string out = "timeline (" + road + "):\n";
  char line[200];
  if (m_opS >= 0) {
    std::snprintf(line, sizeof line, "  %8.3f s  Op\n", m_opS);
    out += line;
  }
  for (const Json& s : j["steps"]) {
    const std::string step = s["step"];
    if (s["started_s"].is_null()) {
      std::snprintf(line, sizeof line, "  %8s    %-22s not started (the drive was not ready)\n", "-", step.c_str());
      out += line;
      continue;
    }
    std::string what;
    char buf[120];
    if (!s["reached_s"].is_null()) {
      // The verb is taken from the step's own words: of the steps ParseStep accepts, only enable
      // and stop begin this way.
      const char* verb = step.rfind("enable", 0) == 0 ? "enabled" : step.rfind("stop", 0) == 0 ? "off" : "reached";
      std::snprintf(buf, sizeof buf, "%s at %.3f s", verb, s["reached_s"].get<double>());
      what = buf;
    } else {
      what = "not reached";
    }
    if (s.contains("end_error_rpm")) {
      std::snprintf(buf, sizeof buf, ", error at its end %.1f rpm", s["end_error_rpm"].get<double>());
      what += buf;
    }
    if (s.contains("end_error_percent")) {
      std::snprintf(buf, sizeof buf, ", error at its end %.1f %%", s["end_error_percent"].get<double>());
      what += buf;
    }
    if (s.contains("end_error_increments")) {
      std::snprintf(buf, sizeof buf, ", error at its end %lld increments",
                    static_cast<long long>(s["end_error_increments"].get<long long>()));
      what += buf;
    }
    std::snprintf(line, sizeof line, "  %8.3f s  %-22s %s\n", s["started_s"].get<double>(), step.c_str(), what.c_str());
    out += line;
  }
  const Json& e = j["end"];
  std::snprintf(line, sizeof line, "end at %.3f s: %.1f rpm, the drive %s", e["t_s"].get<double>(),
                e["speed_rpm"].get<double>(), e["enabled"].get<bool>() ? "on" : "off");
  out += line;
  if (e.contains("position_error_increments")) {
    std::snprintf(line, sizeof line, ", position error %lld increments (window %g: %s)",
                  static_cast<long long>(e["position_error_increments"].get<long long>()),
                  e["position_window_increments"].get<double>(),
                  e["in_position_window"].get<bool>() ? "inside" : "OUTSIDE");
    out += line;
  }
  out += "\n";
  return out;
}

}  // namespace sim
