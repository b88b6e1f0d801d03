// Entry of ctlfw after the reset handler.
#pragma once

namespace ctlfw {

// The start-up sequence once, then the background loop for ever.
[[noreturn]] void main();

}  // namespace ctlfw
