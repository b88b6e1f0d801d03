// The FPGA flash's programming steps as the Service runs them: the header's
// limits, the pieces a block is cut into at the page edges, the chip's
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Source/BootSelect.h"
#include "Source/FpgaMem.h"
#include "Source/ProgrammingFPGA.h"
#include "Source/ProgrammingStm32f4x.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Each test drives the firmware's own programming functions through client->Call and then judges
// the outcome from the simulated flash chip, which keeps its counters and its log of programmed
// pieces for as long as the board lives.
class FpgaProgramming : public update_test::UpdateBoard {
 protected:
  struct Outcome {
    bool done = false;
    std::uint8_t info = 0;
  };
  // The image in blocks at a load location, as the Service runs the steps;
  // afterwards the access line released and the control processor restarted.
  Outcome Program(const Bytes& image, std::size_t block, std::uint32_t load = 0, std::uint32_t size = 0) {
    // If the call doesn't complete, done stays false, so the caller can't mistake it for a
    // success.
    Outcome o;
    EXPECT_TRUE(client->Call(
        [&] {
          sysfw::SpiEnable250erBlockCom(0);
          sysfw::ProgrammingFPGASetup();
          sysfw::QdxModuleHeaderItem h{};
          h.ulTargetId = sysfw::QDX_TARGET_ID;
          h.pulLoadLocation = load;
          // A size of 0 takes the image's own length; any other value lets the header claim more
          // than is sent, so the whole-flash case needs only 300 bytes of data.
          h.ulSize = size != 0 ? size : static_cast<UNS32>(image.size());
          sysfw::ST_PROGRAMMING_FPGA& it = sysfw::ProgrammingFPGAItem;
          bool failed = false;
          for (std::size_t at = 0; at < image.size() && !failed; at += block) {
            const std::size_t n = std::min(block, image.size() - at);
            // The same block is handed over until the step is no longer busy; moving on earlier
            // would skip data still being worked on.
            do {
              it.DoStep(&it, &h, image.data() + at, static_cast<UNS32>(n));
            } while (it.stOut.uwResult == sysfw::PROG_FPGA_BUSY);
            failed = it.stOut.uwResult == sysfw::PROG_FPGA_FAILED;
          }
          o.done = !failed;
          o.info = it.stOut.uwInfo;
          // These steps run after a failed block too, so a refusal doesn't leave the line held or
          // the control processor stopped for the next case.
          sysfw::FPGA_ChipCTRL(0);
          sysfw::ProgrammingStm32f4xRestartCtl();
          sysfw::SpiEnable250erBlockCom(1);
        },
        Seconds(60)));
    return o;
  }
  FpgaFlash& chip() { return *board->fpgaFlash; }
};

TEST_F(FpgaProgramming, HeaderLimitsAndPageEdges) {
  Bytes image(300);
  // The values run 1 to 255, then 0, then 1 to 44, so neighbouring bytes differ and a shift by one
  // shows up.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  struct Case {
    const char* what;
    std::uint32_t load, size;
    bool done;
    std::uint8_t info;
    // Address and length of each programmed piece, in order. From 0xF0, 16 bytes reach the page
    // edge at 0x100, 256 fill the next page and 28 remain. From 0x7FED3, 45 bytes reach 0x7FF00
    // and 255 end at 0x7FFFE.
    Pieces pieces;
  } cases[] = {
      {"300 bytes from 0xF0", 0xF0, 0, true, 0, {{0xF0, 16}, {0x100, 256}, {0x200, 28}}},
      {"an image of the whole flash", 0, 0x80000, false, sysfw::PROG_FPGA_INFO_SIZE_ERROR, {}},
      {"an image ending one below the end", 0x80000 - 301, 0, true, 0, {{0x7FED3, 45}, {0x7FF00, 255}}},
      {"a start beyond the flash", 0x80000, 0, false, sysfw::PROG_FPGA_INFO_START_ADDRESS_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip().programs.clear();
    // The erase counter runs on across the cases, so only its difference counts.
    const std::uint64_t erases = chip().chipErases;
    // With a block of 300 the image goes over in one piece, so the splits expected above come from
    // the page edges alone.
    const Outcome o = Program(image, 300, c.load, c.size);
    EXPECT_EQ(o.done, c.done);
    EXPECT_EQ(o.info, c.info);
    EXPECT_EQ(chip().programs, c.pieces);
    EXPECT_EQ(chip().chipErases - erases, c.done ? 1u : 0u) << "refused before anything is erased";
    if (c.done) { EXPECT_TRUE(std::equal(image.begin(), image.end(), chip().Bytes().begin() + c.load)); }
    EXPECT_FALSE(board->netx->mmio.PioOut(6));
    EXPECT_TRUE(board->RunUntil([] { return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN; }, Seconds(2)));
  }
}

// While the netX holds the FPGA off its flash the control processor is in
// reset; the flash is out of reach again once the line is released.
TEST_F(FpgaProgramming, TheFlashIsReachedOnlyWhileTheFpgaIsHeldOff) {
  bool inReset = false;
  std::int32_t idHeld = 0, idReleased = 0;
  ASSERT_TRUE(client->Call(
      [&] {
        sysfw::SpiEnable250erBlockCom(0);
        idHeld = sysfw::FPGA_initialize();
        // Sampled before the release below, while the line is still held.
        inReset = board->ctlBoot->mode() == CtlBootWiring::Mode::kInReset;
        sysfw::FPGA_ChipCTRL(0);
        idReleased = sysfw::FPGA_initialize();
        // The second initialise took the line again, so it needs its own release before the
        // restart.
        sysfw::FPGA_ChipCTRL(0);
        sysfw::ProgrammingStm32f4xRestartCtl();
        sysfw::SpiEnable250erBlockCom(1);
      },
      Seconds(10)));
  EXPECT_EQ(idHeld, 0);
  EXPECT_TRUE(inReset);
  EXPECT_EQ(idReleased, 0) << "initialising holds the FPGA off again";
  // Counted after the line's last release; the read below goes without an initialise, so the count
  // must not move.
  const std::uint64_t commands = chip().commands;
  ASSERT_TRUE(client->Call(
      [&] {
        Bytes b(4);
        sysfw::FPGA_read(b.data(), 0, 4);
      },
      Seconds(1)));
  EXPECT_EQ(chip().commands, commands) << "with the line released the FPGA owns its flash";
}

}  // namespace
}  // namespace sim
