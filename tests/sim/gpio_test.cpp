// The GPIO port's input data register: every pin reads its output level when
// it is an output (mode 01) and the level the board applies otherwise
// (inputs, alternate functions, analog), for patterns of modes, outputs and
// inputs, changed in either order; the register layer's plain cell of the
// input register reads the same word.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/cortexm4.h"
#include "sim/stm32/gpio.h"

namespace sim {
namespace {

using R = stm32f4::GPIO_TypeDef;

TEST(Stm32Gpio, TheInputRegisterReadsOutputsAsDrivenAndTheOtherPinsAsApplied) {
  Scheduler s;
  CortexM4 cpu(s, "m4");
  Stm32Syscfg syscfg;
  Stm32Exti exti(cpu, syscfg);
  Stm32Gpio port(0, exti);
  std::uint32_t x = 0x2468ACE1u;
  auto next = [&] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  const std::uint32_t modes[] = {0x00000000u, 0x55555555u, 0xAAAAAAAAu, 0xFFFFFFFFu, 0x6C93A51Eu};
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t moder = round < 5 ? modes[round] : next();
    const std::uint32_t odr = next() & 0xFFFFu, in = next() & 0xFFFFu;
    if (round % 2 == 0) {
      port.Write(SIM_REG(R, MODER), moder);
      port.Write(SIM_REG(R, ODR), odr);
      for (int p = 0; p < 16; ++p) port.SetInput(p, (in >> p) & 1u);
    } else {
      for (int p = 0; p < 16; ++p) port.SetInput(p, (in >> p) & 1u);
      port.Write(SIM_REG(R, BSRR), odr | (~odr & 0xFFFFu) << 16);
      port.Write(SIM_REG(R, MODER), moder);
    }
    std::uint32_t want = 0;
    for (int p = 0; p < 16; ++p) {
      const bool output = ((moder >> (2 * p)) & 3u) == 1u;
      if (output ? (odr >> p) & 1u : (in >> p) & 1u) want |= 1u << p;
    }
    EXPECT_EQ(port.Read(SIM_REG(R, IDR)), want) << std::hex << "MODER " << moder << " ODR " << odr << " in " << in;
    ASSERT_NE(port.PlainRead(SIM_REG(R, IDR)), nullptr);
    EXPECT_EQ(*port.PlainRead(SIM_REG(R, IDR)), want)
        << std::hex << "MODER " << moder << " ODR " << odr << " in " << in;
  }
}

}  // namespace
}  // namespace sim
