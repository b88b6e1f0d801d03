// Reading the data blocks from the encoder: command 22 of the encoder
// command mailbox reads the motor block and then the user block into their
// RAM images, checks key and additive checksum of each and records what it
// found. A bad or missing block leaves its image empty; only a line error
// ends the command as failed.
#pragma once
#include "common/types.h"

namespace ctlfw {

// Keys accepted (0 none), checksums found valid, per-block errors (11 user
// checksum, 13 no motor key, 14 motor checksum, or a key or line error).
extern UNS16 uwKeyM, uwKeyU, uwErrorM, uwErrorU, uwError, uwEncMemError;
extern UNS32 ulChecksumM, ulChecksumU;
// The block in work.
extern UNS16 uwDbSize, uwDbKey;
extern UNS32 ulDbAdr, ulDbChecksum;
extern UNS16* pList;

// Command word: 22 start, 1 running, 2 done, 3 failed (uwEncMemError).
constexpr UNS16 ENC_MEM_CMD_RUN = 1, ENC_MEM_CMD_DONE = 2, ENC_MEM_CMD_ERR = 3;
// One state of the chart per call.
void EncMemGetEncoderDataDoStep(UNS16* puwMemCmd);
// Back to waiting (start-up).
void EncMemGetEncoderDataReset();

}  // namespace ctlfw
