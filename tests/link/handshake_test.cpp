// Command handshake and list transfers of the link master against the
// scripted control processor.
#include "tests/link/link_rig.h"

namespace linktest {
namespace {

using namespace sysfw;
using sim::Seconds;

TEST(LinkCommand, CasesAreAnsweredAsTheControlProcessorAnswersThem) {
  Rig rig;
  rig.slave->params = {{100, 0x12345678u}, {101, 7u}};
  rig.Start();
  struct Case {
    const char* name;
    UNS16 uwCase, uwPara;
    UNS32 ulData;
    UNS16 uwResult;
    UNS32 ulAnswer;  // status ulData[0] after a read
  };
  const Case cases[] = {
      {"read", READ_PARA, 100, 0, 0, 0x12345678u},
      {"write", WRITE_PARA, 101, 0xCAFEu, 0, 0},
      {"read of the written value", READ_PARA, 101, 0, 0, 0xCAFEu},
      {"read of an unknown identifier", READ_PARA, 999, 0, 2, 0},
      {"unknown case answered as done", 77, 0, 0, 0, 0},
      {"works again after an error", READ_PARA, 100, 0, 0, 0x12345678u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.Command(c.uwCase, c.uwPara, c.ulData), c.uwResult);
    if (c.uwCase == READ_PARA && c.uwResult == 0) { EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], c.ulAnswer); }
    // Both ends are idle again: no job pending, no answer shown.
    EXPECT_EQ(stSpiControl[0][SPI_BLOCK_CMD].unCtrl.stCmd.uwCmd & CMD_JOB, 0);
    EXPECT_EQ(rig.slave->uwKmdCase, 0);
    EXPECT_EQ(stSpiCmd[0].uwCmdZustand, 0);
  }
  EXPECT_EQ(rig.slave->params[101], 0xCAFEu);
  EXPECT_EQ(rig.slave->jobsServed.size(), std::size(cases));
}

// 30 bytes: the head (length in bytes, maximum length) and 13 data half-words.
std::vector<UNS16> ThirtyByteList(UNS16 uwFirst) {
  std::vector<UNS16> v = {30, 40};
  for (UNS16 i = 0; i < 13; i++) v.push_back(static_cast<UNS16>(uwFirst + i));
  return v;
}

TEST(LinkCommand, ThirtyByteListTravelsBothWays) {
  Rig rig;
  rig.slave->lists[1285] = {};
  rig.slave->lists[177] = ThirtyByteList(0x500);
  rig.Start();

  std::vector<UNS16> out = ThirtyByteList(0x100);
  EXPECT_EQ(rig.Poll([&] { return SpiWriteList(0, 1285, out.data()); }), 0);
  EXPECT_EQ(rig.slave->lists[1285], out);
  std::vector<ScriptedSlave::ListAccess> want = {
      {WRITE_LIST, 1285, 0, 10}, {WRITE_LIST, 1285, 10, 5}, {WRITE_LIST, 1285, SPI_LIST_END, 0}};
  ASSERT_EQ(rig.slave->listAccesses.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.slave->listAccesses[i].uwIndex, want[i].uwIndex);
    EXPECT_EQ(rig.slave->listAccesses[i].uwCount, want[i].uwCount);
  }

  rig.slave->listAccesses.clear();
  std::vector<UNS16> in(20, 0xEEEE);
  EXPECT_EQ(rig.Poll([&] { return SpiReadList(0, 177, in.data(), 20); }), 0);
  EXPECT_EQ(std::vector<UNS16>(in.begin(), in.begin() + 15), rig.slave->lists[177]);
  EXPECT_EQ(in[15], 0xEEEE);  // nothing beyond the list's length
  want = {{READ_LIST, 177, 0, 2}, {READ_LIST, 177, 2, 12}, {READ_LIST, 177, 14, 1}};
  ASSERT_EQ(rig.slave->listAccesses.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.slave->listAccesses[i].uwIndex, want[i].uwIndex);
    EXPECT_EQ(rig.slave->listAccesses[i].uwCount, want[i].uwCount);
  }

  // A list longer than the reader's room fails after its head: nothing is
  // read behind it.
  std::vector<UNS16> small(14, 0xEEEE);
  EXPECT_EQ(rig.Poll([&] { return SpiReadList(0, 177, small.data(), 14); }), 2);
  EXPECT_EQ(std::vector<UNS16>(small.begin() + 2, small.end()), std::vector<UNS16>(12, 0xEEEE));
  EXPECT_EQ(stSpiCmd[0].uwZustand, 0);

  // An unknown list fails in its first block, in both directions.
  EXPECT_EQ(rig.Poll([&] { return SpiWriteList(0, 4711, out.data()); }), 2);
  EXPECT_EQ(rig.Poll([&] { return SpiReadList(0, 4711, in.data(), 20); }), 2);
  EXPECT_EQ(stSpiCmd[0].uwZustand, 0);
}

