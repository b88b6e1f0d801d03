/*
 * Runs the client side of a VARAN bus on the netX. The sync interrupt exchanges the process images
 * and copies new mailboxes, while two further interrupts handle bus events and PLL state. Much of
 * the slower work is left as flags for the 1 ms function VaranMain, which restarts the client,
 * serves SPI requests, fetches Ethernet frames and hands mailboxes over. AL control and status are
 * emulated in bytes of the images. A UDP host can override the control value to reach the
 * boot-strap state and send FoE mailboxes. VaranInit must run first, because it builds the image
 * header and binds the interrupts.
 */
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "Global/DataBase/Modules/DthListe.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Optionen/EoE.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "platform/netx51/esc.h"
#include "platform/netx51/varan.h"
#include "platform/rcx/rX.h"

namespace sysfw {

// Shared by the interrupts, the 1 ms function and the UDP service. It holds both process images,
// the request flags and the size and route of the mailbox in service.
VARAN_DATA_T g_tVaranData;
ST_VRN_AL stVrnAlCtrl;
// boNewAccReq is set by the sync interrupt and cleared by Vrn_ReadRxMailbox. boActive then covers
// the time until the mailbox module has finished or the timeout has run out.
ST_VRN_MBX stVrnMbx;
ST_VRN_COUNT stVrnCount;

namespace {

using namespace netx51;

constexpr UNS16 REG_AL_CONTROL = 0x0120;
constexpr UNS16 REG_AL_STATUS = 0x0130;
constexpr UNS16 REG_AL_STATUS_CODE = 0x0134;
constexpr UNS16 AL_BOOT = 3;
constexpr UNS16 AL_INIT = 1;
constexpr UNS08 ERR_BIT = 0x80;
constexpr UNS08 CNT_MASK = 0x3F;
// The mailbox data starts two bytes into its area. The first byte carries the counter in its low
// six bits, and in the answer direction also the error bit.
constexpr UNS32 MBX_OUT = VRN_MBOX_OUT_LEN - 2;  // 90 bytes from the manager
constexpr UNS32 MBX_IN = VRN_MBOX_IN_LEN - 2;    // 74 bytes to it
constexpr UNS16 MBX_TIMEOUT_100MS = 150;
constexpr UNS32 BASE_CLOCK_HZ = 13000000;
constexpr UNS32 SWITCH_POLL_MS = 300;
constexpr UNS32 SWITCH_TIMEOUT_MS = 3000;

RX_HANDLE hIntMsync1, hIntCom0, hIntCom1;
// The host that switched to the boot-strap state: only it may send FoE
// frames and release, and the answers go to it.
UNS32 ulBootHostIp;
UNS16 uwBootHostPort;

UNS08* Out() { return reinterpret_cast<UNS08*>(g_tVaranData.uwOutDataBuf); }
UNS08* In() { return reinterpret_cast<UNS08*>(g_tVaranData.uwInDataBuf); }

struct ST_TEXT {
  const char* sz;
  UNS16 uwLen;
};
// Lengths count the characters without the terminating zero, here 4 + 1 + 8 + 1 + 7 = 21. They
// must be kept in step with the texts, since Is() and Answer() use them directly.
constexpr ST_TEXT TXT_VERSION = {"Send firmware version", 21};
constexpr ST_TEXT TXT_SWITCH = {"Switch to Boot-strap state", 26};
constexpr ST_TEXT TXT_RELEASE = {"Release state control", 21};
constexpr ST_TEXT ANS_CONFIRMED = {"Boot-strap state confirmed", 26};
constexpr ST_TEXT ANS_TIMEOUT = {"Timeout by switching to Boot-strap state", 40};
constexpr ST_TEXT ANS_NOT_ALLOWED = {"Boot-strap state not allowed", 28};
constexpr ST_TEXT ANS_RELEASED = {"State control release confirmed", 31};

// The match is exact, so a trailing zero or line end makes a text unknown. The length is compared
// first, which keeps memcmp within the received data.
bool Is(const ST_IP_DATA* pst, const ST_TEXT& t) {
  return pst->uwDataLen == t.uwLen && std::memcmp(pst->pvData, t.sz, t.uwLen) == 0;
}

// Turns the request descriptor into the answer descriptor by pointing it at the caller's buffer.
// That buffer must hold the longest answer, the 40 characters of the timeout text.
void Answer(ST_IP_DATA* pst, UNS08* pubAnswer, UNS16* puwLen, const void* pv, UNS16 uwLen) {
  std::memcpy(pubAnswer, pv, uwLen);
  *puwLen = uwLen;
  pst->pvData = pubAnswer;
  pst->uwDataLen = uwLen;
  pst->boBroadcast = 0;
}
void Answer(ST_IP_DATA* pst, UNS08* pubAnswer, UNS16* puwLen, const ST_TEXT& t) {
  Answer(pst, pubAnswer, puwLen, t.sz, t.uwLen);
}

struct ST_IRQ_ROW {
  const char* cName;
  RX_INT_HANDLER pfIsr;
  RX_HANDLE* ph;
};

void VIC_ISR_Msync1(RX_HANDLE, void*);
void VIC_ISR_Comm0(RX_HANDLE, void*);
void VIC_ISR_Comm1(RX_HANDLE, void*);

constexpr ST_IRQ_ROW astIrqs[] = {{"VRN_Msync1", VIC_ISR_Msync1, &hIntMsync1},
                                  {"OPT_Com0", VIC_ISR_Comm0, &hIntCom0},
                                  {"VRN_Com1", VIC_ISR_Comm1, &hIntCom1}};

// The bus's five interrupts off (the three of this client and the slave controller's two).
void DisableIrqs() {
  // The names are looked up afresh because the stored handles are not yet bound at the first call
  // and the slave controller's two have none here. An unknown name is skipped.
  for (const char* sz : {"VRN_Msync1", "OPT_Com0", "VRN_Com1", "ETC_Msync0", "ETC_Wdg"}) {
    RX_HANDLE h = nullptr;
    if (Drv_IntIdentifyInterrupt(sz, 0, &h) == RX_OK) (void)Drv_IntDisableInterrupt(h);
  }
}
void EnableIrqs() {
  // Switches on just the three interrupts of astIrqs; the slave controller's two stay off. A null
  // handle marks a row whose registration failed.
  for (const ST_IRQ_ROW& r : astIrqs)
    if (*r.ph != nullptr) (void)Drv_IntEnableInterrupt(*r.ph);
}

VRNCLNT_INIT_PARAMETER_SET Parameters() {
  VRNCLNT_INIT_PARAMETER_SET p{};
  // All areas are first marked unused with length 0, then area 0 is opened for both directions at
  // the same address.
  for (UNS32 i = 0; i < VRNCLNT_AREAS; i++) {
    p.atWriteArea[i] = {0xFFFF, 0};
    p.atReadArea[i] = {0xFFFF, 0};
  }
  p.atWriteArea[0] = {0x2000, VRN_AREA_BYTES};
  p.atReadArea[0] = {0x2000, VRN_AREA_BYTES};
  // Each of the three masks belongs to one handler: process events to VIC_ISR_Comm0, PLL events to
  // VIC_ISR_Comm1 and the sync output to VIC_ISR_Msync1.
  p.ulProcIrqEnable = VRN_PROC_WDG_EXPIRED | VRN_PROC_GLOBAL_RESET | VRN_PROC_CFG_CLEAR | VRN_PROC_SPI_REQ;
  p.ulSyncIrqEnable = VRN_SYNC_PLL_LOCKED | VRN_SYNC_PLL_UNLOCKED;
  p.ulMsyncIrqEnable = VRN_MSYNC_OUT0;
  p.fEmacEnable = 1;
  p.bPllGainP = 40;
  p.bPllGainI = 10;
  p.usDeviceDelayCorrection = 125;
  p.usPulseLength = 1000;
  p.atSyncOut[0] = {1, 1, SYNC_OUT_ID_TI, 0};
  p.atSyncOut[1] = {0, 1, SYNC_OUT_ID_TO, 0};
  p.bPhyAddrIn = 0;
  p.bPhyAddrOut = 1;
  return p;
}

bool StartClient() {
  const VRNCLNT_INIT_PARAMETER_SET p = Parameters();
  if (VaranClient_Init(&p) != VRNCLNT_OK) return false;
  (void)VaranClient_SetParameter(VRN_PARAM_BASE_CLOCK, BASE_CLOCK_HZ);
  if (VaranClient_Start() != VRNCLNT_OK) return false;
  // Publishes the part of the input image before the AT, which holds the layout header, ahead of
  // the first sync. Vrn_SetInHeader must therefore have filled it.
  return VaranClient_WriteArea(0, In(), VRN_AT_BEG) == VRNCLNT_OK;
}

// ---- the three interrupts ----
void VIC_ISR_Msync1(RX_HANDLE, void*) {
  const UNS32 ulEv = VaranClient_GetMsyncEvents();
  VaranClient_ConfirmMsyncEvents(ulEv);
  if ((ulEv & VRN_MSYNC_OUT0) == 0) return;
  VARAN_DATA_T& d = g_tVaranData;
  stVrnCount.ulSyncs++;
  (void)VaranClient_WriteArea(0, In(), VRN_AREA_BYTES);
  // The input image has just gone out, so Vrn_PutTxMailbox may place the next fragment of a long
  // answer.
  stVrnMbx.boAnswerUnsent = 0;
  stEtcGlob.boInputEvent = 1;
  if (VaranClient_ReadArea(0, Out(), VRN_AREA_BYTES) == VRNCLNT_OK) {
    stEtcGlob.boOutputEvent = 1;
    stVrnCount.ulOutputEvents++;
  }
  ST_VRN_MBX& m = stVrnMbx;
  // Counter 0 means no mailbox, and the last counter means one already taken. For example, 0x45
  // gives 5 and is accepted once, until the counter changes.
  const UNS08 ubCnt = Out()[VRN_MBOX_OUT_BEG] & CNT_MASK;
  if (ubCnt == 0 || ubCnt == m.ubCntrSave || m.boNewAccReq || m.boActive) return;
  // While a long answer is going out, the request is just noted. Its counter is not saved, so a
  // later sync still finds the mailbox new if it is in the image.
  if (boSegmentSend) {
    m.boVrnSegmReq = 1;
    return;
  }
  std::memset(&g_stRxMbxBuf, 0, sizeof g_stRxMbxBuf);
  std::memcpy(&g_stRxMbxBuf, Out() + VRN_MBOX_OUT_BEG + 2, MBX_OUT);
  m.boVrnSegmReq = 0;
  m.boNewAccReq = 1;
  // Sets route and sizes back to the bus, as an earlier FoE frame over UDP may have changed them.
  d.boSrvChOverEmac = 0;
  d.uiSrvChOutLen = MBX_OUT;
  d.uiSrvChInLen = MBX_IN;
  // The saved counter blocks repeats and is also echoed in the answer by Vrn_PutTxMailbox.
  m.ubCntrSave = ubCnt;
}

void VIC_ISR_Comm0(RX_HANDLE, void*) {
  const UNS32 ulEv = VaranClient_GetProcEvents();
  VaranClient_ConfirmProcEvents(ulEv);
  VARAN_DATA_T& d = g_tVaranData;
  if (ulEv & VRN_PROC_GLOBAL_RESET) {
    stVrnCount.ulGlobalResets++;
    d.enEmacSrvState = EMAC_INIT;
    UNS08 aubIp[4];
    GetIpAddrFromSpiData(SpiImage(), aubIp);
    std::memcpy(stEthSupp.stIpSettings.byIpAddr, aubIp, 4);
  }
  // Restarting the client and serving flash requests take too long for an interrupt, so VaranMain
  // does them when it finds these flags.
  if (ulEv & VRN_PROC_CFG_CLEAR) d.fCfgClrReqInProgress = 1;
  if (ulEv & VRN_PROC_SPI_REQ) d.fSpiReqInProgress = 1;
}

void VIC_ISR_Comm1(RX_HANDLE, void*) {
  const UNS32 ulEv = VaranClient_GetSyncEvents();
  if (ulEv & VRN_SYNC_PLL_LOCKED) {
    VaranClient_ConfirmSyncEvents(VRN_SYNC_PLL_LOCKED);
    g_tVaranData.boPllUnlocked = 0;
    stVrnCount.ulPllLocks++;
  }
  // Tested after the locked event, so if both are pending the PLL counts as unlocked.
  if (ulEv & VRN_SYNC_PLL_UNLOCKED) {
    VaranClient_ConfirmSyncEvents(VRN_SYNC_PLL_UNLOCKED);
    g_tVaranData.boPllUnlocked = 1;
    stVrnCount.ulPllUnlocks++;
  }
}

// ---- UDP port 2000 ----
UNS16 AlStatus() { return static_cast<UNS16>(stVrnAlCtrl.uwAlStat & 0x0F); }

// Allowed while the PLL is unlocked, and then from AL_BOOT, or from AL_INIT when no UDP session is
// open. The caller is blocked while the switch is awaited.
void SwitchToBootstrap(ST_IP_DATA* pst, UNS08* pubAnswer, UNS16* puwLen) {
  VARAN_DATA_T& d = g_tVaranData;
  const UNS16 uwAl = AlStatus();
  const bool boAllowed = d.boPllUnlocked && (uwAl == AL_BOOT || (uwAl == AL_INIT && d.enEmacSrvState == EMAC_INIT));
  if (!boAllowed) {
    d.enEmacSrvState = EMAC_INIT;
    Answer(pst, pubAnswer, puwLen, ANS_NOT_ALLOWED);
    return;
  }
  // The peer is stored before the state changes, because FromBootHost compares later frames with
  // it.
  DrvEthUdpPeer(&ulBootHostIp, &uwBootHostPort);
  // From here Vrn_ReadReg reports AL_BOOT as the AL control value, which is how the state machine
  // gets the request.
  d.enEmacSrvState = EMAC_BOOTSTRAP_REQ;
  // Waits at 0, 300, ... 2700, so the state is polled ten times before the timeout answer.
  for (UNS32 ulWaited = 0; ulWaited < SWITCH_TIMEOUT_MS; ulWaited += SWITCH_POLL_MS) {
    OSTimeDly(SWITCH_POLL_MS);
    if (AlStatus() == AL_BOOT) {
      d.enEmacSrvState = EMAC_BOOTSTRAP;
      Answer(pst, pubAnswer, puwLen, ANS_CONFIRMED);
      return;
    }
  }
  d.enEmacSrvState = EMAC_INIT;
  Answer(pst, pubAnswer, puwLen, ANS_TIMEOUT);
}

// The confirmation is written in either case, but a switch still waiting keeps its state.
// Otherwise EMAC_INIT gives the AL control value back to the bus.
UNS16 ReleaseStateCtrl(ST_IP_DATA* pst, UNS08* pubAnswer, UNS16* puwLen) {
  VARAN_DATA_T& d = g_tVaranData;
  Answer(pst, pubAnswer, puwLen, ANS_RELEASED);
  if (d.enEmacSrvState == EMAC_BOOTSTRAP_REQ) return 2;
  d.enEmacSrvState = EMAC_INIT;
  return 0;
}

// An FoE mailbox as a UDP frame: handed to the mailbox module like one of
// the service channel. A frame whose Length passes what arrived, or one
// that comes while a mailbox is in service, is not taken (no answer).
UNS16 FoeFrame(const ST_IP_DATA* pst, BOOLEAN* pboAnswered) {
  VARAN_DATA_T& d = g_tVaranData;
  *pboAnswered = 0;
  if (AlStatus() != AL_BOOT) return 10;
  const auto* pub = static_cast<const UNS08*>(pst->pvData);
  // The length field is little-endian and excludes the header: bytes 0x0A 0x01 mean 266 bytes plus
  // the header. The caller has checked that a whole header arrived.
  const UNS32 ulLen = static_cast<UNS32>(pub[0] | pub[1] << 8) + sizeof(ESC_MBXHEADER_T);
  if (ulLen > pst->uwDataLen || ulLen > VRN_UDP_MBX_MAX || stEtcMailboxM.boMbxStarted || stVrnMbx.boActive ||
      stVrnMbx.boNewAccReq) {
    stVrnCount.ulUdpRefused++;
    return 0;
  }
  d.enEmacSrvState = EMAC_DATA_TRANSFER;
  std::memset(&g_stRxMbxBuf, 0, sizeof g_stRxMbxBuf);
  std::memcpy(&g_stRxMbxBuf, pub, ulLen);
  // Marks the mailbox as come over UDP and raises both sizes from the bus limits.
  // stVrnMbx.boActive stays clear, so the timeout in Vrn_ReadRxMailbox does not watch this
  // mailbox.
  d.boSrvChOverEmac = 1;
  d.uiSrvChOutLen = VRN_UDP_MBX_MAX;
  d.uiSrvChInLen = VRN_UDP_MBX_MAX;
  stVrnCount.ulUdpFoe++;
  g_usEXPECTED_RX_MAILBOX_SIZE = VRN_UDP_MBX_MAX;
  SetMbxStarted();
  Get_RxMailbox();
  return 0;
}

bool FromBootHost() {
  UNS32 ulIp = 0;
  UNS16 uwPort = 0;
  DrvEthUdpPeer(&ulIp, &uwPort);
  // Address and port must both match, so a second program on the same host is refused too.
  return ulIp == ulBootHostIp && uwPort == uwBootHostPort;
}

}  // namespace

// ---- start ----
UNS08 VaranInit() {
  VARAN_DATA_T& d = g_tVaranData;
  // The interrupts must be off before the images, flags and states they share are reset below.
  DisableIrqs();
  NX51_PFIFO_Reset();
  for (const ST_IRQ_ROW& r : astIrqs) {
    // A row that fails either step gets a null handle, and the start goes on without that
    // interrupt.
    if (Drv_IntIdentifyInterrupt(r.cName, 0, r.ph) != RX_OK ||
        Drv_IntInitializeInterrupt(*r.ph, r.pfIsr, nullptr) != RX_OK)
      *r.ph = nullptr;
  }
  d.uSpiReqCnt = d.uCurSpiPageAddr = d.uCurSpiCmd = 0;
  d.uSpiReqCntRead = d.uSpiReqCntWrite = d.uSpiReqCntErase = d.uSpiReqCntUnknown = d.uSpiCnfCnt = 0;
  d.fCfgClrReqInProgress = d.fSpiReqInProgress = 0;
  std::memset(&stEovTunnel, 0, sizeof stEovTunnel);
  std::memset(d.uwOutDataBuf, 0, sizeof d.uwOutDataBuf);
  std::memset(d.uwInDataBuf, 0, sizeof d.uwInDataBuf);
  d.enEmacSrvState = EMAC_INIT;
  d.boSrvChOverEmac = 0;
  // The PLL counts as unlocked until the first lock event, so a switch to boot-strap is possible
  // with no bus running.
  d.boPllUnlocked = 1;
  d.boEthRecvDisable = 0;
  d.uiSrvChOutLen = MBX_OUT;
  d.uiSrvChInLen = MBX_IN;
  stVrnAlCtrl = {};
  stVrnMbx = {};
  g_usEXPECTED_RX_MAILBOX_SIZE = MBX_OUT;
  // Must follow the clearing of the input image and precede StartClient, which sends this header.
  Vrn_SetInHeader(VRN_MDT_BYTES, VRN_MDT_BYTES);
  (void)Vrn_WriteReg(REG_AL_STATUS, AL_INIT);
  SetDefaultSpiFlash();
  (void)VaranPrepareSpecData(SpiImage());
  NX51_INTPHY_Init(NX51_INTPHY_CFG_ENABLE);
  SoE_InitFormalId();
  const bool boStarted = StartClient();
  EnableIrqs();
  return boStarted ? 1 : 0;
}

void Vrn_SetInHeader(UNS16 uwMdtLen, UNS16 uwAtLen) {
  const ST_VRN_DATA_HDR h = {
      0, uwMdtLen, VRN_AT_BEG, uwAtLen, VRN_MBOX_OUT_BEG, VRN_MBOX_OUT_LEN, VRN_MBOX_IN_BEG, VRN_MBOX_IN_LEN};
  const UNS16 auw[8] = {h.uwMdtBeg,     h.uwMdtLen,     h.uwAtBeg,     h.uwAtLen,
                        h.uwMboxOutBeg, h.uwMboxOutLen, h.uwMboxInBeg, h.uwMboxInLen};
  // Stores the four begin and length pairs as consecutive words: entry 7, the mailbox-in length,
  // lands in bytes 14 and 15.
  for (UNS32 i = 0; i < 8; i++) WriteWord(In() + 2 * i, auw[i]);
}

// ---- 1 ms ----
void VaranMain(void*) {
  if (!boBusInitialized) return;
  VARAN_DATA_T& d = g_tVaranData;
  if (d.fCfgClrReqInProgress) {
    stVrnCount.ulCfgClears++;
    DisableIrqs();
    NX51_INTPHY_Init(NX51_INTPHY_CFG_ENABLE);
    (void)VaranClient_Stop();
    // If the restart fails the flag stays set, and the next call tries again.
    if (StartClient()) d.fCfgClrReqInProgress = 0;
    EnableIrqs();
  }
  if (d.fSpiReqInProgress) {
    d.uSpiReqCnt++;
    UNS32 ulReq = 0;
    (void)VaranClient_GetParameter(VRN_PARAM_SPI_REQUEST, &ulReq);
    // The low 16 bits are the page and bits 16 to 23 the command: 0x00020010 gives page 0x10,
    // command 2.
    d.uCurSpiPageAddr = ulReq & 0xFFFF;
    d.uCurSpiCmd = (ulReq >> 16) & 0xFF;
    switch (d.uCurSpiCmd) {
      case SPI_CMD_READ: d.uSpiReqCntRead++; break;
      case SPI_CMD_WRITE: d.uSpiReqCntWrite++; break;
      case SPI_CMD_ERASE: d.uSpiReqCntErase++; break;
      default: d.uSpiReqCntUnknown++; break;
    }
    VaranServeSpiRequest(ulReq);
    VaranClient_ConfirmSpiReq();
    d.uSpiCnfCnt++;
    d.fSpiReqInProgress = 0;
  }
  g_usAlStatus = Vrn_ReadReg(REG_AL_STATUS) & 0x0F;
  // The receive buffer holds one frame. EoV_RecvEnable is handed along as the callback that opens
  // it for the next.
  if (EoV_RecvFrame() == 0) GetEthFrame(EoV_RecvEnable);
  // The mailbox hand-over allocates and posts a message: here, not in the
  // cyclic hooks of the timer interrupt, which must not.
  Vrn_ReadRxMailbox();
}

// ---- the emulated AL registers ----
UNS16 Vrn_ReadReg(UNS16 uwReg) {
  // An open UDP session overrides the manager: any state but EMAC_INIT reads as AL_BOOT. Otherwise
  // byte 1 of the output image counts.
  if (uwReg == REG_AL_CONTROL) return g_tVaranData.enEmacSrvState != EMAC_INIT ? AL_BOOT : Out()[1];
  if (uwReg == REG_AL_STATUS) return stVrnAlCtrl.uwAlStat;
  return 0;
}

UNS08 Vrn_WriteReg(UNS16 uwReg, UNS16 uwValue) {
  if (uwReg == REG_AL_STATUS) {
    In()[VRN_AT_BEG + 1] = static_cast<UNS08>(uwValue);
    stVrnAlCtrl.uwAlStat = static_cast<UNS08>(uwValue);
    // The state machine has answered the request it took.
    stVrnAlCtrl.boActive = 0;
    return 1;
  }
  if (uwReg == REG_AL_STATUS_CODE) {
    stVrnAlCtrl.uwAlStatCode = uwValue;
    // One byte is available in the image, so the manager sees the low half: 0x1234 appears as
    // 0x34. The full code stays in stVrnAlCtrl.
    In()[VRN_MBOX_IN_BEG + 1] = static_cast<UNS08>(uwValue);
    return 1;
  }
  return 0;
}

UNS08 Vrn_AlControlEvent() {
  ST_VRN_AL& a = stVrnAlCtrl;
  if (a.boActive) return 0;
  const UNS16 uw = Vrn_ReadReg(REG_AL_CONTROL);
  // Zero means no request, and a repeated value is no new one: 1, 1, 2 gives two events. A refused
  // request is thus not reported again until another value has come between.
  if (uw == 0 || uw == a.uwAlCtrl) return 0;
  a.uwAlCtrl = uw;
  a.boActive = 1;
  return 1;
}

void Vrn_ClearAlControlFlag() { stVrnAlCtrl.boActive = 0; }

void Vrn_SetErrBit(UNS08 ubOn) {
  // The bit is kept in the first byte of both the AT and the mailbox-in area. It lies above the
  // six counter bits, which remain as they were.
  for (UNS16 uwAt : {VRN_AT_BEG, VRN_MBOX_IN_BEG}) {
    if (ubOn)
      In()[uwAt] |= ERR_BIT;
    else
      In()[uwAt] &= static_cast<UNS08>(~ERR_BIT);
  }
}

const UNS08* Vrn_OutArea() { return Out(); }
UNS08* Vrn_InArea() { return In(); }

// ---- the service channel ----
void Vrn_ReadRxMailbox() {
  ST_VRN_MBX& m = stVrnMbx;
  if (m.boNewAccReq) {
    m.boError = 0;
    m.boActive = 1;
    m.uwStartTime = QDX_GetTime100();
    stVrnCount.ulMailboxesIn++;
    g_usEXPECTED_RX_MAILBOX_SIZE = static_cast<UNS16>(g_tVaranData.uiSrvChOutLen);
    SetMbxStarted();
    Get_RxMailbox();
    // Active before the new-mailbox flag goes: the sync interrupt takes the
    // next mailbox only while neither is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m.boNewAccReq = 0;
    return;
  }
  if (!m.boActive) return;
  // The mailbox module has finished with it.
  if (!stEtcMailboxM.boMbxStarted) {
    m.boActive = 0;
    return;
  }
  // The 16-bit difference survives a wrap of the clock: start 65500 and now 100 give 136, which is
  // still within the limit of 150.
  if (static_cast<UNS16>(QDX_GetTime100() - m.uwStartTime) > MBX_TIMEOUT_100MS) {
    m.boActive = 0;
    m.boError = 1;
    stVrnCount.ulMailboxTimeouts++;
  }
}

// Returns 0 when the answer is placed, -1 when the caller must try again after a sync and -2 when
// it is longer than the 74 bytes available.
SGN16 Vrn_PutTxMailbox(const void* pvMbx, UNS16 uwLen) {
  if (uwLen > MBX_IN) {
    stVrnCount.ulMailboxesRefused++;
    return -2;
  }
  // Fragments of a long answer share one counter: each waits until a sync
  // has carried the last one to the manager, so none is overwritten unseen.
  if (boSegmentSend && stVrnMbx.boAnswerUnsent) return -1;
  stVrnMbx.boAnswerUnsent = 1;
  UNS08* pub = In() + VRN_MBOX_IN_BEG + 2;
  std::memcpy(pub, pvMbx, uwLen);
  // Clears what a longer earlier answer left behind; after 10 bytes the remaining 64 become zero.
  std::memset(pub + uwLen, 0, MBX_IN - uwLen);
  // Written after the data, so a sync in between does not show the new counter with a half-copied
  // answer. The upper bits are kept: 0x80 with counter 5 becomes 0x85.
  In()[VRN_MBOX_IN_BEG] = static_cast<UNS08>((In()[VRN_MBOX_IN_BEG] & ~CNT_MASK) | (stVrnMbx.ubCntrSave & CNT_MASK));
  stVrnCount.ulMailboxesOut++;
  return 0;
}

// ---- Ethernet over VARAN ----
UNS16 EoV_RecvFrame() {
  VARAN_DATA_T& d = g_tVaranData;
  if (d.boEthRecvDisable) return 3;
  UNS32 ulLen = 0;
  const UNS32 r = VaranClient_RecvEthFrame(stEovTunnel.ubRxFrame, EOV_MAX_FRAME, &ulLen);
  if (r != VRNCLNT_OK) return static_cast<UNS16>(r);
  stEovTunnel.uwRxLen = static_cast<UNS16>(ulLen);
  stEovTunnel.stCount.ulFramesIn++;
  // Blocks further receives, which would overwrite the frame, until EoV_RecvEnable is called.
  d.boEthRecvDisable = 1;
  return 0;
}

void EoV_RecvEnable() {
  stEovTunnel.uwRxLen = 0;
  g_tVaranData.boEthRecvDisable = 0;
}

UNS16 VaranSendEthFrame(const void* pvData, UNS16 uwLen) {
  if (!Parameters().fEmacEnable) return 1;
  // Sends to the host that last asked for the boot-strap state, not to whoever sent the latest
  // frame.
  DrvEthSetUdpPeer(ulBootHostIp, uwBootHostPort);
  ST_IP_DATA st{ETH_PROTO_UDP, 0, VRN_UDP_PORT, 0, const_cast<void*>(pvData), uwLen, 0};
  return SendEthFrame(&st, nullptr) == 1 ? 0 : 3;
}

// Fills byte 0 with 2, bytes 1 to 4 with two numbers from the version text and bytes 5 to 8 with
// the product code. Numbers not found stay zero.
void GetFwVersionInfo(UNS08 aub[9]) {
  std::memset(aub, 0, 9);
  aub[0] = 2;
  // The words of the version text, split at blanks and underscores.
  char acWords[4][24] = {};
  UNS32 ulWords = 0, ulAt = 0;
  for (UNS32 i = 0; i < sizeof stId30.cText && stId30.cText[i] != 0 && ulWords < 4; i++) {
    const char c = stId30.cText[i];
    if (c == ' ' || c == '_') {
      // Empty words are not counted, so several separators in a row act as one.
      if (ulAt != 0) {
        ulWords++;
        ulAt = 0;
      }
      continue;
    }
    if (ulAt < sizeof acWords[0] - 1) acWords[ulWords][ulAt++] = c;
  }
  if (ulAt != 0 && ulWords < 4) ulWords++;
  // Reads hex digits up to the first other character and keeps the low 16 bits: "12V3" gives 0x12,
  // "12345" gives 0x2345.
  auto Hex = [](const char* sz) {
    UNS32 ul = 0;
    for (; *sz != 0; sz++) {
      const char c = *sz;
      const UNS32 v = c >= '0' && c <= '9'   ? static_cast<UNS32>(c - '0')
                      : c >= 'a' && c <= 'f' ? static_cast<UNS32>(c - 'a' + 10)
                      : c >= 'A' && c <= 'F' ? static_cast<UNS32>(c - 'A' + 10)
                                             : 16;
      if (v > 15) break;
      ul = ul * 16 + v;
    }
    return static_cast<UNS16>(ul);
  };
  // A number is used only if another word follows it. "A 12 0B" sets just the first to 0x12; "A 12
  // 0B C" also sets the second to 0x0B.
  if (ulWords >= 3) WriteWord(aub + 1, Hex(acWords[1]));
  if (ulWords >= 4) WriteWord(aub + 3, Hex(acWords[2]));
  WriteDblWord(aub + 5, stApi.ulProductCode);
}

UNS16 EthFwUpdate(ST_IP_DATA* pst, UNS08* pubAnswer, UNS16* puwAnswerLen, BOOLEAN* pboAnswered) {
  if (eEthType != ETHER_VRN) return 3;
  VARAN_DATA_T& d = g_tVaranData;
  stVrnCount.ulUdpIn++;
  *pboAnswered = 1;
  *puwAnswerLen = 0;
  // The state decides which requests count: the three texts in EMAC_INIT, then FoE frames and the
  // release from the boot host.
  switch (d.enEmacSrvState) {
    case EMAC_INIT:
      if (Is(pst, TXT_VERSION)) {
        UNS08 aub[9];
        GetFwVersionInfo(aub);
        Answer(pst, pubAnswer, puwAnswerLen, aub, sizeof aub);
      } else if (Is(pst, TXT_SWITCH)) {
        SwitchToBootstrap(pst, pubAnswer, puwAnswerLen);
      } else if (Is(pst, TXT_RELEASE)) {
        (void)ReleaseStateCtrl(pst, pubAnswer, puwAnswerLen);
      } else {
        // An unknown text gets no answer.
        *pboAnswered = 0;
      }
      return 0;
    case EMAC_BOOTSTRAP:
    case EMAC_DATA_TRANSFER: {
      if (!FromBootHost()) {
        stVrnCount.ulUdpOtherHost++;
        *pboAnswered = 0;
        return 0;
      }
      const auto* pub = static_cast<const UNS08*>(pst->pvData);
      // The length test must come first, since byte 5 is read from the frame. Its low four bits
      // are the mailbox type.
      if (pst->uwDataLen >= sizeof(ESC_MBXHEADER_T) && (pub[5] & 0x0F) == MBX_TYPE_FOE)
        return FoeFrame(pst, pboAnswered);
      if (Is(pst, TXT_RELEASE)) {
        (void)ReleaseStateCtrl(pst, pubAnswer, puwAnswerLen);
        return 0;
      }
      *pboAnswered = 0;
      return 0;
    }
    default:
      // A frame arriving while a switch is still requested ends up here and withdraws that
      // request.
      d.enEmacSrvState = EMAC_INIT;
      *pboAnswered = 0;
      return 0;
  }
}

}  // namespace sysfw
