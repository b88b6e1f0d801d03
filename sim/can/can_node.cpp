/*
 * Holds the transmit queue and fault confinement of a bus node: Send kicks the bus, which asks for
 * the queue's front and reports the outcome, and a failed frame stays in front for the next
 * attempt.
 */
#include "sim/can/can_node.h"

#include <algorithm>

namespace sim {

CanPeerNode::CanPeerNode(Scheduler& s, CanBus& bus, std::string name, std::uint32_t bitRate)
    : m_sched(s), m_bus(bus), m_bitTime(kTicksPerSecond / bitRate) {
  bus.Attach(this, std::move(name));
}

void CanPeerNode::Send(const CanFrame& f) {
  m_queue.push_back(f);
  m_bus.Kick();
}

void CanPeerNode::SendLatest(const CanFrame& f) {
  for (CanFrame& q : m_queue)
    if (q.id == f.id && q.ext == f.ext) {
      q = f;
      return;
    }
  Send(f);
}

void CanPeerNode::TxDone() {
  if (m_tec) --m_tec;
  ++sent;
  // Copied and popped before the callback, so onSent may queue frames itself.
  const CanFrame f = m_queue.front();
  m_queue.pop_front();
  if (onSent) onSent(m_sched.Now(), f);
}

void CanPeerNode::TxError(CanError e) {
  ++txErrors;
  // A passive node that gets no acknowledge stops counting: from zero, 16 such errors reach 128
  // and the counter stays there, short of bus-off.
  if (!(e == CanError::Ack && ErrorPassive())) m_tec += 8;
  if (m_tec > 255) {
    m_busOff = true;
    m_bus.WaitRecessive(this, 128);
  }
}

void CanPeerNode::Received(const CanFrame& f) {
  m_rec = m_rec > 127 ? 120 : (m_rec ? m_rec - 1 : 0);
  received.push_back({m_sched.Now(), f});
  if (onReceive) onReceive(m_sched.Now(), f);
}

void CanPeerNode::RxError(CanError, unsigned inc) { m_rec = std::min(255u, m_rec + inc); }

void CanPeerNode::RecessiveSequences(unsigned) {
  if (!m_busOff) return;
  m_busOff = false;
  m_tec = m_rec = 0;
  m_bus.Kick();
}

}  // namespace sim
