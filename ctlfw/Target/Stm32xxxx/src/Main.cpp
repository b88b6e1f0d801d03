#include "Target/Stm32xxxx/src/Main.h"

#include "Target/Stm32xxxx/src/TimeAction.h"
#include "common/types.h"
#include "platform/wait.h"

namespace ctlfw {

void main() {
  InitSystem();
  for (;;) {
    if (Asynchronous()) {
      Platform_LoopPass();
    } else if (const UNS32 n = Platform_LoopIdle()) {
      // A pass that did nothing: the passes after it find the same until
      // an interrupt comes, and the platform may take them at once.
      AsynchronousIdle(n);
    }
  }
}

}  // namespace ctlfw
