// The slave-controller layer over the controller's dual-port memory
// (platform/netx51/esc.h). Built into the firmware image: its few statics
// start again with the program.
#include "platform/netx51/esc.h"

#include <cstring>

using namespace netx51;

namespace {

struct ESC_SM_RECORD {
  UNS32 ulSm;
};
struct ESC_LAYER {
  ESC_SM_RECORD astSm[ESC_SYNC_MANAGERS];
  ESC_INT_CALLBACK apfnCallback[ESC_INT_SOURCES];
  BOOLEAN boPortEnabled;
  BOOLEAN boOpen;
  ESC_LAYER_COUNTERS stCounters;
};
ESC_LAYER stEscLayer;
UNS08 ubEscInterface;  // the address is the interface handle

// The index is the source number and must match the case labels in Esc_ProcPortInterrupt. Source 0
// has no event bit, because it stands for the whole port and is switched by boPortEnabled.
constexpr UNS32 aulSourceMask[ESC_INT_SOURCES] = {0,
                                                  ESC_AL_EVENT_LATCH,
                                                  ESC_AL_EVENT_AL_CONTROL,
                                                  ESC_AL_EVENT_SYNC0,
                                                  ESC_AL_EVENT_SM_CHANGED,
                                                  EscAlEventSm(2),
                                                  ESC_AL_EVENT_SII,
                                                  ESC_AL_EVENT_WDG_PD};

UNS32 SmNr(ESC_SM_HANDLE h) { return static_cast<ESC_SM_RECORD*>(h)->ulSm; }
UNS16 SmStart(UNS32 n) { return Esc_ReadMemWord(EscSmReg(n)); }
UNS16 SmLength(UNS32 n) { return Esc_ReadMemWord(static_cast<UNS16>(EscSmReg(n) + 2)); }
UNS08 SmStatus(UNS32 n) { return Esc_ReadMemByte(static_cast<UNS16>(EscSmReg(n) + 5)); }
UNS08 SmActivate(UNS32 n) { return Esc_ReadMemByte(static_cast<UNS16>(EscSmReg(n) + 6)); }
UNS08 SmPdiControl(UNS32 n) { return Esc_ReadMemByte(static_cast<UNS16>(EscSmReg(n) + 7)); }
void SetSmPdiControl(UNS32 n, UNS08 ub) { Esc_WriteMemByte(static_cast<UNS16>(EscSmReg(n) + 7), ub); }
// Usable means enabled in the activation register, not deactivated from the PDI side, and longer
// than zero. The length test also keeps start + length - 1 inside the buffer.
bool SmUsable(UNS32 n) {
  return (SmActivate(n) & ESC_SM_ACT_ENABLE) && !(SmPdiControl(n) & ESC_SM_PDI_DEACTIVATE) && SmLength(n) != 0;
}

// Reads the mask and writes it back, so the bits of the other sources keep their state.
void SetMask(UNS32 ulBits, bool boOn) {
  UNS32 ul = Esc_ReadMemDWord(ESC_REG_AL_EVENT_MASK);
  ul = boOn ? (ul | ulBits) : (ul & ~ulBits);
  Esc_WriteMemDWord(ESC_REG_AL_EVENT_MASK, ul);
}

// Copies bytes out of / into process memory in 32-bit words where aligned.
void ReadBytes(UNS16 uwAddr, UNS08* pub, UNS32 ulLen) {
  // Bytes lead up to the first aligned address, then words follow, then the remaining bytes. For
  // uwAddr 0x1002 and 9 bytes: two bytes, one word at 0x1004, three bytes from 0x1008. Addresses
  // only go up, so a mailbox's last byte, which hands it over, is not touched early.
  UNS32 i = 0;
  while (i < ulLen && ((uwAddr + i) & 3) != 0) {
    pub[i] = Esc_ReadMemByte(static_cast<UNS16>(uwAddr + i));
    i++;
  }
  for (; i + 4 <= ulLen; i += 4) {
    const UNS32 ul = Esc_ReadMemDWord(static_cast<UNS16>(uwAddr + i));
    std::memcpy(pub + i, &ul, 4);
  }
  for (; i < ulLen; i++) pub[i] = Esc_ReadMemByte(static_cast<UNS16>(uwAddr + i));
}
void WriteBytes(UNS16 uwAddr, const UNS08* pub, UNS32 ulLen) {
  UNS32 i = 0;
  while (i < ulLen && ((uwAddr + i) & 3) != 0) {
    Esc_WriteMemByte(static_cast<UNS16>(uwAddr + i), pub[i]);
    i++;
  }
  for (; i + 4 <= ulLen; i += 4) {
    UNS32 ul = 0;
    std::memcpy(&ul, pub + i, 4);
    Esc_WriteMemDWord(static_cast<UNS16>(uwAddr + i), ul);
  }
  for (; i < ulLen; i++) Esc_WriteMemByte(static_cast<UNS16>(uwAddr + i), pub[i]);
}

}  // namespace

