/*
 * Copies the security memory's areas to and from one flat image, slot after slot.
 */
#include "sim/netx/secmem.h"

namespace sim {

ImageRead NetxSecurityMemory::Load(const std::string& path, bool factoryNew) {
  ImageRead r = ReadImage(path, kFileBytes, factoryNew);
  if (r.source == ImageSource::kStateFolder) {
    // Raw area 2 sits in slot 1, so it comes from image bytes 32 to 63.
    for (std::uint32_t a = 0; a < kAreas; ++a)
      for (std::uint32_t i = 0; i < kAreaBytes; ++i) raw[a][i] = r.bytes[a * kAreaBytes + i];
  }
  r.bytes.clear();
  return r;
}

std::string NetxSecurityMemory::Save(const std::string& path) const {
  // With no path nothing is written, and the caller still sees success.
  if (path.empty()) return "";
  std::array<std::uint8_t, kFileBytes> b{};
  for (std::uint32_t a = 0; a < kAreas; ++a)
    for (std::uint32_t i = 0; i < kAreaBytes; ++i) b[a * kAreaBytes + i] = raw[a][i];
  return WriteImage(path, b);
}

}  // namespace sim
