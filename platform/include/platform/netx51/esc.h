// The EtherCAT slave controller of the netX 51 as sysfw reaches it: the
// controller's address space (registers 0x0000-0x0FFF, process memory
// 0x1000-0x2FFF) through the dual-port memory in three access widths, the
// pointer-FIFO and internal-PHY control, and the slave-controller layer
// (Esc_* operations) built on them (platform/netx51/esc.cpp, linked into the
// firmware image).
//
// The dual-port memory shows the controller's address space three times: as
// 32-bit words (word k = controller bytes 4k..4k+3, little-endian), as 16-bit
// accesses (word k of that window = controller bytes 2k, 2k+1 in its low
// half) and as byte accesses (word k = controller byte k in its low byte). An
// access of one width touches exactly those bytes, so a register shares no
// side effect with its neighbours.
#pragma once
#include <cstddef>

#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

// ---- the controller's address space ----
constexpr UNS32 ESC_ADDRESS_SPACE = 0x3000u;
constexpr UNS32 ESC_REGISTER_END = 0x1000u;  // registers below, process memory from here
constexpr UNS32 ESC_SYNC_MANAGERS = 8;       // of the 16 register sets, this controller has 8
constexpr UNS32 ESC_FMMUS = 8;

// A sync manager's registers (0x0800 + 8 n).
struct ESC_SM_T {
  UNS16 uwPhysStart;
  UNS16 uwLength;
  UNS08 ubControl;     // bits 0-1 mode (0 three buffers, 2 mailbox), 2-3 direction (0 master reads, 1 master writes),
                       // 4 ECAT event, 5 PDI event, 6 watchdog trigger
  UNS08 ubStatus;      // bit 0 written, 1 read, 3 mailbox full, 4-5 last written buffer
  UNS08 ubActivate;    // bit 0 enable, 1 repeat request, 6/7 latch events
  UNS08 ubPdiControl;  // bit 0 deactivated by the PDI, 1 repeat acknowledge
};
static_assert(sizeof(ESC_SM_T) == 8);
constexpr UNS08 ESC_SM_CTRL_MODE_MASK = 0x03;
constexpr UNS08 ESC_SM_CTRL_MODE_MAILBOX = 0x02;
constexpr UNS08 ESC_SM_CTRL_DIR_WRITE = 0x04;  // the master writes, the PDI reads
constexpr UNS08 ESC_SM_CTRL_WDG = 0x40;
constexpr UNS08 ESC_SM_STAT_MBX_FULL = 0x08;
constexpr UNS08 ESC_SM_ACT_ENABLE = 0x01;
constexpr UNS08 ESC_SM_ACT_REPEAT = 0x02;
constexpr UNS08 ESC_SM_PDI_DEACTIVATE = 0x01;
constexpr UNS08 ESC_SM_PDI_REPEAT_ACK = 0x02;

// A fieldbus memory management unit (0x0600 + 16 n).
struct ESC_FMMU_T {
  UNS32 ulLogStart;
  UNS16 uwLength;
  UNS08 ubLogStartBit;
  UNS08 ubLogStopBit;
  UNS16 uwPhysStart;
  UNS08 ubPhysStartBit;
  UNS08 ubType;      // bit 0 read, bit 1 write
  UNS08 ubActivate;  // bit 0
  UNS08 aubReserved[3];
};
static_assert(sizeof(ESC_FMMU_T) == 16);

