// The serial number of the identity object (0x1018:4) on a CoE drive: the
// device EEPROM image's bytes 22-25 (its words 11 and 12, low word first),
// the number the drive gives as its serial number elsewhere too. A power
// unit whose memory holds none there reads 0, as the factory image does.
#include <gtest/gtest.h>

#include <cstdint>

#include "Global/System/Data/globdat.h"
#include "tests/ecat/coe_sdo.h"

namespace {

TEST(CoeIdentity, TheSerialNumberComesFromTheDeviceEeprom) {
  struct Row {
    const char* what;
    bool write;
    std::uint16_t low, high;
    std::uint32_t expect;
  } const rows[] = {
      {"the factory image (no serial number)", false, 0, 0, 0},
      {"a serial number in words 11 and 12", true, 0x5678, 0x1234, 0x12345678u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CoeBench b;
    if (r.write) {
      auto& w = b.board->link->eeprom.words;
      w[11] = r.low;
      w[12] = r.high;
      std::uint16_t sum = 0;
      for (int i = 0; i < sim::DriveEeprom::kChecksumWord; ++i) sum = static_cast<std::uint16_t>(sum + w[i]);
      w[sim::DriveEeprom::kChecksumWord] = sum;
    }
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.sdo.UploadU32(0x1018, 4), r.expect);
    EXPECT_EQ(sysfw::stApi.ulSerialNumber, r.expect);
    const SdoClient::Result all = b.sdo.Upload(0x1018, 0, true);
    ASSERT_EQ(all.abort, 0u);
    ASSERT_EQ(all.data.size(), 18u);
    EXPECT_EQ(SdoClient::Get32(all.data, 14), r.expect);
  }
}

}  // namespace
