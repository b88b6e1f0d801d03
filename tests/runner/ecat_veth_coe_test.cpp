// A CoE drive under drive-sim with its EtherCAT port on a TAP device,
// bridged to one end of a veth pair, and tools/ecat-master on a raw socket
// at the other end, all in a network namespace the test makes: the master
// reads the process data's assignment and mapping over SDO, runs uploads
// (expedited, normal, segmented), a segmented download, a store and two
// refused requests, takes the drive to Op and uploads again there. tshark reads the
// frames captured on the master's end of the pair.
// Skipped with a message where no namespace with a veth pair can be made,
// or scapy or tshark is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ecat/tshark.h"
#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;

using runner_test::Ok;
using runner_test::Slurp;

const nlohmann::json* Find(const nlohmann::json& list, const std::string& object, const std::string& state = "") {
  for (const nlohmann::json& e : list)
    if (e["object"] == object && (state.empty() || e["state"] == state)) return &e;
  return nullptr;
}

// P-0-1323 (object 0x2201) as a user list of n bytes: its length, then the bytes.
std::string ListHex(std::uint32_t n) {
  static const char* const kHex = "0123456789abcdef";
  std::string s;
  auto put = [&](std::uint8_t b) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  };
  for (int i = 0; i < 4; ++i) put(std::uint8_t(n >> (8 * i)));
  for (std::uint32_t i = 0; i < n; ++i) put(std::uint8_t(3 + i * 7));
  return s;
}

