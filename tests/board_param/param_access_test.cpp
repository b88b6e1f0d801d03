// ctlfw's parameters as sysfw's modules reach them on the board: every row
// of the access table through SystemCommand's parameter jobs (the values at
// the edges of the row's type, a write with effect, read-only rows refused),
// the sentinels and unknown identifiers, the rows that alias the command
// block, every list through the list jobs at the edges of the blocks'
// chunks, the error FIFO and the error reset, control bits while a
// parameter job waits, the flash mode, a configured value and the fast
// scope ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Data/ModulData.h"
#include "platform/rcx/rX.h"
#include "Global/System/Modules/SystemCommand.h"
#include "src/AccessTbl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/Diag.h"
#include "src/Kommandierung.h"
#include "src/Error.h"
#include "src/Oscilloscope.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#include "tests/board_param/param_board.h"

namespace board_param {
namespace {

constexpr UNS16 P(UNS16 n) { return static_cast<UNS16>(32768 + n); }
constexpr int AUFTRAG_ERR = -4;

bool Inside(const void* p, const void* base, std::size_t bytes) {
  const auto* c = static_cast<const char*>(p);
  const auto* b = static_cast<const char*>(base);
  return c >= b && c < b + bytes;
}
bool IsList(const ctlfw::AccessTblItem& r) { return (r.SIdx & ctlfw::ACC_KIND_MASK) == ctlfw::ACC_KIND_LIST; }
UNS16 Typ(const ctlfw::AccessTblItem& r) { return r.SIdx & ctlfw::ACC_TYPE_MASK; }
bool IsPublished(const ctlfw::AccessTblItem& r) { return r.Adr == &ctlfw::stAccessTbl.ulAutoGenDum; }
bool IsReadOnly(const ctlfw::AccessTblItem& r) { return r.WriteTbl == ctlfw::CallRetNoObject; }
bool InCommandBlock(UNS16 id) { return (id >= 42008 && id <= 42021) || (id >= 42028 && id <= 42041); }
// The correction list's mean and its add-once bit, which the background
// loop keeps writing.
bool IsCalcOffset(UNS16 id) { return id == P(1459) || id == P(1517); }
// Values that the programs themselves keep writing: the link blocks, the
// display values, and the dead-time compensation that the current loop
// bounds to 10.
bool IsLive(const ctlfw::AccessTblItem& r) {
  return Inside(r.Adr, ctlfw::uwEmpfData, sizeof ctlfw::uwEmpfData) ||
         Inside(r.Adr, ctlfw::uwSendData, sizeof ctlfw::uwSendData) ||
         Inside(r.Adr, &ctlfw::FormalPar, sizeof ctlfw::FormalPar) || r.Idx == P(1416) || IsCalcOffset(r.Idx);
}

// The values at a type's edges as sent in the 32-bit word and read back: a
// 16-bit row keeps the low half, a signed one reads sign-extended.
struct Edge {
  UNS32 ulSent, ulRead;
};
std::vector<Edge> EdgesOf(UNS16 t) {
  switch (t) {
    case ctlfw::ACC_UNS16: return {{0, 0}, {0xFFFF, 0xFFFF}, {0xABCD1234u, 0x1234}};
    case ctlfw::ACC_SGN16: return {{0x8000u, 0xFFFF8000u}, {0x7FFF, 0x7FFF}, {0x1234FFFFu, 0xFFFFFFFFu}};
    case ctlfw::ACC_UNS32: return {{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    case ctlfw::ACC_SGN32: return {{0x80000000u, 0x80000000u}, {0x7FFFFFFF, 0x7FFFFFFF}};
    default: return {};
  }
}

// The single-value rows, in shards that boot boards of their own.
constexpr int kShards = 4;

class EveryRow : public CtlParams, public ::testing::WithParamInterface<int> {};

TEST_P(EveryRow, ThroughTheParameterJobs) {
  for (UNS16 i = 1; i + 1 < ctlfw::uwAccessTblRows; ++i) {
    if (i % kShards != GetParam()) continue;
    const ctlfw::AccessTblItem& r = ctlfw::AccessTbl[i];
    if (IsList(r)) continue;
    SCOPED_TRACE(r.Idx);
    if (InCommandBlock(r.Idx) || (IsPublished(r) && ctlfw::GetConfPtr(r.Idx) == nullptr)) {
      // A published value that no control system offers fails; the command
      // block's own half-words are read only.
      EXPECT_EQ(Read(r.Idx).code, InCommandBlock(r.Idx) ? 0 : AUFTRAG_ERR);
      continue;
    }
    if (r.Idx >= P(1513) && r.Idx <= P(1515)) {
      // Written by SystemCommand itself (the parallel current setpoints): not sent.
      EXPECT_EQ(Read(r.Idx).code, IsPublished(r) && ctlfw::GetConfPtr(r.Idx) == nullptr ? AUFTRAG_ERR : 0);
      EXPECT_EQ(Write(r.Idx, 1, 1).code, 0);
      continue;
    }
    if (IsReadOnly(r)) {
      EXPECT_EQ(Read(r.Idx).code, 0);
      EXPECT_EQ(Write(r.Idx, 1, 1).code, AUFTRAG_ERR) << "a write with effect to a read-only row";
      continue;
    }
    for (const Edge& e : EdgesOf(Typ(r))) {
      EXPECT_EQ(Write(r.Idx, e.ulSent).code, 0);
      const SysAnswer a = Read(r.Idx);
      EXPECT_EQ(a.code, 0);
      if (!IsLive(r)) { EXPECT_EQ(a.Value(), e.ulRead) << "sent " << e.ulSent; }
    }
    EXPECT_EQ(Write(r.Idx, 3, 1).code, 0) << "a write with effect";
    if (!IsLive(r)) { EXPECT_EQ(Read(r.Idx).Value(), 3u); }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryRow, ::testing::Range(0, kShards));

TEST_F(CtlParams, SentinelsAndUnknownIdentifiersAreRefused) {
  for (UNS16 id : {UNS16(0), UNS16(0xFFFF), UNS16(3), UNS16(41027), UNS16(46062), P(31)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Read(id).code, AUFTRAG_ERR);
    EXPECT_EQ(Write(id, 1).code, AUFTRAG_ERR);
    EXPECT_EQ(Write(id, 1, 1).code, AUFTRAG_ERR);
  }
}

TEST_F(CtlParams, TheCommandBlocksHalfWordsShowTheReadThatAsksForThem) {
  // Half-word 2 of the received block is the job's own case with its job bit,
  // half-word 3 the identifier asked for; the answer's case word is clear
  // while the job is served.
  EXPECT_EQ(Read(42008).Value(), 0x8000u | ctlfw::READ_PARA);
  EXPECT_EQ(Read(42009).Value(), 42009u);
  EXPECT_EQ(Read(42028).Value(), 0u);
}

// ---- lists ----

// The list memories the table gives (bytes, header included).
UNS16 MemoryOf(UNS16 id) {
  const ctlfw::LstAccessItem* l = ctlfw::FindList(id);
  return l ? l->uwBytes : 0;
}

std::vector<UNS16> ListOf(UNS16 uwWords, UNS16 uwMax, UNS16 uwSeed) {
  std::vector<UNS16> v = {UNS16(2 * uwWords), uwMax};
  for (UNS16 k = 2; k < uwWords; ++k) v.push_back(UNS16(uwSeed + k));
  return v;
}

TEST_F(CtlParams, EveryListAtTheChunkEdgesEmptyFullAndTooLong) {
  std::set<UNS16> reachable;
  for (const ctlfw::LstAccessItem* l = ctlfw::LstAccessTable; l->uwId != 0; ++l) reachable.insert(l->uwId);
  for (UNS16 i = 1; i + 1 < ctlfw::uwAccessTblRows; ++i) {
    const ctlfw::AccessTblItem& r = ctlfw::AccessTbl[i];
    if (!IsList(r)) continue;
    SCOPED_TRACE(r.Idx);
    if (!reachable.count(r.Idx)) {
      EXPECT_EQ(ReadList(r.Idx).code, AUFTRAG_ERR);
      EXPECT_EQ(WriteList(r.Idx, {4, 4}).code, AUFTRAG_ERR);
      continue;
    }
    const UNS16 mem = MemoryOf(r.Idx);
    const UNS16 words = mem / 2;
    const bool wide = Typ(r) == ctlfw::ACC_UNS32 || Typ(r) == ctlfw::ACC_SGN32;
    // Lengths in half-words, header included: empty, the write chunk (10) and
    // the read chunk after the header (12) and one more, a list of 30 bytes, full.
    std::vector<UNS16> lengths = {2, 10, 11, 12, 14, 15, 20, 21, words};
    for (UNS16 n : lengths) {
      if (n > words || (wide && (n % 2) != 0)) continue;
      SCOPED_TRACE(n);
      const std::vector<UNS16> l = ListOf(n, mem, UNS16(r.Idx + n));
      // The encoder memory's images: the end of the write fails on this
      // board, which has no encoder memory to store them in.
      const bool encoderImage = r.Idx == P(73) || r.Idx == P(74);
      EXPECT_EQ(WriteList(r.Idx, l).code, encoderImage ? AUFTRAG_ERR : 0);
      const SysAnswer a = ReadList(r.Idx);
      EXPECT_EQ(a.code, 0);
      std::vector<UNS16> want = l;
      if (r.Idx == P(1517) && n == words) {
        // The background loop keeps the mean of the 256 corrections in the last word.
        SGN32 sum = 0;
        for (UNS16 k = 2; k < 258; ++k) sum += static_cast<SGN16>(want[k]);
        want[258] = static_cast<UNS16>(static_cast<SGN16>(sum >> 8));
      }
      EXPECT_EQ(a.List(), want);
      EXPECT_EQ(a.len, 8u + 2 * n);
    }
    // A list longer than its memory is refused and leaves the list as it was.
    const std::vector<UNS16> before = ReadList(r.Idx).List();
    EXPECT_EQ(WriteList(r.Idx, ListOf(UNS16(words + 2), UNS16(mem + 4), 7)).code, AUFTRAG_ERR);
    EXPECT_EQ(ReadList(r.Idx).List(), before);
  }
}

// ---- error FIFO, error reset, control bits, flash mode ----

void CheckOne() {}
void CheckFive() {}

TEST_F(CtlParams, AnErrorInCtlfwIsReadByJob12AndResetByJob8) {
  ASSERT_NO_FATAL_FAILURE(ResetErrors());
  ctlfw::stHwCheck.pfHwc1 = CheckOne;
  ctlfw::stHwCheck.pfHwc5 = CheckFive;
  ctlfw::WriteErrorFifo(ctlfw::AW1, 23, ERROR_AW_MODUL, 11, 12, 13);
  ASSERT_TRUE(board->RunUntil([] { return (sysfw::pstRTStat->ulState & Q_ERROR) != 0; }, sim::Ms(5)));
  SysAnswer a = Job(sysfw::SYS_READ_ERROR_FIFO);
  ASSERT_EQ(a.code, 0);
  const auto* e = reinterpret_cast<const sysfw::ST_ERROR_DATA*>(&a.message[28]);
  EXPECT_EQ(e->ulModulNr, ctlfw::AW1);
  EXPECT_EQ(e->ulErrorCode, 23u);
  EXPECT_EQ(e->ulErrorClass, ERROR_AW_MODUL);
  EXPECT_EQ(e->ulInfo1, 11u);
  EXPECT_EQ(e->ulInfo3, 13u);
  a = Job(sysfw::SYS_READ_ERROR_FIFO);
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(reinterpret_cast<const sysfw::ST_ERROR_DATA*>(&a.message[28])->ulModulNr, 0xFFFFFFFFu);
  // The reset clears the error and leaves the checks as they were.
  EXPECT_EQ(Job(sysfw::SYS_ERROR_RESET).code, 0);
  board->RunFor(sim::Ms(3));
  EXPECT_EQ(sysfw::pstRTStat->ulState & (Q_ERROR | Q_CLR_ERR), 0u);
  EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  EXPECT_EQ(ctlfw::stHwCheck.pfHwc1, CheckOne);
  EXPECT_EQ(ctlfw::stHwCheck.pfHwc5, CheckFive);
  ctlfw::stHwCheck.pfHwc1 = ctlfw::CallRet;
  ctlfw::stHwCheck.pfHwc5 = ctlfw::CallRet;
}

TEST_F(CtlParams, ControlBitsAreServedWhileAParameterJobWaits) {
  using namespace sysfw;
  std::vector<std::int16_t> order;
  std::vector<UNS32> control;
  client->Call([&] {
    ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
    auto post = [&](std::int16_t job, const void* pv, UNS32 n) {
      const std::vector<std::uint8_t> m = Message(job, pv, n);
      UNS08 err = 0;
      auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(m.size()), &err));
      std::memcpy(p, m.data(), m.size());
      auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
      h->stKopf.ulServerModul = e->ulModulNumber;
      h->stKopf.ulClientModul = client->Box();
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
    };
    const ST_PAR_SET read{1, 0};
    post(SYS_READ_PARAMETER, &read, sizeof read);
    rX_SysSleepTask(2);  // the read is in the command block
    const ST_CONTROL_BITS bits{CMD_BTE};
    auto take = [&] {
      UNS08 err = 0;
      void* r = OSQPend(QDX_ClientToBox(client->Box()), 2000, &err);
      if (r == nullptr) return;
      order.push_back(static_cast<ST_MESSAGE_DEFAULT*>(r)->stJob.swJob);
      control.push_back(pstRTCtrl->ulControl & CMD_BTE);
      QDX_MemFree(r, &err);
    };
    post(SYS_SET_CONTROL_BITS, &bits, sizeof bits);
    take();
    post(SYS_CLR_CONTROL_BITS, &bits, sizeof bits);
    take();
    take();
  });
  // Both control jobs are answered before the read, each with its effect.
  EXPECT_EQ(order, (std::vector<std::int16_t>{SYS_SET_CONTROL_BITS, SYS_CLR_CONTROL_BITS, SYS_READ_PARAMETER}));
  ASSERT_EQ(control.size(), 3u);
  EXPECT_EQ(control[0], CMD_BTE);
  EXPECT_EQ(control[1], 0u);
}

TEST_F(CtlParams, FlashModeWithoutABootMonitorRecordsTheErrorAndTheLinkRunsAgain) {
  ASSERT_NO_FATAL_FAILURE(ResetErrors());
  const UNS16 uwTicks = ctlfw::uwTktZlr1ms;
  const UNS16 uwWr = ctlfw::ErrorFifo.uwWrCnt;
  EXPECT_EQ(Job(sysfw::SYS_SET_FLASH_MODE).code, 0);
  EXPECT_FALSE(sysfw::stSyst.boP2OK);
  // ctlfw found no boot monitor: error (4, 0, class 1, info 1), and it runs on.
  // The link's pause is seen by the link-alive check (5, 57) as well.
  ASSERT_LT(uwWr, ctlfw::ERR_FIFO_LEN);
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, uwWr + 1);
  ASSERT_LE(ctlfw::ErrorFifo.uwWrCnt, uwWr + 2);
  UNS16 k = uwWr;
  if (ctlfw::ErrorFifo.uwWrCnt == uwWr + 2) {
    const UNS16 other = ctlfw::ErrorFifo.List[uwWr].uwModul == ctlfw::AZ ? uwWr + 1 : uwWr;
    EXPECT_EQ(ctlfw::ErrorFifo.List[other].uwModul, ctlfw::AW1);
    EXPECT_EQ(ctlfw::ErrorFifo.List[other].slCode, 57);
    k = other == uwWr ? uwWr + 1 : uwWr;
  }
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[k];
  EXPECT_EQ(e.uwModul, ctlfw::AZ);
  EXPECT_EQ(e.slCode, 0);
  EXPECT_EQ(e.uwClass, FATAL_ERROR);
  EXPECT_EQ(e.slInfo1, 1);
  EXPECT_GT(static_cast<UNS16>(ctlfw::uwTktZlr1ms - uwTicks), 1000);
  // The link runs again; the module refuses the control processor's jobs.
  const std::uint64_t transfers = board->ctlLink->transfers;
  board->RunFor(sim::Ms(10));
  EXPECT_GT(board->ctlLink->transfers, transfers + 100);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING, 0u);
  EXPECT_EQ(Read(1).code, sysfw::MODUL_ERROR);
}

}  // namespace
}  // namespace board_param

