// The start-up sequence, the bodies of the time slices and the background
// loop body, and the free-running tick counters other code uses as time bases.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS16 uwTktZlr1ms;     // +1 per 1 ms slice
extern UNS16 uw_tktzlr25;     // +1 per 250 us slice
extern UNS16 uw_tktzlr05;     // +1 per second 250 us slice
extern UNS16 uwZaehler100ms;  // 5 ms slices 0..19
extern UNS16 uwTktZlr100ms;   // +1 per 100 ms

void InitSystem();
void Time62us();
void Time125us();
void Time250us();
void Time1ms();
void Time5ms();
// One pass of the background loop: true when any of its steps did anything.
bool Asynchronous();
// After a pass that did nothing, the passes just like it that the loop took
// in the same step (Platform_LoopIdle): what they would have counted.
void AsynchronousIdle(UNS32 passes);

}  // namespace ctlfw
