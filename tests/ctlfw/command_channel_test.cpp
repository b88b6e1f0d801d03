// The command server of ctlfw, driven through the command block as sysfw's
// master drives it (set CMD_JOB, wait for the answer, release, wait for the
// release): the handshake, the cases and their failures, list transfers at
// the block's edges, the memory monitor, the error reset, the multiturn
// referencing and the hand-over to a boot monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "Encoder/src/AbsGeber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/asm/startup.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/core.h"
#include "sim/board/lines.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Kommandierung.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"

extern "C" char __start_ctlfw_data[];
extern "C" char __stop_ctlfw_data[];
extern "C" char __start_ctlfw_bss[];
extern "C" char __stop_ctlfw_bss[];

namespace ctlfw {
namespace {

constexpr UNS16 P(UNS16 n) { return static_cast<UNS16>(32768 + n); }

struct Answer {
  int slices;  // slices from posting to the answer (0: none)
  ST_CMD_STAT stat;
  bool Failed() const { return (stat.uwCmd & CMD_ERR) != 0; }
};

class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    stMonitor = {};
    CMD_Ctrl = {};
    CMD_Stat = {};
    RT_Ctrl = {};
    RT_Stat = {};
    stGlobDat.uwFloatFlag = 0;
    boStartFlash = 0;
    stEncoderMon = {};
    ErrorInit();
    Id_TableInit();
    InitListHeader();
  }
  void Slice() {
    uwTktZlr1ms = static_cast<UNS16>(uwTktZlr1ms + 1);
    Kommandierung();
  }
  void Post(UNS16 uwCase, UNS16 uwPara, std::initializer_list<UNS16> data = {}) {
    CMD_Ctrl.unPara = {};
    UNS16 k = 0;
    for (UNS16 w : data) CMD_Ctrl.unPara.uwData[k++] = w;
    CMD_Ctrl.uwPara = uwPara;
    CMD_Ctrl.uwCmd = static_cast<UNS16>(CMD_JOB | uwCase);
  }
  int Await(int limit = 20) {
    for (int i = 1; i <= limit; ++i) {
      Slice();
      if (CMD_Stat.uwCmd & CMD_JOB) return i;
    }
    return 0;
  }
  // Clears CMD_JOB and waits for the server to release its answer.
  int Release() {
    CMD_Ctrl.uwCmd &= static_cast<UNS16>(~CMD_JOB);
    for (int i = 1; i <= 5; ++i) {
      Slice();
      if ((CMD_Stat.uwCmd & (CMD_JOB | CMD_ERR)) == 0) return i;
    }
    return 0;
  }
  Answer Job(UNS16 uwCase, UNS16 uwPara, std::initializer_list<UNS16> data = {}) {
    Post(uwCase, uwPara, data);
    Answer a{Await(), {}};
    a.stat = CMD_Stat;
    EXPECT_GT(Release(), 0);
    EXPECT_EQ(stMonitor.uwKmdCase, KMD_IDLE);
    return a;
  }
  Answer Read(UNS16 id) { return Job(READ_PARA, id); }
  Answer Write(UNS16 uwCase, UNS16 id, UNS32 value) {
    return Job(uwCase, id, {static_cast<UNS16>(value), static_cast<UNS16>(value >> 16)});
  }
};

TEST_F(CommandChannel, AReadAnswersInTheSecondSliceAfterItWasSeenAndIsReleasedInTheNext) {
  stParameter.uwId1 = 1234;
  CMD_Stat.unPara.ulData[0] = 0xFFFFFFFF;
  Post(READ_PARA, 1);
  Slice();
  EXPECT_EQ(stMonitor.uwKmdCase, READ_PARA);  // seen
  Slice();
  EXPECT_EQ(CMD_Stat.uwCmd & CMD_JOB, 0);
  Slice();
  EXPECT_EQ(CMD_Stat.uwCmd, CMD_JOB);           // answered, no error, bits 0-13 zero
  EXPECT_EQ(CMD_Stat.unPara.ulData[0], 1234u);  // the whole word
  // Still answered while the master keeps its bit.
  Slice();
  Slice();
  EXPECT_EQ(CMD_Stat.uwCmd, CMD_JOB);
  EXPECT_EQ(Release(), 1);
}

