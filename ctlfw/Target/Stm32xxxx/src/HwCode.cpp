/*
 * Fills in type and revision from constant tables: the power unit takes its first row, the control
 * board the row picked by its measured level. HwCodeInit must come first; until then the zeroed
 * tables have no rows and HwCodeDoStep changes nothing.
 */
#include "Target/Stm32xxxx/src/HwCode.h"

#include <array>

#include "Target/Stm32xxxx/src/AdWandler.h"

namespace ctlfw {

namespace {
constexpr std::array<HwcTabElItem, 1> cHwcTabP = {{{0, 0, 65535}}};
constexpr std::array<HwcTabElItem, 1> cHwcTabC = {{{0, 0, 65535}}};
constexpr std::array<HwcTabElItem, 1> cHwcTabOpt = {{{0, 0, 65535}}};
}  // namespace

HwcTabItem HwcTabP, HwcTabC, HwcTabOpt;
HwcInfoItem HwcInfoP, HwcInfoC;

void HwCodeInit() {
  HwcTabP = {static_cast<UNS16>(cHwcTabP.size()), cHwcTabP.data()};
  HwcTabC = {static_cast<UNS16>(cHwcTabC.size()), cHwcTabC.data()};
  HwcTabOpt = {static_cast<UNS16>(cHwcTabOpt.size()), cHwcTabOpt.data()};
}

void HwCodeDoStep() {
  if (HwcTabP.LevelNo > 0) {
    HwcInfoP.uwType = HwcTabP.pTabEl[0].uwType;
    HwcInfoP.uwRevision = HwcTabP.pTabEl[0].uwRevision;
  }
  if (HwcTabC.LevelNo > 0) {
    // The board's code level is the first regular conversion (channel 5).
    const UNS16 uwLevel = static_cast<UNS16>(ulAdcReg[0] & 0xFFFF);
    for (UNS16 i = 0; i < HwcTabC.LevelNo; ++i) {
      const HwcTabElItem& row = HwcTabC.pTabEl[i];
      // The first match wins, so rows must stand in ascending order of bound; a bound of 65535
      // takes every 16-bit level, 3000 as well as 65535.
      if (row.uwLevel >= uwLevel) {
        HwcInfoC.uwType = row.uwType;
        HwcInfoC.uwRevision = row.uwRevision;
        HwcTabC.pTabEl = &row;
        break;
      }
    }
  }
}

}  // namespace ctlfw
