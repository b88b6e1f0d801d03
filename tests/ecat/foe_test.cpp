// File access over the mailbox through the test master: the parameter file
// read and written back, refused requests by their codes and reports, the
// key and its lock, firmware in Boot in blocks to the BlockTransfer module
// (a test module in its place), busy partners, wrong packet numbers, the
// master's error, the time-out, the DataBase's refusals of a spoilt file,
// the bounds of files and answers, and tshark's reading of the frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "common/ErrorSources.h"
#include "tests/db/test_modules.h"
#include "tests/ecat/foe_client.h"
#include "tests/ecat/tshark.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"
#include "Global/System/Modules/ServiceDownload.h"

namespace {

using Bytes = FoeClient::Bytes;
using C = FoeClient;

struct FoeBench : EcatBench {
  explicit FoeBench(sim::BoardConfig c = Sysfw()) : EcatBench(c), foe(*master) {}
  ~FoeBench() { db_test::ClearTestModules(); }
  bool Start(std::uint16_t state = 2) {
    if (!Boot()) return false;
    master->ConfigureMailboxes();
    return master->RequestState(state) == state;
  }
  // The read answers of a stand-in DataBase: the module in BlockTransfer's
  // place answers the server's reads with `value` behind the read head.
  db_test::TestModule& StandInDataBase(const Bytes& value) {
    db_test::TestModule& t = db_test::ReplaceModule("BlockTransfer");
    t.handler = [value](const Bytes&) {
      db_test::TestReply r;
      r.payload.assign(16, 0);
      r.payload.insert(r.payload.end(), value.begin(), value.end());
      r.bytes = std::uint32_t(60 + value.size());
      return r;
    };
    return t;
  }
  FoeClient foe;
};

Bytes FileOf(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + seed + (i >> 9));
  return b;
}

// The parameter file read (with 0 and with the key), a value changed, the
// file written back with the key: the value is restored and the file reads
// as before.
TEST(Foe, TheParameterFileIsReadAndWrittenBack) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  const C::Result first = b.foe.Read("Drive.PAR");
  ASSERT_TRUE(first.ok) << std::hex << first.error;
  ASSERT_GE(first.file.size(), 12u);
  EXPECT_EQ(first.file[0] | first.file[1] << 8, int(first.file.size()));
  for (std::size_t i = 0; i + 1 < first.packets.size(); ++i) EXPECT_EQ(first.packets[i], 768u);
  EXPECT_LT(first.packets.back(), 768u);
  EXPECT_EQ(b.foe.Read("x.par", C::kKey).file, first.file);

  const std::int32_t before = b.Client().Read(sysfw::IdS(1), 7).value & 0xFFFF;
  ASSERT_EQ(b.Set(sysfw::IdS(1), before == 1000 ? 2000 : 1000), 0);
  sysfw::stApi.ulStatusInt &= ~sysfw::STATUS_INT_FILE_WRITTEN;
  const C::Result w = b.foe.Write("back.par", first.file);
  ASSERT_TRUE(w.ok) << std::hex << w.error << " " << w.text;
  EXPECT_EQ(w.busy10, 1);
  EXPECT_EQ(w.lastAck, std::uint32_t(first.packets.size()));
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_FILE_WRITTEN, 0u);
  EXPECT_EQ(b.Client().Read(sysfw::IdS(1), 7).value & 0xFFFF, before);
  // Written back once more, the file reads as it was written (the
  // operation-mode words take 0 as 2, so the first write-back may differ there).
  const Bytes written = b.foe.Read("again.par").file;
  ASSERT_TRUE(b.foe.Write("again.par", written).ok);
  EXPECT_EQ(b.foe.Read("again.par").file, written);
  // The drive database file: a list head alone.
  const C::Result adb = b.foe.Read("drive.adb");
  ASSERT_TRUE(adb.ok);
  EXPECT_EQ(adb.file, (Bytes{4, 0, 0xFE, 0xFF}));
}

