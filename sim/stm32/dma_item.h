// One item of a DMA stream's memory side (1, 2 or 4 bytes): the size chosen
// first, so that each move is a copy of a constant size (items move one by
// one on the hot paths).
#pragma once
#include <cstdint>
#include <cstring>

namespace sim {

inline std::uint32_t LoadDmaItem(std::uintptr_t a, std::uint32_t size) {
  std::uint32_t v = 0;
  if (size == 2)
    std::memcpy(&v, reinterpret_cast<const void*>(a), 2);
  else if (size == 1)
    std::memcpy(&v, reinterpret_cast<const void*>(a), 1);
  else
    std::memcpy(&v, reinterpret_cast<const void*>(a), 4);
  return v;
}

inline void StoreDmaItem(std::uintptr_t a, std::uint32_t size, std::uint32_t v) {
  if (size == 2)
    std::memcpy(reinterpret_cast<void*>(a), &v, 2);
  else if (size == 1)
    std::memcpy(reinterpret_cast<void*>(a), &v, 1);
  else
    std::memcpy(reinterpret_cast<void*>(a), &v, 4);
}

}  // namespace sim
