// drive-sim as a test engineer meets it: each bad option refused before the
// board runs, each damaged image refused and left as it was, a state folder
// that cannot be written or is in use, a full disk, a signal during the run,
// a --set that does not read back, a save killed half-way; exit code,
// message and the state folder byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/soak.h"
#include "tests/runner/host_run.h"

namespace {

namespace fs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // file name -> content

struct Result {
  int code = -1;  // exit status, or 128 + the signal that ended the process
  std::string out, err;
};

using runner_test::Slurp;

class DriveSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("drive_sim_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    state = dir / "state";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(state, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  // A state folder as a finished run leaves it (made by a short run once,
  // then copied).
  void GoodState() {
    struct Made {
      Made() : dir(fs::temp_directory_path() / ("drive_sim_state_" + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        const std::string cmd = std::string(DRIVE_SIM) + " --state '" + dir.string() + "' --seconds 0.05 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
      }
      ~Made() { fs::remove_all(dir); }
      fs::path dir;
    };
    static const Made made;
    fs::create_directories(state);
    fs::copy(made.dir, state, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // With the control processor's flash and option bytes, the netX's serial flash and the FPGA's flash.
    ASSERT_EQ(Snapshot().size(), 7u);
  }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(state / name, std::ios::binary) << content;
  }
  Folder Snapshot() const {
    Folder f;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state, ec))
      f[e.path().filename().string()] = e.is_regular_file() ? Slurp(e.path()) : "<folder>";
    return f;
  }

