// The update tests' board: both programs up, the link exchanging and
// sysfw's start done, with a client task in sysfw; and the control
// processor's images they program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/board/sysfw_client.h"
#include "sim/stm32/flash_memory.h"

namespace update_test {

using Bytes = std::vector<std::uint8_t>;

// The link runs with ctlfw in its exchange and sysfw's start is done.
inline bool LinkRunning() {
  return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
         ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3;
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

}  // namespace update_test
