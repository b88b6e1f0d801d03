// The Hiperface line of the module tests and the fuzz target: the chip
// model's USART3 and the board's Hiperface encoder joined through the
// transceiver (PD14 high: the chip drives the line, low: the encoder
// does), the encoder powered from PD13, and the background loop with the
// driver's service and the 500 us and 100 ms ticks.
#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/src/AbsGeber.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/wait.h"
#include "sim/parts/encoder_hiperface.h"
#include "sim/board/lines.h"
#include "sim/core/scheduler.h"
#include "sim/stm32/chip.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw_test {

struct HiperfaceLineRig {
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::unique_ptr<sim::HiperfaceEncoder> peer;
  sim::Time next05 = 0;
  int ticks05 = 0;

  HiperfaceLineRig() = default;
  HiperfaceLineRig(const HiperfaceLineRig&) = delete;
  HiperfaceLineRig& operator=(const HiperfaceLineRig&) = delete;
  ~HiperfaceLineRig() { chip.usart3.onTransmit = nullptr; }

  // PD14 drives the transceiver; PD8/PD9 are USART3's lines in their alternate function.
  const sim::Stm32Gpio& PortD() const { return *chip.gpio[sim::lines::kPortD]; }
  bool OutputHigh(int pin) const { return PortD().Mode(pin) == 1 && PortD().Output(pin); }
  bool Driving() const { return OutputHigh(sim::lines::kPinHifaceTxEnable); }
  bool Connected(int pin) const { return PortD().Mode(pin) == 2 && PortD().AltFunction(pin) == 7; }
  // A new encoder of configuration cfg, its shaft at angle(t), on the line.
  void MakePeer(const sim::HiperfaceConfig& cfg, std::function<double(sim::Time)> angle) {
    peer = std::make_unique<sim::HiperfaceEncoder>(s, cfg, std::move(angle), [this](const sim::UartChar& c) {
      if (!Driving() && Connected(sim::lines::kPinHifaceRx)) chip.usart3.Receive(c);
    });
    chip.usart3.onTransmit = [this](const sim::UartChar& c) {
      if (Driving() && Connected(sim::lines::kPinHifaceTx)) peer->Receive(c);
    };
  }
  // The background loop for ms milliseconds (serve: with the slot service).
  void Run(int ms, bool serve = true) {
    using namespace ctlfw;
    const sim::Time end = s.Now() + sim::Ms(ms);
    while (s.Now() < end) {
      while (s.Now() >= next05) {
        uw_tktzlr05 = static_cast<UNS16>(uw_tktzlr05 + 1);
        if (++ticks05 % 200 == 0) uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
        next05 += sim::Us(500);
      }
      peer->Supply(OutputHigh(sim::lines::kPinEncoderSupply));
      if (serve) HiperInterface();
      Platform_LoopPass();
    }
  }
  // Posts job into slot k and runs until it is answered or limitMs passed: the slot's end.
  UNS08 Slot(UNS08 job, void* blk, int limitMs = 8000, int k = ctlfw::KOMST_MONITOR) {
    return PostJob(ctlfw::st_s_komst[k], job, blk, limitMs, [this] { Run(1); });
  }
};

}  // namespace ctlfw_test
