#include "sim/stm32/chip.h"

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/image.h"

namespace sim {

namespace {
constexpr std::array<int, 8> kDma1Irqs = {11, 12, 13, 14, 15, 16, 17, 47};
constexpr std::array<int, 8> kDma2Irqs = {56, 57, 58, 59, 60, 68, 69, 70};
// Injected-trigger sources of the ADCs (JEXTSEL) driven by timer channels.
constexpr int kJextTim3Cc2 = 4, kJextTim3Cc4 = 5;
constexpr std::uint32_t kPllRates[3] = {168'000'000, 84'000'000, 168'000'000};
Stm32Spi::DmaRoute Spi1Route(Stm32Dma& dma2) {
  Stm32Spi::DmaRoute r;
  r.dma = &dma2;
  r.rxStreams[0] = 2;
  r.txStreams[0] = 3;
  r.channel = 3;
  return r;
}
Stm32SpiMaster::DmaRoute Spi3Route(Stm32Dma& dma1) {
  Stm32SpiMaster::DmaRoute r;
  r.dma = &dma1;
  r.rxStreams[0] = 0;
  r.rxStreams[1] = 2;
  r.txStreams[0] = 5;
  r.txStreams[1] = 7;
  r.channel = 0;
  return r;
}
Stm32Usart::DmaRoute Usart3Route(Stm32Dma& dma1) {
  Stm32Usart::DmaRoute r;
  r.dma = &dma1;
  r.rxStream = 1;
  r.txStream = 3;
  r.channel = 4;
  return r;
}
constexpr std::uint32_t kApb1Hz = 42'000'000;
}  // namespace

Stm32Chip::Stm32Chip(Scheduler& s, std::string imageName, std::int32_t ppmOffset)
    : sched(s),
      image(std::move(imageName)),
      ppm(ppmOffset),
      hclk(kPllRates[0], ppmOffset),
      timclk1(kPllRates[1], ppmOffset),
      timclk2(kPllRates[2], ppmOffset),
      cpu(s, "stm32"),
      bus(cpu),
      nvic(cpu),
      scb(cpu),
      rcc(s),
      pwr(sizeof(stm32f4::PWR_TypeDef), {0x4000, 0}),
      flash(sizeof(stm32f4::FLASH_TypeDef), {0, 0, 0, 0, 0x80000000u, 0x0FFFAAEDu}),
      dbgmcu(sizeof(stm32f4::DBGMCU_TypeDef), {0x10076413u, 0, 0, 0}),
      exti(cpu, syscfg),
      dma1(cpu, kDma1Irqs),
      dma2(cpu, kDma2Irqs),
      tim1(s, cpu, timclk2, stm32f4::TIM1_UP_TIM10_IRQn, "TIM1", false, true),
      tim3(s, cpu, timclk1, stm32f4::TIM3_IRQn, "TIM3"),
      tim4(s, cpu, timclk1, stm32f4::TIM4_IRQn, "TIM4"),
      tim5(s, cpu, timclk1, stm32f4::TIM5_IRQn, "TIM5", true),
      tim9(s, cpu, timclk2, stm32f4::TIM1_BRK_TIM9_IRQn, "TIM9"),
      adc1(s, 1),
      adc2(s, 2),
      adc3(s, 3),
      wwdg(s),
      spi1(Spi1Route(dma2)),
      spi3(s, Spi3Route(dma1), kApb1Hz),
      usart3(s, Usart3Route(dma1), kApb1Hz),
      can1(s, cpu) {
  for (int p = 0; p < 5; ++p) gpio[p] = std::make_unique<Stm32Gpio>(p, exti);
  cpu.SetBus(&bus);
  dma1.SetBus(&bus);
  dma2.SetBus(&bus);
  using namespace stm32f4;
  // Every window is also one that the DMA streams reach directly.
  auto map = [this](std::uint32_t base, std::uint32_t bytes, auto* dev, std::string name) {
    bus.Map(base, bytes, dev, std::move(name));
    dma1.AddPeripheral(base, bytes, dev);
    dma2.AddPeripheral(base, bytes, dev);
  };
  map(NVIC_BASE, sizeof(NVIC_Type), &nvic, "NVIC");
  map(SCB_BASE, sizeof(SCB_Type), &scb, "SCB");
  map(DBGMCU_BASE, sizeof(DBGMCU_TypeDef), &dbgmcu, "DBGMCU");
  map(RCC_BASE, 0x400, &rcc, "RCC");
  map(PWR_BASE, 0x400, &pwr, "PWR");
  map(FLASH_R_BASE, 0x400, &flash, "FLASH");
  mainFlash.Load(CtlFactoryImage());
  map(FLASH_MEM_BASE, 0x400, &flashPort, "flash memory");
  map(SYSCFG_BASE, 0x400, &syscfg, "SYSCFG");
  map(EXTI_BASE, 0x400, &exti, "EXTI");
  for (int p = 0; p < 5; ++p)
    map(GPIOA_BASE + GPIO_STRIDE * p, 0x400, gpio[p].get(), std::string("GPIO") + char('A' + p));
  map(DMA1_BASE, 0x400, &dma1, "DMA1");
  map(DMA2_BASE, 0x400, &dma2, "DMA2");
  map(TIM1_BASE, 0x400, &tim1, "TIM1");
  map(TIM3_BASE, 0x400, &tim3, "TIM3");
  map(TIM4_BASE, 0x400, &tim4, "TIM4");
  map(TIM5_BASE, 0x400, &tim5, "TIM5");
  map(TIM9_BASE, 0x400, &tim9, "TIM9");
  map(ADC1_BASE, 0x100, &adc1, "ADC1");
  map(ADC2_BASE, 0x100, &adc2, "ADC2");
  map(ADC3_BASE, 0x100, &adc3, "ADC3");
  map(ADC_COMMON_BASE, 0x100, &adcCommon, "ADC");
  map(WWDG_BASE, 0x400, &wwdg, "WWDG");
  map(SPI1_BASE, 0x400, &spi1, "SPI1");
  map(SPI3_BASE, 0x400, &spi3, "SPI3");
  map(USART3_BASE, 0x400, &usart3, "USART3");
  map(CAN1_BASE, sizeof(CAN_TypeDef), &can1, "CAN1");
  can1.clockOn = [this] { return (rcc.apb1enr & RCC_APB1ENR_CAN1EN) != 0; };
  can1.pinsConnected = [this] {
    const Stm32Gpio& a = *gpio[0];
    return a.Mode(11) == 2 && a.AltFunction(11) == 9 && a.Mode(12) == 2 && a.AltFunction(12) == 9;
  };

  // TIM4 is the master: its update resets TIM1 and TIM3 (their ITR3); TIM3's
  // update resets TIM9 (its ITR1).
  tim4.onTrgo.push_back([this] { tim1.TriggerInput(3); });
  tim4.onTrgo.push_back([this] { tim3.TriggerInput(3); });
  tim3.onTrgo.push_back([this] { tim9.TriggerInput(1); });
  // TIM9's channels drive nothing the model wires (no pin, no trigger): its
  // references are worked out from the count when asked for, not stepped at
  // each restart.
  tim9.FollowRefs(0);
  // TIM3's channel references trigger the injected conversions of all three ADCs.
  tim3.onRefChange = [this](int ch, bool level) {
    const int src = ch == 2 ? kJextTim3Cc2 : (ch == 4 ? kJextTim3Cc4 : -1);
    if (src < 0) return;
    adc1.InjectedTriggerLevel(src, level);
    adc2.InjectedTriggerLevel(src, level);
    adc3.InjectedTriggerLevel(src, level);
  };
  for (Stm32Adc* a : {&adc1, &adc2, &adc3}) a->onTriggerSelect = [this, a](int source) { FollowTim3Refs(a, source); };
  FollowTim3Refs();
  // TIM4 channel 1 drives PD12 (alternate function 2): the cycle pulse.
  tim4.onRefChange = [this](int ch, bool level) {
    if (ch == 1 && gpio[3]->Mode(12) == 2 && gpio[3]->AltFunction(12) == 2 && tim4.OutputEnabled(1) && onPinChange)
      onPinChange(3, 12, level);
  };
  // TIM3's DMA request lines: DMA1's stream for its update (0) and each
  // compare channel (1-4), all on channel 5. The compare requests go to
  // their streams straight.
  static constexpr int kTim3Streams[5] = {2, 4, 5, 7, 2};
  for (int r = 0; r <= 4; ++r) tim3.dmaRequest[r] = [this, s = kTim3Streams[r]] { dma1.Request(s, 5); };
  for (int ch = 1; ch <= 4; ++ch) tim3.RouteCompareDma(ch, &dma1, kTim3Streams[ch], 5, &tim3);
  // An enabled transmit stream fills SPI1's empty transmit register at once.
  dma2.onEnable = [this](int) { spi1.OnDmaEnable(); };
  dma1.onEnable = [this](int) {
    spi3.OnDmaEnable();
    usart3.OnDmaEnable();
  };
  adc1.SetDmaRoute(&dma2, 0, 0);
  adc2.SetDmaRoute(&dma2, 2, 1);
  adc3.SetDmaRoute(&dma2, 0, 2);
  // TIM1's break and TIM9 share one interrupt line; TIM1's update and
  // compare flags have lines of their own.
  tim1.onIrqFlags = [this](std::uint32_t f) {
    m_tim1Flags = f;
    Tim1Tim9Irqs();
  };
  tim9.onIrqFlags = [this](std::uint32_t f) {
    m_tim9Flags = f;
    // Only the shared line follows TIM9 (TIM1's own lines keep their levels).
    const std::uint32_t level = std::uint32_t(f != 0 || (m_tim1Flags & 0x80u) != 0);
    if (level == (m_tim1Lines & 1u)) return;
    m_tim1Lines ^= 1u;
    cpu.SetIrqLevel(stm32f4::TIM1_BRK_TIM9_IRQn, level != 0);
  };
  // PE15 is TIM1's break input (alternate function 1) as well as a fault latch.
  gpio[4]->onInputChange = [this](int pin, bool level) {
    if (pin == 15) tim1.SetBreakInput(level);
  };
  gpio[4]->inputChangePins = 1u << 15;
  gpio[3]->onOutputChange = [this](int pin, bool level) {
    if (onPinChange) onPinChange(3, pin, level);
  };
  gpio[4]->onOutputChange = [this](int pin, bool level) {
    if (onPinChange) onPinChange(4, pin, level);
  };
  rcc.onClockChange = [this](const Stm32Rcc::Rates& r) { ApplyClocks(r); };
  adcCommon.onCcr = [this](std::uint32_t ccr) {
    const std::uint32_t div = 2 * (((ccr >> 16) & 3u) + 1);
    const std::uint32_t hz = rcc.Current().pclk2 / div;
    adc1.SetClock(hz);
    adc2.SetClock(hz);
    adc3.SetClock(hz);
  };
  wwdg.onReset = [this] {
    ++watchdogResets;
    RequestReset();
  };
  scb.onSysReset = [this] { RequestReset(); };
}

Stm32Chip::~Stm32Chip() = default;

void Stm32Chip::Tim1Tim9Irqs() {
  // Each line in turn, from the flags as they stand then (a handler taken on
  // a rising line may change them); a line keeping its level is not given it
  // again.
  static constexpr int kLines[4] = {stm32f4::TIM1_BRK_TIM9_IRQn, stm32f4::TIM1_UP_TIM10_IRQn, 26, 27};
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t levels =
        std::uint32_t((m_tim1Flags & 0x80u) != 0 || m_tim9Flags != 0) | std::uint32_t((m_tim1Flags & 0x01u) != 0) << 1 |
        std::uint32_t((m_tim1Flags & 0x60u) != 0) << 2 | std::uint32_t((m_tim1Flags & 0x1Eu) != 0) << 3;
    // The flags change only where a line is given a level: up to the next
    // line that changes, the lines keep theirs.
    const std::uint32_t changed = (levels ^ m_tim1Lines) >> i;
    if (changed == 0) return;
    i += __builtin_ctz(changed);
    m_tim1Lines ^= 1u << i;
    cpu.SetIrqLevel(kLines[i], ((levels >> i) & 1u) != 0);
  }
}

