/*
 * Turns a byte description of messages and signals into frames and back. ParseCanDescription
 * builds the two message lists; CarController packs the rx list on each Tick and decodes received
 * frames against the tx list, as both are named from the drive's side. A value set between ticks
 * goes out with the next Pack, and an injected fault alters the packed frame just before it is
 * queued.
 */
#include "sim/can/car_peer.h"

namespace sim {

namespace {
std::uint16_t Rd16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint16_t(b[at] | (b[at + 1] << 8));
}
// A shift by 64 would be undefined, so full width is its own case; a length of 4 gives 0xF.
std::uint64_t Mask(unsigned len) { return len >= 64 ? ~0ull : (1ull << len) - 1; }
}  // namespace

const std::vector<std::uint8_t>& CanBuiltInDescription() {
  // The car controller's copy of the protocol the drive knows built in.
  static const std::vector<std::uint8_t> d = {
      115, 0,  115, 0,  1,  2,  0x82, 0x02, 5,    0,    8,  0,  4, 2,  0,  3,  0,  16, 0,    0,    2,    0,    5,
      0,   16, 16,  2,  2,  0,  25,   0,    16,   32,   2,  2,  0, 26, 0,  16, 48, 2,  0x84, 0x02, 5,    0,    8,
      0,   4,  2,   0,  7,  0,  16,   0,    2,    2,    0,  8,  0, 16, 16, 2,  2,  0,  21,   0,    16,   32,   0,
      2,   0,  27,  0,  16, 48, 2,    1,    0x83, 0x01, 50, 0,  8, 0,  4,  2,  0,  4,  0,    16,   0,    0,    2,
      0,   6,  0,   16, 16, 0,  2,    0,    13,   0,    16, 32, 0, 2,  0,  14, 0,  16, 48,   0,    0xF4, 0x01, 0};
  return d;
}

std::optional<CanDescription> ParseCanDescription(const std::vector<std::uint8_t>& in, std::string* why) {
  auto fail = [why](const char* w) -> std::optional<CanDescription> {
    if (why) *why = w;
    return std::nullopt;
  };
  if (in.size() < 5) return fail("shorter than a description");
  std::vector<std::uint8_t> b = in;
  std::size_t L = Rd16(b, 0);
  if (L > b.size()) return fail("length word beyond the data");
  if (b[4] == 4) {
    if (L < 10) return fail("built-in selector without its overrides");
    const std::uint8_t off = b[5];
    const std::uint16_t kbit = Rd16(b, 6), cycle = Rd16(b, 8);
    b = CanBuiltInDescription();
    // These fixed positions, and those below, follow the built-in table's layout and must change
    // with it. The offset is added to the whole 16-bit id, so a carry reaches the high byte: 0x1FF
    // plus 1 gives 0x200.
    for (std::size_t at : {6u, 41u, 77u}) {
      const std::uint16_t id = std::uint16_t(Rd16(b, at) + off);
      b[at] = std::uint8_t(id);
      b[at + 1] = std::uint8_t(id >> 8);
    }
    if (kbit) b[112] = std::uint8_t(kbit), b[113] = std::uint8_t(kbit >> 8);
    if (cycle) b[8] = b[43] = std::uint8_t(cycle), b[9] = b[44] = std::uint8_t(cycle >> 8);
    L = b.size();
  } else if (b[4] != 1) {
    return fail("unknown format");
  }
  CanDescription d;
  std::size_t pos = 5;
  for (int dir = 0; dir < 2; ++dir) {
    // Bounds are checked against the stated length, so bytes after it are ignored.
    if (pos + 1 > L) return fail("truncated");
    const unsigned n = b[pos++];
    auto& list = dir ? d.rx : d.tx;
    for (unsigned i = 0; i < n; ++i) {
      if (pos + 7 > L) return fail("truncated message");
      CanMessageDesc m;
      m.id = Rd16(b, pos);
      m.time = Rd16(b, pos + 2);
      m.dlc = b[pos + 4];
      m.attr = b[pos + 5];
      const unsigned ns = b[pos + 6];
      pos += 7;
      for (unsigned k = 0; k < ns; ++k) {
        if (pos + 7 > L) return fail("truncated signal");
        CanSignalDesc s;
        s.source = b[pos];
        s.id = Rd16(b, pos + 2);
        s.length = b[pos + 4];
        s.offset = b[pos + 5];
        s.attr = b[pos + 6];
        pos += 7;
        m.signals.push_back(s);
      }
      list.push_back(m);
    }
  }
  if (pos + 3 > L) return fail("truncated bit rate");
  d.kbit = Rd16(b, pos);
  return d;
}

