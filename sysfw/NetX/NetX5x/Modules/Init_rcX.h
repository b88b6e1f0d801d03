// Start-up of the firmware under the kernel: the start task, the periodic
// tasks that run the time slots, and the netX hardware initialisation.
#pragma once
#include "common/types.h"
#include "platform/rcx/rX.h"

namespace sysfw {

struct ST_QDX_GPIO_DEF {
  const char* cName;
  RX_HANDLE hGpio;
};
struct ST_QDX_SIGNAL {
  const char* cName;
  RX_HANDLE hSignal;
};
constexpr UNS32 QDX_GPIOS = 32;
constexpr UNS32 QDX_SIGNALS = 6;
struct ST_QDX_RSC {
  ST_QDX_GPIO_DEF stGpioDef[QDX_GPIOS];
  ST_QDX_SIGNAL stSignal[QDX_SIGNALS];
  RX_HANDLE hIntQdxTimer;
  RX_HANDLE hQdxTimer;
  RX_HANDLE hQdxSpiTimer;
  RX_HANDLE hQdxMessTimer;
};
extern ST_QDX_RSC stQdxRsc;

// Task-activity flags; boSpiStart: the SPI link has been started.
extern BOOLEAN boSpiStart;
extern BOOLEAN Flag250, Flag500, Flag1, Flag5, Flag10, Flag100;

// Start markers: bit 0 the start sequence ran without failure, bit 1 the start task finished.
extern UNS16 uwStart;
constexpr UNS16 START_OK = 0x0001;
constexpr UNS16 START_DONE = 0x0002;

// Task stacks of the modules: 16 KB per module number (appended bus-option
// modules use the slot of their number, the built-in ones that of their row).
constexpr UNS32 MODUL_STACK_SPACING = 16 * 1024;
// The 16 KB stack slot of a module number (slot = number x 16384 bytes).
void* QDX_ModulStackSlot(UNS32 ulModulNumber);

// The start task's reply queue.
extern void* pvQdxStartQueue;

void QDX_Start_Task(void* pvParam);
void QDX_Task_250us(void* pvParam);
void QDX_Task_500us(void* pvParam);
void QDX_Task_1ms(void* pvParam);
void QDX_Task_5ms(void* pvParam);
void QDX_Task_10ms(void* pvParam);
void QDX_Task_100ms(void* pvParam);
void QDX_Task_Idle(void* pvParam);
SGN32 QDX_NetxInit();
void Blink3(UNS32 Count);

void EarlyCallback();
void InitializeSysVolume();

}  // namespace sysfw
