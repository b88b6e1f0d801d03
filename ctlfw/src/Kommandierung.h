// Command channel: the slice entries and the monitor record, until the
// channel is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_MONITOR {
  UNS16 uwKmdCase;
  UNS16 uwBaFlag;  // 1: a mode change was acknowledged, phase 2 follows CMD_SWG
  UNS16 uwHlCase;  // state of the run-up
};
extern ST_MONITOR stMonitor;

void Kommandierung();
void SetVersionsKennung();
void ClearId32919();

}  // namespace ctlfw
