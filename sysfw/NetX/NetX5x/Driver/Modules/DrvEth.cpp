#include "NetX/NetX5x/Driver/Modules/DrvEth.h"

#include <cstring>

#include "Global/Optionen/EoE.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Secure.h"
#include "platform/rcx/rX.h"

extern "C" {
#include "lwip/etharp.h"
#include "lwip/init.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "netif/ethernet.h"
}

// The stack's millisecond tick: the kernel's tick, so the stack runs on the
// firmware's time (this definition takes the place of the host port's).
extern "C" u32_t sys_now(void) { return rX_SysGetSystemTicks(); }

namespace sysfw {

ST_ETH_COUNTERS stEthCounters;

namespace {

struct ST_ETH_DATA_ACCESS {
  UNS16* puwEthDataLen;
  void* pvEthData;
};

struct ST_TCP_WRITE {
  const UNS08* pvData;
  UNS16 uwDataOffs;
  UNS16 uwDataLen;
  BOOLEAN boWaitAck;
  PF_HW_CALLBACK pfWriteNext;
};

constexpr UNS32 ETH_HELD_PBUFS = 4;

struct DRV_ETH_VERW {
  UNS16 uwDevice;
  SGN16 swResult;
  BOOLEAN boNetIfInit;
  BOOLEAN boSockets;
  EN_DHCP_STATE enDhcpState;
  netif stNetIf;
  udp_pcb* pstDrvUdpPcb;     // port 40000; port 2000 chained behind it
  udp_pcb* pstDrvUdpPcb2;
  tcp_pcb* pstDrvTcpListen;  // the listener
  tcp_pcb* pstDrvTcpPcb;     // the accepted connection, one at a time
  ST_ETH_DATA_ACCESS stRdDataAccess;
  ST_ETH_DATA_ACCESS stWrDataAccess;
  struct {
    ST_IP_DATA* pvData;
    ip_addr_t ulRemoteIp;
    UNS16 uwRemotePort;
  } stUdpUserData;
  struct {
    struct {
      ST_IP_DATA* pvData;
    } stRead;
    ST_TCP_WRITE stWrite;
  } stTcpUserData;
  UNS16 (*pfGetSendState)();
  UNS16 (*pfSendFrame)(void*, UNS16);
  void (*pfFuncTimer)();
  // Payloads handed to the caller: freed at the next read.
  pbuf* apstHeld[ETH_HELD_PBUFS];
};
DRV_ETH_VERW stDrvEthVerw;

void Lock() { rX_SysLockScheduler(); }
void Unlock() { rX_SysUnlockScheduler(); }

void TimerIdle() {}
void TimerRun() { sys_check_timeouts(); }

void FreeHeld() {
  for (pbuf*& p : stDrvEthVerw.apstHeld) {
    if (p != nullptr) pbuf_free(p);
    p = nullptr;
  }
}

// Keeps a received payload (one contiguous buffer) for the caller's record
// until the next read.
void Hand(pbuf* p, ST_IP_DATA* pstRec, UNS08 ubProto, UNS16 uwPort, bool boBroadcast) {
  if (p->next != nullptr) p = pbuf_coalesce(p, PBUF_RAW);  // frees the chain when it makes the copy
  pbuf** ppSlot = &stDrvEthVerw.apstHeld[0];
  for (pbuf*& h : stDrvEthVerw.apstHeld) {
    if (h == nullptr) {
      ppSlot = &h;
      break;
    }
  }
  if (*ppSlot != nullptr) pbuf_free(*ppSlot);  // more payloads in one frame than kept: the oldest goes
  *ppSlot = p;
  if (pstRec == nullptr) return;
  pstRec->ubIpProto = ubProto;
  pstRec->uwPort = uwPort;
  pstRec->boBroadcast = boBroadcast ? 1 : 0;
  pstRec->pvData = p->payload;
  pstRec->uwDataLen = p->len;
}

// ---- the interface ----

err_t low_level_output(netif*, pbuf* p) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (v.pfGetSendState() != 0 || p->tot_len > EOE_MAX_FRAME) {
    stEthCounters.ulOutputRefused++;
    return ERR_IF;
  }
  pbuf_copy_partial(p, v.stWrDataAccess.pvEthData, p->tot_len, 0);
  *v.stWrDataAccess.puwEthDataLen = p->tot_len;
  if (v.pfSendFrame(v.stWrDataAccess.pvEthData, p->tot_len) != 0) {
    stEthCounters.ulOutputRefused++;
    return ERR_IF;
  }
  stEthCounters.ulFramesOut++;
  return ERR_OK;
}

void low_level_init(netif* pstNetIf) {
  pstNetIf->hwaddr_len = ETH_HWADDR_LEN;
  std::memcpy(pstNetIf->hwaddr, stApi.uwMacAddress, ETH_HWADDR_LEN);
  pstNetIf->mtu = 1500;
  pstNetIf->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
}

err_t ethernetif_init(netif* pstNetIf) {
  pstNetIf->name[0] = 'I';
  pstNetIf->name[1] = 'P';
  pstNetIf->output = etharp_output;
  pstNetIf->linkoutput = low_level_output;
  low_level_init(pstNetIf);
  return ERR_OK;
}

// ---- sockets ----

void ethernetif_udp_recv(void* pvArg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
  (void)pvArg;
  DRV_ETH_VERW& v = stDrvEthVerw;
  stEthCounters.ulUdpIn++;
  ip_addr_copy(v.stUdpUserData.ulRemoteIp, *addr);
  v.stUdpUserData.uwRemotePort = port;
  Hand(p, v.stUdpUserData.pvData, ETH_PROTO_UDP, pcb->local_port, ip4_addr_isbroadcast(ip_2_ip4(ip_current_dest_addr()), ip_current_netif()) != 0);
}

void ethrernetif_tcp_close(tcp_pcb* pcb) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  tcp_arg(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_err(pcb, nullptr);
  if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  if (v.pstDrvTcpPcb == pcb) v.pstDrvTcpPcb = nullptr;
  v.stTcpUserData.stWrite = {};
}

// Sends the next segment of the running write; false when a write failed (the connection is closed).
bool SendNextSegment() {
  DRV_ETH_VERW& v = stDrvEthVerw;
  ST_TCP_WRITE& w = v.stTcpUserData.stWrite;
  tcp_pcb* pcb = v.pstDrvTcpPcb;
  if (pcb == nullptr || w.pvData == nullptr) return false;
  const UNS16 uwLeft = static_cast<UNS16>(w.uwDataLen - w.uwDataOffs);
  if (uwLeft == 0) {
    PF_HW_CALLBACK pf = w.pfWriteNext;
    w = {};
    if (pf != nullptr) pf(0, 0, 0, nullptr, nullptr);
    return true;
  }
  UNS16 n = uwLeft < TCP_MSS ? uwLeft : static_cast<UNS16>(TCP_MSS);
  if (n > tcp_sndbuf(pcb)) n = tcp_sndbuf(pcb);
  if (n == 0) return true;  // the acknowledgement makes room
  if (tcp_write(pcb, w.pvData + w.uwDataOffs, n, TCP_WRITE_FLAG_COPY) != ERR_OK || tcp_output(pcb) != ERR_OK) {
    ethrernetif_tcp_close(pcb);
    return false;
  }
  w.uwDataOffs = static_cast<UNS16>(w.uwDataOffs + n);
  w.boWaitAck = 1;
  stEthCounters.ulTcpOut++;
  return true;
}

err_t ethernetif_tcp_send_ack(void*, tcp_pcb*, u16_t) {
  stDrvEthVerw.stTcpUserData.stWrite.boWaitAck = 0;
  SendNextSegment();
  return ERR_OK;
}

err_t ethernetif_tcp_recv(void*, tcp_pcb* pcb, pbuf* p, err_t err) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (p == nullptr) {  // closed by the peer
    ethrernetif_tcp_close(pcb);
    return ERR_OK;
  }
  if (err != ERR_OK) {
    pbuf_free(p);
    return err;
  }
  stEthCounters.ulTcpIn++;
  tcp_recved(pcb, p->tot_len);
  Hand(p, v.stTcpUserData.stRead.pvData, ETH_PROTO_TCP, pcb->local_port, false);
  return ERR_OK;
}

