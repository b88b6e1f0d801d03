#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/board/board.h"
#include "sim/core/image.h"

namespace sim {
namespace {

// The IP stack's globals belong to sysfw's image: they must stay in the
// library's data (not be copied into the executable), where a chip reset
// restores them with the program.
TEST(ProgramImage, TheIpStacksGlobalsStayInTheLibraryAndAreRestoredWithSysfw) {
  if (!FindImage("sysfw")) GTEST_SKIP() << "no sysfw in this build";
  auto* p = static_cast<unsigned char*>(dlsym(RTLD_DEFAULT, "ip_data"));
  ASSERT_NE(p, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(p, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("liblwip"), std::string::npos) << info.dli_fname;
  unsigned char before[16];
  std::memcpy(before, p, sizeof before);
  std::memset(p, 0x5A, sizeof before);
  RestoreImage("sysfw");
  EXPECT_EQ(std::memcmp(p, before, sizeof before), 0);
}

// Both programs' .data and .bss are gathered into their image in every
// build (an optimised one too): a board that ran has changed them, and
// taking the power away and back leaves each as at the process's start.
TEST(ProgramImage, APowerCycleRestoresEachProgramsDataAndBss) {
  const char* const names[] = {"sysfw", "ctlfw"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const ProgramImage* im = FindImage(name);
    ASSERT_NE(im, nullptr) << "the image has no data sections: a chip reset would keep the old values";
    EXPECT_GT(im->DataBytes(), 0u);
    EXPECT_GT(im->BssBytes(), 0u);
  }
  Board board;
  board.PowerOn();
  board.RunFor(Ms(300));
  for (const char* name : names) EXPECT_FALSE(FindImage(name)->HoldsPowerOnValues()) << name << " did not run";
  const std::uint64_t stmPowerOns = board.stm->powerOns;
  board.PowerCycle();
  EXPECT_TRUE(FindImage("sysfw")->HoldsPowerOnValues());
  // The control processor is held in reset until sysfw lets it go: its reset comes then.
  ASSERT_TRUE(board.RunUntil([&] { return board.stm->powerOns > stmPowerOns; }, Ms(100), Us(1)));
  EXPECT_TRUE(FindImage("ctlfw")->HoldsPowerOnValues());
}

}  // namespace
}  // namespace sim
