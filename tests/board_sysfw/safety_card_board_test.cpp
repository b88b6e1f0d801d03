// The safety card on the real path, with the drive enabled and disabled
// through InverterOnGraph: the start with a processor that is not ready, the
// enable mirrored to both processors, their request to switch it off
// honoured or only acknowledged by P-0-0435 bit 0, and no update of a
// safety processor while the drive is enabled.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "common/ErrorSources.h"
#include "tests/board_sysfw/sequences_board.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::EnableOn;
using board_sysfw::kP;
using sim::Ms;
using sim::SafetyProcessor;

class SafetyCardSequences : public board_sysfw::SequencesBoard {
 protected:
  static sim::BoardConfig Card() {
    sim::BoardConfig c;
    c.safetyCard = true;  // its module is started without a bus option too
    return c;
  }
  static void SetUpTestSuite() { s_state.Write("safety_sequences", Card()); }
  SafetyCardSequences() { config = Card(); }

  SafetyProcessor& P(int controller) { return controller == 3 ? *board->link->p3 : *board->link->p4; }
  // Both processors see the control bit as wanted within 20 ms.
  bool BothSee(std::uint32_t bit, bool on) {
    return board->RunUntil(
        [&] { return ((P(3).lastControl & bit) != 0) == on && ((P(4).lastControl & bit) != 0) == on; }, Ms(20), Ms(1));
  }
  // A value of the module's input parameters as the database's update
  // gives it (16 bits).
  int SafeUpdate(std::uint32_t id, std::uint16_t value) {
    auto m = drv_test::Msg(sizeof(sysfw::ST_MESSAGE_UPDATE), 8 + sizeof(sysfw::ST_MODUL_UPDATE), sysfw::MODUL_UPDATE);
    drv_test::Put(m, 32, id, 4);
    drv_test::Put(m, 44, value, 2);
    return client->Request("Safe", m).code;
  }
};

TEST_F(SafetyCardSequences, TheEnableIsMirroredToBothProcessors) {
  const sysfw::ST_MODUL_DIRECTORY_ENTRY* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "Safe");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ulModulNumber, 36u);
  EXPECT_TRUE(sysfw::stSafeStats.boSafeOK);
  Set(kP + 28, 5);
  EXPECT_TRUE(BothSee(CMD_SAFE_QRF, false));
  ASSERT_EQ(Rf(1), 0);
  EXPECT_TRUE(EnableOn());
  EXPECT_TRUE(BothSee(CMD_SAFE_QRF, true));
  ASSERT_EQ(Rf(2), 0);
  EXPECT_FALSE(EnableOn());
  EXPECT_TRUE(BothSee(CMD_SAFE_QRF, false));
  // Again: each edge once more.
  ASSERT_EQ(Rf(1), 0);
  EXPECT_TRUE(BothSee(CMD_SAFE_QRF, true));
  ASSERT_EQ(Rf(2), 0);
  EXPECT_TRUE(BothSee(CMD_SAFE_QRF, false));
}

// A processor asks for the enable to go: with P-0-0435 bit 0 set the drive
// is switched off and then the request acknowledged; with it clear only
// acknowledged, the drive stays enabled.
TEST_F(SafetyCardSequences, ASwitchOffRequestSwitchesOffOnlyWithBitZero) {
  Set(kP + 28, 5);
  struct Row {
    std::uint16_t bits;
    int controller;
    bool off;
  } rows[] = {{0, 3, false}, {1, 4, true}, {0x0002, 3, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " P" << r.controller);
    ASSERT_EQ(SafeUpdate(33203, r.bits), 0);
    ASSERT_EQ(Rf(1), 0);
    ASSERT_TRUE(EnableOn());
    SafetyProcessor& p = P(r.controller);
    p.requestOff = true;
    ASSERT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(100), Ms(1)))
        << "acknowledged";
    EXPECT_EQ(EnableOn(), !r.off);
    EXPECT_EQ(CtlfwEnabled(), !r.off);
    p.requestOff = false;
    EXPECT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) == 0; }, Ms(100), Ms(1)));
    EXPECT_EQ(P(7 - r.controller).lastControl & CMD_SAFE_SS1_RF, 0u);
    board->RunFor(Ms(50));
    EXPECT_EQ(EnableOn(), !r.off) << "nothing more happens";
    ASSERT_EQ(Rf(2), 0);
  }
}

