#include "sim/board/ctl_link.h"

#include <algorithm>
#include <cmath>

#include "sim/board/board.h"
#include "sim/board/lines.h"

namespace sim {

namespace {
constexpr double kCounterTickUs = 0.01;  // the netX counters count at 100 MHz
constexpr std::int64_t kCaptureWindowTicks = 300;
// std::llround, without the library for the short spans a transfer takes
// (q less its whole part is exact there).
std::int64_t RoundTicks(double q) {
  if (q >= 0.0 && q < 2147483648.0) {
    const auto whole = std::int64_t(q);
    return whole + (q - double(whole) >= 0.5 ? 1 : 0);
  }
  return std::llround(q);
}
}  // namespace

CtlLinkWiring::CtlLinkWiring(Board& board) : m_board(board), m_nx(*board.netx), m_spi(board.stm->spi1) {
  if (board.vcd) m_vcdPd12 = board.vcd->Declare("link", "PD12");
}

void CtlLinkWiring::Select(bool on) {
  if (!m_linesOpen) m_spi.Select(on);
}

void CtlLinkWiring::SetLinesOpen(bool open) { m_linesOpen = open; }

void CtlLinkWiring::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) {
  if (m_linesOpen) {
    std::fill(miso, miso + n, std::uint8_t(0xFF));
    if (n >= 2) ++lostTransfers;
    return;
  }
  m_spi.Stm32Spi::Exchange(mosi, miso, n, sampleLate);  // (the unit's own, called directly)
  if (n < 2) return;
  ++transfers;
  const int ctrl = mosi[1] & 0xF;  // word 0 travels most significant byte first
  const int stat = miso[1] & 0xF;
  ++ctrlBlocks[ctrl];
  ++statBlocks[stat];
  // Where the transfer began in counter 0's period.
  NetxChip& nx = m_nx;
  const std::uint32_t max = nx.gpio.CounterMax(0);
  // The burst's length in counter ticks (the link's bursts are all alike: the last one is kept).
  const Time burst = m_board.Now() - nx.spi.lastBurstStart;
  if (burst != m_burstTime) {
    m_burstTime = burst;
    m_burstTicks = RoundTicks(ToUs(burst) / kCounterTickUs);
    m_burstTicksNarrow = m_burstTicks >= 0 && m_burstTicks <= 0xFFFF'FFFFLL;
  }
  const std::uint32_t value = nx.gpio.CounterValue(0);
  std::size_t slot = 0;
  if (m_burstTicksNarrow && std::uint32_t(m_burstTicks) <= value && max < 0x3FFF'FFFFu) {
    // In 32 bits where the numbers fit (the same results): the start at or
    // after the counter's zero, a period below 2^30 (so the phase converts
    // as a signed 32-bit value).
    const std::uint32_t period = max + 1, p = (value - std::uint32_t(m_burstTicks)) % period;
    slot = std::size_t(p * 4u / period);
    slotStartUs[slot] = double(std::int32_t(p)) * kCounterTickUs;
  } else {
    const std::int64_t period = std::int64_t(max) + 1, startTicks = std::int64_t(value) - m_burstTicks;
    const std::int64_t phase = (startTicks % period + period) % period;
    slot = std::size_t(phase * 4 / period);
    slotStartUs[slot] = double(phase) * kCounterTickUs;
  }
  slotStatus[slot] = stat;
  slotCtrl[slot] = ctrl;
}

void CtlLinkWiring::Pulse(bool level) {
  NetxChip& nx = m_nx;
  if (level) {
    ++pulses;
    const std::int64_t period = std::int64_t(nx.gpio.CounterMax(0)) + 1;
    const std::int64_t v = nx.gpio.CounterValue(0);
    lastPulseTicks = v > period / 2 ? v - period : v;
    const std::int64_t a = lastPulseTicks < 0 ? -lastPulseTicks : lastPulseTicks;
    if (a <= kCaptureWindowTicks) pulseLocked = true;
    if (pulseLocked && a > maxAbsPulseTicks) maxAbsPulseTicks = a;
  }
  m_pd12 = level;
  nx.gpio.SetInput(lines::kNetxT250, level && !m_pulseCut);
  if (m_vcdPd12 >= 0) m_board.vcd->Change(m_vcdPd12, level, m_board.Now());
}

void CtlLinkWiring::CutPulse(bool cut) {
  m_pulseCut = cut;
  m_nx.gpio.SetInput(lines::kNetxT250, m_pd12 && !cut);
}

void CtlLinkWiring::Report(Json& j) {
  Json& r = j["link"];
  r["transfers"]["ctlfw"] = transfers;
  if (m_board.link && m_board.link->p3) {
    r["transfers"]["p3"] = m_board.link->p3->transfers;
    r["transfers"]["p4"] = m_board.link->p4->transfers;
  }
  r["ctl_blocks_sent"] = ctrlBlocks;
  r["status_blocks_returned"] = statBlocks;
  Json& cycle = r["cycle"] = Json::array();
  for (std::size_t i = 0; i < 4; ++i)
    cycle.push_back({{"start_us", slotStartUs[i]}, {"ctrl_block", slotCtrl[i]}, {"status_block", slotStatus[i]}});
  r["pd12_pulses"] = pulses;
  r["last_pulse_capture_ticks"] = lastPulseTicks;
  r["pulse_locked"] = pulseLocked;
  r["pulse_line_cut"] = m_pulseCut;
  r["lines_open"] = m_linesOpen;
  r["transfers_lost"] = lostTransfers;
  r["max_abs_pulse_capture_ticks_since_lock"] = maxAbsPulseTicks;
}

}  // namespace sim
