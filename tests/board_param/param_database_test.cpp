// ctlfw's parameters as the bus and the tools see them: through the
// DataBase's element jobs, every identifier that ctlfw holds reaches ctlfw's
// record and reads back, written values go there through SystemCommand's
// Update, read-only ones are fetched from ctlfw.
#include <gtest/gtest.h>

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "tests/board_param/param_board.h"

namespace board_param {
namespace {

constexpr std::int16_t JOB_READ = 2, JOB_WRITE = 3;  // element 7, scaled
constexpr std::int16_t JOB_READ_INT = sysfw::DTH_READ_DATA_INT, JOB_WRITE_INT = sysfw::DTH_WRITE_DATA_INT;

// ctlfw's value of a row as its read function gives it.
UNS32 CtlValue(const ctlfw::AccessTblItem& r) {
  UNS32 ul = 0;
  ctlfw::FctReadTable[r.SIdx & ctlfw::ACC_TYPE_MASK](r.Adr, &ul);
  return ul;
}
void SetCtlValue(const ctlfw::AccessTblItem& r, UNS32 ul) {
  ctlfw::FctWriteTable[r.SIdx & ctlfw::ACC_TYPE_MASK](r.Adr, &ul);
}
bool Inside(const void* p, const void* base, std::size_t bytes) {
  const auto* c = static_cast<const char*>(p);
  const auto* b = static_cast<const char*>(base);
  return c >= b && c < b + bytes;
}
// Values the programs keep writing themselves: the link blocks, the display
// values...
bool InLinkBlock(const ctlfw::AccessTblItem& r) {
  return Inside(r.Adr, ctlfw::uwEmpfData, sizeof ctlfw::uwEmpfData) ||
         Inside(r.Adr, ctlfw::uwSendData, sizeof ctlfw::uwSendData);
}
// ...the temperatures, the junction model and the I2t displays the checks
// compute every few milliseconds...
bool IsComputedDisplay(const ctlfw::AccessTblItem& r) {
  const ctlfw::ST_FORMAL_PAR& f = ctlfw::FormalPar;
  for (const void* p : {static_cast<const void*>(&f.swId33116), static_cast<const void*>(&f.swId33117),
                        static_cast<const void*>(&f.swId32810), static_cast<const void*>(&f.swId34215),
                        static_cast<const void*>(&f.uwId33101), static_cast<const void*>(&f.uwId33102),
                        static_cast<const void*>(&f.uwId34197)})
    if (r.Adr == p) return true;
  return false;
}
// ...and the dead-time compensation, which the current loop bounds.
bool IsLive(const ctlfw::AccessTblItem& r) {
  return InLinkBlock(r) || Inside(r.Adr, &ctlfw::FormalPar, sizeof ctlfw::FormalPar) || r.Idx == 32768 + 1416 ||
         r.Idx == 32768 + 1459 || r.Idx == 32768 + 1517;  // the correction list's mean and add-once bit
}

bool ServedInSysfw(UNS16 uwId) { return uwId == 32768 + 1295 || (uwId >= 32768 + 1513 && uwId <= 32768 + 1515); }

class DataBasePath : public CtlParams {
 protected:
  bool Forwarded(UNS16 uwId) {
    const sysfw::ST_MODUL_PARA_IN* in =
        sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "SystemCommand")->pstParameterIn;
    for (UNS32 i = 0; i < in->uwCnt; ++i)
      if (in->ulParameterNr[0][i] == uwId) return true;
    return false;
  }
  sim::ParamClient::Answer Db(std::int16_t job, UNS16 uwId) {
    sim::ParamClient::Answer a;
    client->Call([&] { a = tool->ReadInTask(uwId, 7, 0, job); });
    return a;
  }
  sim::ParamClient::Answer DbWrite(std::int16_t job, UNS16 uwId, SGN32 slValue, UNS16 uwBytes) {
    sim::ParamClient::Answer a;
    client->Call([&] { a = tool->WriteInTask(uwId, slValue, uwBytes, 0, job); });
    return a;
  }
};

// A list as the database answers it, up to its current length.
std::vector<UNS16> DbList(const sim::ParamClient::Answer& a) {
  std::vector<UNS16> v(a.data.size() / 2);
  std::memcpy(v.data(), a.data.data(), 2 * v.size());
  if (!v.empty()) v.resize(std::min<std::size_t>(v.size(), v[0] / 2));
  return v;
}

struct Row {
  const ctlfw::AccessTblItem* r;
  UNS32 bytes;
  SGN32 lo, hi;
};

TEST_F(DataBasePath, EveryValueHeldInCtlfwReachesItsRecordAndReadsBack) {
  // Raw values: the scalings the start's database check set (currents, voltages) are taken off here.
  for (sysfw::ST_SCALING& sc : sysfw::stApi.stScaling) sc.boScaling = 0;
  std::vector<Row> stored;
  int fetched = 0, own = 0, held = 0;
  for (UNS16 i = 1; i + 1 < ctlfw::uwAccessTblRows; ++i) {
    const ctlfw::AccessTblItem& r = ctlfw::AccessTbl[i];
    if ((r.SIdx & ctlfw::ACC_KIND_MASK) != ctlfw::ACC_KIND_VALUE) continue;
    const UNS16 idx = sysfw::DthGetParameterIndex(r.Idx);
    if (idx == sysfw::DTH_NOT_FOUND) continue;  // ctlfw's own numbers
    SCOPED_TRACE(r.Idx);
    const sysfw::NORMBLK& nb = sysfw::pstDthActive->pstNormBlk[idx];
    const UNS32 bytes = nb.sl_attribut.Bytes();
    const bool sgn = nb.sl_attribut.b_typ() == sysfw::TYP_SIGNED;
    const bool ro = r.WriteTbl == ctlfw::CallRetNoObject;
    if (nb.st_manag.b_idtyp() == sysfw::IDTYP_FORMAL) {
      if (!ro || ServedInSysfw(r.Idx)) {
        // Served in sysfw: the database's memory monitor and operating
        // hours, SystemCommand's parallel current setpoints.
        ++own;
        continue;
      }
      // Read-only in ctlfw: fetched from there at every read, a published
      // value from where its control system publishes it.
      EXPECT_FALSE(Forwarded(r.Idx));
      const UNS32 mask = bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      ctlfw::AccessTblItem at = r;
      if (r.Adr == &ctlfw::stAccessTbl.ulAutoGenDum) at.Adr = ctlfw::GetConfPtr(r.Idx);
      if (at.Adr == nullptr) {
        // No control system publishes it: the read fails.
        EXPECT_NE(Db(JOB_READ_INT, r.Idx).code, 0);
      } else if (InLinkBlock(r) || IsComputedDisplay(r)) {
        EXPECT_EQ(Db(JOB_READ_INT, r.Idx).code, 0);
      } else {
        for (SGN32 v : {SGN32(-2), SGN32(1234)}) {
          SetCtlValue(at, static_cast<UNS32>(v));
          const auto a = Db(JOB_READ_INT, r.Idx);
          EXPECT_EQ(a.code, 0);
          EXPECT_EQ(static_cast<UNS32>(a.value) & mask, CtlValue(at) & mask);
          // Display values the control systems compute go on changing; the others keep it.
          held += (static_cast<UNS32>(v) & mask) == (CtlValue(at) & mask);
        }
      }
      EXPECT_EQ(Db(JOB_READ, r.Idx).code, at.Adr == nullptr ? -12 : 0);
      ++fetched;
      continue;
    }
    if (!Forwarded(r.Idx)) {
      // The database keeps its own value (the link blocks' setpoints, the
      // scope words, values ctlfw learns otherwise).
      ++own;
      continue;
    }
    EXPECT_FALSE(ro);
    EXPECT_TRUE(nb.st_manag.b_schreiben());
    const SGN32 lo = nb.st_manag.b_minmax() ? nb.sl_mini : (sgn ? (bytes == 2 ? -32768 : INT32_MIN) : 0);
    const SGN32 hi = nb.st_manag.b_minmax() ? nb.sl_maxi : (bytes == 2 ? (sgn ? 32767 : 65535) : INT32_MAX);
    stored.push_back({&r, bytes, lo, hi});
  }
  // Stored values go to ctlfw with the system update: the limits' edges,
  // unscaled, then back through the bus scaling of element 7.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    for (const Row& w : stored) {
      SCOPED_TRACE(w.r->Idx);
      if (pass < 2) {
        EXPECT_EQ(DbWrite(JOB_WRITE_INT, w.r->Idx, pass == 0 ? w.lo : w.hi, UNS16(w.bytes)).code, 0);
      } else {
        // What job 2 reads in the bus's units, job 3 writes back to the same value.
        const auto s = Db(JOB_READ, w.r->Idx);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(DbWrite(JOB_WRITE, w.r->Idx, s.value, UNS16(w.bytes)).code, 0);
      }
    }
    const auto c0 = sysfw::stSysCounters;
    EXPECT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
    // Nothing refused on the way (the lists of the walk travel whole).
    EXPECT_EQ(sysfw::stSysCounters.ulFailed, c0.ulFailed);
    EXPECT_EQ(sysfw::stSysCounters.ulCmdFailed, c0.ulCmdFailed);
    board->RunFor(sim::Ms(5));
    for (const Row& w : stored) {
      SCOPED_TRACE(w.r->Idx);
      const UNS32 want = static_cast<UNS32>(pass == 0 ? w.lo : w.hi);
      const UNS32 mask = w.bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      if (!IsLive(*w.r)) {
        // Both hold the same bits (the catalogue shows some as unsigned
        // that ctlfw keeps signed). S-0-0136/137 reach ctlfw only while
        // P-0-0173 selects them.
        const bool boAcc = w.r->Idx == 136 || w.r->Idx == 137;
        EXPECT_EQ(CtlValue(*w.r) & mask, boAcc ? 0u : want & mask);
      }
      const auto a = Db(JOB_READ_INT, w.r->Idx);
      EXPECT_EQ(a.code, 0);
      EXPECT_EQ(static_cast<UNS32>(a.value) & mask, want & mask);
    }
  }
  // The counts of the access table's rows as the database holds them.
  EXPECT_EQ(stored.size(), 174u);
  EXPECT_EQ(fetched, 56);
  EXPECT_EQ(own, 40);
  // The seven displays the checks compute and the five power and torque-constant displays of the 1 ms
  // slice are not held.
  EXPECT_GE(held, 36);
}

}  // namespace
}  // namespace board_param

