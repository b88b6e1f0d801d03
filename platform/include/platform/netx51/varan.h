// The VARAN client unit of the netX 51 as sysfw reaches it: a control block
// (commands, client parameters, the three event registers with their
// interrupt lines, the identification-flash buffer, the Ethernet channel)
// and the client memory the manager reads and writes, and the client layer
// (VaranClient_* operations, platform/netx51/varan.cpp) built on them.
//
// Client memory: bytes 0x0000-0x3FFF are the manager's write memory (the
// client reads its outputs there), 0x4000-0x7FFF its read memory (the client
// writes its inputs there); the init parameters place the areas in them.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

constexpr UNS32 NX51_VRN_CTRL_BASE = 0x1019'0700u;
constexpr UNS32 NX51_VRN_MEM_BASE = 0x1013'0000u;
constexpr UNS32 VRN_MEM_SPACE = 0x4000u;  // bytes of each of the two memories
constexpr UNS32 VRN_SPI_PAGE = 256;
constexpr UNS32 VRN_ETH_FRAME_MAX = 1532;

// ulCmd
constexpr UNS32 VRN_CMD_TAKE_PARAMETERS = 1;  // the init record in aulInitParams becomes the configuration
constexpr UNS32 VRN_CMD_START = 2;
constexpr UNS32 VRN_CMD_STOP = 3;
// ulStatus
constexpr UNS32 VRN_STAT_RUNNING = 1u << 0;
constexpr UNS32 VRN_STAT_PLL_LOCKED = 1u << 1;
constexpr UNS32 VRN_STAT_CONFIGURED = 1u << 2;
// ulIrqProc (write 1s to confirm): the process port's events.
constexpr UNS32 VRN_PROC_WDG_EXPIRED = 1u << 0;
constexpr UNS32 VRN_PROC_GLOBAL_RESET = 1u << 1;
constexpr UNS32 VRN_PROC_CFG_CLEAR = 1u << 2;
constexpr UNS32 VRN_PROC_SPI_REQ = 1u << 8;
constexpr UNS32 VRN_PROC_ETH_SENT = 1u << 9;
constexpr UNS32 VRN_PROC_ETH_RECEIVED = 1u << 10;
// ulIrqSync: the sync port's events.
constexpr UNS32 VRN_SYNC_PLL_LOCKED = 1u << 0;
constexpr UNS32 VRN_SYNC_PLL_UNLOCKED = 1u << 1;
// ulIrqMsync: the sync outputs.
constexpr UNS32 VRN_MSYNC_OUT0 = 1u << 12;
constexpr UNS32 VRN_MSYNC_OUT1 = 1u << 13;
// ulAreaStatus: read area 0 was written by the manager since the client last
// took it (write 1 to clear).
constexpr UNS32 VRN_AREA_NEW_DATA = 1u << 0;
// Client parameters.
constexpr UNS32 VRN_PARAM_BASE_CLOCK = 1;    // the client's reference clock in Hz
constexpr UNS32 VRN_PARAM_SPI_REQUEST = 11;  // page in bits 0-15, command in bits 16-23
constexpr UNS32 VRN_PARAMETERS = 16;

struct VRNCLNT_AREA_T {
  UNS16 usOffset;  // 0xFFFF: not used
  UNS16 usSize;
};
struct VRNCLNT_SYNC_OUT_T {
  UNS08 bPolarity;
  UNS08 fOutputEnable;
  UNS08 bSignal;
  UNS08 bReserved;
};
constexpr UNS08 SYNC_OUT_ID_TI = 1;
constexpr UNS08 SYNC_OUT_ID_TO = 2;
constexpr UNS32 VRNCLNT_AREAS = 4;

struct VRNCLNT_INIT_PARAMETER_SET {
  VRNCLNT_AREA_T atWriteArea[VRNCLNT_AREAS];  // in the manager's write memory
  VRNCLNT_AREA_T atReadArea[VRNCLNT_AREAS];   // in its read memory
  UNS32 ulProcIrqEnable;                      // VRN_PROC_* bits
  UNS32 ulSyncIrqEnable;                      // VRN_SYNC_* bits
  UNS32 ulMsyncIrqEnable;                     // VRN_MSYNC_* bits
  UNS08 fEmacEnable;
  UNS08 bPllGainP;
  UNS08 bPllGainI;
  UNS08 bReserved;
  UNS16 usDeviceDelayCorrection;
  UNS16 usPulseLength;
  VRNCLNT_SYNC_OUT_T atSyncOut[2];
  UNS08 bPhyAddrIn;
  UNS08 bPhyAddrOut;
  UNS16 usReserved;
};
static_assert(sizeof(VRNCLNT_INIT_PARAMETER_SET) == 64);

