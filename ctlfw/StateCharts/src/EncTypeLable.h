// Encoder type label: empty step until built.
#pragma once

namespace ctlfw {

void EncTypeLableDoStep();

}  // namespace ctlfw