// Requests refused with their error codes and texts, each reported with
// its place and row.
TEST(Foe, RefusedRequestsByTheirCodes) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  struct Row {
    const char* what;
    Bytes packet;
    std::uint32_t code;
    const char* text;
    std::uint32_t place, row;
  };
  const std::string longName = std::string(758, 'n') + ".par";  // 762 bytes
  const Row rows[] = {
      {"firmware outside Boot", C::Packet(C::kWrite, C::kKey, C::Text("Firmware_P1.bin")), 0x8009, "Not Bootstrap", 101,
       10},
      {"firmware without extension", C::Packet(C::kWrite, C::kKey, C::Text("image")), 0x8009, "Not Bootstrap", 101, 10},
      {"a wrong key", C::Packet(C::kRead, 0x1234, C::Text("a.par")), 0x8002, "Access denied", 103, 3},
      {"a write with 0", C::Packet(C::kWrite, 0, C::Text("a.par")), 0x8002, "Access denied", 101, 3},
      {"read of another file", C::Packet(C::kRead, 0, C::Text("a.bin")), 0x8004, "Illegal", 103, 5},
      {"write of another file", C::Packet(C::kWrite, C::kKey, C::Text("a.adb")), 0x8004, "Illegal", 101, 5},
      {"no name", C::Packet(C::kRead, 0), 0x8004, "Illegal", 103, 5},
      {"a name of 762 bytes", C::Packet(C::kRead, 0, C::Text(longName)), 0x8004, "Illegal", 103, 5},
      {"an acknowledge outside a read", C::Packet(C::kAck, 1), 0x8004, "Illegal", 104, 5},
      {"data outside a write", C::Packet(C::kData, 1, Bytes(10)), 0x8004, "Illegal", 102, 5},
      {"busy from the master", C::Packet(C::kBusy, 0), 0x8000, "Not defined", 100, 1},
      {"op code 9", C::Packet(9, 0), 0x8000, "Not defined", 100, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::uint32_t reports = sysfw::stFoeCount.ulReports;
    const C::Answer a = b.foe.Exchange(r.packet);
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.op, C::kError);
    EXPECT_EQ(a.word, r.code);
    EXPECT_EQ(a.Text(), r.text);
    EXPECT_EQ(a.length, 6 + std::strlen(r.text) + 1);
    EXPECT_EQ(sysfw::stFoeCount.ulReports, reports + 1);
    EXPECT_EQ(sysfw::stFoeCount.ulLastPlace, r.place);
    EXPECT_EQ(sysfw::stFoeCount.ulLastInfo, r.row);
  }
  // A name of 761 bytes is taken.
  EXPECT_TRUE(b.foe.Read(std::string(757, 'n') + ".par").ok);
  // A packet without its 32-bit word: mailbox error "size too short".
  const C::Answer shortOne = b.foe.Exchange(Bytes{C::kRead, 0, 0, 0});
  EXPECT_TRUE(shortOne.mbxError);
  EXPECT_EQ(shortOne.detail, 0x0006);
  // The reports reach the Diagnostic module: source 42, code 21, class 8.
  b.RunFor(sim::Ms(50));
  std::vector<sysfw::ST_ERROR_FIFO> d(40);
  d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
  bool seen = false;
  for (const auto& e : d)
    seen |= e.ulModulNr == ERR_SRC_OS && e.ulErrorCode == 21 && e.ulErrorClass == WARNING_AZ_MODUL;
  EXPECT_TRUE(seen);
}

// Reads pass with 0 or the key; a wrong key fails, five in a row lock the
// key for its time (a second here; 0 still reads: it offers no key).
TEST(Foe, PasswordsAndTheLock) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  sysfw::ulAccessLockMs = 1000;
  EXPECT_TRUE(b.foe.Read("a.par", 0).ok);
  EXPECT_TRUE(b.foe.Read("a.par", C::kKey).ok);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.foe.Read("a.par", C::kKey + 1 + i).error, 0x8002u) << i;
  EXPECT_EQ(b.foe.Read("a.par", C::kKey).error, 0x8002u);
  EXPECT_EQ(b.foe.Write("a.par", Bytes(10)).error, 0x8002u);
  EXPECT_TRUE(b.foe.Read("a.par", 0).ok);
  b.RunFor(sim::Seconds(1));
  EXPECT_TRUE(b.foe.Read("a.par", C::kKey).ok);
}

