#include "sim/board/inject.h"

#include <sstream>

#include "sim/board/board.h"

namespace sim {

namespace {

constexpr std::uint64_t kCounterTickNs = 10;  // the netX counters count at 100 MHz

struct PinOf {
  int port, pin;
};
constexpr PinOf kFaultPins[] = {{1, 6}, {1, 7}, {1, 8}, {4, 15}};
const char* const kFaultNames[] = {"PB6", "PB7", "PB8", "PE15", "break"};

std::string Str(std::int64_t v) { return std::to_string(v); }

}  // namespace

Injector::Injector(Board& board) : m_board(board) {
  // The power stage holds its fault lines high (inactive) while all is well.
  if (m_board.stm) {
    for (const PinOf& p : kFaultPins) m_board.stm->gpio[p.port]->SetInput(p.pin, true);
  }
}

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
    if (!m_board.stm) return;
    m_log[i].done = true;
    m_board.stm->HoldInReset();
    // Its pins float: the pulse line falls.
    if (m_board.ctlLink) m_board.ctlLink->Pulse(false);
  });
}

void Injector::StartBusLatch(const BusLatch& latch) {
  std::ostringstream d;
  d << "cycle " << latch.cycle * 250 << " us, phase " << latch.phaseNs << " ns, " << latch.ppm << " ppm, jitter "
    << ToUs(latch.jitter) << " us, drop every " << latch.dropEvery;
  const std::size_t i = Log("bus_latch", latch.at, d.str());
  m_board.sched.At(std::max(latch.at, m_board.Now()), [this, i, latch] {
    if (!m_board.link || !m_board.netx || latch.cycle == 0) return;
    m_log[i].done = true;
    NetxGpio& g = m_board.netx->gpio;
    const std::uint64_t toWrap = std::uint64_t(g.CounterMax(0)) + 1 - g.CounterValue(0);
    const Time wrap = m_board.Now() + Ns(toWrap * kCounterTickNs);
    const Time period = Us(250) * latch.cycle;
    std::int64_t first = std::int64_t(wrap) + latch.phaseNs * 42 / 10;  // ticks of 1/4.2 GHz
    while (first <= std::int64_t(m_board.Now())) first += std::int64_t(period);
    m_board.link->busSync.Start(Time(first), period, latch.jitter, latch.dropEvery, latch.ppm);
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
    m_board.SaveState();
    m_off = true;
    if (m_board.netx) m_board.netx->cpu.SetHalted(true);
    if (m_board.stm) m_board.stm->HoldInReset();
    if (m_board.ctlLink) m_board.ctlLink->Pulse(false);
    if (m_board.ctlPulse) m_board.ctlPulse->Stop();
    if (m_board.link) m_board.link->busSync.Stop();
  });
}

void Injector::OnPowerOn() { m_off = false; }

void Injector::SetFaultLine(FaultLine line, bool asserted) {
  if (!m_board.stm) return;
  if (line == FaultLine::Break) {
    m_board.stm->tim1.SetBreakInput(!asserted);
    return;
  }
  const PinOf& p = kFaultPins[int(line)];
  m_board.stm->gpio[p.port]->SetInput(p.pin, !asserted);
}

void Injector::AssertFaultLine(FaultLine line, Time at, Time duration) {
  const std::size_t i = Log("fault_line", at,
                            std::string(kFaultNames[int(line)]) +
                                (duration ? " for " + Str(std::int64_t(ToUs(duration))) + " us" : ""));
  m_board.sched.At(std::max(at, m_board.Now()), [this, i, line, duration] {
    m_log[i].done = true;
    SetFaultLine(line, true);
    if (duration) m_board.sched.After(duration, [this, line] { SetFaultLine(line, false); });
  });
}

bool Injector::ParseFaultLine(const std::string& name, FaultLine* line) {
  for (int k = 0; k < 5; ++k) {
    if (name == kFaultNames[k]) {
      *line = FaultLine(k);
      return true;
    }
  }
  return false;
}

void Injector::Report(Json& j) const {
  j.BeginArray("injected");
  for (const Record& r : m_log) {
    j.Begin().Str("what", r.what).Num("at_s", ToSeconds(r.at)).Bool("done", r.done);
    if (!r.detail.empty()) j.Str("detail", r.detail);
    j.End();
  }
  j.EndArray();
}

}  // namespace sim
