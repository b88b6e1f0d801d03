// Setpoint and actual-value copy between stApi and the link's real-time blocks.
#pragma once

namespace sysfw {
void SysCopySoll();
}  // namespace sysfw
