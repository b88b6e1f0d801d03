// The start-up restore on the board as a user sees it: a factory-new board,
// values kept over a power cycle, damaged and foreign images, the safety
// card fitted and removed, and the page sums of the image area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

const sysfw::ST_DTH_VARIANT& V(sysfw::EnDthVariant v) { return sysfw::stDthVariants[static_cast<unsigned>(v)]; }

std::uint16_t U16(const std::vector<std::uint8_t>& c, std::uint32_t a) { return std::uint16_t(c[a] | (c[a + 1] << 8)); }
std::uint32_t U32(const std::vector<std::uint8_t>& c, std::uint32_t a) {
  return c[a] | (c[a + 1] << 8) | (c[a + 2] << 16) | (std::uint32_t(c[a + 3]) << 24);
}
void Set32(std::vector<std::uint8_t>& c, std::uint32_t a, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) c[a + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t OffsetOf(const std::vector<std::uint8_t>& c, std::uint32_t id) {
  for (std::uint32_t k = 0; k < U16(c, 2); ++k)
    if (U32(c, sysfw::DTH_DIR_START + 12 * k) == id) return U32(c, sysfw::DTH_DIR_START + 12 * k + 8);
  return 0;
}

// The default image of a variant, as the firmware builds it.
std::vector<std::uint8_t> DefaultImage(sysfw::EnDthVariant v, std::uint16_t sig) {
  std::vector<std::uint8_t> img(sysfw::DTH_IMAGE_BYTES);
  EXPECT_EQ(sysfw::iDbPrepareInitFor(V(v), sig, img.data(), sysfw::DTH_IMAGE_BYTES), 0);
  return img;
}

// Puts an image on the device with the page sums the driver would have written.
void Store(DbBoard& b, const std::vector<std::uint8_t>& img) {
  auto& c = b.Cells();
  std::copy(img.begin(), img.end(), c.begin());
  for (std::uint32_t p = 0; p < sysfw::DTH_IMAGE_BYTES / 64; ++p) {
    const std::uint16_t s = sysfw::DthPageSum(c.data() + 64 * p);
    c[0x6C00 + 2 * p] = std::uint8_t(s);
    c[0x6C00 + 2 * p + 1] = std::uint8_t(s >> 8);
  }
}

// The diagnoses reported since the start, as (source, code).
std::vector<std::pair<std::uint32_t, std::uint32_t>> Diagnoses(DbBoard& b) {
  b.board->RunFor(sim::Ms(50));  // the reports are jobs of the Diagnostic module
  sysfw::ST_ERROR_FIFO e[32];
  const std::uint32_t n = sysfw::DiagReadCurrentErrors(e, 32);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(e[i].ulModulNr, e[i].ulErrorCode);
  return out;
}
// Entries of the RAM table holding a value (not only a module's callbacks, which Init registers).
unsigned ValueEntries() {
  unsigned n = 0;
  for (unsigned k = 0; k < sysfw::stDthPar.uwEntryCnt; ++k)
    if (sysfw::stDthPar.stParBlk[k].pfWrFunc == nullptr && sysfw::stDthPar.stParBlk[k].pfRdFunc == nullptr) ++n;
  return n;
}

bool Has(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& d, std::uint32_t source, std::uint32_t code) {
  return std::find(d.begin(), d.end(), std::make_pair(source, code)) != d.end();
}
bool AnyFrom(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& d, std::uint32_t source) {
  return std::any_of(d.begin(), d.end(), [&](const auto& p) { return p.first == source; });
}

// A state folder of its own for each test (tests run in parallel processes).
std::string StateDir() {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "_" + t->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const auto dir = std::filesystem::temp_directory_path() / ("db_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Every stored value of the RAM table equals the default image's.
void ExpectTableHoldsDefaults(const std::vector<std::uint8_t>& def) {
  ASSERT_EQ(sysfw::stDthPar.uwEntryCnt >= U16(def, 2), true);
  for (std::uint32_t k = 0; k < U16(def, 2); ++k) {
    const std::uint32_t id = U32(def, sysfw::DTH_DIR_START + 12 * k);
    const std::uint16_t i = sysfw::DthRamIndex(id);
    ASSERT_NE(i, sysfw::DTH_NOT_FOUND) << id;
    const auto& d = sysfw::stDthPar.stParBlk[i];
    const sysfw::NORMBLK* nb = sysfw::DthRamNormBlk(i);
    ASSERT_NE(nb, nullptr);
    if (nb->st_manag.b_idtyp() != sysfw::IDTYP_RAM) continue;
    const std::uint32_t off = U32(def, sysfw::DTH_DIR_START + 12 * k + 8);
    for (std::uint32_t s = 0; s < sysfw::DthSetCount(*nb); ++s)
      EXPECT_EQ(std::uint32_t(d.slData[s]), U32(def, off + 4 * s)) << "parameter " << id << " set " << s;
  }
}

TEST(RestoreBoard, AFactoryNewBoardStartsFromDefaultsAndWritesTheDefaultImage) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  EXPECT_EQ(sysfw::stDbUrladen.uwZustand, sysfw::DTH_URLADEN_DONE);
  const auto def = DefaultImage(sysfw::EnDthVariant::N75, 0xCA17);
  const std::uint32_t end = U32(def, 4);
  auto& c = b.Cells();
  EXPECT_TRUE(std::equal(def.begin(), def.begin() + end, c.begin()));
  ExpectTableHoldsDefaults(def);
  EXPECT_EQ(b.client->Read(IdS(15)).value, 6);
  EXPECT_EQ(b.client->Read(IdS(1)).value, 1000);
  // An erased device is no fault of the database, and its page sums, which
  // do not fit, are not reported without the image's identification.
  const auto d = Diagnoses(b);
  EXPECT_FALSE(AnyFrom(d, 3));
  EXPECT_FALSE(AnyFrom(d, 13));
  EXPECT_FALSE(Has(d, 4, 5));
}

TEST(RestoreBoard, TheMirrorAndThePageSumsMatchTheDevice) {
  const std::string dir = StateDir();
  {
    DbBoard b(dir);
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
    auto& c = b.Cells();
    const std::uint32_t end = U32(c, 4);
    ASSERT_LT(end, sysfw::DTH_IMAGE_BYTES);
    for (std::uint32_t p = 0; p * 64 < end; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(0, std::memcmp(sysfw::ubDbMirror + 64 * p, c.data() + 64 * p, 64));
      EXPECT_EQ(U16(c, 0x6C00 + 2 * p), sysfw::DthPageSum(c.data() + 64 * p));
    }
    b.board->SaveState();
  }
  // The next start checks them and finds nothing to report.
  DbBoard b(dir);
  ASSERT_TRUE(b.Start());
  EXPECT_FALSE(Has(Diagnoses(b), 4, 5));
  EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
  std::filesystem::remove_all(dir);
}

TEST(RestoreBoard, APageChangedBehindTheDriversBackIsReportedOnce) {
  DbBoard b;
  Store(b, DefaultImage(sysfw::EnDthVariant::N75, 0xCA17));
  auto& c = b.Cells();
  const std::uint32_t off = OffsetOf(c, IdS(15));
  c[off] ^= 0x01;        // its sum no longer fits
  c[off + 256] ^= 0x01;  // nor does a later page's
  ASSERT_TRUE(b.Start());
  sysfw::ST_ERROR_FIFO e[32];
  b.board->RunFor(sim::Ms(50));
  const std::uint32_t n = sysfw::DiagReadCurrentErrors(e, 32);
  std::uint32_t pageErrors = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (e[i].ulModulNr != 4 || e[i].ulErrorCode != 5) continue;
    ++pageErrors;
    EXPECT_EQ(e[i].ulInfo2, off / 64 * 64);  // the first bad page
  }
  EXPECT_EQ(pageErrors, 1u);
  // The values are loaded as stored.
  EXPECT_EQ(b.client->Read(IdS(15)).value, 6 ^ 1);
}

TEST(RestoreBoard, AValueWrittenThroughTheProtocolIsThereAfterAPowerCycle) {
  const std::string dir = StateDir();
  std::uint32_t off80 = 0;
  {
    DbBoard b(dir);
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
    // A 2-byte signed value goes to its slot as the whole 32-bit value.
    ASSERT_EQ(b.client->Write(IdS(80), 0xFFFF, 2, 1).code, 0);
    off80 = OffsetOf(b.Cells(), IdS(80));
    EXPECT_EQ(U32(b.Cells(), off80 + 4), 0xFFFFFFFFu);
    // The same board switched off and on.
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
    b.board->SaveState();
  }
  // And a board started from the state folder.
  DbBoard b(dir);
  ASSERT_TRUE(b.Start());
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  EXPECT_EQ(sysfw::stDbUrladen.uwZustand, sysfw::DTH_URLADEN_IDLE);  // no default image written
  EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
  auto a = b.client->Read(IdS(80), 7, 1, 15);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.value, 0xFFFF);
  EXPECT_EQ(*sysfw::DthRamValue(IdS(80), 1), -1);
  EXPECT_EQ(*sysfw::DthRamValue(IdS(80), 0), 100);
  std::filesystem::remove_all(dir);
}

