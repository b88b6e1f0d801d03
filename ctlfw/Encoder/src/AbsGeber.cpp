#include "Encoder/src/AbsGeber.h"

namespace ctlfw {

ST_ENCODER_MON stEncoderMon;

void Multiply() {}

}  // namespace ctlfw
