/*
 * Plays the chip's serial bootloader as a state machine driven by one received character at a
 * time. Receive pairs a code with its complement, Command answers at once or asks Collect for a
 * number of parameter bytes, and Collected checks the full buffer, then asks for the next part or
 * ends the exchange. The address and count kept between parts link these steps, so a later stage
 * relies on what an earlier one stored. Erasing and programming go through After, which holds the
 * acknowledge back for the flash's time.
 */
#include "sim/stm32/rom_bootloader.h"

#include <utility>

namespace sim {

namespace {

constexpr std::uint8_t kGet = 0x00, kGetVersion = 0x01, kGetId = 0x02, kReadMemory = 0x11, kGo = 0x21,
                       kWriteMemory = 0x31, kExtendedErase = 0x44, kWriteProtect = 0x63, kWriteUnprotect = 0x73,
                       kReadoutProtect = 0x82, kReadoutUnprotect = 0x92;
constexpr std::uint16_t kEraseMass = 0xFFFF;
constexpr std::uint16_t kEraseSpecial = 0xFFF0;

// Sums the half-open range [from, to); an empty range gives 0, which the mass erase checksum
// relies on.
std::uint8_t Xor(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i < to; ++i) x ^= b[i];
  return x;
}

}  // namespace

Stm32RomBootloader::Stm32RomBootloader(Stm32FlashMemory& flash, Host host)
    : m_flash(flash), m_host(std::move(host)), m_ram(kRamEnd - kRamBase, 0) {}

// Only the protocol state is dropped: RAM contents, counters and the test's fault settings
// survive.
void Stm32RomBootloader::Reset() {
  m_state = State::kSync;
  m_buf.clear();
}

void Stm32RomBootloader::Ack() { Send(kAck); }

void Stm32RomBootloader::Nack() {
  ++nacks;
  Send(kNack);
}

// The flash has already changed when this is called; only fn, usually the acknowledge, waits.
// Without a host timer or with no time to take, fn runs before this returns.
void Stm32RomBootloader::After(Time dt, std::function<void()> fn) {
  if (m_host.after && dt > 0) {
    m_state = State::kBusy;
    m_host.after(dt, std::move(fn));
  } else {
    fn();
  }
}

// The end of a command: acknowledged or refused, the next command awaited.
void Stm32RomBootloader::Finish(bool ok) {
  m_state = State::kCommand;
  if (ok)
    Ack();
  else
    Nack();
}

void Stm32RomBootloader::Receive(std::uint8_t c, bool lineError) {
  if (silent) return;
  switch (m_state) {
    case State::kSync:
      if (c == kSync && !lineError) {
        m_state = State::kCommand;
        Ack();
      }
      return;
    case State::kCommand:
      if (lineError) {
        Nack();
        return;
      }
      m_code = c;
      m_state = State::kComplement;
      return;
    case State::kComplement:
      // The cast is needed because ~ works on an int: for 0x11 the complement must be compared as
      // 0xEE, not 0xFFFFFFEE.
      if (lineError || c != static_cast<std::uint8_t>(~m_code)) {
        Finish(false);
        return;
      }
      Command(m_code);
      return;
    case State::kCollect:
      if (lineError) {
        Finish(false);
        return;
      }
      m_buf.push_back(c);
      if (m_buf.size() == m_need) Collected();
      return;
    case State::kBusy: ++lost; return;
    case State::kGone: return;
  }
}

// n must be at least 1, since Collected runs only when an arriving byte brings the buffer to
// exactly n.
void Stm32RomBootloader::Collect(Stage stage, std::size_t n) {
  m_stage = stage;
  m_buf.clear();
  m_need = n;
  m_state = State::kCollect;
}

