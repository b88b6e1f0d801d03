// Module "Oszilloskop": the drive's oscilloscope. The database calls the
// module's functions for its parameters (configuration, command, status,
// values, record); a command goes to the module's own task, which lays out
// the buffer and binds the channels; the 250 µs slot samples the channels,
// evaluates the triggers and stores the record; the fast recorder stores
// ctlfw's four sample groups from the SPI interrupt.
#include "Global/System/Modules/Oszilloskop.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "common/ErrorSources.h"

namespace sysfw {

// Two recorders share the state in stOsc: a slow one with up to eight channels and a ring in
// stOszi.puffer, and a fast one with its own ring uwFastbuffer. Configuration writes fill the
// channel table while nothing runs. A start then asks another module about the channels one
// request at a time, works out sizes and trigger positions, builds a chain of store and trigger
// tasks and sets the RUNNING bit, which lets the samplers work. The read functions return a record
// once RUNNING is gone, except in logger mode, where new words are fetched during the recording.
// Errors met on the way are kept in ubState and ubErrorCode.
ST_OSC stOsc;
UNS16 uwFastbuffer[OSC_FAST_WORDS];

namespace {

constexpr UNS16 OSC_ERROR_CODE = 25;
// Task numbers 0 to 7 store channels 0 to 7, 8 to 15 evaluate their triggers, and 16 ends the
// chain.
constexpr UNS08 TASK_END = 16;
// Each stored channel and each edge trigger costs LOAD_ITEM, so eight of them use up one budget.
constexpr UNS32 LOAD_BUDGET = 80, LOAD_ITEM = 10;
// A chain longer than this goes on in the next call: eight stores and eight triggers take four
// calls (5, 5, 5 and 1).
constexpr UNS32 ITEMS_PER_CALL = 5;
constexpr UNS16 LIST_DATA_MAX = 32606;
constexpr SGN16 OSZI_CONTROL = 1;

struct ST_OSZI_CONTROL {
  UNS16 uwControl;
  UNS16 uwReserve;
};
struct ST_MESSAGE_OSZI {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_OSZI_CONTROL stControl;
};
static_assert(sizeof(ST_MESSAGE_OSZI) == 32);

struct ST_MESSAGE_TS {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SET_TS_FUNC stSetTsFunc;
};

// Wire records of the configuration lists (byte-packed, little-endian).
struct __attribute__((packed)) ID34040_COMMON {
  UNS16 uwActLen;
  UNS16 uwMaxLen;
  UNS08 ubTimeBase;
  UNS08 ubTrigPos;
  UNS16 uwModeBits;
  UNS16 uwRes1;
  UNS16 uwBigGrid;
};
struct __attribute__((packed)) ID34040_CHANNEL {
  UNS16 uwSource;
  UNS08 ubTrigTime;
  UNS08 ubChNr;
  UNS16 uwTrigCond;
  SGN32 slTrigLevel;
};
struct __attribute__((packed)) ID34117_COMMON {
  UNS16 uwActLen;
  UNS16 uwMaxLen;
  UNS32 ulTimeBase;
  UNS16 uwTrigPos;
  UNS16 uwModeBits;
  UNS16 uwBufferLen;
  UNS16 uwReserve;
};
struct __attribute__((packed)) ID34117_CHANNEL {
  UNS16 uwAxisNr;
  UNS16 uwChannelNr;
  UNS32 ulSource;
  UNS16 uwTrigTime;
  UNS16 uwTrigCond;
  UNS32 ulReserve;
  SGN32 slTrigLevel;
};
static_assert(sizeof(ID34040_COMMON) == 12 && sizeof(ID34040_CHANNEL) == 10);
static_assert(sizeof(ID34117_COMMON) == 16 && sizeof(ID34117_CHANNEL) == 20);
// The actual-length field counts its own four header bytes, so these are the full list sizes: 92,
// 176 and, for the values, 4 + 2 (counter) + 8 * 4 = 38. The upper limits in WriteConfig1 and
// WriteConfig2 (88 and 172 after the header) match them.
constexpr UNS16 LEN_34040 = 12 + 8 * 10, LEN_34117 = 16 + 8 * 20, LEN_34041 = 38;

// State of the module task that the samplers do not need, apart from the ring itself. Only one
// request is open at a time, so a single index, a single channel number and a single awaited
// module are enough.
struct ST_OSZI {
  ST_MODUL_DATA ModulData;
  BOOLEAN boInitBuff;  // a start has laid out the buffer
  BOOLEAN boNewConf2;  // the last configuration came through P-0-1349
  BOOLEAN boErrorShown;
  // Number of the Init request now open: 0 and 1 go to Service, 2 to 10 register the parameters.
  UNS16 uwIdx;
  UNS08 ubCh;
  UNS16 uwCmd;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  // Only an answer from this module is accepted by TakeAnswer.
  ST_MODUL_DIRECTORY_ENTRY* pstWaitFor;
  // Load sums of the stored channels and, below, of the edge triggers; TakeAddress adds them up
  // and LoadFits checks them.
  UNS16 uwiStoreTime;
  UNS16 uwiTrigTime;
  UNS16 uwBUFFER_SIZE;  // words in use
  UNS16 puffer[OSC_BUFFER_WORDS];
};
ST_OSZI stOszi;

const UNS32 ulOsziParameter[] = {33145,         33146,         33147,       33148,          ID_OSC_CONTROL,
                                 ID_OSC_CONFIG, ID_OSC_VALUES, ID_OSC_DATA, ID_OSC_CONFIG2, 0};
// Has to equal the number of entries before the closing 0, because AskInit indexes the list by
// this count and does not look for the 0.
constexpr UNS16 OSZI_PARAMETERS = 9;

ST_MODUL_PARA_IN stParameterIn;

ST_MODUL_DATA& M() { return stOszi.ModulData; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }

bool Running() { return (stOsc.ubState & OSC_STATE_RUNNING) != 0; }
bool Logger() { return (stOsc.uwReadMode & OSC_MODE_LOGGER) != 0; }
// The mask is compared as a whole, so a mode with only part of its bits set runs on the slow
// recorder.
bool FastMode() { return (stOsc.uwReadMode & OSC_MODE_FAST) == OSC_MODE_FAST; }

// Raises the warning and keeps the code for the status word. RUNNING is not touched, so an error
// raised while sampling does not end the recording, and a later error replaces the code of an
// earlier one.
void iOscOnError(UNS08 ubCode) {
  QDX_SetError(ERR_SRC_ANTR, OSC_ERROR_CODE, WARNING_AZ_MODUL, ubCode, 0, 0, 0);
  QDX_ChangeBits(stOsc.ubState, OSC_STATE_ERROR, 0);
  stOsc.ubErrorCode = ubCode;
}

// Fast configuration in ctlfw cleared (no answer wanted).
void ClearFastConfig() {
  if (stOszi.pstSysEntry == nullptr || M().pstMyEntry == nullptr) return;
  auto* pst = QDX_NewRequest<ST_MESSAGE_SYST>(stOszi.pstSysEntry, MyBox(), 12, SYS_CLR_KONFIG_OSZI, MODUL_NO_ANSWER);
  QDX_PostRequest(stOszi.pstSysEntry, pst);
}

void ClearChannels() {
  for (ST_CHANNEL_CONF& c : stOsc.stChannels) c = ST_CHANNEL_CONF{};
}

// Puts the recorder back to unconfigured. The ring contents, uwBufferSize and boInitBuff are kept,
// so a record laid out earlier can still be read, now as read type 0 starting from word 0.
void iOscReset() {
  stOsc.uwTimeBase = 0;
  stOsc.ubTriggerPosition = 0;
  stOsc.uwReadMode = 0;
  stOsc.puwBuffer = stOsc.puwReadout = stOsc.puwTrigger = 0;
  stOsc.puwBufferEnd = stOszi.uwBUFFER_SIZE;
  stOsc.uwReadoutCount = 0;
  stOsc.ubReadType = 0;
  stOsc.ubState = 0;
  stOsc.ubErrorCode = 0;
  ClearChannels();
  ClearFastConfig();
}

// Turns a length in bytes into ring words, with 2048 words as the lower limit: 0 and 4096 both
// give 2048, 10000 gives 5000, and anything above 64000 gives the full buffer.
UNS16 BufferWords(UNS32 ulBytes) {
  if (ulBytes < 4097) return 2048;
  if (ulBytes <= 64000) return static_cast<UNS16>(ulBytes / 2);
  return OSC_BUFFER_WORDS;
}

// ---- the sampler, every 250 µs ----

SGN32 ReadSignal(const ST_CHANNEL_CONF& c) {
  if (c.puwAddress == nullptr) return 0;
  switch (c.ubSignalType) {
    // The address is only known to be that of a 16-bit word, so 32-bit values are copied bytewise
    // instead of being read through a wider pointer.
    case 2: {
      SGN32 sl = 0;
      std::memcpy(&sl, c.puwAddress, sizeof sl);
      return sl;
    }
    case 3: {
      UNS32 ul = 0;
      // A bit in the low half is read from one word, so a 16-bit parameter is not read beyond its
      // end. Shift 5 reads two bytes, shift 20 reads four.
      if (c.uwShift < 16) {
        ul = *c.puwAddress;
      } else {
        std::memcpy(&ul, c.puwAddress, sizeof ul);
      }
      return static_cast<SGN32>((ul >> c.uwShift) & 1u);
    }
    default: return *reinterpret_cast<const SGN16*>(c.puwAddress);
  }
}

// Moves the logger's write index round the ring and counts the words not yet fetched. The count
// stops at 0xFFFF instead of wrapping; once it reaches the ring size, unread words have been
// overwritten and uwBitMerk marks the overrun for ReadFast. With a size of 1000, index 999 plus 2
// words gives 1.
void LoggerAdvance(UNS32 ulWords) {
  ST_LOGGER& l = stOsc.stLogger;
  if (l.ulSize == 0) return;
  l.uw_E_S_Z = static_cast<UNS16>((l.uw_E_S_Z + ulWords) % l.ulSize);
  l.uw_ESZ_ALT = static_cast<UNS16>(l.uw_ESZ_ALT + ulWords > 0xFFFF ? 0xFFFF : l.uw_ESZ_ALT + ulWords);
  if (l.uw_ESZ_ALT >= l.ulSize) l.uwBitMerk = 1;
}

// The wrap comes before the write, so after the last word the index rests on puwBufferEnd. Readers
// must therefore take it modulo the ring length, as CopyRing does.
void Store(UNS16 uwWord) {
  if (stOsc.puwBuffer >= stOsc.puwBufferEnd) stOsc.puwBuffer = 0;
  stOszi.puffer[stOsc.puwBuffer++] = uwWord;
}

void StoreTask(UNS08 ubCh) {
  ST_CHANNEL_CONF& c = stOsc.stChannels[ubCh];
  // Triggers stay off until the part before the trigger has been filled once; otherwise a record
  // could hold words older than this start.
  if (!stOsc.boTriggersEnable && stOsc.puwBuffer >= stOsc.puwTriggerPosition) {
    stOsc.boTriggersEnable = 1;
    QDX_ChangeBits(stOsc.ubState, OSC_STATE_PRETRIGGER, 0);
  }
  // An index equal to the end is a normal resting value; only one beyond it is an error.
  if (stOsc.puwBuffer > stOsc.puwBufferEnd) {
    iOscOnError(45);
    stOsc.puwBuffer = 0;
  }
  // The old value has to be saved before the new read, because TriggerTask finds an edge by
  // comparing the two.
  c.slEdgeCheck = c.slActualValue;
  c.slActualValue = ReadSignal(c);
  // A channel that is not stored has still been read by now, so it can serve as a trigger source
  // without using buffer space.
  if (c.boStoreDis) return;
  const auto ul = static_cast<UNS32>(c.slActualValue);
  // A 32-bit value takes two ring words, low word first.
  Store(static_cast<UNS16>(ul));
  if (c.ubSignalType == 2) Store(static_cast<UNS16>(ul >> 16));
  LoggerAdvance(c.ubSignalType == 2 ? 2 : 1);
}

// Updates one channel's bit in ubTriggersState from the values StoreTask left, so it has to run
// after that channel's store task in the same sample. The bit keeps its value until the next
// evaluation.
void TriggerTask(UNS08 ubCh) {
  ST_CHANNEL_CONF& c = stOsc.stChannels[ubCh];
  const UNS08 cond = c.ubTriggerCondition;
  const SGN32 v = c.slActualValue, prev = c.slEdgeCheck, level = c.slTriggerLevel;
  c.ubTriggerPrev = c.ubTriggerState;
  // An edge needs the previous value on the other side of the level: with level 100, going from 90
  // to 100 is a rise, but staying at 100 is not a new one.
  const bool boRise = (cond & OSC_TRIG_RISING) && v >= level && prev < level;
  const bool boFall = (cond & OSC_TRIG_FALLING) && v <= level && prev > level;
  if (boRise || boFall) {
    c.ubTriggerState = 1;
  } else if ((cond & OSC_TRIG_RISING) && (cond & OSC_TRIG_FALLING)) {
    // With both edges selected there is no side to return to, so the state lasts just for the
    // sample in which the level was crossed.
    c.ubTriggerState = 0;
  } else if ((cond & OSC_TRIG_RISING) ? v < level : v > level) {
    c.ubTriggerState = 0;
  }
  const auto uwBit = static_cast<UNS16>(1u << ubCh);
  // If both qualifier bits are set, neither comparison below matches and the channel behaves like
  // a plain edge trigger.
  const UNS08 q = cond & (OSC_TRIG_HOLD | OSC_TRIG_PULSE);
  bool boHolds = false;
  if (q == OSC_TRIG_HOLD) {
    if (c.ubTriggerState == 1) {
      // Hold: the state must last for uwTriggerTime samples. With a time of 3 the condition is met
      // at the third sample and stays met until the state drops.
      if (c.uwTimeCount < c.uwTriggerTime) ++c.uwTimeCount;
      boHolds = c.uwTimeCount >= c.uwTriggerTime;
    } else {
      c.uwTimeCount = 0;
    }
  } else if (q == OSC_TRIG_PULSE) {
    if (c.ubTriggerState == 1) {
      // Pulse: the length is counted here and judged when the state drops, so the condition is met
      // for one evaluation only. With a time of 3, a pulse of 2 samples counts and one of 3 does
      // not. The limit keeps a very long pulse from wrapping round to a short one.
      if (c.uwTimeCount < 0xFFFF) ++c.uwTimeCount;
    } else if (c.ubTriggerPrev == 1) {
      boHolds = c.uwTimeCount < c.uwTriggerTime;
      c.uwTimeCount = 0;
    }
  } else {
    boHolds = c.ubTriggerState == 1;
  }
  if (boHolds)
    stOsc.ubTriggersState |= uwBit;
  else
    stOsc.ubTriggersState = static_cast<UNS16>(stOsc.ubTriggersState & ~uwBit);
}

// ubTasks[0] names what follows channel 0, so it is also the right start when channel 0 is unused.
// CommonEnd has to fill the chain before calling this.
UNS08 FirstTask() { return stOsc.stChannels[0].ulSignalCode != 0 ? 0 : stOsc.ubTasks[0]; }

// One call of the slow recorder. When the time base has run out it starts a new sample at the head
// of the task chain; each call then works through part of the chain and finally checks whether the
// combined trigger condition is met.
void iOscSync(void*) {
  // Fast mode is served by FastSyncOszci, and ReadData sets boStopStoring so that the ring holds
  // still while it is read.
  if (FastMode() || stOsc.boStopStoring || !Running()) return;
  if (++stOsc.uwBaseCounter >= stOsc.uwTimeBase) {
    stOsc.uwBaseCounter = 0;
    ++stOsc.uwCounter;
    stOsc.uwTimeBase = stOsc.uwTimeBaseInit;
    if ((stOsc.ubState & OSC_STATE_TRIGGERED) && !stOsc.ubContMode) {
      ++stOsc.uwPostCounter;
      // 17 is bit 0 and bit 4, the request bits set by the trigger commands and by TakeAddress.
      QDX_ChangeBits(stOsc.ubManualTrigger, 0, 17);
    }
    // With uwPostSamples = 3 the samples counted 1, 2 and 3 after the trigger are still stored,
    // and the fourth count ends the record before anything is written.
    if (stOsc.uwPostCounter > stOsc.uwPostSamples) {
      QDX_ChangeBits(stOsc.ubState, OSC_STATE_COMPLETE, OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER);
      stOsc.boTriggersEnable = 0;
      return;
    }
    stOsc.ubGlobalTask = FirstTask();
  }
  // Whatever is left of the chain is picked up by the next call, because ubGlobalTask keeps its
  // place. With a time base of one call LoadFits allows two channels, so at most four tasks, which
  // fit in a single call.
  UNS32 n = 0;
  while (stOsc.ubGlobalTask < TASK_END && n < ITEMS_PER_CALL) {
    const UNS08 t = stOsc.ubGlobalTask;
    if (t < 8) {
      StoreTask(t);
    } else {
      if (!stOsc.boTriggersEnable || (stOsc.ubState & OSC_STATE_TRIGGERED)) {
        // Trigger tasks follow all store tasks in the chain, so ending it here loses no sample.
        stOsc.ubGlobalTask = TASK_END;
        break;
      }
      TriggerTask(static_cast<UNS08>(t - 8));
    }
    stOsc.ubGlobalTask = stOsc.ubTasks[t];
    ++n;
  }
  if ((stOsc.ubState & OSC_STATE_TRIGGERED) || !stOsc.boTriggersEnable) return;
  // In "all" mode the state must equal the mask, otherwise one bit is enough: with mask 0b101,
  // state 0b001 triggers only in the second case. An empty mask cannot trigger in either mode.
  const bool boTrig = stOsc.ubTriggersMode
                          ? (stOsc.uwTriggersMask != 0 && stOsc.ubTriggersState == stOsc.uwTriggersMask)
                          : stOsc.ubTriggersState != 0;
  if (boTrig) {
    QDX_ChangeBits(stOsc.ubState, OSC_STATE_TRIGGERED, 0);
    stOsc.puwTrigger = stOsc.puwBuffer;
  }
}

// Reports a pending error once more from its own Service call. The latch drops only when the error
// bit has been seen cleared, so a second error raised while the bit is still set is not repeated
// here.
void iOscAsync(void*) {
  if (!(stOsc.ubState & OSC_STATE_ERROR)) {
    stOszi.boErrorShown = 0;
    return;
  }
  if (stOszi.boErrorShown) return;
  stOszi.boErrorShown = 1;
  iOscOnError(stOsc.ubErrorCode);
}

// ---- configuration (in the DataBase task) ----

void TakeChannel(UNS16 uwCh, UNS32 ulSource, UNS16 uwTrigTime, UNS16 uwTrigCond, SGN32 slLevel) {
  ST_CHANNEL_CONF& c = stOsc.stChannels[uwCh];
  c.ulSignalCode = ulSource;
  c.uwTriggerTime = uwTrigTime;
  c.ubTriggerCondition = static_cast<UNS08>(uwTrigCond);
  // Tested on the full 16-bit word, since only the low eight bits are kept in ubTriggerCondition.
  c.boStoreDis = (uwTrigCond & OSC_TRIG_NO_STORE) != 0;
  c.slTriggerLevel = slLevel;
}

// The trigger position kept in 8 bits; a value above 100 stays above 100
// so that the start refuses it.
UNS08 TriggerPercent(UNS16 uw) { return static_cast<UNS08>(uw > 255 ? 255 : uw); }

// Takes the list with 8-bit time base and channel fields. The channel table is emptied before the
// length is checked, so a refused list leaves no channel configured. A wrong channel number ends
// the loop with error 44, but the channels taken before it remain.
void WriteConfig1(const UNS08* pub) {
  if (Running()) {
    iOscOnError(41);
    return;
  }
  ClearChannels();
  ID34040_COMMON h{};
  std::memcpy(&h, pub, sizeof h);
  if (h.uwActLen < 4 || h.uwActLen - 4 > 88) {
    iOscOnError(33);
    return;
  }
  stOsc.ubState = 0;
  stOsc.ubErrorCode = 0;
  stOsc.ubTimeGrid = h.ubTimeBase;
  stOsc.ubTriggerPosition = h.ubTrigPos;
  stOsc.uwReadMode = h.uwModeBits;
  // The 16-bit grid counts only when the 8-bit one is 0; PrepareFirst relies on just one of them
  // being set.
  stOsc.uwBigGrid = h.ubTimeBase == 0 ? h.uwBigGrid : 0;
  stOsc.ubSampleSize = 0;
  for (UNS32 o = sizeof h; o + sizeof(ID34040_CHANNEL) <= h.uwActLen; o += sizeof(ID34040_CHANNEL)) {
    ID34040_CHANNEL r{};
    std::memcpy(&r, pub + o, sizeof r);
    if (r.ubChNr > 7) {
      iOscOnError(44);
      break;
    }
    TakeChannel(r.ubChNr, r.uwSource, r.ubTrigTime, r.uwTrigCond, r.slTrigLevel);
  }
  stOsc.uwCounter = 0;
  stOszi.boNewConf2 = 0;
}

// Takes the list with the time base in nanoseconds and reduces it to the same grid fields as
// WriteConfig1. It also sets the buffer length, which takes effect at the next start, when LayOut
// uses it.
void WriteConfig2(const UNS08* pub) {
  if (Running()) {
    iOscOnError(41);
    return;
  }
  ClearChannels();
  ID34117_COMMON h{};
  std::memcpy(&h, pub, sizeof h);
  if (h.uwActLen < 4 || h.uwActLen - 4 > 172) {
    iOscOnError(33);
    return;
  }
  stOsc.ubTriggerPosition = TriggerPercent(h.uwTrigPos);
  stOsc.uwReadMode = h.uwModeBits;
  stOsc.ubTimeGrid = 0;
  stOsc.uwBigGrid = 0;
  stOsc.ubSampleSize = 0;
  const UNS32 tb = h.ulTimeBase;
  // The range is 250 µs to 650 ms.
  if (tb % 62500 != 0 || tb < 250000 || tb > 650000000) {
    iOscOnError(34);
    return;
  }
  // The grids count in 100 µs: 1000000 ns gives 10, and 25 ms gives 250, which still fits the
  // 8-bit field. Longer times go to the 16-bit grid, up to 6500. The value 4 stands for 250 µs.
  if (tb == 250000)
    stOsc.ubTimeGrid = 4;
  else if (tb <= 25000000)
    stOsc.ubTimeGrid = static_cast<UNS08>(tb / 100000);
  else
    stOsc.uwBigGrid = static_cast<UNS16>(tb / 100000);
  // Unlike the other list, this one must hold whole channel records; a remainder is refused
  // instead of being ignored.
  if (h.uwActLen < sizeof h || (h.uwActLen - sizeof h) % sizeof(ID34117_CHANNEL) != 0) {
    iOscOnError(44);
    return;
  }
  for (UNS32 o = sizeof h; o + sizeof(ID34117_CHANNEL) <= h.uwActLen; o += sizeof(ID34117_CHANNEL)) {
    ID34117_CHANNEL r{};
    std::memcpy(&r, pub + o, sizeof r);
    if (r.uwChannelNr > 7) {
      iOscOnError(44);
      break;
    }
    TakeChannel(r.uwChannelNr, r.ulSource, r.uwTrigTime, r.uwTrigCond, r.slTrigLevel);
  }
  stOszi.uwBUFFER_SIZE = BufferWords(h.uwBufferLen);
  stOsc.uwCounter = 0;
  stOszi.boNewConf2 = 1;
}

// Loads a record into the ring from outside. The list starts with six bytes (two lengths and the
// read type), so an actual length of 106 carries 50 words; words beyond the buffer are dropped.
void WriteData(const UNS08* pub) {
  if (Running()) return;
  UNS16 uwAct = 0, uwMax = 0;
  std::memcpy(&uwAct, pub, 2);
  std::memcpy(&uwMax, pub + 2, 2);
  if (uwAct > LIST_DATA_MAX || uwMax > LIST_DATA_MAX || uwAct < 6) return;
  const UNS32 n = (uwAct - 6u) / 2u;
  std::memcpy(stOszi.puffer, pub + 6, 2 * (n < OSC_BUFFER_WORDS ? n : OSC_BUFFER_WORDS));
}

// Hands the command over to the module's own task, since a start has to wait for answers from
// other modules. If no request can be created the command is dropped, and the parameter write
// still returns 0.
void PostCommand(UNS16 uwCommand) {
  if (M().pstMyEntry == nullptr) return;
  auto* pst = QDX_NewRequest<ST_MESSAGE_OSZI>(M().pstMyEntry, 0, 12, OSZI_CONTROL, MODUL_NO_ANSWER);
  if (pst == nullptr) return;
  pst->stControl.uwControl = uwCommand;
  QDX_PostRequest(M().pstMyEntry, pst);
}

SGN16 iOscWrParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr) return 2;
  const auto* pub = static_cast<const UNS08*>(pvData);
  switch (punNr->ulIdNr) {
    case ID_OSC_CONTROL: PostCommand(static_cast<UNS16>(static_cast<const UN_DTH_DATUM*>(pvData)->ulData)); return 0;
    case ID_OSC_CONFIG: WriteConfig1(pub); return 0;
    case ID_OSC_CONFIG2: WriteConfig2(pub); return 0;
    case ID_OSC_DATA: WriteData(pub); return 0;
    // These parameters are results: a write is accepted without effect.
    case ID_OSC_VALUES:
    case 33145:
    case 33146:
    case 33147:
    case 33148: return 0;
    default: return 2;
  }
}

