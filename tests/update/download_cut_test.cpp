// A power cut during a control-processor download: the control processor's
// flash is looked at every 0.25 ms of the download (what a cut at that
// instant keeps), and must always hold the old program whole, the new one
// whole, or no program the chip would start (its vector table erased); never
// the new program's start with the rest missing. The image is the ARM
// build's ctlfw.bin when the test finds it, else one of the same shape (the
// build's vector table and version word, code behind them); the sanitizer
// build takes its first 24 KB, the soak build all of it. A download cut
// half-way leaves a board whose next start runs nothing on the control
// processor; the next download programs it and the new program runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/stm32/flash_memory.h"
#include "tests/soak.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace {

namespace fs = std::filesystem;
using update_test::Bytes;

// The ARM build's flash image with a version word of its own, or one of
// the same shape and size.
Bytes NewImage(std::uint32_t version) {
  const fs::path arm = fs::path(DRIVE_TESTS_DIR) / ".." / "build" / "arm" / "ctlfw.bin";
  std::ifstream in(arm, std::ios::binary);
  Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < sim::kCtlVersionWordOffset + 4) image = update_test::CtlImage(160 * 1024, version);
  if (!soak::kFull) image.resize(24 * 1024);
  std::memcpy(image.data() + sim::kCtlVersionWordOffset, &version, 4);
  return image;
}

enum class Held { kOld, kNew, kNone, kHalf };
const char* Text(Held h) {
  static const char* const t[] = {"the old program", "the new program", "no program", "a half image"};
  return t[int(h)];
}

// What the flash holds for the chip's next start.
Held Classify(const sim::Stm32FlashMemory& flash, const Bytes& old, const Bytes& image) {
  if (!flash.VectorTableProblem().empty()) return Held::kNone;
  const auto f = flash.Bytes();
  if (std::equal(image.begin(), image.end(), f.begin())) return Held::kNew;
  if (std::equal(old.begin(), old.end(), f.begin())) return Held::kOld;
  return Held::kHalf;
}

class DownloadCut : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("download_cut_" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override {
    Off();
    fs::remove_all(dir);
  }
  void Boot() {
    Off();
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    tool = std::make_unique<update_test::GatewayTool>(*board);
  }
  void Off() {
    tool.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    sim::RestoreImage("ctlfw");
  }
  // Looks at the flash every 0.25 ms from now on, counting what it holds.
  void Watch(const Bytes& old, const Bytes& image) {
    board->sched.After(sim::Us(250), [this, &old, &image] {
      if (board->stm->mainFlash.Changes() != seenChanges) {
        seenChanges = board->stm->mainFlash.Changes();
        last = Classify(board->stm->mainFlash, old, image);
      }
      ++held[int(last)];
      if (onSample) onSample();
      Watch(old, image);
    });
  }
  std::vector<int> Download(const Bytes& image) {
    return tool->Send(update_test::SingleFile(image, "Firmware_P2.bin"), 1460);
  }

  fs::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<update_test::GatewayTool> tool;
  std::uint64_t seenChanges = ~0ull;
  Held last = Held::kOld;
  int held[4] = {};
  std::function<void()> onSample;
};

TEST_F(DownloadCut, AtEveryInstantTheFlashHoldsAWholeProgramOrNone) {
  Boot();
  ASSERT_TRUE(board->RunUntil(update_test::LinkRunning, sim::Seconds(5)));
  const Bytes old(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  const Bytes image = NewImage(0x03D7'0000);
  Watch(old, image);
  const std::vector<int> answers = Download(image);
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(std::all_of(answers.begin(), answers.end(), [](int a) { return a == 0; }));
  ASSERT_TRUE(board->RunUntil(update_test::LinkRunning, sim::Seconds(5)));
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D7'0000u);
  std::string seen;
  for (int h = 0; h < 4; ++h) seen += std::string(Text(Held(h))) + ": " + std::to_string(held[h]) + " instants; ";
  SCOPED_TRACE(seen);
  EXPECT_EQ(held[int(Held::kHalf)], 0) << "instants at which a cut leaves a half image";
  EXPECT_GT(held[int(Held::kNone)], 0);
  EXPECT_GT(held[int(Held::kNew)], 0);
}

TEST_F(DownloadCut, ACutHalfWayRunsNothingAndTheNextDownloadRunsTheNewProgram) {
  Boot();
  ASSERT_TRUE(board->RunUntil(update_test::LinkRunning, sim::Seconds(5)));
  const Bytes old(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  const Bytes image = NewImage(0x03D8'0000);
  Watch(old, image);
  // The power goes once half the image is in the flash.
  onSample = [&] {
    if (board->stm->mainFlash.programmedBytes >= image.size() / 2 && !board->inject->PoweredOff())
      board->inject->PowerOff(board->Now());
  };
  (void)Download(image);
  ASSERT_TRUE(board->inject->PoweredOff());
  onSample = nullptr;

  Boot();
  ASSERT_TRUE(board->RunUntil([] { return sysfw::uwStart == 3; }, sim::Seconds(15)));
  EXPECT_EQ(board->ctlBoot->mode(), sim::CtlBootWiring::Mode::kNoProgram);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_NO_CTL);
  // The bootloader takes the download; the new program starts, and the
  // next start's link runs with it.
  const std::vector<int> answers = Download(image);
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(std::all_of(answers.begin(), answers.end(), [](int a) { return a == 0; }));
  EXPECT_EQ(board->ctlBoot->mode(), sim::CtlBootWiring::Mode::kFlash);
  ASSERT_TRUE(board->SaveState());
  Boot();
  ASSERT_TRUE(board->RunUntil(update_test::LinkRunning, sim::Seconds(10)));
  EXPECT_EQ(board->ctlBoot->mode(), sim::CtlBootWiring::Mode::kFlash);
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D8'0000u);
}

}  // namespace