// A stored image of the running variant (N75) with one changed value, then spoiled.
struct Spoiled {
  const char* what;
  void (*spoil)(std::vector<std::uint8_t>&);
};

void PrintTo(const Spoiled& s, std::ostream* os) { *os << s.what; }

class DamagedImage : public ::testing::TestWithParam<Spoiled> {};

TEST_P(DamagedImage, IsReplacedByTheDefaultsWithADiagnosis) {
  auto img = DefaultImage(sysfw::EnDthVariant::N75, 0xCA17);
  const auto def = img;
  Set32(img, OffsetOf(img, IdS(15)), 3);
  GetParam().spoil(img);
  DbBoard b;
  Store(b, img);
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(Has(Diagnoses(b), 3, 16));
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  // Nothing of the stored image is taken: the value changed there is the default.
  EXPECT_EQ(b.client->Read(IdS(15)).value, 6);
  ExpectTableHoldsDefaults(def);
  // The device holds the default image again.
  const std::uint32_t end = U32(def, 4);
  EXPECT_TRUE(std::equal(def.begin(), def.begin() + end, b.Cells().begin()));
  // And the protocol works on it.
  EXPECT_EQ(b.client->Write(IdS(15), 4, 2).code, 0);
  EXPECT_EQ(U32(b.Cells(), OffsetOf(b.Cells(), IdS(15))), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    RestoreBoard, DamagedImage,
    ::testing::Values(
        Spoiled{"EntryInsideTheDirectory", [](auto& i) { Set32(i, sysfw::DTH_DIR_START + 12 * 5 + 8, 0x100); }},
        Spoiled{"EntryPastTheValueArea", [](auto& i) { Set32(i, sysfw::DTH_DIR_START + 12 * 9 + 8, 0x6BFE); }},
        Spoiled{"ValueAreaPastTheImage", [](auto& i) { Set32(i, 4, 0x7000); }},
        Spoiled{"MoreEntriesThanTheTable", [](auto& i) { i[2] = 0x91, i[3] = 0x01; }},
        Spoiled{"ListLongerThanItsBlock",
                [](auto& i) {
                  const std::uint32_t o = OffsetOf(i, IdP(1392)) + 14;
                  i[o] = 15;
                  i[o + 1] = 0;
                }}),
    [](const auto& i) { return std::string(i.param.what); });

// The database error stays pending: an error reset clears the store and
// raises it again at once, with the report's own history record and no
// error-reset record; the system start does not run again.
TEST(RestoreBoard, TheErrorResetRaisesThePendingDatabaseErrorAgain) {
  DbBoard b;  // N75
  Store(b, DefaultImage(sysfw::EnDthVariant::N74, 0xBA17));
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(Diagnoses(b), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{13, 13}}));
  ASSERT_TRUE(b.Settle());
  const std::uint32_t written = sysfw::DiagCounters().ulHistoryWritten;
  const std::uint32_t resets = sysfw::DiagCounters().ulErrorResets;
  const std::uint32_t runs = sysfw::SGraphTrace().ulRuns;
  std::vector<std::uint8_t> m(28, 0);
  m[1] = 1;  // version 256
  m[20] = 8;
  m[24] = sysfw::DIAG_ERR_RESET;
  EXPECT_EQ(b.client->Request("Diagnostic", m).code, 0);
  ASSERT_TRUE(b.Settle());
  const auto d = Diagnoses(b);
  EXPECT_EQ(d, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{13, 13}}));
  EXPECT_EQ(sysfw::DiagCounters().ulErrorResets, resets + 1);
  EXPECT_EQ(sysfw::DiagCounters().ulHistoryWritten, written + 1);
  EXPECT_EQ(sysfw::SGraphTrace().ulRuns, runs);
  const auto h = nlohmann::json::parse(b.board->ReportJson())["netx"]["sysfw"]["history"];
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h[0].get<std::string>().find("Error reset"), std::string::npos) << h;
}

