// Ethernet over the fieldbus, as the Ethernet driver reaches it: the bus
// option's receive and send frame buffers and its send functions for
// EtherCAT (EoE) and VARAN (EoV). Until the fieldbus services are built,
// the far side of the tunnel (the master's mailbox) is the board's: it
// delivers a received frame with EoE_TunnelDeliver and takes a frame being
// sent with EoE_TunnelTake.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS16 EOE_MAX_FRAME = 1536;
constexpr UNS16 EOV_MAX_FRAME = 5840;
constexpr UNS16 EOV_MIN_FRAME = 60;

struct ST_EOE_TUNNEL {
  UNS08 ubRxFrame[EOE_MAX_FRAME];
  UNS16 uwRxLen;
  UNS08 ubTxFrame[EOE_MAX_FRAME];
  UNS16 uwTxLen;
  BOOLEAN boTxPending;
  UNS08 ubFrameNr;  // 4-bit number of the last frame sent
  UNS32 ulFramesIn, ulFramesOut, ulRefused;
};
extern ST_EOE_TUNNEL stEoeTunnel;

struct ST_EOV_TUNNEL {
  UNS08 ubRxFrame[EOV_MAX_FRAME];
  UNS16 uwRxLen;
  UNS08 ubTxFrame[EOV_MAX_FRAME];
  UNS16 uwTxLen;
};
extern ST_EOV_TUNNEL stEovTunnel;

void EoE_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen);
void EoV_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen);
UNS16 EoE_IpApplication_SendState();
UNS16 EoV_GetSendState();
UNS16 EoE_IpApplication_Req(void* pvEoeData, UNS16 uwEoeDataSize);
UNS16 EoV_SendFrame(void* pvData, UNS16 uwDataSize);

// The tunnel's far side: false when a frame is still waiting / nothing is there.
bool EoE_TunnelDeliver(const UNS08* pubFrame, UNS16 uwLen);
bool EoE_TunnelTake(UNS08* pubFrame, UNS16* puwLen);

}  // namespace sysfw