// A slow control processor keeps showing bit 15 of an answer past the
// master's 5 s release limit. The next command must wait until that stale
// answer is gone; taking it as its own answer would end the command at once
// with the old command's payload, and the new job would never be run.
TEST(LinkCommand, StaleAnswerAfterAReleaseTimeoutIsNotTakenForTheNextCommand) {
  Rig rig;
  rig.slave->params = {{100, 1111u}, {200, 2222u}};
  rig.Start();
  rig.slave->holdNextRelease = Seconds(7);
  const sim::Time t0 = rig.board->Now();
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);  // release timed out
  EXPECT_GT(rig.board->Now() - t0, Seconds(5));
  EXPECT_LT(rig.board->Now() - t0, Seconds(6));
  ASSERT_NE(rig.slave->uwKmdCase, 0);  // still showing its answer

  EXPECT_EQ(rig.Command(READ_PARA, 200), 0);
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 2222u);
  EXPECT_EQ(rig.slave->jobsServed, (std::vector<UNS16>{100, 200}));
  EXPECT_EQ(rig.slave->jobsOverStaleAnswer, 0u);
  EXPECT_GT(rig.board->Now() - t0, Seconds(7));
}

// When the stale answer does not go away either, the next command gives up
// after the release limit without ever posting its job.
TEST(LinkCommand, AStaleAnswerThatStaysFailsTheNextCommand) {
  Rig rig;
  rig.slave->params = {{100, 1111u}};
  rig.Start();
  rig.slave->holdNextRelease = Seconds(60);
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);
  const sim::Time t0 = rig.board->Now();
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);
  EXPECT_GT(rig.board->Now() - t0, Seconds(5));
  EXPECT_EQ(rig.slave->jobsServed.size(), 1u);
  EXPECT_EQ(rig.slave->jobsOverStaleAnswer, 0u);
}

// The master's 100 ms clock jumps past the 120 s answer limit of a job in
// flight `after` from now (so that the tests need not wait two minutes).
void JumpPastTheAnswerTimeout(Rig& rig, sim::Time after) {
  rig.board->sched.After(after,
                         [] { stTimeSlotSystem.uwTime100 = static_cast<UNS16>(stTimeSlotSystem.uwTime100 + 1201); });
}

const ST_SPI_CMD_BLK& CmdControl() { return stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unCtrl.stCmd; }

// A job answered after the master gave up on it: the timed-out command
// withdraws its job, and the late answer is not taken as the answer of the
// next command (which would return at once with the old job's value while
// the slave never ran the new one).
TEST(LinkCommand, LateAnswerAfterTheAnswerTimeoutIsNotTakenForTheNextCommand) {
  Rig rig;
  rig.slave->params = {{100, 1111u}, {200, 2222u}};
  rig.Start();
  rig.slave->holdNextAnswer = Seconds(3);
  JumpPastTheAnswerTimeout(rig, sim::Ms(200));
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);
  EXPECT_EQ(CmdControl().uwCmd & CMD_JOB, 0);  // withdrawn
  rig.board->RunFor(sim::Ms(5));
  EXPECT_EQ(rig.slave->ctrl[SPI_BLOCK_CMD].unCtrl.stCmd.uwCmd & CMD_JOB, 0);  // and the slave saw it

  EXPECT_EQ(rig.Command(READ_PARA, 200), 0);
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 2222u);
  EXPECT_EQ(rig.slave->jobsServed, (std::vector<UNS16>{100, 200}));
  EXPECT_EQ(rig.slave->jobsOverStaleAnswer, 0u);
  EXPECT_EQ(rig.Command(READ_PARA, 100), 0);
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 1111u);
}

// The late answer comes and goes while no command runs: the next command
// knows it has been given and starts at once.
TEST(LinkCommand, LateAnswerBetweenCommandsLetsTheNextStartAtOnce) {
  Rig rig;
  rig.slave->params = {{100, 1111u}, {200, 2222u}};
  rig.Start();
  rig.slave->holdNextAnswer = Seconds(1);
  JumpPastTheAnswerTimeout(rig, sim::Ms(100));
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);
  rig.board->RunFor(Seconds(2));
  ASSERT_EQ(rig.slave->uwKmdCase, 0);  // answered and released
  const sim::Time t0 = rig.board->Now();
  EXPECT_EQ(rig.Command(READ_PARA, 200), 0);
  EXPECT_LT(rig.board->Now() - t0, sim::Ms(20));
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 2222u);
}

// A withdrawn job that is never answered (the slave forgot it): the next
// command waits out the answer limit without posting its job and fails;
// the one after that runs normally.
TEST(LinkCommand, WithdrawnJobThatIsNeverAnsweredCostsOneCommand) {
  Rig rig;
  rig.slave->params = {{100, 1111u}, {200, 2222u}};
  rig.Start();
  rig.slave->holdNextAnswer = Seconds(100);
  JumpPastTheAnswerTimeout(rig, sim::Ms(100));
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);
  rig.slave->Forget();
  JumpPastTheAnswerTimeout(rig, sim::Ms(100));
  EXPECT_EQ(rig.Command(READ_PARA, 200), 2);
  EXPECT_EQ(rig.slave->jobsServed, (std::vector<UNS16>{100}));
  EXPECT_EQ(rig.Command(READ_PARA, 200), 0);
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 2222u);
}

}  // namespace
}  // namespace linktest
