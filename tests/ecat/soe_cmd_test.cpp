// The SoE procedure commands on a configured SoE drive, through the test
// master's mailbox: writes of the command IDNs answered at once (response
// or error response with the Sercos code), the acknowledgement read back,
// the notification at the end of each command, with the real partners
// (Diagnostic, CommandServer, DataBase, SystemGraph).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Data/ModulData.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "tests/ecat/soe_drive_board.h"
#include "tests/ecat/tshark.h"

namespace {

using sysfw::stEtcCmdM;

// One step of a row: 'w' a write answered with the write response, 'x' one
// refused with `expect`, 'a' the acknowledgement read back, 'n' the next
// mailbox is the command's notification with acknowledgement `expect` (-1:
// any, the error flag with bit 3), 'q' no mailbox within 300 ms, 'e' the
// command has ended.
struct Step {
  char op;
  std::uint16_t idn;
  int value = 0;
  int expect = 0;
};

std::string Describe(const Step& s) {
  return std::string(1, s.op) + " S-0-" + std::to_string(s.idn) + " " + std::to_string(s.value) + " -> " +
         std::to_string(s.expect);
}

void RunSteps(SoeBench& bench, const std::vector<Step>& steps) {
  SoeClient& soe = bench.soe;
  for (const Step& s : steps) {
    SCOPED_TRACE(Describe(s));
    switch (s.op) {
      case 'w':
      case 'x': {
        const SoeClient::Answer a = soe.Write16(SoeClient::S(s.idn), std::uint16_t(s.value));
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.Op(), SoeClient::kWriteRes);
        EXPECT_EQ(a.idn, s.idn);
        if (s.op == 'w') {
          EXPECT_FALSE(a.error) << std::hex << a.code;
        } else {
          EXPECT_TRUE(a.error);
          EXPECT_EQ(a.code, s.expect) << std::hex << a.code;
        }
        break;
      }
      case 'a': {
        const SoeClient::Answer a = soe.Read(SoeClient::S(s.idn), SoeClient::kValue);
        ASSERT_TRUE(a.got && !a.error);
        EXPECT_EQ(a.W(0), s.expect) << std::hex << a.W(0);
        break;
      }
      case 'n': {
        const SoeClient::Answer a = soe.Receive(sim::Seconds(10));
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.Op(), 5) << std::hex << a.flags;
        EXPECT_EQ(a.idn, s.idn);
        EXPECT_EQ(a.flags & 0xFF00, SoeClient::kDataState);
        // The error flag with error acknowledgements: the word is then the code field.
        const int ack = a.error ? a.code : a.W(0);
        EXPECT_EQ(a.error, (ack & 8) != 0);
        if (s.expect >= 0) { EXPECT_EQ(ack, s.expect) << std::hex << ack; }
        break;
      }
      case 'q': EXPECT_FALSE(soe.Receive(sim::Ms(300)).got); break;
      case 'e': {
        const std::uint16_t i = sysfw::SoE_ProcCmdIndex(s.idn);
        EXPECT_TRUE(bench.WaitUntil([i] { return sysfw::stSc.stSoeCommands.astCmd[i].uwState == sysfw::CMD_NOTSET; },
                                    sim::Seconds(2)));
        break;
      }
      default: FAIL() << "bad step";
    }
  }
}

