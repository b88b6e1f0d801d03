/*
 * Drives the VARAN client through its control registers and shared memory. Initialization hands
 * over a parameter set and keeps a copy, which later gives the place and size of each data area.
 * Process data, SPI pages and Ethernet frames all pass through the same two copy helpers between
 * bytes and 32-bit registers. Area names are seen from the bus: this side reads the write areas
 * and writes the read areas.
 */
#include "platform/netx51/varan.h"

#include <cstring>

namespace sysfw {

namespace {

using namespace netx51;

// The configuration taken at the last init (the areas' places).
VRNCLNT_INIT_PARAMETER_SET tConfig;
// Set by a successful VaranClient_Init and not cleared by VaranClient_Stop, so the client can be
// started again without a new init.
BOOLEAN fConfigured;

// Copies between a byte buffer and a run of 32-bit registers (little-endian
// words, the last one partly).
void FromRegs(const Reg32* pul, UNS32 ulByteOffset, void* pvData, UNS32 ulLen) {
  // Each byte is shifted out of its register: offset 6 is word 1, shifted right by 16.
  auto* pub = static_cast<UNS08*>(pvData);
  for (UNS32 i = 0; i < ulLen; i++) {
    const UNS32 ulAt = ulByteOffset + i;
    pub[i] = static_cast<UNS08>(static_cast<UNS32>(pul[ulAt / 4]) >> (8 * (ulAt % 4)));
  }
}
void ToRegs(Reg32* pul, UNS32 ulByteOffset, const void* pvData, UNS32 ulLen) {
  const auto* pub = static_cast<const UNS08*>(pvData);
  UNS32 i = 0;
  while (i < ulLen) {
    const UNS32 ulAt = ulByteOffset + i;
    const UNS32 ulWord = ulAt / 4;
    // Whole words go out in one write; other bytes are merged so that their neighbours survive.
    // Offset 2 with 7 bytes merges two into word 0, writes word 1 whole and merges one into word
    // 2.
    if (ulAt % 4 == 0 && ulLen - i >= 4) {
      pul[ulWord] =
          static_cast<UNS32>(pub[i] | pub[i + 1] << 8 | pub[i + 2] << 16 | static_cast<UNS32>(pub[i + 3]) << 24);
      i += 4;
      continue;
    }
    const UNS32 ulShift = 8 * (ulAt % 4);
    const UNS32 ulOld = pul[ulWord];
    pul[ulWord] = (ulOld & ~(0xFFu << ulShift)) | static_cast<UNS32>(pub[i]) << ulShift;
    i++;
  }
}

// The offset 0xFFFF marks an area that is not in use.
bool AreaOk(const VRNCLNT_AREA_T& a, UNS32 ulLen) {
  return fConfigured && a.usOffset != 0xFFFF && ulLen <= a.usSize && a.usOffset + ulLen <= VRN_MEM_SPACE;
}

}  // namespace

UNS32 VaranClient_Init(const VRNCLNT_INIT_PARAMETER_SET* ptParams) {
  if (ptParams == nullptr) return VRNCLNT_FAILED;
  NX51_VRN_CTRL_AREA_T* p = VrnCtrl();
  p->ulCmd = VRN_CMD_STOP;
  ToRegs(p->aulInitParams, 0, ptParams, sizeof *ptParams);
  p->ulCmd = VRN_CMD_TAKE_PARAMETERS;
  if ((p->ulStatus & VRN_STAT_CONFIGURED) == 0) return VRNCLNT_FAILED;
  // The copy is taken only after the controller reports the parameters as accepted, so a refused
  // set does not replace the places in use.
  std::memcpy(&tConfig, ptParams, sizeof tConfig);
  fConfigured = 1;
  return VRNCLNT_OK;
}

UNS32 VaranClient_Start() {
  NX51_VRN_CTRL_AREA_T* p = VrnCtrl();
  if (!fConfigured) return VRNCLNT_FAILED;
  p->ulCmd = VRN_CMD_START;
  return (p->ulStatus & VRN_STAT_RUNNING) != 0 ? VRNCLNT_OK : VRNCLNT_FAILED;
}

UNS32 VaranClient_Stop() {
  VrnCtrl()->ulCmd = VRN_CMD_STOP;
  return VRNCLNT_OK;
}

UNS32 VaranClient_SetParameter(UNS32 ulNr, UNS32 ulValue) {
  if (ulNr >= VRN_PARAMETERS) return VRNCLNT_FAILED;
  // The number selects which parameter the value register refers to, so it must be written first,
  // and no other parameter access may come between the two.
  VrnCtrl()->ulParamNr = ulNr;
  VrnCtrl()->ulParamValue = ulValue;
  return VRNCLNT_OK;
}

UNS32 VaranClient_GetParameter(UNS32 ulNr, UNS32* pulValue) {
  if (ulNr >= VRN_PARAMETERS || pulValue == nullptr) return VRNCLNT_FAILED;
  VrnCtrl()->ulParamNr = ulNr;
  *pulValue = VrnCtrl()->ulParamValue;
  return VRNCLNT_OK;
}

UNS32 VaranClient_GetProcEvents() { return VrnCtrl()->ulIrqProc; }
void VaranClient_ConfirmProcEvents(UNS32 ulBits) { VrnCtrl()->ulIrqProc = ulBits; }
UNS32 VaranClient_GetSyncEvents() { return VrnCtrl()->ulIrqSync; }
void VaranClient_ConfirmSyncEvents(UNS32 ulBits) { VrnCtrl()->ulIrqSync = ulBits; }
UNS32 VaranClient_GetMsyncEvents() { return VrnCtrl()->ulIrqMsync; }
void VaranClient_ConfirmMsyncEvents(UNS32 ulBits) { VrnCtrl()->ulIrqMsync = ulBits; }
BOOLEAN VaranClient_PllLocked() { return (VrnCtrl()->ulStatus & VRN_STAT_PLL_LOCKED) != 0 ? 1 : 0; }

UNS32 VaranClient_ReadArea(UNS32 ulArea, void* pvData, UNS32 ulLen) {
  if (ulArea >= VRNCLNT_AREAS || pvData == nullptr || !AreaOk(tConfig.atWriteArea[ulArea], ulLen))
    return VRNCLNT_FAILED;
  const bool boNew = ulArea != 0 || (VrnCtrl()->ulAreaStatus & VRN_AREA_NEW_DATA) != 0;
  // Only area 0 has a new-data flag. It is confirmed before the copy, so data arriving meanwhile
  // sets it again for the next call. The copy is made even when the result is VRNCLNT_NO_DATA.
  if (ulArea == 0) VrnCtrl()->ulAreaStatus = VRN_AREA_NEW_DATA;
  FromRegs(VrnMem()->aulWriteMem, tConfig.atWriteArea[ulArea].usOffset, pvData, ulLen);
  return boNew ? VRNCLNT_OK : VRNCLNT_NO_DATA;
}

UNS32 VaranClient_WriteArea(UNS32 ulArea, const void* pvData, UNS32 ulLen) {
  if (ulArea >= VRNCLNT_AREAS || pvData == nullptr || !AreaOk(tConfig.atReadArea[ulArea], ulLen)) return VRNCLNT_FAILED;
  ToRegs(VrnMem()->aulReadMem, tConfig.atReadArea[ulArea].usOffset, pvData, ulLen);
  return VRNCLNT_OK;
}

UNS32 VaranClient_WriteSpiBuffer(const void* pvData, UNS32 ulLen) {
  if (pvData == nullptr || ulLen > VRN_SPI_PAGE) return VRNCLNT_FAILED;
  ToRegs(VrnCtrl()->aulSpiBuf, 0, pvData, ulLen);
  return VRNCLNT_OK;
}

UNS32 VaranClient_ReadSpiBuffer(void* pvData, UNS32 ulLen) {
  if (pvData == nullptr || ulLen > VRN_SPI_PAGE) return VRNCLNT_FAILED;
  FromRegs(VrnCtrl()->aulSpiBuf, 0, pvData, ulLen);
  return VRNCLNT_OK;
}

void VaranClient_ConfirmSpiReq() { VrnCtrl()->ulSpiConfirm = 1; }

UNS32 VaranClient_SendEthFrame(const void* pvData, UNS32 ulLen) {
  NX51_VRN_CTRL_AREA_T* p = VrnCtrl();
  if (pvData == nullptr || ulLen == 0 || ulLen > VRN_ETH_FRAME_MAX || (p->ulStatus & VRN_STAT_RUNNING) == 0)
    return VRNCLNT_FAILED;
  if (p->ulEthTxLen != 0) return VRNCLNT_BUSY;
  ToRegs(p->aulEthTx, 0, pvData, ulLen);
  // The length hands the frame over, so it is written after the data; until it returns to 0,
  // further sends get VRNCLNT_BUSY.
  p->ulEthTxLen = ulLen;
  return VRNCLNT_OK;
}

UNS32 VaranClient_RecvEthFrame(void* pvData, UNS32 ulMax, UNS32* pulLen) {
  NX51_VRN_CTRL_AREA_T* p = VrnCtrl();
  const UNS32 ulLen = p->ulEthRxLen;
  if (ulLen == 0) return VRNCLNT_NO_DATA;
  if (pvData == nullptr || pulLen == nullptr || ulLen > ulMax || ulLen > VRN_ETH_FRAME_MAX) {
    p->ulEthRxLen = 0;  // a frame that does not fit is dropped
    return VRNCLNT_FAILED;
  }
  FromRegs(p->aulEthRx, 0, pvData, ulLen);
  *pulLen = ulLen;
  // Zero gives the receive buffer back, so this must come after the copy.
  p->ulEthRxLen = 0;
  return VRNCLNT_OK;
}

}  // namespace sysfw
