// ipo-bench: runs both profile generators through their operation table as
// the interpolator's steps do, over a set of moves, and prints the cycles
// run; tools/bench_ipo.sh counts the host instructions of each generator's
// cycle under callgrind.
#include <cstdio>
#include <cstdlib>

#include "Global/Ipo/IntRamp.h"
#include "Global/Ipo/IpoJerk.h"

using namespace sysfw;

namespace {

constexpr SGN32 kEnc = 65536;

struct Move {
  SGN32 dist, rpm, acc, jerk;
};
// With kEnc increments to a revolution, the distances run from 500 (under a hundredth of a turn)
// to 2000000 (about 30.5 turns), one of them negative. Only RunJerk reads jerk.
constexpr Move kMoves[] = {
    {30000, 1000, 100, 20},
    {-250000, 3000, 500, 10},
    {2000000, 6000, 1000, 40},
    {500, 100, 50, 4},
};

long RunJerk(int rounds) {
  long cycles = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const Move& m : kMoves) {
      ST_IPOJERK_IPO_DATA d{};
      // The interface points into d itself, so d must stay in place while it is used.
      d.Ipo = {&g_stIpoJerkCalcMethods, &d.stJerkIpoInst, &d.stJerkIpoIO};
      d.Ipo.Do->Initialize(&d.Ipo);
      ST_IPO_IFACE_UPDATE u{};
      u.GoalPos = m.dist;
      // 6000 rpm becomes 60000000, well inside SGN32.
      u.GoalSpeed = m.rpm * 10000;
      u.GoalAccel = m.acc * 1000;
      u.GoalDecel = -m.acc * 1000;
      u.GoalJerk = m.jerk;
      u.IncrementsPerRevolution = kEnc;
      d.Ipo.Do->Update(&d.Ipo, &u);
      ST_IPO_IFACE_IO& io = d.stJerkIpoIO;
      // The cap ends a move that never reports ready; its cycles still count.
      for (int k = 0; k < 200000; ++k) {
        const SGN32 st = d.Ipo.Do->GetStatus(&d.Ipo);
        // Feeds back the position put out by the previous cycle, or 0 while neither status bit is
        // set.
        io.stIn.slSystemPosition = (st & (IPO_STATUS_ACTIVE | IPO_STATUS_READY)) ? io.stOut.IsPos : 0;
        io.stIn.boSetpointValid = 1;
        d.Ipo.Do->Action(&d.Ipo);
        ++cycles;
        if (io.stOut.Status == IPO_STATUS_READY) break;
      }
    }
  }
  return cycles;
}

// Unlike RunJerk, this runs one uncounted Action and then Enable before Update hands over the
// goal.
long RunRamp(int rounds) {
  long cycles = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const Move& m : kMoves) {
      ST_INTRAMP_IPO_DATA d{};
      d.Ipo = {&g_stIntRampCalcMethods, &d.IntRamp, &d.stIntRampIO};
      d.Ipo.Do->Initialize(&d.Ipo);
      ST_IPO_IFACE_IO& io = d.stIntRampIO;
      io.stIn.boSetpointValid = 1;
      d.Ipo.Do->Action(&d.Ipo);
      d.Ipo.Do->Enable(&d.Ipo);
      ST_IPO_IFACE_UPDATE u{};
      u.GoalPos = m.dist;
      u.GoalSpeed = m.rpm * 10000;
      u.GoalAccel = m.acc * 1000;
      u.GoalDecel = -m.acc * 1000;
      u.IncrementsPerRevolution = kEnc;
      u.boNoRef = 1;
      d.Ipo.Do->Update(&d.Ipo, &u);
      for (int k = 0; k < 200000; ++k) {
        io.stIn.slActualPosition = io.stOut.IsPos;
        d.Ipo.Do->Action(&d.Ipo);
        ++cycles;
        // Ready alone does not end the move; the output must also equal the goal exactly.
        if (io.stOut.Status == IPO_STATUS_READY && io.stOut.IsPos == m.dist) break;
      }
    }
  }
  return cycles;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 rounds, so both counts print as 0.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::printf("jerk_cycles %ld\n", RunJerk(rounds));
  std::printf("ramp_cycles %ld\n", RunRamp(rounds));
  return 0;
}
