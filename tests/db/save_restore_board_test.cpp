// Saving and restoring the writable data, and the transfer lists, as a user
// sees them over power cycles; power cut while the image is rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/db/db_board.h"

namespace db_test {

std::vector<std::uint8_t> I2cRequest(std::int16_t job, std::uint32_t index, std::uint32_t len,
                                     const std::vector<std::uint8_t>& data);

namespace {

using sysfw::IdP;
using sysfw::IdS;

std::string StateDir(const char* tag) {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto dir = std::filesystem::temp_directory_path() /
                   (std::string("dbsr_") + t->name() + "_" + tag + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool HasDiagnosis(DbBoard& b, std::uint32_t source, std::uint32_t code) {
  b.board->RunFor(sim::Ms(50));
  sysfw::ST_ERROR_FIFO e[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(e, 40);
  for (UNS32 i = 0; i < n; ++i)
    if (e[i].ulModulNr == source && e[i].ulErrorCode == code) return true;
  return false;
}

TEST(SaveRestore, WithCoeAValueIsKeptOnlyWhenSaved) {
  const std::string dir = StateDir("coe");
  std::int32_t def = 0;
  {
    DbBoard b(dir, 0x10, false, 2);
    ASSERT_TRUE(b.Start());
    def = b.client->Read(IdS(38), 7, 0, 15).value;
    ASSERT_EQ(b.client->Write(IdS(38), def + 11, 4, 0, 16).code, 0);
    EXPECT_EQ(b.client->Read(IdS(38), 7, 0, 15).value, def + 11);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.client->Read(IdS(38), 7, 0, 15).value, def);  // not saved: lost
    ASSERT_EQ(b.client->Write(IdS(38), def + 12, 4, 0, 16).code, 0);
    ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_WRITEABLE_DATA).code, 0);
    // Saved into RAM too, marked for the next system update.
    EXPECT_EQ(*sysfw::DthRamValue(IdS(38), 0), def + 12);
    EXPECT_EQ(Get32(b.client->Job(sysfw::DTH_CHECK_UPDATE).message, 28), 1u);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.client->Read(IdS(38), 7, 0, 15).value, def + 12);
    b.board->SaveState();
  }
  std::filesystem::remove_all(dir);
}

TEST(SaveRestore, ARestoreDropsWhatWasNotSaved) {
  DbBoard b("", 0x10, false, 2);
  ASSERT_TRUE(b.Start());
  const std::int32_t def = b.client->Read(IdS(38), 7, 0, 15).value;
  ASSERT_EQ(b.client->Write(IdS(38), def + 5, 4, 0, 16).code, 0);
  ASSERT_EQ(b.client->Job(sysfw::DTH_RESTORE_WRITEABLE_DATA).code, 0);
  EXPECT_EQ(b.client->Read(IdS(38), 7, 0, 15).value, def);
  // Nothing temporary is left; everything restored waits for the system update.
  EXPECT_EQ(Get32(b.client->Job(sysfw::DTH_CHECK_UPDATE).message, 28), 1u);
  // A save after it writes the stored value, not the dropped one.
  ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_WRITEABLE_DATA).code, 0);
  const std::uint32_t off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(38))].stDbVerw.ulOffset;
  EXPECT_EQ(Get32(b.Cells(), off), std::uint32_t(def));
}

TEST(SaveRestore, AnImageThatDoesNotMatchIsNotRestored) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
  // The stored directory changed behind the database's back (its mirror too).
  const std::uint32_t at = sysfw::DTH_DIR_START + 12 * 3;
  std::swap(sysfw::ubDbMirror[at], sysfw::ubDbMirror[at + 12]);
  std::swap(b.Cells()[at], b.Cells()[at + 12]);
  *sysfw::DthRamValue(IdS(15), 0) = 4;
  EXPECT_EQ(b.client->Job(sysfw::DTH_RESTORE_WRITEABLE_DATA).code, -17);
  EXPECT_EQ(b.client->Read(IdS(15)).value, 4);
}

// The writable values of a changed board, carried by a transfer list into a
// factory-new one.
struct Changed {
  std::uint32_t id;
  std::uint16_t set;
  std::int32_t value;
  std::uint16_t bytes;
};
const Changed kChanged[] = {{IdS(15), 0, 3, 2}, {IdS(36), 1, 4567, 4}, {IdS(38), 2, 200000, 4}};

