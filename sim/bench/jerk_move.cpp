// jerk-move: one jerk-limited positioning job on the default board, as the
// board tests run it: the board booted with the default set written
// through the database and the system update, the drive enabled, then job 8
// of the command server (five turns at 1000 rpm, 200 rev/s^2, 20 ms jerk
// time) and 200 ms standing. Writes the setpoint ctlfw gets (RT_Ctrl.slXset)
// and the plant's shaft every 250 us: position, speed and acceleration
// (speed and acceleration of the setpoint from its differences over 1 ms, of
// the plant from its speed). tools/move_plot draws the CSV into docs/.
//   jerk-move CSV-file
#include <cmath>
#include "sim/report/probe.h"
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ControlMod/src/SysLiwBildung.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommando/CommandServer.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/default_set.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "tests/board_drive/drive_rig.h"

namespace {

constexpr double kCountsPerTurn = 65536.0;

void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) { std::memcpy(&m[o], &v, 2); }
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) { std::memcpy(&m[o], &v, 4); }

struct Sample {
  sim::Time t;
  SGN32 xSet;
  double shaft, rpm;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jerk-move CSV-file\n");
    return 2;
  }
  board_drive::DriveRig rig;
  std::unique_ptr<sim::SysfwClient> client;
  bool ok = true;
  const bool booted = rig.Boot([&] {
    client = std::make_unique<sim::SysfwClient>(*rig.board);
    int check = client->Job(sysfw::DTH_CHECK_DATABASE).code;
    for (int n = 0; n < 100 && check == sysfw::MODUL_BESETZT; ++n) {
      rig.board->RunFor(sim::Ms(50));
      check = client->Job(sysfw::DTH_CHECK_DATABASE).code;
    }
    sim::DefaultSetWriter writer(*rig.board, *client, false);
    writer.Start();
    ok = check == 0 && writer.Finish() && writer.state() == sim::DefaultSetWriter::State::kDone &&
         client->Job(sysfw::DTH_SYSTEM_UPDATE).code == 0;
  });
  if (!booted || !ok || !rig.Enable()) {
    std::fprintf(stderr, "jerk-move: the board did not start\n");
    return 1;
  }
  // The enable word the command server watches (the drive-enable sequence's).
  auto* w = static_cast<UNS16*>(sim::probe::sys::stCmdServer.stRfMessage.pvAdresse);
  if (w == nullptr) return 1;
  *w = static_cast<UNS16>(*w | 0x100);
  rig.Run(0.05);

  std::vector<Sample> rows;
  bool sampling = true;
  std::function<void()> sample = [&] {
    rig.board->sched.After(sim::Us(250), [&] {
      if (!sampling) return;
      rows.push_back({rig.board->Now(), sim::probe::ctl::RT_Ctrl.slXset,
                      rig.board->ShaftAngleUnwrappedNow() / (2 * M_PI) * kCountsPerTurn, rig.PlantRpm()});
      sample();
    });
  };
  const SGN32 x0 = sim::probe::ctl::SysLiwBildung[0].Out.Xi;
  rig.Run(0.02);
  sample();
  rig.Run(0.02);
  std::vector<std::uint8_t> m(68, 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 28);
  Put16(m, 24, static_cast<std::uint16_t>(sysfw::CMD_POSITION_ABSOLUT));
  Put32(m, 28, 1000 * 10000);
  Put32(m, 32, static_cast<UNS32>(x0 + 5 * 65536));
  Put32(m, 36, 200000);
  Put32(m, 40, static_cast<UNS32>(-200000));
  Put32(m, 44, 20);
  const sim::DbAnswer a = client->Request("CommandServer", m);
  rig.Run(0.2);
  sampling = false;
  if (!a.answered || a.code != 0) {
    std::fprintf(stderr, "jerk-move: the job ended with %d\n", a.code);
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 1;
  std::fputs("t_us,x_set_rev,x_rev,speed_set_rpm,speed_rpm,acc_set_rps2,acc_rps2\n", f);
  const sim::Time t0 = rows.front().t;
  const double s0 = rows.front().shaft;
  const SGN32 xs0 = rows.front().xSet;
  // Differences over 1 ms (4 rows): the ring's setpoints change once a ms.
  for (std::size_t i = 8; i < rows.size(); ++i) {
    const Sample& r = rows[i];
    const double v = static_cast<double>(r.xSet - rows[i - 4].xSet) / kCountsPerTurn * 1e3;  // rev/s
    const double vOld = static_cast<double>(rows[i - 4].xSet - rows[i - 8].xSet) / kCountsPerTurn * 1e3;
    const double aPlant = (r.rpm - rows[i - 4].rpm) / 60.0 * 1e3;
    std::fprintf(f, "%lld,%.5f,%.5f,%.2f,%.2f,%.1f,%.1f\n", static_cast<long long>((r.t - t0) / sim::Us(1)),
                 static_cast<double>(r.xSet - xs0) / kCountsPerTurn, (r.shaft - s0) / kCountsPerTurn, v * 60.0, r.rpm,
                 (v - vOld) * 1e3, aPlant);
  }
  std::fclose(f);
  std::printf("jerk-move: %zu rows, target reached %s\n", rows.size(),
              sim::probe::ctl::RT_Ctrl.slXset == x0 + 5 * 65536 ? "exactly" : "NOT");
  return 0;
}