// ---- reading (in the DataBase task) ----

void Head(UNS08* pub, UNS16 uwAct, UNS16 uwMax) {
  std::memcpy(pub, &uwAct, 2);
  std::memcpy(pub + 2, &uwMax, 2);
}
void Put16(UNS08* pub, UNS32 o, UNS16 v) { std::memcpy(pub + o, &v, 2); }

// Reading the status also copies the async mode bit into ubState. Bits 8 and up carry the trigger
// states of the channels while a started recorder has no error, otherwise the error code: channel
// 2 triggered gives 0x0400, error 41 gives 0x2900, each combined with the state bits.
UNS32 StatusWord() {
  if (stOsc.uwReadMode & OSC_MODE_ASYNC)
    QDX_ChangeBits(stOsc.ubState, OSC_STATE_ASYNC, 0);
  else
    QDX_ChangeBits(stOsc.ubState, 0, OSC_STATE_ASYNC);
  if ((stOsc.ubState & OSC_STATE_STARTED) && !(stOsc.ubState & OSC_STATE_ERROR))
    return (stOsc.ubState & 0x3Fu) | (static_cast<UNS32>(stOsc.ubTriggersState) << 8);
  return stOsc.ubState | (static_cast<UNS32>(stOsc.ubErrorCode) << 8);
}

