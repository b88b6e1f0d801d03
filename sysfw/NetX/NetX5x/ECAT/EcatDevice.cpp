/*
 * Brings up the EtherCAT slave controller and serves it afterwards. An SII image is first copied
 * into RAM; EthercatInit takes the controller's start values from it, then registers callbacks and
 * installs interrupts. The callbacks only put events into a ring, which HasAlControlEvent empties
 * one entry per call outside the interrupt. EtherCatmain does the cyclic part: watchdog, mailboxes
 * and the master's SII commands, which work on the same RAM image.
 */
#include "NetX/NetX5x/ECAT/EcatDevice.h"

#include <cstring>
#include <initializer_list>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

UNS16 g_usEXPECTED_RX_MAILBOX_PHYS_START_ADDR;
UNS16 g_usEXPECTED_RX_MAILBOX_SIZE;
UNS16 g_usEXPECTED_TX_MAILBOX_PHYS_START_ADDR;
UNS16 g_usEXPECTED_TX_MAILBOX_SIZE;
UNS16 g_usEXPECTED_RX_PDO_PHYS_START_ADDR;
UNS16 g_usMAX_RX_PDO_SIZE;
UNS16 g_usEXPECTED_TX_PDO_PHYS_START_ADDR;
UNS16 g_usMAX_TX_PDO_SIZE;
UNS16 g_usDeviceIdentification;

ESC_HANDLE g_hInterface;
ESC_SM_HANDLE g_hSyncMan0, g_hSyncMan1, g_hSyncMan2, g_hSyncMan3;
SERIALIZED_EVENT_QUEUE_T s_tSerializedEventQueue;
// Null until an image has been chosen; EthercatInit relies on this to decide whether it needs the
// default.
UNS08* pubSiiImage;
alignas(4) UNS08 aubSiiRam[SII_IMAGE_SIZE];
UNS32 ulDevProdCode;
ST_ECAT_DEVICE_COUNT stEcatDeviceCount;

namespace {
RX_HANDLE hIntCom0, hIntMsync0, hIntWdg;

// Takes a word address, low byte first: word 2 is made of bytes 4 and 5.
UNS16 SiiWord(UNS32 ulWord) { return static_cast<UNS16>(pubSiiImage[2 * ulWord] | pubSiiImage[2 * ulWord + 1] << 8); }

// The 8-bit indices wrap by themselves at the 256 slots. One slot stays free to tell full from
// empty, so at most 255 events wait; with read index 0 and write index 255 the next event is
// dropped and counted.
void QueueEvent(SERIALIZED_EVENT_TYPE e) {
  SERIALIZED_EVENT_QUEUE_T& q = s_tSerializedEventQueue;
  const UNS08 ubNext = static_cast<UNS08>(q.bWritePtr + 1);
  if (ubNext == q.bReadPtr) {
    stEcatDeviceCount.ulEventsDropped++;
    return;
  }
  q.aeEvents[q.bWritePtr] = e;
  // Published only after the slot is filled; the release store pairs with the acquire load in
  // HasAlControlEvent, so the reader cannot see the index before the event.
  __atomic_store_n(&q.bWritePtr, ubNext, __ATOMIC_RELEASE);
  stEcatDeviceCount.ulEventsQueued++;
}

// Chooses row k: the constant image is copied into RAM, where the master's
// SII writes change only the copy.
void UseImage(const ST_SII_IMAGE_ROW& row) {
  std::memcpy(aubSiiRam, aubSiiImages[row.ulImage], SII_IMAGE_SIZE);
  pubSiiImage = aubSiiRam;
}

// The callers passing the fixed codes 0x0803, 0x0903, 0x0A03 and 0x0C03 use the result without a
// null test, so these rows must stay in the table.
const ST_SII_IMAGE_ROW* FindImage(UNS32 ulCode) {
  for (const ST_SII_IMAGE_ROW& row : astSiiImageRows) {
    if (row.ulProductCode == ulCode) return &row;
  }
  return nullptr;
}

// Each command ends in a completed or failed call to the controller, including an unknown
// operation.
void SiiEmulation() {
  if (!Esc_IsSiiBusy(g_hInterface)) return;
  const UNS32 a = Esc_SiiReadAddress(g_hInterface);
  UNS32 ulLen = 8;
  // The address is used as a byte offset. Testing it first keeps the subtraction from wrapping;
  // with the 8192-byte image, address 8188 leaves 4 bytes and 8192 leaves none.
  if (a > SII_IMAGE_SIZE - 1)
    ulLen = 0;
  else if (ulLen > SII_IMAGE_SIZE - a)
    ulLen = SII_IMAGE_SIZE - a;
  switch (Esc_SiiGetOperation(g_hInterface)) {
    case 1: {
      if (ulLen == 0) {
        stEcatDeviceCount.ulSiiFailed++;
        Esc_SiiSetReadFailed(g_hInterface);
        break;
      }
      // Zeroed so that a read cut short at the image end delivers 0 for the bytes beyond it.
      UNS08 aub[8] = {};
      std::memcpy(aub, pubSiiImage + a, ulLen);
      UNS32 ulLo = 0, ulHi = 0;
      std::memcpy(&ulLo, aub, 4);
      std::memcpy(&ulHi, aub + 4, 4);
      Esc_SiiWriteData(g_hInterface, ulLo, ulHi);
      stEcatDeviceCount.ulSiiReads++;
      Esc_SiiSetReadCompleted(g_hInterface);
      break;
    }
    case 2: {
      if (ulLen == 0) {
        stEcatDeviceCount.ulSiiFailed++;
        Esc_SiiSetWriteFailed(g_hInterface);
        break;
      }
      const UNS16 uw = Esc_SiiReadData(g_hInterface);
      pubSiiImage[a] = static_cast<UNS08>(uw);
      if (ulLen > 1) pubSiiImage[a + 1] = static_cast<UNS08>(uw >> 8);
      stEcatDeviceCount.ulSiiWrites++;
      Esc_SiiSetWriteCompleted(g_hInterface);
      break;
    }
    case 3:
      // Applies again the configuration from SII bytes 3 to 5, including any changes the master
      // has written to the RAM copy.
      Esc_WriteRegByte(g_hInterface, netx51::ESC_REG_SYNC_LATCH_CONFIG, pubSiiImage[3]);
      Esc_WriteRegWord(g_hInterface, netx51::ESC_REG_SYNC_PULSE_LENGTH, SiiWord(2));
      stEcatDeviceCount.ulSiiReloads++;
      Esc_SiiSetReloadCompleted(g_hInterface);
      break;
    default: Esc_SiiSetReadFailed(g_hInterface); break;
  }
}
}  // namespace

