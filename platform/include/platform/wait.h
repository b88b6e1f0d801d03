// The wait hook. Every busy or delay loop of the firmware calls it once per
// pass: on the host it lets a little virtual time pass and takes pending
// interrupts; on the real chip it does nothing.
#pragma once

#include <cstdint>

#if defined(DRIVE_TARGET)
inline void Platform_WaitHook() {}
inline void Platform_LoopPass() {}
inline std::uint32_t Platform_LoopIdle() { return 0; }
#else
// A few hundred nanoseconds of a polling loop.
void Platform_WaitHook();
// One pass of a background (main) loop: a few microseconds.
void Platform_LoopPass();
// A background-loop pass that did nothing (no register access, no change
// the passes after it could see): those passes find the same until an
// interrupt or another part of the board changes something, so the host may
// take them in the same step. Returns how many passes after this one it
// took (0 on the chip, where each pass runs by itself).
std::uint32_t Platform_LoopIdle();
#endif
