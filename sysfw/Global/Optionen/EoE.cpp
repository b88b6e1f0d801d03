/*
 * Carries Ethernet frames between the IP side and the fieldbus, with one receive and one send
 * buffer for each of the two bus types. View picks the buffers, length words, flags and counters
 * of a tunnel, so the EthTunnel functions run the same code for both. On VARAN, EoV_SendFrame
 * hands a frame straight to the running client; otherwise it stays pending until EthTunnelTake
 * fetches it.
 */
#include "Global/Optionen/EoE.h"

#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Optionen/OptIf.h"
#include "platform/netx51/varan.h"

namespace sysfw {

ST_EOE_TUNNEL stEoeTunnel;
ST_EOV_TUNNEL stEovTunnel;

void EoV_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen) {
  *ppvRdData = stEovTunnel.ubRxFrame;
  *ppuwRdDataLen = &stEovTunnel.uwRxLen;
  *ppvWrData = stEovTunnel.ubTxFrame;
  *ppuwWrDataLen = &stEovTunnel.uwTxLen;
}

UNS16 EoV_GetSendState() { return 0; }

// Copies nothing: the caller must have written the frame into the buffer it got from
// EoV_GetAccessPointers.
UNS16 EoV_SendFrame(void* pvData, UNS16 uwDataSize) {
  if (pvData != stEovTunnel.ubTxFrame || uwDataSize > EOV_MAX_FRAME) {
    stEovTunnel.stCount.ulSendRefused++;
    return 2;
  }
  // A 42-byte frame gets 18 zero bytes, which also keeps remains of an earlier, longer frame off
  // the wire.
  if (uwDataSize < EOV_MIN_FRAME) {
    std::memset(stEovTunnel.ubTxFrame + uwDataSize, 0, EOV_MIN_FRAME - uwDataSize);
    uwDataSize = EOV_MIN_FRAME;
  }
  stEovTunnel.uwTxLen = uwDataSize;
  if (boBusInitialized && eEthType == ETHER_VRN) {
    const UNS32 r = VaranClient_SendEthFrame(stEovTunnel.ubTxFrame, uwDataSize);
    if (r != VRNCLNT_OK)
      stEovTunnel.stCount.ulSendRefused++;
    else
      stEovTunnel.stCount.ulFramesOut++;
    return static_cast<UNS16>(r);
  }
  // EthTunnelTake clears this flag and counts the frame as sent.
  stEovTunnel.boTxPending = 1;
  return 0;
}

namespace {

struct ST_TUNNEL_VIEW {
  UNS08* pubRx;
  UNS16* puwRxLen;
  UNS16 uwRxMax;
  UNS08* pubTx;
  UNS16* puwTxLen;
  BOOLEAN* pboTxPending;
  ST_ETH_TUNNEL_COUNT* pstCount;
};

// For EtherCAT the service's uwDataOffset serves as the receive length and boActive as the pending
// flag.
ST_TUNNEL_VIEW View(EN_ETH_TUNNEL enTunnel) {
  if (enTunnel == ETH_TUNNEL_EOV)
    return {stEovTunnel.ubRxFrame, &stEovTunnel.uwRxLen,     EOV_MAX_FRAME,       stEovTunnel.ubTxFrame,
            &stEovTunnel.uwTxLen,  &stEovTunnel.boTxPending, &stEovTunnel.stCount};
  return {stEoeSmInd.ubEoeData,      &stEoeSmInd.uwDataOffset, EOE_MAX_FRAME,       stEoeSmReq.ubEoeData,
          &stEoeSmReq.uwEoeDataSize, &stEoeSmReq.boActive,     &stEoeTunnel.stCount};
}

}  // namespace

bool EthTunnelDeliver(EN_ETH_TUNNEL enTunnel, const UNS08* pubFrame, UNS16 uwLen) {
  const ST_TUNNEL_VIEW v = View(enTunnel);
  // Length 0 is refused because a zero length word marks the buffer as free. For the same reason
  // the length is set only after the frame has been copied.
  if (*v.puwRxLen != 0 || uwLen == 0 || uwLen > v.uwRxMax) return false;
  std::memcpy(v.pubRx, pubFrame, uwLen);
  *v.puwRxLen = uwLen;
  v.pstCount->ulFramesIn++;
  return true;
}

bool EthTunnelTake(EN_ETH_TUNNEL enTunnel, UNS08* pubFrame, UNS16 uwMax, UNS16* puwLen) {
  const ST_TUNNEL_VIEW v = View(enTunnel);
  if (!*v.pboTxPending) return false;
  // A frame longer than uwMax is cut and its rest is gone, since the pending flag is cleared all
  // the same.
  const UNS16 uwLen = *v.puwTxLen < uwMax ? *v.puwTxLen : uwMax;
  std::memcpy(pubFrame, v.pubTx, uwLen);
  *puwLen = uwLen;
  *v.pboTxPending = 0;
  v.pstCount->ulFramesOut++;
  return true;
}

void EthTunnelRecvDone(EN_ETH_TUNNEL enTunnel) { *View(enTunnel).puwRxLen = 0; }

bool EthTunnelRxWaiting(EN_ETH_TUNNEL enTunnel) { return *View(enTunnel).puwRxLen != 0; }

}  // namespace sysfw
