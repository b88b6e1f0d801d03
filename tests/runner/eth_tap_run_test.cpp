// drive-sim with the drive's Ethernet on a TAP device in a network namespace
// the test makes (nothing leaves it): the host's own tools reach the drive's
// IP services. Over EtherCAT the master's EoE port gives the drive its
// address; ping, tools/eth-client (scan, set IP, the framed message service),
// socat (frames over segments) and tshark on the device. Over VARAN the
// manager's Ethernet channel: scan, set IP, UDP 2000 and the framed service.
// Skipped with a message where no namespace can be made. Not repeatable bit
// for bit: the tools run on the wall clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

using runner_test::Ok;
using runner_test::Slurp;
json Parse(const fs::path& p) {
  const std::string t = Slurp(p);
  return json::parse(t, nullptr, false);
}

void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint32_t Le32(const std::string& b, std::size_t o) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[o + std::size_t(i)]);
  return v;
}
// A framed-service read of S-0-0001's value with a marker.
Bytes ReadFrame(std::uint32_t marker) {
  Bytes h(44, 0);
  auto at = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[o + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  at(24, 0x10420000);
  at(32, marker);
  at(36, 16);
  Bytes f;
  Put32(f, 0xBADBADFF);
  Put32(f, 44 + 16);
  f.insert(f.end(), h.begin(), h.end());
  Put32(f, 0);
  Put32(f, 1);
  Put32(f, 7 << 16);  // parameter set 0, element 7
  Put32(f, 0);
  Put32(f, 0xFFBADBAD);
  return f;
}
void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// The markers of the answers in a stream of frames.
std::vector<std::uint32_t> Markers(const std::string& s) {
  std::vector<std::uint32_t> m;
  for (std::size_t at = 0; at + 12 <= s.size();) {
    const std::uint32_t len = Le32(s, at + 4);
    if (Le32(s, at) != 0xBADBADFF || at + len + 12 > s.size()) break;
    m.push_back(Le32(s, at + 8 + 32));
    at += len + 12;
  }
  return m;
}

// A namespace for the test, or why not.
struct Namespace {
  std::string unshare, why;
  Namespace() {
    unshare = runner_test::Unshare();
    if (!Ok(unshare + " ip tuntap add dev probe0 mode tap"))
      why = "no network namespace with a TAP device can be made here (" + unshare + ")";
  }
};

struct TapRun {
  fs::path dir;
  explicit TapRun(const std::string& name) {
    dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
  }
  ~TapRun() { fs::remove_all(dir); }
  std::string d() const { return dir.string(); }
  // The access settings: the login and the set-IP id, from standard input.
  bool AccessSettings() const {
    return Ok("printf 'user=bench\\npassword=pw-1\\nset_ip_id=ip-id-7\\n' | python3 " + std::string(DRIVE_TOOLS_DIR) +
              "/access-settings -o '" + d() + "/state/access_settings.bin'");
  }
  // Runs the script in the namespace; its shell's exit code.
  int Run(const Namespace& ns, const std::string& script) const {
    std::ofstream(dir / "run.sh") << script << "\n";
    return std::system((ns.unshare + " sh '" + d() + "/run.sh' >'" + d() + "/run.out' 2>&1").c_str());
  }
  json At(const std::string& file) const { return Parse(dir / file); }
};

// The client with its bounded waits, on the device.
std::string Client(const std::string& dev, const char* timeout = "3") {
  return "python3 " + std::string(DRIVE_TOOLS_DIR) + "/eth-client --iface " + dev + " --timeout " + timeout;
}
const char* const kSecrets = "printf 'user=bench\\npassword=pw-1\\n'";

// The first answer of a list, or null.
json First(const json& list) { return list.is_array() && !list.empty() ? list[0] : json(); }

TEST(DriveSimEthTap, TheHostsToolsReachTheDriveOverEoe) {
  const Namespace ns;
  if (!ns.why.empty()) GTEST_SKIP() << ns.why << ": the EoE TAP test is skipped";
  TapRun r("drive_sim_eoe_tap");
  ASSERT_TRUE(r.AccessSettings());
  const std::string d = r.d();
  WriteBytes(r.dir / "two.bin", [] {
    Bytes a = ReadFrame(11), b = ReadFrame(12);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }());
  const Bytes f = ReadFrame(13);
  WriteBytes(r.dir / "p1.bin", Bytes(f.begin(), f.begin() + 5));
  WriteBytes(r.dir / "p2.bin", Bytes(f.begin() + 5, f.begin() + 45));
  WriteBytes(r.dir / "p3.bin", Bytes(f.begin() + 45, f.end()));
  const std::string c = Client("eoe0");
  const std::string q = Client("eoe0", "1");  // scans wait this long for further answers
  const std::string script =
      "set -u; cd '" + d + "'; ip link set lo up; " + std::string(DRIVE_SIM) +
      " --state state --seconds 900 --ecat-master --ecat-coe --eoe-tap eoe0 --eoe-ip 10.7.0.10/24 --report json "
      ">sim.json 2>sim.err & sim=$!; "
      "for i in $(seq 300); do ip link show eoe0 >/dev/null 2>&1 && break; sleep 0.1; done; "
      "ip addr add 10.7.0.2/24 dev eoe0; ip link set eoe0 up; "
      "tshark -i eoe0 -w cap.pcapng -q >tshark.out 2>&1 & ts=$!; "
      // tshark takes a while to start on a loaded machine: the exchanges begin once it captures
      // (its file has its header).
      "for i in $(seq 300); do [ -s cap.pcapng ] && break; sleep 0.1; done; "
      // The drive answers once it is past PreOp's set-up and has its address.
      "for i in $(seq 90); do ping -c1 -W1 10.7.0.10 >/dev/null 2>&1 && break; done; "
      "ping -c3 -i0.3 -W2 10.7.0.10 >ping.txt 2>&1; echo $? >ping.rc; " +
      q + " scan >scan_bc.json; " + q + " scan --to 10.7.0.10 >scan_uc.json; " + q +
      " scan --group varan >scan_group.json; " + q + " scan --size 27 >scan_27.json; " +
      "ser=$(python3 -c \"import json;print(json.load(open('scan_uc.json'))[0]['serial'])\"); "
      "mac=$(python3 -c \"import json;print(json.load(open('scan_uc.json'))[0]['mac'])\"); "
      "echo set_ip_id=ip-id-7 | " +
      q + " set-ip --serial \"$ser\" --mac 02:00:00:00:00:99 --ip 10.7.0.11 --mask 255.255.255.0 >setip_mac.json; " +
      "echo set_ip_id=ip-id-7 | " + c +
      " set-ip --serial \"$ser\" --mac \"$mac\" --ip 10.7.0.11 --mask 255.255.255.0 >setip_good.json; "
      "sleep 1; " +
      q + " scan --to 10.7.0.11 >scan_new.json; " + "for i in 1 2 3 4 5; do echo set_ip_id=ip-id-8 | " + c +
      " --timeout 0.5 set-ip --serial \"$ser\" --mac \"$mac\" --ip 10.7.0.12 --mask 255.255.255.0 >setip_wrong$i.json; "
      "done; echo set_ip_id=ip-id-7 | " +
      q + " set-ip --serial \"$ser\" --mac \"$mac\" --ip 10.7.0.12 --mask 255.255.255.0 >setip_locked.json; " +
      kSecrets + " | " + c +
      " amsg 10.7.0.11 read:S-0-0001 login:tap-test read:S-0-0001 read:S-0-0001:2 write:S-0-0001=d007 "
      "read:S-0-0001 sdo-read:0x1018:1 sdo-write:0x2026:0=87d61200 sdo-read:0x2026:0 od-list obj-desc:0x6041 "
      "entry-desc:0x1018:1 logout read:S-0-0001 >amsg.json 2>amsg.err; " +
      kSecrets + " | " + c + " amsg 10.7.0.11 login:left-open >amsg_open.json 2>&1; " + c +
      " amsg 10.7.0.11 read:S-0-0001 >amsg_reconnect.json 2>&1; "
      // Two frames in one segment, one in three.
      "(cat two.bin; sleep 0.5; cat p1.bin; sleep 0.3; cat p2.bin; sleep 0.3; cat p3.bin; sleep 1.5) | "
      "timeout 10 socat -t 2 - TCP:10.7.0.11:50001,nodelay >segs.bin 2>socat.err; "
      "sleep 0.5; kill -INT $ts; wait $ts; kill -TERM $sim; wait $sim; echo $? >sim.rc";
  ASSERT_EQ(r.Run(ns, script), 0) << Slurp(r.dir / "run.out");
  const std::string diag = Slurp(r.dir / "run.out") + Slurp(r.dir / "sim.err");

  // ping over EoE.
  EXPECT_EQ(Slurp(r.dir / "ping.rc"), "0\n") << Slurp(r.dir / "ping.txt") << diag;
  // The scans: broadcast and unicast answered, another group and 27 bytes not.
  const json bc = First(r.At("scan_bc.json"));
  ASSERT_TRUE(bc.is_object()) << Slurp(r.dir / "scan_bc.json") << diag;
  EXPECT_EQ(bc["from"], "10.7.0.10");
  EXPECT_EQ(bc["state"], 0);  // no TCP connection
  EXPECT_EQ(bc["mask"], "255.255.255.0");
  EXPECT_EQ(bc["group"], 0x200);
  EXPECT_EQ(bc["version"], 1);
  EXPECT_FALSE(bc["firmware"].get<std::string>().empty());
  EXPECT_EQ(First(r.At("scan_uc.json"))["mac"], bc["mac"]);
  EXPECT_EQ(r.At("scan_group.json"), json::array());
  EXPECT_EQ(r.At("scan_27.json"), json::array());
  // Set IP: a wrong MAC selects no drive; the good id answers (result 1) and
  // the drive moves; five wrong ids lock the check, the good one then too.
  EXPECT_TRUE(r.At("setip_mac.json").is_null());
  const json good = r.At("setip_good.json");
  ASSERT_TRUE(good.is_object()) << Slurp(r.dir / "setip_good.json");
  EXPECT_EQ(good["command"], 32);
  EXPECT_EQ(good["result"], 1);
  EXPECT_EQ(good["mac"], bc["mac"]);
  EXPECT_EQ(First(r.At("scan_new.json"))["from"], "10.7.0.11");
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(r.At("setip_wrong" + std::to_string(i) + ".json").is_null()) << i;
  EXPECT_TRUE(r.At("setip_locked.json").is_null());

  // The framed service on the CoE drive: locked before the login, the login,
  // a value and a name, a value written and read back, CoE objects written
  // and read, the object list and descriptions, the logout, locked again.
  const json a = r.At("amsg.json");
  ASSERT_TRUE(a.is_array() && a.size() == 14) << Slurp(r.dir / "amsg.json") << Slurp(r.dir / "amsg.err");
  auto answer = [&](std::size_t i) -> const json& { return a[i]["answer"]; };
  EXPECT_EQ(answer(0)["status"], 23);
  EXPECT_EQ(answer(1)["status"], 0);
  EXPECT_EQ(answer(1)["login_status"], 1);
  EXPECT_EQ(answer(1)["connected_ip"], "10.7.0.2");
  EXPECT_EQ(answer(2)["status"], 0);
  EXPECT_EQ(answer(2)["data"].get<std::string>().size(), 4u);  // 16 bits
  EXPECT_EQ(answer(3)["status"], 0);
  EXPECT_GT(answer(3)["size"].get<int>(), 20);
  EXPECT_EQ(answer(4)["status"], 0) << answer(4).dump();
  EXPECT_EQ(answer(5)["data"], "d007");  // 2000 written, read back
  EXPECT_EQ(answer(6)["status"], 0);
  EXPECT_EQ(answer(6)["data"].get<std::string>().size(), 8u);
  EXPECT_EQ(answer(7)["status"], 0) << answer(7).dump();
  EXPECT_EQ(answer(8)["data"], "87d61200");  // S-0-0038 as 0x2026: 1234567
  EXPECT_EQ(answer(9)["status"], 0);
  const json objects = answer(9)["objects"];
  EXPECT_NE(std::find(objects.begin(), objects.end(), "0x6041"), objects.end()) << answer(9).dump();
  EXPECT_EQ(answer(10)["index"], "0x6041");
  EXPECT_FALSE(answer(10)["name"].get<std::string>().empty());
  EXPECT_EQ(answer(11)["status"], 0);
  EXPECT_EQ(answer(12)["connection"], "tap-test");
  EXPECT_EQ(answer(13)["status"], 23);
  // A connection left logged in: the next one starts without the login.
  EXPECT_EQ(r.At("amsg_open.json")[0]["answer"]["status"], 0);
  EXPECT_EQ(r.At("amsg_reconnect.json")[0]["answer"]["status"], 23);
  // socat: two frames in one segment and one in three, all answered in order.
  EXPECT_EQ(Markers(Slurp(r.dir / "segs.bin")), (std::vector<std::uint32_t>{11, 12, 13})) << Slurp(r.dir / "socat.err");

  // tshark on the device saw the exchanges.
  const fs::path cap = r.dir / "cap.pcapng";
  auto count = [&](const std::string& filter) {
    const std::string out = d + "/count.txt";
    if (std::system(("tshark -r '" + cap.string() + "' -Y '" + filter + "' >'" + out + "' 2>/dev/null").c_str()) != 0)
      return -1;
    std::ifstream in(out);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  EXPECT_GE(count("icmp.type == 0 && ip.src == 10.7.0.10"), 3) << Slurp(r.dir / "tshark.out");
  EXPECT_GE(count("udp.srcport == 40000"), 3);  // scan and set-IP answers
  EXPECT_GE(count("tcp.srcport == 50001 && tcp.len > 0"), 8);

  // The drive's side: its report after SIGTERM.
  EXPECT_EQ(Slurp(r.dir / "sim.rc"), "143\n") << diag;
  const json rep = r.At("sim.json");
  ASSERT_TRUE(rep.is_object()) << diag;
  const json& tap = rep["ecat"]["master"]["eoe_tap"];
  EXPECT_EQ(tap["set_ip_result"], 0);
  EXPECT_GT(tap["frames_in"].get<int>(), 20);
  EXPECT_GT(tap["frames_out"].get<int>(), 20);
  EXPECT_EQ(tap["fragments_out_of_order"], 0);
  const json& e = rep["netx"]["sysfw"]["eth_supp"];
  EXPECT_GE(e["scans"].get<int>(), 3) << e.dump(1);
  EXPECT_EQ(e["set_ips"], 1);
  EXPECT_GE(e["set_ips_refused"].get<int>(), 5);
  EXPECT_GE(e["logins"].get<int>(), 2);
  const json& ip = rep["netx"]["sysfw"]["access"]["checks"]["set_ip"];
  EXPECT_EQ(ip["lockouts"], 1) << ip.dump();
  EXPECT_GE(ip["refused_while_locked"].get<int>(), 1);
}

// A new VARAN drive (its address from the identification image) found by
// the broadcast scan, given an address by set IP, then UDP 2000 and the
// framed service at the new address.
TEST(DriveSimEthTap, TheHostsToolsReachAVaranDriveThroughTheManager) {
  const Namespace ns;
  if (!ns.why.empty()) GTEST_SKIP() << ns.why << ": the VARAN TAP test is skipped";
  TapRun r("drive_sim_varan_tap");
  ASSERT_TRUE(r.AccessSettings());
  const std::string c = Client("vrn0"), q = Client("vrn0", "1");
  const std::string script =
      "set -u; cd '" + r.d() + "'; ip link set lo up; " + std::string(DRIVE_SIM) +
      " --state state --seconds 900 --varan-manager --varan-tap vrn0 --report json >sim.json 2>sim.err & sim=$!; "
      "for i in $(seq 300); do ip link show vrn0 >/dev/null 2>&1 && break; sleep 0.1; done; "
      "ip addr add 10.7.0.2/24 dev vrn0; ip link set vrn0 up; "
      "for i in $(seq 60); do " +
      q + " scan --group varan >scan.json; grep -q from scan.json && break; done; " + q +
      " scan --group ecat >scan_ecat.json; "
      "ser=$(python3 -c \"import json;print(json.load(open('scan.json'))[0]['serial'])\"); "
      "mac=$(python3 -c \"import json;print(json.load(open('scan.json'))[0]['mac'])\"); "
      "echo set_ip_id=ip-id-7 | " +
      q + " set-ip --serial \"$ser\" --mac \"$mac\" --ip 10.7.0.20 --mask 255.255.255.0 >setip.json; " +
      "for i in $(seq 20); do " + q +
      " scan --group varan --to 10.7.0.20 >scan_new.json; grep -q from scan_new.json && break; done; " + c +
      " bootstrap 10.7.0.20 version >boot_version.json; " + c + " bootstrap 10.7.0.20 switch >boot_switch.json; " + q +
      " bootstrap 10.7.0.20 'Send firmware versio' >boot_short.json; " + kSecrets + " | " + c +
      " amsg 10.7.0.20 login:varan read:S-0-0001 logout >amsg.json 2>amsg.err; "
      "ping -c2 -W2 10.7.0.20 >ping.txt 2>&1; echo $? >ping.rc; "
      "kill -TERM $sim; wait $sim; echo $? >sim.rc";
  ASSERT_EQ(r.Run(ns, script), 0) << Slurp(r.dir / "run.out");
  const std::string diag = Slurp(r.dir / "run.out") + Slurp(r.dir / "sim.err");

  const json found = First(r.At("scan.json"));
  ASSERT_TRUE(found.is_object()) << Slurp(r.dir / "scan.json") << diag;
  EXPECT_EQ(found["group"], 0x300);
  EXPECT_EQ(r.At("scan_ecat.json"), json::array());
  const json moved = First(r.At("scan_new.json"));
  ASSERT_TRUE(moved.is_object()) << Slurp(r.dir / "setip.json") << diag;
  EXPECT_EQ(moved["from"], "10.7.0.20");
  EXPECT_EQ(moved["mac"], found["mac"]);
  // UDP 2000: the version answer (9 bytes: 2, the version words, the
  // product code), the switch refused with the PLL locked, a text one byte
  // short unanswered.
  const json v = r.At("boot_version.json");
  ASSERT_TRUE(v["hex"].is_string()) << v.dump() << diag;
  const std::string hex = v["hex"];
  ASSERT_EQ(hex.size(), 18u);
  EXPECT_EQ(hex.substr(0, 2), "02");
  EXPECT_EQ(std::stoul(hex.substr(16, 2) + hex.substr(14, 2) + hex.substr(12, 2) + hex.substr(10, 2), nullptr, 16),
            found["product_code"].get<unsigned long>());
  EXPECT_EQ(r.At("boot_switch.json")["answer"], "Boot-strap state not allowed");
  EXPECT_TRUE(r.At("boot_short.json")["answer"].is_null());
  EXPECT_FALSE(r.At("boot_short.json").contains("hex"));
  // The framed service over VARAN.
  const json a = r.At("amsg.json");
  ASSERT_TRUE(a.is_array() && a.size() == 3) << Slurp(r.dir / "amsg.json") << Slurp(r.dir / "amsg.err");
  EXPECT_EQ(a[0]["answer"]["status"], 0);
  EXPECT_EQ(a[0]["answer"]["login_status"], 1);
  EXPECT_EQ(a[1]["answer"]["status"], 0);
  EXPECT_EQ(a[2]["answer"]["connection"], "varan");
  EXPECT_EQ(Slurp(r.dir / "ping.rc"), "0\n") << Slurp(r.dir / "ping.txt");

  EXPECT_EQ(Slurp(r.dir / "sim.rc"), "143\n") << diag;
  const json rep = r.At("sim.json");
  ASSERT_TRUE(rep.is_object()) << diag;
  EXPECT_EQ(rep["varan"]["manager"]["al_status"], 8);
  const json& tap = rep["varan"]["tap"];
  EXPECT_GT(tap["frames_in"].get<int>(), 10) << tap.dump();
  EXPECT_GT(tap["frames_out"].get<int>(), 10);
  EXPECT_EQ(tap["write_errors"], 0);
  const json& s = rep["netx"]["sysfw"];
  EXPECT_EQ(s["eth_supp"]["address"], "10.7.0.20");
  EXPECT_EQ(s["eth_supp"]["set_ips"], 1);
  EXPECT_GE(s["varan"]["udp2000_frames"].get<int>(), 2);
  EXPECT_EQ(s["varan"]["udp2000_state"], "init");
  EXPECT_GE(s["varan"]["image_stores"].get<int>(), 1);  // the address in entry 11, stored
}

}  // namespace
