// The oscilloscope module: a tool configures it through a configuration
// list (P-0-1272 or P-0-1349), commands it through P-0-1271 and reads the
// record through P-0-1274 (normal recorder) or P-0-0377..0380 (fast ring).
// The normal recorder samples up to eight sysfw signals in the 250 µs slot
// with level and edge triggers and a pre-trigger; the fast recorder takes
// the four sample groups ctlfw sends every 250 µs (SystemCommand's
// actual-value copy calls FastSyncOszci).
#pragma once
#include <cstddef>

#include "common/types.h"

namespace sysfw {

constexpr UNS32 OSC_FAST_WORDS = 131072;  // fast ring
constexpr UNS16 OSC_FAST_CHANNELS = 4;
constexpr UNS16 OSC_FAST_SAMPLES = 4;  // 16-bit samples per channel and cycle
constexpr UNS32 OSC_LOGGER_WORDS = 32752;
constexpr UNS16 OSC_BUFFER_WORDS = 32000;  // normal buffer
constexpr UNS16 OSC_CHANNELS = 8;

// ubState bits.
constexpr UNS08 OSC_STATE_STARTED = 0x01;
constexpr UNS08 OSC_STATE_PRETRIGGER = 0x02;
constexpr UNS08 OSC_STATE_TRIGGERED = 0x04;
constexpr UNS08 OSC_STATE_COMPLETE = 0x08;
constexpr UNS08 OSC_STATE_ERROR = 0x10;
constexpr UNS08 OSC_STATE_ASYNC = 0x20;
constexpr UNS08 OSC_STATE_RUNNING = 0x40;

// uwReadMode bits.
constexpr UNS16 OSC_MODE_READ_TYPE = 0x000F;
constexpr UNS16 OSC_MODE_FAST = 0x0003;  // in bits 0-1
constexpr UNS16 OSC_MODE_CONT = 0x0010;
constexpr UNS16 OSC_MODE_ALL_TRIGGERS = 0x0100;
constexpr UNS16 OSC_MODE_ASYNC = 0x0200;
constexpr UNS16 OSC_MODE_LOGGER = 0x0400;

// Trigger condition bits.
constexpr UNS08 OSC_TRIG_RISING = 0x01, OSC_TRIG_FALLING = 0x02, OSC_TRIG_HOLD = 0x04, OSC_TRIG_PULSE = 0x08,
                OSC_TRIG_EXTERNAL = 0x10, OSC_TRIG_NO_STORE = 0x20;

// Commands of P-0-1271.
constexpr UNS16 OSC_CMD_START = 1, OSC_CMD_STOP = 2, OSC_CMD_TRIGGER = 4, OSC_CMD_START_TRIGGERED = 5,
                OSC_CMD_RESET = 8;

constexpr UNS32 ID_OSC_CONTROL = 34039, ID_OSC_CONFIG = 34040, ID_OSC_VALUES = 34041, ID_OSC_DATA = 34042,
                ID_OSC_CONFIG2 = 34117, ID_OSC_FAST1 = 33145, ID_OSC_LEN = 34284;

struct ST_CHANNEL_CONF {
  UNS32 ulSignalCode;       // parameter of the signal, 0 = free
  BOOLEAN boStoreDis;       // triggers but is not stored
  const UNS16* puwAddress;  // the signal (fast recorder: the first of the channel's four samples)
  UNS08 ubSignalType;       // 1 16 bits, 2 32 bits, 3 one bit of a status word
  UNS16 uwShift;            // bit of type 3
  UNS16 uwWordLen;          // type 3: 1 a 16-bit word, else 32 bits
  SGN32 slTriggerLevel;
  UNS08 ubTriggerCondition;
  UNS16 uwTriggerTime;
  UNS16 uwTimeCount;
  UNS08 ubTriggerState;
  UNS08 ubTriggerPrev;
  SGN32 slActualValue;  // last sample
  SGN32 slEdgeCheck;    // the sample before it
};
struct ST_LOGGER {
  UNS16 uwErstemal;
  UNS16 uwBitMerk;   // overrun seen
  UNS16 uw_ESZ_ALT;  // write index at the last read
  UNS16* pBuffAnf;
  UNS32 ulSize;    // words
  UNS16 uw_E_S_Z;  // write index
  UNS16 uw_A_L_Z;  // read index
};
struct ST_OSC {
  UNS08 ubTimeGrid;
  UNS08 ubTriggersMode;  // 1 all triggers must hold
  UNS16 uwBigGrid;
  UNS16 uwTimeBase;  // sample period in 250 µs ticks
  UNS16 uwTimeBaseInit;
  UNS16 uwBaseCounter;
  UNS08 ubGlobalTask;
  UNS16 uwReadMode;
  UNS16 ubTriggersState;
  UNS16 uwTriggersMask;
  BOOLEAN boTriggersEnable;
  UNS08 ubTriggerPosition;  // pre-trigger in percent
  UNS08 ubAsync;
  UNS32 puwTrigger;  // write index (words) at the trigger
  UNS08 ubState;
  UNS08 ubErrorCode;
  UNS32 puwBufferEnd;  // words in use
  UNS16 uwPostSamples;
  UNS32 puwBuffer;  // write index (words)
  UNS16 uwPostCounter;
  UNS08 ubSampleSize;  // bytes per sample of the stored channels
  UNS16 uwBlockSize;
  BOOLEAN boStopStoring;
  UNS16 uwReadoutCount;
  UNS32 puwReadout;  // read index (words)
  UNS08 ubReadType;
  UNS08 ubContMode;
  UNS08 ubTasks[17];
  UNS16 uwCounter;
  ST_CHANNEL_CONF stChannels[OSC_CHANNELS];
  UNS16 uwBufferSize;        // bytes in use
  UNS32 puwTriggerPosition;  // pre-trigger threshold (words); fast recorder: pre-trigger words
  UNS08 ubExtTriggCfg;
  UNS08 ubExtTriggShift;
  UNS08 ubManualTrigger;
  UNS16 uwEnabFastRead;
  // Fast recorder.
  UNS16* pFastbuffer;  // write position in the fast ring
  UNS16* puwFastStop;  // where the recording ends once triggered, null before
  BOOLEAN boFastStopLatched;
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
// SystemCommand's fast scope layout: sample group g (four 16-bit samples) in ctlfw's status blocks.
const UNS16* SysFastGroup(UNS16 uwGroup);
void QDX_Oszilloskop(void* pvModulDir);

// What the report shows of the oscilloscope.
struct ST_OSC_STATE {
  BOOLEAN boInit;
  UNS08 ubState;
  UNS08 ubErrorCode;
  UNS16 uwReadMode;
  UNS16 uwTimeBase;
  UNS16 uwCounter;
  UNS16 uwChannels;
};
void OscState(ST_OSC_STATE* pst);

}  // namespace sysfw
