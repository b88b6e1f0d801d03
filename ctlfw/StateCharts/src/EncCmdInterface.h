// Encoder memory command interface: empty step until built.
#pragma once

namespace ctlfw {

void EncCmdInterfaceDoStep();

}  // namespace ctlfw
