// A configured board (default set stored, ready, DC bus ready) operated as
// a commissioning tool does: parameters and lists through the database,
// the drive enabled through InverterOnGraph with the Application module (a
// test module here) as the fieldbus source.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "src/Bav.h"
#include "tests/configured_state.h"
#include "tests/db/test_modules.h"

namespace tool_board {

constexpr std::uint32_t kP = 32768;

inline bool Ready() { return (sysfw::SGraphStatus() & 1u) != 0; }
inline bool DcReady() { return (sysfw::DcBusState().uwStatus & 1u) != 0; }
inline bool CtlfwEnabled() { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }

template <typename Suite>
class ToolBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_state.Write(Suite::kName, sim::BoardConfig{}); }
  static void TearDownTestSuite() { s_state.Remove(); }

  void SetUp() override {
    ASSERT_TRUE(s_state.written()) << "the default set was not written";
    dir = s_state.CopyForTest();
    Start();
    // The fieldbus is the enable's source.
    ASSERT_EQ(client->Write(kP + 28, 5, 2).code, 0);
    ASSERT_EQ(client->Job(7).code, 0);
  }
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir);
  }

  // Powers the board on from the test's state folder; `atPowerOn` acts on the
  // board before it runs (an input held high, say).
  void Start(const std::function<void(sim::Board&)>& atPowerOn = {}) {
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    board->PowerOn();
    if (atPowerOn) atPowerOn(*board);
    app = &db_test::ReplaceModule("Application");
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, sim::Seconds(8), sim::Ms(5)));
    client->Call([] {});
    app->forwardTo = client->Box();
  }
  void Stop() {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    db_test::ClearTestModules();
  }
  // The board switched off with its memories saved, and on again.
  void PowerCycle(const std::function<void(sim::Board&)>& atPowerOn = {}) {
    board->SaveState();
    Stop();
    Start(atPowerOn);
  }

  // InverterOnGraph's enable (1) or disable (2) from the fieldbus source.
  int Rf(std::int16_t job) {
    std::vector<std::uint8_t> m(28, 0);
    db_test::Put32(m, 0, 256);
    db_test::Put32(m, 20, 8);
    db_test::Put16(m, 24, static_cast<std::uint16_t>(job));
    client->replyBox = db_test::BoxOf("Application");
    const sim::DbAnswer a = client->Request("InverterOnGraph", m, 5000);
    client->replyBox = 0;
    return a.answered ? a.code : -9999;
  }
  // A list written through the database: the bytes from its head on.
  int WriteList(std::uint32_t id, const void* list, std::size_t bytes) {
    std::vector<std::uint8_t> m(108 + bytes, 0);
    db_test::Put32(m, 0, 256);
    db_test::Put16(m, 12, 1);
    db_test::Put32(m, 20, static_cast<std::uint32_t>(20 + bytes));
    db_test::Put16(m, 24, 3);
    db_test::Put32(m, 32, id);
    db_test::Put16(m, 38, 7);
    std::memcpy(&m[40], list, bytes);
    return client->Request("DataBase", m).code;
  }
  // A list read through the database, from its head on.
  std::vector<std::uint8_t> ReadList(std::uint32_t id) {
    const sim::DbAnswer a = client->Read(id);
    if (a.code != 0 || a.message.size() < 48) return {};
    std::uint16_t len = 0;
    std::memcpy(&len, &a.message[44], 2);
    const std::size_t end = std::min<std::size_t>(a.message.size(), 44u + len);
    return std::vector<std::uint8_t>(a.message.begin() + 44, a.message.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::uint32_t Read(std::uint32_t id) { return static_cast<std::uint32_t>(client->Read(id).value); }
  // Polls a parameter every 10 ms until pred holds.
  template <typename Pred>
  bool WaitFor(std::uint32_t id, Pred pred, double seconds) {
    for (double t = 0; t < seconds; t += 0.01) {
      if (pred(Read(id))) return true;
      board->RunFor(sim::Ms(10));
    }
    return false;
  }

  static inline board_test::ConfiguredState s_state;
  std::filesystem::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  db_test::TestModule* app = nullptr;
};

// Runs of equal values {value, samples}.
template <typename T>
std::vector<std::pair<T, int>> Runs(const std::vector<T>& v) {
  std::vector<std::pair<T, int>> r;
  for (const T& x : v) {
    if (r.empty() || r.back().first != x)
      r.emplace_back(x, 1);
    else
      ++r.back().second;
  }
  return r;
}

}  // namespace tool_board
