// Little-endian fields of a frame or a mailbox held in a byte vector; a
// field that lies past the end reads 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::le {

inline std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint16_t(b[at] | b[at + 1] << 8) : 0;
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return at + 4 <= b.size() ? std::uint32_t(Get16(b, at)) | std::uint32_t(Get16(b, at + 2)) << 16 : 0;
}
inline void Add16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

}  // namespace sim::le
