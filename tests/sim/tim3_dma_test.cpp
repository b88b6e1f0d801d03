// TIM3's compare requests reach DMA1's streams straight (the chip's route):
// the timer and the stream must see the same as through the generic
// request, whatever the channel's mode, the burst base or the stream.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/scheduler.h"
#include "sim/stm32/chip.h"

namespace {

using namespace sim;
using namespace stm32f4;
using TR = TIM_TypeDef;
using DR = DMA_TypeDef;
constexpr std::uint32_t Tim(std::size_t off) { return std::uint32_t(off); }
constexpr std::uint32_t kCcmr1 = Tim(offsetof(TR, CCMR1)), kCcr1 = Tim(offsetof(TR, CCR1)),
                        kCcr2 = Tim(offsetof(TR, CCR2)), kArr = Tim(offsetof(TR, ARR)), kCr1 = Tim(offsetof(TR, CR1)),
                        kDier = Tim(offsetof(TR, DIER)), kDcr = Tim(offsetof(TR, DCR)), kSr = Tim(offsetof(TR, SR)),
                        kCnt = Tim(offsetof(TR, CNT)), kEgr = Tim(offsetof(TR, EGR));
constexpr std::uint32_t kS5 = Tim(offsetof(DR, S)) + 5 * sizeof(DMA_Stream_TypeDef);
constexpr std::uint32_t kS5Cr = kS5 + Tim(offsetof(DMA_Stream_TypeDef, CR)),
                        kS5Ndtr = kS5 + Tim(offsetof(DMA_Stream_TypeDef, NDTR)),
                        kS5Par = kS5 + Tim(offsetof(DMA_Stream_TypeDef, PAR)),
                        kS5M0ar = kS5 + Tim(offsetof(DMA_Stream_TypeDef, M0AR)), kHisr = Tim(offsetof(DR, HISR)),
                        kHifcr = Tim(offsetof(DR, HIFCR));
constexpr int kStream5Irq = DMA1_Stream0_IRQn + 5;

struct Case {
  const char* name;
  std::uint32_t ccmr1;  // channel 2's mode and preload
  std::uint32_t dcr;    // the burst base
  std::uint32_t cr;     // stream 5 besides channel, direction and enable
  std::uint16_t items;
  bool probe;
};

const Case kCases[] = {
    {"toggle, as the board", TIM_OCM_TOGGLE << 8, (kCcr2 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, false},
    {"interrupts on, three items", TIM_OCM_TOGGLE << 8, (kCcr2 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_TCIE | DMA_SxCR_HTIE, 3, false},
    {"PWM 1", TIM_OCM_PWM1 << 8, (kCcr2 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, false},
    {"preloaded", (TIM_OCM_TOGGLE | TIM_OCPE) << 8, (kCcr2 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, false},
    {"into channel 1", TIM_OCM_TOGGLE << 8, (kCcr1 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, false},
    {"into the auto-reload", TIM_OCM_TOGGLE << 8, (kArr - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, false},
    {"byte items, stops", TIM_OCM_TOGGLE << 8, (kCcr2 - kCr1) / 4, DMA_SxCR_PSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_TCIE, 5,
     false},
    {"probe", TIM_OCM_TOGGLE << 8, (kCcr2 - kCr1) / 4,
     DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC | DMA_SxCR_CIRC, 2, true},
};

// What the program and the pins see over some periods: the channel
// references with their instants, and at looks between the timer's compare
// registers, count and flags, the stream's count and flags and its line.
std::string Observe(const Case& c, bool routed) {
  Scheduler s;
  Stm32Chip chip{s, "none"};
  if (!routed)
    for (int ch = 1; ch <= 4; ++ch) chip.tim3.RouteCompareDma(ch, nullptr, 0, 0, nullptr);
  std::ostringstream log;
  chip.tim3.onRefChange = [&](int ch, bool level) { log << s.Now() << " ref" << ch << ' ' << level << '\n'; };
  int probes = 0;
  if (c.probe) chip.tim3.probe = [&] { ++probes; };
  alignas(4) static std::uint8_t table[16];
  // Little-endian half-words below the auto-reload (as bytes: each other one small).
  for (int i = 0; i < 16; ++i) table[i] = std::uint8_t(i % 2 ? i / 2 % 4 : 40 + 37 * i);
  auto& t = chip.tim3;
  auto& d = chip.dma1;
  t.Write(kArr, 999);
  t.Write(kCcmr1, c.ccmr1);
  t.Write(kCcr1, 700);
  t.Write(kCcr2, 300);
  t.Write(kEgr, 1);
  t.Write(kSr, 0);
  t.Write(kDcr, c.dcr);
  d.Write(kS5Par, TIM3_BASE + Tim(offsetof(TR, DMAR)));
  d.Write(kS5M0ar, std::uint32_t(reinterpret_cast<std::uintptr_t>(table)));
  d.Write(kS5Ndtr, c.items);
  d.Write(kS5Cr, c.cr | DMA_SxCR_CHSEL(5) | DMA_SxCR_DIR_M2P | DMA_SxCR_EN);
  t.Write(kDier, TIM_DIER_CC2DE);
  t.Write(kCr1, TIM_CR1_CEN);
  const Time tick = kTicksPerSecond / chip.timclk1.Hz();
  auto look = [&] {
    log << s.Now() << " ccr " << t.Read(kCcr1) << ' ' << t.Read(kCcr2) << " arr " << t.Read(kArr) << " cnt "
        << t.Read(kCnt) << " sr " << t.Read(kSr) << " ndtr " << d.Read(kS5Ndtr) << " hisr " << d.Read(kHisr) << " line "
        << chip.cpu.IsPending(kStream5Irq) << '\n';
  };
  for (int i = 0; i < 40; ++i) {
    s.At(Time(137 * i + 11) * tick * 5, look);
    // Now and then the program clears the stream's flags, its line and the
    // timer's flags, rewrites the table, or starts the stream again.
    if (i % 7 == 3)
      s.At(Time(137 * i + 400) * tick * 5, [&] {
        d.Write(kHifcr, 0x3Du << 6);
        chip.cpu.ClearPending(kStream5Irq);
        t.Write(kSr, 0);
      });
    if (i % 11 == 5) s.At(Time(137 * i + 90) * tick * 5, [&, i] { table[2 * (i % 2)] = std::uint8_t(200 + i); });
    if (i % 13 == 12)
      s.At(Time(137 * i + 260) * tick * 5, [&] {
        d.Write(kS5Cr, 0);
        d.Write(kS5Ndtr, c.items);
        d.Write(kS5Cr, c.cr | DMA_SxCR_CHSEL(5) | DMA_SxCR_DIR_M2P | DMA_SxCR_EN);
      });
  }
  s.RunFor(Time(137 * 40) * tick * 5);
  log << "items " << d.items[5] << " probes " << probes << '\n';
  return log.str();
}

TEST(Tim3CompareDma, RoutedRequestsSeeWhatTheGenericOnesSee) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string generic = Observe(c, false);
    EXPECT_EQ(Observe(c, true), generic);
    // The case moves items and changes the compare points.
    EXPECT_EQ(generic.find("items 0 "), std::string::npos);
  }
}

}  // namespace
