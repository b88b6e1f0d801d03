/*
 * Schedules bench faults on the board's virtual clock. An injection writes its log record at once
 * and schedules a lambda that changes the board at the given time, or now if that time has passed.
 * The lambda carries the record's index and marks it done when it acts, so a record whose target
 * is not on the board can stay open. Timed faults schedule their release from inside that lambda,
 * so the duration counts from the moment the fault took effect. StartBusLatch and StartBusMaster
 * share LatchFromNextWrap; the master also compares the drive's cycle parameter with its own.
 */
#include "sim/board/inject.h"

#include <iterator>
#include <sstream>

#include "sim/board/board.h"
#include "sim/board/lines.h"

#include "platform/rcx/rX.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace sim {

namespace {

constexpr std::uint64_t kCounterTickNs = 10;  // the netX counters count at 100 MHz
constexpr std::uint32_t kCycleTimeId = 2;     // S-0-0002, the interpolation cycle in us

struct PinOf {
  int port, pin;
};
// By FaultLine; the break input has no pin of its own.
constexpr PinOf kFaultPins[] = {{lines::kPortB, 6},
                                {lines::kPortB, 7},
                                {lines::kPortB, 8},
                                {lines::kPortE, 15},
                                {-1, -1},
                                {lines::kPortE, lines::kPinHdh},
                                {lines::kPortE, lines::kPinHdl}};
// The order is that of the enum FaultLine, whose values index both this table and the pin table.
const char* const kFaultNames[] = {"PB6", "PB7", "PB8", "PE15", "break", "HDH", "HDL"};
constexpr int kFaultLines = int(std::size(kFaultNames));
static_assert(std::size(kFaultPins) == std::size(kFaultNames));

std::string Str(std::int64_t v) { return std::to_string(v); }

std::string LatchText(const Injector::BusLatch& latch) {
  std::ostringstream d;
  d << "cycle " << latch.cycle * 250 << " us, phase " << latch.phaseNs << " ns, " << latch.ppm << " ppm, jitter "
    << ToUs(latch.jitter) << " us, drop every " << latch.dropEvery;
  return d.str();
}

}  // namespace

Injector::Injector(Board& board) : m_board(board) {
  // The power stage holds its fault lines high (inactive) while all is well,
  // and the safety circuit grants the enable.
  if (m_board.stm) {
    // The break input's port of -1 must be skipped here, as it would index outside the ports.
    for (const PinOf& p : kFaultPins)
      if (p.port >= 0) m_board.stm->gpio[p.port]->SetInput(p.pin, true);
  }
  // A default SafetyLines is the rest state: EFL and EFH low, WIF high.
  ApplySafetyLines({});
}

Injector::~Injector() = default;

// Both processors get the same levels, so neither sees an enable state that the other does not.
void Injector::ApplySafetyLines(const SafetyLines& l) {
  if (m_board.stm) {
    m_board.stm->gpio[lines::kPortC]->SetInput(lines::kPinEfl, l.efl);
    m_board.stm->gpio[lines::kPortC]->SetInput(lines::kPinEfh, l.efh);
    m_board.stm->gpio[lines::kPortE]->SetInput(lines::kPinWif, l.wif);
  }
  SetPioInput(lines::kPioWif, l.wif);
  SetPioInput(lines::kPioEfl, l.efl);
  SetPioInput(lines::kPioEfh, l.efh);
}

void Injector::SetPioInput(int line, bool level) {
  if (!m_board.netx) return;
  NetxHifPio& pio = m_board.netx->hifPio;
  // The HIF PIO's two words hold lines 32-63 and 64-95.
  const int word = (line - 32) / 32;
  const std::uint32_t bit = 1u << ((line - 32) % 32);
  // SetInputs takes a whole word, so the other 31 lines are read back and passed on unchanged.
  pio.SetInputs(word, level ? (pio.In(word) | bit) : (pio.In(word) & ~bit));
}

void Injector::OpenThermalSwitch(ThermalSwitch which, Time at, Time duration) {
  constexpr int kLines[] = {lines::kPioBtw, lines::kPioBtm, lines::kPioBte};
  constexpr const char* kNames[] = {"power stage", "motor", "cooling"};
  // The two tables follow the order of the enum ThermalSwitch.
  const int line = kLines[int(which)];
  const std::size_t i =
      Log("thermal_switch_open", at,
          std::string(kNames[int(which)]) + (duration ? " for " + Str(std::int64_t(ToUs(duration))) + " us" : ""));
  m_board.sched.At(std::max(at, m_board.Now()), [this, i, line, duration] {
    m_log[i].done = true;
    // A normally closed switch holds its line high, so opening it is a low level.
    SetPioInput(line, false);
    if (duration) m_board.sched.After(duration, [this, line] { SetPioInput(line, true); });
  });
}

