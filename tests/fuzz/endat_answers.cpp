// An EnDat encoder's answers as ctlfw's driver reads them on SPI3: the input
// sets the encoder's resolution, a line fault and words of its memory areas
// (the manufacturer parameters the driver's initialisation reads: position
// bits, encoder type, periods, steps per turn and turns, serial number, OEM
// sections), so the encoder answers with correct CRCs whatever it claims.
// The driver runs its initialisation dialogue, cyclic position frames and a
// single position read on the simulated STM32F4, bit by bit on the line.
//
// Input layout:
//   0   u8  steps per turn 2^(1 + b % 30)
//   1   u8  turns told apart 2^(b % 17) (0: singleturn)
//   2   u8  line fault (b % 7: none, crc, crc-always, error-bit, no-answer, late-start, wrong-echo)
//   3.. 4-byte patches: area selection code, word, value (u16 little-endian); at most 64
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/encoder_endat.h"
#include "sim/core/image.h"
#include "tests/ctlfw/chip_context.h"

namespace {

using namespace ctlfw;

void Tim3Ack() { stm32f4::TIM3()->SR = ~stm32f4::TIM_SR_UIF; }

// Background loop and 1 ms slice for ms milliseconds.
void Run(sim::Scheduler& s, int ms) {
  for (int i = 0; i < ms; ++i) {
    const sim::Time end = s.Now() + sim::Ms(1);
    pfEndatDataTrans();
    while (s.Now() < end) {
      EndatInterface();
      EndatCmdInterface();
      Platform_LoopPass();
    }
  }
}

// Posts a job into the monitor slot and runs until it is answered or limitMs passed.
void Slot(sim::Scheduler& s, UNS08 job, void* blk, int limitMs) {
  ENC_KOMST& k = st_e_komst[KOMST_MONITOR];
  k.ub_auft = job;
  k.puw_blkadr = blk;
  k.ub_ercode = k.ub_info = 0;
  k.ub_hscode = HS_POSTED;
  for (int i = 0; i < limitMs && k.ub_hscode == HS_POSTED; ++i) Run(s, 1);
  k.ub_hscode = HS_IDLE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3, kPatchBytes = 4, kMaxPatches = 64;
  constexpr sim::EndatFault kFaults[] = {
      sim::EndatFault::None,     sim::EndatFault::CrcOnce,   sim::EndatFault::CrcAlways, sim::EndatFault::ErrorBit,
      sim::EndatFault::NoAnswer, sim::EndatFault::LateStart, sim::EndatFault::WrongEcho};
  if (size < kHead) return 0;
  sim::RestoreImage("ctlfw");
  sim::EndatConfig cfg;
  cfg.singleBits = 1 + data[0] % 30;
  cfg.multiBits = data[1] % 17;
  sim::Scheduler s;
  sim::Stm32Chip chip(s, "ctlfw");
  const double turns = 3.25;
  auto peer = std::make_unique<sim::EndatEncoder>(cfg, [turns](sim::Time) { return turns * 2 * M_PI; });
  peer->SetFault(kFaults[data[2] % 7]);
  for (std::size_t at = kHead, n = 0; at + kPatchBytes <= size && n < kMaxPatches; at += kPatchBytes, ++n)
    peer->Area(data[at])[data[at + 1]] = static_cast<std::uint16_t>(data[at + 2] | (data[at + 3] << 8));
  chip.spi3.Attach(peer.get());

  std::array<sim::CortexM4::Handler, 98> table{};
  table[16 + stm32f4::TIM4_IRQn] = TIM4_IRQHandler;
  table[16 + stm32f4::TIM1_BRK_TIM9_IRQn] = TIM1_BRK_TIM9_IRQHandler;
  table[16 + stm32f4::TIM3_IRQn] = Tim3Ack;
  ctlfw_test::RunOnChip(
      s, chip, table,
      [&s] {
        RCCInit();
        GPIOInit();
        DmaInit();
        TIMInit();
        NVICInit();
        InitEndat();
        using namespace stm32f4;
        TIM3()->CR1 |= TIM_CR1_CEN;
        TIM4()->CR1 |= TIM_CR1_CEN;
        TIM9()->CR1 |= TIM_CR1_CEN;
        Slot(s, AWG_INIT, nullptr, 3000);
        Run(s, 5);
        UNS64 pos = 0;
        Slot(s, AWG_POS, &pos, 100);
      },
      sim::Seconds(10));
  chip.spi3.Attach(nullptr);
  return 0;
}
