// The checks of an element write, in their order, with their answer codes.
#include <gtest/gtest.h>

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"

using namespace sysfw;

// Calls DthCheckWrite directly on the N75 variant's tables, one request per row, so no running
// board is needed.
TEST(WriteCheck, RefusalsInOrder) {
  const ST_DTH_VARIANT& v = stDthVariants[static_cast<unsigned>(EnDthVariant::N75)];
  ST_SCALING rows[EN_SCAL_MAX] = {};  // nothing scaled
  struct Row {
    const char* what;
    UNS16 typ, set, element;
    UNS32 id;
    SGN32 value;
    BOOLEAN temp, noProtect;
    EnDthWriteStep step;
    SGN16 code;
  };
  // Neighbouring rows change one field to pin the order. Value 9 is above the maximum of S-0-0015,
  // yet in set 2 it is ignored with code 0, so the set rule comes before the limits; the same
  // write with temp = 1 does reach them and gives -21.
  constexpr Row cases[] = {
      {"S-0-0015 = 6", 0, 0, 7, IdS(15), 6, 0, 0, EnDthWriteStep::Store, 0},
      {"S-0-0015 above its maximum 7", 0, 0, 7, IdS(15), 9, 0, 0, EnDthWriteStep::Refused, -21},
      {"S-0-0001 below its minimum 250", 0, 0, 7, IdS(1), 200, 0, 0, EnDthWriteStep::Refused, -22},
      {"element 3", 0, 0, 3, IdS(15), 6, 0, 0, EnDthWriteStep::Refused, -15},
      {"parameter type 2", 2, 0, 7, IdS(15), 6, 0, 0, EnDthWriteStep::Refused, -15},
      {"unknown identifier", 0, 0, 7, IdP(1700), 6, 0, 0, EnDthWriteStep::Refused, -17},
      {"drive-global, set 2", 0, 2, 7, IdS(15), 9, 0, 0, EnDthWriteStep::Ignored, 0},
      {"drive-global, set 2, temporary", 0, 2, 7, IdS(15), 9, 1, 0, EnDthWriteStep::Refused, -21},
      {"per set, set 4", 0, 4, 7, IdS(80), 1, 0, 0, EnDthWriteStep::Refused, -18},
      {"write-protected", 0, 0, 7, IdS(254), 1, 0, 0, EnDthWriteStep::Refused, -23},
      {"write-protected, exception armed", 0, 0, 7, IdS(254), 1, 0, 1, EnDthWriteStep::Store, 0},
      {"signed 4-byte above", 0, 1, 7, IdS(36), 300000001, 0, 0, EnDthWriteStep::Refused, -21},
      {"signed 4-byte below", 0, 1, 7, IdS(36), -300000001, 0, 0, EnDthWriteStep::Refused, -22},
      {"signed 2-byte -1", 0, 1, 7, IdS(80), -1, 0, 0, EnDthWriteStep::Store, 0},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row because the check writes to it: an armed exception is cleared in the
    // request itself.
    ST_DTH_WRITE_CHECK req{c.typ, c.set, c.element, c.id, c.value, 1, c.temp, c.noProtect};
    const ST_DTH_WRITE_RESULT r = DthCheckWrite(v, rows, &req);
    // Both are compared, since Store and Ignored share code 0 and only the step tells them apart.
    EXPECT_EQ(r.enStep, c.step);
    EXPECT_EQ(r.swCode, c.code);
    if (c.noProtect) {
      EXPECT_EQ(req.boNoWriteProtect, 0u);  // the exception is used up
    }
  }
  // The texts are padded with blanks to 25 characters, so the trailing blanks are part of the
  // comparison.
  EXPECT_STREQ(DthResultText(-21), "Parameter zu gross       ");
  EXPECT_EQ(std::strlen(DthResultText(-17)), 25u);
  EXPECT_STREQ(DthResultText(-3), "Systemdiagnose           ");
}
