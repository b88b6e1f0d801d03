// A configured board's state folder, written once for a test suite: a
// factory-new board gets the default set (with the system start and error
// reset after it), then whatever else the suite configures, and saves its
// memories. Each test powers on from its own copy of that folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "sim/rigs/sysfw_client.h"

namespace board_test {

class ConfiguredState {
 public:
  // More configuration after the default set; false fails the state.
  using Extra = std::function<bool(sim::Board&, sim::SysfwClient&)>;

  // Writes the state folder under the temporary directory, named after
  // prefix and this process. cfg.stateDir is replaced by that folder.
  void Write(const std::string& prefix, sim::BoardConfig cfg, const Extra& extra = {}) {
    namespace fs = std::filesystem;
    m_prefix = prefix;
    m_dir = fs::temp_directory_path() / (prefix + "_state_" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    cfg.stateDir = m_dir.string();
    {
      auto board = std::make_unique<sim::Board>(cfg);
      auto client = std::make_unique<sim::SysfwClient>(*board);
      sim::DefaultSetWriter writer(*board, *client);
      board->PowerOn();
      writer.Start();
      m_written = writer.Finish() && writer.restarted() && writer.refused().empty();
      m_written = m_written && (!extra || extra(*board, *client));
      board->SaveState();
      client.reset();
    }
    sim::RestoreImage("sysfw");
  }
  void Remove() { std::filesystem::remove_all(m_dir); }

  bool written() const { return m_written; }

  // A fresh copy for the running test, named after it.
  std::filesystem::path CopyForTest() const {
    namespace fs = std::filesystem;
    // A parameterised test's name holds a '/'.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::temp_directory_path() / (m_prefix + "_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::copy(m_dir, dir, fs::copy_options::recursive);
    return dir;
  }

 private:
  std::string m_prefix;
  std::filesystem::path m_dir;
  bool m_written = false;
};

}  // namespace board_test