void ReadConfig1(UNS08* pub) {
  std::memset(pub, 0, LEN_34040);
  ID34040_COMMON h{LEN_34040,        LEN_34040, stOsc.ubTimeGrid, stOsc.ubTriggerPosition,
                   stOsc.uwReadMode, 0,         stOsc.uwBigGrid};
  std::memcpy(pub, &h, sizeof h);
  for (UNS08 i = 0; i < OSC_CHANNELS; ++i) {
    const ST_CHANNEL_CONF& c = stOsc.stChannels[i];
    const ID34040_CHANNEL r{static_cast<UNS16>(c.ulSignalCode), static_cast<UNS08>(c.uwTriggerTime), i,
                            c.ubTriggerCondition, c.slTriggerLevel};
    std::memcpy(pub + sizeof h + i * sizeof r, &r, sizeof r);
  }
}

// The way back from the grid fields to nanoseconds: grid 10 gives 1000000, and 0 means that no
// time base is set.
UNS32 TimeBaseNs() {
  if (stOsc.uwBigGrid != 0) return 100000u * stOsc.uwBigGrid;
  constexpr UNS32 aulLow[] = {0, 31250, 62500, 125000, 250000};
  return stOsc.ubTimeGrid <= 4 ? aulLow[stOsc.ubTimeGrid] : 100000u * stOsc.ubTimeGrid;
}