// Firmware in Boot: 100 000 bytes in 768-byte packets reach the
// BlockTransfer module as blocks of 32 256, 32 256, 32 256 and 3232 bytes,
// after a reset of whatever an earlier download left; each block answered
// busy until the module has answered.
TEST(Foe, FirmwareInBootGoesToTheBlockTransferModuleInBlocks) {
  FoeBench b;
  db_test::TestModule& bt = db_test::ReplaceModule("BlockTransfer");
  int held = 0;
  bt.handler = [&](const Bytes& req) {
    db_test::TestReply r;
    // The second block waits a while with the module.
    if (db_test::Get16(req, 24) == 1 && ++held == 2) r.code = db_test::kHold;
    return r;
  };
  ASSERT_TRUE(b.Start(3));
  sysfw::stApi.ulStatusInt &= ~sysfw::STATUS_INT_FILE_ACCESS;
  const Bytes file = FileOf(100000, 3);
  // The master sends the first 83 packets; block 2 (packets 43-84) is held.
  C::Result r = b.foe.Write("Firmware_P2.bin", file, C::kKey, 83);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_FILE_ACCESS, 0u);
  const C::Answer busy =
      b.foe.Exchange(C::Packet(C::kData, 84, Bytes(file.begin() + 83 * 768, file.begin() + 84 * 768)));
  EXPECT_EQ(busy.op, C::kBusy);
  EXPECT_EQ(busy.done, 10);
  for (int i = 0; i < 3; ++i) {
    const C::Answer again = b.foe.Exchange(C::Packet(C::kData, 84, Bytes(768)));
    EXPECT_EQ(again.op, C::kBusy);
    EXPECT_EQ(again.done, 50);
  }
  ASSERT_EQ(bt.held.size(), 1u);
  ASSERT_TRUE(b.Client().Call([&] { bt.Release(0); }));
  b.RunFor(sim::Ms(5));
  // The repeated packet is acknowledged without its data being taken again.
  const C::Answer ack = b.foe.Exchange(C::Packet(C::kData, 84, Bytes(768, 0xEE)));
  EXPECT_EQ(ack.op, C::kAck);
  EXPECT_EQ(ack.word, 84u);
  // The rest, each packet sent again while answered busy.
  for (std::uint32_t no = 85;; ++no) {
    const std::size_t at = (no - 1) * 768, n = std::min<std::size_t>(768, file.size() - at);
    const Bytes chunk(file.begin() + long(at), file.begin() + long(at + n));
    C::Answer a = b.foe.Exchange(C::Packet(C::kData, no, chunk));
    for (int i = 0; a.op == C::kBusy && i < 100; ++i) {
      b.RunFor(sim::Ms(1));
      a = b.foe.Exchange(C::Packet(C::kData, no, chunk));
    }
    ASSERT_EQ(a.op, C::kAck) << no;
    if (n < 768) break;
  }
  // A reset first, then the four blocks with their data.
  ASSERT_EQ(bt.requests.size(), 5u);
  EXPECT_EQ(bt.Job(0), 2);
  const std::size_t sizes[] = {32256, 32256, 32256, 3232};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Bytes& m = bt.requests[i + 1];
    EXPECT_EQ(bt.Job(i + 1), 1);
    EXPECT_EQ(db_test::Get32(m, 20), sizes[i] + 8);
    ASSERT_EQ(m.size(), 28 + sizes[i]);
    EXPECT_TRUE(std::equal(m.begin() + 28, m.end(), file.begin() + long(at)));
    at += sizes[i];
  }
  EXPECT_FALSE(sysfw::stFoeVerw.boActiv);
}

