// How the board starts the control processor: the netX's reset line and boot
// pins, the flash boot's vector-table check, the version word read from the
// flash, the bootloader in system memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Target/Stm32xxxx/src/SwCode.h"
#include "platform/netx51/asic.h"
#include "sim/board/board.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Mode = CtlBootWiring::Mode;

struct TempState {
  TempState() : dir(fs::temp_directory_path() / ("ctl_boot_" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempState() { fs::remove_all(dir); }
  fs::path dir;
};

std::unique_ptr<Board> Start(const std::string& dir) {
  BoardConfig cfg;
  cfg.stateDir = dir;
  auto b = std::make_unique<Board>(cfg);
  b->PowerOn();
  return b;
}

// The netX's reset-control register as its program writes it.
void ResetCtrl(Board& b, std::uint32_t v) {
  b.netx->asic.Write(SIM_REG(netx51::NX51_ASIC_CTRL_AREA_T, ulReset_ctrl), v);
}

TEST(CtlBoot, SysfwsResetPulseBootsTheFlashAndCtlfwReadsItsVersionWord) {
  TempState st;
  {
    auto b = Start(st.dir.string());
    ASSERT_TRUE(b->ctlBoot);
    b->RunFor(Ms(200));
    EXPECT_EQ(b->ctlBoot->mode(), Mode::kFlash);
    EXPECT_EQ(b->ctlBoot->resetPulses, 1u) << "held from the netX's reset until sysfw's start releases it";
    EXPECT_EQ(b->ctlBoot->flashBoots, 1u);
    EXPECT_EQ(b->stm->cpu.resets, 1u);
    EXPECT_EQ(ctlfw::ulKennungSw, ctlfw::ulSwVersionWord);
    EXPECT_TRUE(b->SaveState());
  }
  // Another version word in the kept flash: ctlfw reports it.
  {
    std::fstream f(st.dir / kCtlFlashFile, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kCtlVersionWordOffset);
    const char w[4] = {0x00, 0x01, static_cast<char>(0xD0), 0x03};
    f.write(w, 4);
  }
  auto b = Start(st.dir.string());
  b->RunFor(Ms(200));
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D0'0100u);
  EXPECT_EQ(b->stm->mainFlash.Word(Stm32FlashMemory::kBase + kCtlVersionWordOffset), 0x03D0'0100u);
}

TEST(CtlBoot, AFlashWithoutAPlausibleVectorTableRunsNothing) {
  TempState st;
  {
    auto b = Start(st.dir.string());
    b->stm->mainFlash.EraseSector(0);
    EXPECT_TRUE(b->SaveState());
  }
  auto b = Start(st.dir.string());
  b->RunFor(Ms(100));
  EXPECT_EQ(b->ctlBoot->mode(), Mode::kNoProgram);
  EXPECT_NE(b->ctlBoot->NoProgramReason().find("stack pointer 0xFFFFFFFF"), std::string::npos)
      << b->ctlBoot->NoProgramReason();
  EXPECT_TRUE(b->stm->HeldInReset());
  const std::string report = b->ReportJson();
  EXPECT_NE(report.find("\"no_program\""), std::string::npos);
}

TEST(CtlBoot, BootPinsAtTheReleaseChooseTheBootloaderAndGoStartsTheFlash) {
  auto b = Start("");
  b->RunFor(Ms(100));
  ASSERT_EQ(b->ctlBoot->mode(), Mode::kFlash);
  std::vector<std::uint8_t> sent;
  b->ctlBoot->onBootloaderSend = [&](std::uint8_t c) { sent.push_back(c); };
  // BOOT0 (PIO 66) high, BOOT1 (PIO 67) low, then a reset pulse.
  NetxHifPio& pio = b->netx->hifPio;
  using Hif = netx51::NX51_HIF_IO_CTRL_AREA_T;
  const std::uint32_t out1 = SIM_REG(Hif, aulHif_pio_out[1]), oe1 = SIM_REG(Hif, aulHif_pio_oe[1]);
  pio.Write(oe1, pio.Oe(1) | 0xCu);
  pio.Write(out1, (pio.Out(1) & ~0xCu) | 0x4u);
  ResetCtrl(*b, 0x600'0000);
  EXPECT_TRUE(b->stm->HeldInReset());
  ResetCtrl(*b, 0x400'0000);
  EXPECT_EQ(b->ctlBoot->mode(), Mode::kSystemMemory);
  EXPECT_TRUE(b->stm->HeldInReset()) << "ctlfw does not run while the bootloader serves";
  Stm32RomBootloader& boot = b->ctlBoot->bootloader;
  for (std::uint8_t c : {0x7F, 0x02, 0xFD}) boot.Receive(c);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x79, 0x79, 0x01, 0x04, 0x13, 0x79}));
  // An erase takes the flash's time before its acknowledge.
  sent.clear();
  for (std::uint8_t c : {0x44, 0xBB, 0x00, 0x00, 0x00, 0x0B, 0x0B}) boot.Receive(c);
  EXPECT_EQ(sent, std::vector<std::uint8_t>{0x79});
  b->RunFor(Stm32FlashMemory::kErase128k - Ms(1));
  EXPECT_EQ(sent.size(), 1u);
  b->RunFor(Ms(2));
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x79, 0x79}));
  // Go to the flash's start: ctlfw runs again.
  const std::uint64_t boots = b->ctlBoot->flashBoots;
  for (std::uint8_t c : {0x21, 0xDE, 0x08, 0x00, 0x00, 0x00, 0x08}) boot.Receive(c);
  EXPECT_EQ(b->ctlBoot->mode(), Mode::kFlash);
  EXPECT_EQ(b->ctlBoot->flashBoots, boots + 1);
  b->RunFor(Ms(10));
  EXPECT_FALSE(b->stm->HeldInReset());
  // Both boot pins high (SRAM): nothing of the board runs.
  pio.Write(out1, pio.Out(1) | 0xCu);
  ResetCtrl(*b, 0x600'0000);
  ResetCtrl(*b, 0x400'0000);
  EXPECT_EQ(b->ctlBoot->mode(), Mode::kSram);
}

}  // namespace
}  // namespace sim
