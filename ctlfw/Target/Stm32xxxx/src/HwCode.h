// Hardware codes of the power unit, the control board and the option.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct HwcTabElItem {
  UNS16 uwType;
  UNS16 uwRevision;
  UNS16 uwLevel;  // upper bound of the analog code level of this row
};

struct HwcTabItem {
  UNS16 LevelNo;  // number of rows
  const HwcTabElItem* pTabEl;
};

struct HwcInfoItem {
  UNS16 uwType;
  UNS16 uwRevision;
};

extern HwcTabItem HwcTabP, HwcTabC, HwcTabOpt;
extern HwcInfoItem HwcInfoP, HwcInfoC;

void HwCodeInit();
void HwCodeDoStep();

}  // namespace ctlfw
