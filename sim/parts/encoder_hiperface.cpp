/*
 * Plays an encoder on an asynchronous command line, with a settable position and a small memory of
 * fields. Receive() gathers characters until Expected() says the frame is complete, Frame() checks
 * and executes it, and Answer() starts a reply that SendNext() delivers character by character
 * through the scheduler. A nonzero m_txEvent marks a reply in progress, during which further
 * commands go unanswered. Fields made by Create() also form the delivered state that Load() falls
 * back to, so a motor label has to be written before loading an image.
 */
#include "sim/parts/encoder_hiperface.h"

#include <cmath>

namespace sim {

namespace {
constexpr std::uint8_t kAddress = 0x40, kBroadcast = 0xFF;
// Error codes the status command reports.
constexpr std::uint8_t kErrChecksum = 0x02, kErrCommand = 0x04, kErrAccess = 0x09, kErrField = 0x0D, kErrRange = 0x0E,
                       kErrMemory = 0x0F;
// Parameter bytes after address and command, by command (-1: unknown).
int ParamBytes(std::uint8_t cmd) {
  // The counts include the access code where a command carries one. For 0x4B they leave out the
  // data bytes, whose number is in the frame and is added by Expected().
  switch (cmd) {
    case 0x42:
    case 0x4E:
    case 0x50:
    case 0x52:
    case 0x53:
    case 0x56: return 0;
    case 0x43: return 5;
    case 0x4A:
    case 0x4B: return 4;
    case 0x4C: return 1;
    case 0x4D: return 3;
    default: return -1;
  }
}
std::uint8_t Xor(const std::vector<std::uint8_t>& b, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x ^= b[i];
  return x;
}
// The low three bits give the size in blocks of 16 bytes: 0 means 16, 6 means 112, 7 means 128.
int SizeOf(std::uint8_t status) { return 16 * ((status & 7) + 1); }
}  // namespace

bool ParseHiperfaceFault(const std::string& s, HiperfaceFault& f) {
  static const struct {
    const char* name;
    HiperfaceFault f;
  } kNames[] = {{"checksum", HiperfaceFault::Checksum},
                {"parity", HiperfaceFault::Parity},
                {"silence", HiperfaceFault::Silence},
                {"error-echo", HiperfaceFault::ErrorEcho},
                {"slow-start", HiperfaceFault::SlowStart}};
  for (const auto& n : kNames)
    if (s == n.name) {
      f = n.f;
      return true;
    }
  return false;
}

HiperfaceEncoder::HiperfaceEncoder(Scheduler& s, HiperfaceConfig c, std::function<double(Time)> angle,
                                   std::function<void(const UartChar&)> send)
    : m_sched(s), m_c(std::move(c)), m_angle(std::move(angle)), m_send(std::move(send)) {
  // Adding half the divisor rounds the bit time of 9600 baud to the nearest tick.
  if (m_c.bitTime == 0) m_c.bitTime = (kTicksPerSecond + 4800) / 9600;
}

std::uint32_t HiperfaceEncoder::StepsPerTurn() const {
  // The high half of the type code selects the steps and the low half the turns: 0x27 gives 32768
  // steps over 4096 turns.
  switch (m_c.typeCode >> 4) {
    case 0x0: return 16384;
    case 0x2: return 32768;
    case 0x3: return 4096;
    case 0x4: return 512;
    default: return 32768;
  }
}
std::uint32_t HiperfaceEncoder::Turns() const { return (m_c.typeCode & 0xF) == 7 ? 4096 : 1; }

std::uint32_t HiperfaceEncoder::Position(Time t) const {
  const double turns = m_angle(t) / (2 * M_PI);
  const auto raw = static_cast<std::int64_t>(std::floor(turns * double(StepsPerTurn())));
  const std::uint64_t range = std::uint64_t(StepsPerTurn()) * Turns();
  const std::int64_t r = static_cast<std::int64_t>(range);
  // The remainder of a negative sum is negative in C++, so the range is added and the remainder
  // taken again: step -1 with no offset becomes the highest position.
  const std::int64_t p = ((raw + m_offset) % r + r) % r;
  return static_cast<std::uint32_t>(p);
}

int HiperfaceEncoder::FieldCount() const {
  int n = 0;
  for (const Field& f : m_fields) n += f.exists ? 1 : 0;
  return n;
}
int HiperfaceEncoder::FreeBytes() const {
  int used = 0;
  for (const Field& f : m_fields) used += f.exists ? SizeOf(f.status) : 0;
  // Create() does not check the capacity, so the used bytes can exceed it; the result then stays
  // at 0.
  return MemoryBytes() > used ? MemoryBytes() - used : 0;
}

// Bypasses the access code and capacity checks of command 0x4D; nr must be a valid field index.
// Bytes beyond the field's storage are dropped and missing ones stay zero.
void HiperfaceEncoder::Create(int nr, std::uint8_t sizeCode, const std::vector<std::uint8_t>& bytes) {
  Field& f = m_fields[nr];
  f = Field{};
  f.exists = true;
  f.status = sizeCode;
  f.access = m_c.accessCode;
  for (std::size_t i = 0; i < bytes.size() && i < f.data.size(); ++i) f.data[i] = bytes[i];
  m_delivered[nr] = f;
}

void HiperfaceEncoder::Supply(bool on) {
  // Only a change from off to on restarts the power-up time; switching on again while powered
  // leaves it running.
  if (on && !m_powered) m_poweredAt = m_sched.Now();
  m_powered = on;
  if (!on) {
    m_rx.clear();
    m_tx.clear();
    // Without the cancel, a pending SendNext() would still fire after the supply is gone, and its
    // event number would block answers later.
    if (m_txEvent) m_sched.Cancel(m_txEvent);
    m_txEvent = 0;
  }
}

int HiperfaceEncoder::Expected() const {
  if (m_rx.size() < 2) return 0;
  const int p = ParamBytes(m_rx[1]);
  if (p < 0) return 3;  // unknown: taken as a frame without parameters
  // Address, command, parameters and checksum. A write of 16 bytes is 2 + 4 + 1 + 16 = 23
  // characters; until its count has arrived the minimum of 7 holds, which cannot be reached before
  // the count is known.
  int n = 2 + p + 1;
  if (m_rx[1] == 0x4B && m_rx.size() >= 5) n += m_rx[4];
  return n;
}

void HiperfaceEncoder::Receive(const UartChar& c) {
  const Time now = m_sched.Now();
  if (!m_powered) return;
  // A pause of more than three characters ends a frame in progress.
  if (m_lastChar != kNever && now - m_lastChar > 33 * m_c.bitTime) {
    m_rx.clear();
    m_rxBroken = false;
  }
  m_lastChar = now;
  // A character is handed over at its end, so the frame began one character of 11 bit times
  // earlier.
  if (m_rx.empty()) m_frameStart = now - 11 * m_c.bitTime;
  const Time diff = c.bitTime > m_c.bitTime ? c.bitTime - m_c.bitTime : m_c.bitTime - c.bitTime;
  // A bit time more than 3 % off spoils the frame: against 10000 ticks, 10300 still passes and
  // 10301 does not. The byte is stored all the same, so that the length count goes on and the
  // whole frame is dropped together.
  if (!c.framingOk || !c.parityOk || diff * 100 > m_c.bitTime * 3) m_rxBroken = true;
  m_rx.push_back(c.byte);
  const int n = Expected();
  if (n != 0 && static_cast<int>(m_rx.size()) >= n) Frame();
}

void HiperfaceEncoder::Frame() {
  const Time now = m_sched.Now();
  std::vector<std::uint8_t> f;
  // The swap empties the receive buffer for the next frame before any early return. Expected()
  // asks for at least three characters, so the command and checksum bytes exist.
  f.swap(m_rx);
  const bool broken = m_rxBroken;
  m_rxBroken = false;
  ++commands;
  if (lastCommandEnd != kNever) {
    // The gap runs from the end of the last command to the start of this one, and includes
    // commands that got no answer.
    const Time gap = m_frameStart - lastCommandEnd;
    if (minGap == kNever || gap < minGap) minGap = gap;
  }
  lastCommandEnd = now;
  lastCommand = f[1];
  const Time ready = m_poweredAt + (m_fault == HiperfaceFault::SlowStart ? Seconds(2) : m_c.powerUp);
  if (broken || now < ready || m_fault == HiperfaceFault::Silence || m_txEvent != 0) {
    ++unanswered;
    return;
  }
  // A frame for another address is ignored without counting as unanswered.
  if (f[0] != kAddress && f[0] != kBroadcast) return;
  if (Xor(f, f.size() - 1) != f.back()) {
    m_lastError = kErrChecksum;
    ++unanswered;
    return;
  }
  const std::uint8_t cmd = f[1];
  std::vector<std::uint8_t> a = {kAddress, cmd};
  std::uint8_t err = 0;
  // The answer of an error has the length of the good one: echo with bit 7, bytes zero.
  int answerLen = 0;
  // The position of the access code differs by command, hence the index.
  auto code = [&](std::size_t at) { return f[at] == m_c.accessCode; };
  switch (cmd) {
    case 0x42: {
      const std::uint32_t p = Position(now);
      a.insert(a.end(), {std::uint8_t(p >> 24), std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
      break;
    }
    case 0x43: {
      if (!code(6)) {
        err = kErrAccess;
        break;
      }
      const std::uint32_t want = (std::uint32_t(f[2]) << 24) | (f[3] << 16) | (f[4] << 8) | f[5];
      const std::uint64_t range = std::uint64_t(StepsPerTurn()) * Turns();
      if (want >= range) {
        err = kErrRange;
        break;
      }
      const std::uint32_t now0 = Position(now);
      // Picks the offset that makes the present position read as want. With a range of 32768,
      // offset 0, position 100 and want 40 it becomes 32708, and 100 + 32708 wraps to 40. Adding
      // the range first keeps the unsigned sum from going below zero.
      m_offset = static_cast<std::uint32_t>((m_offset + range + want - now0) % range);
      break;
    }
    case 0x4A:
    case 0x4B: {
      const int nr = f[2], off = f[3], cnt = f[4];
      // Set before the checks, because a refused command never fills the answer: a read returns
      // number, offset, count and data, a write just the first three.
      answerLen = 3 + (cmd == 0x4A ? cnt : 0);
      // The field must be known to exist before its status is used for the size. In a 16-byte
      // field, offset 12 with count 4 passes and count 5 is refused.
      if (nr >= kFields || !m_fields[nr].exists) {
        err = kErrField;
      } else if (!code(5)) {
        err = kErrAccess;
      } else if (cnt == 0 || off + cnt > SizeOf(m_fields[nr].status)) {
        err = kErrRange;
      } else {
        a.insert(a.end(), {f[2], f[3], f[4]});
        Field& fd = m_fields[nr];
        if (cmd == 0x4A)
          a.insert(a.end(), fd.data.begin() + off, fd.data.begin() + off + cnt);
        else
          for (int i = 0; i < cnt; ++i) fd.data[off + i] = f[6 + i];
      }
      break;
    }
    case 0x4C: {
      const int nr = f[2];
      answerLen = 2;
      if (nr >= kFields || !m_fields[nr].exists)
        err = kErrField;
      else
        a.insert(a.end(), {f[2], m_fields[nr].status});
      break;
    }
    case 0x4D: {
      const int nr = f[2];
      answerLen = 2;
      if (!code(4)) {
        // The code is checked before the memory, so a wrong code is reported as such even when the
        // field already exists.
        err = kErrAccess;
      } else if (nr >= kFields || m_fields[nr].exists || SizeOf(f[3]) > FreeBytes()) {
        err = kErrMemory;
      } else {
        Field& fd = m_fields[nr];
        // Starts the field with clean data in m_fields alone; m_delivered is untouched, so the
        // next Load() drops the field unless the image holds it.
        fd = Field{};
        fd.exists = true;
        fd.status = f[3];
        fd.access = f[4];
        a.insert(a.end(), {f[2], fd.status});
      }
      break;
    }
    // The free memory goes out in blocks of 16 bytes so that it fits one byte.
    case 0x4E: a.insert(a.end(), {std::uint8_t(FreeBytes() / 16), std::uint8_t(FieldCount())}); break;
    case 0x50:
      a.push_back(m_lastError);
      // Reading the error clears it. A refusal of this very command is recorded after the switch
      // and so survives the clearing.
      m_lastError = 0;
      break;
    case 0x52: a.insert(a.end(), {0x00, m_c.typeCode, m_c.memoryCode, 0x00}); break;
    case 0x53: m_lastError = 0; break;
    case 0x56:
      // The serial number, then ".", two characters, ".", two characters.
      for (char ch : m_c.serial) a.push_back(static_cast<std::uint8_t>(ch));
      for (char ch : std::string(".01.16")) a.push_back(static_cast<std::uint8_t>(ch));
      break;
    default: err = kErrCommand; break;
  }
  // Acts after the command has been carried out, so a write or a position set takes effect
  // although the answer reports an error. An error found by the command itself is kept.
  if (m_fault == HiperfaceFault::ErrorEcho) {
    err = err != 0 ? err : kErrCommand;
    m_fault = HiperfaceFault::None;
  }
  if (err != 0) {
    m_lastError = err;
    // Commands that set no length take that of the answer built so far: a position read turned
    // into an error still sends four zero bytes.
    if (answerLen == 0) answerLen = static_cast<int>(a.size()) - 2;
    a.assign(2 + static_cast<std::size_t>(answerLen), 0);
    a[0] = kAddress;
    a[1] = static_cast<std::uint8_t>(cmd | 0x80);
    ++refused;
  }
  a.push_back(Xor(a, a.size()));
  if (m_fault == HiperfaceFault::Checksum) {
    a.back() ^= 0x01;
    m_fault = HiperfaceFault::None;
  }
  Answer(std::move(a));
}

void HiperfaceEncoder::Answer(std::vector<std::uint8_t> a) {
  // The hook sees the number of the answer counted from 0 and the bytes with their checksum; the
  // checksum is not worked out again after a change.
  if (rewrite) rewrite(answers, a);
  ++answers;
  // An answer rewritten to nothing puts nothing on the line.
  if (a.empty()) return;
  m_tx = std::move(a);
  m_txAt = 0;
  // Each character is announced to onLine with its start time here and handed to m_send 11 bit
  // times after that start.
  NextChar(m_sched.Now() + m_c.latency);
  // The first character's stop bit lies 11 bit times after the start bit.
  m_txEvent = m_sched.After(m_c.latency + 11 * m_c.bitTime, [this] { SendNext(); });
}

// The answer's next character, its start bit at `start`.
void HiperfaceEncoder::NextChar(Time start) {
  m_char = UartChar{};
  m_char.byte = m_tx[m_txAt++];
  m_char.bitTime = m_c.bitTime;
  // m_txAt has already moved on, so 3 means the third character, the first after address and
  // command. In a shorter answer the fault stays armed.
  if (m_fault == HiperfaceFault::Parity && m_txAt == 3) {
    m_char.byte ^= 0x10;  // one bit flipped on the line: the parity no longer fits
    m_char.parityOk = false;
    m_fault = HiperfaceFault::None;
  }
  if (onLine) onLine(start, m_char);
}

void HiperfaceEncoder::SendNext() {
  // The event has fired, so its number is cleared first; after the last character it stays 0 and
  // Frame() answers commands again.
  m_txEvent = 0;
  if (!m_powered) return;
  if (m_send) m_send(m_char);
  if (m_txAt < m_tx.size()) {
    NextChar(m_sched.Now());
    m_txEvent = m_sched.After(11 * m_c.bitTime, [this] { SendNext(); });
  }
}

ImageRead HiperfaceEncoder::Load(const std::string& path, bool factoryNew) {
  // Back to the delivered fields and a zero offset first, so that without an image nothing of the
  // earlier state remains.
  m_fields = m_delivered;
  m_offset = 0;
  ImageRead r = ReadImage(path, kImageBytes, factoryNew);
  if (r.source == ImageSource::kStateFolder) {
    const std::vector<std::uint8_t>& b = r.bytes;
    // Four offset bytes, low byte first, then for each field four header bytes (the last unused)
    // and its data. Save() writes the same layout, so the two must change together.
    m_offset = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    std::size_t i = 4;
    for (Field& f : m_fields) {
      f.exists = b[i] != 0;
      f.status = b[i + 1];
      f.access = b[i + 2];
      for (int k = 0; k < kFieldBytes; ++k) f.data[k] = b[i + 4 + k];
      i += 4 + kFieldBytes;
    }
  }
  r.bytes.clear();
  return r;
}

std::string HiperfaceEncoder::Save(const std::string& path) const {
  // With no path nothing is written, and the empty result counts as success.
  if (path.empty()) return "";
  std::vector<std::uint8_t> b;
  b.reserve(kImageBytes);
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(m_offset >> (8 * k)));
  for (const Field& f : m_fields) {
    b.insert(b.end(), {std::uint8_t(f.exists ? 1 : 0), f.status, f.access, 0});
    b.insert(b.end(), f.data.begin(), f.data.end());
  }
  return WriteImage(path, b);
}

}  // namespace sim

namespace sim {

namespace {
// CRC-16 (0x1021, start 0) over little-endian words, most significant bit first.
std::uint16_t LabelCrc(const std::vector<std::uint8_t>& b, std::size_t n) {
  std::uint16_t crc = 0;
  // A last odd byte is left out. The single word 0x0001 gives 0x1021: its one set bit comes last
  // and brings in the polynomial once.
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const std::uint16_t w = static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
    for (int k = 15; k >= 0; --k) {
      // The top bit has to be read before the shift pushes it out.
      const bool in = ((w >> k) & 1u) != 0, top = (crc & 0x8000u) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (in != top) crc ^= 0x1021u;
    }
  }
  return crc;
}
void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes no terminator and checks no bounds; the text must fit the field, whose remaining bytes
// keep their zeros.
void PutText(std::vector<std::uint8_t>& f, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) f[at + i] = static_cast<std::uint8_t>(s[i]);
}
// Inverse of SizeOf() for multiples of 16 from 16 to 128: 112 bytes give 6.
std::uint8_t SizeCode(std::size_t bytes) { return static_cast<std::uint8_t>(bytes / 16 - 1); }
}  // namespace

