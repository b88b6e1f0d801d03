#include "NetX/NetX5x/Driver/Modules/DrvEth.h"

#include <cstring>
#include <initializer_list>

#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Optionen/EoE.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Secure.h"
#include "platform/rcx/rX.h"

extern "C" {
#include "lwip/etharp.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "netif/ethernet.h"
}

// The stack's millisecond clock: the kernel's tick, so that its time-outs
// run on the firmware's time. The stack calls it through its symbol table,
// so this definition takes the place of the library's own.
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

// Received payloads handed to the caller, kept until its next read (a frame
// carries one datagram or segment; a segment that closes a gap may bring
// the queued ones with it).
constexpr UNS32 ETH_HELD_PAYLOADS = 4;

struct DRV_ETH_VERW {
  UNS16 uwDevice;
  SGN16 swResult;
  BOOLEAN boNetIfInit;
  BOOLEAN boSockets;  // the sockets exist (first address seen)
  EN_DHCP_STATE enDhcpState;
  netif stNetIf;
  udp_pcb* pstDrvUdpPcb;     // port 40000, any address
  udp_pcb* pstDrvUdpPcb2;    // port 2000, own address
  tcp_pcb* pstDrvTcpListen;  // the listener on port 50001
  tcp_pcb* pstDrvTcpPcb;     // the accepted connection: one at a time
  ST_ETH_DATA_ACCESS stRdDataAccess;
  ST_ETH_DATA_ACCESS stWrDataAccess;
  UNS16 uwRdMax;  // size of the bus option's receive buffer
  struct {
    ST_IP_DATA* pvData;  // the caller's record during a read
    ip_addr_t ulRemoteIp;
    UNS16 uwRemotePort;  // of the last datagram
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
  pbuf* apstHeld[ETH_HELD_PAYLOADS];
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

// Keeps a received payload (as one buffer) for the caller until its next
// read and describes it in the caller's record.
void Hand(pbuf* p, ST_IP_DATA* pstRec, UNS08 ubProto, UNS16 uwPort, bool boBroadcast) {
  if (p->next != nullptr) p = pbuf_coalesce(p, PBUF_RAW);  // the chain is freed when the copy is made
  pbuf** ppSlot = &stDrvEthVerw.apstHeld[0];
  for (pbuf*& h : stDrvEthVerw.apstHeld) {
    if (h == nullptr) {
      ppSlot = &h;
      break;
    }
  }
  if (*ppSlot != nullptr) pbuf_free(*ppSlot);  // more payloads than kept: the oldest goes
  *ppSlot = p;
  if (pstRec == nullptr) return;
  pstRec->ubIpProto = ubProto;
  pstRec->uwPort = uwPort;
  pstRec->boBroadcast = boBroadcast ? 1 : 0;
  pstRec->pvData = p->payload;
  pstRec->uwDataLen = p->len;
}

// ---- the interface ----

// Output to the tunnel: refused while the bus option is still sending.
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
  std::memcpy(pstNetIf->hwaddr, stApi.uwMacAddress, ETH_HWADDR_LEN);  // the bytes as they lie in the device
  pstNetIf->mtu = ETH_MTU;
  pstNetIf->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
}

err_t ethernetif_init(netif* pstNetIf) {
  void* pvState = mem_malloc(4);
  if (pvState == nullptr) return ERR_MEM;
  pstNetIf->state = pvState;
  pstNetIf->name[0] = 'I';
  pstNetIf->name[1] = 'P';
  pstNetIf->output = etharp_output;
  pstNetIf->linkoutput = low_level_output;
  low_level_init(pstNetIf);
  return ERR_OK;
}

// ---- sockets ----

void ethernetif_udp_recv(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  stEthCounters.ulUdpIn++;
  ip_addr_copy(v.stUdpUserData.ulRemoteIp, *addr);
  v.stUdpUserData.uwRemotePort = port;
  const bool boBroadcast = ip4_addr_isbroadcast(ip4_current_dest_addr(), ip_current_netif()) != 0;
  Hand(p, v.stUdpUserData.pvData, ETH_PROTO_UDP, pcb->local_port, boBroadcast);
}

// Closes the connection; false when it had to be aborted (the caller inside
// a callback then answers ERR_ABRT).
bool ethrernetif_tcp_close(tcp_pcb* pcb) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  tcp_arg(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_err(pcb, nullptr);
  tcp_poll(pcb, nullptr, 0);
  bool boClosed = true;
  if (tcp_close(pcb) != ERR_OK) {
    tcp_abort(pcb);
    boClosed = false;
  }
  if (v.pstDrvTcpPcb == pcb) v.pstDrvTcpPcb = nullptr;
  v.stTcpUserData = {};
  return boClosed;
}

enum EN_SEND_RESULT { SEND_OK, SEND_FAILED_CLOSED, SEND_FAILED_ABORTED };

// Sends the next segment of the running write (at most one segment, the
// next one from the acknowledgement); calls the caller back at its end. A
// refused write closes the connection.
EN_SEND_RESULT SendNextSegment() {
  DRV_ETH_VERW& v = stDrvEthVerw;
  ST_TCP_WRITE& w = v.stTcpUserData.stWrite;
  tcp_pcb* pcb = v.pstDrvTcpPcb;
  if (pcb == nullptr || w.pvData == nullptr) return SEND_OK;
  const UNS16 uwLeft = static_cast<UNS16>(w.uwDataLen - w.uwDataOffs);
  if (uwLeft == 0) {
    const PF_HW_CALLBACK pf = w.pfWriteNext;
    const UNS16 uwLen = w.uwDataLen;
    w = {};
    if (pf != nullptr) pf(0, 0, uwLen, nullptr, nullptr);
    return SEND_OK;
  }
  UNS16 n = uwLeft < ETH_TCP_SEGMENT ? uwLeft : ETH_TCP_SEGMENT;
  if (n > tcp_sndbuf(pcb)) n = static_cast<UNS16>(tcp_sndbuf(pcb));
  if (n == 0) return SEND_OK;  // an acknowledgement makes room
  const err_t err = tcp_write(pcb, w.pvData + w.uwDataOffs, n, TCP_WRITE_FLAG_COPY);
  if (err == ERR_MEM) return SEND_OK;  // the stack's queue is full: again from the acknowledgement or the poll
  if (err != ERR_OK) return ethrernetif_tcp_close(pcb) ? SEND_FAILED_CLOSED : SEND_FAILED_ABORTED;
  w.uwDataOffs = static_cast<UNS16>(w.uwDataOffs + n);
  w.boWaitAck = 1;
  stEthCounters.ulTcpOut++;
  // A frame the tunnel refuses stays queued in the stack, which sends it again.
  tcp_output(pcb);
  return SEND_OK;
}

err_t ethernetif_tcp_send_ack(void*, tcp_pcb*, u16_t) {
  stDrvEthVerw.stTcpUserData.stWrite.boWaitAck = 0;
  return SendNextSegment() == SEND_FAILED_ABORTED ? ERR_ABRT : ERR_OK;
}

err_t ethernetif_tcp_recv(void*, tcp_pcb* pcb, pbuf* p, err_t err) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (p == nullptr) {  // the peer closed
    return ethrernetif_tcp_close(pcb) ? ERR_OK : ERR_ABRT;
  }
  if (err != ERR_OK) {
    pbuf_free(p);
    return ERR_OK;  // taken (and dropped), so the stack keeps nothing of it
  }
  stEthCounters.ulTcpIn++;
  tcp_recved(pcb, p->tot_len);
  Hand(p, v.stTcpUserData.stRead.pvData, ETH_PROTO_TCP, pcb->local_port, false);
  return ERR_OK;
}

