#include "Global/System/Modules/Oszilloskop.h"

#include "Data/ModulData.h"

namespace sysfw {

ST_OSC stOsc;
UNS16 uwFastbuffer[OSC_FAST_WORDS];

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stOszilloskop;

void QDX_Oszilloskop(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stOszilloskop, "Oszilloskop"); }

UNS32 FastTrigPos(UNS32 ulPercent) {
  if (ulPercent > 100) ulPercent = 100;
  return OSC_FAST_WORDS - 16u * (((100u - ulPercent) * OSC_FAST_WORDS) / 1600u);
}

void OscFastStart(const UNS16* const apuwSource[OSC_FAST_CHANNELS], UNS08 ubTriggerPercent) {
  for (UNS16 c = 0; c < OSC_FAST_CHANNELS; c++) stOsc.stChannels[c].puwAddress = apuwSource[c];
  stOsc.puwTriggerPosition = FastTrigPos(ubTriggerPercent);
  stOsc.pFastbuffer = uwFastbuffer;
  stOsc.puwFastStop = nullptr;
  stOsc.boFastStopLatched = 0;
  stOsc.stLogger = {};
  stOsc.ubState = OSC_STATE_STARTED | OSC_STATE_RUNNING;
}

void OscTriggerNow() {
  if ((stOsc.ubState & OSC_STATE_RUNNING) && !(stOsc.ubState & OSC_STATE_TRIGGERED)) {
    stOsc.ubState |= OSC_STATE_TRIGGERED;
  }
}

void OscStop() { stOsc.ubState &= static_cast<UNS08>(~(OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER)); }

// Every 250 µs in the SPI interrupt: sixteen words, four samples of each
// fast channel, into the ring; the trigger latches where the recording ends.
void FastSyncOszci() {
  UNS16* const puwEnd = uwFastbuffer + OSC_FAST_WORDS;
  if (stOsc.pFastbuffer == nullptr || stOsc.pFastbuffer >= puwEnd) stOsc.pFastbuffer = uwFastbuffer;
  if (!(stOsc.ubState & OSC_STATE_RUNNING)) return;
  const UNS32 T = stOsc.puwTriggerPosition;
  if (static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer) >= T) stOsc.ubState |= OSC_STATE_PRETRIGGER;
  bool boJustLatched = false;
  if ((stOsc.ubState & OSC_STATE_TRIGGERED) && !stOsc.boFastStopLatched) {
    // The part after the trigger: the ring less the pre-trigger part.
    const UNS32 ulAt = static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer);
    const UNS32 ulAfter = OSC_FAST_WORDS - T;
    stOsc.puwFastStop = uwFastbuffer + (ulAt + ulAfter) % OSC_FAST_WORDS;
    stOsc.boFastStopLatched = 1;
    boJustLatched = ulAfter != 0;
  }
  if (stOsc.boFastStopLatched && !boJustLatched && stOsc.pFastbuffer == stOsc.puwFastStop) {
    stOsc.ubState |= OSC_STATE_COMPLETE;
    stOsc.ubState &= static_cast<UNS08>(~(OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER));
    stOsc.puwFastStop = nullptr;
    stOsc.boFastStopLatched = 0;
    return;
  }
  for (UNS16 c = 0; c < OSC_FAST_CHANNELS; c++) {
    const UNS16* puwSrc = stOsc.stChannels[c].puwAddress;
    for (UNS16 i = 0; i < OSC_FAST_SAMPLES; i++) *stOsc.pFastbuffer++ = puwSrc != nullptr ? puwSrc[i] : 0;
  }
  if (stOsc.pFastbuffer >= puwEnd) stOsc.pFastbuffer = uwFastbuffer;
  stOsc.stLogger.uw_E_S_Z = static_cast<UNS16>(stOsc.stLogger.uw_E_S_Z + 16);
  if (stOsc.stLogger.uw_E_S_Z > OSC_LOGGER_WORDS) {
    stOsc.stLogger.uw_E_S_Z = 0;
    stOsc.stLogger.uwBitMerk = 1;
  }
}

}  // namespace sysfw