// The node is declared before m_desc and so built first, hence the bit rate is taken from d. The
// callbacks capture this, so the controller must stay at its address.
CarController::CarController(Scheduler& s, CanBus& bus, const CanDescription& d, std::string name)
    : node(s, bus, std::move(name), d.kbit ? d.kbit * 1000u : 500'000u), m_sched(s), m_desc(d) {
  m_counter.assign(m_desc.rx.size(), 0);
  node.onReceive = [this](Time at, const CanFrame& f) { Decode(at, f); };
  node.onSent = [this](Time at, const CanFrame& f) {
    sent.push_back({at, f});
    ++framesById[f.id];
  };
}

std::int64_t CarController::Value(std::uint16_t id) const {
  auto it = m_values.find(id);
  return it == m_values.end() ? 0 : it->second;
}

void CarController::Start(Time period) {
  m_period = period;
  // When already running, just the period changes, from the next Tick on; going further would
  // start a second chain of ticks.
  if (m_running) return;
  m_running = true;
  Tick();
}

void CarController::Stop() {
  m_running = false;
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
}

CanFrame CarController::Pack(const CanMessageDesc& m, std::uint8_t counter) const {
  CanFrame f;
  f.id = m.id;
  f.dlc = m.dlc;
  std::uint64_t p = 0;
  const CanSignalDesc* chk = nullptr;
  for (const CanSignalDesc& s : m.signals) {
    if (s.source == 2 && s.id == 2) {
      // Set aside until the other signals are in place, since it covers them wherever it stands in
      // the list.
      chk = &s;
      continue;
    }
    const std::uint64_t v = (s.source == 2 && s.id == 1 ? counter : std::uint64_t(Value(s.id))) & Mask(s.length);
    p |= v << s.offset;
    // The inverted copy sits directly above the value: 5 in 4 bits at offset 8 puts 0xA at offset
    // 12.
    if (s.attr & 1) p |= (~v & Mask(s.length)) << (s.offset + s.length);
  }
  if (chk) {
    std::uint8_t x = 0;
    // The checksum's own bits are still zero here and do not affect the XOR; bytes past the dlc
    // are included.
    for (int i = 0; i < 8; ++i) x ^= std::uint8_t(p >> (8 * i));
    p |= (std::uint64_t(x) & Mask(chk->length)) << chk->offset;
  }
  for (int i = 0; i < 8; ++i) f.data[i] = std::uint8_t(p >> (8 * i));
  return f;
}

void CarController::Tick() {
  m_event = 0;
  if (!m_running) return;
  for (std::size_t k = 0; k < m_desc.rx.size(); ++k) {
    const CanMessageDesc& m = m_desc.rx[k];
    CanFrame f = Pack(m, m_counter[k]);
    const Fault fault = m_fault;
    // A frozen frame carries the current count and the next one repeats it: 5, then 5 again.
    if (fault != Fault::FrozenCounter) ++m_counter[k];
    switch (fault) {
      case Fault::ShortDlc: f.dlc = 4; break;
      case Fault::UnknownId: f.id = 0x7E0; break;
      case Fault::BadChecksum:
        for (const CanSignalDesc& s : m.signals)
          if (s.source == 2 && s.id == 2) f.data[s.offset / 8] ^= std::uint8_t(1u << (s.offset % 8));
        break;
      case Fault::BadInverse:
        for (const CanSignalDesc& s : m.signals)
          if (s.attr & 1) {
            const unsigned bit = s.offset + s.length;
            f.data[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            break;
          }
        break;
      default: break;
    }
    // Counts frames, not ticks: with a count of 1, only the first message of the next tick is hit.
    // A count of 0 skips the decrement, so the fault stays until the next Inject.
    if (fault != Fault::None && m_faultFrames > 0 && --m_faultFrames == 0) m_fault = Fault::None;
    // A frame of this id still waiting from an earlier tick is overwritten, so a blocked bus
    // builds up no backlog.
    node.SendLatest(f);
  }
  static const EventKind kCar("car controller");
  m_event = m_sched.After(
      m_period, [this] { Tick(); }, kCar);
}

void CarController::Decode(Time at, const CanFrame& f) {
  ++framesById[f.id];
  for (const CanMessageDesc& m : m_desc.tx) {
    if (m.id != f.id) continue;
    std::uint64_t p = 0;
    for (int i = 0; i < 8; ++i) p |= std::uint64_t(f.data[i]) << (8 * i);
    Decoded d{at, f, {}};
    for (const CanSignalDesc& s : m.signals) {
      std::uint64_t v = (p >> s.offset) & Mask(s.length);
      std::int64_t sv = std::int64_t(v);
      // Sign extension by hand: 0xFE in 8 bits is 254, less 256 gives -2. At 64 bits the cast
      // above already yields the signed value.
      if ((s.attr & 2) && s.length < 64 && (v >> (s.length - 1)) & 1)
        sv = std::int64_t(v) - std::int64_t(1ull << s.length);
      d.values[s.id] = sv;
    }
    fromDrive.push_back(std::move(d));
    return;
  }
}

}  // namespace sim