void ethernetif_tcp_err(void*, err_t) {
  // The stack has freed the connection already.
  stDrvEthVerw.pstDrvTcpPcb = nullptr;
  stDrvEthVerw.stTcpUserData = {};
}

// Every 2 s on the connection: a write held up by a full queue goes on, and
// what the tunnel refused is sent again.
err_t ethernetif_tcp_poll(void*, tcp_pcb* pcb) {
  const ST_TCP_WRITE& w = stDrvEthVerw.stTcpUserData.stWrite;
  if (w.pvData != nullptr && !w.boWaitAck && SendNextSegment() == SEND_FAILED_ABORTED) return ERR_ABRT;
  if (pcb != nullptr && stDrvEthVerw.pstDrvTcpPcb == pcb && pcb->unsent != nullptr) tcp_output(pcb);
  return ERR_OK;
}

err_t ethernetif_tcp_accept(void*, tcp_pcb* newpcb, err_t err) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (err != ERR_OK || newpcb == nullptr) return ERR_VAL;
  if (v.pstDrvTcpPcb != nullptr) {
    // One connection at a time: a second one is reset, the first goes on.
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

// Status change of the interface (the driver calls it after bringing the
// interface up and after each change of the addresses): on the first one
// with an address the sockets are made.
void ethernetif_status_change(netif* pstNetIf) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (v.boSockets || ip4_addr_isany_val(*netif_ip4_addr(pstNetIf))) return;
  v.pstDrvUdpPcb = udp_new();
  if (v.pstDrvUdpPcb != nullptr && udp_bind(v.pstDrvUdpPcb, IP4_ADDR_ANY, ETH_UDP_SCAN_PORT) == ERR_OK)
    udp_recv(v.pstDrvUdpPcb, ethernetif_udp_recv, &v);
  v.pstDrvUdpPcb2 = udp_new();
  if (v.pstDrvUdpPcb2 != nullptr && udp_bind(v.pstDrvUdpPcb2, &pstNetIf->ip_addr, ETH_UDP_CMD_PORT) == ERR_OK)
    udp_recv(v.pstDrvUdpPcb2, ethernetif_udp_recv, &v);
  tcp_pcb* pcb = tcp_new();
  if (pcb != nullptr && tcp_bind(pcb, IP4_ADDR_ANY, ETH_TCP_PORT) == ERR_OK) {
    v.pstDrvTcpListen = tcp_listen_with_backlog(pcb, 255);
    if (v.pstDrvTcpListen != nullptr) {
      tcp_arg(v.pstDrvTcpListen, &v);
      tcp_accept(v.pstDrvTcpListen, ethernetif_tcp_accept);
    }
  } else if (pcb != nullptr) {
    tcp_close(pcb);
  }
  v.boSockets = 1;
}

