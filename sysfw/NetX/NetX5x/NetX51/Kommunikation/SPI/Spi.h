// SPI block link, master end: four transfers per 250 µs cycle, each one
// control block to the selected slave and one status block back, run by a
// chain of fast-interrupt handlers (step 1 to 4 and the DMA-done handler)
// that hand the FIQ vector word on to each other; the send slots and the
// queue through which modules place extra blocks; the command-block and
// event-block handshakes, list transfers, and the stop and restart of the
// link for flashing.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "common/SpiLink.h"
#include "common/types.h"

namespace sysfw {

// ---- blocks and slots ----

extern ST_SPI_CTRL_BLOCK stSpiControl[SPI_CHANNELS][SPI_BLOCKS];
extern ST_SPI_STAT_BLOCK stSpiStatus[SPI_CHANNELS][SPI_BLOCKS];

// Slots: 0 step 1 towards ctlfw, 1 step 2 (real-time block), 2 step 3 (SC1),
// 3 step 4, 4 step 1 towards P3, 5 step 1 towards P4.
constexpr UNS16 SPI_SLOTS = 6;
struct ST_SPI_OUTPUT {
  UNS16 uwCount;
  ST_SPI_CTRL_BLOCK* pstSpiOutPointer[SPI_SLOTS];
};
extern ST_SPI_OUTPUT stSpiOutput;
extern ST_SPI_CTRL_BLOCK* stSftyPntr_P3[2];
extern ST_SPI_CTRL_BLOCK* stSftyPntr_P4[2];
extern UNS16 uwIndexNextP3Block, uwIndexNextP4Block;
extern UNS16 stTmsSendsNext[4];

// Step 1 rotation.
enum EN_SPI_CYCLE : UNS16 {
  EN_SPI_CYCLE_CMD_DRIVE_SEEP = 0,
  EN_SPI_CYCLE_P3 = 1,
  EN_SPI_CYCLE_CMD = 2,
  EN_SPI_CYCLE_P4 = 3,
};
extern UNS16 uwIndexSpiFunctionTable;
extern UNS32 ulSpiFunctionTableMaxLenght;

extern UNS16 uwLastSendedSpiBlock, uwLastReceivedSpiBlock, uwIndexDmaRx;
extern UNS32 stSpiDmaSendData[8], stSpiDmaRecvData[8];
struct ST_SPIDMA {
  UNS32 ulRxCtrl;
  UNS32 ulRxCfg;
  UNS32 ulTxCtrl;
  UNS32 ulTxCfg;
};
extern ST_SPIDMA stSpiDma;

// ---- link control ----
extern volatile UNS32 uiSpiWorks;
extern volatile UNS16 uwiWannaFlashP1, uwFlashmodeAktiv, uwCS1isSetHighlevel;
extern UNS32 ulCountEDBlocks;
// Set by the safety module while the safety processors must not be selected.
extern volatile UNS16 uwStoppCsToSafety;

enum EN_SPI_ZSTD : UNS16 {
  EN_SPI_READY = 0,
  EN_SPI_FLASHMODE = 1,
  EN_SPI_DRIVE_SEEP_ENABLE = 2,
  EN_SPI_DRIVE_SEEP_BUSY = 3,
  EN_SPI_DRIVE_SEEP_DONE = 4,
};
extern volatile EN_SPI_ZSTD enSpiZstd;

struct ST_CMD_BLOCK_JOB {
  BOOLEAN boErr;
  UNS16 uwCmdZustand;  // command handshake state
  UNS16 uwZustand;     // list transfer state
  UNS16 uwListIdx;
  UNS16 uwListLen;
  UNS16 uwTimeout;  // 100 ms time stamp
  UNS16 uwRestLen;
  // Answers shown by the slave (bit 15 of its status uwCmd rising), counted
  // by the DMA-done handler, and their count when the job went out: only an
  // answer after that is the answer of the job in flight.
  volatile UNS16 uwAnswers;
  UNS16 uwAnswersAt;
  // A job withdrawn after the answer time-out: its answer may still come
  // and must not be taken for the next job.
  BOOLEAN boLate;
  // The block that withdraws a job (or releases an answer) is still to be queued.
  BOOLEAN boWithdraw;
};
extern ST_CMD_BLOCK_JOB stSpiCmd[SPI_CHANNELS];
struct ST_ED_BLOCK_JOB {
  BOOLEAN boErr;
  UNS16 uwEdZustand;
  UNS16 uwTimeout;
};
extern ST_ED_BLOCK_JOB stSpiEd[SPI_CHANNELS];

// Typed views of blocks 1-4 of channel 0.
extern ST_SPI_RT_CTRL* pstRTCtrl;
extern ST_SPI_SC1_CTRL* pstSC1Ctrl;
extern ST_SPI_SC2_CTRL* pstSC2Ctrl;
extern ST_SPI_CMD_BLK* pstCMDCtrl;
extern ST_SPI_RT_STAT* pstRTStat;
extern ST_SPI_SC1_STAT* pstSC1Stat;
extern ST_SPI_SC2_STAT* pstSC2Stat;
extern ST_SPI_CMD_BLK* pstCMDStat;
// The real-time control block, also before the typed pointers are set.
inline ST_SPI_RT_CTRL& SpiRtCtrl() { return stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unCtrl.stRt; }

// Counters for diagnosis: transfers per channel, steps passed while stopped.
struct ST_SPI_COUNTERS {
  UNS32 aulTransfers[SPI_CHANNELS];
  UNS32 ulSeepTransfers;
  UNS32 ulStoppedSteps;
  UNS32 ulStepIrqs;
  UNS16 auwLastStatusNr[4];  // number of the status block received in steps 1-4
  UNS32 ulDroppedReceives;   // received blocks dropped because nothing collected them
};
extern ST_SPI_COUNTERS stSpiCounters;

// ---- interfaces ----

// Queues a control block (target 2 ctlfw, 3 P3, 4 P4): 1 queued, 0 no free slot.
UNS16 SpiSetBlock(UNS16 uwBlockTarget, ST_SPI_CTRL_BLOCK* pstNewBlock);
// Steps of the command handshake, event blocks and list transfers of channel
// 0-2: MODUL_STEP_DONE, MODUL_STEP_BUSY (call again) or MODUL_STEP_ERROR.
UNS16 SpiSetCmdBlock(UNS16 uwController);
UNS16 SpiSetEdBlock(UNS16 uwController, UNS16 uwBlockNr, BOOLEAN boCheckTimeout);
UNS16 SpiWriteList(UNS16 uwController, UNS16 uwIdNr, UNS16* puwData);
// puwData holds uwMaxWords words (at least 2); a longer list fails after its head.
UNS16 SpiReadList(UNS16 uwController, UNS16 uwIdNr, UNS16* puwData, UNS16 uwMaxWords);
UNS16 SpiEnable250erBlockCom(UNS16 ucSetToValue);
UNS16 SpiEnableFlashModeCommunication(UNS16 x);
void HalSPI_Init();

void SpiInterfaceInit();
void SpiCoreInit(UNS32 ulSckMulAdd);
void SpiDmaInit();
void InitSpi();
// sck_muladd of the block link: 409 x 100 MHz / 4096 = 9.985 MHz, so a
// 32-byte block takes 25.6 µs on the wire.
constexpr UNS32 SPI_LINK_SCK_MULADD = 409;
// DMA channels of the unit: transmit and receive (the link and the drive EEPROM).
constexpr UNS32 SPI_DMA_CH_TX = 0, SPI_DMA_CH_RX = 1;
// The unit and the DMA channels set up for the block link, the receive channel armed.
void SpiStartLink();
// The unit set back to the block link after the drive EEPROM or the flash
// mode had it, the receive channel armed.
void SpiResumeLink();
void InitSpiMonitorNetXCore();
void SpiDetectSafetyOptionCard();

// Fast-interrupt handlers, chained through the FIQ vector word.
void isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2();
void isr_DMA_SpiStep2_ReadBlock1_P2_SendBlock2_P2();
void isr_DMA_SpiStep3_ReadBlock2_P2_SendBlock3_P2();
void isr_DMA_SpiStep4_ReadBlock3_P2_SendBlock4_P2();
void isr_SPI_DMA_RXFinish_Callback();

// The SPI unit for the drive EEPROM (16-bit frames at its clock; phase switch for reads).
void SpiSetDriveSeepMode(BOOLEAN boReadPhase);
// Arms the receive channel for the block link.
void SpiArmBlockReceive();
// Sets the FIQ vector word.
void SpiSetFiqVector(void (*pfHandler)());
void SpiRouteFiq();

}  // namespace sysfw
