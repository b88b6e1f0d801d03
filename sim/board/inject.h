// Faults and bus conditions injected into a running board at given virtual
// times, as a test engineer does on a bench: the control processor's cycle
// pulse cut, the control processor stopped, a power-stage fault line
// asserted, the bus master's sync latches, the power removed. The runner's
// options and the board tests use them alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/core/time.h"

namespace sim {

class Board;

// From `at` the cycle pulse no longer reaches the netX capture input GPIO 31
// (the line stays low): ctlfw's PD12 is cut off, or on a board without ctlfw
// the stand-in stops.
void StopCtlPulse(Board& b, Time at);

// From `at` the control processor is held in reset: no code runs, its
// timers stop (no cycle pulse), SPI1 no longer answers the link, the gate
// drivers see no pulses.
void HaltCtl(Board& b, Time at);

// The power-stage fault inputs of the STM32F4 (active low); PE15 is also
// TIM1's break input.
enum class FaultLine { kPB6, kPB7, kPB8, kPE15 };
// "PB6", "PB7", "PB8", "PE15", "break" (= PE15), in any case.
std::optional<FaultLine> ParseFaultLine(std::string_view name);
const char* FaultLineName(FaultLine line);
// Pulls the line low at `at`; releases it after `duration` (0: held to the end).
void AssertFaultLine(Board& b, FaultLine line, Time at, Time duration = 0);

// The fieldbus master's sync latches on netX GPIO 29.
struct BusMasterConfig {
  std::uint16_t cycleSteps = 4;  // bus cycle in 250 us steps
  // First latch's distance from the counter-0 wrap that begins an
  // interpolation cycle, in ticks (negative: before it).
  std::int64_t phase = 0;
  std::int32_t ppm = 0;            // the master's clock against the nominal
  Time jitter = 0;                 // each latch moved by up to +- jitter
  std::uint32_t dropEvery = 0;     // every n-th latch missing (0: none)
  std::optional<Time> start;       // when the master starts; default: once sysfw's start-up is done
};
// At the start the interpolation cycle is set as the bus configuration sets
// it (and ctlfw's synchronisation started, as the drive initialisation does);
// once sysfw counts the cycle the latches begin at the configured phase.
void StartBusMaster(Board& b, const BusMasterConfig& c);

// Takes the power away now: both processors stop where they are; the
// memories keep what they hold at this instant.
void RemovePower(Board& b);

}  // namespace sim
