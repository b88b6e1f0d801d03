// A VARAN manager on the board's VARAN client: the cyclic exchange of the
// 128-byte areas (outputs with the frame counter and the requested AL state,
// then the sync telegram, the inputs read back), the service channel's
// mailboxes with their counters, identification-flash page requests,
// configuration clear, the PLL, and the Ethernet channel. The calls that
// wait for the client let board time pass through `wait`.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/netx/varan_client.h"
#include "sim/util/json.h"

namespace sim {

class VaranManager {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::uint16_t kAreaAddress = 0x2000;
  static constexpr std::size_t kArea = 128;

  VaranManager(Scheduler& s, VaranClientModel& client);
  ~VaranManager();
  std::function<void(Time)> wait;

  // The cyclic exchange every `cycle` with the PLL locked; Stop ends it and
  // unlocks the PLL (the bus is gone).
  void Start(Time cycle = Ms(1));
  void Stop();
  bool Running() const { return m_event != 0; }
  // One exchange of the areas at once, between the periodic ones (read the
  // inputs, write the outputs, sync, the Ethernet channel), as the cyclic
  // exchange does it; the periodic cycles go on as before.
  void CycleNow();

  // ---- the areas ----
  void RequestState(std::uint8_t state) { m_out[1] = state; }
  std::uint8_t AlStatus() const { return m_in[17]; }
  std::uint8_t AlStatusCode() const { return m_in[53]; }
  bool ErrorBit() const { return (m_in[16] & 0x80) != 0; }
  bool WaitState(std::uint8_t state, Time timeout);
  // Output process-data word i (behind the control word), input word i.
  void SetOutputWord(std::size_t i, std::uint16_t v);
  std::uint16_t InputWord(std::size_t i) const;
  const Bytes& Inputs() const { return m_in; }
  // Called with the input area each cycle, as soon as it was read.
  std::function<void(const Bytes&)> onInputs;
  // A frame counter that does not advance for the next n cycles.
  void HoldFrameCounter(int cycles) { m_holdCounter = cycles; }

  // ---- the service channel ----
  // A mailbox with the next counter; the answer mailbox (header and data)
  // once the input area repeats the counter, nothing on time-out.
  std::optional<Bytes> Mailbox(const Bytes& mbx, Time timeout = Ms(500));
  // Puts a mailbox with a given counter into the outputs without waiting.
  void PutMailbox(const Bytes& mbx, std::uint8_t counter);
  std::uint8_t AnswerCounter() const { return m_in[52] & 0x3F; }
  Bytes AnswerMailbox() const;

  // ---- identification flash ----
  // A page request (1 read, 2 write, 3 erase, others); false when the client
  // did not confirm it within the time-out.
  bool SpiCommand(std::uint8_t cmd, std::uint16_t page, Time timeout = Ms(50));
  std::optional<Bytes> ReadPage(std::uint16_t page);
  bool WritePage(std::uint16_t page, const Bytes& data);
  void ConfigClear() { m_client.ConfigClear(); }
  void SetPll(bool locked) { m_client.SetPll(locked); }

  // ---- Ethernet over VARAN ----
  // Frames the client sent (taken every cycle), frames queued to it.
  std::function<void(const Bytes&)> onEthOut;
  void SendEth(const Bytes& frame) { m_ethIn.push_back(frame); }
  std::size_t EthQueued() const { return m_ethIn.size(); }

  void Report(Json& j) const;
  struct Counters {
    std::uint64_t cycles = 0, mailboxes = 0, answers = 0, timeouts = 0, pageRequests = 0, ethIn = 0, ethOut = 0;
  } counters;

 private:
  void Cycle();
  Scheduler& m_sched;
  VaranClientModel& m_client;
  Time m_cycle = Ms(1);
  Scheduler::EventId m_event = 0;
  Bytes m_out = Bytes(kArea, 0), m_in = Bytes(kArea, 0);
  std::uint8_t m_frameCounter = 0, m_mbxCounter = 0;
  int m_holdCounter = 0;
  std::vector<Bytes> m_ethIn;
};

}  // namespace sim
