// The default board's parameter set written into a factory-new parameter
// memory through the DataBase, and left alone once the memory holds an image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/board/default_params.h"
#include "sim/board/sysfw_client.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"

namespace {

class DefaultSetBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("default_set_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    Off();
    std::filesystem::remove_all(dir);
  }
  void Boot() {
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    cfg.withStm = false;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    writer = std::make_unique<sim::DefaultSetWriter>(*board, *client);
    board->PowerOn();
    writer->Start();
  }
  void Off() {
    if (board) board->SaveState();
    writer.reset();
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
  }
  std::filesystem::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<sim::DefaultSetWriter> writer;
};

TEST_F(DefaultSetBoard, ANewMemoryGetsTheSetOnceAndKeepsLaterChanges) {
  Boot();
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kDone);
  EXPECT_EQ(writer->written(), writer->total());
  EXPECT_TRUE(writer->refused().empty()) << writer->refused().front();
  sim::ParamClient tool(*board, *client);
  // Every value reads back as the set has it (2-byte values sign- or zero-extended).
  client->Call([&] {
    for (const sim::DefaultParam& p : sim::BoardDefaultParameters()) {
      const auto a = tool.ReadInTask(p.id, 7);
      SCOPED_TRACE(sim::ParamIdText(p.id));
      ASSERT_EQ(a.code, 0);
      const sim::ParamClient::Answer attr = tool.ReadInTask(p.id, 3);
      const std::int32_t v = sim::ParamAttribute{std::uint32_t(attr.value)}.Bytes() == 2
                                 ? (p.value < 0 ? std::int32_t(std::int16_t(a.value)) : a.value & 0xFFFF)
                                 : a.value;
      EXPECT_EQ(v, p.value);
    }
  });
  EXPECT_EQ(writer->Summary(), "factory-new parameter memory: the default set written (47 of 47 parameters)");
  // A user's change stays: the next start finds an image and writes nothing.
  EXPECT_EQ(tool.Set("S-0-0100=0x0070").code, 0);
  Off();
  Boot();
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kNotNew);
  EXPECT_EQ(writer->Summary(), "");
  EXPECT_EQ(client->Read(100).value, 0x70);
  EXPECT_EQ(client->Read(32768 + 185).value, 0x0013);
}

}  // namespace
