/*
 * Learns from the drive which values its cyclic telegrams carry, then converts between those
 * telegrams and the units of a move. SetUp queues reads whose answers fill the entries and
 * operation modes; a marker behind them starts Lists, which lays out the telegrams and writes the
 * lists back. This only works if the queue answers in the order of posting. In the cycle, Seen
 * stores the status word that Control and Actual decide from, so it has to run before them for a
 * fresh decision.
 */
#include "sim/ecat/soe_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sim/ecat/le_bytes.h"

namespace sim {

namespace {
constexpr std::uint8_t kElemAttribute = 0x04, kElemValue = 0x40;
constexpr std::uint8_t kSoeRead = 1, kSoeWrite = 3;
// Bit 15 tells a P parameter from an S one: P-0-0032 is 0x8020.
constexpr std::uint16_t kP = 0x8000;
constexpr std::uint16_t kSpeedCmd = 36, kPositionCmd = 47, kTorqueCmd = 80;
constexpr std::uint16_t kSpeedAct = 40, kPositionAct = 51, kTorqueAct = 84;
// The order here and in kAtIdns is the order of the entries in the telegrams, since SetUp asks in
// this order and Lists gives out offsets as the answers came.
constexpr std::uint16_t kMdtIdns[] = {kSpeedCmd, kPositionCmd, kTorqueCmd};
constexpr std::uint16_t kAtIdns[] = {kSpeedAct, kPositionAct, kTorqueAct};

using le::Add16;
using le::Get16;
using le::Get32;
std::vector<std::uint8_t> ReadRequest(std::uint16_t idn, std::uint8_t elements) {
  return {kSoeRead, elements, std::uint8_t(idn), std::uint8_t(idn >> 8)};
}
std::vector<std::uint8_t> WriteRequest(std::uint16_t idn, const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> r(4 + value.size());
  r[0] = kSoeWrite;
  r[1] = kElemValue;
  r[2] = std::uint8_t(idn);
  r[3] = std::uint8_t(idn >> 8);
  std::copy(value.begin(), value.end(), r.begin() + 4);
  return r;
}
// A list: current and maximum length in bytes, then the 16-bit entries.
std::vector<std::uint8_t> List(const std::vector<std::uint16_t>& ids) {
  std::vector<std::uint8_t> v;
  // Both lengths are the same because the list is sent full. Two IDNs give 4, 4 and the two
  // entries, 8 bytes in all.
  Add16(v, std::uint16_t(2 * ids.size()));
  Add16(v, std::uint16_t(2 * ids.size()));
  for (std::uint16_t id : ids) Add16(v, id);
  return v;
}
std::optional<std::uint32_t> Value(const std::optional<std::vector<std::uint8_t>>& a) {
  // The data starts behind the four header bytes. An answer of 8 bytes or more is read as 32 bits,
  // one of 6 or 7 as 16 bits, and a shorter one has no value.
  if (!a || a->size() < 6) return std::nullopt;
  return a->size() >= 8 ? Get32(*a, 4) : Get16(*a, 4);
}
std::string IdnText(std::uint16_t idn) {
  char t[16];
  std::snprintf(t, sizeof t, "%c-%u-%04u", (idn & kP) ? 'P' : 'S', unsigned((idn >> 12) & 7), unsigned(idn & 0x0FFF));
  return t;
}
std::string Hex16(std::uint16_t v) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04X", unsigned(v));
  return t;
}
}  // namespace

