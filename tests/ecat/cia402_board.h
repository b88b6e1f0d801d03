// A configured CoE drive with its control processor: the default set
// written once into a factory-new board (and stored, as a CoE tool does),
// every test powering on from a copy of that state folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "tests/ecat/coe_sdo.h"

class Cia402Board : public ::testing::Test {
 protected:
  static sim::BoardConfig Config(const std::filesystem::path& dir) {
    sim::BoardConfig c;
    c.stateDir = dir.string();
    c.identity.busType = 2;
    c.busOption = true;
    return c;
  }
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    s_state = fs::temp_directory_path() / ("cia402_state_" + std::to_string(::getpid()));
    fs::remove_all(s_state);
    {
      auto board = std::make_unique<sim::Board>(Config(s_state));
      auto client = std::make_unique<sim::SysfwClient>(*board);
      sim::DefaultSetWriter writer(*board, *client);
      board->PowerOn();
      writer.Start();
      s_written = writer.Finish() && writer.restarted() && writer.refused().empty();
      board->SaveState();
      client.reset();
    }
    sim::RestoreImage("sysfw");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(s_state); }

  void SetUp() override {
    namespace fs = std::filesystem;
    ASSERT_TRUE(s_written) << "the default set was not written";
    dir = fs::temp_directory_path() / ("cia402_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::copy(s_state, dir, fs::copy_options::recursive);
    bench = std::make_unique<CoeBench>(Config(dir));
    ASSERT_TRUE(bench->Start());
  }
  void TearDown() override {
    bench.reset();
    sim::RestoreImage("sysfw");
    std::filesystem::remove_all(dir);
  }

  static bool Ready() { return (sysfw::SGraphStatus() & 1u) != 0; }
  static std::uint16_t Status() { return sysfw::stStm402Modul.stStm402.uwStmState; }

  static inline std::filesystem::path s_state;
  static inline bool s_written = false;
  std::filesystem::path dir;
  std::unique_ptr<CoeBench> bench;
};