TEST_F(CommandChannel, CasesAnswerWithTheirResults) {
  stGlobDat.uwListId = 34174;
  RT_Stat.ulState = Q_CMD_REQ | Q_RF;
  struct Case {
    UNS16 uwCase, uwPara;
    UNS32 ulValue;
    bool boFails;
  };
  const Case cases[] = {
      {WRITE_PARA, 112, 70000, false},    // a plain write
      {WRITE_PARA_TEMP, 36, 5, true},     // with effect, read-only
      {WRITE_PARA_TEMP, 41025, 5, true},  // the software identity
      {WRITE_PARA, 41027, 5, true},       // unknown identifier
      {READ_PARA, 4711, 0, true},         // unknown identifier
      {READ_PARA_TEMP, 112, 0, false},    // read with effect
      {SET_ADC, 0, 0, true},              // not supported
      {INIT_AWG, 4, 0, false},            // a kind without an encoder memory: its code in the answer
      {RESERVE, 0, 0, false},             // cases without handling are answered done
      {INIT_AWGPOS, 0, 0, false},
      {RESET_CUR_CTRL, 0, 0, false},
      {27, 0, 0, false},
      {99, 0, 0, false},
      {101, 0, 0, false},
      {103, 0, 0, false},
      {200, 0, 0, false},
      {202, 0, 0, false},
      {0x7FFF, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uwCase);
    const Answer a = Write(c.uwCase, c.uwPara, c.ulValue);
    EXPECT_GT(a.slices, 0);
    EXPECT_EQ(a.Failed(), c.boFails);
  }
  EXPECT_EQ(stParameter.ulId112, 70000u);
  EXPECT_EQ(RT_Ctrl.slNset, 0);
  EXPECT_EQ(Read(112).stat.unPara.ulData[0], 70000u);
  // Case 24 hands out the announced list and takes the request back.
  const Answer a = Job(GET_CMD, 0);
  EXPECT_EQ(a.stat.uwPara, 34174);
  EXPECT_EQ(RT_Stat.ulState, Q_RF);
}

TEST_F(CommandChannel, AWriteWithEffectDuringTheInitialisationReportsAWarningAndStillWrites) {
  stGlobDat.uwFloatFlag = 1;
  const Answer a = Write(WRITE_PARA_TEMP, P(1416), 7);
  EXPECT_FALSE(a.Failed());
  EXPECT_EQ(stParameter.uwId34184, 7);
  ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(ErrorFifo.List[0].uwModul, AZ);
  EXPECT_EQ(ErrorFifo.List[0].slCode, 10);
  EXPECT_EQ(ErrorFifo.List[0].uwClass, ERROR_AZ_MODUL);
  EXPECT_EQ(ErrorFifo.List[0].slInfo1, 7);
}

TEST_F(CommandChannel, TheErrorFifoIsReadEntryByEntry) {
  WriteErrorFifo(AW1, 6, ERROR_AW_MODUL, 3, 4, 5);
  Answer a = Job(READ_ERR, 0);
  EXPECT_EQ(a.stat.uwPara, 1);
  EXPECT_EQ(a.stat.uwCmd, 0x800D);
  EXPECT_EQ(a.stat.unPara.uwData[0], AW1);
  EXPECT_EQ(a.stat.unPara.ulData[1], 6u);
  EXPECT_EQ(a.stat.unPara.ulData[4], 5u);
  a = Job(READ_ERR, 0);
  EXPECT_EQ(a.stat.uwPara, 0);
}