void ReadConfig2(UNS08* pub) {
  std::memset(pub, 0, LEN_34117);
  const ID34117_COMMON h{LEN_34117,
                         LEN_34117,
                         TimeBaseNs(),
                         stOsc.ubTriggerPosition,
                         stOsc.uwReadMode,
                         static_cast<UNS16>(stOszi.uwBUFFER_SIZE * 2),
                         0};
  std::memcpy(pub, &h, sizeof h);
  for (UNS16 i = 0; i < OSC_CHANNELS; ++i) {
    const ST_CHANNEL_CONF& c = stOsc.stChannels[i];
    const ID34117_CHANNEL r{0, i, c.ulSignalCode, c.uwTriggerTime, c.ubTriggerCondition, 0, c.slTriggerLevel};
    std::memcpy(pub + sizeof h + i * sizeof r, &r, sizeof r);
  }
}

void ReadValues(UNS08* pub) {
  Head(pub, LEN_34041, LEN_34041);
  Put16(pub, 4, stOsc.uwCounter);
  for (UNS32 i = 0; i < OSC_CHANNELS; ++i) std::memcpy(pub + 6 + 4 * i, &stOsc.stChannels[i].slActualValue, 4);
}

// Words of the record from the readout position, in ring order.
void CopyRing(UNS08* pub, UNS32 ulFrom, UNS32 ulWords) {
  // uwBufferSize is in bytes, the ring index in words. From word 998 of a 1000-word ring the copy
  // takes 998, 999, 0, 1; an empty ring copies nothing, which also avoids the division by zero.
  const UNS32 ulRing = stOsc.uwBufferSize / 2u;
  for (UNS32 i = 0; i < ulWords && ulRing != 0; ++i) Put16(pub, 6 + 2 * i, stOszi.puffer[(ulFrom + i) % ulRing]);
}

