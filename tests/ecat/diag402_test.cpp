// The CiA 402 diagnostics on a CoE board: the code of each source's table,
// the emergency in the mailbox for a report filed on the board (with the
// predefined error field 0x1003), the clearing emergency after the error
// reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Global/Kommunikation/Profile/Diagnostic402.h"
#include "Global/System/Modules/SysError.h"
#include "common/ErrorSources.h"
#include "tests/ecat/coe_sdo.h"

namespace {

TEST(Diagnostic402, TheCodeOfEachSourcesTable) {
  struct Row {
    std::uint32_t source, code;
    std::uint16_t cia;
  } const rows[] = {
      {ERR_SRC_DTH, 0, 0x6320},   {ERR_SRC_DTH, 1, 0xFF00},   {ERR_SRC_DTH, 5, 0x6320},      {ERR_SRC_DTH, 16, 0xFF00},
      {ERR_SRC_AZ, 0, 0xFF00},    {ERR_SRC_AZ, 35, 0x3210},   {ERR_SRC_AZ, 91, 0x4410},      {ERR_SRC_AZ, 92, 0xFF00},
      {ERR_SRC_AW, 14, 0x8611},   {ERR_SRC_AW, 58, 0x7122},   {ERR_SRC_AW, 62, 0xFF12},      {ERR_SRC_BAV, 1, 0x6100},
      {ERR_SRC_BAV, 176, 0x6320}, {ERR_SRC_BAV, 177, 0xFF00}, {ERR_SRC_SEEP, 20, 0x5530},    {ERR_SRC_SEEP, 23, 0xFF00},
      {ERR_SRC_KMD, 1, 0xFF00},   {ERR_SRC_KMD, 2, 0x8500},   {ERR_SRC_BUS, 150, 0xFF00},    {ERR_SRC_BUS, 200, 0x3220},
      {ERR_SRC_BUS, 204, 0x7111}, {ERR_SRC_OS, 21, 0xFF00},   {ERR_SRC_AZ, 0x10023, 0x3210},
  };
  for (const Row& r : rows) EXPECT_EQ(sysfw::Diag402Code(r.source, r.code), r.cia) << r.source << "/" << r.code;
}

// Emergencies as the master reads them from the mailbox.
struct Emcy {
  std::uint16_t code;
  std::uint8_t reg;
  std::vector<std::uint8_t> man;
  bool operator==(const Emcy&) const = default;
};
std::vector<Emcy> ReadEmergencies(sim::EcatMaster& m) {
  std::vector<Emcy> v;
  sim::EcatMaster::Mailbox box;
  while (m.MbxRead(box, sim::Ms(100))) {
    if (box.type != 3 || box.data.size() < 10 || (box.data[1] >> 4) != 1) continue;
    v.push_back(
        {std::uint16_t(box.data[2] | box.data[3] << 8), box.data[4], {box.data.begin() + 5, box.data.begin() + 10}});
  }
  return v;
}

TEST(Diagnostic402, ReportsAreSentAsEmergenciesAndTheResetClears) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  ReadEmergencies(*b.master);  // what the start filed
  auto reset = [&] {
    std::vector<std::uint8_t> m(28, 0);
    m[0] = 0;
    m[1] = 1;  // version 256
    m[12] = 1;
    m[20] = 8;
    m[24] = 2;  // DIAG_ERR_RESET
    return b.Client().Request("Diagnostic", m).code;
  };
  reset();  // without the control processor the reset answers -4, its event comes
  b.RunFor(sim::Ms(100));
  ReadEmergencies(*b.master);
  ASSERT_TRUE(b.Client().Call([] { sysfw::QDX_SetError(ERR_SRC_BUS, 204, ERR_CLASS_BUS_ERROR, 0x1234, 0, 0, 0); }));
  b.RunFor(sim::Ms(50));
  const std::vector<Emcy> first = ReadEmergencies(*b.master);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].code, 0x7111);
  EXPECT_EQ(first[0].reg, 1);
  // The diagnosis number, the low byte of info 1, the class.
  const std::uint16_t nr = std::uint16_t(first[0].man[0] | first[0].man[1] << 8);
  EXPECT_NE(nr, 0);
  EXPECT_EQ(first[0].man[2], 0x34);
  EXPECT_EQ(first[0].man[3] | first[0].man[4] << 8, 512);
  // 0x1003:1 holds the code and the number.
  EXPECT_EQ(b.sdo.UploadU32(0x1003, 1), 0x7111u | std::uint32_t(nr) << 16);
  // The reset: the clearing emergency first, once (the drive without its
  // control processor files its start-up errors again behind it).
  reset();
  b.RunFor(sim::Ms(100));
  const std::vector<Emcy> after = ReadEmergencies(*b.master);
  ASSERT_FALSE(after.empty());
  const Emcy zero{0, 0, {0, 0, 0, 0, 0}};
  EXPECT_EQ(after[0], zero);
  EXPECT_EQ(std::count(after.begin(), after.end(), zero), 1);
}

}  // namespace
