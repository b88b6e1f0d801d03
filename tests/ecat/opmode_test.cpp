// The Sercos operation-mode IDNs through the DataBase: the functions ETC_MbxM
// registers for them turn each word into the drive's operation-mode code
// (P-0-0032..) and read the code in force back as a word.
#include <gtest/gtest.h>

#include "tests/ecat/ecat_board.h"

namespace {

constexpr std::uint32_t kP = 32768;

TEST(EcatOpMode, WordsWrittenThroughTheDataBaseReachTheDriveModes) {
  EcatBench b;
  ASSERT_TRUE(b.Boot());
  // A factory-new board: the writes below go through the EEPROM, which
  // writes the default image until then, and its last pages after it.
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING; }, sim::Seconds(10)));
  b.RunFor(sim::Ms(50));
  struct Row {
    std::uint32_t idn, code;
    std::uint16_t word;
    std::uint32_t expect;
  } const rows[] = {
      {32, kP + 32, 0x000B, 0x00430604},   // position control without following error
      {33, kP + 33, 0x0002, 0x00430003},   // velocity control
      {284, kP + 36, 0x0001, 0x00430002},  // torque control
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "S-0-" << r.idn);
    ASSERT_EQ(b.Set(r.idn, r.word), 0);
    // The function's own write of the code: noted, stored and summed in the EEPROM.
    b.RunFor(sim::Ms(30));
    EXPECT_EQ(std::uint32_t(b.Client().Read(r.code).value), r.expect);
    EXPECT_EQ(b.Client().Read(r.idn).value, r.word);
  }
  // The word read is the mode in force: P-0-0032 written on its own ...
  ASSERT_EQ(b.Set(kP + 32, 0x00430003, 4), 0);
  ASSERT_EQ(b.SystemUpdate(), 0);
  EXPECT_EQ(b.Client().Read(32).value, 0x0002);
  // ... and the same word written again still sets the mode.
  ASSERT_EQ(b.Set(32, 0x000B), 0);
  b.RunFor(sim::Ms(20));
  EXPECT_EQ(std::uint32_t(b.Client().Read(kP + 32).value), 0x00430604u);
  EXPECT_EQ(b.Client().Read(32).value, 0x000B);
}

}  // namespace
