// The default board's parameter set written into a factory-new parameter
// memory through the DataBase, and left alone once the memory holds an image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Global/Graphen/SystemGraph.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/rigs/default_params.h"
#include "sim/rigs/sysfw_client.h"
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
  void Boot(bool withStm = false, const sim::EncoderParams& encoder = {}) {
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    cfg.withStm = withStm;
    cfg.encoder = encoder;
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
  EXPECT_EQ(writer->Summary(), "factory-new parameter memory: the default set written (52 of 52 parameters)");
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

// A motor whose encoder carries its data (the type label's motor data
// block, taken by the first start): the tool leaves those rows as the
// database took them from the encoder.
TEST_F(DefaultSetBoard, TheRowsOfTheEncodersMotorDataAreLeftAsTheMotorGaveThem) {
  sim::EncoderParams encoder;
  encoder.kind = sim::EncoderKind::HiperfaceLabel;
  encoder.periods = 1024;
  Boot(true, encoder);
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kDone);
  EXPECT_GT(writer->motorRows(), 0);
  EXPECT_EQ(writer->written() + writer->motorRows(), writer->total());
  EXPECT_TRUE(writer->refused().empty()) << writer->refused().front();
  EXPECT_EQ(client->Read(32768 + 4).value, 45000000);  // the label's rated speed, not the set's
  // Its production date and serial number, served from the block.
  EXPECT_EQ(client->Read(32768 + 1393).value & 0xFFFF, 3226);
  EXPECT_EQ(client->Read(32768 + 1394).value, 4711);
}

// What a user sees of the drive once the start has settled: the control
// processor's constants and error FIFO, the diagnoses, the ready bit.
struct Seen {
  nlohmann::json constants, errorFifo, diagnoses;
  bool poweron = false, ready = false;
};
Seen Look(sim::Board& b) {
  const nlohmann::json r = nlohmann::json::parse(b.ReportJson());
  Seen s;
  s.constants = r["stm32"]["control"]["constants"];
  // The DC-link measurement is the plant's, not the set's.
  s.constants.erase("uwDcVolt");
  s.constants.erase("uwDcAdp");
  s.errorFifo = r["stm32"]["control"]["drive_init"]["error_fifo"];
  s.poweron = r["stm32"]["control"]["drive_init"]["poweron"] == 1;
  s.diagnoses = r["netx"]["sysfw"]["diagnoses"];
  s.ready = (sysfw::SGraphStatus() & 1u) != 0;
  return s;
}

// ctlfw's first drive initialisation on a factory-new board runs on the
// catalogue's values; the set, the system start and the error reset after
// it leave the first run where the second begins: no errors in ctlfw, the
// same constants, the same diagnoses.
TEST_F(DefaultSetBoard, AFactoryNewBoardsFirstRunEndsAsItsSecond) {
  Boot(true);
  ASSERT_TRUE(writer->Finish());
  ASSERT_EQ(writer->written(), writer->total());
  board->RunFor(sim::Ms(200));
  const Seen first = Look(*board);
  Off();
  Boot(true);
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(writer->state(), sim::DefaultSetWriter::State::kNotNew);
  ASSERT_TRUE(board->RunUntil(
      [] { return sysfw::uwStart == 3 && sysfw::SGraphTrace().ulRuns >= 1 && sysfw::SGraphStep() == 0; },
      sim::Seconds(10), sim::Ms(10)));
  board->RunFor(sim::Ms(200));
  const Seen second = Look(*board);
  for (const Seen* p : {&first, &second}) {
    SCOPED_TRACE(p == &first ? "first run" : "second run");
    EXPECT_TRUE(p->poweron);
    EXPECT_TRUE(p->errorFifo.empty()) << p->errorFifo;
    EXPECT_EQ(p->constants["uwIsqNenn"], 6144);  // 150 A of 400 A
    EXPECT_EQ(p->constants["ulKlage"], 12000000);
  }
  EXPECT_EQ(first.constants, second.constants);
  EXPECT_EQ(first.diagnoses, second.diagnoses);
  EXPECT_TRUE(first.ready);
  EXPECT_TRUE(second.ready);
}

}  // namespace
