// The safety card's processors updated as a service tool does it: a
// container of a processor's flash driver and its image through the serial
// gateway. The driver is announced (the processor switched into its flash
// mode), carried in command blocks with its guard word and started; the
// image follows in flash blocks, each programmed at its address. Refused
// files and failing processors leave the flash as it was and the link to
// the control processor running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace sim {
namespace {

using update_test::Bytes;

class SafetyDownload : public update_test::SafetyCardBoard {
 protected:
  void SetUp() override {
    SafetyCardBoard::SetUp();
    tool = std::make_unique<update_test::GatewayTool>(*board);
  }
  void TearDown() override {
    tool.reset();
    SafetyCardBoard::TearDown();
  }
  static Bytes Pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 9));
    return b;
  }
  static Bytes File(const Bytes& image, const std::string& name) {
    fwcontainer::SingleSpec spec;
    spec.name = name;
    spec.load = SafetyProcessor::kFlashBase;
    std::string why;
    Bytes f = fwcontainer::BuildSingle(spec, image, &why);
    EXPECT_EQ(why, "");
    return f;
  }
  static Bytes Container(const std::vector<Bytes>& files) {
    std::string why;
    Bytes c = fwcontainer::BuildContainer(files, 0, &why);
    EXPECT_EQ(why, "");
    return c;
  }
  static Bytes Update(int controller, const Bytes& driver, const Bytes& image) {
    const std::string p = std::to_string(controller);
    return Container({File(driver, "FlashDriver_P" + p + ".bin"), File(image, "Firmware_P" + p + ".bin")});
  }
  static bool Erased(const SafetyProcessor& s) {
    return std::all_of(s.Flash().begin(), s.Flash().end(), [](std::uint8_t b) { return b == 0xFF; });
  }
  // The download's reports: {place, controller, code}.
  std::vector<std::array<std::int32_t, 3>> Reports() {
    std::vector<std::array<std::int32_t, 3>> r;
    for (const auto& e : Errors())
      if (e.ulModulNr == sysfw::DOWNLOAD_ERR_SOURCE && e.ulErrorCode == sysfw::DOWNLOAD_ERR_CODE)
        r.push_back({std::int32_t(e.ulInfo1), std::int32_t(e.ulInfo2), std::int16_t(e.ulAddress)});
    return r;
  }
  bool LinkRuns() {
    return board->RunUntil(
        [] {
          return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0;
        },
        Seconds(2));
  }

  // What a good update of a processor leaves: its flash holds the image
  // from its load address, the other processor's flash is not touched, the
  // card leaves normal operation until the next start, the link runs on.
  void ExpectProgrammed(int controller, const Bytes& image) {
    const SafetyProcessor& s = P(controller);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.Flash().begin())) << "the image from the load address";
    EXPECT_EQ(s.Flash()[image.size()], 0xFF);
    EXPECT_EQ(s.programmedWords, image.size() / 2);
    EXPECT_EQ(s.flashModeEntries, 1u);
    EXPECT_EQ(s.imagesEnded, 1u);
    EXPECT_EQ(s.flashErrors, 0u);
    EXPECT_FALSE(s.InFlashMode()) << "the image's end starts the processor again";
    EXPECT_TRUE(Erased(P(7 - controller)));
    EXPECT_EQ(P(7 - controller).flashModeEntries, 0u);
    EXPECT_EQ(sysfw::stBtStats.swResult, 0);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 1u);
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(sysfw::stSafeStats.boSafeOK) << "the card is usable again only after a restart";
    EXPECT_EQ(sysfw::uwStoppCsToSafety, 0u);
    EXPECT_TRUE(LinkRuns());
    EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
    EXPECT_GT(sysfw::stBtStats.aulTargetMs[controller], 0u);
  }

  std::unique_ptr<update_test::GatewayTool> tool;
};
// P3's driver and image in one container in the gateway's large blocks:
// the image goes into two flash blocks (8184 words and the rest).
TEST_F(SafetyDownload, AContainerProgramsTheImageInFlashBlocks) {
  const Bytes driver = Pattern(520, 1), image = Pattern(17000, 3);
  const auto answers = tool->Send(Update(3, driver, image), 1460);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 2u);
  ExpectProgrammed(3, image);
}

