#include "Options/OptionCore/src/OptionCore.h"

namespace ctlfw {

void OptBaseInit() {}
void OptDoStep250us() {}
void OptDoStep1ms() {}
void OptDoStepAsync() {}
void OptConnect() {}
void OptReset() {}
void OptClearError() {}

}  // namespace ctlfw