void ReadData(UNS08* pub) {
  // The answer starts as an empty list of six bytes, and the early returns leave it that way; the
  // length is set again after data has been copied.
  Head(pub, 6, LIST_DATA_MAX);
  Put16(pub, 4, stOsc.ubReadType);
  if (Running() || !stOszi.boInitBuff) return;
  // Storing stays off until PrepareFirst or CommonEnd of the next start clears this.
  stOsc.boStopStoring = 1;
  const UNS32 ulRing = stOsc.uwBufferSize / 2u;
  switch (stOsc.ubReadType) {
    case 0:
      // puwBuffer is where the next word would go, so in a full ring it is the oldest word.
      CopyRing(pub, stOsc.puwBuffer, ulRing);
      Head(pub, static_cast<UNS16>(stOsc.uwBufferSize + 6), LIST_DATA_MAX);
      return;
    case 1:
    case 2: {
      if (stOsc.ubContMode) return;
      const UNS32 ulBytes = stOsc.ubReadType == 1 ? stOsc.uwBlockSize : stOsc.ubSampleSize;
      if (stOsc.uwReadoutCount == 0) stOsc.puwReadout = stOsc.puwBuffer;
      CopyRing(pub, stOsc.puwReadout, ulBytes / 2u);
      stOsc.puwReadout = ulRing != 0 ? (stOsc.puwReadout + ulBytes / 2u) % ulRing : 0;
      const UNS32 ulRead = (stOsc.uwReadoutCount + 1u) * ulBytes;
      // The count returns to 0 once the ring has been covered, so the next read begins again at
      // the oldest word. With 4096 bytes and blocks of 408, ten reads give 4080 and the eleventh
      // resets it.
      stOsc.uwReadoutCount = ulRead >= stOsc.uwBufferSize ? 0 : static_cast<UNS16>(stOsc.uwReadoutCount + 1);
      Head(pub, static_cast<UNS16>(ulBytes + 6), 64006);
      return;
    }
    default: iOscOnError(42); return;
  }
}

// 32765 words and the four header bytes make 65534, the largest even length a 16-bit field can
// hold.
constexpr UNS32 FAST_QUARTER = 32765;

// In logger mode the first parameter returns the words added since the last read, even during a
// recording. Otherwise each parameter returns one part of the finished fast record, counted from
// the write pointer, where the oldest word is.
void ReadFast(UNS32 ulId, UNS08* pub) {
  Head(pub, 4, 65534);
  if (ulId == ID_OSC_FAST1 && Logger()) {
    ST_LOGGER& l = stOsc.stLogger;
    // The distance from read to write index round the ring: with size 1000, read 990 and write 10
    // it is 20.
    const UNS32 ulNew = l.ulSize != 0 ? (l.uw_E_S_Z + l.ulSize - l.uw_A_L_Z) % l.ulSize : 0;
    const bool boOverrun = l.uwBitMerk != 0;
    const UNS16 uwFrom = l.uw_A_L_Z;
    // The read index catches up even after an overrun. The damaged stretch is given up with an
    // empty answer, and the next read begins with fresh words.
    l.uw_A_L_Z = l.uw_E_S_Z;
    l.uw_ESZ_ALT = 0;
    l.uwBitMerk = 0;
    if (ulNew == 0 || boOverrun || l.pBuffAnf == nullptr) return;
    for (UNS32 i = 0; i < ulNew; ++i) Put16(pub, 4 + 2 * i, l.pBuffAnf[(uwFrom + i) % l.ulSize]);
    Head(pub, static_cast<UNS16>(4 + 2 * ulNew), 65534);
    return;
  }
  if (Running() || stOsc.uwEnabFastRead != 1 || stOsc.pFastbuffer == nullptr) return;
  const UNS32 q = ulId - ID_OSC_FAST1;
  const auto ulStart = static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer) + q * FAST_QUARTER;
  for (UNS32 i = 0; i < FAST_QUARTER; ++i) Put16(pub, 4 + 2 * i, uwFastbuffer[(ulStart + i) % OSC_FAST_WORDS]);
  Head(pub, 65534, 65534);
}

SGN16 iOscRdParameter(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr) return 2;
  auto* pub = static_cast<UNS08*>(pvData);
  switch (punNr->ulIdNr) {
    case ID_OSC_CONTROL: static_cast<UN_DTH_DATUM*>(pvData)->ulData = StatusWord(); return 0;
    case ID_OSC_CONFIG: ReadConfig1(pub); return 0;
    case ID_OSC_CONFIG2: ReadConfig2(pub); return 0;
    case ID_OSC_VALUES: ReadValues(pub); return 0;
    case ID_OSC_DATA: ReadData(pub); return 0;
    case 33145:
    case 33146:
    case 33147:
    case 33148: ReadFast(punNr->ulIdNr, pub); return 0;
    default: return 2;
  }
}

// ---- module requests ----

template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob) {
  return QDX_NewRequest<T>(pstTo, MyBox(), ulLen, swJob);
}
bool Ask(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) {
  // Noted before posting, so that the answer can be matched however soon it arrives.
  stOszi.pstWaitFor = pstTo;
  return QDX_PostRequest(pstTo, pvMsg);
}
// The awaited answer: 1 taken (pswAttr set), 0 none yet, -1 another sender.
SGN16 TakeAnswer(SGN16* pswAttr) {
  const ST_MESSAGE_DEFAULT* pst = M().pstMessageIn;
  if (pst == nullptr) return 0;
  // The message is left in place on every path; the caller reads what it needs and then frees it.
  if (stOszi.pstWaitFor == nullptr || pst->stKopf.ulServerModul != stOszi.pstWaitFor->ulModulNumber) return -1;
  *pswAttr = pst->stJob.swAttribut;
  return 1;
}
// This is the outcome of the job, not of the oscilloscope: a start refused for its configuration
// reports its error through iOscOnError and still ends with 0 here.
SGN16 Result(SGN16 swCode) {
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}
UNS16 CoeFlag() { return stOszi.boNewConf2 && stApi.uwBusTyp == BUS_TYP_COE ? 1 : 0; }

// ---- Init ----

bool AskInit(UNS16 i) {
  ST_OSZI& d = stOszi;
  // Requests 0 and 1 install the cyclic functions; request i from 2 on registers parameter i - 2
  // with the one read and write pair, which tells the parameters apart by number.
  if (i < 2) {
    auto* pst =
        NewRequest<ST_MESSAGE_TS>(d.pstServiceEntry, MODUL_JOB_LEN + sizeof(ST_SET_TS_FUNC), SERVICE_SET_TS_FUNC);
    if (pst == nullptr) return false;
    pst->stSetTsFunc = i == 0 ? ST_SET_TS_FUNC{250, iOscSync, &d} : ST_SET_TS_FUNC{0, iOscAsync, &d};
    return Ask(d.pstServiceEntry, pst);
  }
  auto* pst = NewRequest<ST_MESSAGE_DTH>(d.pstDbEntry, 24, DTH_SET_FCT_POINTER);
  if (pst == nullptr) return false;
  pst->unDth.stSetFctPointer = {0, 0, {ulOsziParameter[i - 2]}, iOscWrParameter, iOscRdParameter};
  return Ask(d.pstDbEntry, pst);
}