// ---- driver interface ----

void Addresses(const ST_IP_SETTINGS* pst, ip4_addr_t* ip, ip4_addr_t* mask, ip4_addr_t* gw) {
  IP4_ADDR(ip, pst->byIpAddr[0], pst->byIpAddr[1], pst->byIpAddr[2], pst->byIpAddr[3]);
  IP4_ADDR(mask, pst->byNetMask[0], pst->byNetMask[1], pst->byNetMask[2], pst->byNetMask[3]);
  IP4_ADDR(gw, pst->byDefaultGateway[0], pst->byDefaultGateway[1], pst->byDefaultGateway[2], pst->byDefaultGateway[3]);
}

SGN32 iInitDevice(UNS16 uwDevice, void* pConfig, PF_HW_CALLBACK) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  const auto* pst = static_cast<const ST_IP_SETTINGS*>(pConfig);
  if (uwDevice != v.uwDevice || pst == nullptr) return -1;
  // The address comes from the configuration: a DHCP request is refused.
  if (pst->wBusMode & ETH_BUS_MODE_DHCP) return -1;
  ip4_addr_t ip, mask, gw;
  Addresses(pst, &ip, &mask, &gw);
  if (!v.boNetIfInit) {
    void *pvRd = nullptr, *pvWr = nullptr;
    UNS16 *puwRd = nullptr, *puwWr = nullptr;
    if (stApi.uwBusTyp == BUS_TYP_VARAN) {
      EoV_GetAccessPointers(&pvRd, &puwRd, &pvWr, &puwWr);
      v.pfGetSendState = EoV_GetSendState;
      v.pfSendFrame = EoV_SendFrame;
      v.uwRdMax = EOV_MAX_FRAME;
    } else {
      EoE_GetAccessPointers(&pvRd, &puwRd, &pvWr, &puwWr);
      v.pfGetSendState = EoE_IpApplication_SendState;
      v.pfSendFrame = EoE_IpApplication_Req;
      v.uwRdMax = EOE_MAX_FRAME;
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
      v.pfFuncTimer = TimerRun;
      v.boNetIfInit = 1;
    }
    Unlock();
    return boAdded ? 0 : -1;
  }
  Lock();
  std::memcpy(v.stNetIf.hwaddr, stApi.uwMacAddress, ETH_HWADDR_LEN);
  netif_set_addr(&v.stNetIf, &ip, &mask, &gw);
  ethernetif_status_change(&v.stNetIf);
  Unlock();
  return 0;
}

// Hands the frame in the bus option's receive buffer to the stack. The
// stack gets a copy of its own: it may keep a frame past this call (queued
// segments, fragments), and what it took it frees itself.
SGN32 iReadFromEth(UNS16 uwDevice, UNS32, UNS32 ulCount, void* pvData, void*, PF_HW_CALLBACK) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  if (uwDevice != v.uwDevice || !v.boNetIfInit || pvData == nullptr || ulCount != sizeof(ST_IP_DATA)) return -1;
  auto* pstRec = static_cast<ST_IP_DATA*>(pvData);
  *pstRec = {};
  Lock();
  FreeHeld();
  const UNS16 uwLen = *v.stRdDataAccess.puwEthDataLen;
  pbuf* p = uwLen != 0 && uwLen <= v.uwRdMax ? pbuf_alloc(PBUF_RAW, uwLen, PBUF_RAM) : nullptr;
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
  } else {
    stEthCounters.ulFramesRefused++;
  }
  Unlock();
  return sl;
}

