// The netX 51 security memory as the kernel's driver exposes it: raw areas
// of 32 bytes. The board keeps areas 0 and 2 (the firmware's identity zones)
// in its state folder; the bytes are held exactly as the device stores them.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/board/state_folder.h"

namespace sim {

class NetxSecurityMemory {
 public:
  static constexpr std::uint32_t kAreaBytes = 32;
  static constexpr std::uint32_t kAreas = 2;  // raw areas 0 and 2
  static constexpr std::uint32_t kFileBytes = kAreaBytes * kAreas;

  // Index of a raw area number in the model, -1 when the device has no such area.
  static int Slot(std::uint32_t area) { return area == 0 ? 0 : area == 2 ? 1 : -1; }
  std::uint8_t* Area(std::uint32_t area) { return Slot(area) < 0 ? nullptr : raw[Slot(area)].data(); }

  // Reads the image of the state folder; without one a new board keeps what
  // it was filled with. A file of another size is refused (with a message)
  // and left alone. Save: "" when done, else why not.
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path) const;

  std::array<std::array<std::uint8_t, kAreaBytes>, kAreas> raw{};
  // Kernel accesses refused (tests: the driver's -106 path).
  bool failAccess = false;
  std::uint64_t reads = 0, writes = 0;
};

}  // namespace sim