// Returns 1 only if the code has a row and the image itself carries that code in bytes 20 to 23.
// An unknown code falls back to image 0x0C03; on a mismatch the chosen image stays in use. Both
// cases report an error, told apart by the fourth argument, 1 or 2.
UNS08 ETC_SetEepromPtr(UNS32 ulPrCode) {
  boFSoE = 0;
  const ST_SII_IMAGE_ROW* pRow = FindImage(ulPrCode);
  if (pRow == nullptr) {
    UseImage(*FindImage(0x0C03));
    ulDevProdCode = 0x0C03;
    SoE_ErrReq(256, 13, 42, 1, 0);
    return 0;
  }
  UseImage(*pRow);
  ulDevProdCode = ulPrCode;
  boFSoE = pRow->boFSoE;
  UNS32 ulImageCode = 0;
  std::memcpy(&ulImageCode, pubSiiImage + 20, 4);
  if (ulImageCode != ulPrCode) {
    SoE_ErrReq(256, 13, 42, 2, 0);
    return 0;
  }
  return 1;
}

void ETC_SetDefaultEepromPtr() {
  UNS32 ulCode = 0x0C03;
  switch (stApi.uwHardwareCode) {
    case 0: ulCode = 0x0803; break;
    case 3: ulCode = 0x0A03; break;
    case 1: ulCode = 0x0903; break;
    default: ulCode = 0x0C03; break;
  }
  boFSoE = 0;
  UseImage(*FindImage(ulCode));
  ulDevProdCode = ulCode;
}