// Step 0 looks up the partner modules and sends the first request; step 1 takes each answer and
// sends the next, until all eleven are through. A busy partner gets the same request again after
// one tick, because uwIdx is raised only on success.
SGN16 Init(ST_MODUL_DATA* m) {
  ST_OSZI& d = stOszi;
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      d.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      d.pstServiceEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
      d.pstSysEntry = QDX_GetModulDirEntry(m->pstModulDir, "SystemCommand");
      if (d.pstDbEntry == nullptr || d.pstServiceEntry == nullptr || d.pstSysEntry == nullptr)
        return Result(MODUL_NO_ENTRY);
      // A length that is already set is kept.
      if (d.uwBUFFER_SIZE == 0) d.uwBUFFER_SIZE = BufferWords(64000);
      // Comes after the look-ups, because the reset posts a request to SystemCommand.
      iOscReset();
      d.uwIdx = 0;
      m->uwZustand1 = 1;
      return AskInit(0) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    case 1: {
      SGN16 swAttr = 0;
      const SGN16 r = TakeAnswer(&swAttr);
      if (r == 0) return MODUL_STEP_BUSY;
      QDX_FreeMessage(&m->pstMessageIn);
      if (r < 0 || (swAttr < 0 && swAttr != MODUL_BESETZT)) return Result(MODUL_AUFTRAG_ERR);
      if (swAttr == MODUL_BESETZT) {
        OSTimeDly(1);
        return AskInit(d.uwIdx) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      }
      if (++d.uwIdx < 2 + OSZI_PARAMETERS) return AskInit(d.uwIdx) ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      m->boModulInit = 1;
      return Result(0);
    }
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 Update(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  // Number and value are copied out first, since the message they lie in is freed before they are
  // used.
  const UNS32 ulId = pst->stUpdate.unParameterNr;
  const UNS32 ulValue = pst->stUpdate.unData.ulData;
  QDX_FreeMessage(&m->pstMessageIn);
  if (ulId != ID_OSC_LEN) return Result(MODUL_DEFAULT);
  stOszi.uwBUFFER_SIZE = BufferWords(ulValue & 0xFFFFu);
  return Result(0);
}

// ---- commands ----

// Steps 1 and 2 of a start: false when the command ends here (error or no channel).
bool PrepareFirst() {
  ST_OSC& o = stOsc;
  stOszi.uwiStoreTime = stOszi.uwiTrigTime = 0;
  o.ubSampleSize = 0;
  o.uwTriggersMask = 0;
  // Clears an old error and the COMPLETE bit along with everything else.
  o.ubState = 0;
  o.ubExtTriggCfg = 0;
  o.ubManualTrigger = 0;
  o.boStopStoring = 0;
  if (!FastMode()) {
    if (o.ubTimeGrid == 0 && o.uwBigGrid >= 4 && o.uwBigGrid <= 65004) {
      // Converts 100 µs units into 250 µs calls by way of whole 500 µs steps: 10 becomes 4 calls,
      // and 12 is rounded down to the same 4.
      o.uwTimeBase = static_cast<UNS16>((o.uwBigGrid / 5) * 2);
    } else if (o.ubTimeGrid == 4) {
      o.uwTimeBase = 1;
    } else if (o.ubTimeGrid >= 5 && o.ubTimeGrid <= 250) {
      o.uwTimeBase = static_cast<UNS16>((o.ubTimeGrid / 5) * 2);
    } else {
      iOscOnError(34);
      return false;
    }
    bool boAny = false;
    for (const ST_CHANNEL_CONF& c : o.stChannels) boAny = boAny || c.ulSignalCode != 0;
    // With no channel configured the start ends quietly, without an error code.
    if (!boAny) return false;
  }
  if (o.ubTriggerPosition > 100) {
    iOscOnError(35);
    return false;
  }
  ClearFastConfig();
  stOszi.ubCh = 0;
  return true;
}

// The next configured channel from ubCh on (8 when none).
UNS08 NextChannel(UNS08 ubFrom, UNS08 ubEnd) {
  while (ubFrom < ubEnd && stOsc.stChannels[ubFrom].ulSignalCode == 0) ++ubFrom;
  return ubFrom;
}

bool AskChannel() {
  const ST_CHANNEL_CONF& c = stOsc.stChannels[stOszi.ubCh];
  if (FastMode()) {
    auto* pst = NewRequest<ST_MESSAGE_SYST>(stOszi.pstSysEntry, 16, SYS_SET_KONFIG_OSZI_FAST);
    if (pst == nullptr) return false;
    const auto uwFast = static_cast<UNS16>(stOsc.uwReadMode >> 11);
    // The bits from 11 up say how many fast channels are wanted. Above two, one request stands for
    // all of them and carries no signal code.
    pst->unData.stSetKonfigMessage = {CoeFlag(), uwFast, uwFast > 2 ? 0u : c.ulSignalCode};
    return Ask(stOszi.pstSysEntry, pst);
  }
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stOszi.pstDbEntry, 16, DTH_GET_ADDRESS);
  if (pst == nullptr) return false;
  pst->unDth.stGetAddress = {CoeFlag(), 2, {c.ulSignalCode}};
  return Ask(stOszi.pstDbEntry, pst);
}

// Turns the DataBase answer into what ReadSignal needs and adds the channel to sample size, load
// sums and trigger mask. It reads from pstMessageIn, so it has to run before that message is
// freed.
void TakeAddress() {
  ST_CHANNEL_CONF& c = stOsc.stChannels[stOszi.ubCh];
  const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(M().pstMessageIn)->unDth.stGetAddressRet;
  c.puwAddress = static_cast<const UNS16*>(r.pvAddress);
  c.ubSignalType = r.uwLen == 2 ? 2 : 1;
  c.uwShift = 0;
  if (r.uwTyp == 1) {
    c.ubSignalType = 3;
    UNS32 ul = r.ulBitNr;
    // ulBitNr is used as a mask, and the shift is the number of zeros below its lowest set bit:
    // 0x20 gives 5. A mask of 0 leaves the shift at 0.
    while (ul != 0 && !(ul & 1u)) {
      ul >>= 1;
      ++c.uwShift;
    }
  }
  if (!c.boStoreDis) {
    stOszi.uwiStoreTime = static_cast<UNS16>(stOszi.uwiStoreTime + LOAD_ITEM);
    // In bytes: a single-bit signal takes a whole 16-bit word, like a 16-bit value.
    stOsc.ubSampleSize = static_cast<UNS08>(stOsc.ubSampleSize + (c.ubSignalType == 2 ? 4 : 2));
  }
  const auto uwBit = static_cast<UNS16>(1u << stOszi.ubCh);
  if (c.ubTriggerCondition & (OSC_TRIG_RISING | OSC_TRIG_FALLING)) {
    stOszi.uwiTrigTime = static_cast<UNS16>(stOszi.uwiTrigTime + LOAD_ITEM);
    stOsc.uwTriggersMask |= uwBit;
    stOsc.ubExtTriggCfg |= 0x03;
  }
  if (c.ubTriggerCondition & OSC_TRIG_EXTERNAL) {
    stOsc.ubExtTriggCfg |= 0x10;
    QDX_ChangeBits(stOsc.ubManualTrigger, 0x10, 0);
  }
}

// Step 5: the load check; false (with the error) when the time base cannot carry it.
bool LoadFits() {
  UNS32 n = 0;
  for (const ST_CHANNEL_CONF& c : stOsc.stChannels) n += c.ulSignalCode != 0 ? 1 : 0;
  // The number of 500 µs steps in one sample. The 250 µs grid has a time base of 1, which would
  // divide to 0, so it is set to 1.
  const UNS32 k = stOsc.ubTimeGrid == 4 ? 1u : stOsc.uwTimeBase / 2u;
  const UNS32 st = stOszi.uwiStoreTime, tr = stOszi.uwiTrigTime;
  UNS08 ub = 0;
  if (n > 2 && stOsc.ubTimeGrid == 4) {
    ub = 36;
  } else if (!(stOsc.uwReadMode & OSC_MODE_ASYNC)) {
    // Without async, storing must fit into one budget and the triggers get the other k - 1. With k
    // = 2 that is 80 for each, enough for eight stores and eight triggers. With k = 1 both share
    // one budget: four of each come to 80 and just pass.
    if ((k == 1 && n > 4) || st > LOAD_BUDGET)
      ub = 36;
    else if ((k == 1 && st + tr > LOAD_BUDGET) || (k > 1 && tr > (k - 1) * LOAD_BUDGET))
      ub = 37;
  } else if ((k == 1 && n > 4) || st + tr > k * LOAD_BUDGET) {
    // In async mode stores and triggers share all k budgets, so the sum alone decides.
    ub = 37;
  }
  if (ub != 0) iOscOnError(ub);
  return ub == 0;
}

