// Absolute-encoder framework: empty background step until built.
#pragma once
#include "common/types.h"

namespace ctlfw {

// The encoder monitor's record: uwDev is the kind of the motor encoder.
struct ST_ENCODER_MON {
  UNS16 uwDev;
};
extern ST_ENCODER_MON stEncoderMon;

void Multiply();

}  // namespace ctlfw