void Stm32Chip::FollowTim3Refs(const Stm32Adc* writer, int source) {
  std::uint32_t channels = 0;
  for (const Stm32Adc* a : {&adc1, &adc2, &adc3}) {
    const int s = a == writer ? source : a->TriggerSource();
    if (s == kJextTim3Cc2) channels |= 1u << 1;
    if (s == kJextTim3Cc4) channels |= 1u << 3;
  }
  tim3.FollowRefs(channels);
}

void Stm32Chip::ApplyClocks(const Stm32Rcc::Rates& r) {
  const Time now = sched.Now();
  hclk.Rebase(now);
  timclk1.Rebase(now);
  timclk2.Rebase(now);
  hclk.Set(r.hclk, ppm);
  timclk1.Set(r.tim1, ppm);
  timclk2.Set(r.tim2, ppm);
  for (Stm32Timer* t : {&tim1, &tim3, &tim4, &tim5, &tim9}) t->ClockChanged();
  wwdg.SetPclk1(r.pclk1);
  const std::uint32_t adcHz = r.pclk2 / 2;
  adc1.SetClock(adcHz);
  adc2.SetClock(adcHz);
  adc3.SetClock(adcHz);
}

bool Stm32Chip::Pin(int port, int pin) const {
  if (port == 3 && pin == 12 && gpio[3]->Mode(12) == 2) return tim4.Reference(1);
  return gpio[port]->Level(pin);
}

