/*
 * Simulates a CAN bus frame by frame rather than bit by bit. Kick() books an arbitration, Start()
 * picks the winner and settles the frame's outcome from the nodes' state at that moment, and
 * Finish() delivers it at the end of its wire time and kicks again. Unplugged nodes send in a loop
 * of their own, and a bus held dominant stops arbitration and feeds receive errors instead.
 * Alongside, the bus counts runs of 11 recessive bits for nodes that asked for them. All of it is
 * driven by scheduler events.
 */
#include "sim/can/can_bus.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The unstuffed bits from start of frame to the end of the CRC.
std::vector<bool> StuffedPart(const CanFrame& f, bool withCrc) {
  std::vector<bool> b;
  auto put = [&b](std::uint32_t v, int n) {
    // Most significant bit first, the order in which the bits go on the wire.
    for (int i = n - 1; i >= 0; --i) b.push_back((v >> i) & 1u);
  };
  put(0, 1);  // start of frame
  if (!f.ext) {
    put(f.id & 0x7FFu, 11);
    put(f.rtr, 1);
    put(0, 1);  // IDE
    put(0, 1);  // r0
  } else {
    put((f.id >> 18) & 0x7FFu, 11);
    put(1, 1);  // SRR
    put(1, 1);  // IDE
    put(f.id & 0x3FFFFu, 18);
    put(f.rtr, 1);
    put(0, 2);  // r1, r0
  }
  // The code has four bits and can say up to 15, but the data stops at 8 bytes. A remote frame
  // sends its length code without data.
  const unsigned dlc = f.dlc & 0xFu;
  put(dlc, 4);
  if (!f.rtr)
    for (unsigned i = 0; i < std::min(dlc, 8u); ++i) put(f.data[i], 8);
  if (withCrc) {
    // The CRC runs over the bits collected so far and is appended after the loop. Feeding a 1 into
    // an empty register gives 0x4599; the leading 0 of the start of frame leaves it at 0.
    std::uint16_t crc = 0;
    for (bool bit : b) {
      const bool x = bit ^ ((crc >> 14) & 1u);
      crc = std::uint16_t((crc << 1) & 0x7FFFu);
      if (x) crc ^= 0x4599u;
    }
    put(crc, 15);
  }
  return b;
}

}  // namespace

// Reads the checksum back from the last 15 bits of the frame, so it cannot differ from the one
// CanFrameBits() counts.
std::uint16_t CanCrc15(const CanFrame& f) {
  const auto b = StuffedPart(f, true);
  std::uint16_t crc = 0;
  for (std::size_t i = b.size() - 15; i < b.size(); ++i) crc = std::uint16_t((crc << 1) | b[i]);
  return crc;
}

// Length of the frame on the wire in bits, stuffing included. A standard frame with 8 data bytes
// has 98 bits up to the CRC and 13 after it, 111 in all, plus its stuff bits.
unsigned CanFrameBits(const CanFrame& f) {
  const auto b = StuffedPart(f, true);
  unsigned stuff = 0, run = 0;
  bool last = true;
  for (bool bit : b) {
    // With run at 0 the first bit opens a run whatever its level. For 00000 1111 two bits are
    // stuffed: the 1 inserted after the zeros counts with the four ones that follow and makes five
    // again.
    if (run > 0 && bit == last) {
      ++run;
    } else {
      run = 1;
      last = bit;
    }
    if (run == 5) {  // a stuff bit of the other level, which starts a run of its own
      ++stuff;
      last = !bit;
      run = 1;
    }
  }
  // CRC delimiter, ACK slot and delimiter, end of frame (7), intermission (3).
  return unsigned(b.size()) + stuff + 1 + 2 + 7 + 3;
}

// The pending events capture this, so they must be cancelled before the bus goes away.
CanBus::~CanBus() {
  for (Scheduler::EventId id : {m_startEvent, m_dominantEvent, m_waitEvent, m_finishEvent})
    if (id) m_sched.Cancel(id);
  for (const Entry& e : m_nodes)
    if (e.privateEvent) m_sched.Cancel(e.privateEvent);
}

void CanBus::Attach(CanNode* n, std::string name) {
  Entry e{n, std::move(name)};
  e.idleMark = m_sched.Now();
  m_nodes.push_back(std::move(e));
}

CanBus::Entry* CanBus::Find(const CanNode* n) {
  for (auto& e : m_nodes)
    if (e.node == n) return &e;
  return nullptr;
}
const CanBus::Entry* CanBus::Find(const CanNode* n) const {
  for (auto& e : m_nodes)
    if (e.node == n) return &e;
  return nullptr;
}