// Sends what the record describes: TCP through the open connection (one
// write at a time), UDP through each socket on the record's local port to
// the sender of the last datagram, or to all hosts.
SGN32 iWriteToEth(UNS16 uwDevice, UNS32, UNS32, void* pvData, void*, PF_HW_CALLBACK pfCallBack) {
  DRV_ETH_VERW& v = stDrvEthVerw;
  const auto* pstRec = static_cast<const ST_IP_DATA*>(pvData);
  if (uwDevice != v.uwDevice || !v.boNetIfInit || pstRec == nullptr || pstRec->pvData == nullptr) return -1;
  SGN32 sl = 0;
  Lock();
  if (pstRec->ubIpProto == ETH_PROTO_TCP) {
    if (v.pstDrvTcpPcb == nullptr || v.stTcpUserData.stWrite.pvData != nullptr) {
      sl = -1;
    } else {
      v.stTcpUserData.stWrite = {static_cast<const UNS08*>(pstRec->pvData), 0, pstRec->uwDataLen, 0, pfCallBack};
      if (SendNextSegment() != SEND_OK) sl = -1;
    }
  } else {
    bool boSent = false;
    // Without a datagram seen there is no one to answer but all hosts.
    const bool boKnown = pstRec->boBroadcast || v.stUdpUserData.uwRemotePort != 0;
    for (udp_pcb* pcb : {v.pstDrvUdpPcb, v.pstDrvUdpPcb2}) {
      if (!boKnown || pcb == nullptr || pcb->local_port != pstRec->uwPort) continue;
      pbuf* p = pbuf_alloc(PBUF_TRANSPORT, pstRec->uwDataLen, PBUF_RAM);
      if (p == nullptr) break;
      pbuf_take(p, pstRec->pvData, pstRec->uwDataLen);
      const ip_addr_t* to = pstRec->boBroadcast ? IP_ADDR_BROADCAST : &v.stUdpUserData.ulRemoteIp;
      if (udp_sendto(pcb, p, to, v.stUdpUserData.uwRemotePort) == ERR_OK) {
        stEthCounters.ulUdpOut++;
        boSent = true;
      }
      pbuf_free(p);
    }
    if (!boSent) sl = -1;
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
  // Without a connection there is no control block: not established, remote address 0.
  if (v.pstDrvTcpPcb != nullptr) {
    if (v.pstDrvTcpPcb->state == ESTABLISHED) pst->uwFlags |= 0x1;
    const UNS32 ul = ip4_addr_get_u32(ip_2_ip4(&v.pstDrvTcpPcb->remote_ip));
    std::memcpy(pst->byRemoteAddr, &ul, 4);  // network order: first octet first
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
  ST_HW_IF& hw = stHwIf[HW_IF_ETHERNET];
  std::memset(static_cast<void*>(&stDrvEthVerw), 0, sizeof stDrvEthVerw);
  stDrvEthVerw.uwDevice = 1;
  stDrvEthVerw.pfFuncTimer = TimerIdle;
  hw.uwDevice = stDrvEthVerw.uwDevice;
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
  return 0;
}

void DrvEthTimer() {
  if (!stDrvEthVerw.boNetIfInit) return;
  Lock();
  stDrvEthVerw.pfFuncTimer();
  Unlock();
}

BOOLEAN DrvEthUp() { return stDrvEthVerw.boNetIfInit; }

void DrvEthUdpPeer(UNS32* pulIp, UNS16* puwPort) {
  Lock();
  *pulIp = ip4_addr_get_u32(ip_2_ip4(&stDrvEthVerw.stUdpUserData.ulRemoteIp));
  *puwPort = stDrvEthVerw.stUdpUserData.uwRemotePort;
  Unlock();
}

void DrvEthSetUdpPeer(UNS32 ulIp, UNS16 uwPort) {
  Lock();
  ip_addr_set_ip4_u32(&stDrvEthVerw.stUdpUserData.ulRemoteIp, ulIp);
  stDrvEthVerw.stUdpUserData.uwRemotePort = uwPort;
  Unlock();
}

UNS32 DrvEthConnection() {
  Lock();
  const UNS32 ul = stDrvEthVerw.pstDrvTcpPcb != nullptr ? stEthCounters.ulTcpAccepted : 0;
  Unlock();
  return ul;
}

}  // namespace sysfw