UNS32 Esc_Initialize(UNS16 uwPdiConfig, UNS16 uwSyncPulseLength, UNS32 ulRes1, UNS32 ulRes2, ESC_HANDLE* phInterface) {
  (void)ulRes1;
  (void)ulRes2;
  // A controller that answers carries its type.
  if (Esc_ReadMemByte(ESC_REG_TYPE) == 0) return 1;
  // This also clears the handlers and the port flag, so both must be set up again after each
  // initialization. Handles taken earlier stay valid, as the next line restores the record
  // numbers.
  std::memset(&stEscLayer, 0, sizeof stEscLayer);
  for (UNS32 n = 0; n < ESC_SYNC_MANAGERS; n++) stEscLayer.astSm[n].ulSm = n;
  Esc_WriteMemDWord(ESC_REG_AL_EVENT_MASK, 0);
  // One parameter fills two byte registers: 0xCC08 puts 0x08 into the PDI configuration and 0xCC
  // into the sync/latch configuration.
  Esc_WriteMemByte(ESC_REG_PDI_CONFIG, static_cast<UNS08>(uwPdiConfig));
  Esc_WriteMemByte(ESC_REG_SYNC_LATCH_CONFIG, static_cast<UNS08>(uwPdiConfig >> 8));
  Esc_WriteMemWord(ESC_REG_SYNC_PULSE_LENGTH, uwSyncPulseLength);
  Esc_WriteMemWord(ESC_REG_AL_STATUS_CODE, 0);
  Esc_WriteMemWord(ESC_REG_AL_STATUS, 1);
  stEscLayer.boOpen = 1;
  *phInterface = &ubEscInterface;
  return 0;
}

// The handle points into the static layer, so there is nothing to free. Esc_Initialize must run
// first, because it numbers the records.
UNS32 Esc_GetSyncManagerHandle(ESC_HANDLE hInterface, UNS32 ulSm, ESC_SM_HANDLE* phSm) {
  if (hInterface == nullptr || ulSm >= ESC_SYNC_MANAGERS) return 1;
  *phSm = &stEscLayer.astSm[ulSm];
  return 0;
}

UNS32 Esc_SyncManagerNumber(ESC_SM_HANDLE hSm) { return SmNr(hSm); }

UNS32 Esc_SetupInterrupt(ESC_HANDLE hInterface, UNS32 ulSource, ESC_INT_CALLBACK pfnCallback) {
  if (hInterface == nullptr || ulSource >= ESC_INT_SOURCES) return 1;
  stEscLayer.apfnCallback[ulSource] = pfnCallback;
  SetMask(aulSourceMask[ulSource], pfnCallback != nullptr);
  return 0;
}

UNS32 Esc_EnableIntSource(ESC_HANDLE hInterface, UNS32 ulSource) {
  if (hInterface == nullptr || ulSource >= ESC_INT_SOURCES) return 1;
  // Source 0 is a software switch: while it is off, Esc_ProcPortInterrupt still acknowledges
  // unmasked events but skips their callbacks.
  if (ulSource == 0)
    stEscLayer.boPortEnabled = 1;
  else
    SetMask(aulSourceMask[ulSource], true);
  return 0;
}

UNS32 Esc_DisableIntSource(ESC_HANDLE hInterface, UNS32 ulSource) {
  if (hInterface == nullptr || ulSource >= ESC_INT_SOURCES) return 1;
  if (ulSource == 0)
    stEscLayer.boPortEnabled = 0;
  else
    SetMask(aulSourceMask[ulSource], false);
  return 0;
}