// The switch-off request comes while no message can be had: the request to
// InverterOnGraph goes out once memory is back, the drive goes off, and
// only then is the request acknowledged.
TEST_F(SafetyCardSequences, ASwitchOffRequestWithoutMemoryIsSentOnceMemoryIsBack) {
  Set(kP + 28, 5);
  ASSERT_EQ(SafeUpdate(33203, 1), 0);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(EnableOn());
  SafetyProcessor& p = P(3);
  std::vector<void*> taken;
  ASSERT_TRUE(client->Call([&] {
    UNS08 ubErr = 0;
    while (taken.size() < 100000) {
      void* pv = sysfw::QDX_MemAlloc(sizeof(sysfw::ST_MESSAGE_DEFAULT), &ubErr);
      if (pv == nullptr) break;
      taken.push_back(pv);
    }
  }));
  p.requestOff = true;
  board->RunFor(Ms(5));
  EXPECT_TRUE(EnableOn());
  EXPECT_EQ(p.lastControl & CMD_SAFE_SS1_RF, 0u);
  ASSERT_TRUE(client->Call([&] {
    UNS08 ubErr = 0;
    for (void* pv : taken) sysfw::QDX_MemFree(pv, &ubErr);
  }));
  ASSERT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(200), Ms(1)))
      << "acknowledged";
  EXPECT_FALSE(EnableOn());
  EXPECT_FALSE(CtlfwEnabled());
  p.requestOff = false;
  EXPECT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) == 0; }, Ms(100), Ms(1)));
}

// A safety processor's download while the drive is enabled: the Service
// refuses the announcement with -16 before the processor is asked for
// anything; the card and the drive run on.
TEST_F(SafetyCardSequences, NoSafetyProcessorIsUpdatedWhileTheDriveIsEnabled) {
  Set(kP + 28, 5);
  ASSERT_EQ(Rf(1), 0);
  auto file = [](const std::string& name, std::size_t n) {
    fwcontainer::SingleSpec spec;
    spec.name = name;
    spec.load = SafetyProcessor::kFlashBase;
    std::string why;
    const auto f = fwcontainer::BuildSingle(spec, std::vector<std::uint8_t>(n, 0x5A), &why);
    EXPECT_EQ(why, "");
    return f;
  };
  update_test::GatewayTool tool(*board);
  for (int c : {3, 4}) {
    SCOPED_TRACE(c);
    const std::string p = std::to_string(c);
    std::string why;
    const auto container = fwcontainer::BuildContainer(
        {file("FlashDriver_P" + p + ".bin", 200), file("Firmware_P" + p + ".bin", 600)}, 0, &why);
    ASSERT_EQ(why, "");
    const auto answers = tool.Send(container, 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_LT(answers.back(), 0);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, sysfw::SERVICE_ERR_DOWNLOAD_SPI);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 120u);
    EXPECT_EQ(P(c).flashModeEntries, 0u);
    EXPECT_TRUE(std::all_of(P(c).Flash().begin(), P(c).Flash().end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(sysfw::stSafeStats.boSafeOK);
    EXPECT_TRUE(EnableOn());
    EXPECT_TRUE(CtlfwEnabled());
  }
}

// P4 not ready at the start: the card's module gives up after 10 s and
// stays unusable; the start's safety step reports the missing processor
// (4, 82, 1, 3, 4) and the system does not become ready.
class SafetyCardNotReady : public SafetyCardSequences {
 protected:
  SafetyCardNotReady() {
    prepare = [](sim::Board& b) { b.link->p4->ready = false; };
    started = [] { return true; };
  }
  static bool Reported(std::uint32_t who) {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    return std::any_of(d.begin(), d.end(), [&](const sysfw::ST_ERROR_FIFO& e) {
      return e.ulModulNr == ERR_SRC_AZ && e.ulErrorCode == 82 && e.ulErrorClass == FATAL_ERROR && e.ulInfo1 == 3 &&
             e.ulInfo2 == who;
    });
  }
};

TEST_F(SafetyCardNotReady, TheStartReportsTheMissingProcessor) {
  ASSERT_TRUE(board->RunUntil([] { return Reported(4); }, sim::Seconds(20), Ms(5))) << Sysfw()["diagnoses"];
  EXPECT_GE(board->Now(), sim::Seconds(10));
  EXPECT_FALSE(sysfw::stSafeStats.boSafeOK);
  EXPECT_TRUE(sysfw::stSafeStats.boP3OK);
  board->RunFor(sim::Seconds(1));
  EXPECT_FALSE(board_sysfw::Ready());
  EXPECT_NE(Sysfw()["system_init"]["result"], 0) << Sysfw()["system_init"];
}

}  // namespace
