// A CAN bus at the frame level on the virtual timeline: nodes with their own
// bit timing, arbitration by identifier when the bus turns idle, frame time
// with stuff bits, acknowledge by any other node that follows the bus, error
// frames with the fault-confinement counters (TEC/REC, warning, passive,
// bus-off) and the faults a bench engineer injects: a node unplugged, a
// node's bits corrupted, the bus held dominant.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"

namespace sim {

struct CanFrame {
  std::uint32_t id = 0;  // 11-bit standard or 29-bit extended identifier
  bool ext = false;
  bool rtr = false;
  std::uint8_t dlc = 0;
  std::array<std::uint8_t, 8> data{};
  bool operator==(const CanFrame&) const = default;
};

// Bits of a data or remote frame on the wire from start of frame to the end
// of the intermission, stuff bits counted over the stuffed part.
unsigned CanFrameBits(const CanFrame& f);
// The CRC-15 of the frame's unstuffed bits (start of frame to data).
std::uint16_t CanCrc15(const CanFrame& f);

// Last error codes as bxCAN's ESR reports them.
enum class CanError : std::uint8_t {
  None = 0,
  Stuff = 1,
  Form = 2,
  Ack = 3,
  BitRecessive = 4,
  BitDominant = 5,
  Crc = 6
};

class CanBus;

// A controller on the bus. The bus asks it what it wants to send and tells
// it what happened; the node keeps its own error counters.
class CanNode {
 public:
  virtual ~CanNode() = default;
  // Synchronised to the bus (clock on, pins connected, neither in
  // initialisation, sleep nor bus-off): it receives, acknowledges and sends.
  virtual bool Participates() const = 0;
  // Transmits only recessive bits (silent mode): receives, never acknowledges.
  virtual bool Silent() const { return false; }
  // Nominal bit time in scheduler ticks, and the resynchronisation jump width
  // as a fraction of the bit (SJW / quanta per bit).
  virtual Time BitTime() const = 0;
  virtual double SjwFraction() const = 0;
  // The frame it would put on the bus now (nullptr: nothing pending).
  virtual const CanFrame* Pending() = 0;
  // Outcome of its own frame: sent (acknowledged), or lost arbitration, or failed with an error.
  virtual void TxDone() = 0;
  virtual void TxLostArbitration() = 0;
  virtual void TxError(CanError e) = 0;
  // A frame every node following the bus sees complete.
  virtual void Received(const CanFrame& f) = 0;
  // An error seen as receiver (a corrupted frame, an error flag, a dominant bus).
  virtual void RxError(CanError e, unsigned recIncrement) = 0;
  // 11 consecutive recessive bits seen (bus idle or the end of a frame).
  virtual void RecessiveSequences(unsigned n) { (void)n; }
  // Error counters, for the ACK rule and the report.
  virtual unsigned Tec() const = 0;
  virtual unsigned Rec() const = 0;
  bool ErrorPassive() const { return Tec() > 127 || Rec() > 127; }
};

class CanBus {
 public:
  explicit CanBus(Scheduler& s, std::string name = "can0") : m_sched(s), m_name(std::move(name)) {}
  // Takes its pending events off the timeline (a bus removed while the scheduler goes on).
  ~CanBus();
  CanBus(const CanBus&) = delete;
  CanBus& operator=(const CanBus&) = delete;
  void Attach(CanNode* n, std::string name);
  // A node has something new to send or changed its state: arbitrate when idle.
  void Kick();

  // A node waits for `sequences` runs of 11 recessive bits (leaving
  // initialisation or sleep, bus-off recovery); the bus tells it by
  // RecessiveSequences when they have passed. A bus held dominant never ends them.
  void WaitRecessive(CanNode* n, unsigned sequences);
  void CancelWait(CanNode* n);

  // Faults.
  void SetUnplugged(CanNode* n, bool unplugged);
  void SetCorrupted(CanNode* n, bool corrupted);  // the node's frames get a bit error
  void SetDominant(bool dominant);
  bool Dominant() const { return m_dominant; }
  bool Unplugged(const CanNode* n) const;

  // Bit time of the bus: that of the last transmitter (or the first node's).
  Time BusBitTime() const;
  bool Idle() const { return !m_busy && !m_dominant; }
  // Virtual time from which the bus is free (end of the current frame).
  Time FreeAt() const { return m_busy ? m_busyUntil : m_sched.Now(); }

  // Every frame that completes, and every error frame (tx node, frame, error), for the log.
  std::function<void(Time, const CanFrame&)> onFrame;
  std::function<void(Time, const CanFrame&, CanError)> onErrorFrame;

  struct Stats {
    std::uint64_t frames = 0, errorFrames = 0, arbitrationsLost = 0;
    Time busyTime = 0;  // time the bus carried frames or error frames
  } stats;
  const std::string& Name() const { return m_name; }
  const std::string& NodeName(const CanNode* n) const;

 private:
  struct Entry {
    CanNode* node;
    std::string name;
    bool unplugged = false, corrupted = false;
    Time idleMark = 0;                    // recessive bits counted from here
    unsigned need = 0, have = 0;          // recessive sequences waited for
    Scheduler::EventId privateEvent = 0;  // an unplugged node's lone attempt
  };
  struct Outcome {
    CanError error = CanError::None;
    bool acked = false;
    std::vector<CanNode*> followers, mismatched;
  };
  Entry* Find(const CanNode* n);
  const Entry* Find(const CanNode* n) const;
  bool Follows(const Entry& rx, const Entry& tx) const;  // rx synchronises to tx's bit rate
  void Start();
  void Finish(CanNode* tx, const CanFrame& f, const Outcome& o, Time dur);
  void StartPrivate(Entry& e);
  void DominantTick();
  void CreditIdle();
  void Credit(Entry& e, unsigned n);
  void ScheduleWaits();

  Scheduler& m_sched;
  std::string m_name;
  std::vector<Entry> m_nodes;
  bool m_busy = false, m_dominant = false;
  Time m_busyUntil = 0;
  Time m_bitTime = 0;
  std::uint64_t m_generation = 0;
  Scheduler::EventId m_startEvent = 0, m_dominantEvent = 0, m_waitEvent = 0, m_finishEvent = 0;
};

}  // namespace sim
