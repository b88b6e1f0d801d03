#include "Target/Stm32xxxx/asm/startup.h"

#include <array>

#include "Target/Stm32xxxx/src/Main.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/core.h"
#include "platform/stm32f4/startup.h"

namespace ctlfw {

using namespace stm32f4;

namespace {

constexpr int Exc(int exception) { return exception; }
constexpr int Irq(int irq) { return 16 + irq; }

constexpr std::array<VectorHandler, kVectorWords> MakeVectors() {
  std::array<VectorHandler, kVectorWords> v{};
  for (auto& h : v) h = Default_Handler;
  v[0] = nullptr;  // the initial stack pointer, set below
  v[Exc(1)] = Reset_Handler;
  v[Exc(2)] = NMI_Handler;
  v[Exc(3)] = HardFault_Handler;
  v[Exc(4)] = MemManage_Handler;
  v[Exc(5)] = BusFault_Handler;
  v[Exc(6)] = UsageFault_Handler;
  for (int e : {7, 8, 9, 10, 13}) v[Exc(e)] = nullptr;  // reserved words
  v[Exc(11)] = SVC_Handler;
  v[Exc(12)] = DebugMon_Handler;
  v[Exc(14)] = PendSV_Handler;
  v[Exc(15)] = SysTick_Handler;
  v[Irq(WWDG_IRQn)] = WWDG_IRQHandler;
  v[Irq(EXTI1_IRQn)] = EXTI1_IRQHandler;
  v[Irq(EXTI2_IRQn)] = EXTI2_IRQHandler;
  v[Irq(EXTI3_IRQn)] = EXTI3_IRQHandler;
  v[Irq(EXTI4_IRQn)] = EXTI4_IRQHandler;
  v[Irq(TIM1_BRK_TIM9_IRQn)] = TIM1_BRK_TIM9_IRQHandler;
  v[Irq(TIM2_IRQn)] = TIM2_IRQHandler;
  v[Irq(TIM3_IRQn)] = TIM3_IRQHandler;
  v[Irq(TIM4_IRQn)] = TIM4_IRQHandler;
  return v;
}

constexpr std::array<VectorHandler, kVectorWords> cVectors = MakeVectors();

}  // namespace

// Word 0 holds the initial stack pointer, as the core loads it at reset; the
// compiler emits the table as constant data (no start-up code runs for it).
__attribute__((section(".isr_vector"), used)) void (*const g_pfnVectors[kVectorWords])() = {
#define V(n) cVectors[n]
    reinterpret_cast<VectorHandler>(kInitialStack),
    V(1),
    V(2),
    V(3),
    V(4),
    V(5),
    V(6),
    V(7),
    V(8),
    V(9),
    V(10),
    V(11),
    V(12),
    V(13),
    V(14),
    V(15),
    V(16),
    V(17),
    V(18),
    V(19),
    V(20),
    V(21),
    V(22),
    V(23),
    V(24),
    V(25),
    V(26),
    V(27),
    V(28),
    V(29),
    V(30),
    V(31),
    V(32),
    V(33),
    V(34),
    V(35),
    V(36),
    V(37),
    V(38),
    V(39),
    V(40),
    V(41),
    V(42),
    V(43),
    V(44),
    V(45),
    V(46),
    V(47),
    V(48),
    V(49),
    V(50),
    V(51),
    V(52),
    V(53),
    V(54),
    V(55),
    V(56),
    V(57),
    V(58),
    V(59),
    V(60),
    V(61),
    V(62),
    V(63),
    V(64),
    V(65),
    V(66),
    V(67),
    V(68),
    V(69),
    V(70),
    V(71),
    V(72),
    V(73),
    V(74),
    V(75),
    V(76),
    V(77),
    V(78),
    V(79),
    V(80),
    V(81),
    V(82),
    V(83),
    V(84),
    V(85),
    V(86),
    V(87),
    V(88),
    V(89),
    V(90),
    V(91),
    V(92),
    V(93),
    V(94),
    V(95),
    V(96),
    V(97)};
#undef V

// Read by the command channel: the processor type, and the program marker
// word in the last flash page, which the image leaves erased.
__attribute__((section("ProcT"), used)) const UNS16 uwProcT = 12;
__attribute__((section("ChPGM"), used)) const UNS32 ulChPgm = 0xFFFFFFFF;

// Copies the initialised data, zeroes the rest (ProtectedArea lies outside
// both ranges), enables the FPU and enters main.
// Word by word, as the memory map asks (no library copy before .data exists).
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void Reset_Handler() {
  const RamImage img = StartupRamImage();
  const std::uint32_t* src = img.pulDataLoad;
  for (std::uint32_t* dst = img.pulDataStart; dst < img.pulDataEnd;) *dst++ = *src++;
  for (std::uint32_t* dst = img.pulBssStart; dst < img.pulBssEnd;) *dst++ = 0;
  SCB()->CPACR |= SCB_CPACR_CP10_CP11_FULL;
  DataSyncBarrier();
  InstrSyncBarrier();
  main();
}

}  // namespace ctlfw
