// Option interface: empty option steps until the option core is built.
#pragma once

namespace ctlfw {

void OptBaseInit();
void OptDoStep250us();
void OptDoStep1ms();
void OptDoStepAsync();
void OptClearError();

}  // namespace ctlfw
