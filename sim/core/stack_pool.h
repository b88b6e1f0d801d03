#pragma once

#include <cstddef>

namespace sim {

// Fibre stacks, kept mapped between contexts: a board powered on again makes
// all its contexts anew, and mapping, unmapping and faulting in their stacks
// each time costs more than the run. A stack handed out reads zero in full,
// as a freshly mapped one does. Aborts when no memory is left.
char* AcquireStack(std::size_t bytes);
// Takes back a stack from AcquireStack (its red zones cleared by the caller).
void ReleaseStack(char* stack, std::size_t bytes);

}  // namespace sim