std::vector<std::uint8_t> ReadListOf(DbBoard& b, std::uint32_t id) {
  auto a = b.client->Read(id);
  const std::uint16_t len = Get16(a.message, 44);
  return std::vector<std::uint8_t>(a.message.begin() + 44, a.message.begin() + 44 + len);
}
int WriteListTo(DbBoard& b, std::uint32_t id, const std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> m(40 + list.size(), 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 20 + std::uint32_t(list.size()));
  Put16(m, 24, 3);
  Put32(m, 32, id);
  Put16(m, 38, 7);
  std::copy(list.begin(), list.end(), m.begin() + 40);
  return b.client->Request("DataBase", m, 60000).code;
}

// P-0-1285 as a commissioning tool writes it back: without the placeholders.
std::vector<std::uint8_t> WithoutPlaceholders(const std::vector<std::uint8_t>& l) {
  std::vector<std::uint8_t> out(l.begin(), l.begin() + 8);
  for (std::size_t i = 8; i + 3 <= l.size();) {
    const std::uint8_t code = l[i + 2];
    const std::size_t n = 3 + (code == 0 ? 0 : code == 1 ? 2 : code == 2 ? 4 : Get16(l, i + 3));
    if (code != 0) out.insert(out.end(), l.begin() + i, l.begin() + i + n);
    i += n;
  }
  Put16(out, 0, std::uint16_t(out.size()));
  return out;
}

// SystemCommand, until it is built: the control processor's parameters read
// as 0 and take every write.
void AnswerControlProcessor(DbBoard& b) {
  b.onPowerOn = [] {
    ReplaceModule("SystemCommand").handler = [](const std::vector<std::uint8_t>& rq) {
      const std::uint16_t job = Get16(rq, 24);
      TestReply r{job == 4 || job == 5 ? 0 : -4};
      r.payload.assign(8, 0);
      return r;
    };
  };
}

TEST(SaveRestore, TransferListsCarryTheValuesIntoAFactoryNewBoard) {
  std::vector<std::uint8_t> list177, list1285;
  {
    DbBoard a;
    AnswerControlProcessor(a);
    ASSERT_TRUE(a.Start());
    for (const Changed& c : kChanged) ASSERT_EQ(a.client->Write(c.id, c.value, c.bytes, c.set, 16).code, 0);
    list177 = ReadListOf(a, IdP(177));
    list1285 = WithoutPlaceholders(ReadListOf(a, IdP(1285)));
  }
  for (const bool bo177 : {true, false}) {
    SCOPED_TRACE(bo177 ? "P-0-0177" : "P-0-1285");
    const std::string dir = StateDir(bo177 ? "177" : "1285");
    DbBoard n(dir);
    AnswerControlProcessor(n);
    ASSERT_TRUE(n.Start());
    ASSERT_EQ(WriteListTo(n, bo177 ? IdP(177) : IdP(1285), bo177 ? list177 : list1285), 0);
    ASSERT_TRUE(n.PowerCycle());
    for (const Changed& c : kChanged) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(n.client->Read(c.id, 7, c.set, 15).value, c.value);
    }
    n.board->SaveState();
    std::filesystem::remove_all(dir);
  }
}

