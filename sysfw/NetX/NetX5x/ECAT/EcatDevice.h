// The EtherCAT slave device layer: opens the slave controller with the
// drive's memory layout, emulates the SII from an 8 KB image in RAM chosen
// by the product code, installs the controller's interrupts, queues the AL
// control and sync-manager events for the 10 ms check, and runs the 1 ms
// device loop (PDI watchdog, AL state, mailbox handlers, SII commands).
#pragma once
#include "NetX/NetX5x/ECAT/SiiImages.h"
#include "common/types.h"
#include "platform/netx51/esc.h"
#include "platform/rcx/rX.h"

namespace sysfw {

extern UNS16 g_usEXPECTED_RX_MAILBOX_PHYS_START_ADDR;
extern UNS16 g_usEXPECTED_RX_MAILBOX_SIZE;
extern UNS16 g_usEXPECTED_TX_MAILBOX_PHYS_START_ADDR;
extern UNS16 g_usEXPECTED_TX_MAILBOX_SIZE;
extern UNS16 g_usEXPECTED_RX_PDO_PHYS_START_ADDR;
extern UNS16 g_usMAX_RX_PDO_SIZE;
extern UNS16 g_usEXPECTED_TX_PDO_PHYS_START_ADDR;
extern UNS16 g_usMAX_TX_PDO_SIZE;
extern UNS16 g_usDeviceIdentification;

extern ESC_HANDLE g_hInterface;
extern ESC_SM_HANDLE g_hSyncMan0, g_hSyncMan1, g_hSyncMan2, g_hSyncMan3;

enum SERIALIZED_EVENT_TYPE : UNS08 { EVENT_ALCONTROL = 0, EVENT_SMCFGCHANGED = 1, EVENT_SYNCMANWDG = 2 };
struct SERIALIZED_EVENT_QUEUE_T {
  UNS08 bReadPtr;
  UNS08 bWritePtr;
  SERIALIZED_EVENT_TYPE aeEvents[256];
};
extern SERIALIZED_EVENT_QUEUE_T s_tSerializedEventQueue;

// The image in use (a RAM copy of the chosen constant image) and its product code.
extern UNS08* pubSiiImage;
extern UNS08 aubSiiRam[SII_IMAGE_SIZE];
extern UNS32 ulDevProdCode;

struct ST_ECAT_DEVICE_COUNT {
  UNS32 ulEventsQueued;
  UNS32 ulEventsDropped;
  UNS32 ulSiiReads;
  UNS32 ulSiiWrites;
  UNS32 ulSiiReloads;
  UNS32 ulSiiFailed;
};
extern ST_ECAT_DEVICE_COUNT stEcatDeviceCount;

UNS32 EthercatInit();
void EtherCatmain(void* pvArg);
UNS08 HasAlControlEvent();
void AlControlEvent();
void SmCfgChangedEvent();
void InitIrq();
void VIC_ISR_Com0(RX_HANDLE hInt, void* pvParam);
void VIC_ISR_Msync0(RX_HANDLE hInt, void* pvParam);
void VIC_ISR_Wdg(RX_HANDLE hInt, void* pvParam);
UNS08 ETC_SetEepromPtr(UNS32 ulPrCode);
void ETC_SetDefaultEepromPtr();

}  // namespace sysfw
