#include "sim/netx/secmem.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sim {

bool NetxSecurityMemory::Load(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() != kFileBytes)
    throw std::runtime_error(path + ": " + std::to_string(b.size()) + " bytes, a security-memory image has " +
                             std::to_string(kFileBytes) + "; left as it is");
  for (std::uint32_t a = 0; a < kAreas; ++a)
    for (std::uint32_t i = 0; i < kAreaBytes; ++i) raw[a][i] = std::uint8_t(b[a * kAreaBytes + i]);
  return true;
}

void NetxSecurityMemory::Save(const std::string& path) const {
  if (path.empty()) return;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (const auto& a : raw) f.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
}

}  // namespace sim
