// Sensorless asynchronous operation: empty step until built.
#pragma once

namespace ctlfw {

void AnisoDetect();

}  // namespace ctlfw
