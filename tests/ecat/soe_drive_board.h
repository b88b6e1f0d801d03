// A configured SoE drive with its control processor: the default set, the
// fieldbus as the controller enable's source and the primary mode's speed
// setpoint from the cyclic data, stored once per suite;
// each test powers on from a copy, goes to Op with S-0-0134 and the
// velocity command S-0-0036 in the MDT, S-0-0135 and the velocity feedback
// S-0-0040 in the AT, and cycles the master every 1 ms.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Global/Graphen/SystemGraph.h"
#include "common/SpiLink.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "tests/configured_state.h"
#include "tests/ecat/soe_client.h"

class SoeDriveBoard : public ::testing::Test {
 protected:
  static constexpr std::int32_t kModeSpeedCyclic = 0x00430003;
  static sim::BoardConfig Config() {
    sim::BoardConfig c;
    c.busOption = true;
    return c;
  }
  static void SetUpTestSuite() {
    s_state.Write("soe_drive", Config(), [](sim::Board&, sim::SysfwClient& client) {
      // The controller enable from the fieldbus (P-0-0028 = 5) and the
      // primary mode's speed setpoint from the cyclic data (letter 'C'), stored.
      return client.Write(32768 + 28, 5, 2).code == 0 && client.Write(32768 + 32, kModeSpeedCyclic, 4).code == 0 &&
             client.Job(17).code == 0;
    });
  }
  static void TearDownTestSuite() { s_state.Remove(); }

  void SetUp() override {
    ASSERT_TRUE(s_state.written()) << "the default set was not written";
    dir = s_state.CopyForTest();
    sim::BoardConfig c = Config();
    c.stateDir = dir.string();
    bench = std::make_unique<SoeBench>(c);
    ASSERT_TRUE(bench->Boot());
    ASSERT_TRUE(bench->WaitUntil([] { return (sysfw::SGraphStatus() & 1u) != 0; }, sim::Seconds(5)));
  }
  void TearDown() override {
    bench.reset();
    sim::RestoreImage("sysfw");
    std::filesystem::remove_all(dir);
  }

  // Init to Op: AT S-0-0135, S-0-0040; MDT S-0-0134, S-0-0036.
  bool ToOp() { return bench->ToOp({40}, 4, {36}, 4); }

  // One cycle's outputs: the control word and the velocity command.
  std::vector<std::uint8_t> Out() const {
    std::vector<std::uint8_t> o(6, 0);
    o[0] = std::uint8_t(controlword);
    o[1] = std::uint8_t(controlword >> 8);
    for (int i = 0; i < 4; ++i) o[2 + i] = std::uint8_t(std::uint32_t(velocity) >> (8 * i));
    return o;
  }
  // Cycles until pred holds (checked after each cycle's inputs) or the time is over.
  bool CycleUntil(const std::function<bool()>& pred, sim::Time timeout) {
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      bench->master->Cycle(Out());
      if (pred()) return true;
      bench->RunFor(sim::Ms(1));
    }
    return false;
  }
  void Hold(sim::Time span) {
    CycleUntil([] { return false; }, span);
  }
  // As CycleUntil, with `beforeCycle` (when set) each ms and the SoE
  // mailboxes that come meanwhile kept in `mailboxes`.
  bool Serve(const std::function<bool()>& pred, sim::Time timeout) {
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      if (beforeCycle) beforeCycle();
      bench->master->Cycle(Out());
      sim::EcatMaster::Mailbox m;
      if (bench->master->MbxRead(m, 0) && m.type == 5 && m.data.size() >= 4) mailboxes.push_back(m.data);
      if (pred()) return true;
      bench->RunFor(sim::Ms(1));
    }
    return false;
  }
  // An SoE request sent while the cycle runs: the first answer with opcode
  // `op` that comes within a second (empty when none).
  SoeClient::Bytes Ask(const SoeClient::Bytes& req, int op) {
    if (!bench->master->MbxWrite(5, req)) return {};
    const std::size_t from = mailboxes.size();
    SoeClient::Bytes answer;
    Serve(
        [&] {
          for (std::size_t i = from; i < mailboxes.size() && answer.empty(); ++i)
            if ((mailboxes[i][0] & 7) == op) answer = mailboxes[i];
          return !answer.empty();
        },
        sim::Seconds(1));
    return answer;
  }
  // A value of 2 or 4 bytes written over SoE in Op: 0 accepted, else the
  // error code of the response (-1: none came).
  int WriteInOp(std::uint16_t idn, std::int32_t v, int bytes) {
    SoeClient::Bytes b = SoeClient::Header(SoeClient::kWrite | SoeClient::kValue, idn);
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    const SoeClient::Bytes a = Ask(b, SoeClient::kWriteRes);
    if (a.size() < 4) return -1;
    return (a[0] & SoeClient::kError) ? SoeClient::Get16(a, 4) : 0;
  }
  // A 2- or 4-byte value read over SoE in Op (nullopt: an error or no response).
  std::optional<std::int32_t> ReadInOp(std::uint16_t idn, int bytes) {
    const SoeClient::Bytes a = Ask(SoeClient::Header(SoeClient::kRead | SoeClient::kValue, idn), SoeClient::kReadRes);
    if (a.size() < std::size_t(4 + bytes) || (a[0] & SoeClient::kError)) return std::nullopt;
    return bytes == 2 ? std::int32_t(SoeClient::Get16(a, 4)) : std::int32_t(SoeClient::Get32(a, 4));
  }
  std::uint16_t StatusWord() const {
    const auto& in = bench->master->inputs;
    return in.size() >= 2 ? std::uint16_t(in[0] | in[1] << 8) : 0xFFFF;
  }
  std::int32_t VelocityFeedback() const {
    const auto& in = bench->master->inputs;
    if (in.size() < 6) return 0;
    return std::int32_t(std::uint32_t(in[2]) | std::uint32_t(in[3]) << 8 | std::uint32_t(in[4]) << 16 |
                        std::uint32_t(in[5]) << 24);
  }
  static bool CtlfwEnabled() { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }

  std::uint16_t controlword = 0;
  std::int32_t velocity = 0;  // S-0-0036, 0.0001 rpm
  std::function<void()> beforeCycle;
  std::vector<SoeClient::Bytes> mailboxes;

  static inline board_test::ConfiguredState s_state;
  std::filesystem::path dir;
  std::unique_ptr<SoeBench> bench;
};