UNS32 Esc_SetSyncManDisByAl(ESC_SM_HANDLE hSm, BOOLEAN fDisable) {
  const UNS32 n = SmNr(hSm);
  const UNS08 ub = SmPdiControl(n);
  SetSmPdiControl(
      n, fDisable ? static_cast<UNS08>(ub | ESC_SM_PDI_DEACTIVATE) : static_cast<UNS08>(ub & ~ESC_SM_PDI_DEACTIVATE));
  return 0;
}

UNS08 Esc_ReadRegByte(ESC_HANDLE, UNS16 uwAddr) { return Esc_ReadMemByte(uwAddr); }
UNS16 Esc_ReadRegWord(ESC_HANDLE, UNS16 uwAddr) {
  // An odd address is split into two byte reads: 0x34 at 0x0131 and 0x12 at 0x0132 give 0x1234.
  if (uwAddr & 1)
    return static_cast<UNS16>(Esc_ReadMemByte(uwAddr) | Esc_ReadMemByte(static_cast<UNS16>(uwAddr + 1)) << 8);
  return Esc_ReadMemWord(uwAddr);
}
UNS32 Esc_ReadRegDWord(ESC_HANDLE h, UNS16 uwAddr) {
  // Only multiples of 4 are read in one access. Address 0x0132 takes two word reads and 0x0131
  // four byte reads, so the value may change between the parts.
  if ((uwAddr & 3) == 0) return Esc_ReadMemDWord(uwAddr);
  return Esc_ReadRegWord(h, uwAddr) | static_cast<UNS32>(Esc_ReadRegWord(h, static_cast<UNS16>(uwAddr + 2))) << 16;
}
void Esc_WriteRegByte(ESC_HANDLE, UNS16 uwAddr, UNS08 ubValue) { Esc_WriteMemByte(uwAddr, ubValue); }
void Esc_WriteRegWord(ESC_HANDLE, UNS16 uwAddr, UNS16 uwValue) {
  if (uwAddr & 1) {
    Esc_WriteMemByte(uwAddr, static_cast<UNS08>(uwValue));
    Esc_WriteMemByte(static_cast<UNS16>(uwAddr + 1), static_cast<UNS08>(uwValue >> 8));
    return;
  }
  Esc_WriteMemWord(uwAddr, uwValue);
}
void Esc_WriteRegDWord(ESC_HANDLE h, UNS16 uwAddr, UNS32 ulValue) {
  if ((uwAddr & 3) == 0) {
    Esc_WriteMemDWord(uwAddr, ulValue);
    return;
  }
  Esc_WriteRegWord(h, uwAddr, static_cast<UNS16>(ulValue));
  Esc_WriteRegWord(h, static_cast<UNS16>(uwAddr + 2), static_cast<UNS16>(ulValue >> 16));
}

// Any access of the PDI restarts its watchdog.
void Esc_TriggerPdiWdg(ESC_HANDLE) { (void)Esc_ReadMemWord(ESC_REG_DL_STATUS); }

void Esc_ProcPortInterrupt(ESC_HANDLE) {
  stEscLayer.stCounters.ulPortInterrupts++;
  // Request and mask are read again in each round, so events that arrive while callbacks run are
  // served in the same interrupt. The limit of four keeps an event that stays pending from holding
  // the processor here.
  for (UNS32 ulRound = 0; ulRound < 4; ulRound++) {
    const UNS32 ulPending = Esc_ReadMemDWord(ESC_REG_AL_EVENT_REQUEST) & Esc_ReadMemDWord(ESC_REG_AL_EVENT_MASK);
    if (ulPending == 0) return;
    for (UNS32 s = 1; s < ESC_INT_SOURCES; s++) {
      if (!(ulPending & aulSourceMask[s])) continue;
      // Acknowledge at the controller first, so that a new event raises the line again.
      switch (s) {
        case 2: (void)Esc_ReadMemWord(ESC_REG_AL_CONTROL); break;
        case 3: (void)Esc_ReadMemByte(ESC_REG_SYNC0_STATUS); break;
        case 4:
          for (UNS32 n = 0; n < ESC_SYNC_MANAGERS; n++) (void)SmActivate(n);
          break;
        case 5: (void)SmStatus(2); break;
        case 7: (void)Esc_ReadMemWord(ESC_REG_WDG_STATUS_PD); break;
        // Nothing is read for sources 1 and 6, so a request bit still set in the next round calls
        // their handler again.
        default: break;
      }
      // Without the mask, the next round could find the same event and call the handler twice.
      // Esc_SmReleaseBufferForReading opens it again.
      if (s == 5) {
        // The buffer event goes when the buffer is read; until then it is masked.
        SetMask(aulSourceMask[s], false);
      }
      if (stEscLayer.boPortEnabled && stEscLayer.apfnCallback[s] != nullptr) {
        stEscLayer.stCounters.ulCallbacks[s]++;
        stEscLayer.apfnCallback[s]();
      }
    }
  }
}

