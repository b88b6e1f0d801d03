// The vehicle interface's CAN layer as the car and the bus tool reach it:
// the input holds the CAN description (the list of ID 34091 a tool writes,
// its first word its length in bytes), then the frames the car sends, 11
// bytes each (identifier low and high byte, DLC, eight data bytes). ctlfw
// runs on a simulated STM32F4 whose CAN1 sits on a bus with a plain node that
// sends the frames at the description's bit rate; the option is bound and
// started with the description, and its slices run 1 ms per frame, so each
// frame goes through the bxCAN receive FIFO into the layer's reception.
//
// The chip is made once; its main context runs each input as the host hands
// it over. Before an input the chip's peripherals go to their reset state
// (the reset line), the program's globals back to their power-on values, and
// the bus and the car's node are made anew, so no input sees what the one
// before left; the option's start-up (clocks, pins, CAN1) runs in every input.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

std::function<void()> g_work;

// The core's main context: the inputs' work, one after the other.
void Main() {
  for (;;) {
    while (!g_work) Platform_WaitHook();
    g_work();
    g_work = nullptr;
  }
}

struct Rig {
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "none"};
  std::array<sim::CortexM4::Handler, 98> table{};
  std::unique_ptr<sim::CanBus> bus;
  std::unique_ptr<sim::CanPeerNode> car;
  Rig() {
    table[1] = Main;
    chip.cpu.SetVectorTable(table.data());
    chip.cpu.Reset();
  }
  // Peripherals reset, a new bus with the drive alone on it, globals at power-on.
  void Fresh() {
    chip.HoldInReset();
    car.reset();
    bus = std::make_unique<sim::CanBus>(s);
    chip.can1.Connect(bus.get());
    bus->Attach(&chip.can1, "drive");
    sim::RestoreImage("ctlfw");
    chip.cpu.SetHalted(false);
  }
  // Runs fn on the core; false if it has not returned after limit of chip time.
  bool Run(std::function<void()> fn, sim::Time limit = sim::Seconds(30)) {
    g_work = std::move(fn);
    const sim::Time end = s.Now() + limit;
    while (g_work && s.Now() < end) s.RunFor(sim::Us(100));
    return !g_work;
  }
};
// Never destroyed (its models outlive the static objects they refer to); one
// whose core did not finish an input is left (its work dropped) and a new one made.
Rig* g = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFrameBytes = 11, kMaxFrames = 32;
  const std::size_t listBytes = size < 2 ? size : std::min<std::size_t>(size, data[0] | (data[1] << 8));
  if (!g) g = new Rig;
  g->Fresh();
  StartParams(std::vector<std::uint8_t>(data, data + listBytes));
  bool done = g->Run(StartOption);
  VehicleChip::P1Ready();
  const UNS16 uwKbit = stCanData.uwBaudrate;
  if (done && stCanData.boRun && uwKbit != 0) {
    g->car = std::make_unique<sim::CanPeerNode>(g->s, *g->bus, "car", std::uint32_t(uwKbit) * 1000u);
    g->bus->Attach(g->car.get(), "car");
    sim::CanPeerNode& car = *g->car;
    done = g->Run([&] {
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
  }
  if (!done) {
    g_work = nullptr;
    g = nullptr;
  }
  return 0;
}
