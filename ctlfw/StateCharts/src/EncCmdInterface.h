// Encoder memory command interface: a mailbox of six channels through which
// other code asks the encoder-memory charts to work, and the chart that
// serves it in the background loop.
#pragma once
#include "common/types.h"

namespace ctlfw {

constexpr UNS16 ENC_CMD_CHANNELS = 6;
// Channel values: 0 free, 0x8000 allocated, 1 running, 2 done, 3 failed;
// anything else is a command code waiting.
constexpr UNS16 ENC_CH_FREE = 0, ENC_CH_ALLOC = 0x8000, ENC_CH_RUN = 1, ENC_CH_DONE = 2, ENC_CH_FAILED = 3;
// Command codes.
constexpr UNS16 ENC_CMD_RD_MDB = 17, ENC_CMD_RD_ADB = 18, ENC_CMD_RD_MDB2 = 19, ENC_CMD_WR_MDB = 20,
                ENC_CMD_WR_ADB = 21, ENC_CMD_GET_DATA = 22;
extern UNS16 uwCmdChannel[ENC_CMD_CHANNELS];
extern UNS16 uwCmdChannelNum;

void ResetCmdChannals();
// A channel 1 to 5 marked allocated, or 0 when none is free.
UNS16 GetCmdChannel();
// 0 posted, 1 refused (the channel is not allocated).
UNS16 SetCmd(UNS16 uwCh, UNS16 uwcmd);
UNS16 GetCmdStatus(UNS16 uwCh);
void ClrCmd(UNS16 uwCh);
// Background pass: true when it did anything (false: the wait with no command written).
bool EncCmdInterfaceDoStep();

}  // namespace ctlfw