// P4's driver and image as two single files in the gateway's smallest
// blocks (the headers of 96 bytes arrive over three blocks): the image
// continues the download its driver announced.
TEST_F(SafetyDownload, SingleFilesInSmallBlocks) {
  const Bytes driver = Pattern(300, 2), image = Pattern(2400, 4);
  auto answers = tool->Send(File(driver, "FlashDriver_P4.bin"), 40);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  answers = tool->Send(File(image, "Firmware_P4.bin"), 40);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  ExpectProgrammed(4, image);
}

// The processors' flash lives in the state folder: a programmed image is
// read back by the next board from the folder. A file of another size is
// refused with its reason and left as it is; the processor starts erased.
TEST_F(SafetyDownload, TheFlashIsKeptInTheStateFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("safety_flash_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  cfg.stateDir = dir.string();
  Restart();
  const Bytes driver = Pattern(130, 6), image = Pattern(600, 7);
  const auto answers = tool->Send(Update(4, driver, image), 1460);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  ASSERT_TRUE(board->SaveState());
  Restart();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), P(4).Flash().begin())) << "P4's image from the folder";
  EXPECT_TRUE(Erased(P(3)));
  const fs::path file = dir / kSafetyFlashFiles[1];
  ASSERT_EQ(fs::file_size(file), 2 * SafetyProcessor::kFlashWords);

  TearDown();
  fs::resize_file(file, 100);
  board = std::make_unique<Board>(cfg);
  EXPECT_TRUE(board->StateRefused());
  std::string why;
  for (const MemoryState& m : board->Memories())
    if (m.file == kSafetyFlashFiles[1] && m.source == ImageSource::kRefused) why = m.message;
  EXPECT_NE(why.find("100 bytes"), std::string::npos) << why;
  EXPECT_TRUE(Erased(P(4)));
  board->SaveState();
  EXPECT_EQ(fs::file_size(file), 100u) << "the refused file is not replaced";
  board.reset();
  fs::remove_all(dir);
}

// Files refused before the processor is asked for anything: no flash mode,
// the flash erased, the card still in normal operation.
TEST_F(SafetyDownload, RefusedFilesLeaveTheProcessorsAlone) {
  const Bytes driver = Pattern(130, 2), image = Pattern(600, 3);
  // The driver's announced sum one more than its bytes give (the table has 3 items).
  Bytes badDriverSum = Update(4, driver, image);
  badDriverSum[3 * 56 + 92]++;
  struct Case {
    const char* what;
    Bytes file;
    int last;
  } cases[] = {
      {"the driver's sum + 1", badDriverSum, -14},
      {"an image without its driver", File(image, "Firmware_P4.bin"), -11},
      {"an image without its driver in a container", Container({File(image, "Firmware_P3.bin")}), -11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answers = tool->Send(c.file, 96);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), c.last);
    EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
    for (int p : {3, 4}) {
      EXPECT_EQ(P(p).flashModeEntries, 0u);
      EXPECT_TRUE(Erased(P(p)));
    }
  }
  EXPECT_TRUE(sysfw::stSafeStats.boSafeOK);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  EXPECT_TRUE(LinkRuns());
}

// Failures of the processor or of the files after its flash mode began: the
// place and code reported, the block refused, the flash as it was (or only
// what was programmed before), the link to the control processor running.
TEST_F(SafetyDownload, FailuresAreReportedWithTheirPlace) {
  const Bytes driver = Pattern(130, 4), image = Pattern(600, 5);
  struct Case {
    const char* what;
    std::function<void(SafetyProcessor&)> fault;
    Bytes file;
    std::array<std::int32_t, 3> report;  // the first report: place, controller, code
    std::uint64_t flashModes;
  } cases[] = {
      {"flash mode refused",
       [](SafetyProcessor& s) { s.refusesFlashMode = true; },
       Update(4, driver, image),
       {130, 4, -10},
       0},
      {"driver start refused",
       [](SafetyProcessor& s) { s.failCommand = 11; },
       Update(4, driver, image),
       {113, 4, -12},
       1},
      {"programming refused",
       [](SafetyProcessor& s) { s.failCommand = 12; },
       Update(4, driver, image),
       {113, 4, -12},
       1},
      {"an image for the other processor",
       [](SafetyProcessor&) {},
       Container({File(driver, "FlashDriver_P4.bin"), File(image, "Firmware_P3.bin")}),
       {116, 3, -11},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) Restart();
    c.fault(P(4));
    const auto answers = tool->Send(c.file, 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_LT(answers.back(), 0);
    board->RunFor(Ms(20));
    const auto reports = Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), c.report);
    EXPECT_EQ(P(4).flashModeEntries, c.flashModes);
    EXPECT_TRUE(Erased(P(3)));
    EXPECT_TRUE(Erased(P(4)));
    EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "a failed download releases the latch";
    EXPECT_TRUE(LinkRuns());
    EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  }
}

