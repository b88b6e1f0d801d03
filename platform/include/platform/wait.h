// The wait hook. Every busy or delay loop of the firmware calls it once per
// pass: on the host it lets a little virtual time pass and takes pending
// interrupts; on the real chip it does nothing.
#pragma once

#if defined(DRIVE_TARGET)
inline void Platform_WaitHook() {}
inline void Platform_LoopPass() {}
#else
// A few hundred nanoseconds of a polling loop.
void Platform_WaitHook();
// One pass of a background (main) loop: a few microseconds.
void Platform_LoopPass();
#endif