// A power cut at instants of a rewrite: the device's bytes at each instant,
// started in a new board, give the whole new image or the defaults with the
// diagnosis (3, 16), never a mix.
void CutsDuringTheRewrite(const std::vector<std::uint8_t>& stored, std::int32_t expectedS15) {
  std::vector<std::vector<std::uint8_t>> cuts;
  std::vector<std::uint8_t> final;
  {
    DbBoard b;
    std::copy(stored.begin(), stored.end(), b.Cells().begin());
    b.board->PowerOn();
    for (int i = 0; i < 170; ++i) {
      b.board->RunFor(sim::Ms(50));
      cuts.push_back(b.Cells());
    }
    final = b.Cells();
  }
  const std::uint32_t end = Get32(final, 4);
  ASSERT_EQ(Get16(final, 10), sysfw::DTH_IMAGE_IDENTIFICATION);
  int whole = 0;
  std::vector<std::size_t> startAt;  // the first and the last invalidated cut, and the end
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& c = cuts[k];
    if (Get16(c, 10) == sysfw::DTH_IMAGE_IDENTIFICATION) {
      // A valid header lies only over a whole body: the old one, or the new.
      const bool boNew = std::equal(final.begin(), final.begin() + end, c.begin());
      const bool boOld = std::equal(stored.begin(), stored.begin() + sysfw::DTH_IMAGE_BYTES, c.begin());
      EXPECT_TRUE(boNew || boOld);
      whole += boNew ? 1 : 0;
    }
    if (Get16(c, 10) == sysfw::DTH_IMAGE_INVALIDATED) {
      if (startAt.size() < 2)
        startAt.push_back(k);
      else
        startAt[1] = k;
    }
  }
  ASSERT_EQ(startAt.size(), 2u);
  startAt.push_back(cuts.size() - 1);
  for (std::size_t k : startAt) {
    SCOPED_TRACE(k);
    const auto& c = cuts[k];
    DbBoard n;
    std::copy(c.begin(), c.end(), n.Cells().begin());
    ASSERT_TRUE(n.Start());
    const std::int32_t s15 = n.client->Read(IdS(15)).value;
    if (Get16(c, 10) == sysfw::DTH_IMAGE_INVALIDATED) {
      EXPECT_EQ(s15, 6);
      EXPECT_TRUE(HasDiagnosis(n, 3, 16));
    } else {
      EXPECT_EQ(s15, expectedS15);
      EXPECT_FALSE(HasDiagnosis(n, 3, 16));
    }
  }
  EXPECT_GT(whole, 0);
}

std::vector<std::uint8_t> Image(std::uint16_t sig, std::int32_t s15) {
  std::vector<std::uint8_t> img(65536, 0xFF);
  std::vector<std::uint8_t> buf(sysfw::DTH_IMAGE_BYTES);
  const auto& v = sysfw::stDthVariants[unsigned(sysfw::EnDthVariant::N75)];
  EXPECT_EQ(sysfw::iDbPrepareInitFor(v, sig, buf.data(), sysfw::DTH_IMAGE_BYTES), 0);
  for (std::uint32_t k = 0; k < Get16(buf, 2); ++k) {
    if (Get32(buf, sysfw::DTH_DIR_START + 12 * k) == IdS(15))
      Put32(buf, Get32(buf, sysfw::DTH_DIR_START + 12 * k + 8), std::uint32_t(s15));
  }
  std::copy(buf.begin(), buf.end(), img.begin());
  for (std::uint32_t p = 0; p < sysfw::DTH_IMAGE_BYTES / 64; ++p) {
    const std::uint16_t s = sysfw::DthPageSum(img.data() + 64 * p);
    img[0x6C00 + 2 * p] = std::uint8_t(s);
    img[0x6C00 + 2 * p + 1] = std::uint8_t(s >> 8);
  }
  return img;
}

TEST(PowerCut, DuringTheRewriteAfterABadDirectory) {
  auto img = Image(0xCA17, 3);
  Put32(img, sysfw::DTH_DIR_START + 12 * 5 + 8, 0x100);  // an entry inside the directory
  CutsDuringTheRewrite(img, 6);
}

TEST(PowerCut, DuringAMigration) { CutsDuringTheRewrite(Image(0xCA16, 3), 3); }

}  // namespace
}  // namespace db_test

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

TEST(SaveRestore, ATwoByteValueFillsItsWholeSlot) {
  DbBoard b("", 0x10, false, 2);
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.client->Write(IdS(82), -5, 2, 0, 16).code, 0);  // temporary (CoE)
  ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_WRITEABLE_DATA).code, 0);
  const std::uint32_t off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(82))].stDbVerw.ulOffset;
  EXPECT_EQ(Get32(b.Cells(), off), 0xFFFFFFFBu);
  EXPECT_EQ(*sysfw::DthRamValue(IdS(82), 0), -5);
}