// The answers come later and hold this, so the object must stay alive and in place until done was
// called.
void SoeAxis::SetUp(const Post& post, bool allowedLists, std::function<void()> done) {
  post(ReadRequest(2, kElemValue), [this](const std::optional<Bytes>& a) {
    if (const auto v = Value(a); v && *v != 0) cycleUs = std::uint16_t(*v);
  });
  post(ReadRequest(116, kElemValue), [this](const std::optional<Bytes>& a) {
    // A zero is refused and the default kept, because Actual divides by this value.
    if (const auto v = Value(a); v && *v != 0) incPerRev = double(*v);
  });
  for (int n = 0; n < 8; ++n)
    post(ReadRequest(std::uint16_t(kP | (32 + n)), kElemValue), [this, n](const std::optional<Bytes>& a) {
      // A mode that could not be read stays unmarked, and Lists passes over it.
      if (const auto v = Value(a)) {
        m_opModes[n] = *v;
        m_opModesRead[n] = true;
      }
    });
  if (allowedLists) {
    auto list = [](const std::optional<Bytes>& a, std::vector<std::uint16_t>& out) {
      // Clearing comes first, so a failed answer leaves an empty list, which the attribute check
      // below takes as no restriction.
      out.clear();
      if (!a || a->size() < 8) return;
      // The smaller of the announced length and what arrived counts: 8 bytes announced in an
      // answer of 14 gives min(4, 3) = 3 entries.
      const std::size_t n = std::min<std::size_t>(Get16(*a, 4) / 2, (a->size() - 8) / 2);
      for (std::size_t i = 0; i < n; ++i) out.push_back(Get16(*a, 8 + 2 * i));
    };
    // Both lists are queued ahead of the attributes, whose answers are checked against them.
    post(ReadRequest(187, kElemValue), [this, list](const std::optional<Bytes>& a) { list(a, m_allowedAt); });
    post(ReadRequest(188, kElemValue), [this, list](const std::optional<Bytes>& a) { list(a, m_allowedMdt); });
  }
  // Each candidate's attribute: length (bits 16-18: 1 two, 2 four bytes), decimals (bits 24-27).
  for (const auto* ids : {&kMdtIdns, &kAtIdns})
    for (std::uint16_t idn : *ids) {
      // Comparing the table's address tells setpoints from actual values. The two tables need the
      // same length, or their pointers would differ in type and not fit one loop.
      const bool out = ids == &kMdtIdns;
      post(ReadRequest(idn, kElemAttribute), [this, idn, out](const std::optional<Bytes>& a) {
        if (!a || a->size() < 8) return;
        const std::uint32_t attr = Get32(*a, 4);
        // For example 0x04020000 gives length code 2, so four bytes, and 4 decimals. Other length
        // codes, a missing attribute or an IDN outside a non-empty allowed list leave the value
        // out of the telegram.
        const std::uint32_t len = (attr >> 16) & 7;
        if (len != 1 && len != 2) return;
        const std::vector<std::uint16_t>& allowed = out ? m_allowedMdt : m_allowedAt;
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), idn) == allowed.end()) return;
        (out ? m_out : m_in).push_back({idn, 0, len == 1 ? 2u : 4u, int((attr >> 24) & 0x0F)});
      });
    }
  // The marker's answer comes after those of the reads, so Lists sees complete entries. post is
  // captured as a copy because the caller's reference may be gone by then.
  post({}, [this, post, done = std::move(done)](const std::optional<Bytes>&) { Lists(post, done); });
}

void SoeAxis::Lists(const Post& post, const std::function<void()>& done) {
  // The operation modes for speed, position and torque: the first of
  // P-0-0032..39 of that basic mode (bits 0-3) that takes its setpoints from
  // the cyclic telegram (source 'C', 'A' or '<' in bits 16-23; source 0 is
  // the parameter's value, 'D' and 'H' the command server's).
  constexpr std::uint32_t kBasic[3] = {3, 4, 2};
  // k follows the order of m_modeOf: speed, position, torque. If P-0-0033 reads 0x00430004, its
  // source is 'C' and its basic mode 4, so m_modeOf[1] becomes 1. Without a match the starting
  // value stays.
  for (int k = 0; k < 3; ++k)
    for (int n = 0; n < 8; ++n) {
      const std::uint32_t source = (m_opModes[n] >> 16) & 0xFF;
      const bool cyclic = source == 'C' || source == 'A' || source == '<';
      if (m_opModesRead[n] && (m_opModes[n] & 0x0F) == kBasic[k] && cyclic) {
        m_modeOf[k] = n;
        break;
      }
    }
  std::vector<std::uint16_t> mdt, at;
  // The first two bytes belong to the control or status word. With speed and position of four
  // bytes each, the offsets are 2 and 6 and the size is 10.
  outBytes = inBytes = 2;
  for (Entry& e : m_out) {
    e.offset = outBytes;
    outBytes += e.bytes;
    mdt.push_back(e.idn);
  }
  for (Entry& e : m_in) {
    e.offset = inBytes;
    inBytes += e.bytes;
    at.push_back(e.idn);
  }
  // The writes carry an empty Answer, so a Post has to accept one. done follows from the marker
  // behind them and does not depend on their results.
  post(WriteRequest(15, {7, 0}), nullptr);
  post(WriteRequest(16, List(at)), nullptr);
  post(WriteRequest(24, List(mdt)), nullptr);
  post({}, [done](const std::optional<Bytes>&) {
    if (done) done();
  });
}