void ethernetif_tcp_err(void*, err_t) {
  // The stack has freed the connection already.
  stDrvEthVerw.pstDrvTcpPcb = nullptr;
  stDrvEthVerw.stTcpUserData.stWrite = {};
}

err_t ethernetif_tcp_poll(void*, tcp_pcb*) {
  if (stDrvEthVerw.stTcpUserData.stWrite.pvData != nullptr && !stDrvEthVerw.stTcpUserData.stWrite.boWaitAck)
    SendNextSegment();
  return ERR_OK;
}

err_t ethernetif_tcp_accept(void*, tcp_pcb* newpcb, err_t err) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (err != ERR_OK || newpcb == nullptr) return ERR_VAL;
  if (v.pstDrvTcpPcb != nullptr) {
    // One connection at a time: a second one is refused.
    stEthCounters.ulTcpRefused++;
    tcp_abort(newpcb);
    return ERR_ABRT;
  }
  stEthCounters.ulTcpAccepted++;
  v.pstDrvTcpPcb = newpcb;
  tcp_setprio(newpcb, 1);
  tcp_arg(newpcb, &v);
  tcp_recv(newpcb, ethernetif_tcp_recv);
  tcp_sent(newpcb, ethernetif_tcp_send_ack);
  tcp_err(newpcb, ethernetif_tcp_err);
  tcp_poll(newpcb, ethernetif_tcp_poll, 4);
  return ERR_OK;
}