TEST(SaveRestore, AnExpansionAppendsWhatTheImageLacks) {
  const std::string dir = StateDir("expand");
  {
    DbBoard b(dir);
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
    // The stored image without its last entry (as an older firmware wrote it).
    auto hdr = std::vector<std::uint8_t>(b.Cells().begin(), b.Cells().begin() + 16);
    const std::uint16_t count = Get16(hdr, 2);
    const std::uint32_t lastOff = Get32(b.Cells(), sysfw::DTH_DIR_START + 12 * (count - 1) + 8);
    const std::uint32_t lastId = Get32(b.Cells(), sysfw::DTH_DIR_START + 12 * (count - 1));
    Put16(hdr, 2, std::uint16_t(count - 1));
    Put32(hdr, 4, lastOff);
    ASSERT_EQ(b.client->Request("I2c", I2cRequest(2, 0, 16, hdr)).code, 0);
    std::vector<std::uint8_t> m(108, 0);
    Put32(m, 0, 256);
    Put32(m, 20, 8);
    Put16(m, 24, 7);
    ASSERT_EQ(b.client->Request("DataBaseServer", m, 60000).code, 0);
    const auto& c = b.Cells();
    EXPECT_EQ(Get16(c, 2), count);
    EXPECT_EQ(Get16(c, 10), 0);  // identification 0: the next start migrates
    EXPECT_EQ(Get32(c, sysfw::DTH_DIR_START + 12 * (count - 1)), lastId);
    EXPECT_EQ(Get32(c, sysfw::DTH_DIR_START + 12 * (count - 1) + 8), lastOff);
    // Nothing more to add: no write at all.
    const auto commits = b.board->paramEeprom->commits;
    ASSERT_EQ(b.client->Request("DataBaseServer", m, 60000).code, 0);
    EXPECT_EQ(b.board->paramEeprom->commits, commits);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
    ASSERT_TRUE(b.board->RunUntil([&] { return Get16(b.Cells(), 10) == sysfw::DTH_IMAGE_IDENTIFICATION; },
                                  sim::Seconds(20), sim::Ms(50)));
    b.board->SaveState();
  }
  std::filesystem::remove_all(dir);
}

TEST(SaveRestore, TheSafetyCardsParametersThroughItsModule) {
  DbBoard b("", 0x20, true);  // N77
  ASSERT_TRUE(b.Start());
  // P-0-0432 through the module "Safe" (it comes with the card, also
  // without a bus option): set 0 is processor P3's.
  EXPECT_EQ(b.client->Write(IdP(432), 5, 2).code, 0);
  EXPECT_EQ(b.client->Read(IdP(432)).value, 5);
  EXPECT_EQ(b.board->link->p3->params[IdP(432)], 5u);
  // P-0-0434 from its EEPROM area behind the card's marker; a stored length
  // outside the area gives an empty list.
  auto area = [&](std::uint16_t cur) {
    std::vector<std::uint8_t> d(12, 0);
    Put32(d, 0, sysfw::DTH_SAFETY_LIST_MARKER);
    Put16(d, 4, cur);
    Put16(d, 6, 508);
    Put16(d, 8, 0x1234);
    return b.client->Request("I2c", I2cRequest(2, sysfw::DTH_LIST_33202, 12, d)).code;
  };
  ASSERT_EQ(area(6), 0);
  auto a = b.client->Read(IdP(434));
  EXPECT_EQ(Get16(a.message, 44), 6);
  EXPECT_EQ(Get16(a.message, 48), 0x1234);
  ASSERT_EQ(area(600), 0);
  a = b.client->Read(IdP(434));
  EXPECT_EQ(Get16(a.message, 44), 4);
  EXPECT_EQ(Get16(a.message, 46), 508);
  // Written: to both processors through the module.
  std::vector<std::uint8_t> m(116, 0);
  Put32(m, 0, 256);
  Put32(m, 20, 26);
  Put16(m, 24, 3);
  Put32(m, 32, IdP(434));
  Put16(m, 38, 7);
  Put16(m, 40, 6);
  EXPECT_EQ(b.client->Request("DataBase", m).code, 0);
  EXPECT_EQ(b.board->link->p3->listsWritten, 2u) << "at the start and now";
  EXPECT_EQ(b.board->link->p4->listsWritten, 2u);
}

}  // namespace
}  // namespace db_test