UNS32 EthercatInit() {
  g_usEXPECTED_RX_MAILBOX_PHYS_START_ADDR = 0x1000;
  g_usEXPECTED_RX_MAILBOX_SIZE = 780;
  g_usEXPECTED_TX_MAILBOX_PHYS_START_ADDR = 0x130C;
  g_usEXPECTED_TX_MAILBOX_SIZE = 780;
  // The areas follow each other without gaps: 0x1000 + 780 = 0x130C, and 780 more gives 0x1618.
  // The process data area spans 3 * 1024 bytes up to 0x2218, the room a three-buffer sync manager
  // needs.
  g_usEXPECTED_RX_PDO_PHYS_START_ADDR = 0x1618;
  g_usMAX_RX_PDO_SIZE = 1024;
  g_usEXPECTED_TX_PDO_PHYS_START_ADDR = 0x2218;
  g_usMAX_TX_PDO_SIZE = 1024;
  // Must precede Esc_Initialize, whose arguments are read from the image. An image already chosen
  // by product code is kept.
  if (pubSiiImage == nullptr) ETC_SetDefaultEepromPtr();

  netx51::NX51_PFIFO_Reset();
  netx51::NX51_INTPHY_Init(netx51::NX51_INTPHY_CFG_ENABLE);
  if (Esc_Initialize(SiiWord(1), SiiWord(2), 0, 0, &g_hInterface) != 0) return 0;

  // A switch setting of 0 keeps the stored node id; otherwise the low six bits count, so 70 gives
  // 6.
  if (stApi.uwAddressSwitch != 0) stSc.stSoeDthId.uwNodeId = stApi.uwAddressSwitch & 63;
  Esc_WriteRegWord(g_hInterface, netx51::ESC_REG_STATION_ALIAS, stSc.stSoeDthId.uwNodeId);
  g_usDeviceIdentification = stSc.stSoeDthId.uwNodeId;

  Esc_GetSyncManagerHandle(g_hInterface, 0, &g_hSyncMan0);
  Esc_GetSyncManagerHandle(g_hInterface, 1, &g_hSyncMan1);
  Esc_GetSyncManagerHandle(g_hInterface, 2, &g_hSyncMan2);
  Esc_GetSyncManagerHandle(g_hInterface, 3, &g_hSyncMan3);
  Esc_SetupInterrupt(g_hInterface, 2, AlControlEvent);
  Esc_EnableIntSource(g_hInterface, 0);
  Esc_SetupInterrupt(g_hInterface, 4, SmCfgChangedEvent);
  for (ESC_SM_HANDLE h : {g_hSyncMan0, g_hSyncMan1, g_hSyncMan2, g_hSyncMan3}) Esc_SetSyncManDisByAl(h, 1);

  InitIrq();
  s_tSerializedEventQueue.bReadPtr = 0;
  s_tSerializedEventQueue.bWritePtr = 0;
  TxMailboxQueueInit();
  SoE_InitFormalId();
  return 1;
}

void VIC_ISR_Com0(RX_HANDLE, void*) { Esc_ProcPortInterrupt(g_hInterface); }
void VIC_ISR_Msync0(RX_HANDLE, void*) { Esc_ProcPortInterrupt2(g_hInterface); }
void VIC_ISR_Wdg(RX_HANDLE, void*) { Esc_SyncPortInterrupt(g_hInterface); }

void InitIrq() {
  struct ROW {
    const char* cName;
    RX_INT_HANDLER pfIsr;
    RX_HANDLE* ph;
  };
  const ROW astRows[] = {{"OPT_Com0", VIC_ISR_Com0, &hIntCom0},
                         {"ETC_Msync0", VIC_ISR_Msync0, &hIntMsync0},
                         {"ETC_Wdg", VIC_ISR_Wdg, &hIntWdg}};
  for (const ROW& r : astRows) {
    // Identify fills the handle the next two calls need. The first failure ends the loop, leaving
    // the later rows uninstalled.
    if (Drv_IntIdentifyInterrupt(r.cName, 0, r.ph) != RX_OK) return;
    if (Drv_IntInitializeInterrupt(*r.ph, r.pfIsr, nullptr) != RX_OK) return;
    if (Drv_IntEnableInterrupt(*r.ph) != RX_OK) return;
  }
}

void AlControlEvent() { QueueEvent(EVENT_ALCONTROL); }
void SmCfgChangedEvent() { QueueEvent(EVENT_SMCFGCHANGED); }

// Takes at most one event per call. A sync-manager change is handled right here and also returns
// 0, so 0 does not mean that the queue is empty.
UNS08 HasAlControlEvent() {
  SERIALIZED_EVENT_QUEUE_T& q = s_tSerializedEventQueue;
  if (q.bReadPtr == __atomic_load_n(&q.bWritePtr, __ATOMIC_ACQUIRE)) return 0;
  const SERIALIZED_EVENT_TYPE e = q.aeEvents[q.bReadPtr];
  // Advancing frees the slot for the writer, so the event is copied out before.
  q.bReadPtr = static_cast<UNS08>(q.bReadPtr + 1);
  if (e == EVENT_SMCFGCHANGED) {
    SmChangedEvent();
    return 0;
  }
  return e == EVENT_ALCONTROL ? 1 : 0;
}

void EtherCatmain(void*) {
  if (!boBusInitialized) return;
  Esc_TriggerPdiWdg(g_hInterface);
  g_usAlStatus = Esc_ReadRegWord(g_hInterface, netx51::ESC_REG_AL_STATUS) & AL_STATE_MASK;
  // In the remaining states, such as INIT, the mailboxes are not served. Receiving comes first, so
  // an answer queued at once can leave in the same pass.
  if (g_usAlStatus == AL_STATE_PREOP || g_usAlStatus == AL_STATE_BOOT || g_usAlStatus == AL_STATE_SAFEOP ||
      g_usAlStatus == AL_STATE_OP) {
    RxMailboxHandler(g_hInterface, g_hSyncMan0);
    TxMailboxHandler(g_hInterface, g_hSyncMan1);
  }
  // Runs in every AL state, since a master reads the SII before it sets up the mailboxes.
  SiiEmulation();
}

}  // namespace sysfw
