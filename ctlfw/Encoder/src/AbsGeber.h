// Absolute-encoder framework: empty background step until built.
#pragma once

namespace ctlfw {

void Multiply();

}  // namespace ctlfw