const std::string& CanBus::NodeName(const CanNode* n) const {
  static const std::string none = "?";
  const Entry* e = Find(n);
  return e ? e->name : none;
}

bool CanBus::Unplugged(const CanNode* n) const {
  const Entry* e = Find(n);
  return e && e->unplugged;
}

// The rate of the last frame's sender, or before any frame that of the first node with a rate set.
// With neither it is 2 us, which is 500 kbit/s.
Time CanBus::BusBitTime() const {
  if (m_bitTime) return m_bitTime;
  for (auto& e : m_nodes)
    if (e.node->BitTime()) return e.node->BitTime();
  return Us(2);
}

bool CanBus::Follows(const Entry& rx, const Entry& tx) const {
  const double a = double(rx.node->BitTime()), b = double(tx.node->BitTime());
  // A node without a bit time has no rate to compare and follows nobody.
  if (a <= 0 || b <= 0) return false;
  // A receiver resynchronises by at most SJW at each recessive-to-dominant
  // edge; stuffing puts such edges at most 10 bits apart.
  return std::fabs(a / b - 1.0) * 10.0 <= rx.node->SjwFraction() + 1e-12;
}

void CanBus::Kick() {
  // While the bus is dominant no frame can start. A node that joins just gets the error ticks
  // going again if they had stopped.
  if (m_dominant) {
    if (!m_dominantEvent) DominantTick();
    return;
  }
  // The start is booked with no delay instead of being called directly, so that nodes queuing a
  // frame at the same instant meet in one arbitration. During a frame nothing is booked, since
  // Finish() kicks again.
  if (!m_startEvent && !m_busy) {
    static const EventKind kStart("can arbitration");
    m_startEvent = m_sched.After(
        0,
        [this] {
          m_startEvent = 0;
          Start();
        },
        kStart);
  }
  for (auto& e : m_nodes)
    if (e.unplugged && !e.privateEvent) StartPrivate(e);
  ScheduleWaits();
}

// A node that nothing else hears sends alone: no acknowledge, an error frame, again.
void CanBus::StartPrivate(Entry& e) {
  // The repeat ends when the node has nothing pending or no longer takes part; a later Kick() can
  // start it again.
  if (!e.node->Participates() || e.node->Silent()) return;
  const CanFrame* p = e.node->Pending();
  if (!p) return;
  const unsigned bits = CanFrameBits(*p);
  // An unacknowledged frame takes 6 bit times more than a good one, for example 117 instead of
  // 111, as in Start().
  const Time dur = Time(bits - 11 + 17) * e.node->BitTime();
  CanNode* n = e.node;
  static const EventKind kPrivate("can alone");
  e.privateEvent = m_sched.After(
      dur,
      [this, n] {
        Entry* x = Find(n);
        x->privateEvent = 0;
        x->idleMark = m_sched.Now();
        if (!x->unplugged) return;
        n->TxError(CanError::Ack);
        Credit(*x, 1);
        StartPrivate(*x);
        ScheduleWaits();
      },
      kPrivate);
}

namespace {
// The lower key wins, as a dominant bit does on the wire. With the same leading 11 bits, 0x100, a
// standard data frame has the key 0x20000000 and an extended one at least 0x20180000, so the
// standard frame goes first.
std::uint64_t ArbitrationKey(const CanFrame& f) {
  if (!f.ext) return (std::uint64_t(f.id & 0x7FFu) << 21) | (std::uint64_t(f.rtr) << 20);
  return (std::uint64_t((f.id >> 18) & 0x7FFu) << 21) | (1ull << 20) | (1ull << 19) |
         (std::uint64_t(f.id & 0x3FFFFu) << 1) | std::uint64_t(f.rtr);
}
}  // namespace

void CanBus::CreditIdle() {
  const Time now = m_sched.Now();
  for (auto& e : m_nodes) {
    if (!e.need) continue;
    const Time seq = 11 * e.node->BitTime();
    if (!seq || now <= e.idleMark) continue;
    const unsigned n = unsigned((now - e.idleMark) / seq);
    // The mark moves on by whole sequences, so the rest is not lost: after 25 idle bits two
    // sequences are credited and 3 bits remain.
    e.idleMark += Time(n) * seq;
    if (n) Credit(e, n);
  }
}

