#include "Target/Stm32xxxx/src/Main.h"

#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/wait.h"

namespace ctlfw {

void main() {
  InitSystem();
  for (;;) {
    Asynchronous();
    Platform_LoopPass();
  }
}

}  // namespace ctlfw