void Stm32RomBootloader::Command(std::uint8_t code) {
  ++commands;
  lastCommand = code;
  // Set first so that refusals and immediate answers leave the next command awaited; Collect,
  // After and Reset overwrite it where more is to come.
  m_state = State::kCommand;
  const bool rdp = m_flash.ReadProtected();
  switch (code) {
    case kGet:
      Ack();
      // The protocol sends the number of bytes that follow less one: the version and 11 codes make
      // 12 bytes, so 11 goes out.
      Send(static_cast<std::uint8_t>(kCommands.size()));
      Send(kVersion);
      for (std::uint8_t k : kCommands) Send(k);
      Ack();
      return;
    case kGetVersion:
      Ack();
      Send(kVersion);
      Send(0x00);
      Send(0x00);
      Ack();
      return;
    case kGetId:
      Ack();
      Send(0x01);
      Send(static_cast<std::uint8_t>(kChipId >> 8));
      Send(static_cast<std::uint8_t>(kChipId));
      Ack();
      return;
    case kReadMemory:
    case kGo:
    case kWriteMemory:
    case kExtendedErase:
    case kWriteProtect:
    case kWriteUnprotect:
      if (rdp) {
        Nack();
        return;
      }
      Ack();
      if (code == kReadMemory) Collect(Stage::kReadAddress, 5);
      if (code == kGo) Collect(Stage::kGoAddress, 5);
      if (code == kWriteMemory) Collect(Stage::kWriteAddress, 5);
      if (code == kExtendedErase) Collect(Stage::kEraseCount, 2);
      if (code == kWriteProtect) Collect(Stage::kProtectCount, 1);
      if (code == kWriteUnprotect) {
        // Bits 0 to 11 select twelve sectors. The second acknowledge reports the work done, and
        // must precede Reset, after which the host has to synchronise again.
        m_flash.SetWriteProtection(0x0FFF, false);
        Ack();
        if (m_host.systemReset) m_host.systemReset();
        Reset();
      }
      return;
    case kReadoutProtect:
      if (rdp) {
        Nack();
        return;
      }
      Ack();
      m_flash.SetReadProtection(true);
      Ack();
      if (m_host.systemReset) m_host.systemReset();
      Reset();
      return;
    case kReadoutUnprotect:
      Ack();
      // The mass erase is called before the protection is lifted, so reads are let through only
      // after the old contents were given up.
      After(m_flash.MassErase(), [this] {
        m_flash.SetReadProtection(false);
        m_flash.SetWriteProtection(0x0FFF, false);
        Ack();
        if (m_host.systemReset) m_host.systemReset();
        Reset();
      });
      return;
    default: Nack(); return;
  }
}

