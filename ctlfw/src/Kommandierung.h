// Command channel: the slice entries until the channel is built.
#pragma once

namespace ctlfw {

void Kommandierung();
void SetVersionsKennung();
void ClearId32919();

}  // namespace ctlfw
