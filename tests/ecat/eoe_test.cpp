// Ethernet over the mailbox through the test master: the master's Set IP
// Parameter with flag subsets and refused values, frames in one and in
// several fragments answered by the drive's IP stack (ARP, ping), the
// fragment checks by their mailbox errors, the drive's own fragments, the
// device scan and the set-IP datagram with a good, a wrong and no access
// id, and tshark's reading of the frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/AccessSettings.h"
#include "tests/drivers/eth_frames.h"
#include "tests/drivers/eoe_fragments.h"
#include "tests/ecat/ecat_board.h"
#include "tests/ecat/tshark.h"

namespace {

using namespace eth_test;
using sysfw::stEoeCount;
using sysfw::stEthSupp;

// The bytes step by 13 modulo 256, so seed 1 gives 1, 14, 27 and so on. As 13 is odd, the sequence
// repeats only after 256 bytes. Another seed shifts the values, which tells one payload from
// another.
Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 13);
  return b;
}
// Code 0, a zero checksum field, the identifier 0x1234 and the sequence number high byte first.
// The checksum goes in last because it is summed over header and data while its own field is still
// zero.
Bytes Icmp(std::uint8_t type, std::uint16_t seq, const Bytes& data) {
  Bytes m{type, 0, 0, 0, 0x12, 0x34, std::uint8_t(seq >> 8), std::uint8_t(seq)};
  m = Cat(m, data);
  Be16(m, 2, Sum(m));
  return m;
}
// The offsets assume an Ethernet header of 14 bytes and an IP header of 20 without options: 23 is
// the IP protocol, 34 the ICMP type, and 42 the end of the ICMP header. The size test comes first
// so that no index runs past a short frame.
bool IsIcmpReply(const Bytes& f) { return f.size() >= 42 && Rd16(f, 12) == 0x0800 && f[23] == 1 && f[34] == 0; }
// 42 bytes are the Ethernet header plus an ARP packet of 28; the operation stands at 14 + 6 = 20,
// and 2 means reply.
bool IsArpReply(const Bytes& f) { return f.size() >= 42 && Rd16(f, 12) == 0x0806 && Rd16(f, 20) == 2; }
// Offset 36 is the destination port, behind the source port at 34.
bool IsUdpTo(const Bytes& f, std::uint16_t port) {
  return f.size() >= 42 && Rd16(f, 12) == 0x0800 && f[23] == 17 && Rd16(f, 36) == port;
}
// Call it only for a frame that passed IsUdpTo. The length comes from the UDP header, less its own
// 8 bytes, and not from the frame size, so padding behind a short datagram is left out.
Bytes UdpData(const Bytes& f) { return Part(f, 42, Rd16(f, 38) - 8u); }

// All reading of the drive's mailbox runs through Await, which sorts what arrives into errors,
// results and frames. The other helpers only differ in what they clear before and look at after
// it.
struct EoeBench : EcatBench {
  explicit EoeBench(sim::BoardConfig cfg = Sysfw()) : EcatBench(cfg) {}
  // The mailbox sync managers have to be set before PreOp (state 2) is requested. PreOp alone is
  // not enough for the tests: the Ethernet module finishes its own initialisation later, so that
  // is awaited too.
  bool Start() {
    if (!Boot()) return false;
    master->ConfigureMailboxes();
    if (master->RequestState(2) != 2) return false;
    return WaitUntil([] { return stEthSupp.stModul.boModulInit != 0; }, sim::Seconds(2));
  }

  bool Send(const Bytes& b, int lengthField = -1) {
    // The write can fail while the drive has not yet emptied its mailbox, so it is tried up to 200
    // times with 1 ms between. False means that no try succeeded.
    for (int i = 0; i < 200; ++i) {
      if (master->MbxWrite(2, b, -1, lengthField)) return true;
      master->wait(sim::Ms(1));
    }
    return false;
  }
  // A frame in fragments of `piece` bytes (a multiple of 32), as a master cuts it.
  bool SendFrame(const Bytes& frame, std::size_t piece = 768, std::uint8_t frameNo = 1) {
    // A fragment that cannot be sent ends the frame at once; the fragments before it have already
    // reached the drive.
    for (const Bytes& m : EoeFragments(frame, piece, frameNo))
      if (!Send(m)) return false;
    return true;
  }