// Firmware in Boot through the BlockTransfer module itself: the control
// processor's image as a download file in blocks of 32,256 bytes, staged,
// checked, programmed through the ROM bootloader, and run.
TEST(Foe, AControlProcessorImageInBootIsProgrammedAndRun) {
  sim::BoardConfig cfg;
  FoeBench b(cfg);
  ASSERT_TRUE(b.Start(3));
  const Bytes image = update_test::CtlImage(70000, 0x03D3'0000);
  fwcontainer::SingleSpec spec;
  spec.name = "Firmware_P2.bin";
  spec.target = fwcontainer::kTargetId;
  std::string why;
  const Bytes file = fwcontainer::BuildSingle(spec, image, &why);
  ASSERT_EQ(why, "");
  const C::Result r = b.foe.Write("Firmware_P2.bin", file, C::kKey);
  ASSERT_TRUE(r.ok) << std::hex << r.error << " " << r.text;
  EXPECT_EQ(sysfw::stFoeCount.ulBlocks, 3u);  // 32,256 + 32,256 + the rest
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stServiceDownload.stStats.ulCompleted == 1; }, sim::Seconds(60)));
  const auto flash = b.board->stm->mainFlash.Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the image";
  EXPECT_TRUE(b.WaitUntil([] { return ctlfw::ulKennungSw == 0x03D3'0000u; }, sim::Seconds(10)));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 1u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
}

// A refusal of the BlockTransfer module ends the next packet with
// "Program Error"; a busy module gets the block again.
TEST(Foe, TheBlockTransferModulesAnswersBusyAndRefusal) {
  FoeBench b;
  db_test::TestModule& bt = db_test::ReplaceModule("BlockTransfer");
  int blocks = 0;
  bt.handler = [&](const Bytes& req) {
    db_test::TestReply r;
    if (db_test::Get16(req, 24) != 1) return r;
    ++blocks;
    r.code = blocks <= 2 ? -1 : blocks == 3 ? 0 : -14;
    r.reject = blocks <= 2;
    return r;
  };
  ASSERT_TRUE(b.Start(3));
  const std::uint32_t repeats = sysfw::stFoeCount.ulPartnerBusy;
  const C::Result r = b.foe.Write("fw.efw", FileOf(40000, 1));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 0x800Bu);
  EXPECT_EQ(r.text, "Program Error");
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(sysfw::stFoeCount.ulPartnerBusy, repeats + 2);
  EXPECT_EQ(sysfw::stFoeCount.ulLastPlace, 106u);
  EXPECT_EQ(sysfw::stFoeCount.ulLastInfo, 12u);
}

// A wrong packet number, the master's error and the time-out each end the
// transfer: the next data packet is refused as outside a write.
TEST(Foe, WrongPacketNumberMasterErrorAndTimeOutEndTheTransfer) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  struct Row {
    const char* what;
    std::function<void()> act;
    bool answered;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"packet number 3 instead of 2", [&] { b.foe.Send(C::Packet(C::kData, 3, Bytes(768))); }, true, 0x8005},
      {"the master's error", [&] { b.foe.Send(C::Packet(C::kError, 0x8000, C::Text("stop"))); }, false, 0},
      {"4.9 s without a packet", [&] { b.RunFor(sim::Ms(4900)); }, false, 0},
      {"5.1 s without a packet", [&] { b.RunFor(sim::Ms(5100)); }, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(b.foe.Write("a.par", Bytes(768 * 3), C::kKey, 1).ok);
    r.act();
    const C::Answer a = b.foe.Receive(sim::Ms(20));
    EXPECT_EQ(a.got, r.answered);
    if (r.answered) { EXPECT_EQ(a.word, r.code); }
    // Still running after 4.9 s: packet 2 is taken.
    const bool running = std::string(r.what).rfind("4.9", 0) == 0;
    const C::Answer next = b.foe.Exchange(C::Packet(C::kData, 2, Bytes(768)));
    EXPECT_EQ(next.op, running ? C::kAck : C::kError);
    if (running) {
      b.foe.Send(C::Packet(C::kError, 0x8000));
    } else {
      EXPECT_EQ(next.word, 0x8004u);
    }
  }
  EXPECT_GE(sysfw::stFoeCount.ulTimeouts, 1u);
}

// The DataBase refuses a spoilt parameter file: a wrong checksum answers
// "Checksum wrong", another device's product code "File incompatible".
TEST(Foe, TheDataBasesRefusalsOfASpoiltFile) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  const C::Result first = b.foe.Read("a.par");
  ASSERT_TRUE(first.ok);
  struct Row {
    const char* what;
    std::size_t at;
    std::uint32_t code;
  };
  const Row rows[] = {{"checksum", 6, 0x800C}, {"product code", 8, 0x8012}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes f = first.file;
    f[r.at] ^= 0x5A;
    const C::Result w = b.foe.Write("a.par", f);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, r.code);
  }
  EXPECT_EQ(b.foe.Read("a.par").file, first.file);
}

// A busy DataBase gets the read again until it takes it.
TEST(Foe, ABusyDataBaseIsAskedAgain) {
  FoeBench b;
  ASSERT_TRUE(b.Start());
  // A store in the mailbox module's name and the server's message number:
  // the server's slot with the DataBase is busy for seconds.
  Bytes store(108, 0);
  db_test::Put16(store, 0, 256);
  db_test::Put16(store, 12, sysfw::FOE_MESSAGE_NR);
  db_test::Put16(store, 20, 8);
  db_test::Put16(store, 24, sysfw::DTH_SAVE_WRITEABLE_DATA);
  b.Client().replyBox = db_test::BoxOf("ETC_MbxM");
  b.Client().Request("DataBase", store, 1);
  b.Client().replyBox = 0;
  const std::uint32_t before = sysfw::stFoeCount.ulPartnerBusy;
  const C::Result r = b.foe.Read("a.par");
  EXPECT_TRUE(r.ok) << std::hex << r.error;
  EXPECT_GT(sysfw::stFoeCount.ulPartnerBusy, before);
}