TEST_F(SoeDriveBoard, ProcedureCommandsAcknowledgeRefuseAndNotify) {
  struct Row {
    const char* what;
    std::vector<Step> steps;
  } const rows[] = {
      {"reset class 1 diagnostic: response, then the notification",
       {{'w', 99, 3}, {'n', 99, 0, 3}, {'a', 99, 0, 3}, {'w', 99, 0}, {'a', 99, 0, 0}, {'q', 99}}},
      {"set starts nothing; enabled starts it; cancel of a running load refused",
       {{'w', 263, 1},
        {'a', 263, 0, 1},
        {'q', 263},
        {'w', 263, 3},
        {'a', 263, 0, 7},
        {'x', 263, 0, 0x7011},
        {'x', 263, 3, 0x7010},
        {'n', 263, 0, 3},
        {'w', 263, 3},
        {'q', 263},
        {'w', 263, 0},
        {'a', 263, 0, 0}}},
      {"a value above bit 1, then a set until it is cancelled",
       {{'x', 264, 4, 0x7008},
        {'a', 264, 0, 0x0108},
        {'x', 264, 3, 0x7010},
        {'w', 264, 0},
        {'a', 264, 0, 0},
        {'w', 264, 3},
        {'n', 264, 0, 3},
        {'w', 264, 0}}},
      {"homing owns the axis until it has ended, then positive stop does",
       {{'w', 148, 3},
        {'n', 148, 0, 3},
        {'x', 149, 3, 0x7012},
        {'x', 149, 0, 0x7012},
        {'w', 148, 3},
        {'w', 148, 0},
        {'e', 148},
        {'a', 148, 0, 0},
        {'w', 149, 3},
        {'n', 149, 0, -1},
        {'x', 148, 3, 0x7012},
        {'w', 149, 0},
        {'e', 149}}},
      {"a refused homing write leaves the axis free",
       {{'x', 148, 4, 0x7008},
        {'w', 149, 3},
        {'n', 149, 0, -1},
        {'w', 149, 0},
        {'e', 149},
        {'w', 148, 0},
        {'a', 148, 0, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(bench->ToPreOp(), 2);
    RunSteps(*bench, r.steps);
    bench->RunFor(sim::Ms(200));
    EXPECT_EQ(sysfw::stSc.stSoeCommands.uwHomingIdStarted, 0);
  }
}

// S-0-0216 and S-0-0447 at once: each DataBase read answer reaches the
// command that asked by the parameter it repeats; both end and notify.
TEST_F(SoeDriveBoard, ParameterSetAndAbsolutePositionRunAtOnce) {
  ASSERT_EQ(bench->ToPreOp(), 2);
  SoeClient& soe = bench->soe;
  ASSERT_TRUE(soe.Send([] {
    SoeClient::Bytes b = SoeClient::Header(SoeClient::kWrite | SoeClient::kValue, SoeClient::S(216));
    b.push_back(3);
    b.push_back(0);
    return b;
  }()));
  ASSERT_TRUE(soe.Send([] {
    SoeClient::Bytes b = SoeClient::Header(SoeClient::kWrite | SoeClient::kValue, SoeClient::S(447));
    b.push_back(3);
    b.push_back(0);
    return b;
  }()));
  std::vector<std::pair<int, int>> notified;  // idn, acknowledgement
  int responses = 0;
  for (int i = 0; i < 4; ++i) {
    const SoeClient::Answer a = soe.Receive(sim::Seconds(5));
    ASSERT_TRUE(a.got) << i;
    if (a.Op() == SoeClient::kWriteRes) {
      EXPECT_FALSE(a.error);
      ++responses;
    } else {
      ASSERT_EQ(a.Op(), 5);
      notified.emplace_back(a.idn, a.error ? a.code : a.W(0));
    }
  }
  std::sort(notified.begin(), notified.end());
  EXPECT_EQ(responses, 2);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0], (std::pair<int, int>{216, 3}));
  EXPECT_EQ(notified[1].first, 447);
  EXPECT_EQ(stEtcCmdM.ulStarts[sysfw::SOE_CMD_PAR_SET], 1u);
  EXPECT_EQ(stEtcCmdM.ulStarts[sysfw::SOE_CMD_SET_ABS_POS], 1u);
}

// A command write the channel refuses by its length (before the command
// saw it) gets the channel's error response and starts nothing; one handed
// to a busy DataBase is handed in again and answered once, then notified.
TEST_F(SoeDriveBoard, ACommandWriteRefusedOrRepeatedIsAnsweredOnce) {
  ASSERT_EQ(bench->ToPreOp(), 2);
  SoeClient& soe = bench->soe;
  for (auto [bytes, code] : {std::pair{1, 0x7002}, std::pair{3, 0x7003}}) {
    SCOPED_TRACE(bytes);
    const SoeClient::Answer a = soe.Write(SoeClient::S(99), SoeClient::kValue, SoeClient::Bytes(bytes, 3));
    ASSERT_TRUE(a.got);
    EXPECT_TRUE(a.error);
    EXPECT_EQ(a.code, code) << std::hex << a.code;
    EXPECT_FALSE(soe.Receive(sim::Ms(300)).got);
    EXPECT_EQ(stEtcCmdM.ulStarts[sysfw::SOE_CMD_RESET_C1D], 0u);
  }
  // The DataBase busy with a store in ETC_MbxM's name (its answer goes there).
  SoeClient::Bytes store(108, 0);
  SoeClient::Put16(store, 0, 256);
  SoeClient::Put16(store, 12, 1);
  SoeClient::Put16(store, 20, 8);
  SoeClient::Put16(store, 24, sysfw::DTH_SAVE_WRITEABLE_DATA);
  bench->Client().replyBox =
      sysfw::QDX_BoxToClient(sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "ETC_MbxM")->pvMessageBox);
  bench->Client().Request("DataBase", store, 1);
  bench->Client().replyBox = 0;
  soe.timeout = sim::Seconds(20);
  const std::uint32_t before = sysfw::stSoeSscCount.ulBusyRepeats;
  RunSteps(*bench, {{'w', 99, 3}, {'n', 99, 0, 3}, {'q', 99}});
  EXPECT_GT(sysfw::stSoeSscCount.ulBusyRepeats, before);
  EXPECT_EQ(stEtcCmdM.ulStarts[sysfw::SOE_CMD_RESET_C1D], 1u);
}

// A command written through the database, not over SoE: the database's
// answer only, no response or notification in the mailbox; the command
// runs and its acknowledgement reads 3.
TEST_F(SoeDriveBoard, ACommandWrittenOutsideSoeGetsNoMailbox) {
  ASSERT_EQ(bench->ToPreOp(), 2);
  EXPECT_EQ(bench->Set(99, 3), 0);
  EXPECT_FALSE(bench->soe.Receive(sim::Ms(500)).got);
  EXPECT_EQ(bench->soe.Read(SoeClient::S(99), SoeClient::kValue).W(0), 3);
  EXPECT_EQ(stEtcCmdM.ulNotifications, 0u);
}

// tshark reads the commands' traffic: write responses, an error response
// and the notification, with no malformed or warning entry.
TEST_F(SoeDriveBoard, TsharkReadsCommandResponsesAndNotifications) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("soe_commands_" + std::to_string(::getpid()) + ".pcap");
  ASSERT_TRUE(bench->master->OpenPcap(pcap.string()));
  ASSERT_EQ(bench->ToPreOp(), 2);
  RunSteps(*bench, {{'w', 99, 3}, {'n', 99, 0, 3}, {'w', 99, 0}, {'x', 264, 4, 0x7008}, {'w', 264, 0}});
  bench.reset();  // the master closes its pcap
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 5"), 1);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 4"), 4);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_header_error == 1"), 1);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning || ecat_mailbox.soe.invalid"), 0);
  std::filesystem::remove(pcap);
}

}  // namespace
