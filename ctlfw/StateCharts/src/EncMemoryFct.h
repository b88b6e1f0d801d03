// Encoder memory: the RAM images of the motor and user data blocks that
// sysfw reads and writes as the list parameters P-0-0073 and P-0-0074.
#pragma once
#include "common/SpiLink.h"
#include "common/types.h"

namespace ctlfw {

constexpr UNS16 ENC_MEM_LIST_WORDS = 70;
// List header of two words (current and maximum length in bytes), then the block words.
extern UNS16 uwMotorList[ENC_MEM_LIST_WORDS];
extern UNS16 uwUserList[ENC_MEM_LIST_WORDS];

// Addresses of the data blocks in the encoder memory (set by the encoder configuration).
void InitMdbDataAdr();
void ClearMotorList();
void ClearUserList();
UNS16* ReadMotorList();
UNS16* ReadUserList();
// The end of a list write of P-0-0073 / P-0-0074 (the command block that
// carries index 0xFFFF): 0 done, 1 busy, 2 failed.
UNS16 WriteMotorList(const UN_PARA& unBlock);
UNS16 WriteUserList(const UN_PARA& unBlock);

}  // namespace ctlfw
