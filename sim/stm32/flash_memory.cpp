/*
 * Keeps a flash chip's content as a byte vector beside its 16 option bytes, and builds the image a
 * new board starts with. Erasing fills with 0xFF, programming ANDs into what is there, and both
 * return the time they cost instead of waiting for it. Calls that alter content or options raise
 * m_changes, while refused ones leave it alone. Write protection is only recorded here:
 * EraseSector and Program do not consult it, so the caller has to ask first.
 */
#include "sim/stm32/flash_memory.h"
#include "sim/report/probe.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::uint32_t kSramBase = 0x2000'0000u, kSramEnd = 0x2002'0000u;
constexpr std::uint32_t kCcmBase = 0x1000'0000u, kCcmEnd = 0x1001'0000u;

// Stores the low byte first, the order Word() reads back. The caller keeps off + 3 inside b;
// nothing is checked here.
void PutWord(std::vector<std::uint8_t>& b, std::uint32_t off, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(w >> (8 * i));
}

}  // namespace

// Without a version symbol the result equals erased flash, so the image's version word then looks
// unprogrammed.
std::uint32_t CtlBuildVersionWord() {
  return probe::ctl::ulSwVersionWord != nullptr ? *probe::ctl::ulSwVersionWord : 0xFFFF'FFFFu;
}
std::vector<std::uint8_t> CtlFactoryImage() {
  std::vector<std::uint8_t> b(Stm32FlashMemory::kSize, 0xFF);
  constexpr std::uint32_t kStackTop = 0x2001'0000u;
  constexpr std::uint32_t kCode = 0x200;  // the program's code begins here
  PutWord(b, 0, kStackTop);
  // Words 1 to 97 all become 0x08000201, the code start with the Thumb bit set. The table and the
  // version word at 0x188 end below 0x200, so the code bytes overwrite neither.
  for (std::uint32_t v = 1; v < 98; ++v) PutWord(b, 4 * v, (Stm32FlashMemory::kBase + kCode) | 1u);
  PutWord(b, kCtlVersionWordOffset, CtlBuildVersionWord());
  // "b ." where the handlers begin.
  b[kCode] = 0xFE;
  b[kCode + 1] = 0xE7;
  return b;
}

Stm32FlashMemory::Stm32FlashMemory() : m_bytes(kSize, 0xFF) {}

int Stm32FlashMemory::SectorOf(std::uint32_t addr) {
  // The lower bound is tested first because the unsigned subtraction would wrap for an address
  // below kBase.
  if (addr < kBase || addr - kBase >= kSize) return -1;
  const std::uint32_t off = addr - kBase;
  // The first sector whose end lies above the offset wins: 0x08010000 gives offset 0x10000, which
  // is not below the end of sector 3 (0x10000) but is below that of sector 4 (0x20000), so the
  // result is 4.
  for (int n = 0; n < kSectors; ++n)
    if (off < kSectorStart[static_cast<std::size_t>(n) + 1]) return n;
  return -1;
}

// Compares len with the room left instead of forming addr + len, which could overflow 32 bits. An
// empty range right at the end of the flash still counts as inside.
bool Stm32FlashMemory::Contains(std::uint32_t addr, std::uint32_t len) {
  return addr >= kBase && addr - kBase <= kSize && len <= kSize - (addr - kBase);
}

bool Stm32FlashMemory::Load(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize) return false;
  std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
  ++m_changes;
  return true;
}

bool Stm32FlashMemory::LoadOptions(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kOptionSize) return false;
  std::copy(bytes.begin(), bytes.end(), m_options.begin());
  ++m_changes;
  return true;
}

std::uint32_t Stm32FlashMemory::Word(std::uint32_t addr) const {
  if (!Contains(addr, 4)) return 0xFFFF'FFFFu;
  const std::uint32_t o = addr - kBase;
  return static_cast<std::uint32_t>(m_bytes[o]) | static_cast<std::uint32_t>(m_bytes[o + 1]) << 8 |
         static_cast<std::uint32_t>(m_bytes[o + 2]) << 16 | static_cast<std::uint32_t>(m_bytes[o + 3]) << 24;
}

