// A plain CAN controller for the bus's other nodes (the car controller, a
// bench tool): a transmit queue sent in order, every received frame kept
// with its time, the error counters with passive and bus-off (a bus-off
// node recovers after 128 sequences of 11 recessive bits).
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "sim/can/can_bus.h"

namespace sim {

class CanPeerNode : public CanNode {
 public:
  CanPeerNode(Scheduler& s, CanBus& bus, std::string name, std::uint32_t bitRate = 500'000);
  void SetBitRate(std::uint32_t bitRate) { m_bitTime = kTicksPerSecond / bitRate; }
  void Send(const CanFrame& f);
  // As a controller's mailbox per identifier: a frame of the same identifier
  // still waiting is replaced, not queued behind.
  void SendLatest(const CanFrame& f);
  std::size_t Queued() const { return m_queue.size(); }

  struct Rx {
    Time at;
    CanFrame f;
  };
  std::vector<Rx> received;
  std::function<void(Time, const CanFrame&)> onReceive;
  std::function<void(Time, const CanFrame&)> onSent;
  std::uint64_t sent = 0, txErrors = 0;

  bool Participates() const override { return !m_busOff; }
  Time BitTime() const override { return m_bitTime; }
  double SjwFraction() const override { return 2.0 / 21.0; }
  const CanFrame* Pending() override { return m_queue.empty() ? nullptr : &m_queue.front(); }
  void TxDone() override;
  void TxLostArbitration() override {}
  void TxError(CanError e) override;
  void Received(const CanFrame& f) override;
  void RxError(CanError e, unsigned inc) override;
  void RecessiveSequences(unsigned n) override;
  unsigned Tec() const override { return m_tec > 255 ? 255 : m_tec; }
  unsigned Rec() const override { return m_rec; }
  bool BusOff() const { return m_busOff; }

 private:
  Scheduler& m_sched;
  CanBus& m_bus;
  Time m_bitTime;
  std::deque<CanFrame> m_queue;
  unsigned m_tec = 0, m_rec = 0;
  bool m_busOff = false;
};

}  // namespace sim