TEST_F(CommandChannel, AModeChangeIsAcknowledgedAtOnceAndCompletedByTheRelease) {
  RT_Stat.ulState = Q_SWG;
  stAwmDat.uwBaZustand = 0;
  Post(BA_CHANGE, 3);
  // The mode manager's first phase: two steps of the 250 us slice.
  int n = 0;
  for (; n < 20 && (CMD_Stat.uwCmd & CMD_JOB) == 0; ++n) {
    Slice();
    AwmMain();
  }
  EXPECT_EQ(n, 4);  // seen, entered, busy, done
  EXPECT_EQ(stMonitor.uwKmdCase, WAIT_SWG1);
  EXPECT_EQ(RT_Stat.ulState & Q_SWG, 0u);
  EXPECT_EQ(stMonitor.uwBaFlag, 0);
  CMD_Ctrl.uwCmd = 0;
  Slice();
  EXPECT_EQ(CMD_Stat.uwCmd & CMD_JOB, 0);
  EXPECT_EQ(stMonitor.uwBaFlag, 1);
  EXPECT_EQ(stMonitor.uwKmdCase, KMD_IDLE);
}

TEST_F(CommandChannel, SyncValuesAreTriggeredAndAnsweredOnceThePositionLoopLatchedThem) {
  auto& out = SysLageregler[0].Out;
  out.TriggOut = 0;
  stLageDat.uwTrigger = 0;
  EXPECT_FALSE(Job(TRIG_SYNC_WERTE, 0).Failed());
  EXPECT_EQ(stLageDat.uwTrigger & 1, 1);
  Post(READ_SYNC_WERTE, 0);
  EXPECT_EQ(Await(5), 0);  // nothing latched yet
  out.XsFipo = -5;
  out.XsReal = 6;
  out.Dxs2Pi = 7;
  out.TriggOut = 1;
  Slice();
  EXPECT_EQ(stLageDat.uwTriggQuit, 1);
  EXPECT_EQ(stMonitor.uwKmdCase, WAIT_TRIGG_QUIT);
  EXPECT_EQ(Await(5), 0);  // until the loop withdraws its latch
  out.TriggOut = 0;
  EXPECT_EQ(Await(), 2);
  EXPECT_EQ(stLageDat.uwTriggQuit, 0);
  EXPECT_EQ(CMD_Stat.unPara.ulData[0], static_cast<UNS32>(-5));
  EXPECT_EQ(CMD_Stat.unPara.ulData[1], 6u);
  EXPECT_EQ(CMD_Stat.unPara.ulData[2], 7u);
  EXPECT_GT(Release(), 0);
}

TEST_F(CommandChannel, TheHardwareCodeTakesOneSliceMoreAndAnswersTheProgramMarks) {
  Post(SET_HW_CODE, 0, {0x0123});
  EXPECT_EQ(Await(), 4);
  EXPECT_EQ(stGlobDat.uwHwCode, 0x0123);
  EXPECT_EQ(CMD_Stat.unPara.ulData[0], uwProcT);
  EXPECT_EQ(CMD_Stat.unPara.ulData[1], ulChPgm);
  EXPECT_EQ(Release(), 1);
}

