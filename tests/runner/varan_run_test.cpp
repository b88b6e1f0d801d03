// drive-sim's report of the Ethernet and fieldbus services: on an EtherCAT
// board the support services (addresses, scans, set IPs, TCP frames,
// logins and lock-outs), FoE and EoE; with the VARAN manager the client's
// UDP 2000 state, PLL and AL state, the manager at Op.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;

using runner_test::Slurp;

nlohmann::json RunFor10s(const std::string& options) {
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_report_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "report.json", err = dir / "run.err";
  const std::string cmd = std::string(DRIVE_SIM) + " --state '' --seconds 10 " + options + " --report json >'" +
                          out.string() + "' 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << Slurp(err);
  nlohmann::json r = nlohmann::json::parse(Slurp(out), nullptr, false);
  fs::remove_all(dir);
  return r;
}

bool HasAll(const nlohmann::json& j, std::initializer_list<const char*> keys) {
  bool all = true;
  for (const char* k : keys) {
    EXPECT_TRUE(j.contains(k)) << k << " in " << j.dump(1);
    all = all && j.contains(k);
  }
  return all;
}

TEST(DriveSimReport, TheEthernetServicesFoeAndEoeOnAnEtherCatBoard) {
  const nlohmann::json r = RunFor10s("--ecat-master --set S-0-0015=7");
  ASSERT_FALSE(r.is_discarded());
  const nlohmann::json& s = r["netx"]["sysfw"];
  const nlohmann::json& es = s["eth_supp"];
  EXPECT_EQ(es["initialised"], true) << es.dump(1);
  // A new board's stored address (S-0-1020 to 1022) is 0.0.0.0.
  EXPECT_EQ(es["address"], "0.0.0.0");
  HasAll(es, {"mask", "gateway", "scans", "set_ips", "set_ips_refused", "tcp_frames", "tcp_dropped", "logins",
              "logins_refused", "refused_without_login", "logged_in"});
  for (const char* c : {"login", "foe", "set_ip"}) HasAll(s["access"]["checks"][c], {"passed", "failed", "lockouts"});
  HasAll(r["ecat"]["foe"], {"reads", "writes", "firmware_writes", "completed", "errors", "timeouts"});
  HasAll(r["ecat"]["eoe"], {"frames_in", "frames_out", "fragments_in", "fragments_out", "set_ip"});
}

TEST(DriveSimReport, TheVaranManagerBringsTheDriveToOpAndTheClientReportsIt) {
  const nlohmann::json r = RunFor10s("--varan-manager");
  ASSERT_FALSE(r.is_discarded());
  ASSERT_TRUE(r.contains("varan")) << r.dump(1);
  const nlohmann::json& m = r["varan"]["manager"];
  EXPECT_EQ(m["al_status"], 8) << m.dump(1);
  EXPECT_GT(m["cycles"].get<int>(), 1000);
  EXPECT_EQ(r["varan"]["client"]["running"], true);
  EXPECT_EQ(r["varan"]["client"]["pll_locked"], true);
  const nlohmann::json& v = r["netx"]["sysfw"]["varan"];
  EXPECT_EQ(v["udp2000_state"], "init") << v.dump(1);
  EXPECT_EQ(v["pll_locked"], true);
  EXPECT_EQ(v["al_status"], 8);
  EXPECT_EQ(v["own_data"], true);
  EXPECT_EQ(v["frame_misses"], 0);
  EXPECT_EQ(r["netx"]["sysfw"]["eth_supp"]["initialised"], true);
}

// --varan-control: the manager sends S-0-0134 in output word 0, bits 14 and
// 15 as S-0-0135 allows; the runner makes the bus the enable's source in the
// same run, and the drive comes on (S-0-0135 bits 14-15 read 11).
TEST(DriveSimReport, TheVaranControlWordSwitchesTheDriveOn) {
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_varan_on_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "report.json", err = dir / "run.err";
  const std::string cmd = std::string(DRIVE_SIM) +
                          " --state '' --seconds 12 --varan-manager --varan-control 0xE000 --report json >'" +
                          out.string() + "' 2>'" + err.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(err);
  const nlohmann::json r = nlohmann::json::parse(Slurp(out));
  const nlohmann::json& m = r["varan"]["manager"];
  EXPECT_EQ(m["al_status"], 8) << m.dump(1);
  EXPECT_EQ(m["S-0-0134"], "0xE000");
  EXPECT_EQ(std::stoul(m["S-0-0135"].get<std::string>(), nullptr, 16) & 0xC000, 0xC000u) << m.dump(1);
  EXPECT_EQ(r["device"]["enable"]["Q_RF"], true) << r["device"].dump(1);
  EXPECT_EQ(r["netx"]["sysfw"]["varan"]["frame_misses"], 0);
  EXPECT_TRUE(r["netx"]["sysfw"]["diagnoses"].empty());
  fs::remove_all(dir);
}

}  // namespace
