// Drive initialisation: the record the slices share and the start-up wiring
// entries, until the initialisation is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct ST_GLOBDAT {
  void (*pfPosition1)(EncBaseData_t*);
  void (*pfPosition2)(EncBaseData_t*);
  void (*pfPositionSLS)(EncBaseData_t*);
  void (*pfAdaptLs)();
  UNS16 uwConfZaehl;
  UNS16 uwPwmStatus;
  UNS16 uwFloatFlag;
  UNS16 uwListId;
  UNS16 uwLiwGeber[2];  // per position use: the encoder kind bits
  UNS16 uwHwCode;       // hardware code from sysfw (command case 23)
};

extern ST_GLOBDAT stGlobDat;

void InitModulInput();
void InitModulInputOpt();

}  // namespace ctlfw