// The register map, byte by byte as the controller lays it out (only the
// registers this system uses are named; the rest is reserved space).
struct ESC_REGISTERS_T {
  UNS08 ubType;            // 0x0000
  UNS08 ubRevision;        // 0x0001
  UNS16 uwBuild;           // 0x0002
  UNS08 ubFmmus;           // 0x0004
  UNS08 ubSyncManagers;    // 0x0005
  UNS08 ubRamSize;         // 0x0006 KB
  UNS08 ubPortDescriptor;  // 0x0007
  UNS16 uwFeatures;        // 0x0008
  UNS08 aubRes0A[6];
  UNS16 uwStationAddress;  // 0x0010 configured by the master
  UNS16 uwStationAlias;    // 0x0012 configured by the PDI (SII word 4 at reset)
  UNS08 aubRes14[0xEC];
  UNS32 ulDlControl;  // 0x0100
  UNS08 aubRes104[0x0C];
  UNS16 uwDlStatus;  // 0x0110 bit 1 PDI operational (watchdog not expired), bit 4 link on port 0
  UNS08 aubRes112[0x0E];
  UNS16 uwAlControl;  // 0x0120 written by the master; a PDI read clears the AL control event
  UNS08 aubRes122[0x0E];
  UNS16 uwAlStatus;  // 0x0130
  UNS16 uwRes132;
  UNS16 uwAlStatusCode;  // 0x0134
  UNS16 uwRes136;
  UNS08 ubRunLedOverride;  // 0x0138
  UNS08 ubErrLedOverride;  // 0x0139
  UNS08 aubRes13A[6];
  UNS08 ubPdiControl;  // 0x0140
  UNS08 ubEscConfig;   // 0x0141
  UNS08 aubRes142[0x0E];
  UNS08 ubPdiConfig;        // 0x0150
  UNS08 ubSyncLatchConfig;  // 0x0151 bit 3 SYNC0 mapped to the AL event, bit 7 SYNC1
  UNS16 uwPdiConfigExt;     // 0x0152
  UNS08 aubRes154[0xAC];
  UNS16 uwEcatEventMask;  // 0x0200
  UNS16 uwRes202;
  UNS32 ulAlEventMask;  // 0x0204
  UNS08 aubRes208[8];
  UNS16 uwEcatEventRequest;  // 0x0210
  UNS08 aubRes212[0x0E];
  UNS32 ulAlEventRequest;  // 0x0220
  UNS08 aubRes224[0x1DC];
  UNS16 uwWdgDivider;  // 0x0400
  UNS08 aubRes402[0x0E];
  UNS16 uwWdgTimePdi;  // 0x0410
  UNS08 aubRes412[0x0E];
  UNS16 uwWdgTimeProcessData;  // 0x0420
  UNS08 aubRes422[0x1E];
  UNS16 uwWdgStatusProcessData;   // 0x0440 bit 0: 1 active (not expired)
  UNS08 ubWdgCounterProcessData;  // 0x0442
  UNS08 ubWdgCounterPdi;          // 0x0443
  UNS08 aubRes444[0xBC];
  UNS08 ubSiiConfig;     // 0x0500
  UNS08 ubSiiPdiAccess;  // 0x0501
  UNS16 uwSiiControl;    // 0x0502
  UNS32 ulSiiAddress;    // 0x0504 word address
  UNS32 aulSiiData[2];   // 0x0508
  UNS08 aubRes510[0xF0];
  ESC_FMMU_T astFmmu[16];  // 0x0600
  UNS08 aubRes700[0x100];
  ESC_SM_T astSm[16];  // 0x0800
  UNS08 aubRes880[0x80];
  UNS32 aulReceiveTime[4];   // 0x0900 a write by the master latches the receive time of port 0
  UNS64 udSystemTime;        // 0x0910
  UNS64 udReceiveTimeEpu;    // 0x0918
  UNS64 udSystemTimeOffset;  // 0x0920
  UNS32 ulSystemTimeDelay;   // 0x0928
  UNS32 ulSystemTimeDiff;    // 0x092C
  UNS08 aubRes930[0x50];
  UNS08 ubCyclicUnitControl;  // 0x0980
  UNS08 ubDcActivation;       // 0x0981 bit 0 cyclic operation, 1 SYNC0, 2 SYNC1
  UNS16 uwSyncPulseLength;    // 0x0982 units of 10 ns
  UNS08 aubRes984[0x0A];
  UNS08 ubSync0Status;  // 0x098E bit 0: a pulse came (cleared by reading)
  UNS08 ubSync1Status;  // 0x098F
  UNS64 udStartTime;    // 0x0990
  UNS64 udNextSync1;    // 0x0998
  UNS32 ulSync0Cycle;   // 0x09A0 ns
  UNS32 ulSync1Cycle;   // 0x09A4 ns
  UNS08 aubRes9A8[0x658];
} __attribute__((packed));
static_assert(sizeof(ESC_REGISTERS_T) == ESC_REGISTER_END);

