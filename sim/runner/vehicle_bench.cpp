// The vehicle option's slices on a simulated STM32F4 with the car's
// controller on the CAN bus (built-in description, 10 ms commands), for
// tools/bench_vehicle.sh: callgrind counts the host instructions of
// OptDoStep250us and OptDoStep1ms. Argument: milliseconds to run (default 2000).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Options/OptionCore/src/OptionAccess.h"
#include "Options/Pistaro/src/CanInterface.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "platform/wait.h"
#include "sim/can/car_peer.h"
#include "sim/core/image.h"
#include "sim/stm32/chip.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace {
unsigned g_ms = 2000;
bool g_done = false;

// Runs as the simulated CPU's reset handler, because main puts it in vector 1. Each counted
// millisecond is four quarters, with the 1 ms slice called after the 250 us slice of the last one,
// so 2000 ms gives 8000 and 2000 calls.
void Body() {
  using namespace ctlfw;
  OptBaseInit();
  OptConnect();
  OptReset();
  for (unsigned t = 0; t < g_ms; ++t) {
    for (int q = 0; q < 4; ++q) {
      OptDoStep250us();
      if (q == 3) OptDoStep1ms();
      for (int k = 0; k < 125; ++k) Platform_LoopPass();
    }
  }
  // main polls this flag between 1 ms runs. The endless loop that follows keeps the handler from
  // returning while main finishes the current run.
  g_done = true;
  for (;;) Platform_WaitHook();
}
}  // namespace

int main(int argc, char** argv) {
  // strtoul yields 0 for non-numeric text, in which case Body goes through the initialisation but
  // runs no slices.
  if (argc > 1) g_ms = unsigned(std::strtoul(argv[1], nullptr, 10));
  sim::RestoreImage("ctlfw");
  sim::Scheduler s;
  sim::Stm32Chip chip(s, "none");
  sim::CanBus bus(s);
  chip.can1.Connect(&bus);
  bus.Attach(&chip.can1, "drive");
  ctlfw::ErrorInit();
  ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
  // These settings must be in place before the CPU runs, since Body calls the option's init
  // functions first.
  p.ulId32901 |= 1u << 16;
  p.swId82 = 2000;
  p.swId83 = -2000;
  p.ulId110 = 40000;
  p.uwId111 = 15000;
  p.uwId32771 = 1000;
  p.ulId113 = 60000000;
  // The same bytes go into the drive's parameter and the simulated car's parser, so both ends work
  // from one description.
  const std::vector<std::uint8_t> list = {10, 0, 10, 0, 4, 0, 0, 0, 0, 0};
  auto* b = reinterpret_cast<std::uint8_t*>(p.uwId34091);
  for (std::size_t i = 0; i < list.size(); ++i) b[i] = list[i];
  p.uwId32798[3] = 6500;
  p.uwId32798[7] = 6400;
  ctlfw::SC1_Ctrl.uwReserve[4] = 4;
  ctlfw::SC1_Ctrl.uwReserve[5] = 1u << 13;
  ctlfw::SC1_Ctrl.uwReserve[6] = 3;
  sim::CarController car(s, bus, *sim::ParseCanDescription(list));
  car.Set(4, 0x0700);
  car.Set(6, 1000);
  car.Set(13, 300);
  car.Set(14, -300);
  car.Start(sim::Ms(10));
  std::array<sim::CortexM4::Handler, 98> table{};
  table[1] = Body;
  chip.cpu.SetVectorTable(table.data());
  chip.cpu.Reset();
  while (!g_done) s.RunFor(sim::Ms(1));
  std::printf("option slices: %u ms, frames from the drive %zu, from the car %llu, run error 0x%X\n", g_ms,
              car.fromDrive.size(), static_cast<unsigned long long>(car.node.sent), ctlfw::wyn::stCanData.uwRunError);
  std::fflush(stdout);
  // _Exit skips destructors and does not have to flush stdio, hence the explicit fflush before it.
  std::_Exit(0);
}