// Sizes the ring for the bound channels; ubSampleSize must not be 0 here. Example: 2048 words, 6
// bytes per sample and trigger position 25 give 682 samples, 4092 bytes and 2046 words, with 4092
// * 75 / 600 = 511 samples after the trigger.
void LayOut() {
  ST_OSC& o = stOsc;
  const UNS32 ss = o.ubSampleSize;
  const UNS32 W = stOszi.uwBUFFER_SIZE;
  // Cut to whole samples, so that the wrap does not fall inside a sample and the oldest word
  // starts one.
  o.uwBufferSize = static_cast<UNS16>(ss * ((W * 2) / ss));
  o.puwBufferEnd = o.uwBufferSize / 2u;
  o.stLogger = ST_LOGGER{};
  o.stLogger.pBuffAnf = stOszi.puffer;
  o.stLogger.ulSize = o.uwBufferSize / 2u;
  // About a tenth of the buffer, again in whole samples: 204 words, 408 bytes, 68 samples of 6
  // bytes.
  o.uwBlockSize = static_cast<UNS16>(ss * ((W / 10 * 2) / ss));
  const UNS32 ulPost = o.uwBufferSize * (100u - o.ubTriggerPosition) / (ss * 100u);
  o.uwPostSamples = static_cast<UNS16>(ulPost < o.uwBufferSize ? ulPost : o.uwBufferSize);
  stOszi.boInitBuff = 1;
}

void CommonEnd() {
  ST_OSC& o = stOsc;
  if (FastMode()) {
    o.puwTriggerPosition = FastTrigPos(o.ubTriggerPosition);
  } else {
    // The pre-trigger part: the samples before the trigger, in words.
    const UNS32 ulSamples = o.uwBufferSize / o.ubSampleSize;
    // Continuing the example in LayOut: 682 - 511 = 171 samples, which is word 513.
    const UNS32 ulPre = ulSamples > o.uwPostSamples ? ulSamples - o.uwPostSamples : 0;
    o.puwTriggerPosition = ulPre * o.ubSampleSize / 2u;
  }
  o.uwPostCounter = 0;
  o.uwTimeBaseInit = o.uwTimeBase;
  // Preset to the full time base, so the first call takes a sample at once.
  o.uwBaseCounter = o.uwTimeBase;
  UNS08 ubFirstTrigger = TASK_END;
  for (UNS08 i = 0; i < OSC_CHANNELS && ubFirstTrigger == TASK_END; ++i)
    if (o.uwTriggersMask & (1u << i)) ubFirstTrigger = static_cast<UNS08>(8 + i);
  // Links the tasks: each channel points to the next configured one, the last to the first
  // trigger, and each trigger to the next. With channels 0 and 2 in use and a trigger on 2, the
  // chain is 0, 2, 10, 16.
  for (UNS08 i = 0; i < OSC_CHANNELS; ++i) {
    const UNS08 n = NextChannel(static_cast<UNS08>(i + 1), OSC_CHANNELS);
    o.ubTasks[i] = n < OSC_CHANNELS ? n : ubFirstTrigger;
    UNS08 t = static_cast<UNS08>(i + 1);
    while (t < OSC_CHANNELS && !(o.uwTriggersMask & (1u << t))) ++t;
    o.ubTasks[8 + i] = t < OSC_CHANNELS ? static_cast<UNS08>(8 + t) : TASK_END;
  }
  o.ubTasks[16] = TASK_END;
  o.ubTriggersMode = (o.uwReadMode & OSC_MODE_ALL_TRIGGERS) ? 1 : 0;
  o.ubReadType = static_cast<UNS08>(o.uwReadMode & OSC_MODE_READ_TYPE);
  o.ubContMode = (o.uwReadMode & OSC_MODE_CONT) ? 1 : 0;
  o.ubAsync = (o.uwReadMode & OSC_MODE_ASYNC) ? 1 : 0;
  o.puwBuffer = 0;
  o.puwTrigger = o.puwBuffer;
  o.ubTriggersState = 0;
  o.boTriggersEnable = 0;
  o.uwReadoutCount = 0;
  o.boStopStoring = 0;
  o.ubGlobalTask = FirstTask();
  for (ST_CHANNEL_CONF& c : o.stChannels) c.ubTriggerState = c.ubTriggerPrev = 0, c.uwTimeCount = 0;
}

// The fast recorder's four groups, as SystemCommand keeps them.
void FastSources() {
  const UNS16* apuw[OSC_FAST_CHANNELS] = {};
  for (UNS16 c = 0; c < OSC_FAST_CHANNELS; ++c) apuw[c] = SysFastGroup(c);
  // This already sets RUNNING, so the interrupt may store from here on.
  OscFastStart(apuw, stOsc.ubTriggerPosition);
  stOsc.uwEnabFastRead = 1;
  // OscFastStart clears stLogger, so the logger's buffer and size have to be set after it.
  stOsc.stLogger.pBuffAnf = uwFastbuffer;
  stOsc.stLogger.ulSize = OSC_LOGGER_WORDS;
}

void Started() {
  ST_OSC& o = stOsc;
  QDX_ChangeBits(o.ubState, OSC_STATE_STARTED | OSC_STATE_RUNNING, 0);
  // Being triggered from the outset, the post-trigger count begins with the first sample and no
  // edge is waited for.
  if (stOszi.uwCmd == OSC_CMD_START_TRIGGERED) {
    QDX_ChangeBits(o.ubState, OSC_STATE_TRIGGERED, 0);
    QDX_ChangeBits(o.ubManualTrigger, 1, 0);
    o.puwTrigger = o.puwBuffer;
  }
  if (Logger()) {
    QDX_ChangeBits(o.ubState, OSC_STATE_PRETRIGGER, 0);
    o.stLogger.uw_E_S_Z = o.stLogger.uw_A_L_Z = 0;
    o.stLogger.uw_ESZ_ALT = 0;
    o.stLogger.uwBitMerk = 0;
  }
}

// The fast recorder with more than two fast channels binds them in one request.
bool OneFastRequest() { return FastMode() && (stOsc.uwReadMode >> 11) > 2; }

// The end of a start once every channel is bound.
SGN16 FinishStart() {
  if (FastMode()) {
    FastSources();
    stOsc.uwTimeBase = 1;
  } else {
    // All channels may be trigger-only; LayOut would then divide by zero.
    if (stOsc.ubSampleSize == 0) return Result(0);  // nothing to store
    if (!LoadFits()) return Result(0);
    LayOut();
  }
  // The chain and the positions must be ready before Started sets RUNNING for the slow sampler.
  CommonEnd();
  Started();
  return Result(0);
}

// After a channel's answer: the next channel, or the end of the start.
SGN16 NextOrFinish() {
  const UNS08 ubEnd = FastMode() ? OSC_FAST_CHANNELS : OSC_CHANNELS;
  stOszi.ubCh = OneFastRequest() ? ubEnd : NextChannel(static_cast<UNS08>(stOszi.ubCh + 1), ubEnd);
  if (stOszi.ubCh < ubEnd) return AskChannel() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
  return FinishStart();
}

