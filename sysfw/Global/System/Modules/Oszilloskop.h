// The oscilloscope module: the state of its fast recorder and the fast copy
// that SystemCommand's actual-value copy calls every 250 µs while the control
// processor sends the fast scope layout. The module's jobs, its normal
// recorder and its parameters come with the module itself.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS32 OSC_FAST_WORDS = 131072;  // fast ring
constexpr UNS16 OSC_FAST_CHANNELS = 4;
constexpr UNS16 OSC_FAST_SAMPLES = 4;  // 16-bit samples per channel and cycle
constexpr UNS32 OSC_LOGGER_WORDS = 32752;

// ubState bits.
constexpr UNS08 OSC_STATE_STARTED = 0x01;
constexpr UNS08 OSC_STATE_PRETRIGGER = 0x02;
constexpr UNS08 OSC_STATE_TRIGGERED = 0x04;
constexpr UNS08 OSC_STATE_COMPLETE = 0x08;
constexpr UNS08 OSC_STATE_ERROR = 0x10;
constexpr UNS08 OSC_STATE_RUNNING = 0x40;

struct ST_CHANNEL_CONF {
  UNS32 ulSignalCode;       // parameter of the signal, 0 = free
  const UNS16* puwAddress;  // fast recorder: the first of the channel's four samples
};
struct ST_LOGGER {
  UNS16 uwBitMerk;  // overrun seen
  UNS16 uw_E_S_Z;   // write index
  UNS16 uw_A_L_Z;   // read index
};
struct ST_OSC {
  UNS08 ubState;
  UNS32 puwTriggerPosition;  // fast recorder: pre-trigger words
  UNS16* pFastbuffer;        // write position in the fast ring
  UNS16* puwFastStop;        // where the recording ends once triggered, null before
  BOOLEAN boFastStopLatched;
  ST_CHANNEL_CONF stChannels[8];
  ST_LOGGER stLogger;
};
extern ST_OSC stOsc;
extern UNS16 uwFastbuffer[OSC_FAST_WORDS];

// Pre-trigger part of the fast ring in words, whole cycles of 16 words.
UNS32 FastTrigPos(UNS32 ulPercent);
// Starts the fast recorder with its channel sources (start command with read type 3).
void OscFastStart(const UNS16* const apuwSource[OSC_FAST_CHANNELS], UNS08 ubTriggerPercent);
// Trigger now (command 4).
void OscTriggerNow();
// Stop (command 2).
void OscStop();

void FastSyncOszci();
void QDX_Oszilloskop(void* pvModulDir);

}  // namespace sysfw
