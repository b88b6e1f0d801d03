/*
 * Moves process data between the bus interface and the drive on EtherCAT and VARAN, and watches
 * that telegrams keep coming. SoE_Cyclic takes in the output data through SoE_CopyMDT and leaves
 * boOutputEvent in stEtcGlob; SoE_CopyAT_Later or SoE_CopyAT_LaterCoE then sends the input data
 * and weighs both events for losses, so SoE_Cyclic has to run first in a cycle. Lost
 * synchronization, a wrong toggle bit and too many lost telegrams share one way out, ForceDown.
 * The FSoE functions carry a frame behind the process words, and CoE_UpdateSyncParams checks the
 * distributed-clock settings.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"

#include <cstring>

#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

using namespace netx51;

ST_FSOE_CYCLIC_COPY stFsoeCyclicCopy;
ST_FSOE_MDT_DATA stFsoeMdtData;
// Starts with a spare word that carries the last process word when the AT count is odd; the FSoE
// frame begins at byte 2.
ST_FSOE_AT_DATA stFsoeAtData;
SyncManChannelOperation enSm2Operation, enSm3Operation;
// The shortest bus cycle the drive runs (its 250 µs step).
UNS32 g_ulMinCycleTimeSm2 = 250000;
UNS32 g_ulMinCycleTimeSm3 = 250000;
ST_CYCLIC_COUNT stCyclicCount;

namespace {
// Armed by a cycle with both events and cleared once the error is raised, so one lasting outage
// gives one error request.
BOOLEAN boEnLostTelERR;
UNS16 uwBitFuncCnt;
// VARAN: the manager's last frame counter and whether one was missed.
UNS08 ubVrnFrameCnt;
BOOLEAN boVrnFrameMiss;

// VARAN: the frame counter of the output area (byte 0, 6 bits) must
// advance by one in every cycle in Op; a second miss in a row is an error.
// The counter goes back in the input area.
void VaranFrameCheck() {
  const UNS08 ubCnt = Vrn_OutArea()[0] & 0x3F;
  if ((Vrn_ReadReg(0x0130) & 0x0F) == AL_STATE_OP) {
    // The mask makes the counter wrap: after 63 the expected value is (63 + 1) & 0x3F = 0. A
    // counter that stands still is a miss as well.
    if (ubCnt == ((ubVrnFrameCnt + 1) & 0x3F)) {
      boVrnFrameMiss = 0;
    } else if (!boVrnFrameMiss) {
      boVrnFrameMiss = 1;
      stVrnCount.ulFrameMisses++;
    } else {
      stVrnCount.ulFrameMisses++;
      SoE_ErrReq(2048, 1, 3, ubCnt, ubVrnFrameCnt);
    }
  } else {
    boVrnFrameMiss = 0;
  }
  // Taken over in every state and after a miss too, so the next check starts from what really
  // came: after 5, 7 the expected value is 8, and a single gap costs one miss.
  ubVrnFrameCnt = ubCnt;
  UNS08* pubIn = Vrn_InArea() + VRN_AT_BEG;
  *pubIn = static_cast<UNS08>((*pubIn & 0xC0) | ubCnt);
}

bool IsEcat() { return EthIsEcat(); }

void StatusBitFunction(UNS16 uwIndex) {
  switch (uwIndex) {
    case 0:
      if (EthIsSercos()) SoE_SetDriveStateBits();
      break;
    case 1: SetC3DBits(); break;
    case 2: SetStatusBits(); break;
    default:
      if (EthIsSercos()) RealTimeCtrlStatBits();
      break;
  }
}

// Writes exactly n bytes at a controller address: 32-bit words, then a
// 16-bit and an 8-bit access for the tail, so nothing lands behind the
// buffer (the next of the three buffers lies there).
void WriteExact(UNS16 uwAddr, const UNS08* pub, UNS32 n) {
  UNS32 i = 0;
  for (; i + 4 <= n; i += 4) {
    UNS32 ul = 0;
    std::memcpy(&ul, pub + i, 4);
    Esc_WriteMemDWord(static_cast<UNS16>(uwAddr + i), ul);
  }
  if (i + 2 <= n) {
    Esc_WriteMemWord(static_cast<UNS16>(uwAddr + i), static_cast<UNS16>(pub[i] | pub[i + 1] << 8));
    i += 2;
  }
  if (i < n) Esc_WriteMemByte(static_cast<UNS16>(uwAddr + i), pub[i]);
}

// Takes outputs away before the state drops: the output sync manager is closed (EtherCAT only),
// the output handler stopped, then SafeOp set with the given code. The drive error is left to the
// caller, which calls SoE_ErrReq itself.
void ForceDown(UNS16 uwCode) {
  if (IsEcat()) Esc_SetSyncManDisByAl(g_hSyncMan2, 1);
  StopOutputHandler();
  SoE_ForceDownAlState(AL_STATE_SAFEOP, uwCode);
  Esc_SetErrorLed(ECAT_ESM_LED_SINGLE_FLASH);
}
}  // namespace

// Must run once per bus cycle, because on EtherCAT bit 0 flips with each call. With outputs
// running, bits 14 and 15 set and no command started, 0xC000 becomes 0xC009, then 0xC008, then
// 0xC009. Bit 3 falls as soon as one of its conditions fails.
void SoE_StatusUpdate() {
  UNS16 uw = stSc.stSoeFormalId.uwAtStatusWord;
  if (IsEcat())
    uw ^= 0x0001;
  else if (eEthType == ETHER_VRN)
    uw = static_cast<UNS16>(stSc.stSoeCommands.boAtCB ? (uw | 0x0020) : (uw & ~0x0020));
  const UNS16 uwCmd = stSc.stSoeCommands.uwIdStarted;
  if (stEtcGlob.bEcatOutputUpdateRunning && (uw & 0xC000) == 0xC000 && (uwCmd == 0 || uwCmd == 170))
    uw |= 0x0008;
  else
    uw &= static_cast<UNS16>(~0x0008);
  stSc.stSoeFormalId.uwAtStatusWord = uw;
}

void SoE_CheckSynchronization() {
  if (!stApi.boBusSynchron) {
    // Compares with == so that the second lost cycle in a row acts and the third does not repeat
    // it; one synchronous cycle starts the count afresh.
    if (++stEtcGlob.uwSyncLostCnt == 2) {
      ForceDown(0x001A);
      SoE_ErrReq(2048, 35, 3, 0, 0);
    }
  } else {
    stEtcGlob.uwSyncLostCnt = 0;
  }
}

// The check begins with the first control word whose bit 0 is 1; from then on 0, 1, 0 and so on
// are expected. The expected value flips on every later call, but while telegrams are counted as
// missed the comparison is left out.
void SoE_ToggleCheck() {
  const UNS16 b = stSc.stSoeFormalId.uwMdtControlWord & 1;
  if (stSc.boToggleStart) {
    if (stEtcGlob.uwTelMissCount == 0 && b != stSc.uwToggleExp) {
      stCyclicCount.ulToggleErrors++;
      ForceDown(0x0001);
      SoE_ErrReq(2048, 35, 4, 0, 0);
    }
    stSc.uwToggleExp ^= 1;
  } else if (b == 1) {
    stSc.boToggleStart = 1;
    stSc.uwToggleExp = 0;
  }
}

void SoE_CopyMDT() {
  ST_CYCLIC_COPY& c = stSc.stCyclicCopy;
  // On EtherCAT the buffer requested here stays in use until the release at the end, so all reads
  // from it have to lie between the two. Without an address the destinations keep their last
  // values.
  const UNS16 uwAddr = IsEcat() ? Esc_SmRequestBufferForReading(g_hSyncMan2) : 0;
  if (eEthType == ETHER_VRN) {
    // The words behind the output area's control word.
    const UNS08* pub = Vrn_OutArea() + VRN_PD_AT;
    for (UNS16 i = 0; i < c.uwMdtCnt && i < CYCLIC_VRN_WORDS; i++) *c.puwArrMdtDest[i] = ReadWord(pub + 2 * i);
    stApi.boBusSetPoint = 1;
    stCyclicCount.ulMdtCopies++;
  } else if (uwAddr != 0) {
    if (eEthType == ETHER_COE) {
      // In this mode uwMdtCnt counts bytes and each has its own destination. With 6 bytes the
      // second double word supplies only bytes 4 and 5, since the inner bound drops the rest.
      for (UNS16 i = 0; i < c.uwMdtCnt; i += 4) {
        const UNS32 ul = Esc_ReadMemDWord(static_cast<UNS16>(uwAddr + i));
        for (UNS16 k = 0; k < 4 && i + k < c.uwMdtCnt; k++) *c.pubArrMdtDest[i + k] = static_cast<UNS08>(ul >> (8 * k));
      }
    } else {
      // Here uwMdtCnt counts words, two per read. With 3 words the second read starts at byte 4
      // and its upper half is discarded, as there is no fourth destination.
      for (UNS16 i = 0; i < c.uwMdtCnt; i += 2) {
        const UNS32 ul = Esc_ReadMemDWord(static_cast<UNS16>(uwAddr + 2 * i));
        *c.puwArrMdtDest[i] = static_cast<UNS16>(ul);
        if (i + 1 < c.uwMdtCnt) *c.puwArrMdtDest[i + 1] = static_cast<UNS16>(ul >> 16);
      }
      if (boFSoE) FSoE_CopyMdt(static_cast<UNS16>(uwAddr + 2 * c.uwMdtCnt));
    }
    stApi.boBusSetPoint = 1;
    stCyclicCount.ulMdtCopies++;
  }
  // One bipolar limit feeds two one-sided ones: 500 gives +500 and -500. This is done on each
  // call, even when no new data was copied, and only if both destinations are bound.
  const ST_BIPOL_ID& b = stSc.stBipolarId;
  if (b.boVelocity && b.pslVelPosLim != nullptr && b.pslVelNegLim != nullptr) {
    *b.pslVelPosLim = static_cast<SGN32>(stSc.stSoeFormalId.ulBipolLimVel);
    *b.pslVelNegLim = -static_cast<SGN32>(stSc.stSoeFormalId.ulBipolLimVel);
  }
  if (b.boTorque && b.pswTorqPosLim != nullptr && b.pswTorqNegLim != nullptr) {
    *b.pswTorqPosLim = static_cast<SGN16>(stSc.stSoeFormalId.uwBipolLimTorq);
    *b.pswTorqNegLim = static_cast<SGN16>(-static_cast<SGN16>(stSc.stSoeFormalId.uwBipolLimTorq));
  }
  if (IsEcat()) Esc_SmReleaseBufferForReading(g_hSyncMan2);
}

void SoE_CopyAT() {
  if (eEthType == ETHER_VRN) {
    const ST_CYCLIC_COPY& c = stSc.stCyclicCopy;
    UNS08* pub = Vrn_InArea() + VRN_AT_BEG + VRN_PD_AT;
    for (UNS16 i = 0; i < c.uwAtCnt && i < CYCLIC_VRN_WORDS; i++) WriteWord(pub + 2 * i, *c.puwArrAtSource[i]);
    stCyclicCount.ulAtCopies++;
    return;
  }
  if (!IsEcat()) return;
  // Without a free buffer the cycle's input data is dropped: nothing is written, released or
  // counted.
  const UNS16 uwAddr = Esc_SmRequestBufferForWriting(g_hSyncMan3);
  if (uwAddr == 0) return;
  const ST_CYCLIC_COPY& c = stSc.stCyclicCopy;
  alignas(4) UNS08 aub[2 * CYCLIC_COPY_MAX + sizeof(ST_FSOE_AT_DATA) + 4];
  UNS32 n = 0;
  if (eEthType == ETHER_COE) {
    for (UNS16 i = 0; i < c.uwAtCnt; i++) aub[n++] = *c.pubArrAtSource[i];
  } else {
    UNS16 uwWords = c.uwAtCnt;
    // With an odd word count the last word moves into the spare word of the FSoE data and
    // FSoE_CopyAt sends it. For 5 words that is 8 bytes here and 29 there, 37 in all, the same as
    // 10 + 27.
    if (boFSoE && (uwWords & 1)) {
      stFsoeAtData.uwWord = *c.puwArrAtSource[uwWords - 1];
      uwWords--;
    }
    for (UNS16 i = 0; i < uwWords; i++) {
      const UNS16 uw = *c.puwArrAtSource[i];
      aub[n++] = static_cast<UNS08>(uw);
      aub[n++] = static_cast<UNS08>(uw >> 8);
    }
    if (boFSoE) n += FSoE_CopyAt(aub + n);
  }
  WriteExact(uwAddr, aub, n);
  // Released only after the last byte is written, so the master gets a complete set of input data.
  Esc_SmReleaseBufferForWriting(g_hSyncMan3);
  stCyclicCount.ulAtCopies++;
}

// Phase 0 of the bus cycle does the data exchange; phase 1 only refreshes the status bits, once
// the bus is initialized, and later phases do nothing.
void SoE_Cyclic(void*) {
  const UNS16 uwPhase = stApi.uwPgtCntInt;
  if (uwPhase != 0) {
    if (uwPhase == 1 && boBusInitialized) {
      if (EthIsSercos()) SoE_SetDriveStateBits();
      SetC3DBits();
      SetStatusBits();
      if (EthIsSercos()) RealTimeCtrlStatBits();
    }
    return;
  }
  SoE_StatusUpdate();
  if (eEthType == ETHER_VRN && boBusInitialized) VaranFrameCheck();
  ETC_GLOB& g = stEtcGlob;
  if (g.bEcatOutputUpdateRunning) {
    SoE_CheckSynchronization();
    if (IsEcat()) g.boOutputEvent = Esc_IsSyncManAccessedByMaster(g_hSyncMan2);
    if (g.boOutputEvent) {
      // In setup the set point is reported as present, but the master's data is neither copied nor
      // toggle-checked.
      if (stApi.ulStatusInt & STATUS_INT_SETUP) {
        stApi.boBusSetPoint = 1;
      } else {
        SoE_CopyMDT();
        if (EthIsSercos()) SoE_ToggleCheck();
      }
    }
  } else {
    // While outputs are stopped the toggle check is disarmed, so after a restart it waits again
    // for a control word with bit 0 set.
    stSc.boToggleStart = 0;
  }
  // With a 250 µs cycle the status functions are spread out, one per call, so a full round takes
  // four calls.
  if (stSc.stSoeDthId.uwSercTime == 250) {
    StatusBitFunction(uwBitFuncCnt);
    uwBitFuncCnt = static_cast<UNS16>((uwBitFuncCnt + 1) & 3);
  }
}

void SoE_CopyAT_Later(void*) {
  if (stApi.uwPgtCntInt != 0) return;
  ETC_GLOB& g = stEtcGlob;
  ST_SOE_FORMAL_ID& f = stSc.stSoeFormalId;
  if (g.bEcatInputUpdateRunning) {
    // Asked before SoE_CopyAT hands over new data, so the answer concerns the data sent earlier.
    if (IsEcat()) g.boInputEvent = Esc_IsSyncManAccessedByMaster(g_hSyncMan3);
    SoE_CopyAT();
    g.boMstCnt = 0;
    if (!g.boInputEvent && g.bEcatOutputUpdateRunning) {
      g.uwId28Cnt++;
      // Only the first uwCheckLostNmb misses in a row go into the error counter: with 2, the third
      // is no longer counted. boMstCnt marks the cycle so that a missing output event in it is not
      // counted a second time below.
      if (g.uwId28Cnt < g.uwCheckLostNmb + 1 && f.uwMstErrCnt < 65535) {
        f.uwMstErrCnt++;
        g.boMstCnt = 1;
      }
    } else {
      g.uwId28Cnt = 0;
    }
  }
  if (g.bEcatOutputUpdateRunning) {
    if (!g.boOutputEvent) {
      g.uwId29Cnt++;
      if (g.uwId29Cnt < g.uwCheckLostNmb + 1 && f.uwMstErrCnt < 65535 && !g.boMstCnt) f.uwMstErrCnt++;
    } else {
      g.uwId29Cnt = 0;
    }
    if (g.boInputEvent && g.boOutputEvent) {
      g.uwTelMissCount = 0;
      // One cycle with both events clears the miss count, so here only misses in a row add up.
      boEnLostTelERR = 1;
    } else if (g.boCheckLost && (!g.boCheckLostByRF || (f.uwAtStatusWord & 0xC000) == 0xC000)) {
      stCyclicCount.ulLost++;
      if (++g.uwTelMissCount >= g.uwCheckLostNmb) {
        g.uwTelMissCount = 0;
        // Bit 0 stands for a missing input event and bit 1 for a missing output event; 3 means
        // both.
        const UNS16 m = static_cast<UNS16>((g.boInputEvent ? 0 : 1) | (g.boOutputEvent ? 0 : 2));
        if (g.boCheckLostForceDown) ForceDown(0x001A);
        if (boEnLostTelERR) {
          SoE_ErrReq(2048, 1, 1, f.uwMstErrCnt, m);
          boEnLostTelERR = 0;
        }
      }
    }
  } else if (!(g.boBusForcedDown && g.boBusfailSpec)) {
    // With outputs stopped, bit 15 of the control word is withdrawn so that the last received
    // value does not linger, except after a forced bus-down with boBusfailSpec set.
    f.uwMdtControlWord &= static_cast<UNS16>(~0x8000);
  }
  // On VARAN this code never reads the events from a sync manager, so they are used up here and
  // count for one cycle only.
  if (eEthType == ETHER_VRN) {
    g.boInputEvent = 0;
    g.boOutputEvent = 0;
  }
}

void SoE_CopyAT_LaterCoE(void*) {
  if (stApi.uwPgtCntInt != 0) return;
  ETC_GLOB& g = stEtcGlob;
  if (g.bEcatInputUpdateRunning) {
    g.boInputEvent = Esc_IsSyncManAccessedByMaster(g_hSyncMan3);
    SoE_CopyAT();
  }
  const UNS16 L = stErrSettings.uwErrCntLimit;
  // A limit of 0 switches off the loss monitoring, while the input data above is still sent.
  if (!g.bEcatOutputUpdateRunning || L == 0) return;
  if (g.boInputEvent && g.boOutputEvent) {
    if (g.uwTelMissCount > 0) g.uwTelMissCount--;
    boEnLostTelERR = 1;
    return;
  }
  stCyclicCount.ulLost++;
  // Each miss adds 3 and each good cycle takes 1 off, so scattered losses add up too. With a limit
  // of 9 three misses in a row give 3, 6, 9 and the third forces the bus down; with good cycles
  // between them it takes more.
  if (g.uwTelMissCount < L) {
    g.uwTelMissCount = static_cast<UNS16>(g.uwTelMissCount + 3);
    if (g.uwTelMissCount < L) return;
  }
  const UNS16 m = static_cast<UNS16>((g.boInputEvent ? 0 : 1) | (g.boOutputEvent ? 0 : 2));
  ForceDown(0x001A);
  if (boEnLostTelERR) {
    SoE_ErrReq(2048, 1, 1, g.uwTelMissCount, m);
    boEnLostTelERR = 0;
  }
}

// ---- FSoE ----
void FSoE_RtDataInit(UNS16 uwAtCnt) {
  ST_FSOE_CYCLIC_COPY& f = stFsoeCyclicCopy;
  if (!boFSoE) {
    f = {0, 0, 0, 0, nullptr, nullptr};
    return;
  }
  f.uwFsoeAtLength = 27;
  f.uwFsoeMdtLength = 11;
  f.uwFsoeMdtCopyCnt = 6;
  f.pvFsoeMdtDest = &stFsoeMdtData;
  if (uwAtCnt & 1) {
    f.uwFsoeAtCopyCnt = 15;
    f.pvFsoeAtSource = &stFsoeAtData;
  } else {
    f.uwFsoeAtCopyCnt = 14;
    f.pvFsoeAtSource = reinterpret_cast<UNS08*>(&stFsoeAtData) + 2;
  }
}

void FSoE_CopyMdt(UNS16 uwAddr) {
  auto* pub = reinterpret_cast<UNS08*>(&stFsoeMdtData);
  for (UNS16 i = 0; i < stFsoeCyclicCopy.uwFsoeMdtCopyCnt; i++) {
    const UNS16 uw = Esc_ReadMemWord(static_cast<UNS16>(uwAddr + 2 * i));
    pub[2 * i] = static_cast<UNS08>(uw);
    pub[2 * i + 1] = static_cast<UNS08>(uw >> 8);
  }
  // Byte 5 of the SPI block is set to 0 between the command and the remaining 10 bytes, so the
  // frame cannot be copied over in one piece.
  auto* pubBlk = reinterpret_cast<UNS08*>(&stSpiControl[SPI_CHANNEL_P4][1]);
  pubBlk[4] = stFsoeMdtData.ubFsoeMasterCmd;
  pubBlk[5] = 0;
  std::memcpy(pubBlk + 6, pub + 1, 10);
}

// The frame into the input data; the bytes it adds (exactly the FSoE part).
UNS16 FSoE_CopyAt(UNS08* pubDest) {
  const auto* pubBlk = reinterpret_cast<const UNS08*>(&stSpiStatus[SPI_CHANNEL_P4][1]);
  stFsoeAtData.ubFsoeClaveCmd = pubBlk[4];
  std::memcpy(reinterpret_cast<UNS08*>(&stFsoeAtData) + 3, pubBlk + 6, 26);
  // The frame is 27 bytes, or 29 with the spare word. The word counts 14 and 15 would round this
  // up to 28 and 30 and send one byte too many.
  const UNS16 uwBytes = static_cast<UNS16>(stFsoeCyclicCopy.uwFsoeAtCopyCnt == 15 ? 29 : 27);
  std::memcpy(pubDest, stFsoeCyclicCopy.pvFsoeAtSource, uwBytes);
  return uwBytes;
}

// ---- distributed clocks ----
namespace {
void SetModes(SyncManChannelOperation enOut, SyncManChannelOperation enIn) {
  enSm2Operation = enOut;
  enSm3Operation = enIn;
  Esc_DisableIntSource(g_hInterface, 5);
  Esc_EnableIntSource(g_hInterface, 4);
}
}  // namespace
void SyncParam_ConfigureSync0() { SetModes(SMCO_SYNCHED_TO_SYNC0, SMCO_SYNCHED_TO_SYNC0); }
void SyncParam_ConfigureSync1() { SetModes(SMCO_SYNCHED_TO_SYNC1, SMCO_SYNCHED_TO_SYNC1); }
void SyncParam_ConfigureSync01() { SetModes(SMCO_SYNCHED_TO_SYNC0, SMCO_SYNCHED_TO_SYNC1); }

// Returns 0 when the clock settings fit, otherwise the code for the first check that failed. The
// low three activation bits must be 3, 5 or 7, and the matching configuration bits must be set
// before an operation mode is chosen.
UNS16 CoE_UpdateSyncParams() {
  const UNS08 ubCfg = Esc_ReadRegByte(g_hInterface, ESC_REG_SYNC_LATCH_CONFIG);
  const UNS08 ubMode = Esc_ReadRegByte(g_hInterface, ESC_REG_DC_ACTIVATION) & 7;
  const UNS32 ulSync0 = Esc_ReadRegDWord(g_hInterface, ESC_REG_SYNC0_CYCLE);
  // uwSercTime is in µs and the cycle registers in ns: 250 becomes 250000.
  const UNS32 ulWanted = 1000u * stSc.stSoeDthId.uwSercTime;
  // Sync1 = Sync0 x (0x09A4 / Sync0 + 1); with a Sync0 of 0 there is no
  // Sync1 cycle to compute (0 when so).
  const UNS32 ulSync1Reg = Esc_ReadRegDWord(g_hInterface, ESC_REG_SYNC1_CYCLE);
  // With Sync0 at 250000, a register value of 0 gives 250000 and one of 250000 gives 500000.
  const UNS32 ulSync1 = ulSync0 != 0 ? ulSync0 * (ulSync1Reg / ulSync0 + 1) : 0;
  UNS16 uwCode = 0;
  switch (ubMode) {
    case 3:
      if (!(ubCfg & 0x08)) {
        uwCode = 0x0026;
        break;
      }
      SyncParam_ConfigureSync0();
      if (ulSync0 < g_ulMinCycleTimeSm2 || ulSync0 < g_ulMinCycleTimeSm3 || ulSync0 != ulWanted) uwCode = 0x0036;
      break;
    case 5:
      if (!(ubCfg & 0x80)) {
        uwCode = 0x0026;
        break;
      }
      SyncParam_ConfigureSync1();
      if (ulSync0 == 0 || ulSync1 < g_ulMinCycleTimeSm2 || ulSync1 < g_ulMinCycleTimeSm3 || ulSync0 != ulWanted) {
        uwCode = 0x0037;
      }
      break;
    case 7:
      if ((ubCfg & 0x88) != 0x88) {
        uwCode = 0x0026;
        break;
      }
      SyncParam_ConfigureSync01();
      // The order decides the code: Sync0 and the register both at 125000 give a Sync1 of 250000,
      // which passes, and then the Sync0 check yields 0x0036. The zero test comes first because
      // ulSync1 is 0 as well in that case.
      if (ulSync0 == 0)
        uwCode = 0x0037;
      else if (ulSync1 < g_ulMinCycleTimeSm3)
        uwCode = 0x0037;
      else if (ulSync0 < g_ulMinCycleTimeSm2)
        uwCode = 0x0036;
      else if (ulSync0 != ulWanted)
        uwCode = 0x0037;
      break;
    default: uwCode = 0x0026; break;
  }
  // Has to follow the switch, since a sync manager that is not activated overrides the mode chosen
  // there. The returned code is not affected.
  if (!(Esc_ReadRegByte(g_hInterface, static_cast<UNS16>(EscSmReg(2) + 6)) & 1)) enSm2Operation = SMCO_DISABLED;
  if (!(Esc_ReadRegByte(g_hInterface, static_cast<UNS16>(EscSmReg(3) + 6)) & 1)) enSm3Operation = SMCO_DISABLED;
  return uwCode;
}

}  // namespace sysfw
