#include "sim/board/inject.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <string>

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif
#if defined(DRIVE_HAVE_CTLFW)
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#endif

namespace sim {

namespace {

constexpr int kGpioT250 = 31;

struct LineRow {
  FaultLine line;
  const char* name;
  int port, pin;  // port 0 = A
};
constexpr LineRow kLines[] = {
    {FaultLine::kPB6, "PB6", 1, 6},
    {FaultLine::kPB7, "PB7", 1, 7},
    {FaultLine::kPB8, "PB8", 1, 8},
    {FaultLine::kPE15, "PE15", 4, 15},
};

const LineRow& Row(FaultLine l) {
  for (const LineRow& r : kLines)
    if (r.line == l) return r;
  return kLines[0];
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The bus master's set-up: waits for sysfw's start-up, sets the cycle, then
// for the first wrap of counter 0 that begins an interpolation cycle.
struct BusMasterRun : std::enable_shared_from_this<BusMasterRun> {
  BusMasterRun(Board& b, const BusMasterConfig& c) : board(b), cfg(c) {}
  Board& board;
  BusMasterConfig cfg;

  void WaitForStartUp() {
#if defined(DRIVE_HAVE_SYSFW)
    if (sysfw::uwStart == 3 && (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0) {
      SetCycle();
      return;
    }
#endif
    auto self = shared_from_this();
    board.sched.After(Ms(1), [self] { self->WaitForStartUp(); });
  }

  void SetCycle() {
#if defined(DRIVE_HAVE_SYSFW)
    // The interpolation cycle as the bus configuration gives it: the timer
    // interrupt initialises its counters again.
    sysfw::stApi.uwPgtCycle = cfg.cycleSteps;
    sysfw::stTaktSync.boInit = 0;
    sysfw::stTaktSync.uwPgtZustand = 0;
#endif
#if defined(DRIVE_HAVE_CTLFW)
    // The drive initialisation starts ctlfw's synchronisation with the bus cycle.
    if (board.ctlLink) ctlfw::InitSynchronisation(static_cast<UNS16>(cfg.cycleSteps * 250));
#endif
    WaitForWrap();
  }

  void WaitForWrap() {
#if defined(DRIVE_HAVE_SYSFW)
    NetxGpio& gpio = board.netx->gpio;
    if (sysfw::stTaktSync.uwPgtZustand == 2 && sysfw::stTaktSync.uwPgtCnt == 0 && gpio.CounterValue(0) > 1000) {
      const Time wrap = board.Now() - Ns(10ull * gpio.CounterValue(0));
      const Time nominal = Us(250) * cfg.cycleSteps;
      const long double scaled = static_cast<long double>(nominal) * 1e6L / (1e6L + cfg.ppm);
      const Time period = static_cast<Time>(std::llround(scaled));
      std::int64_t first = std::int64_t(wrap + nominal) + cfg.phase;
      while (first <= std::int64_t(board.Now())) first += std::int64_t(nominal);
      board.link->busSync.Start(Time(first), period, cfg.jitter, cfg.dropEvery);
      return;
    }
#endif
    auto self = shared_from_this();
    board.sched.After(Us(20), [self] { self->WaitForWrap(); });
  }
};

}  // namespace

void StopCtlPulse(Board& b, Time at) {
  b.sched.At(at, [&b] {
    if (b.ctlLink) {
      b.ctlLink->pulseCut = true;
      b.netx->gpio.SetInput(kGpioT250, false);
    }
    if (b.ctlPulse) b.ctlPulse->Stop();
  });
}

void HaltCtl(Board& b, Time at) {
  b.sched.At(at, [&b] {
    if (b.stm) b.stm->HoldInReset();
    // PD12 is an input in reset; the netX input is pulled low.
    if (b.ctlLink) {
      b.ctlLink->pulseCut = true;
      b.netx->gpio.SetInput(kGpioT250, false);
    }
  });
}

std::optional<FaultLine> ParseFaultLine(std::string_view name) {
  if (SameText(name, "break")) return FaultLine::kPE15;
  for (const LineRow& r : kLines)
    if (SameText(name, r.name)) return r.line;
  return std::nullopt;
}

const char* FaultLineName(FaultLine line) { return Row(line).name; }

void AssertFaultLine(Board& b, FaultLine line, Time at, Time duration) {
  const LineRow& r = Row(line);
  b.sched.At(at, [&b, r, duration] {
    if (!b.stm) return;
    b.stm->gpio[r.port]->SetInput(r.pin, false);
    if (duration > 0) b.sched.After(duration, [&b, r] { b.stm->gpio[r.port]->SetInput(r.pin, true); });
  });
}

void StartBusMaster(Board& b, const BusMasterConfig& c) {
  if (!b.link) return;
  auto run = std::make_shared<BusMasterRun>(b, c);
  if (c.start) {
    b.sched.At(*c.start, [run] { run->SetCycle(); });
  } else {
    run->WaitForStartUp();
  }
}

void RemovePower(Board& b) {
  if (b.netx) b.netx->cpu.SetHalted(true);
  if (b.stm) b.stm->HoldInReset();
  if (b.ctlPulse) b.ctlPulse->Stop();
  if (b.link) b.link->busSync.Stop();
}

}  // namespace sim