  // Starts argv[0] with the rest as its arguments, stdout and stderr into files.
  // The tests of the board and the runner's options run the idle board
  // (--scenario idle) unless they ask for a scenario or a move themselves.
  pid_t Spawn(std::vector<std::string> argv, const std::string& tag, const fs::path& cwd = {},
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const bool runSh = argv.size() > 1 && argv[0] == "/bin/bash" && argv[1] == DRIVE_RUN_SH;
    if ((runSh || (!argv.empty() && argv[0] == DRIVE_SIM)) &&
        std::find_if(argv.begin(), argv.end(),
                     [](const std::string& a) { return a == "--scenario" || a == "--move"; }) == argv.end())
      argv.insert(argv.begin() + (runSh ? 2 : 1), {"--scenario", "idle"});
    const fs::path out = dir / (tag + ".out"), err = dir / (tag + ".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> a;
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    return pid;
  }
  Result Wait(pid_t pid, const std::string& tag) {
    int status = 0;
    Result r;
    if (::waitpid(pid, &status, 0) != pid) return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(dir / (tag + ".out"));
    r.err = Slurp(dir / (tag + ".err"));
    return r;
  }
  Result Run(std::vector<std::string> args, const fs::path& cwd = {},
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    args.insert(args.begin(), DRIVE_SIM);
    return Command(args, cwd, env);
  }
  // Any program, argv[0] its path.
  Result Command(const std::vector<std::string>& argv, const fs::path& cwd = {},
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return Wait(Spawn(argv, "run", cwd, env), "run");
  }
  Result Sim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--state", state.string()});
    return Run(args);
  }
  // Waits until the process catches SIGINT (its run has begun).
  static bool Running(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream st("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(st, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const std::size_t b = line.find_first_not_of(" \t", 7);
        unsigned long long mask = 0;
        std::from_chars(line.data() + b, line.data() + line.size(), mask, 16);
        if (mask & (1ull << (SIGINT - 1))) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir, state;
};

TEST_F(DriveSim, BadOptionsAreRefusedBeforeTheBoardRuns) {
  GoodState();
  const Folder before = Snapshot();
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  const Row rows[] = {
      {{"--seconds", "abc"}, "--seconds: not a finite number: abc"},
      {{"--seconds", ""}, "--seconds: not a finite number"},
      {{"--seconds", "1e30"}, "--seconds: 1e30 lies outside 0 to 1000000"},
      {{"--seconds", "inf"}, "--seconds: not a finite number: inf"},
      {{"--seconds", "nan"}, "--seconds: not a finite number: nan"},
      {{"--seconds", "5x"}, "--seconds: not a finite number: 5x"},
      {{"--seconds", "-1"}, "--seconds: -1 lies outside 0 to 1000000"},
      {{"--seconds", "0"}, "--seconds 0 runs nothing"},
      {{"--ppm-netx", "-1000000"}, "--ppm-netx: -1000000 lies outside -10000 to 10000"},
      {{"--ppm-netx", "-2000000"}, "--ppm-netx: -2000000 lies outside -10000 to 10000"},
      {{"--ppm-stm", "abc"}, "--ppm-stm: not a whole decimal number: abc"},
      {{"--ppm-netx", "010"}, "--ppm-netx: not a whole decimal number: 010"},
      {{"--signals", "iu"}, "--signals requires --csv"},
      {{"--vcd-signals", "link.*"}, "--vcd-signals requires --vcd"},
      {{"--vcd-from", "1"}, "--vcd-from requires --vcd"},
      {{"--vcd", "out.vcd", "--vcd-from", "20"}, "--vcd-from 20 lies at or after the end of the run"},
      {{"--vcd", (fs::path("missing") / "out.vcd").string()},
       "cannot write missing/out.vcd: No such file or directory"},
      {{"--csv", "missing/out.csv"}, "cannot write missing/out.csv: No such file or directory"},
      {{"--vcd", "out.vcd", "--vcd-signals", "netx.nothing*"}, "--vcd-signals: netx.nothing* matches no line"},
      {{"--report", "xml"}, "--report: xml not in {json}"},
      {{"--motor", "dc"}, "--motor: dc not in"},
      {{"--sensorless", "0x50"}, "--sensorless 0x50 needs --motor induction"},
      {{"--motor", "induction", "--sensorless", "0x40"}, "--sensorless 0x40 needs the synchronous motor"},
      {{"--supply-unit", "--motor", "induction"}, "--supply-unit has its own machine, not --motor induction"},
      {{"--drive", "1000"}, "--drive 1000: expected RPM@SECONDS"},
      {{"--drive", "7000@5"}, "--drive 7000@5: expected RPM@SECONDS (a speed within +-6000 rpm"},
      {{"--drive", "1000@10"}, "--drive 1000@10: lies at or after the end of the run"},
      {{"--drive", "1000@5", "--input", "1=0@6"}, "--drive enables by binary input 1: no --input 1=... beside it"},
      {{"--drive", "1000@5", "--demo"}, "--drive needs sysfw on the board, not --demo"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"--set", "S-0-0015"}, "--set S-0-0015: expected ID=VALUE"},
      {{"--set", "S-4-0036=1"}, "parameter set 4 does not exist (the sets are 0 to 3)"},
      {{"--set", "S-0-0015=1x"}, "not a number: 1x"},
      {{"--set", "X-0-0015=1"}, "not an identifier"},
      {{"--demo", "--params"}, "--params and --set need sysfw"},
      {{"--bus-ppm", "5"}, "--bus-ppm requires --bus-cycle-us"},
      {{"--bus-cycle-us", "300"}, "not a multiple of 250 us"},
      {{"--fault", "PB9@1"}, "no fault line PB9"},
      {{"--fault", "PB6@11"}, "lies at or after the end of the run"},
      {{"--input", "4=1@1"}, "--input 4=1@1: expected N=LEVEL@SECONDS"},
      {{"--input", "1=2@1"}, "--input 1=2@1: expected N=LEVEL@SECONDS"},
      {{"--input", "1=1"}, "--input 1=1: expected N=LEVEL@SECONDS"},
      {{"--input", "2=1@10"}, "--input 2=1@10: lies at or after the end of the run"},
      {{"--ctl-halt", "12"}, "--ctl-halt 12 lies at or after the end of the run"},
      {{"--power-off", "3", "--seconds", "2"}, "--power-off 3 lies after the end of the run"},
      {{"--ctl-pulse-ppm", "5"}, "set the stand-in of a board without ctlfw"},
      {{"--factory-new", "flash"}, "--factory-new: flash not in"},
      {{"--scope-signals", "S-0-0040"}, "--scope-signals requires --scope"},
      {{"--scope", "s.csv", "--scope-signals", "S-0-0040,X-1"}, "X-1 is neither a parameter"},
      {{"--scope", "s.csv", "--scope-trigger", "S-0-0040>5"}, "expected P-0-0123>LEVEL"},
      {{"--scope", "s.csv", "--scope-period-us", "300"}, "--scope-period-us 300: 250, or a multiple of 500"},
      {{"--scope", "s.csv", "--scope-at", "10"}, "--scope-at lies at or after the end of the run"},
      {{"--testgen", "square:1:2@1"}, "--testgen square:1:2@1: expected sine:HZ:RPM@SECONDS"},
      {{"--testgen", "sine:5000:100@1"}, "expected sine:HZ:RPM@SECONDS"},
  };
  for (const Row& r : rows) {
    std::string shown;
    for (const std::string& a : r.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result res = Run(
        [&] {
          std::vector<std::string> a = {"--state", state.string()};
          a.insert(a.end(), r.args.begin(), r.args.end());
          return a;
        }(),
        dir);
    EXPECT_EQ(res.code, 2) << res.err;
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_TRUE(Snapshot() == before);
  }
  EXPECT_FALSE(fs::exists(dir / "out.vcd"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(DriveSim, DamagedImagesAreRefusedAndLeftAsTheyAre) {
  struct Row {
    const char* file;
    std::size_t bytes;  // 0 with folder: a folder in its place
    bool folder;
    const char* message;
  };
  const Row rows[] = {
      {"param_eeprom.bin", 40000, false, "param_eeprom.bin: refused: 40000 bytes, a 64 KiB device expected"},
      {"param_eeprom.bin", 0, false, "param_eeprom.bin: refused: 0 bytes, a 64 KiB device expected"},
      {"param_eeprom.bin", 65537, false, "param_eeprom.bin: refused: 65537 bytes, a 64 KiB device expected"},
      {"drive_eeprom.bin", 100, false, "drive_eeprom.bin: refused: 100 bytes, a 128-byte device expected"},
      {"drive_eeprom.bin", 256, false, "drive_eeprom.bin: refused: 256 bytes, a 128-byte device expected"},
      {"param_eeprom.bin", 0, true, "param_eeprom.bin: refused: not a plain file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + std::to_string(r.bytes));
    fs::remove_all(state);
    GoodState();
    fs::remove(state / r.file);
    if (r.folder)
      fs::create_directory(state / r.file);
    else
      Put(r.file, std::string(r.bytes, '\x5A'));
    const Folder before = Snapshot();
    const Result res = Sim({"--seconds", "1"});
    EXPECT_EQ(res.code, 1);
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("nothing ran; the state folder is as it was"), std::string::npos) << res.err;
    EXPECT_TRUE(Snapshot() == before);
  }
  // An image that cannot be read (root reads everything: there the folder in
  // the file's place above stands for it).
  if (::geteuid() != 0) {
    fs::remove_all(state);
    GoodState();
    fs::permissions(state / "drive_eeprom.bin", fs::perms::none);
    const Result res = Sim({"--seconds", "1"});
    EXPECT_EQ(res.code, 1);
    EXPECT_NE(res.err.find("drive_eeprom.bin: refused: cannot read: Permission denied"), std::string::npos) << res.err;
    fs::permissions(state / "drive_eeprom.bin", fs::perms::owner_read | fs::perms::owner_write);
  }
  // On request the memory starts new and its image is replaced at the end.
  fs::remove_all(state);
  GoodState();
  Put("param_eeprom.bin", std::string(40000, '\x5A'));
  const Result res = Sim({"--seconds", "0.05", "--factory-new", "param_eeprom"});
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_NE(res.err.find("param_eeprom.bin: factory-new (asked for"), std::string::npos) << res.err;
  EXPECT_EQ(fs::file_size(state / "param_eeprom.bin"), 65536u);
}

// The folder is locked for the run: a second runner names the first and
// touches nothing; SIGTERM ends the first one, which saves and says so.
TEST_F(DriveSim, ASecondRunnerIsRefusedAndASignalEndsTheRunWithASave) {
  GoodState();
  const pid_t first = Spawn({DRIVE_SIM, "--state", state.string(), "--seconds", "100"}, "first");
  ASSERT_TRUE(Running(first));
  const Folder before = Snapshot();
  const Result second = Sim({"--seconds", "1"});
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("is in use by process " + std::to_string(first)), std::string::npos) << second.err;
  EXPECT_TRUE(Snapshot() == before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(first, SIGTERM);
  const Result r = Wait(first, "first");
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find("SIGTERM: ending the run at the next event and saving the memories"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("param_eeprom.bin: from the state folder; saved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drive_eeprom.bin: from the state folder; saved"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(state / "param_eeprom.bin"), 65536u);
  // The next run takes the saved images.
  const Result next = Sim({"--seconds", "0.05"});
  EXPECT_EQ(next.code, 0) << next.err;
}

// A second signal while the save is under way (the test hook stops the
// process there) ends it at once: the old images stay as they were.
TEST_F(DriveSim, ASecondSignalEndsAtOnceWithoutSaving) {
  GoodState();
  const Folder before = Snapshot();
  const pid_t p = Spawn({DRIVE_SIM, "--state", state.string(), "--seconds", "100"}, "run", {},
                        {{"DRIVE_SIM_SAVE_HOOK", "stop:created:param_eeprom.bin"}});
  ASSERT_TRUE(Running(p));
  ::kill(p, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(p, &status, WUNTRACED), p);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(p, SIGINT);
  ::kill(p, SIGCONT);
  const Result r = Wait(p, "run");
  EXPECT_EQ(r.code, 128 + SIGINT);
  EXPECT_NE(r.err.find("SIGINT: ending the run at the next event and saving the memories (a second signal ends at "
                       "once without saving)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("second signal: ending at once, nothing saved"), std::string::npos) << r.err;
  Folder after = Snapshot();
  std::erase_if(after, [](const auto& f) { return f.first.rfind(".param_eeprom.bin.tmp-", 0) == 0; });
  EXPECT_TRUE(after == before);
}

// A --set that the database takes but does not store (an all-zero image puts
// it in error): exit 1 and nothing saved.
TEST_F(DriveSim, ASetWhoseReadBackDiffersFails) {
  GoodState();
  Put("param_eeprom.bin", std::string(65536, '\0'));
  const Folder before = Snapshot();
  const Result r = Sim({"--seconds", "0", "--set", "S-0-0101=5"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("--set S-0-0101=5 failed: the database took it, but S-0-0101 reads (-15"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Snapshot() == before);
}

// Killed at a step of its save (the test hook), the run leaves the old image
// and the temporary file; the next run removes the latter and takes the former.
TEST_F(DriveSim, AKilledSaveLeavesTheOldImage) {
  GoodState();
  const Folder before = Snapshot();
  for (const char* step : {"created", "half", "written", "flushed"}) {
    SCOPED_TRACE(step);
    const Result r = Run({"--state", state.string(), "--seconds", "0.05"}, {},
                         {{"DRIVE_SIM_SAVE_HOOK", "kill:" + std::string(step) + ":param_eeprom.bin"}});
    EXPECT_EQ(r.code, 128 + SIGKILL);
    Folder after = Snapshot();
    std::erase_if(after, [](const auto& f) { return f.first.rfind(".param_eeprom.bin.tmp-", 0) == 0; });
    EXPECT_TRUE(after == before);
  }
  const Result r = Sim({"--seconds", "0.05"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Snapshot().size(), 7u);  // and the security memory, new in that run
}

// A mount namespace of its own for a read-only or a full state folder (root);
// without one the test is skipped.
bool CanUnshare() { return ::geteuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0; }

TEST_F(DriveSim, AReadOnlyFolderIsRefusedBeforeTheRun) {
  GoodState();
  const Folder before = Snapshot();
  Result r;
  if (::geteuid() != 0) {
    fs::permissions(state, fs::perms::owner_read | fs::perms::owner_exec);
    r = Sim({"--seconds", "1"});
  } else {
    if (!CanUnshare()) GTEST_SKIP() << "no mount namespace for a read-only folder";
    const std::string s = state.string();
    r = Command({"/usr/bin/unshare", "-m", "sh", "-c",
                 "mount --bind '" + s + "' '" + s + "' && mount -o remount,bind,ro '" + s + "' && exec " + DRIVE_SIM +
                     " --state '" + s + "' --seconds 1 --set S-0-0015=3"});
  }
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot() == before);
}

// A disk with room for the images but not for a new parameter image beside
// the old one: the save fails with a message and exit 1, the old image stays.
TEST_F(DriveSim, AFullDiskFailsTheSaveAndKeepsTheOldImage) {
  if (!CanUnshare()) GTEST_SKIP() << "no mount namespace for a small file system";
  GoodState();
  const Folder before = Snapshot();
  const fs::path mnt = dir / "mnt", copy = dir / "after";
  fs::create_directories(mnt);
  fs::create_directories(copy);
  const std::string m = mnt.string();
  const Result r = Command({"/usr/bin/unshare", "-m", "sh", "-c",
                            "mount -t tmpfs -o size=5732k tmpfs '" + m + "' && cp '" + state.string() + "'/* '" + m +
                                "'/ && " + DRIVE_SIM + " --state '" + m + "' --seconds 0.05; rc=$?; cp -a '" + m +
                                "'/. '" + copy.string() + "'/; exit $rc"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot save param_eeprom.bin in " + m + ": No space left on device (the old image is kept)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("param_eeprom.bin: from the state folder; NOT saved"), std::string::npos) << r.err;
  EXPECT_TRUE(Slurp(copy / "param_eeprom.bin") == before.at("param_eeprom.bin"));
  EXPECT_EQ(Slurp(copy / "drive_eeprom.bin").size(), 128u);
  EXPECT_EQ(Slurp(copy / "security_memory.bin").size(), 64u);
  EXPECT_EQ(std::distance(fs::directory_iterator(copy), fs::directory_iterator{}), 7);
}

// Messages on stderr, the report alone on stdout; relative paths are the
// caller's, through run.sh too; the waveform converts without a warning.
TEST_F(DriveSim, RunShWritesWhereItIsCalledAndTheWaveformConverts) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const Result r = Wait(Spawn({"/bin/bash", DRIVE_RUN_SH, "--state", "st", "--seconds", "0.05", "--vcd", "out.vcd",
                               "--csv", "out.csv", "--report", "json"},
                              "runsh", work, {{"DRIVE_SIM", DRIVE_SIM}}),
                        "runsh");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find('{'), 0u) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_NE(r.out.find("\"memories\""), std::string::npos);
  EXPECT_NE(r.err.find("drive-sim: ran 0.050 s of virtual time"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drive-sim: param_eeprom.bin: factory-new (no image in the state folder); saved"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(work / "st" / "param_eeprom.bin"));
  EXPECT_EQ(Slurp(work / "out.csv").substr(0, 47), "t_us,iu_A,iv_A,iw_A,udc_V,speed_rpm,torque_Nm\n0");
  const std::string vcd = Slurp(work / "out.vcd");
  // Every line has its value at #0; the interrupt lines carry their handlers' names, each once.
  const std::size_t defs = vcd.find("$enddefinitions $end\n#0\n$dumpvars\n");
  ASSERT_NE(defs, std::string::npos);
  for (const char* name :
       {" TIM3_IRQHandler ", " QDX_Timer ", " FIQ ", " GPIO_TAKT_625 ", " spi_cs_ctlfw ", " MOE ", " brake_contact "}) {
    const std::size_t at = vcd.find(name);
    EXPECT_LT(at, defs) << name;
    EXPECT_EQ(vcd.find(name, at + 1), std::string::npos) << name;
  }
  EXPECT_EQ(vcd.find(" irq"), std::string::npos);
  if (std::system("command -v vcd2fst >/dev/null 2>&1") != 0) { GTEST_SKIP() << "vcd2fst (gtkwave) not installed"; }
  const Result c = Wait(Spawn({"/bin/sh", "-c", "vcd2fst out.vcd out.fst"}, "fst", work), "fst");
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out + c.err, "");
  EXPECT_TRUE(fs::exists(work / "out.fst"));
}

// ./run.sh with nothing else: the default scenario on a new state folder.
// The EtherCAT master takes the drive to Op, enables it, runs the speed ramp
// and the position move and switches it off, in 14 to 16 s of virtual time;
// the report's timeline says so, the move ends inside the position window,
// --plot draws the run. A second ./run.sh on the kept folder prints the
// timeline as text on stdout and points to --plot.
TEST_F(DriveSim, TheDefaultScenarioMovesTheDriveAndPrintsItsTimeline) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::vector<std::pair<std::string, std::string>> env = {{"DRIVE_SIM", DRIVE_SIM}};
  // Through env: the test's own idle default stays out of it.
  const Result r = Command({"/usr/bin/env", "bash", DRIVE_RUN_SH, "--report", "json", "--plot", "run.png"}, work, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["configuration"]["scenario"], "move");
  EXPECT_EQ(j["default_set"]["state"], "written");
  EXPECT_TRUE(j["netx"]["sysfw"]["diagnoses"].empty()) << j["netx"]["sysfw"]["diagnoses"].dump(1);
  const nlohmann::json& t = j["timeline"];
  EXPECT_EQ(t["road"], "EtherCAT SoE");
  ASSERT_FALSE(t["enabled_s"].is_null()) << t.dump(1);
  for (const nlohmann::json& s : t["steps"]) EXPECT_FALSE(s["reached_s"].is_null()) << s;
  EXPECT_TRUE(t["done"].get<bool>());
  EXPECT_TRUE(t["end"]["in_position_window"].get<bool>()) << t["end"];
  const double end = t["end"]["t_s"].get<double>();
  EXPECT_GT(end, 14.0);
  EXPECT_LT(end, 16.5);
  EXPECT_EQ(j["ecat"]["master"]["frames_lost"], 0);
  // The motor turned: the speed step's 1000 rpm, then five revolutions.
  ASSERT_EQ(t["steps"].size(), 5u);
  EXPECT_EQ(t["steps"][1]["step"], "speed=1000@+0.5");
  EXPECT_EQ(t["steps"][3]["step"], "pos=+5rev@+0.5");
  EXPECT_NE(r.err.find("drive-sim: --plot: wrote run.png"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(work / "run.png").substr(1, 3), "PNG");
  const std::string csv = Slurp(work / "run.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "t_s,speed_rpm,position_rev,iq_A,id_A");
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 14000);
  // The speed step goes through the drive's speed ramp: no overshoot to speak of
  // (at the torque limit 0 -> 1000 rpm peaks at about 1330 rpm).
  double peak = 0;
  std::istringstream rows(csv.substr(csv.find('\n') + 1));
  for (std::string row; std::getline(rows, row);) {
    const std::size_t a = row.find(','), b = row.find(',', a + 1);
    peak = std::max(peak, std::stod(row.substr(a + 1, b - a - 1)));
  }
  EXPECT_GT(peak, 990.0);
  EXPECT_LT(peak, 1050.0);

  const Result text = Command({"/usr/bin/env", "bash", DRIVE_RUN_SH}, work, env);
  ASSERT_EQ(text.code, 0) << text.err;
  for (const char* line : {"timeline (EtherCAT SoE):", " Op\n", "enable@0", "enabled at", "speed=1000@+0.5",
                           "pos=+5rev@+0.5", "off at", "(window 100: inside)", "plot: --plot run.png"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  EXPECT_LT(std::count(text.out.begin(), text.out.end(), '\n'), 12) << text.out;
  EXPECT_NE(text.err.find("param_eeprom.bin: from the state folder"), std::string::npos) << text.err;
}

// A --set takes effect in the run that writes it: the system update after
// the writes brings binary input 1 as the enable's source and the speed
// setpoint into force on a new board, and the input's edge enables the drive.
TEST_F(DriveSim, ASetTakesEffectInTheSameRun) {
  const Result r = Run({"--state", "", "--seconds", "11", "--report", "json", "--set", "P-0-0028=0", "--set",
                        "P-0-0210=32904", "--set", "S-0-0036=500", "--input", "1=1@9.8"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["netx"]["sysfw"]["controller_enable"]["on"].get<bool>()) << j["netx"]["sysfw"].dump(1);
  EXPECT_NEAR(j["motor"]["plant"]["speed_rpm"].get<double>(), 500.0, 25.0);
  EXPECT_TRUE(j["netx"]["sysfw"]["diagnoses"].empty()) << j["netx"]["sysfw"]["diagnoses"].dump(1);
}

// The power removed at a time: the run ends there, the images are those of
// that instant, the report says what was injected.
TEST_F(DriveSim, PowerOffEndsTheRunWithTheMemoriesOfThatInstant) {
  const Result r = Sim({"--seconds", "1", "--power-off", "0.03", "--report", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["virtual_time_s"], 0.03);
  EXPECT_EQ(j["injected"][0]["what"], "power_off");
  EXPECT_TRUE(j["injected"][0]["done"].get<bool>());
  EXPECT_NE(r.err.find("param_eeprom.bin: factory-new (no image in the state folder); saved"), std::string::npos)
      << r.err;
  EXPECT_EQ(Snapshot().size(), 7u);
}

// The download report of a board with the safety card, as the run ends:
// the card's module usable with both processors ready and in normal
// operation, the flash chips' ids and protection, the control processor's
// boot, no download; both safety processors' flash images among the
// memories.
TEST_F(DriveSim, TheDownloadReportShowsTheSafetyCardAndTheFlashChips) {
  const Result r = Run({"--state", "", "--seconds", "4", "--report", "json", "--ecat-master", "--safety-card"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& d = j["download"];
  const nlohmann::json& safe = d["safe"];
  EXPECT_TRUE(safe["usable"].get<bool>()) << safe;
  EXPECT_TRUE(safe["p3_ready"].get<bool>());
  EXPECT_TRUE(safe["p4_ready"].get<bool>());
  EXPECT_FALSE(safe["flash_mode"].get<bool>());
  EXPECT_GT(safe["event_blocks"].get<int>(), 500) << "both processors' status kept fresh";
  EXPECT_GE(safe["commands"].get<int>(), 2) << "the device data to both";
  EXPECT_EQ(safe["errors_read"], 0);
  for (const char* p : {"p3", "p4"}) {
    SCOPED_TRACE(p);
    const nlohmann::json& c = d["safety_card"][p];
    EXPECT_FALSE(c["flash_mode"].get<bool>());
    EXPECT_EQ(c["flash_mode_entries"], 0);
    EXPECT_EQ(c["programmed_words"], 0);
    EXPECT_EQ(c["version"], 0x0102);
  }
  EXPECT_EQ(d["sys_flash"]["jedec_id"], 0x1F470100u);
  EXPECT_EQ(d["sys_flash"]["protected_sectors"], 64);
  EXPECT_EQ(d["fpga_flash"]["id"], 0x20201310u);
  EXPECT_EQ(d["owner"], "none");
  EXPECT_EQ(d["last"]["files"], 0);
  EXPECT_EQ(j["ctl_boot"]["mode"], "flash");
  EXPECT_EQ(j["ctl_boot"]["version_word"], "0x03CF0000");
  std::vector<std::string> files;
  for (const auto& m : j["memories"]) files.push_back(m["file"].get<std::string>());
  for (const char* f : {"safety_p3_flash.bin", "safety_p4_flash.bin"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
}

// The injection options reach the board and its report.
TEST_F(DriveSim, InjectedFaultsAreInTheReport) {
  const Result r = Run({"--state", "", "--seconds", "0.1", "--report", "json", "--safety-card", "--fault", "PB6@0.01",
                        "--fault", "break@0.02:0.001", "--ctl-halt", "0.05", "--bus-cycle-us", "1000"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["configuration"]["safety_card"].get<bool>());
  EXPECT_TRUE(j["netx"]["link_board"]["safety_card"].get<bool>());
  std::map<std::string, bool> done;
  for (const auto& e : j["injected"]) {
    done[e["what"].get<std::string>() + (e.contains("detail") ? " " + e["detail"].get<std::string>() : "")] =
        e["done"].get<bool>();
  }
  EXPECT_TRUE(done["fault_line PB6"]);
  EXPECT_TRUE(done["fault_line break for 1000 us"]);
  EXPECT_TRUE(done["ctl_halted held in reset"]);
  // The bus master's latches run from the start; its reading of S-0-0002
  // waits for the database, which takes longer than this run.
  EXPECT_EQ(done.count("bus_master cycle 1000 us, phase 0 ns, 0 ppm, jitter 0 us, drop every 0"), 1u);
  EXPECT_TRUE(j["stm32"]["resets"] == 1);
}

// --bus-cycle-us is a master's sync latch: the drive takes its interpolation
// cycle from S-0-0002 at its start and pulls itself into the latches' phase;
// the master reads S-0-0002 through the database and says when the two
// differ (the drive then stays asynchronous).
TEST_F(DriveSim, TheBusMastersLatchesMeetTheDrivesOwnCycleTime) {
  struct Row {
    const char* cycle;
    bool synchronous;
    const char* detail;
  };
  const Row rows[] = {{"1000", true, "S-0-0002 1000 us as the drive's interpolation cycle"},
                      {"2000", false, "the drive's S-0-0002 is 1000 us: --set S-0-0002=2000 takes"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cycle);
    const Result r = Run({"--state", "", "--seconds", "6", "--report", "json", "--bus-cycle-us", row.cycle});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["injected"].size(), 1u);
    EXPECT_TRUE(j["injected"][0]["done"].get<bool>());
    EXPECT_NE(j["injected"][0]["detail"].get<std::string>().find(row.detail), std::string::npos)
        << j["injected"][0]["detail"];
    EXPECT_EQ(j["netx"]["link"]["bus_phase"]["boBusSynchron"].get<bool>(), row.synchronous);
    EXPECT_EQ(j["netx"]["link"]["bus_phase"]["uwPgtCycle"], 4);
  }
}

// The vehicle on CAN as a user runs it: the car's tools write the vehicle's
// parameters through the database and reset the drive; sysfw's download and
// system start bring the drive up, its Application module enables it on
// the car's control word; the motor turns at the car's speed and a new board
// ends without a diagnosis. A second run on the stored state writes nothing
// and needs no reset.
TEST_F(DriveSim, OnCanTheCarsControllerEnablesTheDriveThroughSysfwAndItReachesTheSpeed) {
  struct Row {
    const char* name;
    const char* seconds;
    bool written;
  };
  const Row rows[] = {{"a new board", "14", true}, {"the stored state", "6", false}};
  const std::string profile = std::string(DRIVE_TESTS_DIR) + "/vehicle/profile_basic.txt";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path csv = dir / "run.csv";
    const Result r = Run({"--vehicle", profile, "--state", state.string(), "--seconds", row.seconds, "--report", "json",
                          "--csv", csv.string(), "--signals", "speed_rpm"});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const nlohmann::json& v = j["vehicle"];
    ASSERT_FALSE(v["profile_start_s"].is_null()) << v["start"];
    EXPECT_EQ(v["start"]["step"], "running");
    EXPECT_EQ(v["start"]["system_reset"].get<bool>(), row.written);
    EXPECT_EQ(v["start"]["written"].size(), row.written ? 4u : 0u) << v["start"];
    const nlohmann::json& app = j["netx"]["sysfw"]["application"];
    EXPECT_TRUE(app["active"].get<bool>());
    EXPECT_TRUE(app["enabled_once"].get<bool>());
    EXPECT_EQ(app["enable_sent"], 1);
    EXPECT_TRUE(j["netx"]["sysfw"]["diagnoses"].empty()) << j["netx"]["sysfw"]["diagnoses"];
    // The profile asks for 1000 rpm from its start, standstill from 0.6 s.
    const double t0 = v["profile_start_s"].get<double>();
    std::istringstream in(Slurp(csv));
    std::string line;
    std::getline(in, line);
    double at05 = -1, at1 = -1;
    while (std::getline(in, line)) {
      const double t = std::stod(line) * 1e-6;
      const double rpm = std::stod(line.substr(line.find(',') + 1));
      if (at05 < 0 && t >= t0 + 0.5) at05 = rpm;
      if (at1 < 0 && t >= t0 + 1.0) at1 = rpm;
    }
    EXPECT_NEAR(at05, 1000.0, 20.0);
    EXPECT_NEAR(at1, 0.0, 20.0);
  }
}

// The encoder's kind and its faults reach the board; its report section.
TEST_F(DriveSim, EncoderKindAndFaultAreInTheReport) {
  const Result r = Run({"--state", "", "--seconds", "0.3", "--report", "json", "--encoder", "resolver-h", "--fault",
                        "encoder:loss@0.1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["configuration"]["encoder"], "resolver-h");
  EXPECT_EQ(j["encoder"]["kind"], "resolver-h");
  EXPECT_EQ(j["encoder"]["fault"], "loss");
  for (const char* k : {"uwPargeber", "uwErrorHW", "angle", "speed_rpm", "largest_errors"})
    EXPECT_TRUE(j["encoder"].contains(k)) << k;
  const Result bad = Run({"--state", "", "--seconds", "1", "--fault", "encoder:smoke@0.1"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("no encoder fault smoke"), std::string::npos) << bad.err;
}

// The EnDat encoder: the start's search finds it, the report shows the
// initialisation's answer, sysfw's view and the line; a line fault at a
// given second reaches the encoder.
TEST_F(DriveSim, AnEndatEncoderIsFoundAndItsLineReported) {
  const Result r =
      Run({"--state", "", "--seconds", "2.5", "--report", "json", "--encoder", "endat", "--fault", "endat:crc@2.2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& e = j["encoder"]["endat"];
  EXPECT_EQ(e["initialisation"]["error"], 0);
  EXPECT_EQ(e["initialisation"]["type"], 2);
  EXPECT_EQ(e["initialisation"]["memory_words"], 384);
  EXPECT_EQ(e["initialisation"]["periods"], 2048);
  EXPECT_EQ(e["sysfw"]["uwAbsEncoderTyp"], 2);
  EXPECT_GT(e["line"]["position_frames"].get<int>(), 1000);
  EXPECT_EQ(e["line"]["interval_us"]["min"], 125.0);
  EXPECT_EQ(e["line"]["interval_us"]["max"], 125.0);
  EXPECT_EQ(e["line"]["crc_errors_injected"], 1);
  const Result bad = Run({"--state", "", "--seconds", "1", "--encoder", "endat", "--fault", "endat:smoke@0.1"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("no EnDat fault smoke"), std::string::npos) << bad.err;
  const Result none = Run({"--state", "", "--seconds", "1", "--fault", "endat:crc@0.1"});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no EnDat encoder"), std::string::npos) << none.err;
}

// The SSI encoder: its fixed identity in the initialisation's answer, the
// frames every 125 us once the drive runs with the board's default set (the
// start after it is written); a parity fault from a given second is flagged.
TEST_F(DriveSim, AnSsiEncoderRunsAndItsFramesAreReported) {
  const Result r =
      Run({"--state", "", "--seconds", "11", "--report", "json", "--encoder", "ssi", "--fault", "ssi:parity@10.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["configuration"]["encoder"], "ssi");
  const nlohmann::json& e = j["encoder"]["ssi"];
  EXPECT_EQ(e["initialisation"]["error"], 0);
  EXPECT_EQ(e["initialisation"]["type"], 1);
  EXPECT_EQ(e["initialisation"]["periods"], 10240);
  EXPECT_EQ(e["record"]["steps_per_turn"], 0x100000);
  EXPECT_EQ(e["record"]["parity_error"], 1);
  EXPECT_GT(e["line"]["frames"].get<int>(), 8000);
  EXPECT_NEAR(e["line"]["faulty_frames"].get<double>(), 4000.0, 2.0);
  EXPECT_EQ(e["line"]["interval_us"]["min"], 125.0);
  EXPECT_EQ(e["line"]["interval_us"]["max"], 125.0);
  EXPECT_EQ(e["fault"], "parity");
  const Result bad = Run({"--state", "", "--seconds", "1", "--encoder", "ssi", "--fault", "ssi:smoke@0.1"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("no SSI fault smoke (parity, s1, s2)"), std::string::npos) << bad.err;
  const Result none = Run({"--state", "", "--seconds", "1", "--fault", "ssi:s2@0.1"});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no SSI encoder"), std::string::npos) << none.err;
}

// --vcd-signals keeps the lines it names, by name or glob.
TEST_F(DriveSim, TheWaveformKeepsTheChosenLines) {
  const Result r =
      Run({"--state", "", "--seconds", "0.01", "--vcd", "w.vcd", "--vcd-signals", "link.spi_cs_*,stm32.TIM3*,netx.FIQ"},
          dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string vcd = Slurp(dir / "w.vcd");
  std::vector<std::string> vars;
  for (std::size_t at = vcd.find("$var wire 1 "); at != std::string::npos; at = vcd.find("$var wire 1 ", at + 1)) {
    const std::size_t name = vcd.find(' ', at + 12) + 1;
    vars.push_back(vcd.substr(name, vcd.find(' ', name) - name));
  }
  std::sort(vars.begin(), vars.end());
  EXPECT_EQ(vars, (std::vector<std::string>{"FIQ", "TIM3_IRQHandler", "spi_cs_ctlfw", "spi_cs_p3", "spi_cs_p4",
                                            "spi_cs_seep"}));
}

// --vcd-from starts the file later: the values at that instant open it,
// every change follows it.
TEST_F(DriveSim, TheWaveformStartsAtVcdFrom) {
  const Result r =
      Run({"--state", "", "--seconds", "0.01", "--vcd", "w.vcd", "--vcd-from", "0.005", "--vcd-signals", "stm32.TIM3*"},
          dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string vcd = Slurp(dir / "w.vcd");
  const std::size_t body = vcd.find("$enddefinitions $end\n#5000000\n$dumpvars\n");
  ASSERT_NE(body, std::string::npos) << vcd.substr(0, 400);
  std::istringstream in(vcd.substr(body));
  int stamps = 0;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == '#') {
      EXPECT_GE(std::stoull(l.substr(1)), 5000000u);
      ++stamps;
    }
  // The 62.5 us slice for 5 ms: one instant a period (the handler's entry and return).
  EXPECT_GE(stamps, 80);
}

// A build that fails shows its output (run.sh in a copy without the sources).
TEST_F(DriveSim, RunShShowsAFailedBuild) {
  const fs::path copy = dir / "repo";
  fs::create_directories(copy / "tools");
  fs::copy_file(DRIVE_RUN_SH, copy / "run.sh");
  fs::copy_file(fs::path(DRIVE_RUN_SH).parent_path() / "tools" / "setup.sh", copy / "tools" / "setup.sh");
  const Result r = Command({"/bin/bash", (copy / "run.sh").string(), "--seconds", "1"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("run.sh: building drive-sim..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CMake Error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run.sh: the build failed"), std::string::npos) << r.err;
}

// The cycle pulse cut at a time, as a test engineer injects it: the netX
// stops with error 77 and its restart files diagnosis 1034; the same while
// the bus runs synchronous. The restart takes its start-up's wait for the
// pulse (about 5 s): the whole span runs in the soak build, the sanitizer
// build sees the free-running board's stop itself.
TEST_F(DriveSim, ACutCyclePulseStopsTheSystemAndTheRestartFilesDiagnosis1034) {
  struct Row {
    const char* name;
    std::vector<std::string> bus;
    double cut;
  };
  const Row rows[] = {{"free-running", {}, 3.0},
                      {"bus synchronous", {"--bus-cycle-us", "1000", "--bus-phase-us", "-7"}, 5.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!soak::kFull && !r.bus.empty()) continue;  // the bus needs seconds to become synchronous
    auto run = [&](double seconds, bool cut) {
      std::vector<std::string> a = {"--state", "", "--seconds", std::to_string(seconds), "--report", "json"};
      a.insert(a.end(), r.bus.begin(), r.bus.end());
      if (cut) a.insert(a.end(), {"--ctl-pulse-stop", std::to_string(r.cut)});
      return Run(a);
    };
    if (!r.bus.empty()) {
      // Synchronous by the time of the cut (the runs are the same up to it).
      const Result before = run(r.cut, false);
      ASSERT_EQ(before.code, 0) << before.err;
      EXPECT_TRUE(nlohmann::json::parse(before.out)["netx"]["link"]["bus_phase"]["boBusSynchron"].get<bool>());
    }
    const double seconds = soak::kFull ? r.cut + 9.0 : r.cut + 0.05;
    const Result res = run(seconds, true);
    ASSERT_EQ(res.code, 0) << res.err;
    const nlohmann::json j = nlohmann::json::parse(res.out);
    EXPECT_EQ(j["netx"]["chip_resets"], 1);
    EXPECT_EQ(j["injected"][0]["what"], "ctl_pulse_cut");
    EXPECT_TRUE(j["injected"][0]["done"].get<bool>());
    EXPECT_TRUE(j["netx"]["link"]["pulse_line_cut"].get<bool>());
    if (!soak::kFull) continue;
    const nlohmann::json& d = j["netx"]["sysfw"]["diagnoses"];
    ASSERT_FALSE(d.empty()) << res.err;
    EXPECT_EQ(d[0]["number"], 1034);
    EXPECT_EQ(d[0]["info1"], 77);
    EXPECT_NE(res.err.find("drive-sim: diagnosis 1034 (class 1"), std::string::npos) << res.err;
  }
}

}  // namespace

// The report shows the drive's identity, its operating hours, the Setup and
// Application states and the serial gateway's and Ethernet driver's counters.
TEST_F(DriveSim, TheReportShowsIdentityHoursSetupApplicationGatewayAndEthernet) {
  const Result r = Run({"--state", "", "--seconds", "9", "--report", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& s = j["netx"]["sysfw"];
  EXPECT_TRUE(s["identity"]["loaded"].get<bool>());
  EXPECT_EQ(s["identity"]["mac"], "02:51:00:00:00:01");
  EXPECT_TRUE(s["operating_hours"]["counting"].get<bool>());
  EXPECT_GT(s["operating_hours"]["ms_into_hour"].get<unsigned>(), 0u);
  EXPECT_TRUE(s["setup"]["initialised"].get<bool>());
  EXPECT_FALSE(s["setup"]["setup_mode"].get<bool>());
  EXPECT_EQ(s["setup"]["watchdog_ms"], 100);  // P-0-0376 from the start's system update
  EXPECT_TRUE(s["application"]["initialised"].get<bool>());
  EXPECT_FALSE(s["application"]["active"].get<bool>());  // P-0-0133 bit 16 is clear by default
  EXPECT_EQ(s["gateway"]["frames"], 0);
  EXPECT_FALSE(s["ethernet"]["up"].get<bool>());
  EXPECT_EQ(s["ethernet"]["frames_in"], 0);
  // The motion modules: initialised, the interpolator in its start variant, no job yet.
  EXPECT_TRUE(s["ipo"]["initialised"].get<bool>());
  EXPECT_EQ(s["ipo"]["variant"], 0);
  EXPECT_TRUE(s["command_server"]["initialised"].get<bool>());
  EXPECT_EQ(s["command_server"]["served"], 0);
  EXPECT_EQ(s["command_server"]["refused"], 0);
  EXPECT_EQ(s["command_server"]["aborted"], 0);
  EXPECT_TRUE(s["command"]["initialised"].get<bool>());
}

// Ten seconds of the default board as `./run.sh --seconds 10 --report json`
// runs it, factory-new, with the resolver and with the sin/cos encoder: the
// start sequence ends ready, ctlfw's drive initialisation ended cleanly on
// the default set in mode 0, the link runs synchronised, the DC link ctlfw
// measures and sysfw shows is the plant's, and the report carries the
// control chain's combinations, its constants and the encoder's section.
TEST_F(DriveSim, TenSecondsOfTheDefaultBoardEndReadyWithTheControlChainInitialised) {
  const std::vector<std::string> base = {DRIVE_SIM, "--state", "", "--seconds", "10", "--report", "json"};
  std::vector<std::string> sincos = base;
  sincos.insert(sincos.end(), {"--encoder", "sincos"});
  // Both runs at once: each is a process of its own.
  const pid_t pr = Spawn(base, "resolver"), ps = Spawn(sincos, "sincos");
  const Result rr = Wait(pr, "resolver"), rs = Wait(ps, "sincos");
  for (const auto& [name, r] : {std::pair<const char*, const Result&>{"resolver", rr}, {"sincos", rs}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const nlohmann::json& s = j["netx"]["sysfw"];
    // System update, system start and mode 0: the start sequence ran to its end.
    EXPECT_EQ(s["system_init"]["result"], 0);
    EXPECT_EQ(s["system_init"]["steps"].back()["step"], "end") << s["system_init"];
    EXPECT_TRUE(s["system_ready"].get<bool>());
    EXPECT_GE(s["database"]["system_updates"].get<int>(), 1);
    EXPECT_TRUE(s["system_command"]["init_done"].get<bool>());
    EXPECT_TRUE(s["diagnoses"].empty()) << s["diagnoses"];
    const nlohmann::json& c = j["stm32"]["control"];
    EXPECT_EQ(c["drive_init"]["service"], 0);
    EXPECT_EQ(c["drive_init"]["poweron"], 1);
    EXPECT_EQ(c["drive_init"]["float_flag"], 0);
    EXPECT_TRUE(c["drive_init"]["error_fifo"].empty()) << c["drive_init"]["error_fifo"];
    EXPECT_EQ(c["mode_row"], 0);
    // The link: ctlfw in its running state, synchronised to sysfw's cycle.
    const nlohmann::json& link = j["netx"]["link"];
    EXPECT_EQ(link["ctlfw"]["uwCommState"], 2);
    EXPECT_TRUE(link["lock"]["boSyncP2"].get<bool>()) << link["lock"];
    EXPECT_TRUE(link["pulse_locked"].get<bool>());
    // The DC link (600 V): ctlfw's measurement in 0.1 V and sysfw's P-0-0068
    // within 1 %, the adaption factor to the 500 V reference (4096 = 1).
    const double udc = j["motor"]["plant"]["udc_v"].get<double>();
    EXPECT_NEAR(udc, 600.0, 10.0);
    const double volt = c["constants"]["uwDcVolt"].get<double>();
    EXPECT_NEAR(volt / 10, udc, udc * 0.01);
    EXPECT_NEAR(s["dc_bus_voltage"].get<double>(), udc, udc * 0.01);
    EXPECT_NEAR(c["constants"]["uwDcAdp"].get<double>(), 5000.0 * 4096.0 / volt, 1.0);
    // The speed mode's combinations and the default set's key constants.
    for (const char* sys : {"SysMst", "SysDzr", "SysLageregler", "SysLiwBildung", "SysSwq2", "SysMBeg"})
      EXPECT_FALSE(c["combinations"][sys].empty()) << sys << " " << c["combinations"];
    EXPECT_EQ(c["constants"]["uwIsqNenn"], 6144);  // 150 A of 400 A
    EXPECT_EQ(c["constants"]["ulKlage"], 12000000);
    // The encoder: its kind evaluated without a hardware error, angle and
    // speed compared with the shaft in every slice since the initialisation.
    const nlohmann::json& e = j["encoder"];
    EXPECT_EQ(e["kind"], name);
    EXPECT_EQ(e["uwErrorHW"], 0);
    EXPECT_GT(e["largest_errors"]["compared_slices"].get<int>(), 1000);
    EXPECT_LE(e["largest_errors"]["angle"].get<double>(), 20.0);
    EXPECT_LE(e["largest_errors"]["speed_rpm"].get<double>(), 10.0);
  }
}

namespace {

TEST_F(DriveSim, TheScopeRecordIsReadThroughTheDatabaseIntoACsv) {
  // A factory-new board writes its default set first (about 7 s); then the
  // record starts at once: the actual speed, the internal setpoint, system ready.
  const fs::path csv = dir / "scope.csv";
  const Result r =
      Run({"--state", "", "--seconds", "12", "--scope", csv.string(), "--scope-signals", "S-0-0040,P-0-0123,33029",
           "--scope-at", "7.5", "--scope-period-us", "1000", "--report", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("scope: record written to"), std::string::npos) << r.err;
  std::istringstream in(Slurp(csv));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "t_us,S-0-0040_rpm,P-0-0123_rpm,33029");
  // 16000 bytes of 10-byte samples, 1 ms apart from the start.
  int rows = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line, std::to_string(rows * 1000) + ",0,0,1") << rows;
    ++rows;
  }
  EXPECT_EQ(rows, 1600);
  const nlohmann::json osc = nlohmann::json::parse(r.out)["netx"]["sysfw"]["oscilloscope"];
  EXPECT_EQ(osc["state"].get<int>() & 0x08, 0x08);
  EXPECT_EQ(osc["channels"], 3);
  // A record that cannot be made before the end (here the default set takes
  // the whole run) fails the run.
  const Result late = Run(
      {"--state", "", "--seconds", "6", "--scope", csv.string(), "--scope-trigger", "P-0-0123>100", "--scope-at", "5"});
  EXPECT_EQ(late.code, 1);
  EXPECT_NE(late.err.find("scope: the run ended before --scope-at"), std::string::npos) << late.err;
}

// Each motor option as `--drive` runs it on a factory-new board: the default
// set (with the option's data) written, the drive enabled by binary input 1
// at 9.5 s and turning on its estimate. The report shows the sensorless
// status, the estimates beside the plant's true angle and speed, the
// current offsets and the identification's displays; its check section
// compared them every ms from the closed loop on (the synchronous angle
// within 10 degrees electrical in the mean, the speeds within 1 % of the
// plant's rated speed in the mean). The supply unit's tracker has moved the
// link's set value down from its start towards the source's maximum power.
TEST_F(DriveSim, EachSensorlessOptionTurnsTheMotorOnItsEstimate) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int mode;
    double rpm;
  };
  const Row rows[] = {
      {"induction", {"--motor", "induction", "--sensorless", "0x50", "--drive", "1000@9.5"}, 0x50, 1000},
      {"synchronous", {"--sensorless", "0x40", "--drive", "1000@9.5"}, 0x40, 1000},
      {"supply unit", {"--supply-unit", "--drive", "0@9.5"}, 0x40, -3000}};
  std::vector<pid_t> pids;
  for (const Row& r : rows) {
    std::vector<std::string> a = {DRIVE_SIM, "--state", "", "--seconds", "12", "--report", "json"};
    a.insert(a.end(), r.options.begin(), r.options.end());
    pids.push_back(Spawn(a, r.name));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const Result res = Wait(pids[i], r.name);
    ASSERT_EQ(res.code, 0) << res.err;
    const nlohmann::json j = nlohmann::json::parse(res.out);
    EXPECT_EQ(j["default_set"]["state"], "written");
    EXPECT_TRUE(j["default_set"]["refused"].empty()) << j["default_set"];
    EXPECT_TRUE(j["netx"]["sysfw"]["diagnoses"].empty()) << j["netx"]["sysfw"]["diagnoses"];
    EXPECT_TRUE(j["netx"]["sysfw"]["controller_enable"]["on"].get<bool>());
    EXPECT_EQ(j["configuration"]["drive"]["speed_rpm"], r.rpm > 0 ? r.rpm : 0);
    const nlohmann::json& m = j["motor"];
    const double rpm = m["plant"]["speed_rpm"].get<double>();
    EXPECT_NEAR(rpm, r.rpm, 0.02 * std::abs(r.rpm));
    const nlohmann::json& sls = m["sensorless"];
    EXPECT_EQ(sls["mode"], r.mode);
    EXPECT_EQ(m["commissioning"]["current_offsets"].size(), 3u);
    for (const char* k : {"inertia_1e7_kgm2", "coulomb_friction_0_01nm", "viscous_friction_0_01nm",
                          "holding_torque_0_1nm", "torque_constant"})
      EXPECT_TRUE(m["identification"].contains(k)) << k;
    // From the closed loop (or the pulses on) to the end: more than 1.5 s.
    const nlohmann::json& c = j["sensorless_check"];
    EXPECT_GT(c["samples"].get<int>(), 1500) << c;
    EXPECT_LT(c["from_s"].get<double>(), 10.5) << c;
    EXPECT_LT(c["speed_error_rpm"]["mean"].get<double>(), 50.0) << c;
    if (r.mode == 0x50) {
      EXPECT_NEAR(sls["asynchronous"]["speed_rpm"].get<double>(), rpm, 0.02 * rpm);
      EXPECT_NEAR(sls["speed_feedback_rpm"].get<double>(), rpm, 0.02 * rpm);
      EXPECT_GT(sls["asynchronous"]["stator_frequency_mrad_s"].get<double>(), 0);
      EXPECT_GT(m["plant"]["rotor_flux_vs"].get<double>(), 0.05);
      continue;
    }
    // One reading of the loop's 2 ms average: the synchronous estimate's
    // speed swings around the rotor's with the power stage's dead time
    // (about 10 % at 1000 rpm; SyncSensorless board tests).
    EXPECT_NEAR(sls["speed_feedback_rpm"].get<double>(), rpm, 0.15 * std::abs(rpm));
    const nlohmann::json& syn = sls["synchronous"];
    EXPECT_TRUE(syn["emf"].get<bool>());
    EXPECT_TRUE(syn["closed_loop"].get<bool>());
    EXPECT_FALSE(syn["start_error"].get<bool>());
    EXPECT_LT(c["angle_error_deg"]["mean"].get<double>(), 10.0) << c;
    EXPECT_LT(c["angle_error_deg"]["worst"].get<double>(), 20.0) << c;
    // The report's own angles: the estimate a step and a half behind the rotor, and within 10 degrees more.
    const double lag = std::abs(rpm) / 60.0 * (r.rpm > 0 ? 10 : 1) * 360.0 * 1.5 / 16000.0;
    const double behind =
        std::remainder(m["plant"]["theta_el_deg"].get<double>() - syn["theta_el_deg"].get<double>(), 360.0);
    EXPECT_LT(std::abs(behind - (r.rpm > 0 ? lag : -lag)), 10.0) << behind;
    if (r.rpm > 0) continue;
    const nlohmann::json& su = m["supply_unit"];
    EXPECT_TRUE(su["active"].get<bool>());
    EXPECT_TRUE(su["tracker"].get<bool>());
    const double set = su["tracker_set_0_1v"].get<double>() / 10;
    EXPECT_LT(set, 0.9 * 500);
    EXPECT_GT(set, 250);
    EXPECT_NEAR(m["plant"]["udc_v"].get<double>(), set, 0.02 * set);
  }
}

// Binary inputs from the command line: the board's lines at their levels,
// the filtered input word P-0-1332 in the report, the five modules of
// the inputs, outputs, probes, test generator and oscilloscope initialised;
// the output pins low while no output bit is in use.
TEST_F(DriveSim, InputsFromTheCommandLineReachTheInputWord) {
  const Result r = Run({"--state", "", "--seconds", "3", "--report", "json", "--input", "1=1@1", "--input", "3=1@1.5",
                        "--input", "1=0@2.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["netx"]["binary_inputs"], nlohmann::json::array({false, false, true}));
  EXPECT_EQ(j["netx"]["binary_outputs"], nlohmann::json::array({false, false, false}));
  const nlohmann::json& io = j["netx"]["sysfw"]["binary_io"];
  EXPECT_TRUE(io["inputs_initialised"].get<bool>());
  EXPECT_TRUE(io["outputs_initialised"].get<bool>());
  EXPECT_EQ(io["input_word"], 4);
  EXPECT_EQ(io["outputs_in_use"], 0);
  EXPECT_FALSE(io["bus_failure_mask"].get<bool>());
  const nlohmann::json& sys = j["netx"]["sysfw"];
  EXPECT_TRUE(sys["probes"]["initialised"].get<bool>());
  EXPECT_EQ(sys["probes"]["counters"], nlohmann::json::array({0, 0}));
  EXPECT_TRUE(sys["test_generator"]["initialised"].get<bool>());
  EXPECT_EQ(sys["test_generator"]["error"], 0);
  EXPECT_TRUE(sys["oscilloscope"]["initialised"].get<bool>());
  EXPECT_EQ(sys["oscilloscope"]["error"], 0);
}

// The motor encoder's faults on the default board turning at 1000 rpm: the
// default set has the encoder monitoring on (P-0-0005 bit 0), so a lost or
// weak resolver signal cuts the pulses at once with diagnosis 2311
// "Gebersignal" (ctlfw's report 5, 7, 4, 7) and the torque goes; the faults
// of a sin/cos encoder's squared tracks and index, and a cosine track 10 %
// larger, reach no check of the resolver's evaluation: the drive turns on.
TEST_F(DriveSim, EachEncoderFaultOnTheTurningDefaultBoardIsMetAsTheMonitoringSays) {
  struct Row {
    const char* fault;
    bool off;
  };
  const Row rows[] = {{"loss", true},         {"low-amplitude", true}, {"imbalance", false},
                      {"lost-counts", false}, {"unstable", false},     {"no-index", false}};
  for (std::size_t from = 0; from < std::size(rows); from += 3) {
    std::vector<pid_t> pids;
    for (std::size_t i = from; i < from + 3; ++i)
      pids.push_back(Spawn({DRIVE_SIM, "--state", "", "--seconds", "11", "--report", "json", "--drive", "1000@9.5",
                            "--fault", std::string("encoder:") + rows[i].fault + "@10.3"},
                           rows[i].fault));
    for (std::size_t i = from; i < from + 3; ++i) {
      const Row& r = rows[i];
      SCOPED_TRACE(r.fault);
      const Result res = Wait(pids[i - from], r.fault);
      ASSERT_EQ(res.code, 0) << res.err;
      const nlohmann::json j = nlohmann::json::parse(res.out);
      ASSERT_EQ(j["default_set"]["state"], "written");
      const nlohmann::json& d = j["netx"]["sysfw"]["diagnoses"];
      const nlohmann::json& plant = j["motor"]["plant"];
      if (r.off) {
        ASSERT_EQ(d.size(), 1u) << d;
        EXPECT_EQ(d[0]["number"], 2311) << d;
        EXPECT_FALSE(j["netx"]["sysfw"]["controller_enable"]["on"].get<bool>());
        EXPECT_EQ(plant["torque_nm"].get<double>(), 0.0);
        EXPECT_NE(res.err.find("diagnosis 2311 (class 4, source 5, code 7): Gebersignal"), std::string::npos)
            << res.err;
      } else {
        EXPECT_TRUE(d.empty()) << d;
        EXPECT_TRUE(j["netx"]["sysfw"]["controller_enable"]["on"].get<bool>());
        EXPECT_NEAR(plant["speed_rpm"].get<double>(), 1000.0, 100.0);
      }
    }
  }
}

// The power cut at instants around a --set on a folder that holds the
// default set (the write lands about 3.35 s from power-on): every run ends
// at the cut with exit 0, the memories saved as they stood then, and a line
// that names what the cut interrupted; the next run starts from the folder.
TEST_F(DriveSim, APowerCutDuringASetEndsTheRunWithTheStateSaved) {
  ASSERT_EQ(Sim({"--seconds", "25"}).code, 0);
  const char* cuts[] = {"3.30", "3.34", "3.35", "3.355"};
  std::vector<pid_t> pids;
  for (const char* t : cuts) {
    const fs::path folder = dir / (std::string("cut_") + t);
    fs::copy(state, folder);
    pids.push_back(Spawn({DRIVE_SIM, "--state", folder.string(), "--set", "S-0-0100=91", "--power-off", t}, t));
  }
  for (std::size_t i = 0; i < std::size(cuts); ++i) {
    SCOPED_TRACE(cuts[i]);
    const Result r = Wait(pids[i], cuts[i]);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("drive-sim: the power went off at ") + cuts[i]), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("param_eeprom.bin: from the state folder; saved"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SysfwClient"), std::string::npos) << r.err;
    const Result next =
        Run({"--state", (dir / (std::string("cut_") + cuts[i])).string(), "--seconds", "0", "--set", "S-0-0100=91"});
    EXPECT_EQ(next.code, 0) << next.err;
  }
}

// An all-zero control flash: nothing the chip would start. The summary says
// so (the report's ctl_boot section gives the reason as well).
TEST_F(DriveSim, AControlProcessorWithoutAProgramIsNamed) {
  GoodState();
  Put("ctl_flash.bin", std::string(1 << 20, '\0'));
  const Result r = Sim({"--seconds", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("drive-sim: the control processor has no program to start (initial stack pointer 0x00000000 "
                       "is not in SRAM): ctlfw does not run"),
            std::string::npos)
      << r.err;
}

}  // namespace