TEST(RestoreBoard, AnotherVariantsImageGivesTheDatabaseErrorAndLoadsNothing) {
  DbBoard b;  // N75
  const auto img = DefaultImage(sysfw::EnDthVariant::N74, 0xBA17);
  Store(b, img);
  ASSERT_TRUE(b.Start());
  const auto d = Diagnoses(b);
  EXPECT_TRUE(Has(d, 13, 13));
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 1u);
  EXPECT_EQ(ValueEntries(), 0u);
  struct Row {
    std::uint32_t id;
    int code;
    std::int32_t value;
  } rows[] = {{IdS(15), 0, 6}, {IdS(390), 0, 0x050D}, {IdS(1), 0, 1000}, {IdS(36), -15, 0}, {IdP(1255), -15, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    auto a = b.client->Read(r.id);
    EXPECT_EQ(a.code, r.code);
    EXPECT_EQ(a.value, r.value);
  }
  // A write changes nothing; the other variant's image stays until defaults are loaded.
  EXPECT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
  EXPECT_EQ(b.client->Read(IdS(15)).value, 6);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), b.Cells().begin()));
  // Loading the defaults (S-0-0262) writes this variant's default image; its
  // acknowledgement goes from running (7) to done (3).
  ASSERT_EQ(b.client->Write(IdS(262), 1, 2).code, 0);
  EXPECT_EQ(b.client->Read(IdS(262)).value, 7);
  ASSERT_TRUE(b.Settle());
  EXPECT_EQ(b.client->Read(IdS(262)).value, 3);
  ASSERT_EQ(b.client->Write(IdS(262), 0, 2).code, 0);
  EXPECT_EQ(b.client->Read(IdS(262)).value, 0);
  const auto def = DefaultImage(sysfw::EnDthVariant::N75, 0xCA17);
  EXPECT_TRUE(std::equal(def.begin(), def.end(), b.Cells().begin()));
  // They take effect at the next start.
  ASSERT_TRUE(b.PowerCycle());
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  EXPECT_GT(sysfw::stDthPar.uwEntryCnt, 270u);
  EXPECT_EQ(b.client->Read(IdS(36)).value, 10000000);
}

