// Service-command statechart: empty step until built.
#pragma once

namespace ctlfw {

void SCmdDoStep();

}  // namespace ctlfw