// The card's module stops running (its time-slot function replaced by one
// that does nothing): the Service waits for its answer only its set time
// (130 s as built, 3 s here), then fails the announcement with -4 at place
// 124 and answers; the block is refused, the latch released, no processor
// touched, the link running.
TEST_F(SafetyDownload, ASilentCardModuleIsWaitedForOnlyItsTime) {
  EXPECT_EQ(sysfw::SERVICE_SAFE_WAIT_MS, 130000u);
  sysfw::ST_TSFUNCTION* safe = nullptr;
  for (sysfw::ST_TIMESLOT& slot : sysfw::stTimeSlotSystem.stTimeSlot)
    for (UNS16 i = 0; i < slot.uwCount; ++i)
      if (slot.stTsFunction[i].pfFunc == sysfw::QDX_SafeModul) safe = &slot.stTsFunction[i];
  ASSERT_NE(safe, nullptr);
  sysfw::ulServiceSafeWaitMs = 3000;
  safe->pfFunc = [](void*) {};
  const Time t0 = board->Now();
  const auto answers = tool->Send(Update(4, Pattern(130, 1), Pattern(600, 2)), 1460);
  const Time took = board->Now() - t0;
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back(), -4);
  EXPECT_GE(took, Seconds(3));
  EXPECT_LT(took, Ms(4000)) << "the block through the gateway and the answer";
  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (std::array<std::int32_t, 3>{124, 4, -4}));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
  EXPECT_EQ(P(4).flashModeEntries, 0u);
  EXPECT_TRUE(Erased(P(4)));
  EXPECT_TRUE(LinkRuns());
  safe->pfFunc = sysfw::QDX_SafeModul;
  sysfw::ulServiceSafeWaitMs = sysfw::SERVICE_SAFE_WAIT_MS;
}

// A safety processor's download while the enable sequence's status says
// the drive is enabled (33031's bit set where InverterOnGraph keeps it): the
// Service refuses the announcement with -16 before the processor is asked
// for anything, and the processors see the enable mirrored (0x100).
TEST_F(SafetyDownload, NoProcessorIsUpdatedWhileTheDriveIsEnabled) {
  const sysfw::ST_MODUL_MESSAGE& on = sysfw::stMonitorMessage.stModulMessage[0][0];
  ASSERT_EQ(on.ulCode, 33031u);
  ASSERT_NE(on.pvAdresse, nullptr);
  auto* puw = static_cast<UNS16*>(on.pvAdresse);
  *puw = static_cast<UNS16>(*puw | on.ulBitNr);
  for (int c : {3, 4}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(board->RunUntil([&] { return (P(c).lastControl & CMD_SAFE_QRF) != 0; }, Ms(20), Ms(1)));
    const auto answers = tool->Send(Update(c, Pattern(130, c), Pattern(600, c)), 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_LT(answers.back(), 0);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, sysfw::SERVICE_ERR_DOWNLOAD_SPI);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 120u);
    EXPECT_EQ(P(c).flashModeEntries, 0u);
    EXPECT_TRUE(Erased(P(c)));
  }
  *puw = static_cast<UNS16>(*puw & ~on.ulBitNr);
  for (int c : {3, 4})
    EXPECT_TRUE(board->RunUntil([&] { return (P(c).lastControl & CMD_SAFE_QRF) == 0; }, Ms(20), Ms(1)));
  EXPECT_TRUE(sysfw::stSafeStats.boSafeOK);
}

}  // namespace
}  // namespace sim
