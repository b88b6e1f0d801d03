// The controller enable from the bus on a configured SoE drive: the master
// that switched the drive on through S-0-0134 switches it off again, also
// when the on sequence's system start brought in a write of the enable's
// source P-0-0028 that waited (the fieldbus again, or the binary inputs,
// after which the bus may no longer switch the drive on).
#include <gtest/gtest.h>

#include "Global/Graphen/InverterOnGraph.h"
#include "tests/ecat/soe_drive_board.h"

namespace {

TEST_F(SoeDriveBoard, TheBusThatSwitchedTheDriveOnSwitchesItOffAfterASourceWrite) {
  // The fieldbus written again and left waiting for the first enable (a
  // write of the value in force alone changes nothing).
  ASSERT_EQ(bench->Set(32768 + 28, 0), 0);
  ASSERT_EQ(bench->Set(32768 + 28, 5), 0);
  ASSERT_TRUE(ToOp());
  struct Row {
    const char* what;
    std::int32_t source;  // P-0-0028 waiting for the enable (-1: written before Op)
    bool busOnAfter;      // the bus may switch the drive on again after the off
  } const rows[] = {
      {"the fieldbus written again", -1, true},
      {"the binary inputs written", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    controlword = 0x6000;
    Hold(sim::Ms(300));
    if (r.source >= 0) { ASSERT_EQ(WriteInOp(32768 + 28, r.source, 2), 0); }
    controlword = 0xE000;
    ASSERT_TRUE(CycleUntil([this] { return (StatusWord() & 0xC000) == 0xC000; }, sim::Seconds(3)))
        << std::hex << StatusWord();
    EXPECT_EQ(sysfw::RGraphState().uwMaskOn, r.busOnAfter ? 0x02 : 0x01);
    controlword = 0x6000;
    EXPECT_TRUE(CycleUntil([] { return !CtlfwEnabled(); }, sim::Seconds(2))) << "the bus cannot switch the drive off";
    Hold(sim::Ms(50));
    EXPECT_EQ(sysfw::RGraphState().uwStatus & 0x100, 0);
    EXPECT_NE(StatusWord() & 0xC000, 0xC000);
    controlword = 0xE000;
    EXPECT_EQ(CycleUntil([] { return CtlfwEnabled(); }, sim::Ms(500)), r.busOnAfter);
    controlword = 0x6000;
    EXPECT_TRUE(CycleUntil([] { return !CtlfwEnabled(); }, sim::Seconds(2)));
  }
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

}  // namespace