TEST(RestoreBoard, TheBusCycleTimeSetsTheCommandCycles) {
  struct Row {
    std::uint32_t s2;
    bool ok;
    std::uint16_t cycles;
  } rows[] = {{1000, true, 4}, {2000, true, 8}, {1125, false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.s2);
    auto img = DefaultImage(sysfw::EnDthVariant::N75, 0xCA17);
    Set32(img, OffsetOf(img, IdS(2)), r.s2);
    DbBoard b;
    Store(b, img);
    ASSERT_TRUE(b.Start());
    // S-0-0002 must be a multiple of 250 us.
    EXPECT_EQ(Has(Diagnoses(b), 3, 7), !r.ok);
    if (r.ok) {
      EXPECT_EQ(sysfw::stApi.uwPgtCycle, r.cycles);
      EXPECT_EQ(sysfw::stApi.uwAccCycle, r.cycles);
    }
    EXPECT_EQ(b.client->Read(IdS(2)).value, std::int32_t(r.s2));
  }
}

// The EEPROM driver's writes during the start: busy for the first ones, or
// refused.
struct WriteFault {
  const char* what;
  int busy;     // writes answered busy before the driver takes them
  bool refuse;  // every write refused
};
void PrintTo(const WriteFault& w, std::ostream* os) { *os << w.what; }
WriteFault g_fault;
int g_writes = 0;
std::vector<UNS32> g_journal;  // the pages each write noted before it was made (first << 16 | last)
sysfw::PF_HW_RDWR g_pfWrite = nullptr;
SGN32 FaultyWrite(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData,
                  sysfw::PF_HW_CALLBACK pfCallBack) {
  // The event history's writes (its start-up record) are not the database's.
  if (ulOffset < sysfw::DIAG_HISTORY_INDEX || ulOffset >= sysfw::DIAG_HISTORY_INDEX + sysfw::DIAG_HISTORY_BYTES) {
    ++g_writes;
  }
  if (ulOffset == sysfw::I2C_JOURNAL && g_fault.busy == 0 && !g_fault.refuse) {
    const auto* j = static_cast<const sysfw::ST_I2C_JOURNAL*>(pvData);
    g_journal.push_back(UNS32(j->uwFirstPage) << 16 | j->uwLastPage);
  }
  if (g_fault.refuse) return -1;
  if (g_fault.busy > 0) {
    --g_fault.busy;
    return 1;
  }
  return g_pfWrite(uwDevice, ulOffset, ulCount, pvData, pvUserData, pfCallBack);
}

