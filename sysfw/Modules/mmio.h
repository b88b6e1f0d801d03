// Pin multiplexing of the netX 51.
#pragma once
#include "common/types.h"

namespace sysfw {

struct MMIO_CONFIG_T {
  UNS08 bMmio;
  UNS08 bFunction;
  BOOLEAN fInvertIn;
  BOOLEAN fInvertOut;
};
void mmio_config();

}  // namespace sysfw
