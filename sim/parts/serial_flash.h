// The netX's serial NOR flash (4 MB, JEDEC id 1F 47 01 00) on the link's SPI
// unit: 256-byte pages, 64 KB sectors, each sector protected at power-on
// until it is unprotected. Commands: read id 0x9F, read status 0x05 (bit 0
// busy, bit 1 write enabled, bit 5 erase or program error), write enable
// 0x06 and disable 0x04, read sector protection 0x3C, unprotect 0x39,
// protect 0x36, read 0x03, page program 0x02 (bits only 1 -> 0, the
// address wraps inside its page), 64 KB block erase 0xD8, wake-up 0xAB.
// Programming and erasing start when the chip select is released, take the
// chip's time with the busy bit set and clear the write enable; a command
// on a protected sector or without the write enable is ignored. While busy
// only the status is answered. The content is kept in the state folder as
// sys_flash.bin; a missing file is a new part, erased.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/parts/spi_flash_frame.h"
#include "sim/board/state_folder.h"
#include "sim/core/scheduler.h"
#include "sim/core/spi_peer.h"
#include "sim/util/json.h"

namespace sim {

inline constexpr const char* kSysFlashFile = "sys_flash.bin";

class SerialNorFlash : public SpiPeer {
 public:
  static constexpr std::uint32_t kSize = 4u << 20, kPage = 256, kSector = 64u << 10;
  static constexpr std::uint32_t kSectors = kSize / kSector;
  static constexpr std::uint32_t kJedecId = 0x1F47'0100u;
  static constexpr std::uint8_t kStatusBusy = 1u << 0, kStatusWel = 1u << 1, kStatusError = 1u << 5;

  explicit SerialNorFlash(Scheduler& s);
  // Power-on: every sector protected, the write enable clear.
  void PowerOn();
  void Select(bool on) override;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;

  // The content from the state folder ("" path: not kept, a new part).
  ImageRead Load(const std::string& path, bool factoryNew = false);
  // Writes the content when it changed since the load or the last save.
  std::string Save(const std::string& path);
  void Report(Json& j) const;

  const std::vector<std::uint8_t>& Bytes() const { return m_mem; }
  bool Protected(std::uint32_t sector) const { return m_protected[sector]; }
  std::uint32_t ProtectedSectors() const;
  bool Busy() const { return m_sched.Now() < m_busyUntil; }

  // The chip's times.
  Time pageTime = Us(1500), eraseTime = Ms(400);
  // Faults a test sets: the id another chip answers; the n-th page program
  // or block erase (counted from the start) fails with the error bit set and
  // leaves the memory as it was (0: none).
  std::uint32_t id = kJedecId;
  std::uint64_t failProgramAt = 0, failEraseAt = 0;

  std::uint64_t commands = 0, pagePrograms = 0, blockErases = 0, unprotects = 0, protects = 0, ignored = 0;
  std::uint64_t changes = 0;
  // Every page program taken: its address and byte count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> programs;
  // Every block erase taken: its block's address.
  std::vector<std::uint32_t> erases;

 private:
  void Byte(std::uint8_t in, std::uint8_t* out);
  void Execute();
  std::uint8_t Status() const;

  Scheduler& m_sched;
  std::vector<std::uint8_t> m_mem;
  std::vector<bool> m_protected;
  SpiFlashFrame m_frame;
  bool m_wel = false, m_error = false;
  std::vector<std::uint8_t> m_page;  // page-program data
  Time m_busyUntil = 0;
  KeptImage m_kept;
};

}  // namespace sim