// The interface has an address: the sockets, once.
void ethernetif_status_change(netif* pstNetIf) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (v.boSockets || ip4_addr_isany_val(*netif_ip4_addr(pstNetIf))) return;
  v.pstDrvUdpPcb = udp_new();
  if (v.pstDrvUdpPcb != nullptr && udp_bind(v.pstDrvUdpPcb, IP_ADDR_ANY, ETH_UDP_SCAN_PORT) == ERR_OK)
    udp_recv(v.pstDrvUdpPcb, ethernetif_udp_recv, &v);
  v.pstDrvUdpPcb2 = udp_new();
  if (v.pstDrvUdpPcb2 != nullptr && udp_bind(v.pstDrvUdpPcb2, &pstNetIf->ip_addr, ETH_UDP_CMD_PORT) == ERR_OK)
    udp_recv(v.pstDrvUdpPcb2, ethernetif_udp_recv, &v);
  tcp_pcb* pcb = tcp_new();
  if (pcb != nullptr && tcp_bind(pcb, IP_ADDR_ANY, ETH_TCP_PORT) == ERR_OK) {
    v.pstDrvTcpListen = tcp_listen_with_backlog(pcb, 255);
    if (v.pstDrvTcpListen != nullptr) {
      tcp_arg(v.pstDrvTcpListen, &v);
      tcp_accept(v.pstDrvTcpListen, ethernetif_tcp_accept);
    }
  }
  v.boSockets = 1;
  if (v.enDhcpState == DHCP_START) v.enDhcpState = DHCP_DONE;
}

// ---- driver interface ----

void Addresses(const ST_IP_SETTINGS* pst, ip4_addr_t* ip, ip4_addr_t* mask, ip4_addr_t* gw) {
  IP4_ADDR(ip, pst->byIpAddr[0], pst->byIpAddr[1], pst->byIpAddr[2], pst->byIpAddr[3]);
  IP4_ADDR(mask, pst->byNetMask[0], pst->byNetMask[1], pst->byNetMask[2], pst->byNetMask[3]);
  IP4_ADDR(gw, pst->byDefaultGateway[0], pst->byDefaultGateway[1], pst->byDefaultGateway[2],
           pst->byDefaultGateway[3]);
}

