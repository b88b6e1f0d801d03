// The state folder as the board keeps it: which images are taken, that a
// refused one is left as it was, that a save killed at any step leaves the
// old or the new image, and that one run at a time holds the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/state_folder.h"

namespace {

namespace fs = std::filesystem;
using sim::ImageSource;

class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("state_folder_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) const { return (dir / name).string(); }
  static void Put(const std::string& path, const std::vector<std::uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  static std::vector<std::uint8_t> Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path dir;
};

TEST_F(StateFolder, ImagesOfTheWrongSizeOrKindAreRefusedAndLeftAsTheyAre) {
  struct Row {
    const char* name;
    std::size_t bytes;  // written to the file; kNone: no file, kDir: a folder in its place
    bool factoryNew;
    ImageSource source;
    const char* message;
  };
  constexpr std::size_t kNone = ~std::size_t(0), kDir = kNone - 1;
  const Row rows[] = {
      {"missing", kNone, false, ImageSource::kFactoryNew, ""},
      {"whole", 65536, false, ImageSource::kStateFolder, ""},
      {"short", 40000, false, ImageSource::kRefused, "short.bin: 40000 bytes, a 64 KiB device expected"},
      {"empty", 0, false, ImageSource::kRefused, "empty.bin: 0 bytes, a 64 KiB device expected"},
      {"long", 65537, false, ImageSource::kRefused, "long.bin: 65537 bytes, a 64 KiB device expected"},
      {"folder", kDir, false, ImageSource::kRefused, "folder.bin: not a plain file"},
      {"asked", 40000, true, ImageSource::kFactoryNewAsked, ""},
      {"folderAsked", kDir, true, ImageSource::kRefused, "folderAsked.bin: not a plain file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = Path((std::string(r.name) + ".bin").c_str());
    std::vector<std::uint8_t> content;
    if (r.bytes == kDir) {
      fs::create_directory(path);
    } else if (r.bytes != kNone) {
      content.resize(r.bytes);
      for (std::size_t i = 0; i < r.bytes; ++i) content[i] = std::uint8_t(i * 7);
      Put(path, content);
    }
    const sim::ImageRead img = sim::ReadImage(path, 65536, r.factoryNew);
    EXPECT_EQ(img.source, r.source);
    EXPECT_EQ(img.message, r.message);
    EXPECT_EQ(img.bytes.empty(), r.source != ImageSource::kStateFolder);
    if (r.source == ImageSource::kStateFolder) { EXPECT_EQ(img.bytes, content); }
    if (r.bytes != kNone && r.bytes != kDir) { EXPECT_EQ(Get(path), content); }
  }
  // The drive EEPROM's 128 bytes are named in bytes.
  Put(Path("drive.bin"), std::vector<std::uint8_t>(100));
  EXPECT_EQ(sim::ReadImage(Path("drive.bin"), 128).message, "drive.bin: 100 bytes, a 128-byte device expected");
  EXPECT_EQ(sim::ReadImage("", 128).source, ImageSource::kNotKept);
}

TEST_F(StateFolder, ASaveReplacesTheImageAndKeepsItsAccessRights) {
  const std::string path = Path("param_eeprom.bin");
  Put(path, std::vector<std::uint8_t>(16, 1));
  ::chmod(path.c_str(), 0600);
  const std::vector<std::uint8_t> next(16, 2);
  EXPECT_EQ(sim::WriteImage(path, next), "");
  EXPECT_EQ(Get(path), next);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Files(), std::vector<std::string>{"param_eeprom.bin"});
  // A folder that is gone: the error names the file and the cause.
  const std::string gone = (dir / "gone" / "drive_eeprom.bin").string();
  const std::string e = sim::WriteImage(gone, next);
  EXPECT_NE(e.find("cannot save drive_eeprom.bin in"), std::string::npos) << e;
  EXPECT_NE(e.find("No such file or directory"), std::string::npos) << e;
}

// A kill -9 at every step of a save (the hook ends a child process there):
// the folder holds the whole old or the whole new image, and the next run's
// clean-up removes what the save left beside it.
TEST_F(StateFolder, AKillAtAnyStepOfASaveLeavesTheOldOrTheNewImage) {
  const std::string path = Path("param_eeprom.bin");
  const std::vector<std::uint8_t> oldImage(65536, 0x11), newImage(65536, 0x22);
  const sim::SaveStep steps[] = {sim::SaveStep::kTempCreated, sim::SaveStep::kHalfWritten, sim::SaveStep::kWritten,
                                 sim::SaveStep::kFlushed, sim::SaveStep::kRenamed};
  for (sim::SaveStep step : steps) {
    SCOPED_TRACE(int(step));
    Put(path, oldImage);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sim::SetSaveHook([step](sim::SaveStep at, const std::string&) {
        if (at == step) ::raise(SIGKILL);
      });
      sim::WriteImage(path, newImage);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const sim::ImageRead img = sim::ReadImage(path, 65536);
    ASSERT_EQ(img.source, ImageSource::kStateFolder) << img.message;
    EXPECT_EQ(img.bytes, step == sim::SaveStep::kRenamed ? newImage : oldImage);
    sim::RemoveStaleTempFiles(dir.string());
    EXPECT_EQ(Files(), std::vector<std::string>{"param_eeprom.bin"});
  }
  EXPECT_TRUE(sim::ParseSaveStep("half").has_value());
  EXPECT_FALSE(sim::ParseSaveStep("never").has_value());
}

TEST_F(StateFolder, OneRunAtATimeHoldsTheFolder) {
  std::string why;
  auto first = sim::StateFolderLock::Take((dir / "new").string(), &why);
  ASSERT_NE(first, nullptr) << why;
  EXPECT_TRUE(fs::is_directory(dir / "new"));  // a missing folder is made
  EXPECT_EQ(sim::StateFolderLock::Take((dir / "new").string(), &why), nullptr);
  EXPECT_NE(why.find("is in use by process " + std::to_string(::getpid())), std::string::npos) << why;
  first.reset();
  EXPECT_NE(sim::StateFolderLock::Take((dir / "new").string(), &why), nullptr) << why;
  // Nothing is written into the folder for the lock.
  EXPECT_TRUE(fs::is_empty(dir / "new"));
  // A plain file where the folder should be.
  Put(Path("file"), {1});
  EXPECT_EQ(sim::StateFolderLock::Take(Path("file"), &why), nullptr);
  EXPECT_NE(why.find("cannot create the state folder"), std::string::npos) << why;
}

}  // namespace