void CanBus::Credit(Entry& e, unsigned n) {
  if (!e.need) return;
  e.have += n;
  if (e.have >= e.need) {
    const unsigned got = e.have;
    // The wait is cleared before the node is told, so a new WaitRecessive() made from within that
    // call is kept. The node gets the full count, which may exceed what it asked for.
    e.need = e.have = 0;
    e.node->RecessiveSequences(got);
  }
}

void CanBus::WaitRecessive(CanNode* n, unsigned sequences) {
  Entry* e = Find(n);
  if (!e) return;
  // Replaces a wait that is still running and starts its count from zero.
  e->need = sequences;
  e->have = 0;
  const Time now = m_sched.Now();
  // Counting starts now, or at the end of the frame on the wire.
  e->idleMark = (!e->unplugged && m_busy) ? m_busyUntil : now;
  ScheduleWaits();
}

void CanBus::CancelWait(CanNode* n) {
  if (Entry* e = Find(n)) e->need = e->have = 0;
}

// Keeps a single event, for the wait that ends first, and books it anew whenever the marks or
// counts change.
void CanBus::ScheduleWaits() {
  if (m_waitEvent) m_sched.Cancel(m_waitEvent);
  m_waitEvent = 0;
  Time best = kNever;
  for (auto& e : m_nodes) {
    if (!e.need) continue;
    if (!e.unplugged && (m_dominant || m_busy)) continue;  // counted at the frame's end
    const Time seq = 11 * e.node->BitTime();
    if (!seq) continue;
    // With 100 sequences to go at 2 us per bit, the wait ends 100 * 11 * 2 us = 2.2 ms after its
    // mark.
    const Time at = std::max(e.idleMark, m_sched.Now()) + Time(e.need - e.have) * seq;
    best = std::min(best, at);
  }
  if (best == kNever) return;
  static const EventKind kIdle("can idle");
  m_waitEvent = m_sched.At(
      best,
      [this] {
        m_waitEvent = 0;
        const Time now = m_sched.Now();
        for (auto& e : m_nodes) {
          if (!e.need || (!e.unplugged && (m_dominant || m_busy))) continue;
          const Time seq = 11 * e.node->BitTime();
          if (!seq || now < e.idleMark) continue;
          const unsigned k = unsigned((now - e.idleMark) / seq);
          e.idleMark += Time(k) * seq;
          Credit(e, k);
        }
        ScheduleWaits();
      },
      kIdle);
}

void CanBus::Start() {
  if (m_busy || m_dominant) return;
  Entry* tx = nullptr;
  const CanFrame* best = nullptr;
  std::vector<Entry*> losers;
  for (auto& e : m_nodes) {
    if (e.unplugged || !e.node->Participates() || e.node->Silent()) continue;
    const CanFrame* p = e.node->Pending();
    if (!p) continue;
    // The comparison is strict, so of two equal keys the node attached first sends. A leader that
    // is overtaken joins the losers.
    if (!best || ArbitrationKey(*p) < ArbitrationKey(*best)) {
      if (tx) losers.push_back(tx);
      tx = &e;
      best = p;
    } else {
      losers.push_back(&e);
    }
  }
  if (!tx) return;
  // Idle time before this frame counts for nodes waiting for recessive bits.
  for (auto& e : m_nodes)
    if (!e.unplugged && e.need) {
      const Time seq = 11 * e.node->BitTime();
      const Time now = m_sched.Now();
      // The mark need not be moved here, because Finish() or the release of a dominant bus sets it
      // afresh.
      if (seq && now > e.idleMark) Credit(e, unsigned((now - e.idleMark) / seq));
    }
  for (Entry* l : losers) {
    ++stats.arbitrationsLost;
    l->node->TxLostArbitration();
  }
  // A copy, so that the event delivers what was sent even if the node changes its pending frame
  // meanwhile.
  const CanFrame f = *best;
  m_bitTime = tx->node->BitTime();
  const unsigned bits = CanFrameBits(f);

  // The outcome as the wire decides it, from the nodes' state at the start.
  Outcome o;
  for (auto& e : m_nodes) {
    if (&e == tx || e.unplugged || !e.node->Participates()) continue;
    if (!Follows(e, *tx)) {
      o.mismatched.push_back(e.node);
      // A node off the rate destroys the frame with its error flag, but not when it is silent or
      // error-passive.
      if (!e.node->Silent() && !e.node->ErrorPassive()) o.error = CanError::BitRecessive;
    } else {
      o.followers.push_back(e.node);
      // One listening node that is not silent is enough for the acknowledge.
      if (!e.node->Silent()) o.acked = true;
    }
  }
  if (tx->corrupted) o.error = CanError::BitRecessive;
  if (o.error == CanError::None && !o.acked) o.error = CanError::Ack;
  const Time dur = Time(o.error == CanError::None ? bits : bits - 11 + 17) * m_bitTime;
  m_busy = true;
  m_busyUntil = m_sched.Now() + dur;
  ++m_generation;
  CanNode* txNode = tx->node;
  static const EventKind kFrame("can frame");
  m_finishEvent = m_sched.After(
      dur,
      [this, txNode, f, o, dur] {
        m_finishEvent = 0;
        Finish(txNode, f, o, dur);
      },
      kFrame);
}