TEST_F(CommandChannel, ServiceCommands) {
  sim::Scheduler s;
  sim::Stm32Chip chip(s, "ctlfw");
  std::array<sim::CortexM4::Handler, 98> table{};
  struct Case {
    UNS16 uwCmd;
    bool boFails;
    int pd13;  // -1: unchanged
  };
  // Without an absolute encoder the position services fail (no slot); the
  // encoder search and the services with an encoder are in the encoder tests.
  const Case cases[] = {{ENCODER_8V_ON, false, 1},
                        {ENCODER_5V_ON, false, -1},
                        {ENCODER_5V_OFF, false, -1},
                        {ENCODER_8V_OFF, false, 0},
                        {MITTPOS, true, -1},
                        {NEUPOS, true, -1},
                        {NULLPOS, true, -1},
                        {GET_GEBERAUFLOESUNG, false, -1},
                        {GET_GEBERPOSITION, true, -1},
                        {BREMSE_LOESEN, false, -1},
                        {BREMSE_SETZEN, false, -1},
                        {ABGLEICH_SYNC, true, -1},
                        {AUSRICHTEN_ROTOR, true, -1},
                        {SET_ID32959, true, -1},
                        {ENDATKONFORM, true, -1},
                        {SWK_REPEAT, false, -1},
                        {12345, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uwCmd);
    const bool before = chip.gpio[sim::lines::kPortD]->Output(sim::lines::kPinEncoderSupply);
    Answer a{};
    ctlfw_test::RunOnChip(s, chip, table, [&] { a = Job(SERVICE_CMD, c.uwCmd, {0x1111, 0x2222}); });
    EXPECT_EQ(a.Failed(), c.boFails);
    EXPECT_EQ(a.stat.uwPara, c.uwCmd);
    EXPECT_EQ(a.stat.unPara.ulData[0], 0u);
    EXPECT_EQ(chip.gpio[sim::lines::kPortD]->Output(sim::lines::kPinEncoderSupply), c.pd13 < 0 ? before : c.pd13 == 1);
  }
  // The service list is cleared.
  FormalPar.ulId32919[0] = 0x00540020;
  FormalPar.ulId32919[5] = 77;
  ctlfw_test::RunOnChip(s, chip, table, [&] { EXPECT_FALSE(Job(SERVICE_CMD, ENC_DSL_DIAG).Failed()); });
  EXPECT_EQ(ListHalfWord(FormalPar.ulId32919, 0), 4);
  EXPECT_EQ(ListHalfWord(FormalPar.ulId32919, 1), 84);
  EXPECT_EQ(FormalPar.ulId32919[5], 0u);
}

// The monitor's offset of a ctlfw variable in its RAM image.
UNS32 MonitorOffset(const void* pv) {
  const char* const p = static_cast<const char*>(pv);
  const UNS32 data = static_cast<UNS32>(__stop_ctlfw_data - __start_ctlfw_data);
  if (p >= __start_ctlfw_data && p < __stop_ctlfw_data) return static_cast<UNS32>(p - __start_ctlfw_data);
  return data + static_cast<UNS32>(p - __start_ctlfw_bss);
}

TEST_F(CommandChannel, TheMonitorReachesThisProcessorsRamOnly) {
  const UNS32 a = MonitorOffset(&uwBioControl);
  uwBioControl = 0x4321;
  Answer r = Job(MONITOR_READ, 0, {UNS16(a), UNS16(a >> 16)});
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.stat.uwPara, 0x4321);
  EXPECT_EQ(r.stat.unPara.ulData[0], stm32f4::SRAM_BASE + a);
  r = Job(MONITOR_WRITE, 0x0BAD, {UNS16(a), UNS16(a >> 16)});
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(uwBioControl, 0x0BAD);
  // Beyond the RAM (on the host: its image), and the encoder memory without
  // an absolute encoder.
  const UNS32 end =
      static_cast<UNS32>((__stop_ctlfw_data - __start_ctlfw_data) + (__stop_ctlfw_bss - __start_ctlfw_bss));
  EXPECT_FALSE(Job(MONITOR_READ, 0, {UNS16(end - 2), UNS16((end - 2) >> 16)}).Failed());
  for (UNS32 bad : {end - 1, end, 0x00FFFFFFu, 0x01000000u + 0x41000u}) {
    SCOPED_TRACE(bad);
    r = Job(MONITOR_WRITE, 0x0BAD, {UNS16(bad), UNS16(bad >> 16)});
    EXPECT_TRUE(r.Failed());
    r = Job(MONITOR_READ, 0, {UNS16(bad), UNS16(bad >> 16)});
    EXPECT_TRUE(r.Failed());
    if (bad >= 0x01000000u) { EXPECT_EQ(r.stat.unPara.ulData[0], bad); }
  }
  EXPECT_EQ(uwBioControl, 0x0BAD);
}

