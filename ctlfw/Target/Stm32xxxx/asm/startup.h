// Reset handler and vector table of ctlfw.
#pragma once
#include "common/types.h"
#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

using VectorHandler = void (*)();

// 98 words: initial stack pointer, 15 system vectors, 82 interrupt vectors.
extern void (*const g_pfnVectors[stm32f4::kVectorWords])();

extern const UNS16 uwProcT;
extern const UNS32 ulChPgm;

extern "C" void Reset_Handler();

}  // namespace ctlfw
