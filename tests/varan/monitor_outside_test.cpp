// The memory monitor from a VARAN manager's service channel (SoE in the
// client's mailboxes): every row refused with the Sercos code of the
// database's answer, and nothing written.
#include "tests/ecat/monitor_rows.h"
#include "tests/varan/varan_board.h"

namespace {

using namespace varan_test;
using namespace monitor_test;

// An SoE mailbox: opcode and value element, the IDN, the data.
Bytes Soe(std::uint8_t op, std::uint16_t idn, const Bytes& data = {}) {
  Bytes b{op, 0x40, std::uint8_t(idn), std::uint8_t(idn >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return Mbx(5, b);
}
constexpr std::uint16_t kIdnAddress = 0x8000 | 1378, kIdnData = 0x8000 | 1379;

TEST(VaranMonitor, TheServiceChannelIsRefusedAndNothingChanges) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  b.manager->RequestState(2);
  ASSERT_TRUE(b.manager->WaitState(2, sim::Seconds(3)));
  ASSERT_TRUE(Quiet(*b.board));
  const Kept before = Kept::Of(*b.board);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    Bytes v(4);
    PutLe32(v, 0, r.address);
    auto a = b.manager->Mailbox(Soe(3, kIdnAddress, v), sim::Seconds(2));
    ASSERT_TRUE(a);
    ASSERT_EQ((*a)[6] & 0x17, 4) << "the address is taken";
    a = b.manager->Mailbox(r.write ? Soe(3, kIdnData, {0x34, 0x12}) : Soe(1, kIdnData), sim::Seconds(2));
    ASSERT_TRUE(a);
    ASSERT_GE(a->size(), 12u);
    EXPECT_EQ((*a)[6] & 0x10, 0x10) << "an error response";
    EXPECT_EQ((*a)[10] | (*a)[11] << 8, SercosCode(r));
    EXPECT_TRUE(Kept::Of(*b.board) == before);
  }
}

}  // namespace
