// Option interface: empty option steps until the option core is built.
#pragma once

namespace ctlfw {

void OptBaseInit();
void OptDoStep250us();
void OptDoStep1ms();
void OptDoStepAsync();
// Binds the option's outputs (or the link blocks when no option is active).
void OptConnect();
void OptReset();
void OptClearError();

}  // namespace ctlfw