void CanBus::Finish(CanNode* tx, const CanFrame& f, const Outcome& o, Time dur) {
  m_busy = false;
  stats.busyTime += dur;
  const Time now = m_sched.Now();
  if (o.error == CanError::None) {
    ++stats.frames;
    tx->TxDone();
    // Asked again here because a node may have left the bus while the frame was on the wire.
    for (CanNode* n : o.followers)
      if (n->Participates()) n->Received(f);
    if (onFrame) onFrame(now, f);
  } else {
    ++stats.errorFrames;
    tx->TxError(o.error);
    for (CanNode* n : o.followers)
      if (n->Participates()) n->RxError(o.error == CanError::Ack ? CanError::Ack : CanError::Form, 1);
    if (onErrorFrame) onErrorFrame(now, f, o.error);
  }
  // A receiver off the rate finds errors first; while error-active its flag
  // is followed by the others' (dominant): 1 + 8.
  for (CanNode* n : o.mismatched)
    if (n->Participates()) n->RxError(CanError::Stuff, n->ErrorPassive() ? 1 : 9);
  // The end of every frame or error frame is a sequence of 11 recessive bits.
  for (auto& e : m_nodes) {
    if (e.unplugged) continue;
    e.idleMark = now;
    Credit(e, 1);
  }
  Kick();
}

// A frame already on the wire keeps the outcome settled at its start; the change counts from the
// next one. On plugging in, the private sending is cancelled and Kick() brings a pending frame
// into the common arbitration.
void CanBus::SetUnplugged(CanNode* n, bool unplugged) {
  Entry* e = Find(n);
  if (!e || e->unplugged == unplugged) return;
  e->unplugged = unplugged;
  e->idleMark = m_sched.Now();
  if (!unplugged && e->privateEvent) {
    m_sched.Cancel(e->privateEvent);
    e->privateEvent = 0;
  }
  Kick();
}

// Takes effect at the next frame this node sends, since Start() reads the flag for the sender
// alone.
void CanBus::SetCorrupted(CanNode* n, bool corrupted) {
  if (Entry* e = Find(n)) e->corrupted = corrupted;
}

void CanBus::SetDominant(bool dominant) {
  if (dominant == m_dominant) return;
  const Time now = m_sched.Now();
  if (dominant) {
    // Credits the idle time up to now first; once the bus is dominant it no longer counts.
    CreditIdle();
    m_dominant = true;
    // Finish() will not run for this frame, so its sender gets neither TxDone() nor TxError(), and
    // its time is not added to busyTime.
    if (m_finishEvent) {  // the frame on the wire is destroyed
      m_sched.Cancel(m_finishEvent);
      m_finishEvent = 0;
      m_busy = false;
      ++stats.errorFrames;
    }
    DominantTick();
  } else {
    m_dominant = false;
    if (m_dominantEvent) m_sched.Cancel(m_dominantEvent);
    m_dominantEvent = 0;
    // No recessive bit was seen while the bus was held, so counting restarts at the release.
    for (auto& e : m_nodes)
      if (!e.unplugged) e.idleMark = now;
    Kick();
  }
  ScheduleWaits();
}

// A bus held dominant: every node that follows it sees error flags that never
// end, 8 more receive errors per 8 dominant bits.
void CanBus::DominantTick() {
  m_dominantEvent = 0;
  if (!m_dominant) return;
  bool more = false;
  for (auto& e : m_nodes) {
    if (e.unplugged || !e.node->Participates()) continue;
    e.node->RxError(CanError::BitDominant, 8);
    // The ticks go on while at least one node taking part has a receive error count below 255.
    if (e.node->Rec() < 255) more = true;
  }
  if (!more) return;  // Kick() restarts the ticks when a node joins
  static const EventKind kDominant("can dominant");
  m_dominantEvent = m_sched.After(
      8 * BusBitTime(), [this] { DominantTick(); }, kDominant);
}

}  // namespace sim
