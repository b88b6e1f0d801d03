// The vehicle option's slices on the whole board with the car's controller
// on the CAN bus (built-in description, 10 ms commands), brought up as the
// car's tools do (sim/rigs/vehicle.h), for tools/bench_vehicle.sh:
// callgrind counts the host instructions of OptDoStep250us and OptDoStep1ms
// from the drive's enable on. Argument: milliseconds to run from the enable
// (default 2000).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <valgrind/callgrind.h>

#include "sim/board/board.h"
#include "sim/report/probe.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/rigs/vehicle.h"
#include "sim/tools/default_set.h"

int main(int argc, char** argv) {
  const unsigned ms = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 2000;
  sim::BoardConfig cfg;
  cfg.factoryNewParamEeprom = true;
  sim::Board board(cfg);
  std::string why;
  std::optional<sim::VehicleProfile> profile = sim::ParseVehicleProfile(
      "user-list 0,1000,0,1000,1200,950,1000,1200,0,1000,1200\n"
      "at 0.0 control=0x0700 speed=1000 tpos=300 tneg=-300\n",
      &why);
  if (!profile) {
    std::fprintf(stderr, "vehicle-bench: %s\n", why.c_str());
    return 2;
  }
  sim::VehicleRig rig(board, *profile);
  board.PowerOn();
  sim::SysfwClient tools(board), car(board, 21);
  sim::DefaultSetWriter defaults(board, tools, false);
  defaults.Start();
  rig.Start(car, &defaults);
  if (!board.RunUntil([&] { return rig.Begun(); }, sim::Seconds(30), sim::Ms(1))) {
    std::fprintf(stderr, "vehicle-bench: the drive was not enabled\n");
    return 1;
  }
  CALLGRIND_ZERO_STATS;
  board.RunFor(sim::Ms(ms));
#if defined(DRIVE_HAVE_CTLFW)
  const unsigned runError = sim::probe::ctl::wyn::stCanData.uwRunError;
#else
  const unsigned runError = 0;
#endif
  std::printf(
      "option slices: %u ms from the enable at %.3f s, frames from the drive %zu, from the car %llu, run error "
      "0x%X\n",
      ms, sim::ToSeconds(rig.ProfileStart()), rig.car->fromDrive.size(),
      static_cast<unsigned long long>(rig.car->node.sent), runError);
  std::fflush(stdout);
  std::_Exit(0);
}
