// Parameter names through the protocol (element 2) on a board of each
// variant, in each language; the language parameter takes effect at the
// next start.
#include <gtest/gtest.h>

#include <ostream>

#include "Global/DataBase/Modules/Dth.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

struct Row {
  const char* variant;
  std::uint8_t hwCode;
  bool card;
  std::uint32_t id;
  const char* names[3];  // German, English, French
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.variant; }

class Names : public ::testing::TestWithParam<Row> {};

TEST_P(Names, InEachLanguageFromTheNextStart) {
  const Row& r = GetParam();
  DbBoard b("", r.hwCode, r.card);
  ASSERT_TRUE(b.Start());
  ASSERT_STREQ(sysfw::pstDthActive->pcName, r.variant);
  auto a = b.client->Read(r.id, 2);
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(a.text, r.names[0]);
  EXPECT_EQ(a.len, 24 + a.text.size() + 1);
  for (std::uint16_t lang : {1, 2}) {
    SCOPED_TRACE(lang);
    ASSERT_EQ(b.client->Write(IdS(265), lang, 2).code, 0);
    // Still the language the board started with.
    EXPECT_EQ(b.client->Read(r.id, 2).text, r.names[lang - 1]);
    ASSERT_TRUE(b.PowerCycle());
    a = b.client->Read(r.id, 2);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.text, r.names[lang]);
  }
  // The language parameter's limit.
  EXPECT_EQ(b.client->Write(IdS(265), 3, 2).code, -21);
}

INSTANTIATE_TEST_SUITE_P(
    DbBoard, Names,
    ::testing::Values(
        Row{"N74", 0x00, false, IdS(15), {"Telegrammart-Par.", "Telegr. type par.", "Par. type de telegramme"}},
        Row{"N74B",
            0x30,
            false,
            IdP(1477),
            {"Abtastzeitpunkt Resolver", "Sampling resolver", "Echantillonnage resolveur"}},
        Row{"N75", 0x10, false, IdP(1475), {"Kommutierungsoffset", "Offset commutation", "Decalage de commutation"}},
        Row{"N76",
            0x20,
            false,
            IdP(426),
            {"Toleranzgrenze Estimator", "Tolerance limit estimator", "Limite de tolerance estimateur"}},
        Row{"N77", 0x20, true, IdP(436), {"Sicheres Passwort", "Safety password", "Mot de passe securite"}}),
    [](const auto& i) { return std::string(i.param.variant); });

}  // namespace
}  // namespace db_test