SGN32 iInitDevice(UNS16 uwDevice, void* pConfig, PF_HW_CALLBACK) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  const auto* pst = static_cast<const ST_IP_SETTINGS*>(pConfig);
  if (uwDevice != 1 || pst == nullptr) return -1;
  // The address comes from the configuration only: a DHCP request is refused.
  if (pst->wBusMode & 0x4) return -1;
  ip4_addr_t ip, mask, gw;
  Addresses(pst, &ip, &mask, &gw);
  if (!v.boNetIfInit) {
    void *pvRd = nullptr, *pvWr = nullptr;
    UNS16 *puwRd = nullptr, *puwWr = nullptr;
    if (stApi.uwBusTyp == BUS_TYP_VARAN) {
      EoV_GetAccessPointers(&pvRd, &puwRd, &pvWr, &puwWr);
      v.pfGetSendState = EoV_GetSendState;
      v.pfSendFrame = EoV_SendFrame;
    } else {
      EoE_GetAccessPointers(&pvRd, &puwRd, &pvWr, &puwWr);
      v.pfGetSendState = EoE_IpApplication_SendState;
      v.pfSendFrame = EoE_IpApplication_Req;
    }
    if (pvRd == nullptr || puwRd == nullptr || pvWr == nullptr || puwWr == nullptr) return -1;
    v.stRdDataAccess = {puwRd, pvRd};
    v.stWrDataAccess = {puwWr, pvWr};
    Lock();
    lwip_init();
    const bool boAdded = netif_add(&v.stNetIf, &ip, &mask, &gw, nullptr, ethernetif_init, ethernet_input) != nullptr;
    if (boAdded) {
      netif_set_default(&v.stNetIf);
      netif_set_link_up(&v.stNetIf);
      netif_set_up(&v.stNetIf);
      ethernetif_status_change(&v.stNetIf);
    }
    Unlock();
    if (!boAdded) return -1;
    v.boNetIfInit = 1;
    v.pfFuncTimer = TimerRun;
    return 0;
  }
  Lock();
  std::memcpy(v.stNetIf.hwaddr, stApi.uwMacAddress, ETH_HWADDR_LEN);
  netif_set_addr(&v.stNetIf, &ip, &mask, &gw);
  ethernetif_status_change(&v.stNetIf);
  Unlock();
  return 0;
}

SGN32 iReadFromEth(UNS16 uwDevice, UNS32, UNS32 ulCount, void* pvData, void*, PF_HW_CALLBACK) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (uwDevice != 1 || !v.boNetIfInit || pvData == nullptr || ulCount != sizeof(ST_IP_DATA)) return -1;
  auto* pstRec = static_cast<ST_IP_DATA*>(pvData);
  *pstRec = {};
  const UNS16 uwLen = *v.stRdDataAccess.puwEthDataLen;
  Lock();
  FreeHeld();
  // The stack owns what it takes (it may keep segments and fragments): a copy.
  pbuf* p = uwLen != 0 && uwLen <= EOE_MAX_FRAME ? pbuf_alloc(PBUF_RAW, uwLen, PBUF_RAM) : nullptr;
  SGN32 sl = -1;
  if (p != nullptr) {
    pbuf_take(p, v.stRdDataAccess.pvEthData, uwLen);
    v.stUdpUserData.pvData = pstRec;
    v.stTcpUserData.stRead.pvData = pstRec;
    if (v.stNetIf.input(p, &v.stNetIf) == ERR_OK) {
      sl = 0;
      stEthCounters.ulFramesIn++;
    } else {
      pbuf_free(p);  // only a refused frame is still ours
      stEthCounters.ulFramesRefused++;
    }
    v.stUdpUserData.pvData = nullptr;
    v.stTcpUserData.stRead.pvData = nullptr;
  }
  Unlock();
  return sl;
}

