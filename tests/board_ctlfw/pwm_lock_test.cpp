// TIM1's lock: the first write of BDTR after reset freezes the lock level,
// and the level freezes dead time, break and output configuration as on the
// chip. ctlfw's start-up must therefore set lock level 3 in that one write.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCr2 = 0x04, kCcmr1 = 0x18, kCcer = 0x20, kBdtr = 0x44;
constexpr std::uint32_t kMoe = 1u << 15, kAoe = 1u << 14, kBke = 1u << 12, kOssr = 1u << 11, kLock3 = 3u << 8;

TEST(PwmLock, StartUpWritesBdtrOnceWithEveryFieldAndLockThree) {
  BoardConfig cfg;
  cfg.withNetx = false;
  Board board(cfg);
  std::vector<std::uint32_t> writes;
  board.stm->tim1.onWrite = [&](std::uint32_t off, std::uint32_t v) {
    if (off == kBdtr) writes.push_back(v);
  };
  board.PowerOn();
  board.RunFor(Ms(2));  // start-up done, slices running
  ASSERT_FALSE(writes.empty());
  // The first write carries everything: break enabled, off-state selection
  // for run mode, dead-time code 0x86, lock level 3, main outputs off.
  EXPECT_EQ(writes[0], kBke | kOssr | 0x86u | kLock3);
  Stm32Timer& t = board.stm->tim1;
  EXPECT_EQ(t.LockLevel(), 3u);
  EXPECT_EQ(t.Read(kBdtr) & 0x7FFFu, kBke | kOssr | 0x86u | kLock3);
  // Later writes may only switch the main outputs.
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i] & 0x7FFFu, writes[0] & 0x7FFFu) << i;
  t.Write(kBdtr, kMoe | 0x10u);
  EXPECT_EQ(t.Read(kBdtr), kMoe | kBke | kOssr | 0x86u | kLock3);
  t.Write(kBdtr, t.Read(kBdtr) & ~kMoe);
  EXPECT_FALSE(t.MainOutputEnabled());
}

class Tim1Model : public ::testing::Test {
 protected:
  Tim1Model() : chip(sched, "ctlfw") {}
  Stm32Timer& T() { return chip.tim1; }
  Scheduler sched;
  Stm32Chip chip;
};

TEST_F(Tim1Model, SecondLockWriteIsIgnored) {
  T().Write(kBdtr, kBke | 0x40u);  // lock 0
  T().Write(kBdtr, kBke | 0x86u | kLock3);
  EXPECT_EQ(T().LockLevel(), 0u);
  EXPECT_EQ(T().Read(kBdtr), kBke | 0x86u);  // the other fields stay writable at level 0
  T().Write(kBdtr, 0x20u);
  EXPECT_EQ(T().Read(kBdtr), 0x20u);
  // A reset makes LOCK writable once more.
  T().Reset();
  T().Write(kBdtr, 0x86u | kLock3);
  EXPECT_EQ(T().LockLevel(), 3u);
}

TEST_F(Tim1Model, EachLockLevelFreezesItsFields) {
  struct Case {
    std::uint32_t level;
    bool deadTimeBreakAoe, ossr, polarity, modes;
  };
  const Case cases[] = {{0, false, false, false, false},
                        {1, true, false, false, false},
                        {2, true, true, true, false},
                        {3, true, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    T().Reset();
    T().Write(kCr2, 0x0100u);    // OIS1
    T().Write(kCcmr1, 0x0068u);  // channel 1 PWM mode 1 with preload
    T().Write(kCcer, 0x0001u);
    T().Write(kBdtr, kBke | 0x86u | (c.level << 8));
    T().Write(kBdtr, kMoe | kAoe | kOssr | 0x12u);
    T().Write(kCr2, 0);
    T().Write(kCcmr1, 0x0070u);  // PWM mode 2
    T().Write(kCcer, 0x0003u);   // inverted polarity
    const std::uint32_t bdtr = T().Read(kBdtr);
    EXPECT_TRUE(bdtr & kMoe);  // the main outputs are never locked
    EXPECT_EQ((bdtr & 0xFFu) == 0x86u, c.deadTimeBreakAoe);
    EXPECT_EQ((bdtr & kBke) != 0, c.deadTimeBreakAoe);
    EXPECT_EQ((bdtr & kAoe) == 0, c.deadTimeBreakAoe);
    EXPECT_EQ((T().Read(kCr2) & 0x0100u) != 0, c.deadTimeBreakAoe);
    EXPECT_EQ((bdtr & kOssr) == 0, c.ossr);
    EXPECT_EQ((T().Read(kCcer) & 0x2u) == 0, c.polarity);
    EXPECT_EQ(T().Read(kCcmr1) & 0xFFu, c.modes ? 0x68u : 0x70u);
    EXPECT_EQ((bdtr >> 8) & 3u, c.level);
  }
}

}  // namespace
}  // namespace sim
