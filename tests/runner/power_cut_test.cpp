// Power cuts while the parameter memory is written: a parameter write, and a
// factory-new board's default set, cut at every 0.25 ms. A cut leaves the
// EEPROM as its cells stand at that instant (a transfer under way never
// reaches its stop condition, so nothing of it lands), and the state
// folder keeps that; as the simulation is deterministic, the next start
// from each distinct image stands for every cut that leaves it. Each next
// start must give a ready drive, the written value old or new, the others as
// they were, and a default set that a cut interrupted completed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/Graphen/SystemGraph.h"
#include "sim/board/board.h"
#include "sim/rigs/default_params.h"
#include "sim/board/state_folder.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"
#include "tests/soak.h"

namespace {

namespace fs = std::filesystem;
using Image = std::vector<std::uint8_t>;

constexpr const char* kParamFile = "param_eeprom.bin";

// The stored values of the RAM table by parameter number and set.
using Values = std::map<std::uint32_t, std::int32_t>;
Values RamValues() {
  Values v;
  for (std::uint32_t i = 0; i < sysfw::stDthPar.uwEntryCnt; ++i) {
    const sysfw::ST_DTH_DATASET& e = sysfw::stDthPar.stParBlk[i];
    for (std::uint32_t s = 0; s < 4; ++s) v[e.stDbVerw.ulParameterNr | s << 16] = e.slData[s];
  }
  return v;
}

bool Ready() { return (sysfw::SGraphStatus() & 1u) != 0; }

// Runs the board until pred() holds (at most timeout), noting every fatal
// diagnosis that stood meanwhile, also one a later error reset cleared.
std::set<std::uint32_t> FatalWhile(sim::Board& b, const std::function<bool()>& pred, sim::Time timeout) {
  std::set<std::uint32_t> seen;
  for (sim::Time t = 0; t < timeout && !pred(); t += sim::Ms(10)) {
    b.RunFor(sim::Ms(10));
    for (const auto& d : b.Diagnoses())
      if (d.errorClass == 1) seen.insert(d.number);
  }
  return seen;
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("power_cut_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    Off();
    fs::remove_all(root);
  }
  void Boot(const fs::path& dir) {
    Off();
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    writer = std::make_unique<sim::DefaultSetWriter>(*board, *client);
    board->PowerOn();
    writer->Start();
  }
  void Off(bool save = true) {
    if (board && save) {
      EXPECT_TRUE(board->SaveState());
      EXPECT_EQ(writer->noteError(), "");
    }
    writer.reset();
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
  }
  // The default set written into a new board and the drive ready after it:
  // the folder every sweep starts from.
  void MakeBase() {
    Boot(root / "base");
    ASSERT_TRUE(writer->Finish());
    ASSERT_EQ(writer->state(), sim::DefaultSetWriter::State::kDone);
    ASSERT_TRUE(board->RunUntil(Ready, sim::Seconds(20)));
    Off();
  }
  // A copy of a folder with the parameter EEPROM replaced by an image.
  fs::path FolderWith(const fs::path& from, const Image& image, int n) {
    const fs::path dir = root / ("cut" + std::to_string(n));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), dir / e.path().filename());
    std::ofstream(dir / kParamFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return dir;
  }
  // Runs the board, taking the parameter EEPROM's cells every 0.25 ms until
  // `tail` after done() holds: each distinct image once, in order, and in
  // `at` the instant (from the sweep's start) it was first taken.
  std::vector<Image> Sweep(const std::function<bool()>& done, sim::Time tail, sim::Time timeout,
                           std::vector<sim::Time>* at = nullptr) {
    std::vector<Image> images{board->paramEeprom->Cells()};
    if (at) at->assign(1, 0);
    sim::Time after = 0;
    for (sim::Time t = sim::Us(250); t <= timeout && after < tail; t += sim::Us(250)) {
      board->RunFor(sim::Us(250));
      if (board->paramEeprom->Cells() != images.back()) {
        images.push_back(board->paramEeprom->Cells());
        if (at) at->push_back(t);
      }
      if (done()) after += sim::Us(250);
    }
    EXPECT_TRUE(done());
    return images;
  }
  static bool HasMismatch(const Image& im) {
    for (std::uint32_t p = 0; p < sysfw::I2C_MIRROR_BYTES / 64; ++p) {
      std::uint16_t sum = 0;
      for (std::uint32_t i = 0; i < 64; ++i) sum = std::uint16_t(sum + im[64 * p + i]);
      if (sum != std::uint16_t(im[sysfw::I2C_PAGE_SUMS + 2 * p] | im[sysfw::I2C_PAGE_SUMS + 2 * p + 1] << 8))
        return true;
    }
    return false;
  }
  // The images of a sweep whose image area has a page whose sum does not match.
  static int Mismatched(const std::vector<Image>& images) {
    return int(std::count_if(images.begin(), images.end(), HasMismatch));
  }

  fs::path root;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<sim::DefaultSetWriter> writer;
};