class MigrationRewrite : public ::testing::TestWithParam<WriteFault> {};

TEST_P(MigrationRewrite, WritesTheHeaderOnlyOverACompleteBody) {
  // An image of an older layout generation, with one changed value.
  auto old = DefaultImage(sysfw::EnDthVariant::N75, 0xCA16);
  Set32(old, OffsetOf(old, IdS(15)), 3);
  DbBoard b;
  Store(b, old);
  g_fault = GetParam();
  g_writes = 0;
  g_journal.clear();
  // The driver record is taken by the EEPROM module's start-up, before the
  // database reads the image.
  b.board->PowerOn();
  ASSERT_TRUE(b.board->RunUntil([] { return sysfw::stParameter.pstHwIf != nullptr; }, sim::Seconds(2), sim::Us(100)));
  g_pfWrite = sysfw::stParameter.pstHwIf->pfWrFunc;
  sysfw::stParameter.pstHwIf->pfWrFunc = FaultyWrite;
  ASSERT_TRUE(b.board->RunUntil([] { return sysfw::uwStart == 3; }, sim::Seconds(20), sim::Ms(1)));
  ASSERT_TRUE(b.board->RunUntil([] { return sysfw::stDth.stModul.boModulInit != 0; }, sim::Seconds(20), sim::Ms(1)));
  const auto d = Diagnoses(b);
  const auto& v = V(sysfw::EnDthVariant::N75);
  if (GetParam().refuse) {
    // Database error; the old image stays as it was and is migrated at the next start.
    EXPECT_EQ(sysfw::stDth.boDatabaseErr, 1u);
    EXPECT_TRUE(Has(d, 3, 17));
    EXPECT_EQ(ValueEntries(), 0u);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), b.Cells().begin()));
    sysfw::stParameter.pstHwIf->pfWrFunc = g_pfWrite;
    ASSERT_TRUE(b.PowerCycle());
  } else {
    // The journal three times (twice refused busy) and the invalidated
    // header, then the journal and the body, the journal and the header.
    EXPECT_EQ(g_writes, 3 + 1 + 2 + 2);
    // The header's page 0; the body's pages, from the directory behind the header to the image's end.
    EXPECT_EQ(g_journal, (std::vector<UNS32>{0, sysfw::I2C_MIRROR_BYTES / 64 - 1, 0}));
  }
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  EXPECT_FALSE(AnyFrom(Diagnoses(b), 13));
  EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
  EXPECT_EQ(sysfw::DthCheckImage(v, 0xCA17, b.Cells().data()), sysfw::EnDthImage::Valid);
  EXPECT_EQ(U32(b.Cells(), OffsetOf(b.Cells(), IdS(15))), 3u);
  if (!GetParam().refuse) sysfw::stParameter.pstHwIf->pfWrFunc = g_pfWrite;
}

