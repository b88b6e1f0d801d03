// The parameters that go with the board's motor encoder.
#pragma once
#include <span>
#include <vector>

#include "sim/rigs/default_params.h"
#include "sim/parts/encoder.h"

namespace sim {

// The parameter set of a board with this encoder: `set` with the encoder's
// own rows (its type in P-0-0185; for the sin/cos encoder its periods in
// P-0-0008 and the motor-encoder ratio 1:1 in P-0-0192/0193).
std::vector<DefaultParam> WithEncoderParameters(std::span<const DefaultParam> set, const EncoderParams& p);

}  // namespace sim