std::uint16_t SoeAxis::Control(const MoveCommand* c, std::uint16_t fixed) {
  std::uint16_t want = fixed;
  if (c != nullptr) {
    const int mode = ModeOf(c->mode);
    // Mode bits 0 and 1 go to bits 8 and 9, mode bit 2 to bit 11: mode 5 gives 0x2900.
    want = std::uint16_t(0x2000 | (mode & 3) << 8 | ((mode & 4) ? 0x0800 : 0));
    if (c->enable) want |= 0xC000;
    // After a stop only bit 15 falls; bit 14 stays if it was already out.
    if (!c->enable && (controlSent & 0x4000)) want |= 0x4000;
  }
  const std::uint16_t ready = status & 0xC000;
  std::uint16_t w = std::uint16_t(want & 0x3FFF);
  if ((want & 0x4000) && ready != 0) w |= 0x4000;
  // controlSent still holds the previous call's word here, so bit 15 follows bit 14 by at least
  // one call. With 0xC000 wanted, status 0x4000 gives 0x4000 and a later 0x8000 gives 0xC000. If
  // the ready bits drop to 00, both bits go too.
  if ((want & 0x8000) && (controlSent & 0x4000) && (ready & 0x8000)) w |= 0x8000;
  controlSent = w;
  return w;
}

const SoeAxis::Entry* SoeAxis::Find(const std::vector<Entry>& list, std::uint16_t idn) const {
  for (const Entry& e : list)
    if (e.idn == idn) return &e;
  return nullptr;
}

void SoeAxis::Outputs(Bytes& out, const MoveCommand& c) const {
  auto put = [&](std::uint16_t idn, double v) {
    const Entry* e = Find(m_out, idn);
    // A setpoint the telegram does not carry, or that would reach past the image, is skipped and
    // the bytes stay as they were.
    if (e == nullptr || e->offset + e->bytes > out.size()) return;
    // With 4 decimals, 1500 rpm becomes 15000000, stored low byte first. Only the entry's own
    // bytes are written, so the scaled value has to fit its width.
    const std::int64_t raw = std::llround(v * std::pow(10.0, e->decimals));
    for (std::size_t i = 0; i < e->bytes; ++i) out[e->offset + i] = std::uint8_t(std::uint64_t(raw) >> (8 * i));
  };
  put(kSpeedCmd, c.speedRpm);
  put(kPositionCmd, c.positionRev * incPerRev);
  put(kTorqueCmd, c.torquePct);
}

double SoeAxis::Read(const Bytes& in, std::uint16_t idn) const {
  const Entry* e = Find(m_in, idn);
  // An actual value that is not in the telegram reads as 0.
  if (e == nullptr || e->offset + e->bytes > in.size()) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < e->bytes; ++i) v |= std::uint32_t(in[e->offset + i]) << (8 * i);
  // The sign comes from the entry's own width: two bytes 0xFFFF are -1, with one decimal -0.1.
  const double raw = e->bytes == 2 ? double(std::int16_t(v)) : double(std::int32_t(v));
  return raw / std::pow(10.0, e->decimals);
}

MoveActual SoeAxis::Actual(const Bytes& in, const MoveCommand& c, bool op) const {
  MoveActual a;
  a.op = op;
  a.speedRpm = Read(in, kSpeedAct);
  a.positionRev = Read(in, kPositionAct) / incPerRev;
  a.torquePct = Read(in, kTorqueAct);
  // On (bits 14-15), in the operation mode asked for (bits 8-10).
  a.enabled = (status & 0xC000) == 0xC000;
  // The status word has the mode in three adjacent bits, while Control puts the third one in bit
  // 11: mode 5 is sent as 0x0900 and seen as 0x0500.
  a.modeReady = ((status >> 8) & 7) == (ModeOf(c.mode) & 7);
  return a;
}

void SoeAxis::Seen(std::uint16_t s, double t) {
  status = s;
  // Only the ready bits and the mode count as a change. The starting key 0xFFFF has bits outside
  // this mask, so the first status is recorded whatever it is.
  const std::uint16_t key = s & 0xC700;
  if (key == m_seenKey) return;
  m_seenKey = key;
  // The list ends at 64 changes to bound the report; status is still kept up to date. Times are
  // rounded to milliseconds.
  if (m_seen.size() < 64) m_seen.push_back({{"t_s", std::round(t * 1000.0) / 1000.0}, {"S-0-0135", Hex16(s)}});
}

void SoeAxis::Report(Json& j) const {
  Json outs = Json::array(), ins = Json::array();
  for (const Entry& e : m_out) outs.push_back(IdnText(e.idn));
  for (const Entry& e : m_in) ins.push_back(IdnText(e.idn));
  j["S-0-0024"] = outs;
  j["S-0-0016"] = ins;
  j["S-0-0134"] = Hex16(controlSent);
  j["S-0-0135"] = Hex16(status);
  // A mode that Lists found no parameter for shows its starting value: 0, 1 or 2.
  j["operation_modes"] = {{"speed", m_modeOf[0]}, {"position", m_modeOf[1]}, {"torque", m_modeOf[2]}};
  j["increments_per_rev"] = incPerRev;
  j["states"] = m_seen;
}

}  // namespace sim
