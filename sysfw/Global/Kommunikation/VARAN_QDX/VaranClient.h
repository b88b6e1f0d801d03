// The VARAN client: the EtherCAT application layer over a VARAN client.
// It emulates the slave controller's AL registers on the 128-byte cyclic
// areas, carries mailboxes in a service channel inside them, serves the
// manager's identification-flash requests (VaranSpi), passes Ethernet frames
// between the client's Ethernet channel and the IP stack, and serves the
// three texts on UDP port 2000 that switch the drive into the boot-strap
// state and let FoE mailboxes reach it as UDP frames.
#pragma once
#include "Global/Kommunikation/VARAN_QDX/VaranSpi.h"
#include "common/types.h"

namespace sysfw {

struct ST_IP_DATA;

constexpr UNS32 VRN_AREA_BYTES = 128;
constexpr UNS16 VRN_MDT_BYTES = 36;
constexpr UNS16 VRN_AT_BEG = 16;
constexpr UNS16 VRN_MBOX_OUT_BEG = 36;
constexpr UNS16 VRN_MBOX_IN_BEG = 52;
constexpr UNS16 VRN_MBOX_OUT_LEN = 92;  // counter word and 90 mailbox bytes
constexpr UNS16 VRN_MBOX_IN_LEN = 76;   // counter word and 74 mailbox bytes
constexpr UNS16 VRN_PD_AT = 2;          // process data start behind the control word of each direction
constexpr UNS16 VRN_UDP_PORT = 2000;
constexpr UNS32 VRN_UDP_MBX_MAX = 128;  // an FoE mailbox as a UDP frame

enum EN_EMAC_SRV_STATE : UNS08 { EMAC_INIT = 0, EMAC_BOOTSTRAP_REQ = 1, EMAC_BOOTSTRAP = 2, EMAC_DATA_TRANSFER = 3 };

struct ST_VRN_DATA_HDR {
  UNS16 uwMdtBeg, uwMdtLen, uwAtBeg, uwAtLen, uwMboxOutBeg, uwMboxOutLen, uwMboxInBeg, uwMboxInLen;
};
static_assert(sizeof(ST_VRN_DATA_HDR) == 16);

// The client state. The Ethernet frames of the channel are the tunnel
// buffers of the driver glue (stEovTunnel, Global/Optionen/EoE.h).
struct VARAN_DATA_T {
  UNS32 uSpiReqCnt;
  UNS32 uCurSpiPageAddr;
  UNS32 uCurSpiCmd;
  BOOLEAN fCfgClrReqInProgress;
  BOOLEAN fSpiReqInProgress;
  UNS32 uSpiReqCntRead, uSpiReqCntWrite, uSpiReqCntErase, uSpiReqCntUnknown, uSpiCnfCnt;
  EN_EMAC_SRV_STATE enEmacSrvState;
  BOOLEAN boPllUnlocked;
  BOOLEAN boEthRecvDisable;
  UNS16 uwOutDataBuf[VRN_AREA_BYTES / 2];  // from the manager
  UNS16 uwInDataBuf[VRN_AREA_BYTES / 2];   // to the manager
  BOOLEAN boSrvChOverEmac;
  UNS32 uiSrvChInLen;
  UNS32 uiSrvChOutLen;
  UNS32 aulSpiImage[SPI_IMAGE_WORDS];
};
extern VARAN_DATA_T g_tVaranData;

struct ST_VRN_AL {
  UNS16 uwAlCtrl;
  UNS16 uwAlStat;
  UNS16 uwAlStatCode;
  BOOLEAN boActive;
};
extern ST_VRN_AL stVrnAlCtrl;

struct ST_VRN_MBX {
  UNS08 ubCntrSave;
  BOOLEAN boNewAccReq;
  BOOLEAN boActive;
  BOOLEAN boError;
  BOOLEAN boVrnSegmReq;
  UNS16 uwStartTime;       // 100 ms counter
  BOOLEAN boAnswerUnsent;  // an answer is in the input area that no sync has carried to the manager yet
};
extern ST_VRN_MBX stVrnMbx;

// What the client did (for the board's report).
struct ST_VRN_COUNT {
  UNS32 ulSyncs, ulOutputEvents;
  UNS32 ulMailboxesIn, ulMailboxesOut, ulMailboxTimeouts, ulMailboxesRefused;
  UNS32 ulCfgClears, ulPllLocks, ulPllUnlocks, ulGlobalResets;
  UNS32 ulUdpIn, ulUdpFoe, ulUdpRefused, ulUdpOtherHost;
  UNS32 ulFrameMisses;
};
extern ST_VRN_COUNT stVrnCount;

UNS08 VaranInit();
void VaranMain(void* pvArg);
// The emulated AL registers (0x0120 control, 0x0130 status, 0x0134 code).
UNS16 Vrn_ReadReg(UNS16 uwReg);
UNS08 Vrn_WriteReg(UNS16 uwReg, UNS16 uwValue);
UNS08 Vrn_AlControlEvent();
void Vrn_ClearAlControlFlag();
void Vrn_SetErrBit(UNS08 ubOn);
void Vrn_SetInHeader(UNS16 uwMdtLen, UNS16 uwAtLen);
// Called in every cycle of the cyclic copy: a new service-channel mailbox
// to the mailbox module, a pending one timed out.
void Vrn_ReadRxMailbox();
// The cyclic copy's view of the areas.
const UNS08* Vrn_OutArea();
UNS08* Vrn_InArea();
// An answer mailbox into the service channel: 0, -1 busy, -2 too long.
SGN16 Vrn_PutTxMailbox(const void* pvMbx, UNS16 uwLen);
// FoE answers to a request that came as a UDP frame: 1 channel off, 3 failed, 0 sent.
UNS16 VaranSendEthFrame(const void* pvData, UNS16 uwLen);
// A UDP frame to port 2000: 0 handled, 3 not VARAN, 10 FoE outside Boot.
UNS16 EthFwUpdate(ST_IP_DATA* pstIp, UNS08* pubAnswer, UNS16* puwAnswerLen, BOOLEAN* pboAnswered);
// The version answer (9 bytes).
void GetFwVersionInfo(UNS08 aub[9]);
// Ethernet over VARAN (the driver glue's functions on a VARAN bus).
UNS16 EoV_RecvFrame();
void EoV_RecvEnable();

}  // namespace sysfw
