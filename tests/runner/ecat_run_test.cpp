// drive-sim with the EtherCAT master on the bus option's port: the drive
// reaches Op, the report's "ecat" section says so (no frame lost while the
// port has link), and the recorded frames are read by tshark as EtherCAT
// without a malformed or warning entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;

using runner_test::Slurp;
// Frames of a pcap that pass a display filter ("" all); -1 when tshark failed.
int TsharkCount(const fs::path& pcap, const std::string& filter) {
  const fs::path list = pcap.string() + ".list";
  std::string cmd = "tshark -r '" + pcap.string() + "'";
  if (!filter.empty()) cmd += " -Y '" + filter + "'";
  cmd += " >'" + list.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  const std::string text = Slurp(list);
  return int(std::count(text.begin(), text.end(), '\n'));
}
bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(DriveSimEcat, TheMasterBringsTheDriveToOpAndTsharkReadsItsFrames) {
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_ecat_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path pcap = dir / "port.pcap", out = dir / "report.json", err = dir / "run.err";
  const std::string cmd = std::string(DRIVE_SIM) + " --state '' --seconds 20 --ecat-master --ecat-pcap '" +
                          pcap.string() + "' --report json >'" + out.string() + "' 2>'" + err.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(err);
  const nlohmann::json r = nlohmann::json::parse(Slurp(out));
  ASSERT_TRUE(r.contains("ecat")) << r.dump(1);
  const nlohmann::json& e = r["ecat"];
  EXPECT_EQ(e["al_state"], 8) << e.dump(1);
  EXPECT_EQ(e["al_error"], false);
  EXPECT_EQ(e["al_status_code"], 0);
  // The default board is an N75: its SoE image.
  EXPECT_EQ(e["product_code"], "0x00000903");
  EXPECT_GE(e["transitions"].get<int>(), 3);
  EXPECT_EQ(e["master"]["phase"], "to Op");
  EXPECT_GT(e["master"]["cycles"].get<int>(), 500);
  // The master polls the line from power-on: the frames sent before the
  // drive's port had link are counted apart, none is lost once it has.
  EXPECT_GT(e["master"]["frames_before_link"].get<int>(), 0);
  EXPECT_EQ(e["master"]["frames_lost"], 0);
  EXPECT_EQ(e["master"]["cycles_lost_in_op"], 0);
  EXPECT_EQ(e["S-0-0029"], 0);
  for (const char* k : {"mailboxes_in", "mailboxes_out", "mailboxes_dropped", "S-0-0028", "errors"})
    EXPECT_TRUE(e.contains(k)) << k;

  if (!Have("tshark")) { GTEST_SKIP() << "tshark is not installed: the pcap check is skipped"; }
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning"), 0);
  const int all = TsharkCount(pcap, ""), ecat = TsharkCount(pcap, "ecat");
  EXPECT_GT(all, 1000);
  EXPECT_EQ(ecat, all);
  fs::remove_all(dir);
}

// --ecat-control: the runner makes the bus the controller enable's source
// (P-0-0028 = 5, brought into force in the same run), the master raises bits
// 14 and 15 of S-0-0134 as S-0-0135 allows, and the drive comes on: S-0-0135
// bits 14-15 read 11 and the control processor has the controller enabled.
TEST(DriveSimEcat, TheMastersControlWordSwitchesTheDriveOn) {
  const fs::path dir = fs::temp_directory_path() / ("drive_sim_ecat_on_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path state = dir / "state", out = dir / "report.json", err = dir / "run.err";
  const std::string sim = std::string(DRIVE_SIM) + " --state '" + state.string() + "'";
  ASSERT_EQ(std::system((sim + " --seconds 14 --ecat-master --ecat-control 0xE000 --report json >'" + out.string() +
                         "' 2>'" + err.string() + "'")
                            .c_str()),
            0)
      << Slurp(err);
  EXPECT_NE(Slurp(err).find("--set P-0-0028=5 done"), std::string::npos) << Slurp(err);
  const nlohmann::json r = nlohmann::json::parse(Slurp(out));
  const nlohmann::json& e = r["ecat"];
  EXPECT_EQ(e["al_state"], 8) << e.dump(1);
  EXPECT_EQ(e["master"]["S-0-0134"], "0xE000");
  const unsigned status = std::stoul(e["soe"]["S-0-0135"].get<std::string>(), nullptr, 16);
  EXPECT_EQ(status & 0xC000, 0xC000u) << std::hex << status;
  EXPECT_EQ(r["device"]["enable"]["Q_RF"], true) << r["device"].dump(1);
  // The SoE part of the report: the set-up's reads (the cycle, the encoder
  // resolution, the eight operation modes, the two lists of what the
  // telegrams may carry, six attributes) and three writes, no error
  // response, the long lists in fragments, no command, the class diagnostics.
  const nlohmann::json& soe = e["soe"];
  EXPECT_EQ(soe["requests"], nlohmann::json({{"read", 18}, {"write", 3}})) << soe.dump(1);
  EXPECT_TRUE(soe["error_responses"].empty());
  EXPECT_EQ(soe["fragments_in"], 0);
  EXPECT_GT(soe["fragments_out"], 0);
  EXPECT_TRUE(soe["commands"].empty());
  EXPECT_EQ(soe["S-0-0011"], 0);
  for (const char* k : {"S-0-0012", "S-0-0013", "mailbox_errors", "notifications"}) EXPECT_TRUE(soe.contains(k)) << k;
  fs::remove_all(dir);
}

}  // namespace