// A list written as sysfw's list write sends it (10 half-words per block,
// the header first, then an end block) and read as its list read does.
class ListTransfer : public CommandChannel {
 protected:
  bool WriteList(UNS16 id, const std::vector<UNS16>& list) {
    for (std::size_t i = 0; i < list.size(); i += 10) {
      const UNS16 n = static_cast<UNS16>(std::min<size_t>(10, list.size() - i));
      Post(WRITE_LIST, id);
      CMD_Ctrl.unPara.uwData[0] = static_cast<UNS16>(i);
      CMD_Ctrl.unPara.uwData[1] = n;
      for (UNS16 k = 0; k < n; ++k) CMD_Ctrl.unPara.uwData[2 + k] = list[i + k];
      Await();
      const bool failed = CMD_Stat.uwCmd & CMD_ERR;
      Release();
      if (failed) return false;
    }
    return !Job(WRITE_LIST, id, {SPI_LIST_END, 0}).Failed();
  }
  // Reads n half-words from index i; empty when refused.
  std::vector<UNS16> ReadChunk(UNS16 id, UNS16 i, UNS16 n) {
    const Answer a = Job(READ_LIST, id, {i, n});
    if (a.Failed()) return {};
    EXPECT_EQ(a.stat.uwCmd, CMD_JOB | READ_LIST);
    EXPECT_EQ(a.stat.uwPara, id);
    return std::vector<UNS16>(a.stat.unPara.uwData, a.stat.unPara.uwData + n);
  }
  static std::vector<UNS16> List(UNS16 elements, UNS16 max = 36) {
    std::vector<UNS16> l = {UNS16(4 + 2 * elements), max};
    for (UNS16 k = 0; k < elements; ++k) l.push_back(UNS16(0x100 + k));
    return l;
  }
};

TEST_F(ListTransfer, ThirtyBytesInTheChunksOfTheListReadAndOfThePushMachine) {
  const std::vector<UNS16> l = List(13);  // 30 bytes: header and 13 elements
  ASSERT_TRUE(WriteList(P(148), l));
  // The list read: the header, 12 words from index 2, 1 word from index 14.
  std::vector<UNS16> got = ReadChunk(P(148), 0, 2);
  for (UNS16 w : ReadChunk(P(148), 2, 12)) got.push_back(w);
  for (UNS16 w : ReadChunk(P(148), 14, 1)) got.push_back(w);
  EXPECT_EQ(got, l);
  // The push machine: 12 words from index 0, then 3 from index 12.
  got = ReadChunk(P(148), 0, 12);
  for (UNS16 w : ReadChunk(P(148), 12, 3)) got.push_back(w);
  EXPECT_EQ(got, l);
}

TEST_F(ListTransfer, EmptyFullAndTooLong) {
  // Empty, and full (36 bytes: the memory of P-0-0148).
  for (UNS16 n : {0, 16}) {
    SCOPED_TRACE(n);
    const std::vector<UNS16> l = List(n);
    ASSERT_TRUE(WriteList(P(148), l));
    std::vector<UNS16> got;
    for (std::size_t i = 0; i < l.size(); i += 12) {
      for (UNS16 w : ReadChunk(P(148), static_cast<UNS16>(i), UNS16(std::min<size_t>(12, l.size() - i))))
        got.push_back(w);
    }
    EXPECT_EQ(got, l);
  }
  // Too long for its memory: a header beyond it, or a chunk beyond it, is
  // refused and writes nothing.
  const std::vector<UNS16> before = ReadChunk(P(148), 0, 12);
  std::vector<UNS16> tooLong = List(17);
  tooLong[1] = 38;
  EXPECT_FALSE(WriteList(P(148), tooLong));
  EXPECT_TRUE(Job(WRITE_LIST, P(148), {16, 3, 1, 2, 3}).Failed());
  EXPECT_EQ(ReadChunk(P(148), 0, 12), before);
  EXPECT_EQ(ReadChunk(P(148), 16, 2).size(), 2u);  // the last two words of the memory
  EXPECT_TRUE(ReadChunk(P(148), 16, 3).empty());
}

