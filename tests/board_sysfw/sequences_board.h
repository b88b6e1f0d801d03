// The fixture of the whole-board runs on the real path: both programs on
// the board with the default set stored, powered on from a copy of one
// configured state folder until the system and the DC bus are ready, with
// a test module in the Application module's place as the fieldbus source.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/DiagIntern.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "common/SpiLink.h"
#include "sim/board/board.h"
#include "sim/board/inject.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "tests/configured_state.h"
#include "tests/db/test_modules.h"

namespace board_sysfw {

constexpr std::uint32_t kP = 32768;

inline bool Ready() { return (sysfw::SGraphStatus() & 1u) != 0; }
inline bool DcReady() { return (sysfw::DcBusState().uwStatus & 1u) != 0; }
inline bool EnableOn() { return (sysfw::RGraphState().uwStatus & 0x100u) != 0; }
inline bool CtlfwEnabled() { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }

class SequencesBoard : public ::testing::Test {
 protected:
  // One factory-new run writes the default set (with the system start and
  // the error reset after it); every test starts from that state folder.
  static void SetUpTestSuite() { s_state.Write("sequences", sim::BoardConfig{}); }
  static void TearDownTestSuite() { s_state.Remove(); }

  void SetUp() override {
    ASSERT_TRUE(s_state.written()) << "the default set was not written";
    dir = s_state.CopyForTest();
    Start();
  }
  // Powers the board on from the test's state folder until it is ready.
  void Start() {
    sim::BoardConfig cfg = config;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    if (prepare) prepare(*board);
    board->PowerOn();
    app = &db_test::ReplaceModule("Application");
    ASSERT_TRUE(board->RunUntil(
        started ? started : [] { return Ready() && DcReady(); }, sim::Seconds(8), sim::Ms(5)))
        << Sysfw()["system_init"] << Sysfw()["diagnoses"];
    client->Call([] {});
    app->forwardTo = client->Box();
  }
  // The board switched off with its memories saved, and on again.
  void PowerCycle() {
    board->SaveState();
    Stop();
    Start();
  }
  void Stop() {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    db_test::ClearTestModules();
  }
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir);
  }

  // A request to InverterOnGraph (1 on, 2 off), from the fieldbus (the
  // Application module's box) or from the test's own task.
  int Rf(std::int16_t job, bool fromBus = true) { return RfFrom(job, fromBus ? "Application" : nullptr); }
  // The same as if the named module had sent it; nullptr: the test's own
  // task. The answer to a request in BinaryInput's name goes to that module
  // (which takes it as its own): the request is given 300 ms and then
  // counts as answered 0.
  int RfFrom(std::int16_t job, const char* module) {
    const bool binx = module != nullptr && std::string(module) == "BinaryInput";
    std::vector<std::uint8_t> m(28, 0);
    db_test::Put32(m, 0, 256);
    db_test::Put32(m, 20, 8);
    db_test::Put16(m, 24, static_cast<std::uint16_t>(job));
    client->replyBox = module != nullptr ? db_test::BoxOf(module) : 0;
    const sim::DbAnswer a = client->Request("InverterOnGraph", m, binx ? 300 : 5000);
    client->replyBox = 0;
    if (binx) return a.answered ? -9998 : 0;
    return a.answered ? a.code : -9999;
  }
  // A parameter written and brought into effect by the system update.
  void Set(std::uint32_t id, std::int32_t value) {
    ASSERT_EQ(client->Write(id, value, 2).code, 0) << id;
    ASSERT_EQ(client->Job(7).code, 0);
  }
  // The error reset as a tool runs it: P-0-0145 = 1 until it reads 3, then 0.
  bool ErrorReset() {
    if (client->Write(kP + 145, 1, 2).code != 0) return false;
    bool done = false;
    for (int n = 0; n < 200 && !done; ++n) {
      done = (client->Read(kP + 145).value & 0xFFFF) == 3;
      if (!done) board->RunFor(sim::Ms(10));
    }
    client->Write(kP + 145, 0, 2);
    return done;
  }
  bool Has(std::uint32_t source, std::uint32_t code) const {
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) return true;
    return false;
  }
  nlohmann::json Sysfw() { return nlohmann::json::parse(board->ReportJson())["netx"]["sysfw"]; }

  static inline board_test::ConfiguredState s_state;
  // The board of every start (a derived suite writes its state folder with
  // the same configuration in its SetUpTestSuite).
  sim::BoardConfig config;
  // Set in a derived fixture's constructor: the board before each power-on,
  // and what Start waits for instead of the system and the DC bus ready.
  std::function<void(sim::Board&)> prepare;
  std::function<bool()> started;
  std::filesystem::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  db_test::TestModule* app = nullptr;
};

}  // namespace board_sysfw
