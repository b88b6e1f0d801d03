// Ethernet over the fieldbus, as the Ethernet driver reaches it: for VARAN
// (EoV) the client's receive and send frame buffers with their length words
// and its send functions; for EtherCAT the EoE service holds them.
//
// The tunnel's far side hands a received frame straight into the receive
// buffer with EthTunnelDeliver and takes a frame being sent with
// EthTunnelTake (on EtherCAT in the place of the mailbox's fragments). A received frame waits in the receive buffer (its length
// word non-zero) until the Ethernet support module has read it and called
// EthTunnelRecvDone; only then is the next one delivered.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS16 EOE_MAX_FRAME = 1536;
constexpr UNS16 EOV_MAX_FRAME = 1532;
constexpr UNS16 EOV_MIN_FRAME = 60;

struct ST_ETH_TUNNEL_COUNT {
  UNS32 ulFramesIn;     // delivered into the receive buffer
  UNS32 ulFramesOut;    // taken by the far side
  UNS32 ulSendRefused;  // send requests refused (busy or too long)
};

// The EtherCAT side's counts (its buffers are the EoE service's).
struct ST_EOE_TUNNEL {
  ST_ETH_TUNNEL_COUNT stCount;
};
extern ST_EOE_TUNNEL stEoeTunnel;

struct ST_EOV_TUNNEL {
  UNS08 ubRxFrame[EOV_MAX_FRAME];
  UNS16 uwRxLen;
  UNS08 ubTxFrame[EOV_MAX_FRAME];
  UNS16 uwTxLen;
  BOOLEAN boTxPending;  // the client has a frame on its way
  ST_ETH_TUNNEL_COUNT stCount;
};
extern ST_EOV_TUNNEL stEovTunnel;

void EoV_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen);
// Always 0: the VARAN client sends at once.
UNS16 EoV_GetSendState();
// Sends the frame in the VARAN send buffer (padded to 60 bytes) through the
// client's Ethernet channel once the client runs (before, it waits for the
// tunnel's far side): 2 for another buffer or more than 1532 bytes.
UNS16 EoV_SendFrame(void* pvData, UNS16 uwDataSize);

// ---- the tunnel's far side and the receive hand-shake ----
enum EN_ETH_TUNNEL : UNS08 { ETH_TUNNEL_EOE = 0, ETH_TUNNEL_EOV = 1 };
// A received frame into the receive buffer; false while the last one waits or when it is too long.
bool EthTunnelDeliver(EN_ETH_TUNNEL enTunnel, const UNS08* pubFrame, UNS16 uwLen);
// The frame being sent, out of the send buffer (at most uwMax bytes); false when none is on its way.
bool EthTunnelTake(EN_ETH_TUNNEL enTunnel, UNS08* pubFrame, UNS16 uwMax, UNS16* puwLen);
// The frame in the receive buffer has been read: the buffer is free again.
void EthTunnelRecvDone(EN_ETH_TUNNEL enTunnel);
// A frame waits in the receive buffer.
bool EthTunnelRxWaiting(EN_ETH_TUNNEL enTunnel);

}  // namespace sysfw