struct NX51_VRN_CTRL_AREA_T {
  Reg32 ulCmd;         // 0x000
  Reg32 ulStatus;      // 0x004
  Reg32 ulParamNr;     // 0x008 selects the parameter ulParamValue shows
  Reg32 ulParamValue;  // 0x00C
  Reg32 ulIrqProc;     // 0x010
  Reg32 ulIrqSync;     // 0x014
  Reg32 ulIrqMsync;    // 0x018
  Reg32 ulAreaStatus;  // 0x01C
  Reg32 ulSpiConfirm;  // 0x020 write 1: the identification-flash request is served
  Reg32 ulEthRxLen;    // 0x024 bytes of the received frame, 0 none; write 0: taken
  Reg32 ulEthTxLen;    // 0x028 write: sends that many bytes of aulEthTx; reads 0 once sent
  Reg32 aulRes[5];
  Reg32 aulInitParams[sizeof(VRNCLNT_INIT_PARAMETER_SET) / 4];  // 0x040
  Reg32 aulSpiBuf[VRN_SPI_PAGE / 4];                            // 0x080
  Reg32 aulEthRx[VRN_ETH_FRAME_MAX / 4];                        // 0x180
  Reg32 aulEthTx[VRN_ETH_FRAME_MAX / 4];                        // 0x77C
};
static_assert(sizeof(NX51_VRN_CTRL_AREA_T) == 0xD78);

struct NX51_VRN_MEM_AREA_T {
  Reg32 aulWriteMem[VRN_MEM_SPACE / 4];  // the manager writes, the client reads
  Reg32 aulReadMem[VRN_MEM_SPACE / 4];   // the client writes, the manager reads
};
static_assert(sizeof(NX51_VRN_MEM_AREA_T) == 2 * VRN_MEM_SPACE);

inline NX51_VRN_CTRL_AREA_T* VrnCtrl() { return platform::Periph<NX51_VRN_CTRL_BASE, NX51_VRN_CTRL_AREA_T>(); }
inline NX51_VRN_MEM_AREA_T* VrnMem() { return platform::Periph<NX51_VRN_MEM_BASE, NX51_VRN_MEM_AREA_T>(); }

// Interrupt lines (the kernel's table names them "OPT_Com0", "VRN_Com1", "VRN_Msync1").
constexpr UNS32 NX51_IRQ_VRN_PROC = 17;
constexpr UNS32 NX51_IRQ_VRN_SYNC = 18;
constexpr UNS32 NX51_IRQ_VRN_MSYNC = 22;

}  // namespace netx51

// ---- the client layer ----
namespace sysfw {

using netx51::VRNCLNT_INIT_PARAMETER_SET;

// Results: 0 done; VRNCLNT_NO_DATA no new data in the area (ReadArea), no
// frame (RecvEthFrame); VRNCLNT_FAILED the unit refused or is not running.
constexpr UNS32 VRNCLNT_OK = 0;
constexpr UNS32 VRNCLNT_FAILED = 1;
constexpr UNS32 VRNCLNT_BUSY = 2;
constexpr UNS32 VRNCLNT_NO_DATA = 3;

UNS32 VaranClient_Init(const VRNCLNT_INIT_PARAMETER_SET* ptParams);
UNS32 VaranClient_Start();
UNS32 VaranClient_Stop();
UNS32 VaranClient_SetParameter(UNS32 ulNr, UNS32 ulValue);
UNS32 VaranClient_GetParameter(UNS32 ulNr, UNS32* pulValue);
// The pending events of a port (VRN_PROC_*, VRN_SYNC_*, VRN_MSYNC_*), and their confirmation.
UNS32 VaranClient_GetProcEvents();
void VaranClient_ConfirmProcEvents(UNS32 ulBits);
UNS32 VaranClient_GetSyncEvents();
void VaranClient_ConfirmSyncEvents(UNS32 ulBits);
UNS32 VaranClient_GetMsyncEvents();
void VaranClient_ConfirmMsyncEvents(UNS32 ulBits);
BOOLEAN VaranClient_PllLocked();
// Area n of the configuration: bytes out of the manager's write memory
// (VRNCLNT_NO_DATA when area 0 has not been written since), into its read memory.
UNS32 VaranClient_ReadArea(UNS32 ulArea, void* pvData, UNS32 ulLen);
UNS32 VaranClient_WriteArea(UNS32 ulArea, const void* pvData, UNS32 ulLen);
// The identification-flash page buffer: what the manager reads, what it wrote.
UNS32 VaranClient_WriteSpiBuffer(const void* pvData, UNS32 ulLen);
UNS32 VaranClient_ReadSpiBuffer(void* pvData, UNS32 ulLen);
void VaranClient_ConfirmSpiReq();
// The Ethernet channel: VRNCLNT_BUSY while the last frame is on its way.
UNS32 VaranClient_SendEthFrame(const void* pvData, UNS32 ulLen);
UNS32 VaranClient_RecvEthFrame(void* pvData, UNS32 ulMax, UNS32* pulLen);

}  // namespace sysfw