#define ESC_REG(field) static_cast<UNS16>(offsetof(::netx51::ESC_REGISTERS_T, field))
constexpr UNS16 ESC_REG_TYPE = ESC_REG(ubType);
constexpr UNS16 ESC_REG_STATION_ADDRESS = ESC_REG(uwStationAddress);
constexpr UNS16 ESC_REG_STATION_ALIAS = ESC_REG(uwStationAlias);
constexpr UNS16 ESC_REG_DL_CONTROL = ESC_REG(ulDlControl);
constexpr UNS16 ESC_REG_DL_STATUS = ESC_REG(uwDlStatus);
constexpr UNS16 ESC_REG_AL_CONTROL = ESC_REG(uwAlControl);
constexpr UNS16 ESC_REG_AL_STATUS = ESC_REG(uwAlStatus);
constexpr UNS16 ESC_REG_AL_STATUS_CODE = ESC_REG(uwAlStatusCode);
constexpr UNS16 ESC_REG_PDI_CONTROL = ESC_REG(ubPdiControl);
constexpr UNS16 ESC_REG_PDI_CONFIG = ESC_REG(ubPdiConfig);
constexpr UNS16 ESC_REG_SYNC_LATCH_CONFIG = ESC_REG(ubSyncLatchConfig);
constexpr UNS16 ESC_REG_ECAT_EVENT_MASK = ESC_REG(uwEcatEventMask);
constexpr UNS16 ESC_REG_AL_EVENT_MASK = ESC_REG(ulAlEventMask);
constexpr UNS16 ESC_REG_AL_EVENT_REQUEST = ESC_REG(ulAlEventRequest);
constexpr UNS16 ESC_REG_WDG_DIVIDER = ESC_REG(uwWdgDivider);
constexpr UNS16 ESC_REG_WDG_TIME_PDI = ESC_REG(uwWdgTimePdi);
constexpr UNS16 ESC_REG_WDG_TIME_PD = ESC_REG(uwWdgTimeProcessData);
constexpr UNS16 ESC_REG_WDG_STATUS_PD = ESC_REG(uwWdgStatusProcessData);
constexpr UNS16 ESC_REG_WDG_COUNTER_PD = ESC_REG(ubWdgCounterProcessData);
constexpr UNS16 ESC_REG_WDG_COUNTER_PDI = ESC_REG(ubWdgCounterPdi);
constexpr UNS16 ESC_REG_SII_CONFIG = ESC_REG(ubSiiConfig);
constexpr UNS16 ESC_REG_SII_PDI_ACCESS = ESC_REG(ubSiiPdiAccess);
constexpr UNS16 ESC_REG_SII_CONTROL = ESC_REG(uwSiiControl);
constexpr UNS16 ESC_REG_SII_ADDRESS = ESC_REG(ulSiiAddress);
constexpr UNS16 ESC_REG_SII_DATA = ESC_REG(aulSiiData);
constexpr UNS16 ESC_REG_FMMU0 = ESC_REG(astFmmu);
constexpr UNS16 ESC_REG_SM0 = ESC_REG(astSm);
constexpr UNS16 ESC_REG_RECEIVE_TIME = ESC_REG(aulReceiveTime);
constexpr UNS16 ESC_REG_SYSTEM_TIME = ESC_REG(udSystemTime);
constexpr UNS16 ESC_REG_RECEIVE_TIME_EPU = ESC_REG(udReceiveTimeEpu);
constexpr UNS16 ESC_REG_SYSTEM_TIME_OFFSET = ESC_REG(udSystemTimeOffset);
constexpr UNS16 ESC_REG_SYSTEM_TIME_DELAY = ESC_REG(ulSystemTimeDelay);
constexpr UNS16 ESC_REG_SYSTEM_TIME_DIFF = ESC_REG(ulSystemTimeDiff);
constexpr UNS16 ESC_REG_CYCLIC_UNIT_CONTROL = ESC_REG(ubCyclicUnitControl);
constexpr UNS16 ESC_REG_DC_ACTIVATION = ESC_REG(ubDcActivation);
constexpr UNS16 ESC_REG_SYNC_PULSE_LENGTH = ESC_REG(uwSyncPulseLength);
constexpr UNS16 ESC_REG_SYNC0_STATUS = ESC_REG(ubSync0Status);
constexpr UNS16 ESC_REG_SYNC1_STATUS = ESC_REG(ubSync1Status);
constexpr UNS16 ESC_REG_START_TIME = ESC_REG(udStartTime);
constexpr UNS16 ESC_REG_NEXT_SYNC1 = ESC_REG(udNextSync1);
constexpr UNS16 ESC_REG_SYNC0_CYCLE = ESC_REG(ulSync0Cycle);
constexpr UNS16 ESC_REG_SYNC1_CYCLE = ESC_REG(ulSync1Cycle);
static_assert(ESC_REG_STATION_ALIAS == 0x0012 && ESC_REG_AL_CONTROL == 0x0120 && ESC_REG_AL_STATUS == 0x0130 &&
              ESC_REG_AL_STATUS_CODE == 0x0134 && ESC_REG_SYNC_LATCH_CONFIG == 0x0151 &&
              ESC_REG_AL_EVENT_MASK == 0x0204 && ESC_REG_AL_EVENT_REQUEST == 0x0220 && ESC_REG_WDG_DIVIDER == 0x0400 &&
              ESC_REG_WDG_TIME_PDI == 0x0410 && ESC_REG_WDG_TIME_PD == 0x0420 && ESC_REG_WDG_STATUS_PD == 0x0440 &&
              ESC_REG_WDG_COUNTER_PDI == 0x0443 && ESC_REG_SII_CONTROL == 0x0502 && ESC_REG_SII_DATA == 0x0508 &&
              ESC_REG_FMMU0 == 0x0600 && ESC_REG_SM0 == 0x0800 && ESC_REG_SYSTEM_TIME == 0x0910 &&
              ESC_REG_SYSTEM_TIME_OFFSET == 0x0920 && ESC_REG_SYSTEM_TIME_DIFF == 0x092C &&
              ESC_REG_DC_ACTIVATION == 0x0981 && ESC_REG_SYNC_PULSE_LENGTH == 0x0982 &&
              ESC_REG_SYNC0_STATUS == 0x098E && ESC_REG_START_TIME == 0x0990 && ESC_REG_SYNC0_CYCLE == 0x09A0 &&
              ESC_REG_SYNC1_CYCLE == 0x09A4);
