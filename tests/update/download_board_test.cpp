// Firmware downloads as a service tool sends them: job-1 blocks to the
// BlockTransfer module through the serial gateway. The control processor's
// image goes through the Service module and the ROM bootloader into the
// STM32's flash; refused files leave the flash, the link and the running
// version as they were.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Source/ProgrammingStm32f4x.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "src/Error.h"
#include "sim/board/board.h"
#include "sim/board/lines.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tools/fwcontainer/container.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kBlockTransfer = 29;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_unique<Board>(BoardConfig{});
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(
        [] {
          return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
                 ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3 &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
        },
        Seconds(5)));
    tool = std::make_unique<drv_test::SerialTool>(board->netx->usbio);
    before.assign(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  }
  void TearDown() override { tool.reset(); }

  static Bytes Image(std::size_t n, std::uint32_t version) { return update_test::CtlImage(n, version); }
  static Bytes File(const Bytes& image, const char* name = "Firmware_P2.bin",
                    std::uint32_t target = fwcontainer::kTargetId) {
    fwcontainer::SingleSpec spec;
    spec.name = name;
    spec.target = target;
    std::string why;
    Bytes f = fwcontainer::BuildSingle(spec, image, &why);
    EXPECT_EQ(why, "");
    return f;
  }

  // One job to BlockTransfer through the gateway; the answer's attribute, or
  // 1000 when none came.
  int Job(std::int16_t job, const Bytes& payload, Time timeout = Seconds(70)) {
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, 0, ++nr);
    drv_test::Put(m, 4, kBlockTransfer, 4);
    drv_test::Put(m, 8, 0x4711, 4);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    const std::size_t n = tool->frames.size();
    tool->Send(drv_test::Encode(m));
    if (!board->RunUntil([&] { return tool->frames.size() > n; }, timeout, Ms(1))) return 1000;
    return tool->frames.back().Attr();
  }
  // The file in blocks of `block` bytes: the answers, one per block.
  std::vector<int> Send(const Bytes& file, std::size_t block, std::size_t upTo = SIZE_MAX) {
    std::vector<int> answers;
    for (std::size_t at = 0; at < file.size() && at < upTo; at += block) {
      const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
      const auto n = static_cast<std::ptrdiff_t>(std::min(block, file.size() - at));
      answers.push_back(Job(sysfw::BlockWriteData, Bytes(from, from + n)));
      if (answers.back() != 0) break;
    }
    return answers;
  }
  bool LinkRuns() {
    return board->RunUntil(
        [] {
          return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0;
        },
        Seconds(2));
  }
  // The Service's reports of the download's place 121: {controller, state, code}.
  std::vector<std::array<std::int32_t, 3>> DownloadReports() {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    std::vector<std::array<std::int32_t, 3>> r;
    for (const auto& e : d)
      if (e.ulModulNr == sysfw::DOWNLOAD_ERR_SOURCE && e.ulErrorCode == sysfw::DOWNLOAD_ERR_CODE && e.ulInfo1 == 121)
        r.push_back({std::int32_t(e.ulInfo2), std::int32_t(e.ulInfo3), std::int16_t(e.ulAddress)});
    return r;
  }
  bool FlashUnchanged() { return std::equal(before.begin(), before.end(), board->stm->mainFlash.Bytes().begin()); }

  std::unique_ptr<Board> board;
  std::unique_ptr<drv_test::SerialTool> tool;
  Bytes before;
  std::uint16_t nr = 0;
};

TEST_F(Download, ControlProcessorImageProgrammedAndRun) {
  const Bytes image = Image(3000, 0x03D1'0000);
  const auto answers = Send(File(image), 1460);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0}));
  const auto flash = board->stm->mainFlash.Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the image";
  EXPECT_EQ(flash[image.size()], 0xFF);
  EXPECT_EQ(board->ctlBoot->mode(), CtlBootWiring::Mode::kFlash);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D1'0000u);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 1u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 1u);
  // The latch stays with the gateway after the download.
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
}

