/*
 * Brings the firmware from the bare kernel to running modules and time slots. The start task sets
 * up hardware, heaps, drivers, message queues, module tasks and timers, then initialises the
 * modules by message, one after the other, and leaves the outcome in uwStart. Six periodic tasks
 * form a chain in which a faster task wakes the next slower one through a divider; the signal of
 * the fastest is not set by the chain itself. Handles are shared through stQdxRsc, synchronisation
 * and status through stApi.
 */
#include "NetX/NetX5x/Modules/Init_rcX.h"

#include "Data/ModulData.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "Modules/mmio.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "NetX/NetX5x/Driver/Modules/DrvSecu.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/DrvSerial.h"
#include "NetX/NetX5x/NetX51/Standard/MonitorAsm.h"
#include "platform/netx51/asic.h"
#include "platform/netx51/regs.h"
#include "platform/wait.h"

namespace sysfw {

// The handles start as null and are filled by name lookup: GPIOs in QDX_NetxInit, timers in
// StartTimers, signals by the periodic tasks themselves. The signal rows must stay in order of
// rising period, because PeriodicTask wakes the row behind its own.
constinit ST_QDX_RSC stQdxRsc = {
    {
        {"GPIO_FPGA_IO1", nullptr},  {"GPIO_BE3_1", nullptr},      {"GPIO_X20_SPI_CS", nullptr},
        {"GPIO_BE3_INV1", nullptr},  {"GPIO_BE3_INV2", nullptr},   {"GPIO_BE3_2", nullptr},
        {"GPIO_MP1", nullptr},       {"GPIO_BE2_1", nullptr},      {"GPIO_TAKT_625", nullptr},
        {"GPIO_BE1_1", nullptr},     {"GPIO_BE2_2", nullptr},      {"GPIO_BE1_2", nullptr},
        {"GPIO_FPGA_IO2", nullptr},  {"GPIO_13", nullptr},         {"GPIO_14", nullptr},
        {"GPIO_15", nullptr},        {"GPIO_UART1_RXD", nullptr},  {"GPIO_UART1_TXD", nullptr},
        {"GPIO_ERR_LED", nullptr},   {"GPIO_FPGA_IO5", nullptr},   {"GPIO_BA2", nullptr},
        {"GPIO_FPGA_IO6", nullptr},  {"GPIO_CAN_SYNC_I", nullptr}, {"GPIO_CAN_SYNC_O", nullptr},
        {"GPIO_SYNC_2B_I", nullptr}, {"GPIO_SYNC_2B_O", nullptr},  {"GPIO_TAKT_250_1", nullptr},
        {"GPIO_BA3", nullptr},       {"GPIO_BA1", nullptr},        {"GPIO_SYNC_LATCH", nullptr},
        {"GPIO_RUN_LED", nullptr},   {"GPIO_T250", nullptr},
    },
    {
        {"SIGNAL_250", nullptr},
        {"SIGNAL_500", nullptr},
        {"SIGNAL_1000", nullptr},
        {"SIGNAL_5000", nullptr},
        {"SIGNAL_10000", nullptr},
        {"SIGNAL_100000", nullptr},
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

BOOLEAN boSpiStart;
BOOLEAN Flag250, Flag500, Flag1, Flag5, Flag10, Flag100;
UNS16 uwStart;
void* pvQdxStartQueue;

namespace {

// The 8-byte alignment meets the stack rule of the ARM calling convention.
alignas(8) UNS08 QDX_Moduls_Stack[MODUL_DIRECTORY_MAX][MODUL_STACK_SPACING];
constexpr UNS32 TASK_STACK_SIZE = 4096;
alignas(8) UNS08 ubIdleStack[TASK_STACK_SIZE];

// The sizes 48 and 10 are repeated in the OSQCreate calls and must be changed together with them.
void* QdxStartQueue[48];
void* QdxQueues[MODUL_DIRECTORY_MAX][10];

constexpr UNS32 PULSE_WAIT_ROUNDS = 500;
constexpr UNS32 PULSE_WAIT_MS = 10;

// Posts a 28-byte job from the start task; false on no memory or refusal.
bool PostStartJob(ST_MODUL_DIRECTORY_ENTRY* pstEntry, SGN16 swJob, SGN16 swAttribut) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr || ubErr != OS_NO_ERR) return false;
  // The start queue goes along as the reply address, which is where AwaitStartReply looks for the
  // answer.
  QDX_FillRequest(pstMsg, pstEntry->ulModulNumber, QDX_BoxToClient(pvQdxStartQueue), 1, MODUL_JOB_LEN, swJob,
                  swAttribut);
  return QDX_PostMessage(QDX_BoxToClient(pstEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// Waits without limit for the answer on the reply queue and frees it.
bool AwaitStartReply() {
  UNS08 ubErr = 0;
  // A timeout of 0 means forever in OSQPend, so a job sent with an answer expected must be
  // answered or the start stands still here.
  void* pvReply = OSQPend(pvQdxStartQueue, 0, &ubErr);
  if (pvReply != nullptr) {
    UNS08 ubFree = 0;
    QDX_MemFree(pvReply, &ubFree);
  }
  return ubErr == OS_NO_ERR && pvReply != nullptr;
}

// Starts the two free-running timers first. QDX_Timer comes last, and its interrupt is bound to
// Isr_SysTimer and enabled before the timer starts, so that the first tick already finds its
// handler.
bool StartTimers() {
  if (Drv_TimIdentifyTimer("QDX_SpiTimer", 0, &stQdxRsc.hQdxSpiTimer) != RX_OK ||
      Drv_TimInitializeTimer(stQdxRsc.hQdxSpiTimer) != RX_OK || Drv_TimStartTimer(stQdxRsc.hQdxSpiTimer) != RX_OK) {
    return false;
  }
  if (Drv_TimIdentifyTimer("QDX_MessTimer", 0, &stQdxRsc.hQdxMessTimer) != RX_OK ||
      Drv_TimInitializeTimer(stQdxRsc.hQdxMessTimer) != RX_OK || Drv_TimStartTimer(stQdxRsc.hQdxMessTimer) != RX_OK) {
    return false;
  }
  if (Drv_TimIdentifyTimer("QDX_Timer", 0, &stQdxRsc.hQdxTimer) != RX_OK ||
      Drv_TimInitializeTimer(stQdxRsc.hQdxTimer) != RX_OK) {
    return false;
  }
  if (Drv_IntIdentifyInterrupt("QDX_Timer", 0, &stQdxRsc.hIntQdxTimer) != RX_OK ||
      Drv_IntInitializeInterrupt(stQdxRsc.hIntQdxTimer, Isr_SysTimer, stQdxRsc.hQdxTimer) != RX_OK ||
      Drv_IntEnableInterrupt(stQdxRsc.hIntQdxTimer) != RX_OK) {
    return false;
  }
  return Drv_TimStartTimer(stQdxRsc.hQdxTimer) == RX_OK;
}

void WaitForCyclePulse() {
  auto* pGpio = netx51::Gpio();
  // The marker value arms the capture register; a later value other than the marker means that an
  // edge on the T250 line was captured.
  pGpio->aulGpio_tc[GPIO_T250] = GPIO_CAPTURE_ARMED;
  UNS32 ulRounds = 0;
  // The loop also ends, or is not entered, when uwMotionSync has been set to something else from
  // outside.
  while (stApi.uwMotionSync == MOTION_SYNC_NONE) {
    if (pGpio->aulGpio_tc[GPIO_T250] != GPIO_CAPTURE_ARMED) stApi.uwMotionSync = MOTION_SYNC_LOCKED;
    sleep(PULSE_WAIT_MS);
    // Gives up in round 501, which at 10 ms a round is after about 5 s without a pulse.
    if (++ulRounds > PULSE_WAIT_ROUNDS) {
      stApi.uwMotionSync = MOTION_SYNC_NO_CTL;
      QDX_SysError(0, 0, 0, 0);
      break;
    }
  }
}

// Steps of the start sequence that end it on failure; returns true when all ran.
bool StartSequence() {
  if (InstallExceptionHandlers() != 0) QDX_SysError(0, 0, 0, 10);
  QDX_NetxInit();
  // Bit 26 stays set in both writes while bit 25 is set only for the length of the delay, which
  // makes a pulse on it.
  netx51::NX51_AsicCtrl_SetResetCtrl(0x6000000);
  QDX_Delay(5);
  netx51::NX51_AsicCtrl_SetResetCtrl(0x4000000);

  UNS08 ubErr = 0;
  // Both heaps must exist before the first QDX_MemAlloc, which PostStartJob relies on further
  // down.
  QDX_MemCreate(ubQdxHeapMem1, QDX_HEAP1_BLOCKS, QDX_HEAP1_BLOCK_SIZE, &ubErr);
  QDX_MemCreate(ubQdxHeapMem2, QDX_HEAP2_BLOCKS, QDX_HEAP2_BLOCK_SIZE, &ubErr);
  stApi.pstKommVar = &stKommVar;

  // The last argument names the failed step: 11 to 16 in the order of these calls, 10 for the
  // exception vectors above. A failure here is reported but does not itself make the sequence
  // return false.
  if (DrvSecuInit() < 0) QDX_SysError(0, 0, 0, 11);
  if (OptIfInit() < 0) QDX_SysError(0, 0, 0, 12);
  if (DrvSqiInit() < 0) QDX_SysError(0, 0, 0, 13);
  if (DrvSerialInit() < 0) QDX_SysError(0, 0, 0, 14);
  if (Drv_I2cInit() < 0) QDX_SysError(0, 0, 0, 15);
  if (DrvEthInit() < 0) QDX_SysError(0, 0, 0, 16);

  // Created before the first job is posted, because PostStartJob writes this queue into the
  // message as the reply address.
  pvQdxStartQueue = OSQCreate(QdxStartQueue, 48);
  if (pvQdxStartQueue == nullptr) return false;

  for (UNS32 i = 0; i < stModulDirectory.ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    ST_MODUL_DIRECTORY_ENTRY& stEntry = stModulDirectory.stModulEntry[i];
    // The queue comes before the task, so that a task which runs as soon as it is created finds
    // its message box.
    stEntry.pvMessageBox = OSQCreate(QdxQueues[i], 10);
    if (stEntry.pvMessageBox == nullptr) return false;
    // A negative type marks an entry that gets a task of its own here; the others get just the
    // queue.
    if (stEntry.slModulTyp < 0) {
      RX_HANDLE hTask = nullptr;
      // Appended option modules run on the 16 KB slot of their number.
      void* pvStack = stEntry.pvModulStack != nullptr ? stEntry.pvModulStack : QDX_Moduls_Stack[i];
      // A stack given by the entry is announced with its full 16384 bytes, while a built-in module
      // uses 4096 bytes of its 16384-byte row.
      const UNS32 ulStack = stEntry.pvModulStack != nullptr ? MODUL_STACK_SPACING : TASK_STACK_SIZE;
      if (rX_SysCreateTask(stEntry.cName, stEntry.pfModul, &stModulDirectory, pvStack, ulStack, 0, 0,
                           stEntry.uwPriority, stEntry.uwPriority, 0, &hTask) != RX_OK) {
        return false;
      }
    }
  }
  RX_HANDLE hIdle = nullptr;
  if (rX_SysCreateTask("QDX Idle-Task", QDX_Task_Idle, nullptr, ubIdleStack, TASK_STACK_SIZE, 0, 0, 26, 26, 0,
                       &hIdle) != RX_OK) {
    return false;
  }
  // The slots are set up before StartTimers lets the ticks arrive.
  TimeSlotInit();
  rX_SysSetTaskInitialized(nullptr);
  if (!StartTimers()) return false;
  WaitForCyclePulse();

  // The next module gets its job after the answer of the one before, so the directory order is the
  // initialisation order. The answer's content is not looked at; its arrival is enough.
  for (UNS32 i = 0; i < stModulDirectory.ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    if (!PostStartJob(&stModulDirectory.stModulEntry[i], MODUL_INIT, 0)) return false;
    if (!AwaitStartReply()) return false;
  }
  if (stApi.pfOptInit != nullptr) stApi.pfOptInit(nullptr);
  QDX_SetStatusInt(STATUS_INT_MODULES_INIT);

  ST_MODUL_DIRECTORY_ENTRY* pstBstd = QDX_GetModulDirEntry(&stModulDirectory, "BetrStdZaehler");
  // This job asks for no answer, so there is no wait behind it. A wait here would block or take
  // the answer meant for the next job.
  if (pstBstd == nullptr || !PostStartJob(pstBstd, 1, MODUL_NO_ANSWER)) return false;

  ST_MODUL_DIRECTORY_ENTRY* pstSGraph = QDX_GetModulDirEntry(&stModulDirectory, "SystemGraph");
  if (pstSGraph == nullptr || !PostStartJob(pstSGraph, 1, 0)) return false;
  if (!AwaitStartReply()) return false;
  // From here on Work10 lets the LEDs blink.
  QDX_SetStatusInt(STATUS_INT_SYSTEM_START);
  return true;
}

// One periodic task: its signal, then wait - flag - work - wake the next task.
struct ST_PERIODIC_TASK {
  UNS32 ulTaskNr;  // in fatal error records
  UNS32 ulSignal;  // own signal in stQdxRsc
  BOOLEAN* pboFlag;
  void (*pfWork)();
  EN_TIMESLOT enNext;  // slot whose divider wakes the next task
  UNS16 uwDivider;     // 0: wakes nobody
  bool boWakeFatal;    // a failed wake restarts the firmware
};

[[noreturn]] void PeriodicTask(const ST_PERIODIC_TASK& stTask) {
  RX_HANDLE* phSignal = &stQdxRsc.stSignal[stTask.ulSignal].hSignal;
  // A task creates its own signal, so the handle that a faster task uses to wake it is valid only
  // once this line has run. The 500 us signal must therefore exist before the 250 us task first
  // wakes it, since a failed wake is fatal there.
  const RX_RESULT rCreate = rX_SigCreateSignal(stQdxRsc.stSignal[stTask.ulSignal].cName, phSignal, 0);
  if (rCreate != RX_OK) {
    QDX_SysError(10, stTask.ulTaskNr, rCreate, 0);
    BranchToFirmware(FIRMWARE_START);
  }
  rX_SysSetTaskInitialized(nullptr);
  for (;;) {
    // The flag is 1 from the wake-up until the next task has been woken, so it reads 0 while the
    // task waits here.
    rX_SigWaitForSignal(*phSignal, RX_INFINITE);
    *stTask.pboFlag = 1;
    stTask.pfWork();
    // The divider is tested first, so the last task of the chain does not reach the access to row
    // ulSignal + 1, which would lie behind the six signals.
    if (stTask.uwDivider != 0 && QDX_CheckTimeSlot(stTask.enNext, stTask.uwDivider)) {
      const RX_RESULT r = rX_SigSetSignal(stQdxRsc.stSignal[stTask.ulSignal + 1].hSignal);
      if (r != RX_OK && stTask.boWakeFatal) {
        QDX_SysError(10, stTask.ulTaskNr, r, 0);
        BranchToFirmware(FIRMWARE_START);
      }
    }
    *stTask.pboFlag = 0;
  }
}

void Work250() { QDX_TimeSlot(TS_250US); }
void Work500() {
  QDX_SetTime05();
  QDX_TimeSlot(TS_500US);
}
void Work1() {
  QDX_SetTime1();
  QDX_CamTransfer();
  // Runs one step of an I2C job with a callback per millisecond; the write cycle wait in that
  // driver counts these calls.
  DrvI2cMain();
  QDX_TimeSlot(TS_1MS);
}
void Work5() { QDX_TimeSlot(TS_5MS); }
void Work10() {
  DrvSqiMain();
  DrvEthTimer();
  QDX_TimeSlot(TS_10MS);
  if (stApi.ulStatusInt & STATUS_INT_SYSTEM_START) Blink3(25);
}
void Work100() {
  QDX_SetTime100();
  QDX_TimeSlot(TS_100MS);
  // The idle slot is served here at the 100 ms rate, not by the idle task, which does nothing but
  // sleep.
  QDX_TimeSlot(TS_IDLE);
}

// The dividers multiply along the chain: 250 us x 2 = 500 us, x 2 = 1 ms, x 5 = 5 ms, x 2 = 10 ms,
// x 10 = 100 ms. A changed divider shifts all slower tasks behind it.
constexpr ST_PERIODIC_TASK astPeriodicTasks[] = {
    {3, 0, &Flag250, Work250, TS_500US, 2, true}, {4, 1, &Flag500, Work500, TS_1MS, 2, false},
    {5, 2, &Flag1, Work1, TS_5MS, 5, false},      {6, 3, &Flag5, Work5, TS_10MS, 2, false},
    {7, 4, &Flag10, Work10, TS_100MS, 10, false}, {8, 5, &Flag100, Work100, TS_IDLE, 0, false},
};

UNS32 uiBlinkCounter;
UNS32 uiToggle;

}  // namespace

void* QDX_ModulStackSlot(UNS32 ulModulNumber) {
  // A number outside the directory gives null instead of an address behind the array.
  return ulModulNumber < MODUL_DIRECTORY_MAX ? QDX_Moduls_Stack[ulModulNumber] : nullptr;
}

void QDX_Start_Task(void* pvParam) {
  (void)pvParam;
  // A complete start leaves 3 in these two bits, a broken one 2, so START_DONE alone does not mean
  // success.
  if (StartSequence()) uwStart |= START_OK;
  uwStart |= START_DONE;
  if (eEthType == ETHER_VRN) {
    // A nonzero result means success here, unlike the driver initialisations above, which report
    // failure below zero.
    if (VaranInit() != 0)
      boBusInitialized = 1;
    else
      SoE_ErrReq(256, 13, 43, 2, 0);
  }
  for (;;) rX_SysSleepTask(0);
}

void QDX_Task_250us(void*) { PeriodicTask(astPeriodicTasks[0]); }
void QDX_Task_500us(void*) { PeriodicTask(astPeriodicTasks[1]); }
void QDX_Task_1ms(void*) { PeriodicTask(astPeriodicTasks[2]); }
void QDX_Task_5ms(void*) { PeriodicTask(astPeriodicTasks[3]); }
void QDX_Task_10ms(void*) { PeriodicTask(astPeriodicTasks[4]); }
void QDX_Task_100ms(void*) { PeriodicTask(astPeriodicTasks[5]); }

void QDX_Task_Idle(void*) {
  for (;;) sleep(1);
}

SGN32 QDX_NetxInit() {
  SGN32 slResult = 0;
  netx51::NX51_VECTOR_AREA_T* pVectors = netx51::Vectors();
  // Word 7 is the FIQ vector and gets a load of pc from pc + 0x18. As pc reads 8 ahead on ARM, the
  // load takes its target from 0x1C + 8 + 0x18 = 0x3C, which is word 15, filled with the handler's
  // address further down.
  pVectors->aulWord[7] = netx51::NX51_ARM_LDR_PC_PC18;

  // Hardware code lines: inputs of HIF PIO word 0, their output enables stay clear.
  const UNS32 ulPio = netx51::HifIoCtrl()->aulHif_pio_out[0];
  for (UNS32 b = 0; b < 4; b++) {
    if (ulPio & (1u << (16 + b))) stApi.uwHwRev |= static_cast<UNS16>(1u << b);
    if (ulPio & (1u << (20 + b))) stApi.uwHardwareCode |= static_cast<UNS16>(1u << b);
  }

  for (ST_QDX_GPIO_DEF& stGpio : stQdxRsc.stGpioDef) {
    if (Drv_GpioIdentifyGpio(stGpio.cName, 0, &stGpio.hGpio) != RX_OK ||
        Drv_GpioInitializeGpio(stGpio.hGpio) != RX_OK) {
      // The first GPIO that fails ends the lookup, leaving the later handles uninitialised, but
      // the remaining hardware set-up still runs and -1 is returned at the end.
      slResult = -1;
      break;
    }
  }

  SpiInterfaceInit();

  netx51::NX51_UART_AREA_T* pUart = netx51::Uart2();
  pUart->ulUartcr = netx51::UART_CR_EN | netx51::UART_CR_MSIE;
  pUart->ulUarticr = netx51::UART_ICR_ALL;

  netx51::NX51_SQI_AREA_T* pSqi = netx51::Sqi();
  pSqi->ulSqi_pio_oe = 0;
  pSqi->ulSqi_pio_out = 4;
  netx51::NX51_HIF_IO_CTRL_AREA_T* pHif = netx51::HifIoCtrl();
  pHif->ulHif_pio_cfg |= netx51::HIF_PIO_CFG_ENABLE;
  // The levels are written before the output enables, so that the pins drive a defined value from
  // the moment they become outputs.
  pHif->aulHif_pio_out[0] = 0x605;
  pHif->aulHif_pio_out[1] = 0x18040;
  pHif->aulHif_pio_oe[0] = 0xCF1D;
  pHif->aulHif_pio_oe[1] = 0x1805C;

  mmio_config();

  pVectors->aulWord[15] =
      static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(&isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2));
  // Switches UART2 from IRQ to FIQ. It comes last because words 7 and 15 must already lead to the
  // handler.
  netx51::Vic()->ulVic_int_select |= 1u << netx51::NX51_IRQ_UART2;
  return slResult;
}

// Counts its calls and switches both LED pins together on call number Count. With 25 from the 10
// ms task they change every 250 ms, a full period of 500 ms. The counter is shared, so a second
// caller would speed up the blinking.
void Blink3(UNS32 Count) {
  if (++uiBlinkCounter < Count) return;
  uiBlinkCounter = 0;
  if (uiToggle == 1) {
    uiToggle = 0;
    HW_SetPio(PIO_LED_H1_ROT, 1);
    HW_SetPio(PIO_LED_H1_GRUEN, 1);
  } else {
    uiToggle = 1;
    HW_SetPio(PIO_LED_H1_ROT, 0);
    HW_SetPio(PIO_LED_H1_GRUEN, 0);
  }
}

// ---- kernel callbacks ----

namespace {
[[noreturn]] void fatalErrorCallback() {
  // Holds the CPU here for good; control does not go back to the kernel.
  for (;;) Platform_WaitHook();
}
[[noreturn]] void driverFaultCallback() {
  for (;;) Platform_WaitHook();
}
}  // namespace

void EarlyCallback() {
  rX_FltSetFatalVector(fatalErrorCallback);
  rX_FltSetDriverFaultVector(driverFaultCallback, 0);
}

void InitializeSysVolume() {
  RX_HANDLE hVolume = nullptr;
  if (Drv_VolIdentifyVolume("SYSVOLUME", &hVolume) != RX_OK) return;
  if (Drv_VolLockVolume(hVolume, 0) != RX_OK) return;
  const RX_RESULT r = Drv_VolMountVolume(hVolume, Mid_FatInitialize);
  // Just the two not-formatted results lead to a format. Another mount error leaves the volume's
  // content as it is.
  if (r == RX_VOL_NOT_FORMATTED || r == RX_VOL_NOT_FORMATTED_FAT) {
    if (Mid_FatFormat(hVolume, "SYSTEM", 0) == RX_OK) Drv_VolMountVolume(hVolume, Mid_FatInitialize);
  }
  // Reached on each path once the lock was obtained, also when the mount or the format failed.
  Drv_VolUnlockVolume(hVolume);
}

}  // namespace sysfw
