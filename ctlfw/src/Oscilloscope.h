// Configuration values and scope data for the link: the copy slots the
// slices call, until the scope copy is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_CONF_PTR {
  void (*pfCopyOszi)();
  void (*pfCopyConf)();
};
union UN_CONF_PTR {
  ST_CONF_PTR stConfPtr;
  struct {
    void (*pfCopyOszi)();
    void (*pfCopyConf)();
  };
};

extern UN_CONF_PTR unConfPtr;
extern void (*pfFastOsciData)();

void FoInit();

}  // namespace ctlfw