// Builds each field in a zeroed buffer and stores it through Create(). A badField from 4 to 8 gets
// one wrong CRC bit; other values leave the label intact.
void HiperfaceMotorLabel(HiperfaceEncoder& e, int badField) {
  // Field 1: name, serial and part number, currents, speed, pole pairs; XOR in its last byte.
  std::vector<std::uint8_t> f1(112, 0);
  PutText(f1, 0, "RACE-PM200");
  PutText(f1, 20, "0000004711");
  PutText(f1, 40, "S20402-017");
  Put16(f1, 60, 3400);  // peak current (0.1 A)
  Put16(f1, 62, 1500);  // standstill current
  Put16(f1, 64, 1500);  // rated current
  Put16(f1, 70, 2500);
  Put16(f1, 72, 2000);  // rated speed 4500 rpm
  Put16(f1, 86, 10);    // pole pairs
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < f1.size(); ++i) x ^= f1[i];
  // With this byte the XOR over the whole field is zero.
  f1.back() = x;
  e.Create(1, SizeCode(f1.size()), f1);
  // Fields 4-8, each with its CRC-16 in the last word.
  std::vector<std::uint8_t> f4(112, 0), f5(64, 0), f6(80, 0), f7(96, 0), f8(32, 0);
  Put16(f4, 10, 1);  // synchronous motor
  PutText(f4, 12, "RACE-PM200");
  PutText(f4, 32, "0000004711");
  PutText(f4, 52, "M20402-000");
  f4[104] = 0x00;
  f4[105] = 0x1A;  // 2026
  f4[106] = 0x0C;
  f4[107] = 0x14;
  Put16(f5, 6, 1);  // encoder type
  Put16(f5, 24, 4096);
  Put16(f5, 26, 32768);
  Put16(f5, 28, 1024);
  Put16(f6, 6, 4500);   // rated speed (rpm)
  Put16(f6, 8, 400);    // rated voltage
  Put16(f6, 10, 3400);  // peak current (0.1 A)
  Put16(f6, 12, 1500);  // rated current
  Put16(f6, 14, 1500);  // standstill current
  Put16(f6, 18, 10);    // pole pairs
  Put16(f6, 20, 1220);  // rated torque
  Put16(f6, 32, 18);    // resistance
  Put16(f7, 6, 2000);   // peak-current duration
  Put16(f7, 8, 140);    // maximum temperature
  Put16(f8, 6, 6000);   // maximum speed
  const std::pair<int, std::vector<std::uint8_t>*> big[] = {{4, &f4}, {5, &f5}, {6, &f6}, {7, &f7}, {8, &f8}};
  for (const auto& [nr, f] : big) {
    // The CRC covers everything before the last word: in the 112-byte field 4, bytes 0 to 109,
    // with the result at 110 and 111.
    Put16(*f, f->size() - 2, static_cast<std::uint16_t>(LabelCrc(*f, f->size() - 2) ^ (nr == badField ? 1u : 0u)));
    e.Create(nr, SizeCode(f->size()), *f);
  }
  // Size code 0 and no bytes make these fields exist with 16 zero bytes each.
  for (int nr : {0, 2, 3, 9, 10}) e.Create(nr, 0, {});
}

}  // namespace sim
