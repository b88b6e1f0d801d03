/*
 * Exchanges blocks with ctlfw and two safety processors over one SPI unit, in a repeating sequence
 * of four steps. The fast interrupt drives it: a step handler sends the block of its slot by DMA,
 * then isr_SPI_DMA_RXFinish_Callback files the received block in stSpiStatus and points the
 * interrupt vector at the next step. Outside the interrupt, polled state machines for commands, ED
 * blocks and lists fill stSpiControl and place pointers in free slots through SpiSetBlock.
 * SpiInterfaceInit and SpiDmaInit must run before the first step, because the handlers use the
 * slot pointers and DMA words they prepare.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiByteSwap.h"
#include "platform/netx51/asic.h"
#include "platform/netx51/regs.h"
#include "platform/netx51/spi.h"
#include "platform/wait.h"

namespace sysfw {

ST_SPI_CTRL_BLOCK stSpiControl[SPI_CHANNELS][SPI_BLOCKS];
ST_SPI_STAT_BLOCK stSpiStatus[SPI_CHANNELS][SPI_BLOCKS];
ST_SPI_OUTPUT stSpiOutput;
// Entry 0 is the safety telegram, entry 1 a one-deep queue for other blocks; visits to the
// processor alternate between them.
ST_SPI_CTRL_BLOCK* stSftyPntr_P3[2];
ST_SPI_CTRL_BLOCK* stSftyPntr_P4[2];
UNS16 uwIndexNextP3Block, uwIndexNextP4Block;
UNS16 stTmsSendsNext[4];
UNS16 uwIndexSpiFunctionTable;
UNS32 ulSpiFunctionTableMaxLenght;
UNS16 uwLastSendedSpiBlock, uwLastReceivedSpiBlock, uwIndexDmaRx;
UNS32 stSpiDmaSendData[8], stSpiDmaRecvData[8];
ST_SPIDMA stSpiDma;
volatile UNS32 uiSpiWorks;
// uwiWannaFlashP1 is the request: 1 stops the link, 2 restarts it. uwFlashmodeAktiv and
// uwCS1isSetHighlevel are the interrupt side's answer, both 1 while the link stands still.
volatile UNS16 uwiWannaFlashP1, uwFlashmodeAktiv, uwCS1isSetHighlevel;
UNS32 ulCountEDBlocks;
volatile UNS16 uwStoppCsToSafety;
volatile EN_SPI_ZSTD enSpiZstd;
ST_CMD_BLOCK_JOB stSpiCmd[SPI_CHANNELS];
ST_ED_BLOCK_JOB stSpiEd[SPI_CHANNELS];
ST_SPI_RT_CTRL* pstRTCtrl;
ST_SPI_SC1_CTRL* pstSC1Ctrl;
ST_SPI_SC2_CTRL* pstSC2Ctrl;
ST_SPI_CMD_BLK* pstCMDCtrl;
ST_SPI_RT_STAT* pstRTStat;
ST_SPI_SC1_STAT* pstSC1Stat;
ST_SPI_SC2_STAT* pstSC2Stat;
ST_SPI_CMD_BLK* pstCMDStat;
ST_SPI_COUNTERS stSpiCounters;

namespace {

constexpr UNS16 SLOT_STEP1 = 0, SLOT_RT = 1, SLOT_SC1 = 2, SLOT_STEP4 = 3, SLOT_P3 = 4, SLOT_P4 = 5;
constexpr UNS32 SPI_CR0_LINK_LOW = 0xC7;            // 8-bit frames, clock polarity and phase 1
constexpr UNS32 SPI_CR1_LINK_CLEAR = 0x1818'0A02u;  // FIFOs cleared, watermarks 8, ctlfw selected, enabled
constexpr UNS32 SPI_CR1_LINK = 0x0808'0A02u;
constexpr UNS32 SPI_CR1_CS_CTL = 1u << 9;
constexpr UNS32 SPI_CR0_MONITOR = 0x4'0007u;
constexpr UNS32 SPI_CR1_MONITOR_CLEAR = 0x1818'0902u;
constexpr UNS32 SPI_CR1_MONITOR = 0x0808'0902u;
constexpr UNS32 HIF_CS_P3 = 1u << 0;  // PIO_CS_P3, word 0 bit 0, low = selected
constexpr UNS32 HIF_CS_P4 = 1u << 2;  // PIO_CS_P4
constexpr UNS32 IRQ_STEP = netx51::NX51_IRQ_UART2;
constexpr UNS32 IRQ_DMA = netx51::NX51_IRQ_DMA;
constexpr UNS32 DMA_CHANNELS_USED = 3;  // the link's two and the drive EEPROM's
constexpr UNS32 DMA_ALL_CHANNELS = 0xFF;
constexpr UNS16 CMD_TIMEOUT_QUEUE = 10;     // 1 s in 100 ms units
constexpr UNS16 CMD_TIMEOUT_ANSWER = 1200;  // 120 s
constexpr UNS16 CMD_TIMEOUT_RELEASE = 50;   // 5 s
constexpr UNS16 ED_TIMEOUT_ACK = 200;       // 20 s
// State of a command whose start waits for the previous answer's bit 15 to clear.
constexpr UNS16 CMD_STATE_WAIT_STALE = 5;
// State of a command whose start waits for the answer of a withdrawn job.
constexpr UNS16 CMD_STATE_WAIT_LATE = 6;
constexpr UNS16 CMD_READ_LIST = 3, CMD_WRITE_LIST = 4;

// The cast keeps the difference right when the 16-bit clock wraps: stamp 65530 and time 4 give 10,
// that is 1 s.
UNS16 Elapsed100(UNS16 uwStamp) { return static_cast<UNS16>(QDX_GetTime100() - uwStamp); }

ST_SPI_CTRL_BLOCK* EmptyBlock(UNS16 uwChannel) { return &stSpiControl[uwChannel][SPI_BLOCK_EMPTY]; }

void ClearStepIrq() { netx51::Uart2()->ulUarticr = netx51::UART_ICR_ALL; }

// Both safety selects go high before one goes low, so the two processors are not selected
// together: from 0x5, P3 gives 0x4 and P4 gives 0x1. With uwStoppCsToSafety set, the transfer
// still runs but no safety select is pulled low, which keeps the step sequence going.
void SelectChannel(UNS16 uwChannel) {
  netx51::NX51_SPI_AREA_T* pSpi = netx51::Spi();
  if (uwChannel == SPI_CHANNEL_CTL) {
    pSpi->ulSpi_cr1 = (pSpi->ulSpi_cr1 & ~netx51::SPI_CR1_FSS_MASK) | SPI_CR1_CS_CTL | netx51::SPI_CR1_SSE;
    return;
  }
  pSpi->ulSpi_cr1 = (pSpi->ulSpi_cr1 & ~netx51::SPI_CR1_FSS_MASK) | netx51::SPI_CR1_SSE;
  if (uwStoppCsToSafety) return;
  netx51::NX51_HIF_IO_CTRL_AREA_T* pHif = netx51::HifIoCtrl();
  const UNS32 ulOut = pHif->aulHif_pio_out[0] | HIF_CS_P3 | HIF_CS_P4;
  pHif->aulHif_pio_out[0] = ulOut & ~(uwChannel == SPI_CHANNEL_P3 ? HIF_CS_P3 : HIF_CS_P4);
}

void ReleaseChipSelects() {
  netx51::Spi()->ulSpi_cr1 &= ~netx51::SPI_CR1_FSS_MASK;
  netx51::HifIoCtrl()->aulHif_pio_out[0] |= HIF_CS_P3 | HIF_CS_P4;
}

void StartTransmit() {
  netx51::NX51_DMAC_CH_AREA_T& ch = netx51::Dmac()->asCh[SPI_DMA_CH_TX];
  ch.ulDmac_chsrc_ad = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(stSpiDmaSendData));
  ch.ulDmac_chdest_ad = netx51::NX51_SPI_DR_ADDRESS;
  ch.ulDmac_chctrl = stSpiDma.ulTxCtrl;
  ch.ulDmac_chcfg = stSpiDma.ulTxCfg;
}

// Every transfer needs the receive channel armed for it and an empty receive
// FIFO. A step edge that comes while a transfer is under way (the first edges
// after the link start can) sends the completion of that transfer to a step
// handler instead of the DMA-done handler; its block would stay in the FIFO,
// and from then on every transfer would collect the block of the one before
// and file it under that transfer's channel (a safety processor's answer
// under ctlfw's, ctlfw's under a safety processor's). Such a block is dropped.
void DropUncollectedReceive() {
  netx51::NX51_DMAC_AREA_T* pDma = netx51::Dmac();
  const UNS32 ulRx = 1u << SPI_DMA_CH_RX;
  if ((pDma->ulDmac_enabled_channel & ulRx) && !(pDma->ulDmac_inttc_status & ulRx)) return;
  pDma->ulDmac_inttc_clear = ulRx;
  netx51::NX51_SPI_AREA_T* pSpi = netx51::Spi();
  // The FIFO is emptied before the channel is armed, as an armed channel would fetch the stale
  // bytes at once.
  pSpi->ulSpi_cr1 = pSpi->ulSpi_cr1 | netx51::SPI_CR1_RX_FIFO_CLR;
  SpiArmBlockReceive();
  stSpiCounters.ulDroppedReceives++;
}

// Stops the channels the link and the drive EEPROM use and clears their
// terminal counts.
void StopDmaChannels(netx51::NX51_DMAC_AREA_T* pDma) {
  pDma->ulDmac_inttc_clear = DMA_ALL_CHANNELS;
  for (UNS32 i = 0; i < DMA_CHANNELS_USED; i++) pDma->asCh[i].ulDmac_chcfg = 0;
}

// Sends the block of a slot to a channel.
void iServeRxDataAndRestartSpiDma(UNS16 uwSlot, UNS16 uwChannel) {
  DropUncollectedReceive();
  // The done handler reads these two to file the answer and to choose the next step, so they must
  // be set before the transfer starts.
  uwLastSendedSpiBlock = uwSlot;
  uwLastReceivedSpiBlock = uwChannel;
  SelectChannel(uwChannel);
  SpiByteSwap(stSpiOutput.pstSpiOutPointer[uwSlot], stSpiDmaSendData);
  stSpiCounters.aulTransfers[uwChannel]++;
  StartTransmit();
}

// Writes the number of the block the slave is asked to send into the top four bits and keeps the
// rest: 3 on 0x0102 gives 0x3102.
void SetRx(ST_SPI_CTRL_BLOCK* pstBlock, UNS16 uwRx) {
  pstBlock->uwControl.uwControl = static_cast<UNS16>((pstBlock->uwControl.uwControl & 0x0FFFu) | (uwRx << 12));
}

bool NewLatch() {
  const UNS32 ulLatch = netx51::Gpio()->aulGpio_tc[GPIO_SYNC_LATCH];
  return ulLatch != GPIO_CAPTURE_ARMED && static_cast<SGN32>(ulLatch) != stTaktSync.slLatchGpioSyncIn;
}

// Queue kind of a channel's blocks.
UNS16 TargetOf(UNS16 uwController) { return static_cast<UNS16>(uwController + 2); }

}  // namespace

// The vector word is the state of the step machine: whichever handler stands here takes the next
// step edge or DMA end.
void SpiSetFiqVector(void (*pfHandler)()) {
  netx51::Vectors()->aulWord[15] = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(pfHandler));
}

// Step 1 calls this whenever the link runs, which also brings back the DMA interrupt that a stop
// for flashing has disabled.
void SpiRouteFiq() {
  netx51::Vic()->ulVic_int_select |= (1u << IRQ_STEP) | (1u << IRQ_DMA);
  netx51::Vic()->ulVic_int_enable = (1u << IRQ_STEP) | (1u << IRQ_DMA);
}

void SpiArmBlockReceive() {
  netx51::NX51_DMAC_CH_AREA_T& ch = netx51::Dmac()->asCh[SPI_DMA_CH_RX];
  ch.ulDmac_chcfg = 0;
  ch.ulDmac_chsrc_ad = netx51::NX51_SPI_DR_ADDRESS;
  ch.ulDmac_chdest_ad = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(stSpiDmaRecvData));
  ch.ulDmac_chctrl = stSpiDma.ulRxCtrl;
  ch.ulDmac_chcfg = stSpiDma.ulRxCfg;
}

// ---- initialisation ----

void SpiDetectSafetyOptionCard() {
  ulSpiFunctionTableMaxLenght = HW_IsSafetyCard() ? 4 : 1;
  uwIndexSpiFunctionTable = 0;
}

void SpiInterfaceInit() {
  for (auto& astChannel : stSpiControl) {
    for (UNS16 n = 0; n < SPI_BLOCKS; n++) astChannel[n].uwControl.uwControl = n;
  }
  ST_SPI_CTRL_BLOCK* pstRt = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT];
  pstRt->uwControl.uwControl = SpiCtrlWord(SPI_BLOCK_RT, SPI_RT_CTRL_TX, 0);
  pstRt->unCtrl.stRt.uwPgt = 1;
  stSpiOutput.uwCount = SPI_SLOTS;
  // The slots of steps 1 and 4 start out empty and are the ones SpiSetBlock can fill; RT and SC1
  // keep the other two.
  stSpiOutput.pstSpiOutPointer[SLOT_STEP1] = EmptyBlock(SPI_CHANNEL_CTL);
  stSpiOutput.pstSpiOutPointer[SLOT_RT] = pstRt;
  stSpiOutput.pstSpiOutPointer[SLOT_SC1] = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC1];
  stSpiOutput.pstSpiOutPointer[SLOT_STEP4] = EmptyBlock(SPI_CHANNEL_CTL);
  stTmsSendsNext[0] = SPI_BLOCK_SC2;
  stTmsSendsNext[1] = SPI_BLOCK_RT;
  stTmsSendsNext[2] = SPI_BLOCK_SC1;
  stTmsSendsNext[3] = SPI_BLOCK_CMD;
  // Both safety processors share the safety telegram in block 1 of channel 2.
  stSftyPntr_P3[0] = &stSpiControl[SPI_CHANNEL_P4][SPI_BLOCK_FSOE];
  stSftyPntr_P3[1] = EmptyBlock(SPI_CHANNEL_P3);
  stSftyPntr_P4[0] = &stSpiControl[SPI_CHANNEL_P4][SPI_BLOCK_FSOE];
  stSftyPntr_P4[1] = EmptyBlock(SPI_CHANNEL_P4);
  uwIndexNextP3Block = uwIndexNextP4Block = 0;
  stSpiOutput.pstSpiOutPointer[SLOT_P3] = stSftyPntr_P3[0];
  stSpiOutput.pstSpiOutPointer[SLOT_P4] = stSftyPntr_P4[0];
  pstRTCtrl = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unCtrl.stRt;
  // The power unit's and the motor's thermal switches (normally closed) are
  // forwarded as closed until the diagnosis reads them.
  QDX_SetRtControl(CMD_BTE | CMD_BTM | CMD_BTW);
  pstSC1Ctrl = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unCtrl.stSc1;
  pstSC2Ctrl = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unCtrl.stSc2;
  pstCMDCtrl = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unCtrl.stCmd;
  pstRTStat = &stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
  pstSC1Stat = &stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
  pstSC2Stat = &stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unStat.stSc2;
  pstCMDStat = &stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unStat.stCmd;
  SpiDetectSafetyOptionCard();
}

// Serial clock = ulSckMulAdd x 100 MHz / 4096.
void SpiCoreInit(UNS32 ulSckMulAdd) {
  netx51::NX51_SPI_AREA_T* pSpi = netx51::Spi();
  pSpi->ulSpi_cr0 = ulSckMulAdd * 256 + SPI_CR0_LINK_LOW;
  // The first write has bits 28 and 20 set to clear the FIFOs, the second is the same word without
  // them. DMA requests are enabled after that, so no stale byte is fetched.
  pSpi->ulSpi_cr1 = SPI_CR1_LINK_CLEAR;
  pSpi->ulSpi_cr1 = SPI_CR1_LINK;
  pSpi->ulSpi_dmacr = netx51::SPI_DMACR_RX | netx51::SPI_DMACR_TX;
}

void SpiDmaInit() {
  using namespace netx51;
  NX51_DMAC_AREA_T* pDma = Dmac();
  pDma->ulDmac_config = DMAC_CONFIG_ENABLE;
  pDma->ulDmac_interr_clear = DMA_ALL_CHANNELS;
  StopDmaChannels(pDma);
  // The receive channel alone raises the terminal-count interrupt: a block is finished when its
  // last byte has come in, while the transmit channel can be done with bytes still in the FIFO.
  // The words are kept in stSpiDma because the channels are set up again for each transfer.
  stSpiDma.ulRxCtrl = SPI_BLOCK_BYTES | DMAC_CHCTRL_DI | DMAC_CHCTRL_I;
  stSpiDma.ulRxCfg = DMAC_CHCFG_E | (DMAC_PERIPH_SPI_RX << DMAC_CHCFG_SRCPER_SHIFT) |
                     (DMAC_FLOW_P2M << DMAC_CHCFG_FLOW_SHIFT) | DMAC_CHCFG_ITC;
  stSpiDma.ulTxCtrl = SPI_BLOCK_BYTES | DMAC_CHCTRL_SI;
  stSpiDma.ulTxCfg =
      DMAC_CHCFG_E | (DMAC_PERIPH_SPI_TX << DMAC_CHCFG_DESTPER_SHIFT) | (DMAC_FLOW_M2P << DMAC_CHCFG_FLOW_SHIFT);
}

// Brings the unit back after something else has used or stopped it: the EEPROM's end interrupt
// calls it, and step 4 when flashing is over. It relies on the words SpiDmaInit stored.
void SpiResumeLink() {
  SpiCoreInit(SPI_LINK_SCK_MULADD);
  SpiArmBlockReceive();
}

void SpiStartLink() {
  SpiDmaInit();
  SpiResumeLink();
}

void InitSpi() {
  SpiInterfaceInit();
  SpiStartLink();
}

void InitSpiMonitorNetXCore() {
  netx51::NX51_SPI_AREA_T* pSpi = netx51::Spi();
  pSpi->ulSpi_dmacr = 0;
  pSpi->ulSpi_cr0 = SPI_CR0_MONITOR;
  pSpi->ulSpi_cr1 = SPI_CR1_MONITOR_CLEAR;
  pSpi->ulSpi_cr1 = SPI_CR1_MONITOR;
}

void HalSPI_Init() {}
UNS16 SpiEnableFlashModeCommunication(UNS16 x) { return x == 1 ? 1 : 0; }

// The upper byte 0x29 is the clock factor: 41 x 100 MHz / 4096, about 1 MHz. The two values differ
// in bit 7, which moves sampling to the other clock edge for the data the device returns.
void SpiSetDriveSeepMode(BOOLEAN boReadPhase) {
  netx51::NX51_SPI_AREA_T* pSpi = netx51::Spi();
  pSpi->ulSpi_cr0 = boReadPhase ? 0x298Fu : 0x290Fu;
  pSpi->ulSpi_cr1 = 0x0101'0802u;
}

// ---- the transfer steps ----

void isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2() {
  stSpiCounters.ulStepIrqs++;
  uiSpiWorks = 1;
  stSpiOutput.pstSpiOutPointer[SLOT_P3] = stSftyPntr_P3[uwIndexNextP3Block];
  stSpiOutput.pstSpiOutPointer[SLOT_P4] = stSftyPntr_P4[uwIndexNextP4Block];
  // While the link is stopped, the steps still walk from vector to vector without transfers, so
  // step 4 is reached again and can restart it.
  if (uwFlashmodeAktiv) {
    stSpiCounters.ulStoppedSteps++;
    SpiSetFiqVector(isr_DMA_SpiStep2_ReadBlock1_P2_SendBlock2_P2);
    ClearStepIrq();
    return;
  }
  SpiRouteFiq();
  // The done handler must be in place before the transfer starts, or the end of the transfer would
  // reach this step handler again.
  SpiSetFiqVector(isr_SPI_DMA_RXFinish_Callback);
  switch (uwIndexSpiFunctionTable) {
    case EN_SPI_CYCLE_P3:
      iServeRxDataAndRestartSpiDma(SLOT_P3, SPI_CHANNEL_P3);
      // The block has been copied to the DMA buffer, so the queue entry is free for SpiSetBlock at
      // once.
      if (uwIndexNextP3Block == 1) stSftyPntr_P3[1] = EmptyBlock(SPI_CHANNEL_P3);
      break;
    case EN_SPI_CYCLE_P4:
      iServeRxDataAndRestartSpiDma(SLOT_P4, SPI_CHANNEL_P4);
      if (uwIndexNextP4Block == 1) stSftyPntr_P4[1] = EmptyBlock(SPI_CHANNEL_P4);
      break;
    default: {
      ST_SPI_CTRL_BLOCK*& pstSlot = stSpiOutput.pstSpiOutPointer[SLOT_STEP1];
      if (SpiBlockNr(pstSlot->uwControl.uwControl) == SPI_BLOCK_ED) {
        ulCountEDBlocks++;
        iServeRxDataAndRestartSpiDma(SLOT_STEP1, SPI_CHANNEL_CTL);
      } else if (enSpiZstd == EN_SPI_DRIVE_SEEP_BUSY) {
        // The drive EEPROM takes this step; its handler continues with step 2.
        uwLastSendedSpiBlock = SLOT_STEP1;
        stSpiCounters.ulSeepTransfers++;
        SpiSetDriveSeepCommunication();
        ClearStepIrq();
        // Returning here leaves a block queued in this slot in place; it goes out in a later
        // cycle.
        return;
      } else {
        SetRx(pstSlot, stTmsSendsNext[0]);
        iServeRxDataAndRestartSpiDma(SLOT_STEP1, SPI_CHANNEL_CTL);
      }
      pstSlot = EmptyBlock(SPI_CHANNEL_CTL);
      break;
    }
  }
  ClearStepIrq();
}

void isr_DMA_SpiStep2_ReadBlock1_P2_SendBlock2_P2() {
  stSpiCounters.ulStepIrqs++;
  if (!uwFlashmodeAktiv) {
    ST_SPI_CTRL_BLOCK* pstRt = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT];
    SetRx(pstRt, stTmsSendsNext[1]);
    // The toggle comes after the safety transfer of step 1, so the next visit takes the other
    // entry: telegram, queue, telegram and so on.
    if (uwIndexSpiFunctionTable == EN_SPI_CYCLE_P3)
      uwIndexNextP3Block ^= 1;
    else if (uwIndexSpiFunctionTable == EN_SPI_CYCLE_P4)
      uwIndexNextP4Block ^= 1;
    else
      stSpiOutput.pstSpiOutPointer[SLOT_RT] = pstRt;
    SpiSetFiqVector(isr_SPI_DMA_RXFinish_Callback);
    iServeRxDataAndRestartSpiDma(SLOT_RT, SPI_CHANNEL_CTL);
  } else {
    stSpiCounters.ulStoppedSteps++;
    SpiSetFiqVector(isr_DMA_SpiStep3_ReadBlock2_P2_SendBlock3_P2);
  }
  // The corrected 250 µs period goes into counter 0 here, and half of it
  // into the pacing counter, at the same point of every cycle.
  netx51::NX51_GPIO_AREA_T* pGpio = netx51::Gpio();
  pGpio->aulGpio_counter_max[COUNTER_SYS] = static_cast<UNS32>(stTaktSync.slCntMax);
  // Counter maxima are periods minus one: slCntMax 24999 means 25000 ticks, and half of that gives
  // 12499. Both counters are also written while the link is stopped, so the timing keeps being
  // corrected.
  pGpio->aulGpio_counter_max[COUNTER_SPI] = static_cast<UNS32>((stTaktSync.slCntMax + 1) / 2 - 1);
  ClearStepIrq();
}

void isr_DMA_SpiStep3_ReadBlock2_P2_SendBlock3_P2() {
  stSpiCounters.ulStepIrqs++;
  if (!uwFlashmodeAktiv) {
    ST_SPI_CTRL_BLOCK*& pstSlot = stSpiOutput.pstSpiOutPointer[SLOT_SC1];
    SetRx(pstSlot, stTmsSendsNext[2]);
    SpiSetFiqVector(isr_SPI_DMA_RXFinish_Callback);
    iServeRxDataAndRestartSpiDma(SLOT_SC1, SPI_CHANNEL_CTL);
    pstSlot = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC1];
  } else {
    stSpiCounters.ulStoppedSteps++;
    SpiSetFiqVector(isr_DMA_SpiStep4_ReadBlock3_P2_SendBlock4_P2);
  }
  ClearStepIrq();
}

void isr_DMA_SpiStep4_ReadBlock3_P2_SendBlock4_P2() {
  stSpiCounters.ulStepIrqs++;
  if (uwFlashmodeAktiv) {
    stSpiCounters.ulStoppedSteps++;
    SpiSetFiqVector(isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2);
    // The restart happens at the end of a silent cycle, so the first transfer is a step 1.
    // Clearing uwCS1isSetHighlevel ends the wait in SpiEnable250erBlockCom.
    if (uwiWannaFlashP1 == 2 && uwCS1isSetHighlevel == 1) {
      // The receive channel was stopped with the link: the next step 1 needs it armed.
      SpiResumeLink();
      uwCS1isSetHighlevel = 0;
      uwFlashmodeAktiv = 0;
    }
  } else {
    ST_SPI_CTRL_BLOCK*& pstSlot = stSpiOutput.pstSpiOutPointer[SLOT_STEP4];
    // An ED block keeps its own control word, whose fields serve the Tx/Rx handshake, and holds
    // back the cycle rotation for this round.
    if (SpiBlockNr(pstSlot->uwControl.uwControl) == SPI_BLOCK_ED) {
      ulCountEDBlocks++;
    } else {
      uwIndexSpiFunctionTable++;
      if (uwIndexSpiFunctionTable >= ulSpiFunctionTableMaxLenght) uwIndexSpiFunctionTable = 0;
      UNS16 uwRx = stTmsSendsNext[3];
      // The next step 1 will not talk to ctlfw, so step 4 makes the request that step 1 would have
      // made.
      if (uwIndexSpiFunctionTable == EN_SPI_CYCLE_P3 || uwIndexSpiFunctionTable == EN_SPI_CYCLE_P4) {
        uwRx = stTmsSendsNext[0];
      } else if (uwIndexSpiFunctionTable == EN_SPI_CYCLE_CMD_DRIVE_SEEP && enSpiZstd == EN_SPI_DRIVE_SEEP_ENABLE) {
        // Claims the EEPROM request; a following ctlfw step 1 whose slot holds no ED block carries
        // it out.
        enSpiZstd = EN_SPI_DRIVE_SEEP_BUSY;
        uwRx = stTmsSendsNext[0];
      }
      SetRx(pstSlot, uwRx);
    }
    SpiSetFiqVector(isr_SPI_DMA_RXFinish_Callback);
    iServeRxDataAndRestartSpiDma(SLOT_STEP4, SPI_CHANNEL_CTL);
    pstSlot = EmptyBlock(SPI_CHANNEL_CTL);
  }
  if (NewLatch()) stTaktSync.boNewLatchDetected = 1;
  ClearStepIrq();
}

void isr_SPI_DMA_RXFinish_Callback() {
  using namespace netx51;
  NX51_DMAC_AREA_T* pDma = Dmac();
  // No receive end is pending: a step edge came first. The sequence starts over at step 1, and
  // whatever the open transfer still delivers is left to DropUncollectedReceive.
  if (!(pDma->ulDmac_inttc_status & (1u << SPI_DMA_CH_RX))) {
    if (NewLatch()) stTaktSync.boSyncImpuls = 1;
    SpiSetFiqVector(isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2);
    ClearStepIrq();
    return;
  }
  ReleaseChipSelects();
  pDma->asCh[SPI_DMA_CH_RX].ulDmac_chcfg = 0;
  pDma->ulDmac_inttc_clear = 1u << SPI_DMA_CH_RX;
  // Word 0 arrives with its bytes swapped: the block number is in the second byte.
  const UNS16 uwNr = static_cast<UNS16>((stSpiDmaRecvData[0] >> 8) & 0xFu);
  uwIndexDmaRx = uwNr;
  ST_SPI_STAT_BLOCK& stDst = stSpiStatus[uwLastReceivedSpiBlock][uwNr];
  // Read before the copy overwrites it: an answer is counted when CMD_JOB goes from 0 to 1, so
  // repeated status blocks that show the same answer count once.
  const bool boWasAnswer = (stDst.unStat.stCmd.uwCmd & CMD_JOB) != 0;
  SpiByteSwap(stSpiDmaRecvData, &stDst);
  if (uwNr == SPI_BLOCK_CMD && !boWasAnswer && (stDst.unStat.stCmd.uwCmd & CMD_JOB)) {
    stSpiCmd[uwLastReceivedSpiBlock].uwAnswers = static_cast<UNS16>(stSpiCmd[uwLastReceivedSpiBlock].uwAnswers + 1);
  }
  SpiArmBlockReceive();
  switch (uwLastSendedSpiBlock) {
    case SLOT_STEP1:
    case SLOT_P3:
    case SLOT_P4:
      stSpiCounters.auwLastStatusNr[0] = uwNr;
      SpiSetFiqVector(isr_DMA_SpiStep2_ReadBlock1_P2_SendBlock2_P2);
      break;
    case SLOT_RT:
      stSpiCounters.auwLastStatusNr[1] = uwNr;
      if (stApi.pfOptCopyIst != nullptr) stApi.pfOptCopyIst(nullptr);
      SpiSetFiqVector(isr_DMA_SpiStep3_ReadBlock2_P2_SendBlock3_P2);
      break;
    case SLOT_SC1:
      stSpiCounters.auwLastStatusNr[2] = uwNr;
      SpiSetFiqVector(isr_DMA_SpiStep4_ReadBlock3_P2_SendBlock4_P2);
      break;
    default:
      stSpiCounters.auwLastStatusNr[3] = uwNr;
      uiSpiWorks = 0;
      // The stop takes effect after the last transfer of a cycle, so no block is cut off. Step
      // edges stay enabled and keep the handlers running; uwCS1isSetHighlevel tells the waiting
      // caller that the channels are off.
      if (uwiWannaFlashP1 == 1) {
        uwFlashmodeAktiv = 1;
        Vic()->ulVic_int_enclear = 1u << IRQ_DMA;
        Vic()->ulVic_int_select &= ~(1u << IRQ_DMA);
        StopDmaChannels(pDma);
        uwCS1isSetHighlevel = 1;
      }
      SysCopyIst();
      SpiSetFiqVector(isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2);
      if (NewLatch()) stTaktSync.boSyncImpuls = 1;
      break;
  }
  ClearStepIrq();
}

// ---- queue and handshakes ----

UNS16 SpiSetBlock(UNS16 uwBlockTarget, ST_SPI_CTRL_BLOCK* pstNewBlock) {
  // The pointer is queued, not a copy, so the caller must leave the block's contents alone until a
  // step has sent it. The result is 1 when queued and 0 when there is no room; the state machines
  // then try again on a later call. Target 2 is ctlfw, 3 and 4 are the safety processors.
  pstNewBlock->uwCRC = SpiCheckWord(*pstNewBlock);
  if (uwBlockTarget == 2) {
    for (UNS16 uwSlot = SLOT_STEP1; uwSlot <= SLOT_STEP4; uwSlot++) {
      if (SpiBlockNr(stSpiOutput.pstSpiOutPointer[uwSlot]->uwControl.uwControl) == SPI_BLOCK_EMPTY) {
        stSpiOutput.pstSpiOutPointer[uwSlot] = pstNewBlock;
        return 1;
      }
    }
    return 0;
  }
  ST_SPI_CTRL_BLOCK** ppstQueue = uwBlockTarget == 3   ? &stSftyPntr_P3[1]
                                  : uwBlockTarget == 4 ? &stSftyPntr_P4[1]
                                                       : nullptr;
  if (ppstQueue == nullptr || SpiBlockNr((*ppstQueue)->uwControl.uwControl) != SPI_BLOCK_EMPTY) return 0;
  *ppstQueue = pstNewBlock;
  return 1;
}

namespace {

// Sends the command block with CMD_JOB clear: it withdraws a job the slave
// has not answered, or releases an answer it shows.
void QueueWithdrawal(UNS16 uwController) {
  ST_CMD_BLOCK_JOB& st = stSpiCmd[uwController];
  ST_SPI_CTRL_BLOCK* pstCtrl = &stSpiControl[uwController][SPI_BLOCK_CMD];
  pstCtrl->unCtrl.stCmd.uwCmd &= static_cast<UNS16>(~CMD_JOB);
  // boWithdraw stays set when no slot is free; SpiSetCmdBlock tries again in its waiting states.
  st.boWithdraw = SpiSetBlock(TargetOf(uwController), pstCtrl) ? 0 : 1;
}

}  // namespace

// Carries one command through a four-part handshake over repeated calls: send with CMD_JOB set,
// wait for the slave to show CMD_JOB, send with it clear, wait until the slave has cleared it too.
// The caller fills the command block before the first call and repeats the call while it returns
// MODUL_STEP_BUSY. An error the slave reports with CMD_ERR is returned after the release, so the
// channel is free for the next command by then.
UNS16 SpiSetCmdBlock(UNS16 uwController) {
  if (uwController >= SPI_CHANNELS) return MODUL_STEP_ERROR;
  ST_CMD_BLOCK_JOB& st = stSpiCmd[uwController];
  ST_SPI_CTRL_BLOCK* pstCtrl = &stSpiControl[uwController][SPI_BLOCK_CMD];
  const ST_SPI_CMD_BLK& stStat = stSpiStatus[uwController][SPI_BLOCK_CMD].unStat.stCmd;
  auto fail = [&]() -> UNS16 {
    st.boErr = 0;
    st.uwCmdZustand = 0;
    return MODUL_STEP_ERROR;
  };
  if (st.uwCmdZustand == 0 && st.boLate) {
    st.uwTimeout = QDX_GetTime100();
    st.uwCmdZustand = CMD_STATE_WAIT_LATE;
  }
  switch (st.uwCmdZustand) {
    case CMD_STATE_WAIT_LATE:
      // A new job only once the withdrawn one has been answered (and that
      // answer released), or it would be taken as the new job's answer.
      if (st.boWithdraw) QueueWithdrawal(uwController);
      // uwAnswersAt was taken at the withdrawal, so a change means that the late answer has come.
      if (st.uwAnswers == st.uwAnswersAt) {
        if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_ANSWER) {
          st.boLate = 0;  // it will not come any more
          return fail();
        }
        return MODUL_STEP_BUSY;
      }
      st.boLate = 0;
      st.uwTimeout = QDX_GetTime100();
      st.uwCmdZustand = CMD_STATE_WAIT_STALE;
      [[fallthrough]];
    case CMD_STATE_WAIT_STALE:
      // The slave still shows the answer of an earlier command: it must be
      // released before a new job starts, or state 2 would take it as its own.
      if (st.boWithdraw) QueueWithdrawal(uwController);
      if (stStat.uwCmd & CMD_JOB) {
        if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_RELEASE) return fail();
        return MODUL_STEP_BUSY;
      }
      st.uwCmdZustand = 0;
      [[fallthrough]];
    case 0:
      if (stStat.uwCmd & CMD_JOB) {
        st.uwTimeout = QDX_GetTime100();
        st.uwCmdZustand = CMD_STATE_WAIT_STALE;
        return MODUL_STEP_BUSY;
      }
      pstCtrl->unCtrl.stCmd.uwCmd |= CMD_JOB;
      st.uwTimeout = QDX_GetTime100();
      st.uwCmdZustand = 1;
      [[fallthrough]];
    case 1:
      // Taken again on each try, so an answer that arrived before the block was queued is not
      // mistaken for this job's.
      st.uwAnswersAt = st.uwAnswers;
      if (SpiSetBlock(TargetOf(uwController), pstCtrl)) {
        st.uwTimeout = QDX_GetTime100();
        st.uwCmdZustand = 2;
        return MODUL_STEP_BUSY;
      }
      if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_QUEUE) {
        // The job never went out.
        pstCtrl->unCtrl.stCmd.uwCmd &= static_cast<UNS16>(~CMD_JOB);
        return fail();
      }
      return MODUL_STEP_BUSY;
    case 2:
      // The bit alone is not enough, because stSpiStatus can still hold an old block; the counter
      // shows that CMD_JOB has risen since this job was queued.
      if (!(stStat.uwCmd & CMD_JOB) || st.uwAnswers == st.uwAnswersAt) {
        if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_ANSWER) {
          // Withdrawn: the slave may still answer it later.
          st.uwAnswersAt = st.uwAnswers;
          st.boLate = 1;
          QueueWithdrawal(uwController);
          return fail();
        }
        return MODUL_STEP_BUSY;
      }
      st.boErr = (stStat.uwCmd & CMD_ERR) ? 1 : 0;
      pstCtrl->unCtrl.stCmd.uwCmd &= static_cast<UNS16>(~CMD_JOB);
      st.uwTimeout = QDX_GetTime100();
      st.uwCmdZustand = 3;
      [[fallthrough]];
    case 3:
      if (SpiSetBlock(TargetOf(uwController), pstCtrl)) {
        st.uwTimeout = QDX_GetTime100();
        st.uwCmdZustand = 4;
        return MODUL_STEP_BUSY;
      }
      if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_QUEUE) {
        st.boWithdraw = 1;  // the next command sends the release first
        return fail();
      }
      return MODUL_STEP_BUSY;
    case 4:
      if (stStat.uwCmd & CMD_JOB) {
        // If the slave does not release in time, a next command that finds CMD_JOB still showing
        // waits in CMD_STATE_WAIT_STALE first.
        if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_RELEASE) return fail();
        return MODUL_STEP_BUSY;
      }
      st.uwCmdZustand = 0;
      if (st.boErr) {
        st.boErr = 0;
        return MODUL_STEP_ERROR;
      }
      return MODUL_STEP_DONE;
    default: return fail();
  }
}

// Sends one data block and, with boCheckTimeout set, waits until the slave echoes the block's Tx
// number in its Rx field. Without it, the job is done once the block is queued. The caller fills
// the block first. A controller runs one such job at a time, as uwEdZustand is shared by its block
// numbers.
UNS16 SpiSetEdBlock(UNS16 uwController, UNS16 uwBlockNr, BOOLEAN boCheckTimeout) {
  if (uwController >= SPI_CHANNELS || uwBlockNr >= SPI_BLOCKS) return MODUL_STEP_ERROR;
  ST_ED_BLOCK_JOB& st = stSpiEd[uwController];
  ST_SPI_CTRL_BLOCK* pstCtrl = &stSpiControl[uwController][uwBlockNr];
  switch (st.uwEdZustand) {
    case 0: {
      // The Tx number marks the block as new; it runs from 0 to 15 in bits 8 to 11, so 0x0F05
      // becomes 0x0005.
      const UNS16 uwTx = static_cast<UNS16>((SpiTxField(pstCtrl->uwControl.uwControl) + 1) & 0xFu);
      pstCtrl->uwControl.uwControl = static_cast<UNS16>((pstCtrl->uwControl.uwControl & 0xF0FFu) | (uwTx << 8));
      pstCtrl->uwCRC = SpiCheckWord(*pstCtrl);
      st.uwTimeout = QDX_GetTime100();
      st.uwEdZustand = 1;
      [[fallthrough]];
    }
    case 1:
      if (SpiSetBlock(TargetOf(uwController), pstCtrl)) {
        if (!boCheckTimeout) {
          st.uwEdZustand = 0;
          return MODUL_STEP_DONE;
        }
        st.uwTimeout = QDX_GetTime100();
        st.uwEdZustand = 2;
        return MODUL_STEP_BUSY;
      }
      if (Elapsed100(st.uwTimeout) > CMD_TIMEOUT_QUEUE) {
        st.uwEdZustand = 0;
        return MODUL_STEP_ERROR;
      }
      return MODUL_STEP_BUSY;
    case 2:
      if (SpiRxField(stSpiStatus[uwController][uwBlockNr].uwControl.uwControl) ==
          SpiTxField(pstCtrl->uwControl.uwControl)) {
        st.uwEdZustand = 0;
        return MODUL_STEP_DONE;
      }
      if (Elapsed100(st.uwTimeout) > ED_TIMEOUT_ACK) {
        st.uwEdZustand = 0;
        return MODUL_STEP_ERROR;
      }
      return MODUL_STEP_BUSY;
    default: st.uwEdZustand = 0; return MODUL_STEP_ERROR;
  }
}

// Sends a list in pieces, one command per piece, and closes with an SPI_LIST_END command.
// puwData[0] is the length in bytes and is itself word 0 of what is sent: 40 means 20 words,
// starting with the 40. State 1 sends data, state 2 the end mark. The list is read piece by piece,
// so it must stay unchanged until the result is no longer MODUL_STEP_BUSY.
UNS16 SpiWriteList(UNS16 uwController, UNS16 uwIdNr, UNS16* puwData) {
  if (uwController >= SPI_CHANNELS) return MODUL_STEP_ERROR;
  ST_CMD_BLOCK_JOB& st = stSpiCmd[uwController];
  ST_SPI_CMD_BLK& stCmd = stSpiControl[uwController][SPI_BLOCK_CMD].unCtrl.stCmd;
  auto fill = [&]() {
    const UNS16 uwLeft = static_cast<UNS16>(st.uwListLen - st.uwListIdx);
    const UNS16 uwN = uwLeft < SPI_LIST_WRITE_PER_BLOCK ? uwLeft : SPI_LIST_WRITE_PER_BLOCK;
    stCmd.uwCmd = CMD_WRITE_LIST;
    stCmd.uwPara = uwIdNr;
    stCmd.unPara.uwData[0] = st.uwListIdx;
    stCmd.unPara.uwData[1] = uwN;
    for (UNS16 i = 0; i < uwN; i++) stCmd.unPara.uwData[2 + i] = puwData[st.uwListIdx + i];
    st.uwListIdx = static_cast<UNS16>(st.uwListIdx + uwN);
  };
  if (st.uwZustand == 0) {
    // A length of 0 or 1 sends one command with no words, then the end mark.
    st.uwListLen = static_cast<UNS16>(puwData[0] / 2);
    st.uwListIdx = 0;
    fill();
    st.uwZustand = 1;
  }
  const UNS16 uwRes = SpiSetCmdBlock(uwController);
  if (uwRes == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  if (uwRes == MODUL_STEP_ERROR) {
    st.uwZustand = 0;
    return MODUL_STEP_ERROR;
  }
  if (st.uwZustand == 2) {
    st.uwZustand = 0;
    return MODUL_STEP_DONE;
  }
  if (st.uwListIdx >= st.uwListLen) {
    stCmd.uwCmd = CMD_WRITE_LIST;
    stCmd.uwPara = uwIdNr;
    stCmd.unPara.uwData[0] = SPI_LIST_END;
    stCmd.unPara.uwData[1] = 0;
    st.uwZustand = 2;
  } else {
    fill();
  }
  return MODUL_STEP_BUSY;
}

// Reads the two header words first, then the rest in pieces. The length in puwData[0] is in bytes:
// 40 gives 20 words, 2 are there, 18 remain. puwData needs room for those two words whatever
// uwMaxWords says, because they are stored before the length is checked. The state is shared with
// SpiWriteList, so a controller runs one list at a time.
UNS16 SpiReadList(UNS16 uwController, UNS16 uwIdNr, UNS16* puwData, UNS16 uwMaxWords) {
  if (uwController >= SPI_CHANNELS) return MODUL_STEP_ERROR;
  ST_CMD_BLOCK_JOB& st = stSpiCmd[uwController];
  ST_SPI_CMD_BLK& stCmd = stSpiControl[uwController][SPI_BLOCK_CMD].unCtrl.stCmd;
  const ST_SPI_CMD_BLK& stAns = stSpiStatus[uwController][SPI_BLOCK_CMD].unStat.stCmd;
  auto request = [&](UNS16 uwIdx, UNS16 uwCount) {
    stCmd.uwCmd = CMD_READ_LIST;
    stCmd.uwPara = uwIdNr;
    stCmd.unPara.uwData[0] = uwIdx;
    stCmd.unPara.uwData[1] = uwCount;
  };
  if (st.uwZustand == 0) {
    request(0, 2);
    st.uwListIdx = 0;
    st.uwZustand = 1;
  }
  const UNS16 uwRes = SpiSetCmdBlock(uwController);
  if (uwRes == MODUL_STEP_BUSY) return MODUL_STEP_BUSY;
  if (uwRes == MODUL_STEP_ERROR) {
    st.uwZustand = 0;
    return MODUL_STEP_ERROR;
  }
  if (st.uwZustand == 1) {
    puwData[0] = stAns.unPara.uwData[0];
    puwData[1] = stAns.unPara.uwData[1];
    st.uwListIdx = 2;
    const UNS16 uwHalf = static_cast<UNS16>(puwData[0] / 2);
    if (uwHalf > uwMaxWords) {
      // A list longer than the reader's room is not read.
      st.uwZustand = 0;
      return MODUL_STEP_ERROR;
    }
    st.uwRestLen = uwHalf > 2 ? static_cast<UNS16>(uwHalf - 2) : 0;
    st.uwZustand = 2;
  } else {
    // The count comes from the request, which asked for at most uwRestLen words, so uwRestLen
    // cannot drop below 0 and the copy stays within the checked length.
    const UNS16 uwN = stCmd.unPara.uwData[1];
    for (UNS16 i = 0; i < uwN; i++) puwData[st.uwListIdx + i] = stAns.unPara.uwData[i];
    st.uwListIdx = static_cast<UNS16>(st.uwListIdx + uwN);
    st.uwRestLen = static_cast<UNS16>(st.uwRestLen - uwN);
  }
  if (st.uwRestLen == 0) {
    st.uwZustand = 0;
    return MODUL_STEP_DONE;
  }
  request(st.uwListIdx, st.uwRestLen < SPI_LIST_READ_PER_BLOCK ? st.uwRestLen : SPI_LIST_READ_PER_BLOCK);
  return MODUL_STEP_BUSY;
}

// Stops the cyclic exchange for flashing or starts it again and returns the state reached: 1
// running, 0 stopped. It waits for the step interrupt to act at the end of a cycle, so it must not
// be called from that interrupt. With MOTION_SYNC_NO_CTL the wanted value comes straight back.
UNS16 SpiEnable250erBlockCom(UNS16 ucSetToValue) {
  if (stApi.uwMotionSync == MOTION_SYNC_NO_CTL) return ucSetToValue;
  // The exchange stops or starts within a few 250 us steps; a step that never
  // comes ends the wait after 10 ms (stop: 1, start: 0 returned).
  constexpr UNS32 SWITCH_WAIT_US = 10000;
  const UNS32 ulStart = QDX_GetTimeUs();
  if (ucSetToValue != 1) {
    uwiWannaFlashP1 = 1;
    while (uwCS1isSetHighlevel != 1) {
      if (QDX_ElapsedUs(ulStart, QDX_GetTimeUs()) > SWITCH_WAIT_US) {
        // Takes the request back, so a late step 4 does not stop a link that the caller was told
        // is running.
        uwiWannaFlashP1 = 0;
        return 1;
      }
      Platform_WaitHook();
    }
    stApi.uwMotionSync = MOTION_SYNC_FLASH;
    QDX_ClrStatusInt(STATUS_INT_SPI_RUNNING);
    return 0;
  }
  uwiWannaFlashP1 = 2;
  while (uwCS1isSetHighlevel != 0) {
    if (QDX_ElapsedUs(ulStart, QDX_GetTimeUs()) > SWITCH_WAIT_US) return 0;
    Platform_WaitHook();
  }
  // The slave starts anew after flashing: no answer of an old job will come.
  for (ST_CMD_BLOCK_JOB& st : stSpiCmd) st.boLate = 0;
  stApi.uwMotionSync = MOTION_SYNC_LOCKED;
  QDX_SetStatusInt(STATUS_INT_SPI_RUNNING);
  return 1;
}

}  // namespace sysfw