// S-0-0100 (velocity loop gain, a stored scalar) written by a tool: every cut
// through the write leaves a drive that starts ready with the gain old or new
// and every other value as it was.
TEST_F(PowerCut, AParameterWriteCutAnywhereLeavesAReadyDriveWithTheValueOldOrNew) {
  MakeBase();
  constexpr std::uint32_t kId = 100;
  int code = -1;
  std::int32_t oldValue = 0;
  // The base folder's start, settled, then the write begun.
  auto startWrite = [&](const fs::path& dir) {
    Boot(dir);
    if (!writer->Finish() || !board->RunUntil(Ready, sim::Seconds(20))) return false;
    oldValue = RamValues().at(kId);
    code = -1;
    client->Post([&] { code = sim::ParamClient(*board, *client).WriteInTask(kId, oldValue + 7, 2).code; });
    return true;
  };
  ASSERT_TRUE(startWrite(root / "base"));
  const Values before = RamValues();
  const std::int32_t newValue = oldValue + 7;
  std::vector<sim::Time> at;
  const std::vector<Image> images = Sweep([&] { return code != -1; }, sim::Ms(50), sim::Seconds(5), &at);
  ASSERT_EQ(code, 0);
  ASSERT_GE(images.size(), 3u);
  ASSERT_GE(Mismatched(images), 1) << "a cut between the value and its page sum";
  Off(false);

  // The board's own cut at the instant the value stands without its sum
  // saves that image.
  const std::size_t k = std::size_t(std::find_if(images.begin(), images.end(), HasMismatch) - images.begin());
  const fs::path cut = root / "cut_by_the_board";
  fs::copy(root / "base", cut);
  ASSERT_TRUE(startWrite(cut));
  board->inject->PowerOff(board->Now() + at[k] + sim::Us(100));
  board->RunFor(at[k] + sim::Ms(2));
  Off(false);
  EXPECT_TRUE(sim::ReadImage((cut / kParamFile).string(), images[k].size()).bytes == images[k]);

  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(images.size()));
    Boot(FolderWith(root / "base", images[i], int(i)));
    EXPECT_EQ(FatalWhile(
                  *board, [&] { return writer->Finished() && Ready(); }, sim::Seconds(30)),
              std::set<std::uint32_t>{});
    EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kNotNew);
    EXPECT_TRUE(Ready()) << "the drive is not ready";
    Values now = RamValues();
    EXPECT_TRUE(now.at(kId) == oldValue || now.at(kId) == newValue) << now.at(kId);
    now[kId] = oldValue;
    EXPECT_TRUE(now == before) << "another value changed";
  }
}

// A factory-new board's default set, cut anywhere between its first write
// and its last: the next start is ready and completes the set (the tool's
// note in the state folder says it was begun), and the values are those of
// a run that was not cut. The sanitizer build takes the images of the first
// write and a few more; the soak build every one.
TEST_F(PowerCut, TheDefaultSetCutAnywhereIsCompletedAtTheNextStart) {
  Boot(root / "new");
  ASSERT_TRUE(
      board->RunUntil([&] { return writer->state() == sim::DefaultSetWriter::State::kWriting; }, sim::Seconds(30)));
  // What a cut would save besides the parameter EEPROM, and the tool's note.
  ASSERT_TRUE(board->SaveState());
  ASSERT_TRUE(fs::exists(root / "new" / sim::DefaultSetWriter::kPendingFile));
  const fs::path cutFolder = root / "at_cut";
  fs::copy(root / "new", cutFolder);
  const std::vector<Image> images = Sweep([&] { return writer->Finished(); }, sim::Ms(1), sim::Seconds(60));
  ASSERT_EQ(writer->state(), sim::DefaultSetWriter::State::kDone);
  ASSERT_GE(Mismatched(images), 1);
  ASSERT_GE(images.size(), std::size_t(writer->total()));
  ASSERT_TRUE(board->RunUntil(Ready, sim::Seconds(20)));
  const Values whole = RamValues();
  Off();
  EXPECT_FALSE(fs::exists(root / "new" / sim::DefaultSetWriter::kPendingFile)) << "taken back once saved whole";

  std::vector<std::size_t> picks;
  for (std::size_t i = 0; i < images.size(); ++i)
    if (soak::kFull || i < 5 || i == images.size() / 2 || i + 1 == images.size()) picks.push_back(i);
  for (std::size_t i : picks) {
    SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(images.size()));
    Boot(FolderWith(cutFolder, images[i], int(i)));
    EXPECT_EQ(FatalWhile(
                  *board, [&] { return writer->Finished() && Ready(); }, sim::Seconds(60)),
              std::set<std::uint32_t>{});
    EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kDone);
    EXPECT_TRUE(writer->completing());
    EXPECT_TRUE(writer->refused().empty()) << writer->refused().front();
    EXPECT_TRUE(Ready()) << "the drive is not ready";
    EXPECT_TRUE(RamValues() == whole) << "the values differ from an uncut run's";
  }
}

}  // namespace