constexpr UNS16 EscSmReg(UNS32 n) { return static_cast<UNS16>(ESC_REG_SM0 + 8 * n); }
constexpr UNS16 EscFmmuReg(UNS32 n) { return static_cast<UNS16>(ESC_REG_FMMU0 + 16 * n); }

// AL event request / mask bits.
constexpr UNS32 ESC_AL_EVENT_AL_CONTROL = 1u << 0;
constexpr UNS32 ESC_AL_EVENT_LATCH = 1u << 1;
constexpr UNS32 ESC_AL_EVENT_SYNC0 = 1u << 2;
constexpr UNS32 ESC_AL_EVENT_SYNC1 = 1u << 3;
constexpr UNS32 ESC_AL_EVENT_SM_CHANGED = 1u << 4;
constexpr UNS32 ESC_AL_EVENT_SII = 1u << 5;
constexpr UNS32 ESC_AL_EVENT_WDG_PD = 1u << 6;
constexpr UNS32 EscAlEventSm(UNS32 n) { return 1u << (8 + n); }

// SII control/status (0x0502).
constexpr UNS16 ESC_SII_CTRL_WRITE_ENABLE = 1u << 0;
constexpr UNS16 ESC_SII_CTRL_EMULATION = 1u << 5;
constexpr UNS16 ESC_SII_CTRL_READ_8 = 1u << 6;
constexpr UNS16 ESC_SII_CTRL_CMD_SHIFT = 8;
constexpr UNS16 ESC_SII_CTRL_CMD_MASK = 0x0700;
constexpr UNS16 ESC_SII_CMD_READ = 1, ESC_SII_CMD_WRITE = 2, ESC_SII_CMD_RELOAD = 4;
constexpr UNS16 ESC_SII_CTRL_CRC_ERROR = 1u << 11;
constexpr UNS16 ESC_SII_CTRL_CMD_ERROR = 1u << 13;
constexpr UNS16 ESC_SII_CTRL_BUSY = 1u << 15;