void Injector::SetSafetyLines(const SafetyLines& l, Time at, Time duration) {
  std::string d =
      std::string("EFL ") + (l.efl ? "1" : "0") + ", EFH " + (l.efh ? "1" : "0") + ", WIF " + (l.wif ? "1" : "0");
  if (duration) d += " for " + Str(std::int64_t(ToUs(duration))) + " us";
  const std::size_t i = Log("safety_lines", at, d);
  m_board.sched.At(std::max(at, m_board.Now()), [this, i, l, duration] {
    m_log[i].done = true;
    ApplySafetyLines(l);
    // The release sets all three lines to rest, not to the levels they had before this injection.
    if (duration) m_board.sched.After(duration, [this] { ApplySafetyLines({}); });
  });
}

// Returns an index because later records can move the vector's storage, which would break a
// reference held by a waiting lambda. Records are only appended, so the index stays valid.
std::size_t Injector::Log(std::string what, Time at, std::string detail) {
  m_log.push_back({std::move(what), at, std::move(detail)});
  return m_log.size() - 1;
}

void Injector::CutCtlPulse(Time at) {
  const std::size_t i = Log("ctl_pulse_cut", at, "");
  m_board.sched.At(std::max(at, m_board.Now()), [this, i] {
    m_log[i].done = true;
    if (m_board.ctlLink) m_board.ctlLink->CutPulse(true);
    if (m_board.ctlPulse) m_board.ctlPulse->Stop();
  });
}

void Injector::HaltCtl(Time at) {
  const std::size_t i = Log("ctl_halted", at, "held in reset");
  m_board.sched.At(std::max(at, m_board.Now()), [this, i] {
    // Without an STM32 nothing is halted and the record stays not done.
    if (!m_board.stm) return;
    m_log[i].done = true;
    if (m_board.ctlBoot)
      m_board.ctlBoot->HoldFromOutside();
    else
      m_board.stm->HoldInReset();
    // Its pins float: the pulse line falls.
    if (m_board.ctlLink) m_board.ctlLink->Pulse(false);
  });
}

void Injector::OpenLinkLines(Time at, Time duration) {
  const std::size_t i = Log("link_lines_open", at, duration ? "for " + Str(std::int64_t(ToUs(duration))) + " us" : "");
  m_board.sched.At(std::max(at, m_board.Now()), [this, i, duration] {
    if (!m_board.ctlLink) return;
    m_log[i].done = true;
    m_board.ctlLink->SetLinesOpen(true);
    // The link was checked above, before this release is scheduled.
    if (duration) m_board.sched.After(duration, [this] { m_board.ctlLink->SetLinesOpen(false); });
  });
}

void Injector::StartBusLatch(const BusLatch& latch) {
  const std::size_t i = Log("bus_latch", latch.at, LatchText(latch));
  m_board.sched.At(std::max(latch.at, m_board.Now()), [this, i, latch] {
    if (!m_board.link || !m_board.netx || latch.cycle == 0) return;
    m_log[i].done = true;
    LatchFromNextWrap(latch);
  });
}

// The caller has checked that link and netx exist and that latch.cycle is not 0; a period of 0
// would keep the loop below from ending.
void Injector::LatchFromNextWrap(const BusLatch& latch) {
  NetxGpio& g = m_board.netx->gpio;
  // Until the firmware gives counter 0 its period (the reset value spans the
  // whole 32 bits) the latches start from now.
  const std::uint64_t max = g.CounterMax(0), value = g.CounterValue(0);
  // With a maximum of 24999 and a value of 20000, 5000 ticks remain, which is 50 us. The test
  // value <= max keeps the unsigned subtraction from wrapping round.
  const std::uint64_t toWrap = max < 0xFFFF'FFFFu && value <= max ? max + 1 - value : 0;
  const Time wrap = m_board.Now() + Ns(toWrap * kCounterTickNs);
  const Time period = Us(250) * latch.cycle;
  // A phase of 1000 ns is 4200 ticks. A negative phase can put the first latch before now, and the
  // loop then moves it on by whole periods, which keeps the phase.
  std::int64_t first = std::int64_t(wrap) + latch.phaseNs * 42 / 10;  // ticks of 1/4.2 GHz
  while (first <= std::int64_t(m_board.Now())) first += std::int64_t(period);
  m_board.link->busSync.Start(Time(first), period, latch.jitter, latch.dropEvery, latch.ppm);
}

void Injector::StartBusMaster(const BusLatch& latch) {
  const std::size_t i = Log("bus_master", latch.at, LatchText(latch));
  m_board.sched.At(std::max(latch.at, m_board.Now()), [this, i, latch] {
    // m_off is tested when the event runs, so a master scheduled before the power was removed does
    // not start afterwards.
    if (m_off || !m_board.link || !m_board.netx || latch.cycle == 0) return;
    m_log[i].done = true;
    LatchFromNextWrap(latch);
    if (!m_board.RunsDemo()) CheckCycleTime(latch.cycle * 250u, i);
  });
}

