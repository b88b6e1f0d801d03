/*
 * Runs jobs on a small serial EEPROM that shares the SPI unit with the cyclic link. Writes and
 * protect commands put one or two words into stDrvSqiVerw and raise enSpiZstd; steps 4 and 1 of
 * the link then hand over a transfer, isr_SPI_Drive_Seep marks it done, and iCheckSpi picks that
 * up from DrvSqiMain. Reading the whole device uses programmed transfers instead, advanced by the
 * same main function. DrvSqiInit must come first, since it publishes the operations in stHwIf. A
 * job ends through its callback or, if started without one, through repeated calls.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiWriteReadN.h"
#include "platform/netx51/asic.h"
#include "platform/netx51/spi.h"

namespace sysfw {

DRV_SQI_VERW stDrvSqiVerw;

namespace {

constexpr UNS16 DEVICE = 1;
constexpr UNS32 SQI_CS_GSEEP = 1u << PIO_CS_GSEEP;  // low = selected
constexpr UNS32 SEEP_BYTES = 128;

SGN16 iEmpty() { return 0; }
SGN32 iLockDevice(UNS16 uwDevice);

void ChipSelect(bool boOn) {
  netx51::NX51_SQI_AREA_T* pSqi = netx51::Sqi();
  pSqi->ulSqi_pio_oe |= SQI_CS_GSEEP;
  if (boOn)
    pSqi->ulSqi_pio_out &= ~SQI_CS_GSEEP;
  else
    pSqi->ulSqi_pio_out |= SQI_CS_GSEEP;
}

bool LinkRunning() { return (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) && !uwFlashmodeAktiv; }

// The driver is set idle and unlocked before the callback runs, so a state function that the
// callback installs is not overwritten here.
void Finish(SGN16 swResult, PF_HW_CALLBACK pfCallback) {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  st.pfFunc = iEmpty;
  st.uwDevice = 0;
  st.swResult = swResult;
  if (pfCallback != nullptr) pfCallback(swResult, st.ulOffset, st.ulCount, st.pvData, st.UserData);
}

// Waits for the link to carry the transfer.
SGN16 iCheckSpi() {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  // Tested before the link state, so a transfer that ended just before the link stopped still
  // counts as done.
  if (enSpiZstd == EN_SPI_DRIVE_SEEP_DONE) {
    enSpiZstd = EN_SPI_READY;
    Finish(0, st.pfCallback1);
    return 0;
  }
  // A link that is stopped for flashing or has never started carries no
  // transfer: the access ends as a driver error instead of waiting forever.
  if (!LinkRunning()) {
    enSpiZstd = EN_SPI_READY;
    st.uwError = 1;
    Finish(-1, st.pfCallback1);
    return -1;
  }
  return 1;
}

// One stage per call while the SPI unit is not busy.
SGN16 iReadAllFromGseep() {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (SpiBusy()) return 1;
  auto* puwDst = static_cast<UNS16*>(st.pvData);
  // A complete read takes seven calls: the command, four sends at uwIndex 0, 16, 32 and 48, the
  // last fetch at 64, and the release of the chip select.
  switch (st.uwZustand1) {
    case 1: {
      netx51::Spi()->ulSpi_dmacr = 0;
      SpiSetDriveSeepMode(0);
      ChipSelect(true);
      const UNS16 uwCmd = SQI_CMD_READ;
      SpiWrite1(&uwCmd);
      st.uwZustand1 = 2;
      return 1;
    }
    case 2: {
      // The word clocked in along with the command has to leave the receive FIFO first, or the
      // data would land one word too late in the buffer.
      UNS16 uwDummy = 0;
      SpiRead1(&uwDummy);
      // The data bits follow on the other clock edge.
      SpiSetDriveSeepMode(1);
      st.uwIndex = 0;
      st.uwZustand1 = 3;
      [[fallthrough]];
    }
    case 3:
      // Fetches what the previous call clocked in: at uwIndex 16 it fills puwDst[0] to [15], at 64
      // puwDst[48] to [63]. The zeros sent below serve to produce the clock.
      if (st.uwIndex > 0) SpiRead16(&puwDst[st.uwIndex - 16]);
      if (st.uwIndex >= 64) {
        st.uwZustand1 = 4;
        return 1;
      }
      for (UNS32 i = 0; i < 16; i++) st.uwDataOut[i] = 0;
      SpiWrite16(st.uwDataOut);
      st.uwIndex = static_cast<UNS16>(st.uwIndex + 16);
      return 1;
    case 4:
      ChipSelect(false);
      st.uwZustand1 = 0;
      Finish(0, st.pfCallback2);
      return 0;
    default:
      ChipSelect(false);
      st.uwZustand1 = 0;
      Finish(-1, st.pfCallback2);
      return -1;
  }
}

// The polling side of a job started without a callback.
SGN32 PollJob() {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  // Fetching the final value also clears uwZustand0, so the next call without a callback starts a
  // new job. Reads, writes and protect commands share that flag: a caller must poll its job to the
  // end before starting another.
  if (st.swResult > 0) return 1;
  st.uwZustand0 = 0;
  return st.swResult == 0 ? 0 : -1;
}

// Expects uwCount words in uwDataOut. enSpiZstd is raised after the count and the state function
// are set, because from then on the step-4 interrupt may claim the request. Returns 0 for a job
// that reports by callback, 1 for one that has to be polled.
SGN16 StartLinkJob(UNS16 uwDevice, UNS16 uwCount, void* UserData, PF_HW_CALLBACK CallBack) {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  st.uwSpiCount = uwCount;
  st.UserData = UserData;
  st.pfCallback1 = CallBack;
  st.uwDevice = uwDevice;
  st.swResult = 1;
  st.uwError = 0;
  st.pfFunc = iCheckSpi;
  enSpiZstd = EN_SPI_DRIVE_SEEP_ENABLE;
  if (CallBack != nullptr) return 0;
  st.uwZustand0 = 1;
  return 1;
}

SGN16 iCommand(UNS16 uwDevice, UNS16 uwCmd, void* UserData, PF_HW_CALLBACK CallBack) {
  if (uwDevice != DEVICE) return -1;
  if (stDrvSqiVerw.uwZustand0 && CallBack == nullptr) return static_cast<SGN16>(PollJob());
  const SGN32 swLock = iLockDevice(uwDevice);
  if (swLock != 0) return static_cast<SGN16>(swLock);
  stDrvSqiVerw.uwDataOut[0] = uwCmd;
  return StartLinkJob(uwDevice, 1, UserData, CallBack);
}

SGN32 iInitDevice(UNS16, void*, PF_HW_CALLBACK) { return 1; }
SGN32 iEraseDevice(UNS16, void*, PF_HW_CALLBACK) { return 0; }
SGN32 iClrStatusDevice(UNS16, UNS32, void*) { return 0; }

// ulOffset counts words here: its low six bits are joined to the command, so 5 gives 0x145 and 64
// wraps to word 0. The data word is copied before the function returns.
SGN32 iWriteToDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                     PF_HW_CALLBACK CallBack) {
  // One 16-bit word per write.
  if (uwDevice != DEVICE || ulCount != 2) return -1;
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (st.uwZustand0 && CallBack == nullptr) return PollJob();
  const SGN32 swLock = iLockDevice(uwDevice);
  if (swLock != 0) return swLock;
  st.ulOffset = ulOffset;
  st.ulCount = ulCount;
  st.pvData = pvData;
  st.uwDataOut[0] = static_cast<UNS16>(SQI_CMD_WRITE | (ulOffset & 63u));
  st.uwDataOut[1] = *static_cast<const UNS16*>(pvData);
  return StartLinkJob(uwDevice, 2, UserData, CallBack);
}

SGN32 iReadFromDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                      PF_HW_CALLBACK CallBack) {
  if (uwDevice != DEVICE || ulOffset != 0 || ulCount != SEEP_BYTES) return -1;
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (st.uwZustand0) return CallBack == nullptr ? PollJob() : 1;
  // The programmed read takes the SPI unit away from a running link.
  if (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) return -1;
  const SGN32 swLock = iLockDevice(uwDevice);
  if (swLock != 0) return swLock;
  st.ulOffset = ulOffset;
  st.ulCount = ulCount;
  st.pvData = pvData;
  st.UserData = UserData;
  st.pfCallback2 = CallBack;
  st.swResult = 1;
  st.uwZustand1 = 1;
  st.pfFunc = iReadAllFromGseep;
  if (CallBack != nullptr) return 0;
  st.uwZustand0 = 1;
  return 1;
}

SGN32 iSetProtectDevice(UNS16 uwDevice, void* UserData, PF_HW_CALLBACK CallBack) {
  return iCommand(uwDevice, SQI_CMD_EWDS, UserData, CallBack);
}

SGN32 iClrProtectDevice(UNS16 uwDevice, void* UserData, PF_HW_CALLBACK CallBack) {
  return iCommand(uwDevice, SQI_CMD_EWEN, UserData, CallBack);
}

// Reports the state of the link-side transfer; a programmed read does not change enSpiZstd and so
// does not show here. ulCount is the size in bytes of the caller's result variable.
SGN32 iGetStatusDevice(UNS16 uwDevice, UNS32 ulCount, void* pvData) {
  if (uwDevice != DEVICE) return -1;
  const bool boReady = enSpiZstd == EN_SPI_READY;
  if (ulCount == 4)
    *static_cast<UNS32*>(pvData) = boReady ? 1 : 0;
  else if (ulCount == 2)
    *static_cast<UNS16*>(pvData) = boReady ? 1 : 0;
  else
    return -1;
  return 0;
}

SGN32 iLockDevice(UNS16 uwDevice) {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (uwDevice != DEVICE) return -1;
  if (st.uwDevice == 0 || st.uwDevice == uwDevice) {
    st.uwDevice = uwDevice;
    return 0;
  }
  return 1;
}

SGN32 iUnLockDevice(UNS16 uwDevice) {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (uwDevice != DEVICE) return -1;
  if (st.uwDevice != uwDevice) return 1;
  st.uwDevice = 0;
  enSpiZstd = EN_SPI_READY;
  return 0;
}

}  // namespace

SGN16 DrvSqiInit() {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  st = DRV_SQI_VERW{};
  st.pfFunc = iEmpty;
  ST_HW_IF& stIf = stHwIf[2];
  stIf.uwDevice = DEVICE;
  stIf.pfInit = iInitDevice;
  stIf.pfWrFunc = iWriteToDevice;
  stIf.pfRdFunc = iReadFromDevice;
  stIf.pfErase = iEraseDevice;
  stIf.pfSetProt = iSetProtectDevice;
  stIf.pfClrProt = iClrProtectDevice;
  stIf.pfGetStatus = iGetStatusDevice;
  stIf.pfClrStatus = iClrStatusDevice;
  stIf.pfLock = iLockDevice;
  stIf.pfUnLock = iUnLockDevice;
  return 0;
}

void DrvSqiMain() {
  DRV_SQI_VERW& st = stDrvSqiVerw;
  if (st.pfFunc == nullptr) st.pfFunc = iEmpty;
  // The idle function must not run: iEmpty returns 0 and would replace a stored -1 before PollJob
  // has fetched it.
  if (st.pfFunc == iEmpty) return;
  st.swResult = st.pfFunc();
}

// Called by step 1 in the fast interrupt; borrows both DMA channels of the link. The receive side
// and the new handler are set up before the transmit channel is enabled, because the first word
// sent already brings one back. The end is taken from the receive side, since the transmit side
// can finish with words still in the FIFO.
void SpiSetDriveSeepCommunication() {
  using namespace netx51;
  DRV_SQI_VERW& st = stDrvSqiVerw;
  SpiSetDriveSeepMode(0);
  SpiRouteFiq();
  ChipSelect(true);
  NX51_DMAC_AREA_T* pDma = Dmac();
  NX51_DMAC_CH_AREA_T& rx = pDma->asCh[SPI_DMA_CH_RX];
  rx.ulDmac_chcfg = 0;
  rx.ulDmac_chsrc_ad = NX51_SPI_DR_ADDRESS;
  rx.ulDmac_chdest_ad = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(st.uwDataIn));
  rx.ulDmac_chctrl = st.uwSpiCount | (1u << DMAC_CHCTRL_DWIDTH_SHIFT) | DMAC_CHCTRL_DI | DMAC_CHCTRL_I;
  rx.ulDmac_chcfg = stSpiDma.ulRxCfg;
  SpiSetFiqVector(isr_SPI_Drive_Seep);
  NX51_DMAC_CH_AREA_T& tx = pDma->asCh[SPI_DMA_CH_TX];
  tx.ulDmac_chsrc_ad = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(st.uwDataOut));
  tx.ulDmac_chdest_ad = NX51_SPI_DR_ADDRESS;
  tx.ulDmac_chctrl = st.uwSpiCount | (1u << DMAC_CHCTRL_SWIDTH_SHIFT) | DMAC_CHCTRL_SI;
  tx.ulDmac_chcfg = stSpiDma.ulTxCfg;
}

void isr_SPI_Drive_Seep() {
  using namespace netx51;
  NX51_DMAC_AREA_T* pDma = Dmac();
  // No receive end is pending: a step edge came while the EEPROM transfer still runs. It is
  // acknowledged and this handler stays in place.
  if (!(pDma->ulDmac_inttc_status & (1u << SPI_DMA_CH_RX))) {
    Uart2()->ulUarticr = UART_ICR_ALL;
    return;
  }
  // Releasing the chip select starts the device's programming.
  ChipSelect(false);
  pDma->ulDmac_inttc_clear = 1u << SPI_DMA_CH_RX;
  // The unit returns to the link's clock and frame format before the vector moves to step 2, whose
  // transfer starts with the next edge.
  SpiResumeLink();
  SpiRouteFiq();
  SpiSetFiqVector(isr_DMA_SpiStep2_ReadBlock1_P2_SendBlock2_P2);
  enSpiZstd = EN_SPI_DRIVE_SEEP_DONE;
  Uart2()->ulUarticr = UART_ICR_ALL;
}

}  // namespace sysfw