namespace board_param {
namespace {

// A configured value (job 15, as the DataBase binds one for DTH_GET_ADDRESS):
// ctlfw copies its variable into the status block every 250 us, SystemCommand
// scales it into the word the answer names.
TEST_F(CtlParams, AConfiguredValueFollowsCtlfwsVariableScaled) {
  // The start's database check scales the analog input voltage (x 4194, shift 16) and none of the other
  // kinds here; the speed feedback gets a scaling by hand (x 3 / 2, the remainder carried to the next
  // copy). The variables are ones no firmware function writes (the test values, the second speed
  // feedback).
  sysfw::ST_SCALING& speed = sysfw::stApi.stScaling[sysfw::EN_SCAL_SPEED_IST];
  const sysfw::ST_SCALING speedBefore = speed;
  speed = {};
  speed.boScaling = 1;
  speed.udMul = 3;
  speed.ulDiv = 2;
  struct Case {
    UNS16 uwId;
    void* pvCtl;
    bool bo16;
    UNS64 udMul;
    UNS32 ulDiv;  // 0: unscaled; the shift with bShift
    bool bShift = false;
  };
  const Case cases[] = {
      {P(1449), &ctlfw::FormalPar.slId34217, false, 1, 0},          // 32 bits
      {P(348), &ctlfw::FormalPar.swId33116, true, 1, 0},            // 16 bits, signed
      {P(129), &ctlfw::FormalPar.swId32897, true, 4194, 16, true},  // analog input voltage
      {156, &ctlfw::FormalPar.slId156, false, 3, 2},                // speed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uwId);
    const SysAnswer a = JobWith(sysfw::SYS_SET_KONFIG_MESSAGE, sysfw::ST_SET_KONFIG_MESSAGE{0, 0, c.uwId});
    ASSERT_EQ(a.code, 0);
    const auto& ret = *reinterpret_cast<const sysfw::ST_SET_KONFIG_MESSAGE_RET*>(&a.message[28]);
    ASSERT_NE(ret.pvAddress, nullptr);
    EXPECT_EQ(ret.uwLen, c.bo16 ? 1 : 2);
    EXPECT_EQ(ret.udMul, c.udMul);
    EXPECT_EQ(ret.ulDiv, c.ulDiv);
    const auto* pslScaled = static_cast<const SGN32*>(ret.pvAddress);
    for (SGN32 v : {SGN32(-1001), SGN32(30001), SGN32(-7)}) {
      // The heat-sink display follows its filter: held at v, the filter keeps writing v.
      if (c.pvCtl == &ctlfw::FormalPar.swId33116) {
        ctlfw::TempItk.uwKFilt = 0;
        ctlfw::TempItk.slFiltSum = static_cast<SGN32>(static_cast<UNS32>(v) << 16);
      }
      if (c.bo16) {
        *static_cast<SGN16*>(c.pvCtl) = static_cast<SGN16>(v);
      } else {
        *static_cast<SGN32*>(c.pvCtl) = v;
      }
      // Copied every bus cycle: once in 10 ms.
      board->RunFor(sim::Ms(10));
      if (c.ulDiv == 0) {
        EXPECT_EQ(*pslScaled, v);
      } else {
        // Within one of the exact quotient (the copies carry the remainder).
        const double dDiv = c.bShift ? double(1u << c.ulDiv) : double(c.ulDiv);
        EXPECT_NEAR(double(*pslScaled), double(SGN64(v) * SGN64(c.udMul)) / dDiv, 1.0) << v;
      }
    }
  }
  speed = speedBefore;
}

}  // namespace
}  // namespace board_param