namespace board_param {
namespace {

// What ctlfw changed itself and announces with Q_CMD_REQ: SystemCommand asks
// for the identifier (case 24), fetches the value or the list, and writes it
// into the database.
TEST_F(DataBasePath, WhatCtlfwAnnouncesArrivesInTheDataBase) {
  struct Case {
    UNS16 uwId;
    std::vector<UNS16> list;  // empty: a single value
    UNS32 ulValue;
  };
  const Case cases[] = {
      {32768 + 1517, {30, 518, 1, 0xFFFF, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0},  // 30 bytes
      {32768 + 1517, {4, 518}, 0},                                                   // empty
      {32768 + 148, {}, 0},                                                          // filled below
      {100, {}, 1234},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.uwId);
    const ctlfw::AccessTblItem& r = *ctlfw::FindItem(c.uwId);
    if (c.uwId == 32768 + 148) {
      // A whole list of the chunked reads: 36 half-words.
      const UNS16 max = ctlfw::FindList(c.uwId)->uwBytes;
      c.list = {max, max};
      for (UNS16 k = 2; k < max / 2; ++k) c.list.push_back(static_cast<UNS16>(1000 + k));
    }
    if (c.list.empty()) {
      SetCtlValue(r, c.ulValue);
    } else {
      for (UNS16 k = 0; k < c.list.size(); ++k) ctlfw::SetListHalfWord(r.Adr, k, c.list[k]);
    }
    const UNS32 pushes = sysfw::stSysCounters.ulPushes;
    ctlfw::stGlobDat.uwListId = c.uwId;
    ctlfw::RT_Stat.ulState |= Q_CMD_REQ;
    ASSERT_TRUE(board->RunUntil([&] { return sysfw::stSysCounters.ulPushes != pushes; }, sim::Seconds(1)));
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_CMD_REQ, 0u);
    const auto a = Db(JOB_READ_INT, c.uwId);
    ASSERT_EQ(a.code, 0);
    if (c.list.empty()) {
      EXPECT_EQ(static_cast<UNS32>(a.value), c.ulValue);
    } else {
      EXPECT_EQ(DbList(a), c.list);
    }
  }
  // A list whose head is shorter than the head itself, or longer than its
  // maximum, fails the push; the database keeps what it had.
  const UNS16 uwId = 32768 + 1517;
  const std::vector<UNS16> before = DbList(Db(JOB_READ_INT, uwId));
  ASSERT_FALSE(before.empty());
  const ctlfw::AccessTblItem& r = *ctlfw::FindItem(uwId);
  for (const std::vector<UNS16>& head : {std::vector<UNS16>{2, 518}, std::vector<UNS16>{600, 518}}) {
    SCOPED_TRACE(head[0]);
    for (UNS16 k = 0; k < head.size(); ++k) ctlfw::SetListHalfWord(r.Adr, k, head[k]);
    const UNS32 failed = sysfw::stSysCounters.ulPushFailed;
    ctlfw::stGlobDat.uwListId = uwId;
    ctlfw::RT_Stat.ulState |= Q_CMD_REQ;
    ASSERT_TRUE(board->RunUntil([&] { return sysfw::stSysCounters.ulPushFailed != failed; }, sim::Seconds(1)));
    EXPECT_EQ(DbList(Db(JOB_READ_INT, uwId)), before);
  }
}

}  // namespace
}  // namespace board_param
