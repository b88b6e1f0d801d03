// Reset handler and vector table of ctlfw.
#pragma once
#include <array>

#include "common/types.h"
#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

using VectorHandler = void (*)();

// 98 words: initial stack pointer, 15 system vectors, 82 interrupt vectors.
struct ST_VECTOR_TABLE {
  UNS32 ulInitialStack;
  std::array<VectorHandler, platform::stm32f4::kVectorWords - 1> pfVector;  // exception numbers 1..97
};
static_assert(sizeof(ST_VECTOR_TABLE) == 98 * 4);

extern const ST_VECTOR_TABLE g_VectorTable;

extern "C" void Reset_Handler();

}  // namespace ctlfw
