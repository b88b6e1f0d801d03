// The drive doing its job under the runner's bus masters, each on a new
// board: the master takes it to Op, enables it, runs a move and switches it
// off. On EtherCAT with SoE and CoE (the default scenario's cyclic modes and
// the profile modes of CiA 402) and on VARAN the drive reaches each commanded
// speed and position, the
// CiA 402 states pass with the statuswords of the profile, no diagnosis is
// filed, no cycle or frame is lost in Op.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;
using runner_test::Slurp;

struct Road {
  const char* name;
  const char* options;
  const char* move;
  bool coe = false, varan = false;
};

constexpr Road kRoads[] = {
    {"SoE", "--ecat-master", "enable@0 speed=1000@+0.3 speed=0@+0.5 pos=+5rev@+0.3 stop@+0.5"},
    // The default scenario on a CoE drive (./run.sh --ecat-coe): cyclic velocity and position.
    {"CoE cyclic", "--ecat-coe", "", true},
    {"CoE profile", "--ecat-master --ecat-coe",
     "enable@0 speed=500:pv@+0.3 speed=0:pv@+0.5 pos=+2rev:pp@+0.3 torque=5%@+0.3 stop@+0.2", true},
    {"VARAN", "--varan-manager", "enable@0 speed=1000@+0.3 speed=0@+0.5 pos=-3rev@+0.3 stop@+0.5", false, true},
};

TEST(DriveSimMove, EachRoadEnablesTheDriveAndReachesItsTargets) {
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_move_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::thread> runs;
  std::vector<int> codes(std::size(kRoads), -1);
  for (std::size_t i = 0; i < std::size(kRoads); ++i) {
    const std::string tag = (dir / std::to_string(i)).string();
    const std::string move = *kRoads[i].move ? std::string(" --move '") + kRoads[i].move + "'" : "";
    const std::string cmd = std::string(DRIVE_SIM) + " --state '' " + kRoads[i].options + move + " --report json >'" +
                            tag + ".json' 2>'" + tag + ".err'";
    runs.emplace_back([cmd, &codes, i] { codes[i] = std::system(cmd.c_str()); });
  }
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(kRoads); ++i) {
    const Road& road = kRoads[i];
    SCOPED_TRACE(road.name);
    const std::string tag = (dir / std::to_string(i)).string();
    ASSERT_EQ(codes[i], 0) << Slurp(tag + ".err");
    const nlohmann::json r = nlohmann::json::parse(Slurp(tag + ".json"));
    EXPECT_TRUE(r["netx"]["sysfw"]["diagnoses"].empty()) << r["netx"]["sysfw"]["diagnoses"].dump(1);
    EXPECT_EQ(r["default_set"]["state"], "written");
    const nlohmann::json& t = r["timeline"];
    EXPECT_EQ(t["road"], road.varan ? "VARAN" : road.coe ? "EtherCAT CoE" : "EtherCAT SoE");
    ASSERT_FALSE(t["op_s"].is_null()) << t.dump(1);
    ASSERT_FALSE(t["enabled_s"].is_null()) << t.dump(1);
    EXPECT_GT(t["enabled_s"].get<double>(), t["op_s"].get<double>());
    for (const nlohmann::json& s : t["steps"]) {
      SCOPED_TRACE(s["step"].get<std::string>());
      EXPECT_FALSE(s["reached_s"].is_null()) << t.dump(1);
      if (s.contains("end_error_rpm")) { EXPECT_LT(std::abs(s["end_error_rpm"].get<double>()), 10.0); }
      if (s.contains("end_error_increments")) { EXPECT_LE(std::abs(s["end_error_increments"].get<int>()), 100); }
    }
    EXPECT_TRUE(t["done"].get<bool>());
    EXPECT_FALSE(t["end"]["enabled"].get<bool>());
    EXPECT_FALSE(r["netx"]["sysfw"]["controller_enable"]["on"].get<bool>());
    if (road.varan) {
      EXPECT_EQ(r["netx"]["sysfw"]["varan"]["frame_misses"], 0);
      const nlohmann::json& m = r["varan"]["manager"];
      EXPECT_EQ(m["mailbox"]["errors"], 0) << m.dump(1);
      EXPECT_EQ(m["S-0-0024"], nlohmann::json::array({"S-0-0036", "S-0-0047", "S-0-0080"}));
      EXPECT_EQ(m["S-0-0016"], nlohmann::json::array({"S-0-0040", "S-0-0051", "S-0-0084"}));
      continue;
    }
    const nlohmann::json& m = r["ecat"]["master"];
    EXPECT_EQ(m["frames_lost"], 0) << m.dump(1);
    EXPECT_EQ(m["cycles_lost_in_op"], 0);
    EXPECT_EQ(m["cycles_short"], 0);
    EXPECT_EQ(m["refused_attempts"], 0);
    EXPECT_EQ(m["mailbox"]["errors"], 0);
    EXPECT_EQ(r["ecat"]["al_state"], 8);
    if (!road.coe) {
      // The telegrams as the master set them up: 2 + 4 + 4 + 2 bytes each way.
      EXPECT_EQ(m["process_data"], nlohmann::json({{"outputs", 12}, {"inputs", 12}}));
      // S-0-0135: ready (bits 14-15 01, 10, 11), in position (mode 1), speed (mode 3), position, off.
      std::vector<unsigned> ready, modes;
      for (const nlohmann::json& s : m["states"]) {
        const unsigned w = std::stoul(s["S-0-0135"].get<std::string>(), nullptr, 16);
        if (ready.empty() || ready.back() != (w >> 14)) ready.push_back(w >> 14);
        if ((w >> 14) == 3 && (modes.empty() || modes.back() != ((w >> 8) & 7))) modes.push_back((w >> 8) & 7);
      }
      EXPECT_EQ(ready.back(), 2u) << m["states"].dump();
      EXPECT_NE(std::find(ready.begin(), ready.end(), 3u), ready.end());
      EXPECT_EQ(modes, std::vector<unsigned>({3, 1})) << m["states"].dump();
      continue;
    }
    // The process data as the PDO assignment and mapping read over SDO give them.
    EXPECT_EQ(m["process_data"]["outputs"], 19);
    EXPECT_EQ(m["process_data"]["inputs"], 25);
    // CiA 402: (Not ready to switch on while the drive's state machine
    // starts,) Switch on disabled, Ready to switch on, Switched on, Operation
    // enabled, then Ready to switch on after the stop; from Switch on
    // disabled on remote (bit 9) and voltage enabled (bit 4, the DC link up).
    std::vector<unsigned> states;
    for (const nlohmann::json& s : m["states"]) {
      const unsigned w = std::stoul(s["0x6041"].get<std::string>(), nullptr, 16);
      if (states.empty() && w == 0x0000) continue;
      states.push_back(w & 0x6F);
      EXPECT_EQ(w & 0x0210, 0x0210u) << s;
    }
    EXPECT_EQ(states, std::vector<unsigned>({0x40, 0x21, 0x23, 0x27, 0x21})) << m["states"].dump();
    EXPECT_EQ(r["ecat"]["coe"]["sdo"]["aborts"], 0);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
