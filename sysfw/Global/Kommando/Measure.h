// Touch-probe measurement.
#pragma once

namespace sysfw {
void MesstasterGetPositions();
void QDX_Measure(void* pvModulDir);
}  // namespace sysfw
