// Ethernet driver: the lwIP stack over the fieldbus's Ethernet tunnel. One
// interface whose frames come from and go to the bus option's buffers, UDP
// sockets on port 40000 (any address) and 2000 (own address), a TCP
// listener on port 50001 with one connection at a time. The raw API is
// called from the calling task with the scheduler locked; the stack's
// time-outs run from the 10 ms task.
#pragma once
#include <cstddef>

#include "Modules/HwAbstraction.h"
#include "common/types.h"

namespace sysfw {

constexpr UNS16 ETH_UDP_SCAN_PORT = 40000;
constexpr UNS16 ETH_UDP_CMD_PORT = 2000;
constexpr UNS16 ETH_TCP_PORT = 50001;
constexpr UNS08 ETH_PROTO_UDP = 17;
constexpr UNS08 ETH_PROTO_TCP = 6;
constexpr UNS16 ETH_MTU = 1500;
constexpr UNS16 ETH_TCP_SEGMENT = 1460;
constexpr UNS16 ETH_BUS_MODE_DHCP = 0x0004;

// Message record between the Ethernet support module and the driver.
struct ST_IP_DATA {
  UNS08 ubIpProto;  // 17 UDP, 6 TCP
  UNS08 ubReserve;
  UNS16 uwPort;  // local port
  UNS32 boBroadcast;
  void* pvData;  // payload: a received one stays valid until the next read
  UNS16 uwDataLen;
  UNS16 uwReserve;
};
static_assert(sizeof(ST_IP_DATA) == 16);
static_assert(offsetof(ST_IP_DATA, uwPort) == 2 && offsetof(ST_IP_DATA, boBroadcast) == 4);
static_assert(offsetof(ST_IP_DATA, pvData) == 8 && offsetof(ST_IP_DATA, uwDataLen) == 12);

struct ST_IP_SETTINGS {
  UNS08 byIpAddr[4];  // first octet first
  UNS08 byNetMask[4];
  UNS08 byDefaultGateway[4];
  UNS16 wBusMode;  // bit 2: obtain the address by DHCP (refused)
};
static_assert(sizeof(ST_IP_SETTINGS) == 14);

struct ST_ETH_STAT {
  UNS16 uwFlags;  // bit 0 TCP established, bit 1 TCP send running, bit 2 an IP address
  UNS08 byRemoteAddr[4];
};
static_assert(sizeof(ST_ETH_STAT) == 6);

enum EN_DHCP_STATE : UNS16 { DHCP_DISABLE = 0, DHCP_START = 1, DHCP_DONE = 2 };

struct ST_ETH_COUNTERS {
  UNS32 ulFramesIn;       // frames the stack took
  UNS32 ulFramesRefused;  // frames the stack refused (or no buffer)
  UNS32 ulFramesOut;      // frames handed to the tunnel
  UNS32 ulOutputRefused;  // frames the tunnel refused (busy)
  UNS32 ulUdpIn, ulUdpOut, ulTcpIn, ulTcpOut;
  UNS32 ulTcpAccepted, ulTcpRefused;
};
extern ST_ETH_COUNTERS stEthCounters;

SGN16 DrvEthInit();
void DrvEthTimer();
// The interface exists (the Ethernet support module has initialised it).
BOOLEAN DrvEthUp();
// The number of the open TCP connection (each accepted one gets the next), 0 without one.
UNS32 DrvEthConnection();
// The sender of the last datagram (address in network order, port), and the
// peer the next datagram answer goes to.
void DrvEthUdpPeer(UNS32* pulIp, UNS16* puwPort);
void DrvEthSetUdpPeer(UNS32 ulIp, UNS16 uwPort);

}  // namespace sysfw