void Esc_ProcPortInterrupt2(ESC_HANDLE) {
  stEscLayer.stCounters.ulSync0Interrupts++;
  (void)Esc_ReadMemByte(ESC_REG_SYNC0_STATUS);
}

void Esc_SyncPortInterrupt(ESC_HANDLE) {
  stEscLayer.stCounters.ulWdgInterrupts++;
  (void)Esc_ReadMemWord(ESC_REG_WDG_STATUS_PD);
}

const ESC_LAYER_COUNTERS* Esc_GetCounters() { return &stEscLayer.stCounters; }

// ---- SII emulation ----

BOOLEAN Esc_IsSiiBusy(ESC_HANDLE) { return (Esc_ReadMemWord(ESC_REG_SII_CONTROL) & ESC_SII_CTRL_BUSY) ? 1 : 0; }
// The register holds a word address; doubling it gives the byte offset, so 0x0040 becomes 0x80.
// Only its low 16 bits count.
UNS32 Esc_SiiReadAddress(ESC_HANDLE) { return (Esc_ReadMemDWord(ESC_REG_SII_ADDRESS) & 0xFFFFu) * 2u; }
UNS32 Esc_SiiGetOperation(ESC_HANDLE) {
  switch ((Esc_ReadMemWord(ESC_REG_SII_CONTROL) & ESC_SII_CTRL_CMD_MASK) >> ESC_SII_CTRL_CMD_SHIFT) {
    case ESC_SII_CMD_READ: return 1;
    case ESC_SII_CMD_WRITE: return 2;
    case ESC_SII_CMD_RELOAD: return 3;
    default: return 0;
  }
}
UNS16 Esc_SiiReadData(ESC_HANDLE) { return Esc_ReadMemWord(ESC_REG_SII_DATA); }
void Esc_SiiWriteData(ESC_HANDLE, UNS32 ulLow, UNS32 ulHigh) {
  Esc_WriteMemDWord(ESC_REG_SII_DATA, ulLow);
  Esc_WriteMemDWord(static_cast<UNS16>(ESC_REG_SII_DATA + 4), ulHigh);
}
namespace {
// The command bits written back complete the command; the error bit fails it.
void SiiComplete(bool boFailed) {
  // The pending command is taken from the register, so read, write and reload complete the same
  // way. Only the upper byte is written, which leaves the lower one alone. For a read,
  // Esc_SiiWriteData has to come first.
  const UNS16 uwCmd = Esc_ReadMemWord(ESC_REG_SII_CONTROL) & ESC_SII_CTRL_CMD_MASK;
  Esc_WriteMemByte(static_cast<UNS16>(ESC_REG_SII_CONTROL + 1),
                   static_cast<UNS08>((uwCmd | (boFailed ? ESC_SII_CTRL_CMD_ERROR : 0)) >> 8));
}
}  // namespace
void Esc_SiiSetReadCompleted(ESC_HANDLE) { SiiComplete(false); }
void Esc_SiiSetReadFailed(ESC_HANDLE) { SiiComplete(true); }
void Esc_SiiSetWriteCompleted(ESC_HANDLE) { SiiComplete(false); }
void Esc_SiiSetWriteFailed(ESC_HANDLE) { SiiComplete(true); }
void Esc_SiiSetReloadCompleted(ESC_HANDLE) { SiiComplete(false); }

// ---- mailboxes ----

BOOLEAN Esc_IsSmRetryBitToggled(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  // A repeat request is open while the master's repeat bit differs from the acknowledge bit. The
  // XOR relies on both bits having the same position in their registers.
  return ((SmActivate(n) ^ SmPdiControl(n)) & ESC_SM_ACT_REPEAT) ? 1 : 0;
}
void Esc_ToggleSmRetryAckBit(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  const UNS08 ub = SmPdiControl(n);
  // Copies the master's bit instead of flipping its own, so a second call without a new request
  // changes nothing.
  SetSmPdiControl(n, static_cast<UNS08>((ub & ~ESC_SM_PDI_REPEAT_ACK) | (SmActivate(n) & ESC_SM_ACT_REPEAT)));
}
UNS32 Esc_GetSmQueuedState(ESC_SM_HANDLE hSm) { return (SmStatus(SmNr(hSm)) & ESC_SM_STAT_MBX_FULL) ? 1 : 0; }
BOOLEAN Esc_IsRxMailboxFull(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  return SmUsable(n) && (SmStatus(n) & ESC_SM_STAT_MBX_FULL) ? 1 : 0;
}