// Most significant byte first: 08 00 40 00 gives 0x08004000, and its checksum byte is 0x48.
std::uint32_t Stm32RomBootloader::Address(const std::vector<std::uint8_t>& b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

bool Stm32RomBootloader::AddressChecksumOk(const std::vector<std::uint8_t>& b) { return Xor(b, 0, 4) == b[4]; }

bool Stm32RomBootloader::ReadAllowed(std::uint32_t addr, std::uint32_t len) const {
  // Comparing len with end - addr avoids the overflow addr + len could have; addr < end is tested
  // first so the subtraction can't wrap.
  auto in = [&](std::uint32_t base, std::uint32_t end) { return addr >= base && addr < end && len <= end - addr; };
  return Stm32FlashMemory::Contains(addr, len) || in(kRamBase, kRamEnd) ||
         in(Stm32FlashMemory::kOptionBase, Stm32FlashMemory::kOptionBase + Stm32FlashMemory::kOptionSize) ||
         in(kSystemBase, kSystemEnd) || in(kOtpBase, kOtpEnd);
}

bool Stm32RomBootloader::WriteAllowed(std::uint32_t addr, std::uint32_t len) const {
  if (Stm32FlashMemory::Contains(addr, len)) {
    // Checks the whole span, as a block may start in an open sector and run into a protected one.
    for (std::uint32_t a = addr; a < addr + len; a += 1)
      if (m_flash.SectorWriteProtected(Stm32FlashMemory::SectorOf(a))) return false;
    return true;
  }
  if (addr >= kRamFree && addr < kRamEnd && len <= kRamEnd - addr) return true;
  return addr == Stm32FlashMemory::kOptionBase && len == Stm32FlashMemory::kOptionSize;
}

std::uint8_t Stm32RomBootloader::ReadByte(std::uint32_t addr) const {
  if (Stm32FlashMemory::Contains(addr, 1)) return m_flash.Bytes()[addr - Stm32FlashMemory::kBase];
  if (addr >= kRamBase && addr < kRamEnd) return m_ram[addr - kRamBase];
  if (addr >= Stm32FlashMemory::kOptionBase && addr - Stm32FlashMemory::kOptionBase < Stm32FlashMemory::kOptionSize)
    return m_flash.Options()[addr - Stm32FlashMemory::kOptionBase];
  return 0xFF;  // system memory and OTP: nothing of the ROM is modelled
}

void Stm32RomBootloader::Collected() {
  const std::vector<std::uint8_t>& b = m_buf;
  switch (m_stage) {
    case Stage::kReadAddress:
      m_addr = Address(b);
      // The length is not known yet, so only the first byte is checked here; the count stage
      // checks the full range again.
      if (!AddressChecksumOk(b) || !ReadAllowed(m_addr, 1)) return Finish(false);
      Ack();
      Collect(Stage::kReadCount, 2);
      return;
    case Stage::kReadCount: {
      // The count byte is the length less one, so 0x00 reads 1 byte and 0xFF reads 256.
      const std::uint32_t n = b[0] + 1u;
      if (b[1] != static_cast<std::uint8_t>(~b[0]) || !ReadAllowed(m_addr, n)) return Finish(false);
      // The acknowledge has to go out ahead of the data.
      Finish(true);
      for (std::uint32_t i = 0; i < n; ++i) Send(ReadByte(m_addr + i));
      return;
    }
    case Stage::kGoAddress: {
      m_addr = Address(b);
      const bool target = Stm32FlashMemory::Contains(m_addr, 8) || (m_addr >= kRamBase && m_addr < kRamEnd);
      if (!AddressChecksumOk(b) || !target) return Finish(false);
      Ack();
      // From here on received characters are ignored until Reset.
      m_state = State::kGone;
      if (m_host.go) m_host.go(m_addr);
      return;
    }
    case Stage::kWriteAddress:
      m_addr = Address(b);
      if (!AddressChecksumOk(b) || !WriteAllowed(m_addr, 1)) return Finish(false);
      Ack();
      Collect(Stage::kWriteCount, 1);
      return;
    case Stage::kWriteCount:
      // Taken before Collect, which clears the buffer that b refers to.
      m_count = b[0] + 1u;
      // The data and the checksum follow; the count byte is part of the sum.
      Collect(Stage::kWriteData, m_count + 1);
      m_buf.reserve(m_count + 1);
      return;
    case Stage::kWriteData: {
      // Recovers the count byte, which is no longer in the buffer: 256 bytes give 255. For data AA
      // 55 the checksum is 01 ^ AA ^ 55 = FE.
      const auto n = static_cast<std::uint8_t>(m_count - 1);
      // Counted before the checks, so refused frames count towards nackWriteAt too; as the first
      // frame is number 1, a setting of 0 matches none.
      ++writes;
      if (static_cast<std::uint8_t>(n ^ Xor(b, 0, m_count)) != b[m_count] || !WriteAllowed(m_addr, m_count) ||
          writes == nackWriteAt)
        return Finish(false);
      const std::span<const std::uint8_t> data(b.data(), m_count);
      if (Stm32FlashMemory::Contains(m_addr, m_count)) {
        const Time dt = m_flash.Program(m_addr, data);
        After(dt, [this] { Finish(true); });
      } else if (m_addr >= kRamBase && m_addr < kRamEnd) {
        std::copy(data.begin(), data.end(), m_ram.begin() + static_cast<std::ptrdiff_t>(m_addr - kRamBase));
        Finish(true);
      } else {
        m_flash.LoadOptions(data);
        Ack();
        if (m_host.systemReset) m_host.systemReset();
        Reset();
      }
      return;
    }
    case Stage::kEraseCount:
      m_count = static_cast<std::uint32_t>(b[0]) << 8 | b[1];
      m_addr = static_cast<std::uint32_t>(b[0] ^ b[1]);  // the count's part of the checksum
      // A special code is followed by its checksum alone. Otherwise the count is the sectors less
      // one, each sent as two bytes: 0x0001 means 2 sectors, so 2 * 2 + 1 = 5 bytes.
      Collect(Stage::kEraseList, m_count >= kEraseSpecial ? 1 : 2 * (m_count + 1) + 1);
      return;
    case Stage::kEraseList: {
      const std::size_t last = b.size() - 1;
      // For a mass erase the list is empty and FF ^ FF is 0, so the checksum byte must be 00.
      if (static_cast<std::uint8_t>(m_addr ^ Xor(b, 0, last)) != b[last]) return Finish(false);
      if (m_count >= kEraseSpecial) {
        // Mass erase only: the chip has one bank, so the bank erases are refused.
        if (m_count != kEraseMass || m_flash.WriteProtectedMask() != 0) return Finish(false);
        After(m_flash.MassErase(), [this] { Finish(true); });
        return;
      }
      // The whole list is checked before the first sector is erased, so a bad or protected entry
      // refuses the command with the flash untouched.
      std::vector<int> sectors;
      for (std::size_t i = 0; i < last; i += 2) {
        const int s = b[i] << 8 | b[i + 1];
        if (s >= Stm32FlashMemory::kSectors || m_flash.SectorWriteProtected(s)) return Finish(false);
        sectors.push_back(s);
      }
      Time dt = 0;
      for (int s : sectors) dt += m_flash.EraseSector(s);
      After(dt, [this] { Finish(true); });
      return;
    }
    // The count byte is the sectors less one, so b[0] + 1 sector numbers and a checksum follow.
    case Stage::kProtectCount: Collect(Stage::kProtectList, b[0] + 2u); return;
    case Stage::kProtectList: {
      const std::size_t last = b.size() - 1;
      const auto n = static_cast<std::uint8_t>(last - 1);
      if (static_cast<std::uint8_t>(n ^ Xor(b, 0, last)) != b[last]) return Finish(false);
      std::uint16_t mask = 0;
      for (std::size_t i = 0; i < last; ++i) {
        if (b[i] >= Stm32FlashMemory::kSectors) return Finish(false);
        // The range check above keeps the shift within the mask; sectors 0 and 2 give 0x0005, and
        // a repeated sector changes nothing.
        mask = static_cast<std::uint16_t>(mask | 1u << b[i]);
      }
      m_flash.SetWriteProtection(mask, true);
      Ack();
      if (m_host.systemReset) m_host.systemReset();
      Reset();
      return;
    }
  }
}

}  // namespace sim