TEST_F(ListTransfer, ChunksBeyondTheBlocksPayloadOrTheListsAreRefused) {
  ASSERT_TRUE(WriteList(P(30), List(20, 512)));
  EXPECT_EQ(ReadChunk(P(30), 2, 12).size(), 12u);
  EXPECT_TRUE(ReadChunk(P(30), 2, 13).empty());
  EXPECT_FALSE(Job(WRITE_LIST, P(30), {2, 10}).Failed());
  EXPECT_TRUE(Job(WRITE_LIST, P(30), {2, 11}).Failed());
  // A header whose current length exceeds its maximum.
  EXPECT_TRUE(Job(WRITE_LIST, P(30), {0, 2, 40, 20}).Failed());
  // Lists of the table that list transfers do not reach, values and unknown identifiers.
  for (UNS16 id : {P(1294), P(1303), P(1392), UNS16(42050), UNS16(42051), UNS16(42100), UNS16(1), UNS16(4711)}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(Job(READ_LIST, id, {0, 2}).Failed());
    EXPECT_TRUE(Job(WRITE_LIST, id, {0, 2, 4, 4}).Failed());
  }
}

// The lists' words go into the images; the end of the write stores the
// image in the encoder memory, which fails where there is none.
TEST_F(ListTransfer, TheMotorAndUserListsAreRamImages) {
  const std::vector<UNS16> l = {14, 140, 0xA106, 0, 0x1234, 7, 8};
  EXPECT_FALSE(WriteList(P(73), l));
  EXPECT_EQ(ReadChunk(P(73), 0, 7), l);
  EXPECT_FALSE(WriteList(P(74), l));
  EXPECT_EQ(ReadChunk(P(74), 4, 3), (std::vector<UNS16>{0x1234, 7, 8}));
}

// The mean of the correction list P-0-1517 that the background loop writes
// into its last word, through every writer of its 256 data words: after each
// pass the word holds the sum of the data words as they stood before the
// pass, shifted by 8.
TEST_F(ListTransfer, TheCorrectionListsMeanFollowsEveryWriterOfItsWords) {
  SGN16* const l = stParameter.swId34285;
  enum Kind { kList, kMonitor, kLearn, kAddLearned, kMeanOverwritten };
  struct Step {
    const char* what;
    Kind kind;
    SGN16 value;  // list: the words (0: a pattern); monitor: the word; learn: the setpoint; add: swList2
    UNS16 index;  // monitor: the data word; learn: the angle
  };
  constexpr Step kSteps[] = {
      {"a pattern through list writes", kList, 0, 0},
      {"every word at the top", kList, 32767, 0},
      {"every word at the bottom", kList, -32768, 0},
      {"one word to the top by the monitor", kMonitor, 32767, 0},
      {"the last word by the monitor", kMonitor, 1, 255},
      {"a pattern again", kList, 0, 0},
      {"the speed slice learns at one angle", kLearn, 20000, 0x1234},
      {"and at another", kLearn, -20000, 0xFF00},
      {"the learned table added", kAddLearned, 3000, 0},
      {"the learned table added at the top", kAddLearned, 32767, 0},
      {"the mean overwritten alone", kMeanOverwritten, 1234, 0},
  };
  SGN16 soll = 0;
  SGN32 ist = 1 << 20;
  UNS16 winkel = 0;
  _AMod_CyclicFilter f{};
  f.In.Soll = &soll;
  f.In.Ist = &ist;
  f.In.Winkel = &winkel;
  f.Const.MaxAdd = 1000;
  f.Const.MaxDelta = 1000;
  f.Const.Schalter = 2;  // learning
  f.Loc.SchalterAlt = 2;
  const auto pass = [&] {
    SGN32 sum = 0;
    for (int i = 2; i < 258; ++i) sum += l[i];
    CalcOffset();
    EXPECT_EQ(l[258], static_cast<SGN16>(sum >> 8));
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    switch (step.kind) {
      case kList: {
        std::vector<UNS16> words = {518, 518};
        for (int i = 0; i < 256; ++i) {
          const int v = step.value != 0 ? step.value : (i * 1237) % 4001 - 2000;
          words.push_back(static_cast<UNS16>(v));
        }
        words.push_back(0);
        ASSERT_TRUE(WriteList(P(1517), words));
        break;
      }
      case kMonitor: {
        const UNS32 a = MonitorOffset(&l[2 + step.index]);
        ASSERT_FALSE(
            Job(MONITOR_WRITE, static_cast<UNS16>(step.value), {static_cast<UNS16>(a), static_cast<UNS16>(a >> 16)})
                .Failed());
        ASSERT_EQ(l[2 + step.index], step.value);
        break;
      }
      case kLearn:
        soll = step.value;
        for (int k = 0; k < 40; ++k) {
          winkel = static_cast<UNS16>(step.index + 0x100 * k);
          CyclicFilterStep(f);
          pass();
        }
        break;
      case kAddLearned:
        std::fill(std::begin(swList2), std::end(swList2), step.value);
        stParameter.uwId34227 |= 0x0020;
        pass();  // the sum before the addition
        EXPECT_EQ(stParameter.uwId34227 & 0x0020, 0);
        break;
      case kMeanOverwritten: l[258] = step.value; break;
    }
    pass();
    pass();
  }
  std::fill(std::begin(swList2), std::end(swList2), SGN16{0});
}

