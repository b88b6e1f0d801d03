// The STM32F40x vector table's handler names by vector number (16 + IRQ
// number for the device interrupts), as the chip's reference manual lists
// the positions; "" for reserved words.
#pragma once

namespace sim {

constexpr int kStm32Vectors = 98;
const char* Stm32VectorName(int vector);

}  // namespace sim
