// The bus option interface: the option the bus type selects starts when the
// board shows its fieldbus ports fitted (HIF PIO line PIO_FELDBUS0), as the
// firmware finds out for itself on the chip.
#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Secure.h"
#include "Modules/HwAbstraction.h"
#include "kern_fixture.h"

namespace {

using namespace sysfw;
using namespace kern_test;

// The name of the directory entry after the built-in ones (nullptr: none).
const char* FirstOptionModule(UNS32 ulBuiltIn) {
  return stModulDirectory.ulCount > ulBuiltIn ? stModulDirectory.stModulEntry[ulBuiltIn].cName : nullptr;
}

TEST_F(KernTest, TheBusOptionStartsWhenTheBoardShowsItsPortsFitted) {
  struct Row {
    bool fitted;
    UNS16 uwBusTyp;
    const char* first;  // the first option module registered
  };
  const Row rows[] = {
      {true, 0, "ETC_AlM"}, {true, BUS_TYP_VARAN, "ETC_AlM"}, {true, BUS_TYP_COE, "SoE_CtrlM"}, {true, 3, "ETC_AlM"},
      {false, 0, nullptr},  {false, BUS_TYP_COE, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fitted ? "fitted" : "not fitted") + ", bus type " + std::to_string(r.uwBusTyp));
    SGN16 swResult = -100;
    const char* first = nullptr;
    UNS32 ulBuiltIn = 0;
    Run([&] {
      // PIO_FELDBUS0 is bit 0 of the HIF PIO's second word.
      chip->hifPio.SetInputs(1, r.fitted ? 1u << (PIO_FELDBUS0 - 64) : 0u);
      stApi.uwBusTyp = r.uwBusTyp;
      ulBuiltIn = stModulDirectory.ulCount;
      swResult = OptIfInit();
      first = FirstOptionModule(ulBuiltIn);
    });
    EXPECT_EQ(swResult, 0);
    if (r.first == nullptr) {
      EXPECT_EQ(first, nullptr);
    } else {
      ASSERT_NE(first, nullptr);
      EXPECT_STREQ(first, r.first);
    }
  }
}

}  // namespace