// Step 0 carries out the short commands at once and, for a start, sends the first channel request;
// step 1 takes one answer per call until the channels are bound. A plain start during a recording
// is ignored, while a triggered start stops it and begins again.
SGN16 OsziControl(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0: {
      stOszi.uwCmd = reinterpret_cast<const ST_MESSAGE_OSZI*>(m->pstMessageIn)->stControl.uwControl;
      QDX_FreeMessage(&m->pstMessageIn);
      switch (stOszi.uwCmd) {
        case OSC_CMD_START:
          if (Running()) return Result(0);
          break;
        case OSC_CMD_START_TRIGGERED:
          if (Logger()) return Result(0);
          break;
        case OSC_CMD_STOP: OscStop(); return Result(0);
        case OSC_CMD_TRIGGER:
          if (!Logger()) {
            // The position is noted only for the first trigger, so this test must come before
            // OscTriggerNow sets the bit.
            if (Running() && !(stOsc.ubState & OSC_STATE_TRIGGERED)) {
              QDX_ChangeBits(stOsc.ubManualTrigger, 1, 0);
              stOsc.puwTrigger = stOsc.puwBuffer;
            }
            OscTriggerNow();
          }
          return Result(0);
        case OSC_CMD_RESET:
          if (!Running()) iOscReset();
          return Result(0);
        default: return Result(MODUL_DEFAULT);
      }
      if (Running()) OscStop();
      if (!PrepareFirst()) return Result(0);
      const UNS08 ubEnd = FastMode() ? OSC_FAST_CHANNELS : OSC_CHANNELS;
      stOszi.ubCh = OneFastRequest() ? 0 : NextChannel(0, ubEnd);
      m->uwZustand1 = 1;
      // Reached in fast mode without any signal code; the slow recorder has already left through
      // PrepareFirst.
      if (stOszi.ubCh >= ubEnd) return FinishStart();
      return AskChannel() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    }
    case 1: {
      SGN16 swAttr = 0;
      const SGN16 r = TakeAnswer(&swAttr);
      if (r == 0) return MODUL_STEP_BUSY;
      if (r < 0) {
        QDX_FreeMessage(&m->pstMessageIn);
        return Result(MODUL_AUFTRAG_ERR);
      }
      if (swAttr == MODUL_BESETZT) {
        QDX_FreeMessage(&m->pstMessageIn);
        OSTimeDly(1);
        return AskChannel() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      }
      if (swAttr < 0) {
        QDX_FreeMessage(&m->pstMessageIn);
        // The signal could not be bound: the start ends here, and RUNNING remains cleared.
        iOscOnError(39);
        return Result(0);
      }
      // The fast recorder takes its addresses from SysFastGroup in FastSources instead.
      if (!FastMode()) TakeAddress();
      QDX_FreeMessage(&m->pstMessageIn);
      return NextOrFinish();
    }
    default: return Result(MODUL_DEFAULT);
  }
}

// Names the buffer length as the module's input parameter, the only one Update accepts. The
// structure is static because the directory entry keeps pointing to it.
void FirstCall(ST_MODUL_DATA* m) {
  stParameterIn.ulParameterNr[0][0] = ID_OSC_LEN;
  stParameterIn.uwCnt = 1;
  m->pstMyEntry->pstParameterIn = &stParameterIn;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {OSZI_CONTROL, OsziControl}};
const ST_MODUL_DEF stDef = {
    "Oszilloskop", sizeof(ST_MESSAGE_OSZI), nullptr, 0, astJobs, sizeof(astJobs) / sizeof(astJobs[0]), FirstCall,
    nullptr};

}  // namespace

void QDX_Oszilloskop(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stOszi.ModulData, stDef); }

// Gives the length of the pre-trigger part in words, with the rest of the ring rounded down to a
// multiple of 16. FastSyncOszci writes 16 words per call and compares its pointer with the stop
// position for equality, so a finer position could be stepped over. 100 percent gives the whole
// ring.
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
  // Set last, since the interrupt starts storing on this bit; the assignment also drops the bits
  // of the previous record.
  stOsc.ubState = OSC_STATE_STARTED | OSC_STATE_RUNNING;
}

// Has no effect when nothing runs or the trigger has already come.
void OscTriggerNow() {
  if ((stOsc.ubState & OSC_STATE_RUNNING) && !(stOsc.ubState & OSC_STATE_TRIGGERED)) {
    QDX_ChangeBits(stOsc.ubState, OSC_STATE_TRIGGERED, 0);
  }
}

// Ends the recording without setting COMPLETE, so a stopped record can be told from one that ran
// to its end.
void OscStop() { QDX_ChangeBits(stOsc.ubState, 0, OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER); }

// Every 250 µs in the SPI interrupt: sixteen words, four samples of each
// fast channel, into the ring; the trigger latches where the recording
// ends. Only a running recorder appends: a finished record stays.
void FastSyncOszci() {
  UNS16* const puwEnd = uwFastbuffer + OSC_FAST_WORDS;
  if (stOsc.pFastbuffer == nullptr || stOsc.pFastbuffer >= puwEnd) stOsc.pFastbuffer = uwFastbuffer;
  if (!(stOsc.ubState & OSC_STATE_RUNNING)) return;
  const UNS32 T = stOsc.puwTriggerPosition;
  if (static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer) >= T) QDX_ChangeBits(stOsc.ubState, OSC_STATE_PRETRIGGER, 0);
  bool boJustLatched = false;
  if ((stOsc.ubState & OSC_STATE_TRIGGERED) && !stOsc.boFastStopLatched) {
    // The part after the trigger: the ring less the pre-trigger part.
    const UNS32 ulAt = static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer);
    const UNS32 ulAfter = OSC_FAST_WORDS - T;
    stOsc.puwFastStop = uwFastbuffer + (ulAt + ulAfter) % OSC_FAST_WORDS;
    stOsc.boFastStopLatched = 1;
    // At 0 percent the whole ring is still to come and the stop position equals the present one;
    // without this flag the record would end at once instead of after a full round. At 100 percent
    // nothing follows, and ending at once is right.
    boJustLatched = ulAfter != 0;
  }
  if (stOsc.boFastStopLatched && !boJustLatched && stOsc.pFastbuffer == stOsc.puwFastStop) {
    QDX_ChangeBits(stOsc.ubState, OSC_STATE_COMPLETE, OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER);
    stOsc.puwFastStop = nullptr;
    stOsc.boFastStopLatched = 0;
    return;
  }
  for (UNS16 c = 0; c < OSC_FAST_CHANNELS; c++) {
    const UNS16* puwSrc = stOsc.stChannels[c].puwAddress;
    // A group without a source is filled with zeros, so the other groups keep their places in the
    // sixteen words.
    for (UNS16 i = 0; i < OSC_FAST_SAMPLES; i++) *stOsc.pFastbuffer++ = puwSrc != nullptr ? puwSrc[i] : 0;
  }
  if (stOsc.pFastbuffer >= puwEnd) stOsc.pFastbuffer = uwFastbuffer;
  stOsc.stLogger.uw_E_S_Z = static_cast<UNS16>(stOsc.stLogger.uw_E_S_Z + 16);
  if (stOsc.stLogger.uw_E_S_Z > OSC_LOGGER_WORDS) {
    stOsc.stLogger.uw_E_S_Z = 0;
    stOsc.stLogger.uwBitMerk = 1;
  }
}

// Copies the fields one by one without a lock, so during a recording they can stem from slightly
// different moments. Channels are counted by their signal code, whether or not they have been
// bound yet.
void OscState(ST_OSC_STATE* pst) {
  pst->boInit = stOszi.ModulData.boModulInit;
  pst->ubState = stOsc.ubState;
  pst->ubErrorCode = stOsc.ubErrorCode;
  pst->uwReadMode = stOsc.uwReadMode;
  pst->uwTimeBase = stOsc.uwTimeBase;
  pst->uwCounter = stOsc.uwCounter;
  UNS16 n = 0;
  for (const ST_CHANNEL_CONF& c : stOsc.stChannels) n = static_cast<UNS16>(n + (c.ulSignalCode != 0 ? 1 : 0));
  pst->uwChannels = n;
}

}  // namespace sysfw