  // What came from the drive: frames put together from its fragments (with
  // each fragment's header words and size), mailbox errors and Set IP results.
  struct Out {
    Bytes frame;
    // w1, w2 and sizes grow together: index i in each of them belongs to fragment i of the frame.
    std::vector<std::uint16_t> w1, w2;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::uint16_t> errors, results;
  // This lives in the bench and not in Await, so a frame whose fragments are spread over two calls
  // is still completed by the second one.
  Out collecting;

  bool Await(bool (*pred)(const Bytes&), Out* got = nullptr, sim::Time timeout = sim::Ms(300)) {
    // Adapts a check on the plain frame bytes, such as IsIcmpReply, to the overload that sees the
    // fragment headers as well.
    return Await([pred](const Out& o) { return pred(o.frame); }, got, timeout);
  }
  // Reads the drive's mailboxes until `pred` holds for a frame it sent or
  // the time is over.
  bool Await(const std::function<bool(const Out&)>& pred, Out* got = nullptr, sim::Time timeout = sim::Ms(300)) {
    // The timeout counts turns of 1 ms, including those in which a mailbox was read, so 300 ms
    // means at most 300 reads.
    for (sim::Time waited = 0; waited < timeout; waited += sim::Ms(1)) {
      sim::EcatMaster::Mailbox m;
      if (!master->MbxRead(m, sim::Ms(1))) continue;
      // Mailbox type 0 is an error reply, with its code in the second word. It is only noted here:
      // an error does not end the wait, so callers look at errors afterwards.
      if (m.type == 0 && m.data.size() >= 4) {
        errors.push_back(Le16(m.data, 2));
        continue;
      }
      if (m.type != 2 || m.data.size() < 4) continue;
      const std::uint16_t w1 = Le16(m.data, 0), w2 = Le16(m.data, 2);
      // The low four bits of the first word are the EoE frame type. Type 3 answers a Set IP
      // request and has the result where a fragment has its number and offset.
      if ((w1 & 0xF) == 3) {
        results.push_back(w2);
        continue;
      }
      if ((w1 & 0xF) != 0) continue;
      // Fragment number 0 opens a new frame and throws away whatever an unfinished one had left.
      if ((w2 & 0x3F) == 0) collecting = {};
      collecting.w1.push_back(w1);
      collecting.w2.push_back(w2);
      collecting.sizes.push_back(m.data.size() - 4);
      collecting.frame.insert(collecting.frame.end(), m.data.begin() + 4, m.data.end());
      // Bit 8 marks the last fragment; until it is seen the frame is not shown to pred.
      if ((w1 & 0x100) == 0) continue;
      // The frame is moved aside and the collector emptied before pred is asked, so a frame that
      // pred rejects leaves nothing behind for the next one. Rejected frames are still kept in
      // frames.
      const Out o = collecting;
      collecting = {};
      frames.push_back(o.frame);
      if (pred(o)) {
        if (got) *got = o;
        return true;
      }
    }
    return false;
  }
  // Everything the drive sends within the time.
  void Drain(sim::Time t = sim::Ms(30)) {
    // The check never holds, so the whole time is used up. Errors and results that arrive
    // meanwhile are still recorded.
    Await([](const Out&) { return false; }, nullptr, t);
  }
  // The next mailbox error or Set IP result within the time; -1 for none.
  int NextError(sim::Time t = sim::Ms(50)) {
    // Clearing first means that the value returned arrived during this call. The wait goes in
    // slices of 5 ms and ends after the slice that brought an error, so a refusal is reported
    // without using up the full time.
    errors.clear();
    for (sim::Time w = 0; w < t && errors.empty(); w += sim::Ms(5))
      Await([](const Out&) { return false; }, nullptr, sim::Ms(5));
    return errors.empty() ? -1 : errors.front();
  }
  int SetIp(const Bytes& req) {
    // Returns the drive's result word, 0x10000 plus the code for a mailbox error (error 8 gives
    // 0x10008), -1 when nothing came within about 5 s, and -2 when the request could not be sent.
    results.clear();
    errors.clear();
    if (!Send(req)) return -2;
    // The stored addresses go to the EEPROM first: this takes a while.
    for (int i = 0; i < 1000 && results.empty() && errors.empty(); ++i)
      Await([](const Out&) { return false; }, nullptr, sim::Ms(5));
    // An error takes precedence over a result if both arrived.
    if (!errors.empty()) return 0x10000 | errors.front();
    return results.empty() ? -1 : results.front();
  }

