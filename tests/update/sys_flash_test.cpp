// sysfw's driver of its own serial flash on the board's chip: the link
// stopped, the pieces a write is cut into, the sectors it unprotects (and
// protects again), the blocks an erase takes, the ranges it refuses and the
// chip's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiBootSeep.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class SysFlash : public update_test::UpdateBoard {
 protected:
  SerialNorFlash& chip() { return board->link->sysFlash; }

  // fn in the Service's place: the link stopped, the flash identified.
  int Run(const std::function<int()>& fn) {
    int r = 1000;
    bool stopped = false;
    EXPECT_TRUE(client->Call(
        [&] {
          stopped = sysfw::SpiEnable250erBlockCom(0) == 0;
          sysfw::InitSpiMonitorNetXCore();
          r = sysfw::iSpiBootSeepInit();
          if (r == 0) r = fn();
          sysfw::SpiEnable250erBlockCom(1);
        },
        Seconds(30)));
    EXPECT_TRUE(stopped) << "the link stopped";
    return r;
  }
  static Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
  }
};

TEST_F(SysFlash, TheChipIsIdentified) {
  EXPECT_EQ(Run([] { return 0; }), 0);
  EXPECT_EQ(sysfw::ulFlashChipTyp, SerialNorFlash::kJedecId);
  EXPECT_EQ(sysfw::ulFlashHighestAdr, 0x3FFFFFu);
  EXPECT_EQ(sysfw::ulFlashBeginnDataArea, 0x20000u);
  // Another chip: refused, and nothing can be written.
  chip().id = 0x1F48'0100u;
  const Bytes data = Pattern(16, 1);
  EXPECT_EQ(Run([] { return 0; }), -1);
  EXPECT_EQ(sysfw::ulFlashChipTyp, sysfw::SEEP_CHIP_UNKNOWN);
  EXPECT_EQ(client->Call([&] { (void)sysfw::iSpiBootSeepWriteData(0x20000, 16, data.data()); }, Seconds(1)), true);
  EXPECT_TRUE(chip().programs.empty());
  EXPECT_TRUE(board->RunUntil([] { return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN; }, Seconds(1)));
}

// Writes: the pieces on the chip, each sector touched unprotected and
// protected again, the bytes read back; refused ranges touch nothing.
TEST_F(SysFlash, WritesArePagedAndTheirSectorsProtectedAgain) {
  struct Case {
    const char* what;
    std::uint32_t address, count;
    int result;
    Pieces pieces;
    std::uint32_t unprotects;
  } cases[] = {
      {"300 bytes from 0x200F0", 0x200F0, 300, 0, {{0x200F0, 16}, {0x20100, 256}, {0x20200, 28}}, 1},
      {"10 bytes at 0x20040", 0x20040, 10, 0, {{0x20040, 10}}, 1},
      {"0x200 bytes across two sectors", 0x2FF00, 0x200, 0, {{0x2FF00, 256}, {0x30000, 256}}, 2},
      {"up to the highest address", 0x3FFFF0, 16, 0, {{0x3FFFF0, 16}}, 1},
      {"one byte beyond", 0x3FFFF0, 17, -1, {}, 0},
      {"inside the boot area", 0x1FFF0, 32, -2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip().programs.clear();
    const std::uint64_t commands = chip().commands, unprotects = chip().unprotects;
    const Bytes data = Pattern(c.count, static_cast<std::uint8_t>(c.address));
    EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepWriteData(c.address, c.count, data.data()); }), c.result);
    EXPECT_EQ(chip().programs, c.pieces);
    EXPECT_EQ(chip().unprotects - unprotects, c.unprotects);
    EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors) << "every sector protected again";
    if (c.result == 0) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().Bytes().begin() + c.address));
      if (c.address + c.count < SerialNorFlash::kSize) {
        EXPECT_EQ(chip().Bytes()[c.address + c.count], 0xFF) << "nothing behind them is programmed";
      }
      Bytes back(c.count);
      EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepReadData(c.address, c.count, back.data()); }), 0);
      EXPECT_EQ(back, data);
    } else {
      // Only the identification reached the chip.
      EXPECT_EQ(chip().commands - commands, 1u);
    }
  }
}

TEST_F(SysFlash, AnAlreadyUnprotectedSectorIsLeftAsItIs) {
  const Bytes data = Pattern(64, 3);
  // Unprotected by hand: the write neither unprotects nor protects it.
  EXPECT_EQ(Run([] { return sysfw::iSpiBootSeepUPS(0x50000); }), 0);
  const std::uint64_t unprotects = chip().unprotects, protects = chip().protects;
  EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepWriteData(0x50000, 64, data.data()); }), 0);
  EXPECT_EQ(chip().unprotects, unprotects);
  EXPECT_EQ(chip().protects, protects);
  EXPECT_FALSE(chip().Protected(5));
  EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors - 1);
}

TEST_F(SysFlash, ErasesTakeEveryBlockTheRangeTouches) {
  auto blocks = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t a = from; a <= to; a += SerialNorFlash::kSector) v.push_back(a);
    return v;
  };
  struct Case {
    const char* what;
    std::uint32_t address, count;
    int result;
    std::vector<std::uint32_t> erased;
  } cases[] = {
      {"slot 1", 0x20000, 0x16FFFF, 0, blocks(0x20000, 0x180000)},
      {"a byte into the second block", 0x20000, 0x10001, 0, blocks(0x20000, 0x30000)},
      {"inside the boot area", 0x10000, 0x20000, -1, {}},
      {"beyond the chip", 0x3F0000, 0x10001, -2, {}},
  };
  const Bytes data = Pattern(32, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Run([&] { return sysfw::iSpiBootSeepWriteData(0x30000, 32, data.data()); }), 0);
    chip().erases.clear();
    EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepErase(c.address, c.count); }), c.result);
    EXPECT_EQ(chip().erases, c.erased);
    EXPECT_EQ(chip().Bytes()[0x30000], c.erased.size() > 1 ? 0xFF : data[0]);
    EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors);
  }
}

// The chip's error bit after a page program or an erase fails the step; the
// sectors are protected again all the same.
TEST_F(SysFlash, TheErrorBitFailsTheStep) {
  const Bytes data = Pattern(600, 5);
  chip().failProgramAt = chip().pagePrograms + 2;
  EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepWriteData(0x40000, 600, data.data()); }), -40);
  EXPECT_EQ(chip().programs.size(), 2u) << "the write stops at the failed page";
  EXPECT_NE(sysfw::boSeepEraseProgError, 0u);
  chip().failEraseAt = chip().blockErases + 1;
  EXPECT_EQ(Run([] { return sysfw::iSpiBootSeepErase(0x40000, 0x20000); }), -4);
  EXPECT_EQ(chip().erases.size(), 1u);
  EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors);
  // A chip that stays busy: the waits end, the step fails.
  chip().pageTime = Ms(50);
  EXPECT_EQ(Run([&] { return sysfw::iSpiBootSeepWriteData(0x60000, 16, data.data()); }), -40);
  chip().pageTime = Us(1500);
  board->RunFor(Ms(100));  // the chip is busy until then and answers no id
  chip().eraseTime = Seconds(5);
  EXPECT_EQ(Run([] { return sysfw::iSpiBootSeepErase(0x60000, 1); }), -4);
  chip().eraseTime = Ms(400);
  EXPECT_TRUE(board->RunUntil([] { return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN; }, Seconds(6)));
}

}  // namespace
}  // namespace sim
