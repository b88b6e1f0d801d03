// The update tests' board: both programs up, the link exchanging and
// sysfw's start done, with a client task in sysfw; and the control
// processor's images they program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/stm32/flash_memory.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tools/fwcontainer/container.h"

namespace update_test {

using Bytes = std::vector<std::uint8_t>;

// The link runs with ctlfw in its exchange and sysfw's start is done.
inline bool LinkRunning() {
  return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
         ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3;
}

// A download file holding one image under a name (and a load address).
inline Bytes SingleFile(const Bytes& image, const char* name, std::optional<std::uint32_t> load = std::nullopt) {
  fwcontainer::SingleSpec spec;
  spec.name = name;
  spec.load = load;
  std::string why;
  Bytes f = fwcontainer::BuildSingle(spec, image, &why);
  EXPECT_EQ(why, "");
  return f;
}

// The build's program with another version word and code of its own behind it.
inline Bytes CtlImage(std::size_t n, std::uint32_t version) {
  Bytes b = sim::CtlFactoryImage();
  b.resize(n);
  for (std::size_t i = 0x200; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
  std::memcpy(b.data() + sim::kCtlVersionWordOffset, &version, 4);
  return b;
}

class UpdateBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_unique<sim::Board>(sim::BoardConfig{});
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(LinkRunning, sim::Seconds(3)));
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  void TearDown() override { client.reset(); }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
};

// A board with the safety card and the bus option:
// both programs up, sysfw's modules started and the card usable. A derived
// fixture changes cfg in its constructor.
class SafetyCardBoard : public ::testing::Test {
 protected:
  SafetyCardBoard() {
    cfg.safetyCard = true;
    cfg.busOption = true;
  }
  void SetUp() override {
    board = std::make_unique<sim::Board>(cfg);
    if (prepare) prepare(*board);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(waitUsable ? CardUsable : Started, sim::Seconds(15)));
  }
  void TearDown() override {
    client.reset();
    board.reset();
  }
  static bool Started() { return LinkRunning() && (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0; }
  static bool CardUsable() { return Started() && sysfw::stSafeStats.boSafeOK; }
  // A fresh board, as at the start of the test.
  void Restart() {
    TearDown();
    SetUp();
  }
  sim::SafetyProcessor& P(int controller) { return controller == 3 ? *board->link->p3 : *board->link->p4; }
  sim::SysfwClient& Client() {
    if (!client) client = std::make_unique<sim::SysfwClient>(*board);
    return *client;
  }
  // sysfw's current errors, oldest first.
  static std::vector<sysfw::ST_ERROR_FIFO> Errors() {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    return d;
  }

  // One request to the card's module from the test's task: the job, the
  // controller (3, 4) and the union's bytes.
  sim::DbAnswer SafeJob(std::int16_t job, std::uint16_t controller, const std::vector<std::uint8_t>& data = {}) {
    auto m = drv_test::Msg(sizeof(sysfw::ST_MESSAGE_SAFE), 8 + 4 + std::uint32_t(data.size()), job);
    drv_test::Put(m, 28, controller, 2);
    std::copy(data.begin(), data.end(), m.begin() + 32);
    return Client().Request("Safe", m);
  }

  sim::BoardConfig cfg;
  // Set in a derived fixture's constructor: the board before its power-on
  // (the processors' faults), and whether SetUp waits for a usable card or
  // only for the start.
  std::function<void(sim::Board&)> prepare;
  bool waitUsable = true;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
};

// A service tool sending download jobs to BlockTransfer through the serial
// gateway.
struct GatewayTool {
  static constexpr std::uint32_t kBlockTransfer = 29;
  GatewayTool(sim::Board& b) : board(b), tool(b.netx->usbio) {}

  // One job; the answer's attribute, or 1000 when none came.
  int Job(std::int16_t job, const Bytes& payload, sim::Time timeout = sim::Seconds(70)) {
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, 0, ++nr);
    drv_test::Put(m, 4, kBlockTransfer, 4);
    drv_test::Put(m, 8, 0x4711, 4);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    const std::size_t n = tool.frames.size();
    tool.Send(drv_test::Encode(m));
    if (!board.RunUntil([&] { return tool.frames.size() > n; }, timeout, sim::Ms(1))) return 1000;
    return tool.frames.back().Attr();
  }
  // The file in blocks of `block` bytes up to the first refusal: one answer a block.
  std::vector<int> Send(const Bytes& file, std::size_t block) {
    std::vector<int> answers;
    for (std::size_t at = 0; at < file.size(); at += block) {
      const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
      const auto n = static_cast<std::ptrdiff_t>(std::min(block, file.size() - at));
      answers.push_back(Job(1, Bytes(from, from + n)));
      if (answers.back() != 0) break;
    }
    return answers;
  }

  sim::Board& board;
  drv_test::SerialTool tool;
  std::uint16_t nr = 0;
};

}  // namespace update_test