// ---- the dual-port memory windows ----
constexpr UNS32 NX51_ESC_DPM32_BASE = 0x1010'0000u;
constexpr UNS32 NX51_ESC_DPM16_BASE = 0x1011'0000u;
constexpr UNS32 NX51_ESC_DPM8_BASE = 0x1012'0000u;
struct NX51_ESC_DPM32_AREA_T {
  Reg32 aulDword[ESC_ADDRESS_SPACE / 4];
};
struct NX51_ESC_DPM16_AREA_T {
  Reg32 aulWord[ESC_ADDRESS_SPACE / 2];
};
struct NX51_ESC_DPM8_AREA_T {
  Reg32 aulByte[ESC_ADDRESS_SPACE];
};
static_assert(sizeof(NX51_ESC_DPM32_AREA_T) == ESC_ADDRESS_SPACE);
static_assert(sizeof(NX51_ESC_DPM16_AREA_T) == 2 * ESC_ADDRESS_SPACE);
static_assert(sizeof(NX51_ESC_DPM8_AREA_T) == 4 * ESC_ADDRESS_SPACE);
inline NX51_ESC_DPM32_AREA_T* EscDpm32() { return platform::Periph<NX51_ESC_DPM32_BASE, NX51_ESC_DPM32_AREA_T>(); }
inline NX51_ESC_DPM16_AREA_T* EscDpm16() { return platform::Periph<NX51_ESC_DPM16_BASE, NX51_ESC_DPM16_AREA_T>(); }
inline NX51_ESC_DPM8_AREA_T* EscDpm8() { return platform::Periph<NX51_ESC_DPM8_BASE, NX51_ESC_DPM8_AREA_T>(); }

// ---- pointer FIFOs and the internal PHYs ----
constexpr UNS32 NX51_ECAT_CTRL_BASE = 0x1019'0600u;
constexpr UNS32 NX51_INTPHY_CFG_ENABLE = 0x00227227u;  // both PHYs on, auto-negotiation, 100 Mbit/s full duplex
struct NX51_ECAT_CTRL_AREA_T {
  Reg32 ulPfifo_reset;    // 0x00 write 1: the pointer FIFOs start empty
  Reg32 ulPfifo_fill;     // 0x04 read: entries in the FIFOs (0 after a reset)
  Reg32 ulIntphy_cfg;     // 0x08 internal PHY configuration; 0 powers the PHYs down
  Reg32 ulIntphy_status;  // 0x0C bit 0: link of port 0
};
static_assert(sizeof(NX51_ECAT_CTRL_AREA_T) == 0x10);
inline NX51_ECAT_CTRL_AREA_T* EcatCtrl() { return platform::Periph<NX51_ECAT_CTRL_BASE, NX51_ECAT_CTRL_AREA_T>(); }

inline void NX51_PFIFO_Reset() { EcatCtrl()->ulPfifo_reset = 1; }
inline void NX51_INTPHY_Init(UNS32 ulCfg) { EcatCtrl()->ulIntphy_cfg = ulCfg; }

// Interrupt lines of the controller (configured in the kernel's interrupt table).
constexpr UNS32 NX51_IRQ_ECAT_COM0 = 17;
constexpr UNS32 NX51_IRQ_ECAT_SYNC0 = 21;
constexpr UNS32 NX51_IRQ_ECAT_WDG = 28;

}  // namespace netx51