// The bounds: a file's length word beyond the answer or below its head
// ends the read "Not defined"; a read ending on a full packet closes with an
// empty one; a parameter file larger than the room behind the write's head
// is refused at the packet that would pass it.
TEST(Foe, FileLengthsAreBoundedByTheirMessages) {
  struct ReadRow {
    const char* what;
    std::size_t value;    // bytes the answer carries
    std::uint16_t word;   // the file's first word
    std::uint32_t error;  // 0: read
    std::vector<std::size_t> packets;
  };
  const ReadRow reads[] = {
      {"word beyond the answer", 100, 101, 0x8000, {}},
      {"word 3", 100, 3, 0x8000, {}},
      {"word 0", 100, 0, 0x8000, {}},
      {"as long as the answer", 100, 100, 0, {100}},
      {"four bytes", 100, 4, 0, {4}},
      {"two full packets", 1536, 1536, 0, {768, 768, 0}},
  };
  for (const ReadRow& r : reads) {
    SCOPED_TRACE(r.what);
    FoeBench b;
    Bytes value = FileOf(r.value, 9);
    value[0] = std::uint8_t(r.word);
    value[1] = std::uint8_t(r.word >> 8);
    b.StandInDataBase(value);
    ASSERT_TRUE(b.Start());
    sysfw::stFoeVerw.pstDbEntry = sysfw::stFoeVerw.pstBtEntry;
    const C::Result res = b.foe.Read("a.par");
    EXPECT_EQ(res.error, r.error);
    EXPECT_EQ(res.packets, r.packets);
    if (r.error == 0) { EXPECT_TRUE(std::equal(res.file.begin(), res.file.end(), value.begin())); }
  }
  struct WriteRow {
    std::size_t bytes;
    std::uint32_t error;
    std::size_t packets;  // acknowledged
  };
  const WriteRow writes[] = {{65960, 0, 86}, {65961, 0x8004, 85}};
  for (const WriteRow& r : writes) {
    SCOPED_TRACE(r.bytes);
    FoeBench b;
    db_test::TestModule& db = b.StandInDataBase({});
    ASSERT_TRUE(b.Start());
    sysfw::stFoeVerw.pstDbEntry = sysfw::stFoeVerw.pstBtEntry;
    const C::Result w = b.foe.Write("big.par", FileOf(r.bytes, 2));
    EXPECT_EQ(w.error, r.error);
    EXPECT_EQ(w.packets.size(), r.packets);
    if (r.error == 0) {
      ASSERT_EQ(db.requests.size(), 1u);
      EXPECT_EQ(db.requests[0].size(), 40 + r.bytes);
    }
  }
}

// tshark reads every FoE packet of a read, a write and a refusal without a
// malformed or warning entry.
TEST(Foe, TsharkReadsTheTransfers) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("foe_" + std::to_string(::getpid()) + ".pcap");
  std::size_t packets = 0, sent = 0, busy = 0;
  {
    FoeBench b;
    ASSERT_TRUE(b.master->OpenPcap(pcap.string()));
    ASSERT_TRUE(b.Start());
    const C::Result r = b.foe.Read("a.par");
    ASSERT_TRUE(r.ok);
    packets = r.packets.size();
    const C::Result w = b.foe.Write("a.par", r.file);
    ASSERT_TRUE(w.ok);
    sent = w.packets.size() + std::size_t(w.busy10 + w.busy50);
    busy = std::size_t(w.busy10 + w.busy50);
    EXPECT_EQ(b.foe.Read("a.bin").error, 0x8004u);
  }
  // A request shows in the frame that writes it and in that frame's return
  // (again when the slave's mailbox was still full and the write is
  // repeated); an answer only in the frame that reads it back.
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.foe_opmode == 1"), 2 * 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.foe_opmode == 2"), 2 * 1);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.foe_opmode == 3"), int(packets + 2 * sent));
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.foe_opmode == 6"), int(busy));
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.foe_opmode == 5"), 1);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.foe_errtext == \"Illegal\""), 1);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning || ecat_mailbox.foe.invalid"), 0);
  if (!HasFailure()) std::filesystem::remove(pcap);
}

}  // namespace