// Flash mode (SystemCommand job 22) finds no resident boot monitor in the
// control processor: ctlfw records it (4, 0, class 1, info 1) and runs on,
// the link comes back; the program is then updated through the ROM
// bootloader all the same and runs.
TEST_F(Download, FlashModeFindsNoMonitorAndTheBootloaderProgramsTheImage) {
  SysfwClient client(*board);
  // A job to SystemCommand, asked again while it is busy with the start.
  auto job = [&](std::int16_t swJob) {
    int code = -1;
    for (int i = 0; i < 100 && code == -1; ++i) {
      code = client.Request("SystemCommand", drv_test::Msg(60, 8, swJob)).code;
      if (code == -1) board->RunFor(Ms(50));
    }
    return code;
  };
  // The start's errors reset first: the control processor's error FIFO
  // keeps only four.
  ASSERT_EQ(job(sysfw::SYS_ERROR_RESET), 0);
  const UNS16 uwWr = ctlfw::ErrorFifo.uwWrCnt;
  EXPECT_EQ(job(sysfw::SYS_SET_FLASH_MODE), 0);
  bool noMonitor = false;
  for (UNS16 i = uwWr; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[i];
    noMonitor |= e.uwModul == ctlfw::AZ && e.slCode == 0 && e.uwClass == FATAL_ERROR && e.slInfo1 == 1;
  }
  EXPECT_TRUE(noMonitor) << "no monitor";
  EXPECT_FALSE(sysfw::stSyst.boP2OK);
  EXPECT_TRUE(LinkRuns());
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_EQ(board->ctlBoot->mode(), CtlBootWiring::Mode::kFlash);

  const Bytes image = Image(3000, 0x03D5'0000);
  EXPECT_EQ(Send(File(image), 1460), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D5'0000u);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 1u);
}

// The link's steps stop (their pacing line to the netX's UART2 cut): the
// exchange cannot be stopped for a programming. The stop gives up after
// 10 ms, so the announcement of each target that needs the link stopped is
// answered at once with the failure and its place; nothing is erased or
// programmed, and with the steps back the link runs.
TEST_F(Download, AnExchangeThatDoesNotStopFailsTheAnnouncementAtOnce) {
  const auto wire = board->netx->gpio.onLineChange;
  board->netx->gpio.onLineChange = [wire](int line, bool level) {
    if (line != lines::kNetxTakt625) wire(line, level);
  };
  const Bytes fpgaBefore(board->fpgaFlash->Bytes().begin(), board->fpgaFlash->Bytes().end());
  const Bytes sysBefore(board->link->sysFlash.Bytes().begin(), board->link->sysFlash.Bytes().end());
  Bytes data(2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 11);
  struct Row {
    const char* what;
    Bytes file;
    std::uint16_t place;
    std::int16_t code;
  } rows[] = {
      {"control processor", File(Image(3000, 0x03D6'0000)), 120, -10},
      {"FPGA", File(data, "Firmware_FPGA.bin"), 120, -10},
      {"own flash", File(data, "Firmware_P1.bin"), 127, -10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Time t0 = board->Now();
    const auto answers = Send(r.file, 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_LT(answers.back(), 0);
    EXPECT_NE(answers.back(), 1000) << "answered";
    // Two blocks through the gateway and the answer, no wait of its own.
    EXPECT_LT(board->Now() - t0, Ms(3000));
    EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, r.place);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, r.code);
  }
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_TRUE(std::equal(fpgaBefore.begin(), fpgaBefore.end(), board->fpgaFlash->Bytes().begin()));
  EXPECT_TRUE(std::equal(sysBefore.begin(), sysBefore.end(), board->link->sysFlash.Bytes().begin()));
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 0u);
  board->netx->gpio.onLineChange = wire;
  EXPECT_TRUE(LinkRuns());
}

// Files refused before anything reaches the control processor: the code of
// the block that showed the fault, the flash, the link and the version as
// they were, and the next download taken afresh.
TEST_F(Download, RefusedFilesLeaveTheControlProcessorAlone) {
  const Bytes image = Image(1000, 0x03D2'0000);
  Bytes badSum = File(image);
  badSum[92] = static_cast<std::uint8_t>(badSum[92] + 1);
  Bytes lowSum = File(image);
  lowSum[92] = static_cast<std::uint8_t>(lowSum[92] - 1);
  Bytes unknown = File(image);
  unknown[16 + 10] = '9';  // Firmware_P9.bin
  struct Case {
    const char* what;
    Bytes file;
    std::vector<int> answers;
  } cases[] = {
      {"sum + 1", badSum, {0, 0, -14}},
      {"sum - 1", lowSum, {0, 0, -14}},
      {"another target family", File(image, "Firmware_P2.bin", 0x0202'0202), {-10}},
      {"unknown name", unknown, {-11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.file, 400), c.answers);
    EXPECT_TRUE(FlashUnchanged());
    EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u) << "nothing was announced";
    EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "a failed download releases the latch";
  }
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
}

// A file cut off: the reset job drops it, so does the idle time; neither
// touches the flash and the next download starts afresh.
TEST_F(Download, CutOffFilesAreDropped) {
  const Bytes file = File(Image(1000, 0x03D3'0000));
  EXPECT_EQ(Send(file, 400, 800), (std::vector<int>{0, 0}));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
  EXPECT_EQ(Job(sysfw::BlockWriteReset, {}), 0);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
  sysfw::ulBtIdleTimeoutMs = 1000;
  EXPECT_EQ(Send(file, 400, 400), (std::vector<int>{0}));
  board->RunFor(Ms(1300));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "dropped after the idle time";
  EXPECT_EQ(sysfw::stBtStats.ulDropped, 1u);
  sysfw::ulBtIdleTimeoutMs = sysfw::BT_IDLE_TIMEOUT_MS;
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  // The rest of the cut-off file is no download of its own: its first block
  // is taken as a container's table that does not fit.
  EXPECT_NE(Send(Bytes(file.begin() + 400, file.end()), 700).back(), 0);
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_TRUE(LinkRuns());
}

// Containers: the control processor's image behind a command file is
// programmed; faults of the table or of a file refuse the container at the
// block that shows them.
TEST_F(Download, ContainersAndTheirFaults) {
  const Bytes image = Image(1500, 0x03D4'0000);
  const Bytes cmd = File(Bytes(200, 0x5A), "Command_File.bin");
  const Bytes p2 = File(image);
  std::string why;
  auto container = [&](std::vector<Bytes> files, std::uint32_t product = 0) {
    Bytes c = fwcontainer::BuildContainer(files, product, &why);
    EXPECT_EQ(why, "");
    return c;
  };
  const Bytes good = container({cmd, p2});
  // Item k's offset (item 0 is the table: its length at byte 44).
  auto patch = [](Bytes c, std::size_t at, std::uint32_t v) {
    drv_test::Put(c, at, v, 4);
    return c;
  };
  Bytes wrongName = good;
  wrongName[56 * 2 + 10] = '3';  // the item says Firmware_P3.bin, the file Firmware_P2.bin
  struct Case {
    const char* what;
    Bytes file;
    int last;  // answer of the last block sent
  } cases[] = {
      {"product code for another device", container({cmd, p2}, 0x0100'0803), -11},
      {"table length not a multiple of 56", patch(good, 44, 57), -10},
      {"table of 41 items", patch(good, 44, 56 * 41), -10},
      {"file offset off by one", patch(good, 56 + 40, 56 * 3 + 1), -10},
      {"item name differs from the file's", wrongName, -11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answers = Send(c.file, 600);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), c.last);
    EXPECT_TRUE(FlashUnchanged());
    EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  }
  // The good one, the command file counted and discarded.
  const auto answers = Send(good, 1460);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 2u);
  EXPECT_TRUE(sysfw::stBtStats.boContainer);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D4'0000u);
}

// A flash driver for the control processor is counted and discarded (its
// ROM bootloader needs none): alone it reaches nothing, in front of the
// image only the image is announced and programmed.
TEST_F(Download, TheControlProcessorsFlashDriverIsCountedAndDiscarded) {
  const Bytes driver = File(Bytes(300, 0xA5), "FlashDriver_P2.bin");
  const auto alone = Send(driver, 1460);
  EXPECT_EQ(alone, std::vector<int>(alone.size(), 0));
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  EXPECT_TRUE(FlashUnchanged());
  const Bytes image = Image(2000, 0x03DA'0000);
  std::string why;
  const Bytes container = fwcontainer::BuildContainer({driver, File(image)}, 0, &why);
  ASSERT_EQ(why, "");
  const auto answers = Send(container, 1460);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 2u);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 1u);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.uwController, 2u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03DA'0000u);
}

// Only the serial gateway and the fieldbus mailbox carry downloads: a
// module of the board itself is refused, the gateway's download untouched.
TEST_F(Download, OnlyTheCarriersAreServed) {
  SysfwClient client(*board);
  const Bytes file = File(Image(1000, 0x03D5'0000));
  EXPECT_EQ(Send(file, 400, 400), (std::vector<int>{0}));
  auto local = [&](std::int16_t job, const Bytes& payload) {
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    const DbAnswer a = client.Request("BlockTransfer", m, 2000);
    EXPECT_TRUE(a.answered);
    return a.code;
  };
  EXPECT_EQ(local(sysfw::BlockWriteData, Bytes(file.begin(), file.begin() + 400)), -4);
  EXPECT_EQ(local(sysfw::BlockWriteReset, {}), -4);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
  // The gateway's download goes on where it was.
  std::vector<int> rest;
  for (std::size_t at = 400; at < file.size(); at += 400) {
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
    rest.push_back(Job(sysfw::BlockWriteData,
                       Bytes(from, from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(400, file.size() - at)))));
  }
  EXPECT_EQ(rest, (std::vector<int>{0, 0}));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D5'0000u);
}

// Failures while the control processor is programmed: the block that met
// them is refused, the Service reports the place and code, and the control
// processor is started again from its flash (boot pins normal, the reset
// pulse, the wait for its cycle pulse). A refused erase or a bootloader that
// never answers leave the old program, which runs again with its version;
// a refused write leaves the part written without its vector table's head
// (written last), so that nothing starts; an image that does not start
// leaves the link without its partner.
TEST_F(Download, FailuresWhileProgrammingAreReportedAndTheControlProcessorRestarted) {
  Bytes noStart = Image(3000, 0x03D7'0000);
  std::fill(noStart.begin(), noStart.begin() + 4, 0);  // no stack in the SRAM
  struct Case {
    const char* what;
    std::function<void(Board&)> fault;
    Bytes image;
    std::vector<std::array<std::int32_t, 3>> reports;  // controller, state, code
    bool oldProgram;                                   // the flash as it was
    bool linkRuns;
  } cases[] = {
      {"write refused",
       [](Board& b) { b.ctlBoot->bootloader.nackWriteAt = b.ctlBoot->bootloader.writes + 3; },
       Image(3000, 0x03D8'0000),
       {{2, 2, -sysfw::PROG_STM_INFO_PROR2_ERROR}, {2, 0, -19}},
       false,
       false},
      {"erase refused",
       [](Board& b) { b.stm->mainFlash.SetWriteProtection(1u << 0, true); },
       Image(3000, 0x03D8'0000),
       {{2, 2, -sysfw::PROG_STM_INFO_ERASE_ERROR}},
       true,
       true},
      {"no sync",
       [](Board& b) { b.ctlBoot->bootloader.silent = true; },
       Image(3000, 0x03D8'0000),
       {{2, 2, -sysfw::PROG_STM_INFO_CANNOT_START_BOOTLOADER}},
       true,
       true},
      {"image does not start", [](Board&) {}, noStart, {{2, 0, -19}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      tool.reset();
      board.reset();
      SetUp();
    }
    c.fault(*board);
    const std::uint64_t starts = board->ctlBoot->bootloaderStarts, pulses = board->ctlBoot->resetPulses;
    const auto answers = Send(File(c.image), 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), sysfw::MODUL_AUFTRAG_ERR) << "the block that met the failure is refused";
    EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 121u);
    EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, c.reports.front()[2]);
    board->RunFor(Ms(50));
    EXPECT_EQ(DownloadReports(), c.reports);
    EXPECT_EQ(board->ctlBoot->mode() == CtlBootWiring::Mode::kFlash, c.linkRuns);
    const bool noSync = std::string(c.what) == "no sync";
    EXPECT_EQ(board->ctlBoot->bootloaderStarts - starts, noSync ? 20u : 1u) << "each attempt boots the bootloader";
    EXPECT_EQ(board->ctlBoot->resetPulses - pulses, board->ctlBoot->bootloaderStarts - starts + 1)
        << "and the restart gives one reset pulse more";
    EXPECT_EQ(FlashUnchanged(), c.oldProgram);
    if (c.linkRuns) {
      EXPECT_TRUE(LinkRuns());
      EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
      if (c.oldProgram) { EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord()); }
    } else {
      EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_NO_CTL);
    }
    EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "a failed download releases the latch";
  }
}

// The line to the bootloader stops carrying the netX's characters in the
// middle of the programming (its transmitter held, as by a clear-to-send
// taken away): each character is waited for only its time-out (10 s for a
// write), the step fails, the block is refused with the failure reported,
// and the control processor, restarted, finds no program to start (the
// vector table's head is written last): the link has no partner.
TEST_F(Download, AHeldTransmitterFailsTheProgrammingAfterItsTimeOut) {
  NetxUartPort& uart = board->netx->uart0;
  const auto transmit = uart.onTransmit;
  Time held = 0;
  uart.onTransmit = [&](std::uint8_t c, const UartFormat& f) {
    transmit(c, f);
    if (held == 0 && board->ctlBoot->bootloader.writes >= 2) {
      held = board->Now();
      uart.HoldTx(true);
    }
  };
  const auto answers = Send(File(Image(3000, 0x03D9'0000)), 1460);
  ASSERT_NE(held, 0);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back(), sysfw::MODUL_AUFTRAG_ERR);
  EXPECT_GE(board->Now() - held, Seconds(10));
  EXPECT_LT(board->Now() - held, Seconds(30));
  EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 121u);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, -sysfw::PROG_STM_INFO_PROR2_ERROR) << "the write failed";
  board->RunFor(Ms(50));
  EXPECT_EQ(DownloadReports(),
            (std::vector<std::array<std::int32_t, 3>>{{2, 2, -sysfw::PROG_STM_INFO_PROR2_ERROR}, {2, 0, -19}}));
  uart.HoldTx(false);
  uart.onTransmit = transmit;
  EXPECT_EQ(board->ctlBoot->mode(), CtlBootWiring::Mode::kNoProgram);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_NO_CTL);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
}

// The communication processor's own firmware and the control processor's
// in one container: slot 1 of the serial flash gets the image behind its
// header, the STM32 its program; the link runs again with the new version.
TEST_F(Download, AContainerProgramsTheOwnFlashAndTheControlProcessor) {
  Bytes p1(20000);
  for (std::size_t i = 0; i < p1.size(); ++i) p1[i] = static_cast<std::uint8_t>(i * 5 + (i >> 10));
  const Bytes p2 = Image(5000, 0x03D9'0000);
  std::string why;
  const Bytes c = fwcontainer::BuildContainer({File(p1, "Firmware_P1.bin"), File(p2)}, 0, &why);
  ASSERT_EQ(why, "");
  const auto answers = Send(c, 32256);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 2u);
  const SerialNorFlash& f = board->link->sysFlash;
  sysfw::FLASH_FILE_HEADER h;
  std::memcpy(&h, f.Bytes().data() + 0x20000, sizeof h);
  EXPECT_EQ(h.ulSign, 0x12345610u);
  EXPECT_EQ(h.ulFileLength, p1.size());
  EXPECT_STREQ(h.cName, "Firmware_P1.bin");
  EXPECT_TRUE(std::equal(p1.begin(), p1.end(), f.Bytes().begin() + 0x20040));
  EXPECT_EQ(f.ProtectedSectors(), SerialNorFlash::kSectors);
  EXPECT_TRUE(std::equal(p2.begin(), p2.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D9'0000u);
  EXPECT_GT(sysfw::stBtStats.aulTargetMs[1], 0u);
  EXPECT_GT(sysfw::stBtStats.aulTargetMs[2], 0u);
}

// The FPGA's configuration: the whole chip erased, the image written from
// its start; the FPGA gets its flash back, the control processor (held in
// reset meanwhile) starts again with its program.
TEST_F(Download, TheFpgaImageIsProgrammedAndReadBack) {
  Bytes image(70000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 11 + (i >> 8));
  const std::uint64_t pulses = board->ctlBoot->resetPulses;
  const auto answers = Send(File(image, "Firmware_FPGA.bin"), 32256);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  const FpgaFlash& f = *board->fpgaFlash;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), f.Bytes().begin()));
  EXPECT_EQ(f.Bytes()[image.size()], 0xFF);
  EXPECT_EQ(f.chipErases, 1u);
  EXPECT_FALSE(board->netx->mmio.PioOut(6)) << "the FPGA has its flash again";
  EXPECT_EQ(board->ctlBoot->resetPulses, pulses + 1);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  EXPECT_TRUE(FlashUnchanged()) << "the control processor's flash is not touched";
  EXPECT_GT(sysfw::stBtStats.aulTargetMs[5], 0u);
}

// The FPGA flash's failures: the step's code reported at the block, the
// access line released and the control processor restarted each time.
TEST_F(Download, FpgaFlashFailuresAreReportedAndTheLinkComesBack) {
  Bytes image(3000, 0x3C);
  struct Case {
    const char* what;
    std::function<void(FpgaFlash&)> fault;
    std::array<std::int32_t, 3> report;
    bool erased;
  } cases[] = {
      {"another chip", [](FpgaFlash& f) { f.id = 0xC220'1310u; }, {5, 2, -1}, false},
      {"blocks protected", [](FpgaFlash& f) { f.protection = 0x1C; }, {5, 2, -5}, false},
      {"a chip that stays busy", [](FpgaFlash& f) { f.pageTime = Ms(30); }, {5, 2, -7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      tool.reset();
      board.reset();
      SetUp();
    }
    c.fault(*board->fpgaFlash);
    const std::uint64_t pulses = board->ctlBoot->resetPulses;
    const auto answers = Send(File(image, "Firmware_FPGA.bin"), 1460);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), sysfw::MODUL_AUFTRAG_ERR);
    board->RunFor(Ms(50));
    EXPECT_EQ(DownloadReports(), (std::vector<std::array<std::int32_t, 3>>{c.report}));
    EXPECT_EQ(board->fpgaFlash->chipErases, c.erased ? 1u : 0u);
    EXPECT_FALSE(board->netx->mmio.PioOut(6));
    EXPECT_EQ(board->ctlBoot->resetPulses, pulses + 1);
    EXPECT_TRUE(LinkRuns());
    EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  }
}

}  // namespace
}  // namespace sim