// ---- the slave-controller layer ----
// Interrupt sources of Esc_SetupInterrupt / Esc_EnableIntSource: 0 the port
// interrupt itself, 1 DC latch, 2 AL control, 3 SYNC0, 4 sync-manager
// configuration changed, 5 SM2 buffer written, 6 SII command, 7 process-data
// watchdog.
constexpr UNS32 ESC_INT_SOURCES = 8;
typedef void* ESC_HANDLE;
typedef void* ESC_SM_HANDLE;
typedef void (*ESC_INT_CALLBACK)(void);

// Operation mode of a process-data channel (CoE object 0x1C32/0x1C33 style).
enum SyncManChannelOperation : UNS08 {
  SMCO_DISABLED = 0,
  SMCO_FREERUN = 1,
  SMCO_SYNCHED_TO_SM2 = 2,
  SMCO_SYNCHED_TO_SM3 = 3,
  SMCO_SYNCHED_TO_SYNC0 = 4,
  SMCO_SYNCHED_TO_SYNC1 = 5,
};

// Opens the controller: PDI configuration (SII word 1) into 0x0150/0x0151,
// the sync pulse length (SII word 2) into 0x0982, emulated SII, AL status
// Init; 0 on success, else the controller does not answer.
UNS32 Esc_Initialize(UNS16 uwPdiConfig, UNS16 uwSyncPulseLength, UNS32 ulRes1, UNS32 ulRes2, ESC_HANDLE* phInterface);
UNS32 Esc_GetSyncManagerHandle(ESC_HANDLE hInterface, UNS32 ulSm, ESC_SM_HANDLE* phSm);
UNS32 Esc_SyncManagerNumber(ESC_SM_HANDLE hSm);
UNS32 Esc_SetupInterrupt(ESC_HANDLE hInterface, UNS32 ulSource, ESC_INT_CALLBACK pfnCallback);
UNS32 Esc_EnableIntSource(ESC_HANDLE hInterface, UNS32 ulSource);
UNS32 Esc_DisableIntSource(ESC_HANDLE hInterface, UNS32 ulSource);
// fDisable 1: the application deactivates the sync manager (PDI control bit 0); 0 releases it.
UNS32 Esc_SetSyncManDisByAl(ESC_SM_HANDLE hSm, BOOLEAN fDisable);
UNS08 Esc_ReadRegByte(ESC_HANDLE hInterface, UNS16 uwAddr);
UNS16 Esc_ReadRegWord(ESC_HANDLE hInterface, UNS16 uwAddr);
UNS32 Esc_ReadRegDWord(ESC_HANDLE hInterface, UNS16 uwAddr);
void Esc_WriteRegByte(ESC_HANDLE hInterface, UNS16 uwAddr, UNS08 ubValue);
void Esc_WriteRegWord(ESC_HANDLE hInterface, UNS16 uwAddr, UNS16 uwValue);
void Esc_WriteRegDWord(ESC_HANDLE hInterface, UNS16 uwAddr, UNS32 ulValue);
void Esc_TriggerPdiWdg(ESC_HANDLE hInterface);
// Interrupt service of the three lines: AL events to the installed callbacks
// ("OPT_Com0"), SYNC0 acknowledge ("ETC_Msync0"), watchdog acknowledge ("ETC_Wdg").
void Esc_ProcPortInterrupt(ESC_HANDLE hInterface);
void Esc_ProcPortInterrupt2(ESC_HANDLE hInterface);
void Esc_SyncPortInterrupt(ESC_HANDLE hInterface);
// Counts of the interrupt service (for the board's report).
struct ESC_LAYER_COUNTERS {
  UNS32 ulPortInterrupts;
  UNS32 ulSync0Interrupts;
  UNS32 ulWdgInterrupts;
  UNS32 ulCallbacks[ESC_INT_SOURCES];
};
const ESC_LAYER_COUNTERS* Esc_GetCounters();