// The drive takes its interpolation cycle from S-0-0002 at its start (and
// hands it to ctlfw with the parameters); the master reads it as a tool
// does and says in its record whether it agrees with the latches.
void Injector::CheckCycleTime(std::uint32_t cycleUs, std::size_t record) {
  // The client is created at the first check and kept for later ones.
  if (!m_client) m_client = std::make_unique<SysfwClient>(m_board, 21);
  // The lambda takes the cycle and the record index by value, because CheckCycleTime can return
  // before it runs.
  m_client->Post([this, cycleUs, record] {
    ParamClient pc(m_board, *m_client);
    ParamClient::Answer a;
    // The database answers once it has started.
    for (int n = 0; n < 3000 && a.code != 0; ++n) {
      // Up to 3000 reads are tried with a sleep after each failure; if none succeeds, the record
      // gets the last code.
      a = pc.ReadInTask(kCycleTimeId, 7);
      if (a.code != 0) rX_SysSleepTask(10);
    }
    // The reference is taken after the wait, since other injections may have grown the log in the
    // meantime.
    std::string& d = m_log[record].detail;
    if (a.code != 0) {
      // Only the low 16 bits of the answer are compared with the cycle, 1000 for a latch cycle of
      // 4.
      d += "; S-0-0002 not read (" + std::to_string(a.code) + ")";
    } else if (std::uint32_t(a.value & 0xFFFF) == cycleUs) {
      d += "; S-0-0002 " + std::to_string(cycleUs) + " us as the drive's interpolation cycle";
    } else {
      d += "; the drive's S-0-0002 is " + std::to_string(a.value & 0xFFFF) +
           " us: --set S-0-0002=" + std::to_string(cycleUs) + " takes the bus cycle from the next start";
    }
  });
}

void Injector::StopBusLatch(Time at) {
  const std::size_t i = Log("bus_latch_stop", at, "");
  m_board.sched.At(std::max(at, m_board.Now()), [this, i] {
    m_log[i].done = true;
    if (m_board.link) m_board.link->busSync.Stop();
  });
}

void Injector::PowerOff(Time at) {
  const std::size_t i = Log("power_off", at, "state saved at this instant");
  m_board.sched.At(std::max(at, m_board.Now()), [this, i] {
    m_log[i].done = true;
    // An EEPROM transfer under way never reaches its stop condition.
    if (m_board.i2c) m_board.i2c->Reset();
    // The save comes after the I2C reset, so that the stored state has no transfer in progress,
    // and before the processors are stopped.
    m_board.SaveState();
    // Stays set until OnPowerOn.
    m_off = true;
    if (m_board.netx) m_board.netx->cpu.SetHalted(true);
    if (m_board.ctlBoot)
      m_board.ctlBoot->HoldFromOutside();
    else if (m_board.stm)
      m_board.stm->HoldInReset();
    if (m_board.ctlLink) m_board.ctlLink->Pulse(false);
    if (m_board.ctlPulse) m_board.ctlPulse->Stop();
    if (m_board.link) m_board.link->busSync.Stop();
  });
}

void Injector::OnPowerOn() { m_off = false; }

void Injector::SetFaultLine(FaultLine line, bool asserted) {
  if (!m_board.stm) return;
  // The break input goes straight to TIM1 and must return before the pin table is used, where its
  // entry is -1.
  if (line == FaultLine::Break) {
    m_board.stm->tim1.SetBreakInput(!asserted);
    return;
  }
  const PinOf& p = kFaultPins[int(line)];
  // The lines are active low, so asserting one sets its input to false.
  m_board.stm->gpio[p.port]->SetInput(p.pin, !asserted);
}

void Injector::AssertFaultLine(FaultLine line, Time at, Time duration) {
  const std::size_t i =
      Log("fault_line", at,
          std::string(kFaultNames[int(line)]) + (duration ? " for " + Str(std::int64_t(ToUs(duration))) + " us" : ""));
  m_board.sched.At(std::max(at, m_board.Now()), [this, i, line, duration] {
    m_log[i].done = true;
    SetFaultLine(line, true);
    if (duration) m_board.sched.After(duration, [this, line] { SetFaultLine(line, false); });
  });
}

// The comparison is exact, including case, and on an unknown name *line is left untouched.
bool Injector::ParseFaultLine(const std::string& name, FaultLine* line) {
  for (int k = 0; k < kFaultLines; ++k) {
    if (name == kFaultNames[k]) {
      *line = FaultLine(k);
      return true;
    }
  }
  return false;
}

// at_s is the time asked for, which lies before the actual effect when it had already passed at
// the call. done is false for injections still to come and for those that found nothing to act on.
void Injector::Report(Json& j) const {
  j = Json::array();
  for (const Record& r : m_log) {
    Json e = {{"what", r.what}, {"at_s", ToSeconds(r.at)}, {"done", r.done}};
    if (!r.detail.empty()) e["detail"] = r.detail;
    j.push_back(std::move(e));
  }
}

}  // namespace sim
