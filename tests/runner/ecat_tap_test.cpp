// drive-sim with its EtherCAT port on a TAP device and tools/ecat-master, a
// master on a raw socket, in a network namespace the test makes: the master
// reads the SII, writes the cyclic lists of the setpoints and actual values
// over SoE, takes the drive to Op,
// exchanges data for 10 s, reads IDNs over SoE in PreOp and Op (S-0-0017
// in fragments), and stops.
// Skipped with a message where no namespace can be made or scapy is missing.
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

using runner_test::Ok;
using runner_test::Slurp;

const nlohmann::json* Read(const nlohmann::json& reads, const std::string& idn, const std::string& state) {
  for (const nlohmann::json& r : reads)
    if (r["idn"] == idn && r["state"] == state) return &r;
  return nullptr;
}

TEST(DriveSimEcatTap, AHostMasterTakesTheDriveToOpOverATapDevice) {
  const std::string unshare = runner_test::Unshare();
  if (!Ok(unshare + " ip tuntap add dev probe0 mode tap"))
    GTEST_SKIP() << "no network namespace with a TAP device can be made here (" << unshare
                 << "): the raw EtherCAT test is skipped";
  const std::string master = std::string(DRIVE_TOOLS_DIR) + "/ecat-master";
  if (!Ok("/usr/bin/python3 -c 'import scapy.contrib.ethercat'"))
    GTEST_SKIP() << "python3-scapy is not installed: the raw EtherCAT test is skipped";

  const fs::path dir = fs::temp_directory_path() / ("drive_sim_tap_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "state");
  const std::string d = dir.string();
  // Inside the namespace: the state folder prepared (a master on a host that
  // is not real-time loses telegrams: P-0-1259 = 0, they are only counted in
  // S-0-0028), drive-sim on the TAP device (it makes it), the master once the
  // device is there, then drive-sim ended by SIGTERM.
  const std::string script = "set -u; ip link set lo up; " + std::string(DRIVE_SIM) + " --state '" + d +
                             "/state' --seconds 1 --set P-0-1259=0 2>'" + d + "/prep.err' || exit 3; " +
                             std::string(DRIVE_SIM) + " --state '" + d +
                             "/state' --seconds 900 --ecat-tap ecat0 --ecat-pcap '" + d +
                             "/port.pcap' --report json >'" + d + "/sim.json' 2>'" + d +
                             "/sim.err' & sim=$!; "
                             "for i in $(seq 300); do ip link show ecat0 >/dev/null 2>&1 && break; sleep 0.1; done; " +
                             master +
                             " --iface ecat0 --seconds 10 --read S-0-0028 --read S-0-0016 --read S-0-0024 "
                             "--read S-0-0017 --state-timeout 240 >'" +
                             d + "/master.json' 2>'" + d + "/master.err'; echo $? >'" + d +
                             "/master.rc'; kill -TERM $sim; wait $sim; echo $? >'" + d + "/sim.rc'";
  std::ofstream(dir / "run.sh") << script << "\n";
  ASSERT_EQ(std::system((unshare + " sh '" + d + "/run.sh'").c_str()), 0) << Slurp(dir / "prep.err");
  ASSERT_EQ(Slurp(dir / "master.rc"), "0\n") << Slurp(dir / "master.err") << Slurp(dir / "master.json");
  const nlohmann::json m = nlohmann::json::parse(Slurp(dir / "master.json"));
  // The SII as the default board's (an N75, SoE) image gives it.
  EXPECT_EQ(m["sii"]["crc_ok"], true);
  EXPECT_EQ(m["sii"]["product_code"], "0x00000903");
  EXPECT_EQ(m["sii"]["mailbox_protocols"], "0x001A");
  // Init -> PreOp -> SafeOp -> Op, then Init again.
  EXPECT_EQ(m["states"], nlohmann::json::array({2, 4, 8, 1})) << m.dump(1);
  EXPECT_EQ(m["op"], true);
  EXPECT_EQ(m["al_status_in_op"], 8);
  EXPECT_GT(m["cycles_in_op"].get<int>(), 1000);
  // S-0-0135 and S-0-0134, then the actual values and the setpoints (4, 4 and 2 bytes).
  EXPECT_EQ(m["process_data"]["inputs"], 12);
  EXPECT_EQ(m["process_data"]["outputs"], 12);
  EXPECT_FALSE(m["status_words"].empty());
  // The set-up writes over SoE, each answered without error, and the lists read back.
  ASSERT_EQ(m["soe"]["writes"].size(), 3u);
  for (const nlohmann::json& w : m["soe"]["writes"]) EXPECT_TRUE(w["error"].is_null()) << w.dump();
  const nlohmann::json& reads = m["soe"]["reads"];
  const nlohmann::json* at = Read(reads, "S-0-0016", "PreOp");
  const nlohmann::json* mdt = Read(reads, "S-0-0024", "PreOp");
  ASSERT_TRUE(at && mdt) << reads.dump(1);
  // Hex bytes: the head's current length (4 data bytes), its maximum, the IDNs.
  const std::string atList = (*at)["value"], mdtList = (*mdt)["value"];
  EXPECT_EQ(atList.substr(0, 4), "0600");
  EXPECT_EQ(atList.substr(8), "280033005400");  // S-0-0040, S-0-0051, S-0-0084
  EXPECT_EQ(mdtList.substr(0, 4), "0600");
  EXPECT_EQ(mdtList.substr(8), "24002f005000");  // S-0-0036, S-0-0047, S-0-0080
  // S-0-0017 (every operation datum) is long: read in fragments.
  const nlohmann::json* all = Read(reads, "S-0-0017", "Op");
  ASSERT_TRUE(all);
  EXPECT_GT((*all)["bytes"].get<int>(), 770);
  const nlohmann::json* lost = Read(reads, "S-0-0028", "Op");
  ASSERT_TRUE(lost);
  EXPECT_TRUE((*lost)["error"].is_null());

  // The drive's side: its report after SIGTERM.
  EXPECT_EQ(Slurp(dir / "sim.rc"), "143\n") << Slurp(dir / "sim.err");
  const nlohmann::json r = nlohmann::json::parse(Slurp(dir / "sim.json"));
  const nlohmann::json& e = r["ecat"];
  EXPECT_GE(e["transitions"].get<int>(), 4) << e.dump(1);
  // The drive's count of lost telegrams, read over SoE in Op (the master's stop may add to it).
  EXPECT_GE(e["S-0-0028"].get<int>(), (*lost)["value"].get<int>());
  EXPECT_GT(e["tap"]["frames_in"].get<int>(), 2000);
  EXPECT_EQ(e["tap"]["frames_in"], e["tap"]["frames_out"]);
  EXPECT_GE(e["soe"]["requests"]["write"].get<int>(), 3);
  EXPECT_GT(e["soe"]["fragments_out"].get<int>(), 0);
  fs::remove_all(dir);
}

}  // namespace