UNS32 Esc_SmReadRxMailbox(ESC_SM_HANDLE hSm, void* pvData, UNS32 ulMax) {
  const UNS32 n = SmNr(hSm);
  if (!Esc_IsRxMailboxFull(hSm)) return 1;
  const UNS16 uwStart = SmStart(n), uwLen = SmLength(n);
  // With a 128-byte mailbox and ulMax 64, 64 bytes are copied and byte 127 is then read alone,
  // which discards the rest. If ulMax covers the mailbox, ReadBytes has already read the last
  // byte.
  const UNS32 ulLen = uwLen < ulMax ? uwLen : ulMax;
  ReadBytes(uwStart, static_cast<UNS08*>(pvData), ulLen);
  // The last byte frees the mailbox for the master's next one.
  if (ulLen < uwLen) (void)Esc_ReadMemByte(static_cast<UNS16>(uwStart + uwLen - 1));
  return 0;
}

UNS32 Esc_SmWriteTxMailbox(ESC_SM_HANDLE hSm, const void* pvData, UNS32 ulLen) {
  const UNS32 n = SmNr(hSm);
  if (!SmUsable(n) || (SmStatus(n) & ESC_SM_STAT_MBX_FULL)) return 1;
  const UNS16 uwStart = SmStart(n), uwLen = SmLength(n);
  const UNS32 ul = ulLen < uwLen ? ulLen : uwLen;
  WriteBytes(uwStart, static_cast<const UNS08*>(pvData), ul);
  // Writing the last byte marks the mailbox full. A 20-byte mail in a 128-byte mailbox needs this
  // extra write at byte 127; bytes 20 to 126 keep their older contents.
  if (ul < uwLen) Esc_WriteMemByte(static_cast<UNS16>(uwStart + uwLen - 1), 0);
  return 0;
}

UNS32 Esc_SmReWriteTxMailbox(ESC_SM_HANDLE hSm, const void* pvData, UNS32 ulLen) {
  const UNS32 n = SmNr(hSm);
  const UNS08 ub = SmPdiControl(n);
  // Switching the sync manager off and on drops a mail not yet fetched. Otherwise the full bit
  // would still be set and Esc_SmWriteTxMailbox would return 1.
  SetSmPdiControl(n, static_cast<UNS08>(ub | ESC_SM_PDI_DEACTIVATE));
  SetSmPdiControl(n, static_cast<UNS08>(ub & ~ESC_SM_PDI_DEACTIVATE));
  return Esc_SmWriteTxMailbox(hSm, pvData, ulLen);
}

// ---- three-buffer process data ----

UNS16 Esc_SmRequestBufferForReading(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  // The result is an address in controller memory, or 0 when the sync manager is not usable, so
  // the caller must test for 0 before copying.
  return SmUsable(n) ? SmStart(n) : 0;
}
void Esc_SmReleaseBufferForReading(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  if (!SmUsable(n)) return;
  (void)Esc_ReadMemByte(static_cast<UNS16>(SmStart(n) + SmLength(n) - 1));
  // The buffer event may come again.
  if (stEscLayer.apfnCallback[5] != nullptr) SetMask(aulSourceMask[5], true);
}
UNS16 Esc_SmRequestBufferForWriting(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  return SmUsable(n) ? SmStart(n) : 0;
}
// Writing the buffer's last byte already hands it over, so the caller has to write up to the full
// length.
void Esc_SmReleaseBufferForWriting(ESC_SM_HANDLE) {}

BOOLEAN Esc_IsSyncManAccessedByMaster(ESC_SM_HANDLE hSm) {
  const UNS32 n = SmNr(hSm);
  return (SmStatus(n) & 0x03) ? 1 : 0;
}

UNS16 Esc_CheckIsoPdiConfig(ESC_HANDLE) { return 0; }
