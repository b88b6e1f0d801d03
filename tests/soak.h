// Spans of the long board runs (CTest label soak): the whole span in the
// optimised soak build (preset soak, DRIVE_SOAK), a shorter run of the same
// path in the sanitizer build.
#pragma once
#include "sim/core/time.h"

namespace soak {

#if defined(DRIVE_SOAK)
inline constexpr bool kFull = true;
#else
inline constexpr bool kFull = false;
#endif

constexpr sim::Time Span(sim::Time full, sim::Time sanitized) { return kFull ? full : sanitized; }

}  // namespace soak