// A sector number out of range erases nothing and costs no time. The table's extra last entry
// gives sector 11 its end.
Time Stm32FlashMemory::EraseSector(int n) {
  if (n < 0 || n >= kSectors) return 0;
  const auto i = static_cast<std::size_t>(n);
  std::fill(m_bytes.begin() + static_cast<std::ptrdiff_t>(kSectorStart[i]),
            m_bytes.begin() + static_cast<std::ptrdiff_t>(kSectorStart[i + 1]), 0xFF);
  ++m_changes;
  ++erases;
  const std::uint32_t size = kSectorStart[i + 1] - kSectorStart[i];
  return size <= 0x4000 ? kErase16k : size <= 0x1'0000 ? kErase64k : kErase128k;
}

Time Stm32FlashMemory::MassErase() {
  std::fill(m_bytes.begin(), m_bytes.end(), 0xFF);
  ++m_changes;
  ++erases;
  return kMassErase;
}

// A range that leaves the flash is refused as a whole, with time 0. Otherwise bits can only fall:
// 0x5A programmed over 0xFF gives 0x5A, and 0xA5 over that gives 0x00, so new data needs an erase
// first.
Time Stm32FlashMemory::Program(std::uint32_t addr, std::span<const std::uint8_t> data) {
  if (!Contains(addr, static_cast<std::uint32_t>(data.size()))) return 0;
  const std::uint32_t o = addr - kBase;
  for (std::size_t i = 0; i < data.size(); ++i) m_bytes[o + i] &= data[i];
  ++m_changes;
  programmedBytes += data.size();
  // Time is charged per started word: 5 bytes count as 2 words, 32 us.
  return kWordProgram * static_cast<Time>((data.size() + 3) / 4);
}

// Byte 3 holds the complement of byte 1, as in kFactoryOptions, so the two must change together.
// The flash content is not touched.
void Stm32FlashMemory::SetReadProtection(bool on) {
  m_options[1] = on ? 0x55 : kRdpLevel0;
  m_options[3] = static_cast<std::uint8_t>(~m_options[1]);
  ++m_changes;
}

std::uint16_t Stm32FlashMemory::WriteProtectedMask() const {
  // nWRP: a cleared bit protects its sector.
  const auto nwrp = static_cast<std::uint16_t>(m_options[8] | m_options[9] << 8);
  return static_cast<std::uint16_t>(~nwrp & 0x0FFF);
}

// The range check comes before the shift, since shifting by a negative count is undefined.
bool Stm32FlashMemory::SectorWriteProtected(int n) const {
  return n >= 0 && n < kSectors && (WriteProtectedMask() >> n & 1) != 0;
}

// Protecting clears nWRP bits and releasing sets them. From the factory value 0x0FFF, protecting
// mask 0x0021 (sectors 0 and 5) gives 0x0FDE: bytes 8 and 9 become 0xDE and 0x0F, their
// complements in 10 and 11 0x21 and 0xF0.
void Stm32FlashMemory::SetWriteProtection(std::uint16_t mask, bool protect) {
  auto nwrp = static_cast<std::uint16_t>(m_options[8] | m_options[9] << 8);
  nwrp = protect ? static_cast<std::uint16_t>(nwrp & ~mask) : static_cast<std::uint16_t>(nwrp | (mask & 0x0FFF));
  m_options[8] = static_cast<std::uint8_t>(nwrp);
  m_options[9] = static_cast<std::uint8_t>(nwrp >> 8);
  m_options[10] = static_cast<std::uint8_t>(~m_options[8]);
  m_options[11] = static_cast<std::uint8_t>(~m_options[9]);
  ++m_changes;
}

std::string Stm32FlashMemory::VectorTableProblem() const {
  const std::uint32_t sp = Word(kBase), reset = Word(kBase + 4);
  char text[96];
  // The stack grows down from its initial pointer, so the end address of a RAM is valid and its
  // base is not.
  const bool spInRam = (sp > kSramBase && sp <= kSramEnd) || (sp > kCcmBase && sp <= kCcmEnd);
  if (!spInRam || (sp & 3u) != 0) {
    std::snprintf(text, sizeof text, "initial stack pointer 0x%08X is not in SRAM", sp);
    return text;
  }
  // Bit 0 marks Thumb code and is removed before the range checks. The handler needs room for one
  // halfword and must lie behind the first two vector words.
  if ((reset & 1u) == 0 || !Contains(reset & ~1u, 2) || (reset & ~1u) < kBase + 8) {
    std::snprintf(text, sizeof text, "reset vector 0x%08X is no Thumb address in the flash", reset);
    return text;
  }
  return "";
}

}  // namespace sim