void Stm32Chip::ResetModels() {
  hclk.Set(kPllRates[0], ppm);
  timclk1.Set(kPllRates[1], ppm);
  timclk2.Set(kPllRates[2], ppm);
  rcc.Reset();
  pwr.Reset();
  flash.Reset();
  dbgmcu.Reset();
  syscfg.Reset();
  exti.Reset();
  for (auto& g : gpio) g->Reset();
  dma1.Reset();
  dma2.Reset();
  m_tim1Flags = m_tim9Flags = 0;
  tim1.Reset();
  tim3.Reset();
  tim4.Reset();
  tim5.Reset();
  tim9.Reset();
  adc1.Reset();
  adc2.Reset();
  adc3.Reset();
  FollowTim3Refs();
  adcCommon.Reset();
  wwdg.Reset();
  wwdg.SetPclk1(42'000'000);
  spi1.Reset();
  spi3.Reset();
  usart3.Reset();
  can1.Reset();
  scb.cpacr = 0;
}

void Stm32Chip::PowerOn(const CortexM4::Handler* table, Time delay) {
  ++powerOns;
  m_heldInReset = false;
  m_table = table;
  cpu.SetHalted(true);
  RestoreImage(image);
  ResetModels();
  cpu.SetVectorTable(table);
  cpu.Reset(delay);
}

void Stm32Chip::RequestReset(Time delay) {
  cpu.SetHalted(true);
  sched.After(delay, [this] {
    if (m_heldInReset) return;
    // Globals return to their power-on values except the kept area.
    RestoreImage(image);
    ResetModels();
    if (onReset) onReset();
    cpu.Reset();
  });
}

void Stm32Chip::HoldInReset() {
  m_heldInReset = true;
  cpu.SetHalted(true);
  ResetModels();
  if (onReset) onReset();
}

}  // namespace sim
