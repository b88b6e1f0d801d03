// The vehicle interface's CAN layer as the car and the bus tool reach it:
// the input holds the CAN description (the list of ID 34091 a tool writes,
// its first word its length in bytes), then the frames the car sends, 11
// bytes each (identifier low and high byte, DLC, eight data bytes). ctlfw
// runs on a simulated STM32F4 whose CAN1 sits on a bus with a plain node that
// sends the frames at the description's bit rate; the option is bound and
// started with the description, and its slices run 1 ms per frame, so each
// frame goes through the bxCAN receive FIFO into the layer's reception. The
// frames and the slices run in one pass on the chip's core (one main context
// an input).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/can/can_node.h"
#include "tests/vehicle/vehicle_chip.h"

using namespace vehicle_test;

namespace {

// The option's slices for ms milliseconds (VehicleChip::Cycles, on the core already).
void Slices(unsigned ms) {
  for (unsigned t = 0; t < ms; ++t) {
    for (int q = 0; q < 4; ++q) {
      OptDoStep250us();
      if (q == 3) OptDoStep1ms();
      for (int k = 0; k < 125; ++k) Platform_LoopPass();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFrameBytes = 11, kMaxFrames = 32;
  const std::size_t listBytes = size < 2 ? size : std::min<std::size_t>(size, data[0] | (data[1] << 8));
  VehicleChip v;
  v.Start(std::vector<std::uint8_t>(data, data + listBytes));
  v.P1Ready();
  const UNS16 uwKbit = stCanData.uwBaudrate;
  if (!stCanData.boRun || uwKbit == 0) return 0;
  sim::CanPeerNode car(v.s, v.bus, "car", std::uint32_t(uwKbit) * 1000u);
  v.bus.Attach(&car, "car");
  v.Run([&] {
    std::size_t frames = 0;
    for (std::size_t at = listBytes; at + kFrameBytes <= size && frames < kMaxFrames; at += kFrameBytes, ++frames) {
      sim::CanFrame f;
      f.id = std::uint32_t(data[at] | (data[at + 1] << 8)) & 0x7FFu;
      f.dlc = std::min<std::uint8_t>(data[at + 2] & 0x0F, 8);
      std::copy(data + at + 3, data + at + 11, f.data.begin());
      car.Send(f);
      Slices(1);
    }
    Slices(2);
  });
  return 0;
}