TEST_F(CommandChannel, TheErrorResetWithoutAnErrorIsAcknowledgedUntilTheBitIsWithdrawn) {
  RT_Ctrl.ulControl = CMD_CLR_ERR;
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_CLR_ERR, Q_CLR_ERR);
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_CLR_ERR, Q_CLR_ERR);
  RT_Ctrl.ulControl = 0;
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_CLR_ERR, 0u);
  EXPECT_EQ(stMonitor.uwFlCase, 0);
}

void CheckOne() {}
void CheckFive() {}

TEST_F(CommandChannel, TheErrorResetEmptiesTheFifoAndSetsTheChecksAgainWhenItEnds) {
  stHwCheck.pfHwc1 = CheckOne;
  stHwCheck.pfHwc5 = CheckFive;
  stHwCheck.uwHwc1 = 0xCA05;
  stHwCheck.uwHwc5 = 0x8000;
  stHwCheck.uwErrorSW1 = 0x1F;
  stHwCheck.uwErrorHW = 0xFF;
  stEncoderMon.uwDev = 0;
  WriteErrorFifo(AZ, 30, ERROR_AZ_MODUL, 0, 0, 0);
  WriteErrorFifo(AW1, 16, WARNING_AW_MODUL, 0, 0, 0);
  RT_Stat.ulState |= Q_ENC_ERR;
  RT_Ctrl.ulControl = CMD_CLR_ERR;
  Slice();
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  EXPECT_EQ(RT_Stat.ulState & (Q_ERROR | Q_WARN | Q_ENC_ERR | Q_CLR_ERR), Q_CLR_ERR);
  EXPECT_EQ(stHwCheck.pfHwc1, CallRet);  // off while the reset runs
  EXPECT_EQ(stHwCheck.pfHwc5, CallRet);
  EXPECT_EQ(stHwCheck.uwHwc1, 0);
  EXPECT_EQ(stHwCheck.uwHwc5, 0);
  EXPECT_EQ(stHwCheck.uwErrorSW1, 0x07);
  EXPECT_EQ(stHwCheck.uwErrorHW, 0xE4);
  EXPECT_EQ(stHwCheck.uwSwc1 & 0x18, 0x18);
  EXPECT_EQ(uwGlobalDummy, 1);
  EXPECT_EQ(stSysSwq2.uwSchalter & 0x80, 0x80);
  RT_Ctrl.ulControl = 0;
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_CLR_ERR, 0u);
  EXPECT_EQ(uwGlobalDummy, 0);
  // The checks run again and re-arm at their next call (enable words clear).
  EXPECT_EQ(stHwCheck.pfHwc1, CheckOne);
  EXPECT_EQ(stHwCheck.pfHwc5, CheckFive);
  // A warning alone leaves the checks running.
  WriteErrorFifo(AW1, 16, WARNING_AW_MODUL, 0, 0, 0);
  RT_Ctrl.ulControl = CMD_CLR_ERR;
  Slice();
  EXPECT_EQ(stHwCheck.pfHwc1, CheckOne);
  RT_Ctrl.ulControl = 0;
  Slice();
  stHwCheck.pfHwc1 = CallRet;
  stHwCheck.pfHwc5 = CallRet;
}

