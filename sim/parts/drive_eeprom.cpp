/*
 * Exchange feeds each bit to Clock, a state machine that decodes start bit, opcode, address and
 * data. A decoded write or erase is only parked as pending; Select runs it through Execute when
 * the chip select falls, which changes the words and starts the busy time on the scheduler's
 * clock. Reads and the write-enable latch act at once, within Clock. Load and Save carry the words
 * to and from the image file.
 */
#include "sim/parts/drive_eeprom.h"

namespace sim {

namespace {
// Opcodes after the start bit; 0 takes the two high address bits as its variant.
constexpr std::uint32_t kOpExt = 0, kOpWrite = 1, kOpRead = 2, kOpErase = 3;
constexpr std::uint32_t kExtEwds = 0, kExtWral = 1, kExtEral = 2, kExtEwen = 3;
}  // namespace

DriveEeprom::DriveEeprom(Scheduler& s) : m_sched(s) { words = FactoryImage(); }

std::array<std::uint16_t, DriveEeprom::kWords> DriveEeprom::FactoryImage() {
  std::array<std::uint16_t, kWords> w{};
  // Manufacturer data: type code, variant, rated currents and voltages,
  // serial number, production date; the rest of the block is zero.
  constexpr std::uint16_t kHead[] = {0x4E37, 0x0051, 0x0100, 200, 400, 800, 560, 0x2026, 0x1219, 0x0001, 0x2345};
  for (std::size_t i = 0; i < sizeof kHead / sizeof kHead[0]; ++i) w[i] = kHead[i];
  for (const FactoryWord& f : kFactoryWords) w[f.word] = f.value;
  // The checksum is the low 16 bits of the sum of words 0 to 37, so it must follow both tables;
  // the words behind it are not covered.
  std::uint32_t sum = 0;
  for (int i = 0; i < kChecksumWord; ++i) sum += w[i];
  w[kChecksumWord] = std::uint16_t(sum);
  return w;
}

void DriveEeprom::PowerOn() {
  m_selected = false;
  m_ewen = false;
  m_state = State::kIdle;
  m_pendingWrite = false;
  m_busyUntil = 0;
}

// A repeated level does nothing. A write cut off before its 16th data bit was never made pending,
// so deselecting drops it and leaves the words unchanged.
void DriveEeprom::Select(bool on) {
  if (on == m_selected) return;
  m_selected = on;
  if (!on) {
    if (m_pendingWrite) Execute();
    m_pendingWrite = false;
  }
  m_state = State::kIdle;
  m_do = true;
}

void DriveEeprom::Execute() {
  // With the latch clear the command is dropped without a busy time.
  if (!m_ewen) return;
  std::uint32_t a = m_addr & 63u;
  switch (m_pendingOp) {
    case kOpWrite: words[a] = std::uint16_t(m_data); break;
    case kOpErase: words[a] = 0xFFFF; break;
    case kOpExt | 0x100u:
      for (auto& w : words) w = std::uint16_t(m_data);
      break;                                          // WRAL
    case kOpExt | 0x200u: words.fill(0xFFFF); break;  // ERAL
    default: return;
  }
  ++wordWrites;
  m_busyUntil = m_sched.Now() + writeTime;
}

bool DriveEeprom::Clock(bool di) {
  switch (m_state) {
    case State::kIdle:
      if (di) {
        // Busy is tested only at the start bit; an ignored command stays ignored until the chip
        // select changes, even if programming ends meanwhile.
        if (Programming()) {
          ++ignored;
          m_state = State::kIgnore;
        } else {
          m_state = State::kOpcode;
          m_count = 0;
          m_op = 0;
          m_addr = 0;
        }
      }
      break;
    case State::kOpcode:
      m_op = (m_op << 1) | di;
      if (++m_count == 2) {
        m_state = State::kAddress;
        m_count = 0;
      }
      break;
    case State::kAddress:
      m_addr = (m_addr << 1) | di;
      if (++m_count == 6) {
        ++commands;
        m_count = 0;
        m_data = 0;
        if (m_op == kOpRead) {
          m_state = State::kRead;
          m_shift = words[m_addr & 63u];
          m_do = false;  // dummy zero before the data
          return m_do;
        }
        if (m_op == kOpWrite) {
          m_state = State::kWriteData;
        } else if (m_op == kOpErase) {
          m_pendingOp = kOpErase;
          m_pendingWrite = true;
          m_state = State::kDone;
        } else {
          // Address bits 5 and 4 pick the variant: address 110000 is 48, and 48 >> 4 = 3 sets the
          // latch.
          std::uint32_t ext = (m_addr >> 4) & 3u;
          if (ext == kExtEwen)
            m_ewen = true;
          else if (ext == kExtEwds)
            m_ewen = false;
          else if (ext == kExtEral) {
            m_pendingOp = kOpExt | 0x200u;
            m_pendingWrite = true;
          } else if (ext == kExtWral) {
            m_state = State::kWriteData;
            // The marked opcode replaces m_op because the data state copies m_op into the pending
            // operation after 16 bits.
            m_op = kOpExt | 0x100u;
            break;
          }
          m_state = State::kDone;
        }
      }
      break;
    case State::kRead:
      if (m_count == 16) {
        // Sequential read: the next word follows without a new command.
        m_count = 0;
        // The address wraps, so word 0 follows word 63.
        m_addr = (m_addr + 1) & 63u;
        m_shift = words[m_addr];
      }
      m_do = (m_shift >> 15) & 1u;
      m_shift = std::uint16_t(m_shift << 1);
      ++m_count;
      return m_do;
    case State::kWriteData:
      m_data = (m_data << 1) | di;
      if (++m_count == 16) {
        m_pendingOp = m_op;
        m_pendingWrite = true;
        m_state = State::kDone;
      }
      break;
    case State::kDone:
    case State::kIgnore: break;
  }
  if (m_state != State::kRead) m_do = true;
  return m_do;
}

void DriveEeprom::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t out = 0;
    for (int b = 7; b >= 0; --b) {
      // Early sampling sees the level left by the previous clock, one bit later than late
      // sampling. In a read the ninth clock ends the address: late sampling finds the dummy zero
      // in bit 9 and the data's top bit in bit 10, early sampling in bits 10 and 11.
      bool before = m_do;
      bool after = Clock(((mosi[i] >> b) & 1u) != 0);
      out = std::uint8_t(out | ((sampleLate ? after : before) ? 1u : 0u) << b);
    }
    miso[i] = out;
  }
}

ImageRead DriveEeprom::Load(const std::string& path, bool factoryNew) {
  // Set first, so that a missing or refused file leaves valid content.
  words = FactoryImage();
  ImageRead r = ReadImage(path, kWords * 2, factoryNew);
  if (r.source == ImageSource::kStateFolder) {
    for (int i = 0; i < kWords; ++i) words[i] = std::uint16_t(r.bytes[2 * i] | (r.bytes[2 * i + 1] << 8));
  }
  r.bytes.clear();
  return r;
}

std::string DriveEeprom::Save(const std::string& path) const {
  if (path.empty()) return "";
  std::uint8_t b[kWords * 2];
  for (int i = 0; i < kWords; ++i) {
    // Low byte first, as Load expects: 0x4E37 is stored as 0x37, 0x4E.
    b[2 * i] = std::uint8_t(words[i]);
    b[2 * i + 1] = std::uint8_t(words[i] >> 8);
  }
  return WriteImage(path, b);
}

}  // namespace sim
