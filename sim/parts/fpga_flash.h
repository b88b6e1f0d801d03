// The FPGA's configuration flash (512 KB, id 20 20 13 10) on the netX's
// second SPI unit, select line 1. The FPGA owns the flash unless the netX
// holds it off with MMIO 6 (a PIO output, high); the unit reaches it only
// while its pins are routed (MMIO 37, 35, 34, 0 carrying signals 62, 61,
// 66, 65). Commands: read id 0x9F, write status 0x01, write enable 0x06,
// read status 0x05 (bit 0 busy, bit 1 write enabled, bits 2-4 block
// protection), page program 0x02 (bits only 1 -> 0, the address wraps inside
// its 256-byte page), chip erase 0xC7, fast read 0x0B (one dummy byte).
// Programming, erasing and the status write (which needs the write enable)
// start when the chip select is released, take the chip's time and clear
// the write enable; while busy only the status is answered; with block
// protection set nothing is programmed or erased. Kept
// in the state folder as fpga_flash.bin; a missing file is a new part,
// erased.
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

inline constexpr const char* kFpgaFlashFile = "fpga_flash.bin";

class FpgaFlash : public SpiPeer {
 public:
  static constexpr std::uint32_t kSize = 512u << 10, kPage = 256;
  static constexpr std::uint32_t kId = 0x2020'1310u;  // the bytes in the order they are sent
  static constexpr std::uint8_t kStatusBusy = 1u << 0, kStatusWel = 1u << 1, kStatusProtect = 7u << 2;

  explicit FpgaFlash(Scheduler& s);
  void PowerOn();
  void Select(bool on) override;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;

  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path);
  void Report(Json& j) const;

  const std::vector<std::uint8_t>& Bytes() const { return m_mem; }
  bool Busy() const { return m_sched.Now() < m_busyUntil; }

  Time pageTime = Us(800), eraseTime = Ms(4500);
  // Faults a test sets: the id another chip answers; a chip that stays busy.
  std::uint32_t id = kId;
  bool stuckBusy = false;
  // The status register's block-protection bits (2-4), kept by the chip.
  std::uint8_t protection = 0;

  std::uint64_t commands = 0, pagePrograms = 0, chipErases = 0, ignored = 0, changes = 0;
  // Every page program taken: its address and byte count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> programs;

 private:
  void Byte(std::uint8_t in, std::uint8_t* out);
  void Execute();
  std::uint8_t Status() const;

  Scheduler& m_sched;
  std::vector<std::uint8_t> m_mem;
  SpiFlashFrame m_frame;
  bool m_wel = false;
  std::vector<std::uint8_t> m_data;
  Time m_busyUntil = 0;
  KeptImage m_kept;
};

}  // namespace sim