TEST(DriveSimEcatVeth, AHostMasterRunsAnSdoExchangeOverAVethPair) {
  const std::string unshare = runner_test::Unshare();
  if (!Ok(unshare + " sh -c 'ip link add probe0 type veth peer name probe1 && ip link add probebr type bridge && "
                    "ip tuntap add dev probe2 mode tap'"))
    GTEST_SKIP() << "no network namespace with a veth pair, a bridge and a TAP device can be made here (" << unshare
                 << "): the raw CoE test is skipped";
  if (!Ok("/usr/bin/python3 -c 'import scapy.contrib.ethercat'"))
    GTEST_SKIP() << "python3-scapy is not installed: the raw CoE test is skipped";
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: the raw CoE test is skipped";
  const std::string master = std::string(DRIVE_TOOLS_DIR) + "/ecat-master";

  const fs::path dir = fs::temp_directory_path() / ("drive_sim_veth_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "state");
  const std::string d = dir.string(), sim = DRIVE_SIM;
  // A new CoE board's first run writes and stores its default set (the
  // in-simulation master takes it to Op meanwhile); then, in the namespace,
  // the pair and the bridge, drive-sim on its TAP device joined to the
  // bridge, a capture on the master's end, the master, and the ends.
  const std::string script =
      "set -u; " + sim + " --state '" + d + "/state' --ecat-coe --ecat-master --seconds 12 --report json >'" + d +
      "/prep.json' 2>'" + d +
      "/prep.err' || exit 3; "
      "ip link set lo up; ip link add vm type veth peer name vs; ip link add br0 type bridge; "
      "ip link set vs master br0; for l in vm vs br0; do ip link set $l up; done; " +
      sim + " --state '" + d + "/state' --seconds 900 --ecat-tap ecat0 --report json >'" + d + "/sim.json' 2>'" + d +
      "/sim.err' & sim=$!; "
      "for i in $(seq 300); do ip link show ecat0 >/dev/null 2>&1 && break; sleep 0.1; done; "
      "ip link set ecat0 master br0; "
      "tshark -q -i vm -w '" +
      d + "/vm.pcap' 2>'" + d +
      "/tshark.err' & cap=$!; "
      "for i in $(seq 100); do [ -s '" +
      d + "/vm.pcap' ] && break; sleep 0.1; done; " + master +
      " --iface vm --seconds 3 --state-timeout 240 --sdo-write 0x2201:0=hex:" + ListHex(1000) +
      " --sdo-write 0x1000:0=1 --sdo-write 0x1010:1=0x65766173 --sdo-read 0x1018:1 --sdo-read 0x1008 --sdo-read 0x2201 "
      "--sdo-read 0x1234 >'" +
      d + "/master.json' 2>'" + d + "/master.err'; echo $? >'" + d +
      "/master.rc'; sleep 0.5; kill -INT $cap; wait $cap; kill -TERM $sim; wait $sim; echo $? >'" + d + "/sim.rc'";
  std::ofstream(dir / "run.sh") << script << "\n";
  ASSERT_EQ(std::system((unshare + " sh '" + d + "/run.sh'").c_str()), 0) << Slurp(dir / "prep.err");

  // The first run: the CoE board's report.
  const nlohmann::json prep = nlohmann::json::parse(Slurp(dir / "prep.json"));
  const nlohmann::json& coe = prep["ecat"]["coe"];
  ASSERT_TRUE(coe.is_object()) << prep["ecat"].dump(1);
  EXPECT_EQ(prep["ecat"]["al_state"], 8);
  EXPECT_EQ(prep["ecat"]["product_code"], "0x00020903");
  EXPECT_EQ(coe["dictionary_init"], true);
  EXPECT_EQ(coe["state_machine_init"], true);
  EXPECT_FALSE(coe["0x100A"].get<std::string>().empty());
  EXPECT_TRUE(coe["0x1018:4"].is_string());
  EXPECT_TRUE(coe["0x6041"].is_string());
  EXPECT_TRUE(coe["0x6061"].is_number());

  ASSERT_EQ(Slurp(dir / "master.rc"), "0\n") << Slurp(dir / "master.err") << Slurp(dir / "master.json");
  const nlohmann::json m = nlohmann::json::parse(Slurp(dir / "master.json"));
  EXPECT_EQ(m["states"], nlohmann::json::array({2, 4, 8, 1})) << m.dump(1);
  // The default assignment and its 19 output and 25 input bytes, read over SDO.
  EXPECT_EQ(m["process_data"]["outputs"], 19);
  EXPECT_EQ(m["process_data"]["inputs"], 25);
  const nlohmann::json& downloads = m["coe"]["downloads"];
  const nlohmann::json& uploads = m["coe"]["uploads"];
  // The 1004 bytes of the list: 764 with the initiate, the rest in one last segment.
  const nlohmann::json* list = Find(downloads, "0x2201:0");
  ASSERT_TRUE(list) << downloads.dump(1);
  EXPECT_TRUE((*list)["abort"].is_null()) << list->dump();
  EXPECT_EQ((*list)["transfer"], "segmented");
  EXPECT_EQ((*list)["commands"], nlohmann::json::array({"0x21", "0x01"}));
  const nlohmann::json* device = Find(downloads, "0x1000:0");
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)["abort"], "0x06010002");  // read only
  // "save" to 0x1010:1
  const nlohmann::json* store = Find(downloads, "0x1010:1");
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)["abort"].is_null()) << store->dump();
  EXPECT_EQ((*store)["transfer"], "expedited");
  for (const char* state : {"PreOp", "Op"}) {
    SCOPED_TRACE(state);
    const nlohmann::json* vendor = Find(uploads, "0x1018:1", state);
    const nlohmann::json* name = Find(uploads, "0x1008:0", state);
    const nlohmann::json* back = Find(uploads, "0x2201:0", state);
    const nlohmann::json* none = Find(uploads, "0x1234:0", state);
    ASSERT_TRUE(vendor && name && back && none) << uploads.dump(1);
    EXPECT_EQ((*vendor)["transfer"], "expedited");
    EXPECT_TRUE((*vendor)["abort"].is_null());
    EXPECT_EQ((*vendor)["bytes"], 4);
    EXPECT_EQ((*name)["transfer"], "normal");
    EXPECT_GT((*name)["bytes"].get<int>(), 4);
    EXPECT_EQ((*back)["transfer"], "segmented");
    EXPECT_EQ((*back)["value"], ListHex(1000));
    EXPECT_EQ((*none)["abort"], "0x06020000");
  }

  // What tshark's EtherCAT decoder shows on the master's end of the pair: a
  // request in the frame that writes it and in that frame's return, an
  // answer in the frame that reads it.
  const fs::path pcap = dir / "vm.pcap";
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsiu && ecat_mailbox.coe.sdoidx == 0x1018"), 4);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsiu_expedited == 1 && ecat_mailbox.coe.sdoidx == 0x1018"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsiu_expedited == 0 && ecat_mailbox.coe.sdoidx == 0x1008"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsid && ecat_mailbox.coe.sdoidx == 0x2201"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsds.lastseg == 1"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsds"), 1);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsus"), 2);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.coe.abortcode == 0x06020000"), 2);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.coe.abortcode == 0x06010002"), 1);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning || ecat_mailbox.coe.invalid"), 0);

  // The drive's side: its report after SIGTERM counts the SDO requests and the aborts by code.
  EXPECT_EQ(Slurp(dir / "sim.rc"), "143\n") << Slurp(dir / "sim.err");
  const nlohmann::json r = nlohmann::json::parse(Slurp(dir / "sim.json"));
  const nlohmann::json& sdo = r["ecat"]["coe"]["sdo"];
  EXPECT_GE(sdo["uploads"].get<int>(), 8) << sdo.dump(1);
  EXPECT_GE(sdo["downloads"].get<int>(), 3);
  EXPECT_EQ(sdo["aborts_by_code"]["0x06020000"], 2);
  EXPECT_EQ(sdo["aborts_by_code"]["0x06010002"], 1);
  EXPECT_EQ(sdo["aborts"], 3);
  EXPECT_EQ(r["ecat"]["coe"]["dictionary"]["stores"], 1);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