TEST_F(CommandChannel, TheMultiturnReferencingAnswersAndIsWithdrawn) {
  RT_Ctrl.ulControl = CMD_IWQ_CAL_MULTI;
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_IWQ_CAL_MULTI, 0u);
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_IWQ_CAL_MULTI, Q_IWQ_CAL_MULTI);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  RT_Ctrl.ulControl = 0;
  Slice();
  EXPECT_EQ(RT_Stat.ulState & Q_IWQ_CAL_MULTI, 0u);
}

UNS32 ulHandedOver;
void MonitorEntry(UNS32* pulHandOver) { ulHandedOver = pulHandOver[1]; }

TEST_F(CommandChannel, FlashModeHandsOverOnlyToAMonitorThatIsThere) {
  alignas(4) static UNS32 region[1024];
  struct Case {
    const char* what;
    const UNS32* pulRegion;
    const char* name;
    UNS32 ulState;
    SGN32 slInfo;  // -1: handed over
  };
  const Case cases[] = {{"controller enabled", region, "spimon", Q_RF, 0},
                        {"no region", nullptr, "spimon", 0, 1},
                        {"no marker", region, nullptr, 0, 1},
                        {"wrong name", region, "spimor", 0, 2},
                        {"a monitor", region, "spimon", 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(region, 0, sizeof region);
    if (c.name) {
      region[300] = BOOT_MONITOR_MARKER;
      std::memcpy(&region[301], c.name, 6);
      region[304] = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(&MonitorEntry));
    }
    stm32f4::SetBootMonitorRegion(c.pulRegion);
    ErrorInit();
    RT_Stat.ulState = c.ulState;
    ulHandedOver = 0;
    EXPECT_FALSE(Job(SET_FLASH_MODE, 0).Failed());
    for (int i = 0; i < 12; ++i) Slice();
    if (c.slInfo < 0) {
      EXPECT_EQ(ulHandedOver, BOOT_MONITOR_HANDOVER);
      EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
    } else {
      EXPECT_EQ(ulHandedOver, 0u);
      ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
      const ErrFifoElemItem& e = ErrorFifo.List[0];
      EXPECT_EQ(e.uwModul, AZ);
      EXPECT_EQ(e.slCode, 0);
      EXPECT_EQ(e.uwClass, FATAL_ERROR);
      EXPECT_EQ(e.slInfo1, c.slInfo);
    }
  }
  stm32f4::SetBootMonitorRegion(nullptr);
}

TEST_F(CommandChannel, TheMonitorIsEnteredOnlyAfterMoreThanNineMilliseconds) {
  alignas(4) static UNS32 region[1024];
  region[0] = BOOT_MONITOR_MARKER;
  std::memcpy(&region[1], "spimon", 6);
  region[4] = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(&MonitorEntry));
  stm32f4::SetBootMonitorRegion(region);
  ulHandedOver = 0;
  boStartFlash = 1;
  Slice();  // the record is found
  for (int i = 0; i < 9; ++i) Slice();
  EXPECT_EQ(ulHandedOver, 0u);
  Slice();
  EXPECT_EQ(ulHandedOver, BOOT_MONITOR_HANDOVER);
  stm32f4::SetBootMonitorRegion(nullptr);
}

TEST(VersionIdentification, ClearsTheSafetySwitchAndTheLowByteOfTheIdentity) {
  uwSafetySwitch = 5;
  ulKennungSw = 0x03CF0012;
  SetVersionsKennung();
  EXPECT_EQ(uwSafetySwitch, 0);
  EXPECT_EQ(ulKennungSw, 0x03CF0000u);
}

}  // namespace
}  // namespace ctlfw
