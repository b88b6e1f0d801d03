// Faults a test engineer injects on the bench, each at a virtual time
// (counted from power-on): the control processor's cycle pulse cut, the
// control processor held in reset, the bus master's sync latch, power
// removed, and the power stage's fault lines. Every injection is recorded
// for the report.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/time.h"
#include "sim/util/json.h"

namespace sim {

class Board;
class SysfwClient;

class Injector {
 public:
  explicit Injector(Board& board);
  ~Injector();

  // From `at` on the netX input "GPIO_T250" no longer sees ctlfw's cycle
  // pulse (the PD12 line is cut; ctlfw itself runs on). On a board without
  // ctlfw the stand-in pulse stops.
  void CutCtlPulse(Time at);
  // From `at` on the control processor is held in reset: no code runs, its
  // timers (the cycle pulse) and its link end stop.
  void HaltCtl(Time at);

  // The bus master's sync latch on netX GPIO 29, from `at` on: one latch
  // every cycle x 250 us of the master's clock (ppm fast or slow), the first
  // one phaseNs after the next wrap of the netX counter 0 (negative: before
  // it), each edge moved by up to jitter, every dropEvery-th latch missing.
  struct BusLatch {
    Time at = 0;
    std::uint16_t cycle = 4;
    std::int64_t phaseNs = 0;
    std::int32_t ppm = 0;
    Time jitter = 0;
    std::uint32_t dropEvery = 0;
  };
  void StartBusLatch(const BusLatch& latch);
  // The bus master as a bench runs it: its latches from latch.at as
  // StartBusLatch gives them; the drive takes its interpolation cycle from
  // S-0-0002 at its start and follows the latches into phase. The master
  // reads S-0-0002 through the database and notes in its record whether it
  // agrees with the cycle.
  void StartBusMaster(const BusLatch& latch);
  void StopBusLatch(Time at);

  // Power removed at `at`: the state folder keeps what the persistent
  // memories hold at that instant (a transfer under way is lost), both
  // processors stop, nothing is saved later. A new board on the folder
  // starts from it.
  void PowerOff(Time at);
  bool PoweredOff() const { return m_off; }
  // Power is back (the board's power-on).
  void OnPowerOn();

  // Power-stage fault lines of the control processor, active low: the fault
  // inputs PB6, PB7, PB8 (edge latches), PE15 (latch and TIM1 break input),
  // the break input alone, and the gate drivers' feedback HDH (PE4) and HDL
  // (PE3), low on desaturation. Asserted at `at`, released after `duration`
  // (0: stays asserted).
  enum class FaultLine { PB6, PB7, PB8, PE15, Break, HDH, HDL };
  void AssertFaultLine(FaultLine line, Time at, Time duration = 0);
  // "PB6", "PB7", "PB8", "PE15", "break", "HDH", "HDL"; false for another name.
  static bool ParseFaultLine(const std::string& name, FaultLine* line);

  // The safety circuit's enable lines, seen by both processors: EFL and EFH
  // (PC14, PC15; netX PIO 82, 83) and WIF (PE7; PIO 81). At rest the
  // circuit grants the enable: EFL and EFH low, WIF high. Set at `at`, back
  // at rest after `duration` (0: they stay).
  struct SafetyLines {
    bool efl = false, efh = false, wif = true;
  };
  void SetSafetyLines(const SafetyLines& lines, Time at, Time duration = 0);
  // A thermal switch (normally closed) opens at `at`, closes again after
  // `duration` (0: stays open): the power stage's (PIO 74), the motor's (75)
  // or the cooling's (76).
  enum class ThermalSwitch { PowerStage, Motor, Cooling };
  void OpenThermalSwitch(ThermalSwitch which, Time at, Time duration = 0);

  // The link's lines between the netX and the STM32 open at `at` (a loose
  // connector; both programs run on), closed again after `duration` (0: they
  // stay open).
  void OpenLinkLines(Time at, Time duration = 0);

  // What was injected, and when it took effect: fills j with an array.
  void Report(Json& j) const;

 private:
  struct Record {
    std::string what;
    Time at;
    std::string detail;
    bool done = false;
  };
  std::size_t Log(std::string what, Time at, std::string detail);
  void SetFaultLine(FaultLine line, bool asserted);
  void ApplySafetyLines(const SafetyLines& lines);
  void SetPioInput(int line, bool level);
  void CheckCycleTime(std::uint32_t cycleUs, std::size_t record);
  void LatchFromNextWrap(const BusLatch& latch);
  Board& m_board;
  std::vector<Record> m_log;
  bool m_off = false;
  // The bus master's tool on the board (reads S-0-0002).
  std::unique_ptr<SysfwClient> m_client;
};

}  // namespace sim
