// Maximum-power-point tracking: empty step until built.
#pragma once

namespace ctlfw {

void MppTracking();

}  // namespace ctlfw