namespace board_param {
namespace {

// Fast mode 2 on the board: ctlfw samples two 32-bit sources (the test
// values, which no firmware function writes) every 62.5 us,
// sends four samples per 250 us cycle in the two service blocks, and the
// fast ring in sysfw holds them in order.
TEST_F(CtlParams, FastModeTwoCarriesFourConsecutiveSamplesIntoTheRingInOrder) {
  for (UNS16 id : {P(1449), P(1450)}) {
    const SysAnswer a = JobWith(sysfw::SYS_SET_KONFIG_OSZI_FAST, sysfw::ST_SET_KONFIG_MESSAGE{0, 2, id});
    ASSERT_EQ(a.code, 0) << id;
  }
  ASSERT_TRUE(sysfw::stSyst.boOscFast);
  const UNS16* const apuwSrc[4] = {static_cast<const UNS16*>(sysfw::stSyst.stOscMess[0].pvIn),
                                   static_cast<const UNS16*>(sysfw::stSyst.stOscMess[1].pvIn),
                                   static_cast<const UNS16*>(sysfw::stSyst.stOscMess[2].pvIn),
                                   static_cast<const UNS16*>(sysfw::stSyst.stOscMess[3].pvIn)};
  // The sources count once per 62.5 us step: k and -k.
  SGN32 k = 1;
  auto step = [&] {
    ctlfw::FormalPar.slId34217 = k;
    ctlfw::FormalPar.slId34218 = -k;
    ++k;
    board->RunFor(sim::Ns(62500));
  };
  for (int i = 0; i < 32; ++i) step();
  ASSERT_TRUE(client->Call([&] { sysfw::OscFastStart(apuwSrc, 50); }));
  // While the start runs in the client task the sources stand still; the
  // check begins a few cycles after it (a sample takes two cycles to arrive).
  for (int i = 0; i < 16; ++i) step();
  const UNS32 ulFrom = static_cast<UNS32>(sysfw::stOsc.pFastbuffer - sysfw::uwFastbuffer);
  ASSERT_EQ(ulFrom % 16, 0u);
  for (int i = 0; i < 4 * 40; ++i) step();
  const UNS32 ulWords = static_cast<UNS32>(sysfw::stOsc.pFastbuffer - sysfw::uwFastbuffer);
  ASSERT_GE(ulWords, ulFrom + 16u * 39u);
  // Every cycle's 16 words are four samples of both sources, consecutive
  // within the cycle and from one cycle to the next.
  SGN32 slPrev = 0;
  for (UNS32 w = ulFrom; w + 16 <= ulWords; w += 16) {
    for (UNS32 g = 0; g < 4; g++) {
      const UNS16* s = &sysfw::uwFastbuffer[w + 4 * g];
      const SGN32 a = static_cast<SGN32>(s[0] | (UNS32(s[1]) << 16));
      const SGN32 b = static_cast<SGN32>(s[2] | (UNS32(s[3]) << 16));
      EXPECT_EQ(b, -a) << w << " " << g;
      if (slPrev != 0) { EXPECT_EQ(a, slPrev + 1) << w << " " << g; }
      slPrev = a;
    }
  }
  sysfw::OscStop();
  EXPECT_EQ(Job(sysfw::SYS_CLR_KONFIG_OSZI).code, 0);
  EXPECT_FALSE(sysfw::stSyst.boOscFast);
}

}  // namespace
}  // namespace board_param
