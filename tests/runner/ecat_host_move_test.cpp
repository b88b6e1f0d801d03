// tools/ecat-master on the host drives the drive as the runner's master does:
// drive-sim with its EtherCAT port on a TAP device in a network namespace the
// test makes, the tool on a raw socket at the other end. On SoE it sets up
// the cyclic lists of setpoints and actual values, sizes the lost-telegram
// supervision for the host's jitter (and says so), walks S-0-0134's bits 14
// and 15 by S-0-0135; on CoE it walks the CiA 402 states by the statusword
// and sets 0x6060; both run a move whose timeline shows each target reached,
// and the drive stays in Op for the whole move.
// Skipped with a message where no namespace can be made or scapy is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;

using runner_test::Ok;
using runner_test::Slurp;

struct HostRoad {
  const char* name;
  const char* busOption;  // drive-sim's
  const char* move;
};

constexpr HostRoad kHostRoads[] = {
    {"SoE", "", "enable@0 speed=1000@+0.3 speed=0@+0.5 pos=+3rev@+0.3 stop@+0.5"},
    {"CoE", "--ecat-coe", "enable@0 speed=1000@+0.3 speed=0:pv@+0.5 pos=-1rev:pp@+0.3 pos=+3rev@+0.3 stop@+0.5"},
};

TEST(DriveSimEcatHost, TheHostMasterEnablesTheDriveAndRunsAMove) {
  const std::string unshare = runner_test::Unshare();
  if (!Ok(unshare + " ip tuntap add dev probe0 mode tap"))
    GTEST_SKIP() << "no network namespace with a TAP device can be made here (" << unshare
                 << "): the host master's move is skipped";
  if (!Ok("/usr/bin/python3 -c 'import scapy.contrib.ethercat'"))
    GTEST_SKIP() << "python3-scapy is not installed: the host master's move is skipped";
  const std::string master = std::string(DRIVE_TOOLS_DIR) + "/ecat-master", sim = DRIVE_SIM;
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_host_move_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < std::size(kHostRoads); ++i) {
    const HostRoad& r = kHostRoads[i];
    const fs::path d = dir / std::to_string(i);
    fs::create_directories(d / "state");
    const std::string s = d.string(), opt = r.busOption;
    // The commissioning first (a new board: its default set, the fieldbus as
    // the enable's source, stored), then in the namespace drive-sim on the
    // TAP device and the master once the device is there; drive-sim ended by SIGTERM.
    const std::string script =
        "set -u; ip link set lo up; " + sim + " --scenario idle --state '" + s + "/state' " + opt +
        (opt.empty() ? "" : " --ecat-master") + " --seconds 1 --set P-0-0028=5 2>'" + s + "/prep.err' || exit 3; " +
        sim + " --scenario idle --state '" + s + "/state' " + opt + " --seconds 900 --ecat-tap ecat0 --report json >'" +
        s + "/sim.json' 2>'" + s +
        "/sim.err' & sim=$!; "
        "for i in $(seq 300); do ip link show ecat0 >/dev/null 2>&1 && break; sleep 0.1; done; " +
        master + " --iface ecat0 --seconds 60 --state-timeout 240 --move '" + r.move + "' >'" + s +
        "/master.json' 2>'" + s + "/master.err'; echo $? >'" + s +
        "/master.rc'; kill -TERM $sim; wait $sim; echo $? >'" + s + "/sim.rc'";
    std::ofstream(d / "run.sh") << script << "\n";
    runs.emplace_back([unshare, s] { (void)std::system((unshare + " sh '" + s + "/run.sh'").c_str()); });
  }
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(kHostRoads); ++i) {
    const HostRoad& road = kHostRoads[i];
    SCOPED_TRACE(road.name);
    const fs::path d = dir / std::to_string(i);
    ASSERT_EQ(Slurp(d / "master.rc"), "0\n")
        << Slurp(d / "prep.err") << Slurp(d / "master.err") << Slurp(d / "master.json");
    const nlohmann::json m = nlohmann::json::parse(Slurp(d / "master.json"));
    EXPECT_EQ(m["states"], nlohmann::json::array({2, 4, 8, 1})) << m.dump(1);
    EXPECT_EQ(m["op"], true);
    EXPECT_EQ(m["al_status_in_op"], 8);
    const nlohmann::json& t = m["timeline"];
    ASSERT_FALSE(t["enabled_s"].is_null()) << t.dump(1);
    for (const nlohmann::json& s : t["steps"]) {
      SCOPED_TRACE(s["step"].get<std::string>());
      EXPECT_FALSE(s["reached_s"].is_null()) << t.dump(1);
    }
    EXPECT_TRUE(t["done"].get<bool>());
    EXPECT_TRUE(t["end"]["in_position_window"].get<bool>()) << t["end"];
    EXPECT_FALSE(t["end"]["enabled"].get<bool>());
    if (i == 0) {
      EXPECT_EQ(t["road"], "EtherCAT SoE");
      EXPECT_EQ(m["process_data"], nlohmann::json({{"outputs", 12}, {"inputs", 12}}));
      EXPECT_EQ(m["supervision"]["P-0-1258"], 100) << m["supervision"];
      EXPECT_TRUE(m["supervision"]["errors"].empty());
      EXPECT_NE(Slurp(d / "master.err").find("the SoE telegram supervision sized for a host master's jitter"),
                std::string::npos);
      EXPECT_EQ(m["operation_modes"], nlohmann::json({{"speed", 3}, {"position", 1}, {"torque", 4}}));
    } else {
      EXPECT_EQ(t["road"], "EtherCAT CoE");
      EXPECT_EQ(m["supervision"]["0x10F1:2"], 0);
      std::vector<unsigned> states;
      for (const nlohmann::json& s : m["cia402"])
        states.push_back(std::stoul(s["0x6041"].get<std::string>(), nullptr, 16) & 0x6F);
      EXPECT_EQ(states, std::vector<unsigned>({0x40, 0x21, 0x23, 0x27, 0x21})) << m["cia402"].dump();
    }
    // The drive's side: in Op until the master ended it, no forced lowering.
    EXPECT_EQ(Slurp(d / "sim.rc"), "143\n") << Slurp(d / "sim.err");
    const nlohmann::json r = nlohmann::json::parse(Slurp(d / "sim.json"));
    EXPECT_EQ(r["ecat"]["forced_down"], 0) << r["ecat"].dump(1);
    EXPECT_TRUE(r["netx"]["sysfw"]["diagnoses"].empty()) << r["netx"]["sysfw"]["diagnoses"].dump(1);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
