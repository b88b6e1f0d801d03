#include "Global/Optionen/EoE.h"

#include <cstring>

namespace sysfw {

ST_EOE_TUNNEL stEoeTunnel;
ST_EOV_TUNNEL stEovTunnel;

void EoE_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen) {
  *ppvRdData = stEoeTunnel.ubRxFrame;
  *ppuwRdDataLen = &stEoeTunnel.uwRxLen;
  *ppvWrData = stEoeTunnel.ubTxFrame;
  *ppuwWrDataLen = &stEoeTunnel.uwTxLen;
}

void EoV_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen) {
  *ppvRdData = stEovTunnel.ubRxFrame;
  *ppuwRdDataLen = &stEovTunnel.uwRxLen;
  *ppvWrData = stEovTunnel.ubTxFrame;
  *ppuwWrDataLen = &stEovTunnel.uwTxLen;
}

UNS16 EoE_IpApplication_SendState() { return stEoeTunnel.boTxPending ? 3 : 0; }
UNS16 EoV_GetSendState() { return 0; }

UNS16 EoE_IpApplication_Req(void* pvEoeData, UNS16 uwEoeDataSize) {
  (void)pvEoeData;  // the frame stands in the send buffer
  if (stEoeTunnel.boTxPending || uwEoeDataSize > EOE_MAX_FRAME) {
    stEoeTunnel.ulRefused++;
    return 1;
  }
  stEoeTunnel.boTxPending = 1;
  stEoeTunnel.uwTxLen = uwEoeDataSize;
  stEoeTunnel.ubFrameNr = static_cast<UNS08>((stEoeTunnel.ubFrameNr + 1) & 0x0F);
  return 0;
}

// Without the VARAN client a frame has nowhere to go: it is taken and dropped.
UNS16 EoV_SendFrame(void* pvData, UNS16 uwDataSize) {
  if (pvData != stEovTunnel.ubTxFrame || uwDataSize > EOV_MAX_FRAME) return 2;
  if (uwDataSize < EOV_MIN_FRAME) {
    std::memset(stEovTunnel.ubTxFrame + uwDataSize, 0, EOV_MIN_FRAME - uwDataSize);
    uwDataSize = EOV_MIN_FRAME;
  }
  stEovTunnel.uwTxLen = uwDataSize;
  return 0;
}

bool EoE_TunnelDeliver(const UNS08* pubFrame, UNS16 uwLen) {
  if (uwLen > EOE_MAX_FRAME) return false;
  std::memcpy(stEoeTunnel.ubRxFrame, pubFrame, uwLen);
  stEoeTunnel.uwRxLen = uwLen;
  stEoeTunnel.ulFramesIn++;
  return true;
}

bool EoE_TunnelTake(UNS08* pubFrame, UNS16* puwLen) {
  if (!stEoeTunnel.boTxPending) return false;
  std::memcpy(pubFrame, stEoeTunnel.ubTxFrame, stEoeTunnel.uwTxLen);
  *puwLen = stEoeTunnel.uwTxLen;
  stEoeTunnel.boTxPending = 0;
  stEoeTunnel.ulFramesOut++;
  return true;
}

}  // namespace sysfw
