// What the reset handler needs of the memory map: where the initialised data
// lies in flash and RAM and where the zeroed data lies. On the chip these are
// the linker script's symbols; on the host the simulation restores the
// power-on image of the globals before every reset, so the ranges are empty.
#pragma once
#include <cstdint>

namespace stm32f4 {

struct RamImage {
  const std::uint32_t* pulDataLoad;
  std::uint32_t* pulDataStart;
  std::uint32_t* pulDataEnd;
  std::uint32_t* pulBssStart;
  std::uint32_t* pulBssEnd;
};

}  // namespace stm32f4

#if defined(DRIVE_TARGET)
extern "C" std::uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
namespace stm32f4 {
inline RamImage StartupRamImage() { return {_sidata, _sdata, _edata, _sbss, _ebss}; }
// Initial stack pointer (top of RAM).
constexpr std::uint32_t kInitialStack = 0x20010000;
}  // namespace stm32f4
#else
namespace stm32f4 {
inline RamImage StartupRamImage() { return {nullptr, nullptr, nullptr, nullptr, nullptr}; }
constexpr std::uint32_t kInitialStack = 0x20010000;
}  // namespace stm32f4
#endif
