// The STM32F405's main flash (device id 0x413, 1 MB) and its option bytes.
// Twelve sectors (4 x 16 KB, 64 KB, 7 x 128 KB) erase to 0xFF; programming
// only clears bits (a programmed byte is the old one AND the new one). Erase
// and program report the time the chip takes (typical figures at 32-bit
// parallelism). The option bytes hold the read protection level and the
// sectors' write protection. The board keeps both in its state folder.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/time.h"

namespace sim {

class Stm32FlashMemory {
 public:
  static constexpr std::uint32_t kBase = 0x0800'0000u;
  static constexpr std::uint32_t kSize = 1024u * 1024u;
  static constexpr int kSectors = 12;
  // Start of each sector within the flash (offsets), and the end.
  static constexpr std::array<std::uint32_t, kSectors + 1> kSectorStart{
      0x0'0000, 0x0'4000, 0x0'8000, 0x0'C000, 0x1'0000, 0x2'0000, 0x4'0000,
      0x6'0000, 0x8'0000, 0xA'0000, 0xC'0000, 0xE'0000, 0x10'0000};
  // The option bytes as the bootloader reads them at kOptionBase.
  static constexpr std::uint32_t kOptionBase = 0x1FFF'C000u;
  static constexpr std::size_t kOptionSize = 16;
  using OptionBytes = std::array<std::uint8_t, kOptionSize>;
  static constexpr std::uint8_t kRdpLevel0 = 0xAA;
  static constexpr OptionBytes kFactoryOptions{0xEC, kRdpLevel0, 0x13, 0x55, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0x0F,       0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};

  // Typical times: word program, sector erase by size, mass erase.
  static constexpr Time kWordProgram = Us(16);
  static constexpr Time kErase16k = Ms(250), kErase64k = Ms(550), kErase128k = Ms(1000), kMassErase = Ms(8000);

  Stm32FlashMemory();

  // The sector that holds the address (absolute), -1 outside the flash.
  static int SectorOf(std::uint32_t addr);
  // [addr, addr + len) lies inside the flash.
  static bool Contains(std::uint32_t addr, std::uint32_t len);

  std::span<const std::uint8_t> Bytes() const { return m_bytes; }
  // Replaces the whole content (exactly kSize bytes); false otherwise.
  bool Load(std::span<const std::uint8_t> bytes);
  const OptionBytes& Options() const { return m_options; }
  bool LoadOptions(std::span<const std::uint8_t> bytes);

  // Little-endian word at an absolute flash address (0xFFFFFFFF outside).
  std::uint32_t Word(std::uint32_t addr) const;

  Time EraseSector(int n);
  Time MassErase();
  // Programs bytes at an absolute address inside the flash (bits 1 -> 0 only).
  Time Program(std::uint32_t addr, std::span<const std::uint8_t> data);

  bool ReadProtected() const { return m_options[1] != kRdpLevel0; }
  void SetReadProtection(bool on);
  bool SectorWriteProtected(int n) const;
  // Sectors in mask protected (protect) or released.
  void SetWriteProtection(std::uint16_t mask, bool protect);
  std::uint16_t WriteProtectedMask() const;

  // The content has a plausible vector table: an initial stack pointer in
  // SRAM (word aligned) and a Thumb reset handler inside the flash. "" when
  // it has, else why not.
  std::string VectorTableProblem() const;

  // Counts every change (the board saves only a changed memory).
  std::uint64_t Changes() const { return m_changes; }
  std::uint64_t erases = 0, programmedBytes = 0;

 private:
  std::vector<std::uint8_t> m_bytes;
  OptionBytes m_options = kFactoryOptions;
  std::uint64_t m_changes = 0;
};

// The program's read access to the start of its flash (vector table and
// version word); writes go through the flash interface, not here.
class Stm32FlashPort : public Device {
 public:
  explicit Stm32FlashPort(const Stm32FlashMemory& flash) : m_flash(flash) {}
  std::uint32_t Read(std::uint32_t off) override { return m_flash.Word(Stm32FlashMemory::kBase + off); }
  void Write(std::uint32_t off, std::uint32_t) override { UnknownWrite(off); }
  bool StableRead(std::uint32_t) const override { return true; }

 private:
  const Stm32FlashMemory& m_flash;
};

// The program's version word stands right behind its 98-word vector table.
inline constexpr std::uint32_t kCtlVersionWordOffset = 98 * 4;
// The flash content of a new board: the build's program. On the host ctlfw
// runs as host code, so its image holds what a tool or the boot sees of it:
// a vector table (stack top in SRAM, reset handler in the flash) and the
// build's version word behind it.
std::vector<std::uint8_t> CtlFactoryImage();
// The version word the build carries.
std::uint32_t CtlBuildVersionWord();

}  // namespace sim