  // The peer known to the drive's stack (an ARP request it answers).
  bool Known() { return Send(Fragment(W1(0, true), W2(0, 2, 3), Arp(1, kDriveIp))) && Await(IsArpReply); }
  // Read straight from the drive's settings in memory, so the tests compare what is in effect and
  // not what the answer claimed.
  Bytes Address() const {
    const auto& s = stEthSupp.stIpSettings;
    return {s.byIpAddr[0], s.byIpAddr[1], s.byIpAddr[2], s.byIpAddr[3]};
  }
  Bytes Mask() const {
    const auto& s = stEthSupp.stIpSettings;
    return {s.byNetMask[0], s.byNetMask[1], s.byNetMask[2], s.byNetMask[3]};
  }
  std::vector<Bytes> frames;
};

// The master sets the address with flag subsets; refused values change nothing.
TEST(Eoe, SetIpParameterWithFlagSubsets) {
  EoeBench b;
  ASSERT_TRUE(b.Start());
  const Bytes gw{10, 7, 0, 1};
  struct Row {
    const char* what;
    Bytes request;
    int result;  // 0x1xxxx: a mailbox error
    Bytes ip, mask;
  };
  const Row rows[] = {
      {"all flags", SetIpRequest(0x3F, {10, 7, 0, 9}, {255, 255, 0, 0}, gw), 0, {10, 7, 0, 9}, {255, 255, 0, 0}},
      {"address and mask",
       SetIpRequest(0x06, {10, 7, 0, 10}, {255, 255, 255, 0}),
       0,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
      {"gateway only", SetIpRequest(0x08, {}, {}, {10, 7, 0, 254}), 0, {10, 7, 0, 10}, {255, 255, 255, 0}},
      {"no address with a DNS server: no DHCP",
       SetIpRequest(0x12, {0, 0, 0, 0}),
       0x0202,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
      {"loopback address", SetIpRequest(0x02, {127, 0, 0, 1}), 1, {10, 7, 0, 10}, {255, 255, 255, 0}},
      {"multicast address", SetIpRequest(0x02, {224, 0, 0, 1}), 1, {10, 7, 0, 10}, {255, 255, 255, 0}},
      {"broadcast address", SetIpRequest(0x02, {255, 255, 255, 255}), 1, {10, 7, 0, 10}, {255, 255, 255, 0}},
      {"address 0.0.0.0", SetIpRequest(0x02, {0, 0, 0, 0}), 1, {10, 7, 0, 10}, {255, 255, 255, 0}},
      {"a mask with a hole and a good address",
       SetIpRequest(0x06, {10, 7, 0, 11}, {255, 0, 255, 0}),
       1,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
      {"cut behind the mask",
       Part(SetIpRequest(0x06, {10, 7, 0, 11}, {255, 255, 0, 0}), 0, 22),
       0,
       {10, 7, 0, 11},
       {255, 255, 0, 0}},
      {"a flagged field beyond the request",
       Part(SetIpRequest(0x06, {10, 7, 0, 10}, {255, 255, 255, 0}), 0, 21),
       0x10008,
       {10, 7, 0, 11},
       {255, 255, 0, 0}},
      {"address and mask again",
       SetIpRequest(0x06, {10, 7, 0, 10}, {255, 255, 255, 0}),
       0,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
      {"a time flag",
       [] {
         Bytes r = SetIpRequest(0x02, {10, 7, 0, 12});
         // The header words are little-endian, so this sets bit 10 (0x0400) of the first word.
         r[1] |= 0x04;
         return r;
       }(),
       0x10005,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
      {"a fragment number",
       [] {
         Bytes r = SetIpRequest(0x02, {10, 7, 0, 12});
         // The low byte of the second word holds the fragment number, which has to be 0 in a
         // request.
         r[2] = 1;
         return r;
       }(),
       0x10005,
       {10, 7, 0, 10},
       {255, 255, 255, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(b.SetIp(r.request), r.result);
    // Gives the drive time to apply the values, or to change something it should have left alone,
    // before they are compared.
    b.RunFor(sim::Ms(20));
    EXPECT_EQ(b.Address(), r.ip);
    EXPECT_EQ(b.Mask(), r.mask);
  }
  // The gateway row set 254, and no later row has flag 0x08, so the value must have survived all
  // of them.
  EXPECT_EQ(stEthSupp.stIpSettings.byDefaultGateway[3], 254);
  // The addresses were stored: the DataBase reads them back as lists.
  const auto ip = b.Client().Read(sysfw::IdS(1020), 7);
  ASSERT_EQ(ip.code, 0);
  // The address is read at bytes 48 to 51, so the answer needs at least 52 bytes before Part may
  // look there.
  ASSERT_GE(ip.message.size(), 52u);
  EXPECT_EQ(Part(ip.message, 48, 4), (Bytes{10, 7, 0, 10}));
}

// Frames from the master in one fragment and in several, answered by the
// stack; the drive's frames come as fragments of 768 bytes.
TEST(Eoe, FramesInOneAndInSeveralFragments) {
  EoeBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.SetIp(SetIpRequest(0x06, kDriveIp, {255, 255, 255, 0})), 0);
  b.Drain();
  // With the peer's MAC known to the stack, an echo reply can go out directly without an ARP
  // request of the drive in front of it.
  ASSERT_TRUE(b.Known());
  struct Row {
    const char* what;
    std::size_t payload;  // ICMP echo data
    std::size_t piece;    // fragments from the master
    std::vector<std::size_t> back;
  };
  // The headers add 14 + 20 + 8 = 42 bytes to the echo data: 1000 gives 1042 = 768 + 274, and 1472
  // gives 1514 = 768 + 746. The sizes coming back do not depend on how the master cut its request.
  const Row rows[] = {
      {"one fragment", 100, 768, {142}},
      {"768 and 274", 1000, 768, {768, 274}},
      {"pieces of 96", 1000, 96, {768, 274}},
      {"a whole Ethernet frame", 1472, 768, {768, 746}},
  };
  std::uint16_t seq = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each ping has its own seed, so a reply to an earlier one cannot pass for the current one.
    const Bytes data = Pattern(r.payload, std::uint8_t(seq));
    const Bytes frame = Ip(1, Icmp(8, seq, data));
    ASSERT_TRUE(b.SendFrame(frame, r.piece));
    EoeBench::Out o;
    ASSERT_TRUE(b.Await(IsIcmpReply, &o));
    EXPECT_EQ(Part(o.frame, 42, data.size()), data);
    // The size field checked next counts units of 32 bytes, rounded up: a frame of 1042 bytes
    // gives 33.
    EXPECT_EQ(o.sizes, r.back);
    // Size field in the first, offset 24 in the second; only the last is marked last.
    EXPECT_EQ((o.w2[0] >> 6) & 0x3F, (o.frame.size() + 31) / 32);
    // Behind the first fragment the same six bits hold the offset in units of 32 bytes: 768 / 32 =
    // 24 for fragment 1. The top four bits are the frame number and must be equal in all fragments
    // of one frame.
    for (std::size_t i = 0; i < o.w2.size(); ++i) {
      EXPECT_EQ(o.w2[i] & 0x3F, i);
      if (i > 0) { EXPECT_EQ((o.w2[i] >> 6) & 0x3F, 24 * i); }
      EXPECT_EQ((o.w1[i] & 0x100) != 0, i + 1 == o.w2.size());
      EXPECT_EQ(o.w2[i] >> 12, o.w2[0] >> 12);
    }
    ++seq;
  }
  // SetIp cleared the list at the start, so this covers every mailbox received since then.
  EXPECT_TRUE(b.errors.empty());
}

// A frame of 1536 bytes from the drive: two fragments of 768, size field 48.
TEST(Eoe, TheLargestFrameOfTheDriveGoesOutInTwoFragments) {
  EoeBench b;
  ASSERT_TRUE(b.Start());
  b.Drain();
  const Bytes frame = Pattern(1536, 7);
  ASSERT_TRUE(b.Client().Call([&] {
    void *rd = nullptr, *wr = nullptr;
    UNS16 *rdLen = nullptr, *wrLen = nullptr;
    // The frame is built in the drive's own transmit buffer, which has to be fetched before it can
    // be filled.
    sysfw::EoE_GetAccessPointers(&rd, &rdLen, &wr, &wrLen);
    std::memcpy(wr, frame.data(), frame.size());
    EXPECT_EQ(sysfw::EoE_IpApplication_Req(wr, 1536), 0);
    // State 3 shows the frame still waiting, which is why the next request returns 1. Nothing has
    // been read from the mailbox yet.
    EXPECT_EQ(sysfw::EoE_IpApplication_SendState(), 3);
    EXPECT_EQ(sysfw::EoE_IpApplication_Req(wr, 60), 1);  // one frame at a time
  }));
  // One byte above the largest frame is refused by its length.
  EXPECT_EQ(sysfw::EoE_IpApplication_Req(nullptr, 1537), 1);
  EoeBench::Out o;
  // The whole content is compared, so other frames of the drive that come in between are passed
  // over.
  ASSERT_TRUE(b.Await([&](const EoeBench::Out& x) { return x.frame == frame; }, &o));
  EXPECT_EQ(o.sizes, (std::vector<std::size_t>{768, 768}));
  // 1536 / 32 = 48 is the total size in the first fragment, 768 / 32 = 24 the offset in the
  // second.
  EXPECT_EQ((o.w2[0] >> 6) & 0x3F, 48);
  EXPECT_EQ((o.w2[1] >> 6) & 0x3F, 24);
  EXPECT_EQ(o.w1[0] & 0x100, 0);
  EXPECT_NE(o.w1[1] & 0x100, 0);
  // Back to 0 once both fragments are fetched, so the next frame could be handed over.
  EXPECT_EQ(sysfw::EoE_IpApplication_SendState(), 0);
}

// Fragments refused by their mailbox errors; after each the next frame is taken.
TEST(Eoe, BadFragmentsAreRefusedAndTheNextFrameIsTaken) {
  EoeBench b;
  ASSERT_TRUE(b.Start());
  b.Drain();
  struct Row {
    const char* what;
    std::vector<Bytes> fragments;
    int error;  // -1: none, the frame taken
  };
  const Bytes d32 = Pattern(32), d40 = Pattern(40), d64 = Pattern(64), d768 = Pattern(768);
  // W2 takes the fragment number, then the size (first fragment) or offset (later ones) in units
  // of 32 bytes, then the frame number. After a first fragment of 64 bytes the next offset has to
  // be 2, so 1 is refused. A size field of 49 would mean 1568 bytes. In the row with three
  // fragments, 768 + 768 fill the 1536 bytes exactly and the third one goes beyond.
  const Row rows[] = {
      {"one fragment of 40 bytes", {Fragment(W1(0, true), W2(0, 2, 1), d40)}, -1},
      {"one fragment of 20 bytes", {Fragment(W1(0, true), W2(0, 2, 1), Pattern(20))}, 8},
      {"a second fragment at the wrong offset",
       {Fragment(W1(0, false), W2(0, 4, 1), d64), Fragment(W1(0, true), W2(1, 1, 1), d64)},
       8},
      {"fragment number 0 in the middle",
       {Fragment(W1(0, false), W2(0, 4, 1), d64), Fragment(W1(0, true), W2(0, 2, 1), d64)},
       8},
      {"a middle fragment not a multiple of 32",
       {Fragment(W1(0, false), W2(0, 6, 1), d64), Fragment(W1(0, false), W2(1, 2, 1), d40)},
       8},
      {"a first fragment not a multiple of 32", {Fragment(W1(0, false), W2(0, 4, 1), d40)}, 8},
      {"a first fragment with number 1", {Fragment(W1(0, true), W2(1, 2, 1), d40)}, 5},
      {"a size field of 1", {Fragment(W1(0, true), W2(0, 1, 1), d40)}, 5},
      {"a size field above 1536 bytes", {Fragment(W1(0, true), W2(0, 49, 1), d40)}, 5},
      {"another frame number", {Fragment(W1(0, false), W2(0, 4, 1), d64), Fragment(W1(0, true), W2(1, 2, 2), d32)}, 5},
      {"another port", {Fragment(W1(0, false), W2(0, 4, 1), d64), Fragment(W1(0, true, 1), W2(1, 2, 1), d32)}, 5},
      {"more than 1536 bytes",
       {Fragment(W1(0, false), W2(0, 48, 1), d768), Fragment(W1(0, false), W2(1, 24, 1), d768),
        Fragment(W1(0, true), W2(2, 48, 1), d32)},
       8},
      {"frame type 4", {Fragment(W1(4, true), 0, d32)}, 4},
      {"frame type 6", {Fragment(W1(6, true), 0, d32)}, 4},
      {"frame type 8", {Fragment(W1(8, true), 0, d32)}, 4},
      {"frame type 1", {Fragment(W1(1, true), 0, d32)}, 5},
      {"a header cut short", {Bytes{0, 1}}, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The counter runs on through all rows, so only its growth within a row is compared.
    const std::uint32_t before = stEoeCount.ulFramesIn;
    int error = -1;
    for (const Bytes& f : r.fragments) {
      ASSERT_TRUE(b.Send(f));
      // The mailbox is read after each fragment, and the rest of a row is not sent once one was
      // refused.
      error = b.NextError(sim::Ms(20));
      if (error != -1) break;
    }
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(stEoeCount.ulFramesIn - before, r.error == -1 ? 1u : 0u);
    // The reassembly starts over with the next first fragment.
    ASSERT_TRUE(b.Send(Fragment(W1(0, true), W2(0, 2, 3), d40)));
    EXPECT_EQ(b.NextError(sim::Ms(20)), -1);
    // The good frame adds one to the count of the row: 2 in total if the row's own frame was
    // taken, otherwise 1.
    EXPECT_EQ(stEoeCount.ulFramesIn - before, r.error == -1 ? 2u : 1u);
  }
}

// The settings file with a set-IP id, made by the tool in a state folder.
std::string StateWithSetIpId(const std::string& id) {
  // The process id in the name keeps test processes running at the same time apart. The id is
  // placed in a printf format within single quotes, so it must not contain quotes, percent signs
  // or backslashes. The caller removes the folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("eoe_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cmd = "printf 'set_ip_id=" + id +
                          "\\n' | python3 " DRIVE_TESTS_DIR "/../tools/access-settings -o '" +
                          (dir / "access_settings.bin").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return dir.string();
}

// The text and its zero fill 12 bytes; the size field follows at 12, the group at 16, the
// parameter at 20 and a zero word at 24, which makes 28. The size argument sets both the field and
// the real length.
Bytes ScanRequest(std::uint32_t group, std::uint32_t param, std::size_t size = 28) {
  Bytes b = Text("QDXSCAN_REQ");
  b.push_back(0);
  Put32(b, std::uint32_t(size));
  Put32(b, group);
  Put32(b, param);
  Put32(b, 0);
  b.resize(size, 0);
  return b;
}

// The parts add up to the 77 in the length field: 10 text, 1, 4, 4, serial number 12, MAC 6,
// address 4, mask 4 and id 32.
Bytes SetIpDatagram(const std::string& serial, const Bytes& mac, const Bytes& ip, const Bytes& mask,
                    const std::string& id) {
  Bytes b = Text("QDXDEVCONF");
  b.push_back(48);
  Put32(b, 1);
  Put32(b, 77);
  Bytes s(serial.begin(), serial.end());
  // A shorter serial number is filled with spaces at its end, so the caller has to pass the
  // right-aligned text of SerialText to match the drive.
  s.resize(12, ' ');
  b = Cat(Cat(Cat(Cat(b, s), mac), ip), mask);
  Bytes a(id.begin(), id.end());
  a.resize(32, 0);
  return Cat(b, a);
}

std::string SerialText() {
  // The number is printed as signed. The longest text, -2147483648, has 11 characters, so the
  // padding to 12 cannot become negative.
  std::string s = std::to_string(std::int32_t(sysfw::stApi.ulSerialNumber));
  return std::string(12 - s.size(), ' ') + s;
}

// The device scan and the set-IP datagram over EoE: the scan answers by
// broadcast or to its sender; set IP takes effect only with the drive's
// serial number and MAC and an id that passes the access check.
TEST(Eoe, ScanAndSetIpDatagramsOverTheTunnel) {
  const std::string state = StateWithSetIpId("ip-id-7");
  sim::BoardConfig cfg = EcatBench::Sysfw();
  // The settings file has to exist and its folder be named before the board is built and booted.
  cfg.stateDir = state;
  EoeBench b(cfg);
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.SetIp(SetIpRequest(0x06, kDriveIp, {255, 255, 255, 0})), 0);
  b.Drain();
  ASSERT_TRUE(b.Known());
  const std::uint32_t refusedBefore = sysfw::stEthSuppCount.ulSetIpRefused;

  struct Scan {
    const char* what;
    Bytes request;
    bool answered;
    bool broadcast;
  };
  const Scan scans[] = {
      {"by broadcast", ScanRequest(0x200, 0), true, true},
      {"to the sender", ScanRequest(0x200, 1), true, false},
      {"the VARAN group", ScanRequest(0x300, 0), false, false},
      {"27 bytes", Part(ScanRequest(0x200, 0), 0, 27), false, false},
      {"a size field not the length", ScanRequest(0x200, 0, 32), false, false},
      {"the bare word", Text("QDXSCAN"), false, false},
  };
  for (const Scan& s : scans) {
    SCOPED_TRACE(s.what);
    Bytes req = s.request;
    // The request is 32 bytes long with 32 in its size field; changing the field's low byte to 28
    // makes the two disagree.
    if (std::string(s.what) == "a size field not the length") req[12] = 28;
    ASSERT_TRUE(b.SendFrame(Udp(5000, 40000, req, {10, 7, 0, 255})));
    EoeBench::Out o;
    // For the rows without an answer, 100 ms of silence counts as refusal.
    const bool got = b.Await([](const EoeBench::Out& x) { return IsUdpTo(x.frame, 5000); }, &o, sim::Ms(100));
    ASSERT_EQ(got, s.answered);
    if (!got) continue;
    const Bytes a = UdpData(o.frame);
    ASSERT_EQ(a.size(), 106u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 7), "QDXSCAN");
    // The parameter of the request shows in the destination MAC: 0 asks for a broadcast, 1 for an
    // answer to the sender alone.
    EXPECT_EQ(Part(o.frame, 0, 6) == kBroadcastMac, s.broadcast);
    EXPECT_EQ(Le32(a, 12), 1u);
    EXPECT_EQ(Part(a, 16, 4), (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(Part(a, 20, 6), kDriveMac);
    EXPECT_EQ(std::string(a.begin() + 26, a.begin() + 38), SerialText());
    EXPECT_NE(a[38], 0);  // the firmware version text
    EXPECT_EQ(Le32(a, 94), 0x200u);
    EXPECT_EQ(Le32(a, 98), sysfw::stApi.ulProductCode);
    EXPECT_EQ(Part(a, 102, 4), (Bytes{4, 2, 2, 0}));
  }

  struct SetIpRow {
    const char* what;
    Bytes datagram;
    bool answered;
    Bytes ip;
  };
  const Bytes mask{255, 255, 255, 0};
  // Each refused row spoils one thing only: MAC, serial number, id or length, where 76 is one byte
  // short of 77. The good datagram has to come last because it changes the address the others
  // expect.
  const SetIpRow rows[] = {
      {"a wrong MAC", SetIpDatagram(SerialText(), kPeerMac, {10, 7, 0, 20}, mask, "ip-id-7"), false, kDriveIp},
      {"a wrong serial number", SetIpDatagram("         999", kDriveMac, {10, 7, 0, 20}, mask, "ip-id-7"), false,
       kDriveIp},
      {"a wrong id", SetIpDatagram(SerialText(), kDriveMac, {10, 7, 0, 20}, mask, "ip-id-8"), false, kDriveIp},
      {"no id", SetIpDatagram(SerialText(), kDriveMac, {10, 7, 0, 20}, mask, ""), false, kDriveIp},
      {"76 bytes", Part(SetIpDatagram(SerialText(), kDriveMac, {10, 7, 0, 20}, mask, "ip-id-7"), 0, 76), false,
       kDriveIp},
      {"the good id", SetIpDatagram(SerialText(), kDriveMac, {10, 7, 0, 20}, mask, "ip-id-7"), true, {10, 7, 0, 20}},
  };
  for (const SetIpRow& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(b.SendFrame(Udp(5001, 40000, r.datagram)));
    EoeBench::Out o;
    const bool got = b.Await([](const EoeBench::Out& x) { return IsUdpTo(x.frame, 5001); }, &o, sim::Ms(100));
    EXPECT_EQ(got, r.answered);
    // Run on before comparing, so that a change made after the answer, or without one, is seen as
    // well.
    b.RunFor(sim::Ms(50));
    EXPECT_EQ(b.Address(), r.ip);
    if (!got) continue;
    const Bytes a = UdpData(o.frame);
    ASSERT_EQ(a.size(), 27u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 10), "QDXDEVCONF");
    EXPECT_EQ(a[10], 32);
    EXPECT_EQ(Le32(a, 15), 27u);
    EXPECT_EQ(Part(a, 19, 6), kDriveMac);
    EXPECT_EQ(a[25], 1);
  }
  // Only the wrong and the absent id are counted as refused. A datagram with another MAC, another
  // serial number or a short length is dropped without touching this counter.
  EXPECT_EQ(sysfw::stEthSuppCount.ulSetIpRefused - refusedBefore, 2u);
  const auto ip = b.Client().Read(sysfw::IdS(1020), 7);
  ASSERT_GE(ip.message.size(), 52u);
  EXPECT_EQ(Part(ip.message, 48, 4), (Bytes{10, 7, 0, 20}));
  std::filesystem::remove_all(state);
}

// Without an id in the settings every set-IP datagram is dropped.
TEST(Eoe, WithoutASetIpIdEveryDatagramIsDropped) {
  EoeBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.SetIp(SetIpRequest(0x06, kDriveIp, {255, 255, 255, 0})), 0);
  b.Drain();
  ASSERT_TRUE(b.Known());
  const std::uint32_t refusedBefore = sysfw::stEthSuppCount.ulSetIpRefused;
  // Serial number and MAC are right in all three, so each datagram gets as far as the id check and
  // is counted, giving 3 below.
  for (const char* id : {"", "ip-id-7", "0x27438816"}) {
    ASSERT_TRUE(
        b.SendFrame(Udp(5001, 40000, SetIpDatagram(SerialText(), kDriveMac, {10, 7, 0, 20}, {255, 255, 255, 0}, id))));
    EXPECT_FALSE(b.Await([](const EoeBench::Out& x) { return IsUdpTo(x.frame, 5001); }, nullptr, sim::Ms(60))) << id;
  }
  EXPECT_EQ(b.Address(), kDriveIp);
  EXPECT_EQ(sysfw::stEthSuppCount.ulSetIpRefused - refusedBefore, 3u);
}

// tshark reads the recorded exchange: Set IP Parameter, the fragments of a
// ping, no malformed entry.
TEST(Eoe, TsharkReadsTheExchange) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("eoe_" + std::to_string(::getpid()) + ".pcap");
  {
    // The bench lives in an inner block so that it is gone, and its recording with it, before
    // tshark opens the file.
    EoeBench b;
    // Opened before Start, so that the traffic from the boot onwards is recorded.
    ASSERT_TRUE(b.master->OpenPcap(pcap.string()));
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.SetIp(SetIpRequest(0x0E, kDriveIp, {255, 255, 255, 0}, {10, 7, 0, 1})), 0);
    b.Drain();
    ASSERT_TRUE(b.Known());
    ASSERT_TRUE(b.SendFrame(Ip(1, Icmp(8, 1, Pattern(1000))), 768));
    ASSERT_TRUE(b.Await(IsIcmpReply));
  }
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.eoe.init.contains_ipaddr == 1"), 1);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.eoe.type == 3"), 1);
  // 1000 bytes of echo data need two fragments in each direction, so the ping and its reply each
  // supply one last fragment with number 1.
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.eoe.fragno == 1 && ecat_mailbox.eoe.last == 1"), 2);
  // The request sent by Known and the drive's answer make two.
  EXPECT_GE(TsharkCount(pcap, "arp"), 2);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || ecat_mailbox.eoe.invalid"), 0);
  // After a failure the recording is kept for a look at the traffic.
  if (!HasFailure()) std::filesystem::remove(pcap);
}

}  // namespace
