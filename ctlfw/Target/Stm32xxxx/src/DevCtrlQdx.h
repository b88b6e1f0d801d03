// Operation modes, ready graph and run-up: empty steps until they are built.
#pragma once

namespace ctlfw {

void InitBa();
void AwmMain();
void RGraph();
void SystemHochlauf();

}  // namespace ctlfw