INSTANTIATE_TEST_SUITE_P(RestoreBoard, MigrationRewrite,
                         ::testing::Values(WriteFault{"DriverBusyTwice", 2, false},
                                           WriteFault{"DriverRefuses", 0, true}),
                         [](const auto& i) { return std::string(i.param.what); });

TEST(RestoreBoard, FittingAndRemovingTheSafetyCardKeepsTheSharedValues) {
  const std::string dir = StateDir();
  const auto& n76 = V(sysfw::EnDthVariant::N76);
  const auto& n77 = V(sysfw::EnDthVariant::N77);
  // A stored parameter only the variant with the card has.
  std::uint32_t only77 = 0;
  for (unsigned i = 0; i < sysfw::DthParameterCount(*n77.pstParameterListe) && only77 == 0; ++i) {
    const std::uint32_t id = n77.pstParameterListe->uw_listele[i];
    if (n77.pstNormBlk[i].st_manag.b_idtyp() == sysfw::IDTYP_RAM &&
        sysfw::DthFindInList(*n76.pstParameterListe, id) == sysfw::DTH_NOT_FOUND)
      only77 = id;
  }
  ASSERT_NE(only77, 0u);
  {
    DbBoard b(dir, 0x20, true);  // with the card
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(sysfw::pstDthActive, &n77);
    ASSERT_EQ(b.client->Write(IdS(15), 3, 2).code, 0);
    b.board->SaveState();
  }
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "card fitted again" : "card removed");
    DbBoard b(dir, 0x20, card);
    ASSERT_TRUE(b.Start());
    const auto& v = card ? n77 : n76;
    EXPECT_EQ(sysfw::pstDthActive, &v);
    EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
    EXPECT_EQ(b.client->Read(IdS(15)).value, 3);
    // Every stored parameter of the variant has its entry.
    std::uint32_t stored = 0;
    for (unsigned i = 0; i < sysfw::DthParameterCount(*v.pstParameterListe); ++i) {
      if (!sysfw::DthIsStored(v.pstNormBlk[i])) continue;
      ++stored;
      EXPECT_NE(sysfw::DthRamIndex(v.pstParameterListe->uw_listele[i]), sysfw::DTH_NOT_FOUND);
    }
    EXPECT_EQ(sysfw::DthRamIndex(only77) != sysfw::DTH_NOT_FOUND, card);
    if (card) {
      const std::uint16_t i = sysfw::DthFindInList(*n77.pstParameterListe, only77);
      EXPECT_EQ(*sysfw::DthRamValue(only77, 0), n77.pstNormBlk[i].u_dat.sl_datum);
    }
    const auto d = Diagnoses(b);
    EXPECT_FALSE(AnyFrom(d, 3));
    EXPECT_FALSE(AnyFrom(d, 13));
    // The image is rewritten in the layout of the running variant.
    ASSERT_TRUE(
        b.board->RunUntil([&] { return sysfw::DthCheckImage(v, 0xDA17, b.Cells().data()) == sysfw::EnDthImage::Valid; },
                          sim::Seconds(20), sim::Ms(50)));
    EXPECT_EQ(U16(b.Cells(), 2), stored);
    b.board->SaveState();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db_test