// SII emulation: a command of the master waits until the PDI completes it.
BOOLEAN Esc_IsSiiBusy(ESC_HANDLE hInterface);
UNS32 Esc_SiiReadAddress(ESC_HANDLE hInterface);   // byte offset in the image
UNS32 Esc_SiiGetOperation(ESC_HANDLE hInterface);  // 1 read, 2 write, 3 reload, 0 none
UNS16 Esc_SiiReadData(ESC_HANDLE hInterface);      // the word the master writes
void Esc_SiiWriteData(ESC_HANDLE hInterface, UNS32 ulLow, UNS32 ulHigh);
void Esc_SiiSetReadCompleted(ESC_HANDLE hInterface);
void Esc_SiiSetReadFailed(ESC_HANDLE hInterface);
void Esc_SiiSetWriteCompleted(ESC_HANDLE hInterface);
void Esc_SiiSetWriteFailed(ESC_HANDLE hInterface);
void Esc_SiiSetReloadCompleted(ESC_HANDLE hInterface);

// Mailbox sync managers.
BOOLEAN Esc_IsSmRetryBitToggled(ESC_SM_HANDLE hSm);
void Esc_ToggleSmRetryAckBit(ESC_SM_HANDLE hSm);
UNS32 Esc_GetSmQueuedState(ESC_SM_HANDLE hSm);  // 1 while the buffer holds data the other side has not taken
// A new mailbox waits in a master-written mailbox (SM0).
BOOLEAN Esc_IsRxMailboxFull(ESC_SM_HANDLE hSm);
// Reads the received mailbox (at most ulMax bytes); 0 done, else no mailbox.
UNS32 Esc_SmReadRxMailbox(ESC_SM_HANDLE hSm, void* pvData, UNS32 ulMax);
// Writes a mailbox into the send buffer; 0 done, else the buffer is still full.
UNS32 Esc_SmWriteTxMailbox(ESC_SM_HANDLE hSm, const void* pvData, UNS32 ulLen);
// Writes the last mailbox again (repeat request): the buffer is emptied first.
UNS32 Esc_SmReWriteTxMailbox(ESC_SM_HANDLE hSm, const void* pvData, UNS32 ulLen);

// Three-buffer process data. Request: the controller address of the buffer,
// 0 when the sync manager is not usable. Release completes the access.
UNS16 Esc_SmRequestBufferForReading(ESC_SM_HANDLE hSm);
void Esc_SmReleaseBufferForReading(ESC_SM_HANDLE hSm);
UNS16 Esc_SmRequestBufferForWriting(ESC_SM_HANDLE hSm);
void Esc_SmReleaseBufferForWriting(ESC_SM_HANDLE hSm);
// The master wrote (SM2) or read (SM3) the buffer since the last call.
BOOLEAN Esc_IsSyncManAccessedByMaster(ESC_SM_HANDLE hSm);
// Isochronous PDI check: 0 passed.
UNS16 Esc_CheckIsoPdiConfig(ESC_HANDLE hInterface);
// Word access to process memory at a controller address.
inline UNS16 Esc_ReadMemWord(UNS16 uwAddr) { return static_cast<UNS16>(netx51::EscDpm16()->aulWord[uwAddr / 2]); }
inline void Esc_WriteMemWord(UNS16 uwAddr, UNS16 uwValue) { netx51::EscDpm16()->aulWord[uwAddr / 2] = uwValue; }
inline UNS32 Esc_ReadMemDWord(UNS16 uwAddr) { return netx51::EscDpm32()->aulDword[uwAddr / 4]; }
inline void Esc_WriteMemDWord(UNS16 uwAddr, UNS32 ulValue) { netx51::EscDpm32()->aulDword[uwAddr / 4] = ulValue; }
inline UNS08 Esc_ReadMemByte(UNS16 uwAddr) { return static_cast<UNS08>(netx51::EscDpm8()->aulByte[uwAddr]); }
inline void Esc_WriteMemByte(UNS16 uwAddr, UNS08 ubValue) { netx51::EscDpm8()->aulByte[uwAddr] = ubValue; }