SGN32 iWriteToEth(UNS16 uwDevice, UNS32, UNS32, void* pvData, void*, PF_HW_CALLBACK pfCallBack) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  const auto* pstRec = static_cast<const ST_IP_DATA*>(pvData);
  if (uwDevice != 1 || !v.boNetIfInit || pstRec == nullptr || pstRec->pvData == nullptr) return -1;
  SGN32 sl = 0;
  Lock();
  if (pstRec->ubIpProto == ETH_PROTO_TCP) {
    if (v.pstDrvTcpPcb == nullptr || v.stTcpUserData.stWrite.pvData != nullptr) {
      sl = -1;
    } else {
      v.stTcpUserData.stWrite = {static_cast<const UNS08*>(pstRec->pvData), 0, pstRec->uwDataLen, 0, pfCallBack};
      if (!SendNextSegment()) sl = -1;
    }
  } else {
    for (udp_pcb* pcb : {v.pstDrvUdpPcb, v.pstDrvUdpPcb2}) {
      if (pcb == nullptr || pcb->local_port != pstRec->uwPort) continue;
      pbuf* p = pbuf_alloc(PBUF_TRANSPORT, pstRec->uwDataLen, PBUF_RAM);
      if (p == nullptr) {
        sl = -1;
        break;
      }
      pbuf_take(p, pstRec->pvData, pstRec->uwDataLen);
      const ip_addr_t* to = pstRec->boBroadcast ? IP_ADDR_BROADCAST : &v.stUdpUserData.ulRemoteIp;
      if (udp_sendto(pcb, p, to, v.stUdpUserData.uwRemotePort) == ERR_OK) stEthCounters.ulUdpOut++;
      pbuf_free(p);
    }
  }
  Unlock();
  return sl;
}

SGN32 iGetStatusEth(UNS16, UNS32 ulCount, void* pvData) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (pvData == nullptr || ulCount < sizeof(ST_ETH_STAT)) return -1;
  auto* pst = static_cast<ST_ETH_STAT*>(pvData);
  *pst = {};
  Lock();
  if (v.pstDrvTcpPcb != nullptr) {
    if (v.pstDrvTcpPcb->state == ESTABLISHED) pst->uwFlags |= 0x1;
    const UNS32 ul = ip4_addr_get_u32(ip_2_ip4(&v.pstDrvTcpPcb->remote_ip));
    std::memcpy(pst->byRemoteAddr, &ul, 4);
  }
  if (v.stTcpUserData.stWrite.pvData != nullptr) pst->uwFlags |= 0x2;
  if (v.boNetIfInit && !ip4_addr_isany_val(*netif_ip4_addr(&v.stNetIf))) pst->uwFlags |= 0x4;
  Unlock();
  return 0;
}

SGN32 iNotSupported(UNS16, void*, PF_HW_CALLBACK) { return -1; }
SGN32 iNotSupportedStatus(UNS16, UNS32, void*) { return -1; }
SGN32 iNotSupportedLock(UNS16) { return -1; }

}  // namespace

SGN16 DrvEthInit() {
  ST_HW_IF& hw = stHwIf[4];
  hw.uwDevice = 1;
  hw.pfInit = iInitDevice;
  hw.pfWrFunc = iWriteToEth;
  hw.pfRdFunc = iReadFromEth;
  hw.pfErase = iNotSupported;
  hw.pfSetProt = iNotSupported;
  hw.pfClrProt = iNotSupported;
  hw.pfGetStatus = iGetStatusEth;
  hw.pfClrStatus = iNotSupportedStatus;
  hw.pfLock = iNotSupportedLock;
  hw.pfUnLock = iNotSupportedLock;
  std::memset(static_cast<void*>(&stDrvEthVerw), 0, sizeof stDrvEthVerw);
  stDrvEthVerw.pfFuncTimer = TimerIdle;
  return 0;
}

void DrvEthTimer() {
  if (!stDrvEthVerw.boNetIfInit || stDrvEthVerw.pfFuncTimer == nullptr) return;
  Lock();
  stDrvEthVerw.pfFuncTimer();
  Unlock();
}

BOOLEAN DrvEthUp() { return stDrvEthVerw.boNetIfInit; }

}  // namespace sysfw
