// The STM32F405's system-memory bootloader on USART1 (version 3.1): the
// command protocol of the serial bootloader fed one character at a time.
// Before the first 0x7F it answers nothing; then every command is its code
// and the code's complement and is acknowledged with 0x79 or refused with
// 0x1F (an unknown code, a wrong complement or checksum, an address outside
// the memories, a character with a parity or framing error, a protected
// sector or a read-protected chip). Get, Get Version, Get ID (0x0413), Read
// Memory, Go, Write Memory, Extended Erase (sector lists and mass erase),
// Write Protect and Unprotect, Readout Protect and Unprotect. Erasing and
// programming take the flash's times before the acknowledge; characters
// that arrive meanwhile are lost, as on the chip.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/time.h"
#include "sim/stm32/flash_memory.h"

namespace sim {

class Stm32RomBootloader {
 public:
  static constexpr std::uint8_t kAck = 0x79, kNack = 0x1F, kSync = 0x7F;
  static constexpr std::uint8_t kVersion = 0x31;
  static constexpr std::uint16_t kChipId = 0x0413;
  // The command codes Get lists, in its order.
  static constexpr std::array<std::uint8_t, 11> kCommands{0x00, 0x01, 0x02, 0x11, 0x21, 0x31,
                                                          0x44, 0x63, 0x73, 0x82, 0x92};
  // SRAM from where the bootloader leaves it to the host, and its end.
  static constexpr std::uint32_t kRamFree = 0x2000'3000u, kRamBase = 0x2000'0000u, kRamEnd = 0x2002'0000u;
  static constexpr std::uint32_t kSystemBase = 0x1FFF'0000u, kSystemEnd = 0x1FFF'7800u;
  static constexpr std::uint32_t kOtpBase = 0x1FFF'7800u, kOtpEnd = 0x1FFF'7A10u;

  struct Host {
    // A character to the host (the bootloader's transmitter).
    std::function<void(std::uint8_t)> send;
    // Runs fn after the flash took dt (nullptr: at once).
    std::function<void(Time dt, std::function<void()> fn)> after;
    // Go: the program at this address takes over.
    std::function<void(std::uint32_t)> go;
    // The system reset after a protection command.
    std::function<void()> systemReset;
  };

  Stm32RomBootloader(Stm32FlashMemory& flash, Host host);
  // Starts again waiting for the sync character (a reset into system memory).
  void Reset();
  // A character from the host; lineError: it came with a parity or framing error.
  void Receive(std::uint8_t c, bool lineError = false);
  bool Synced() const { return m_state != State::kSync; }
  bool Busy() const { return m_state == State::kBusy; }

  std::uint64_t commands = 0, nacks = 0, lost = 0, writes = 0;
  std::uint8_t lastCommand = 0;

  // Faults a test sets: a bootloader that never answers (its receive line
  // cut), and the data frame of the n-th Write Memory refused (0: none).
  bool silent = false;
  std::uint64_t nackWriteAt = 0;

 private:
  enum class State { kSync, kCommand, kComplement, kCollect, kBusy, kGone };
  // What the collected bytes are for.
  enum class Stage {
    kReadAddress,
    kReadCount,
    kGoAddress,
    kWriteAddress,
    kWriteCount,
    kWriteData,
    kEraseCount,
    kEraseList,
    kProtectCount,
    kProtectList
  };
  void Command(std::uint8_t code);
  void Collect(Stage stage, std::size_t n);
  void Collected();
  void Ack();
  void Nack();
  void Send(std::uint8_t c) { m_host.send(c); }
  void After(Time dt, std::function<void()> fn);
  void Finish(bool ok);
  bool ReadAllowed(std::uint32_t addr, std::uint32_t len) const;
  bool WriteAllowed(std::uint32_t addr, std::uint32_t len) const;
  std::uint8_t ReadByte(std::uint32_t addr) const;
  static std::uint32_t Address(const std::vector<std::uint8_t>& b);
  static bool AddressChecksumOk(const std::vector<std::uint8_t>& b);

  Stm32FlashMemory& m_flash;
  Host m_host;
  std::vector<std::uint8_t> m_ram;
  State m_state = State::kSync;
  std::uint8_t m_code = 0;
  Stage m_stage = Stage::kReadAddress;
  std::vector<std::uint8_t> m_buf;
  std::size_t m_need = 0;
  std::uint32_t m_addr = 0;
  std::uint32_t m_count = 0;
};

}  // namespace sim
