/*
 * Holds the constant tables with which the rcX kernel is started: static tasks with their stacks,
 * hardware timers, interrupts, GPIO lines and a UART. trXEnterKernelParam ties them together with
 * their entry counts and two callbacks, and is the one structure that reaches the other tables.
 * Everything but the stacks is fixed at compile time, so the tables are complete before any
 * constructor or task runs.
 */
#include "Modules/Config_netX.h"

#include "NetX/NetX5x/Modules/Init_rcX.h"

namespace sysfw {

namespace {
// Size in bytes of a task stack, also given to the SYSTIMER interrupt, which runs in task mode. As
// a multiple of 8 it keeps the start of each row of the array below aligned to 8.
constexpr UNS32 STACK = 4096;
alignas(8) UNS08 aubStaticStacks[7][STACK];
}  // namespace

// Token equal to priority, no parameter.
constinit const RX_STATIC_TASK_T atrXStaticTasks[7] = {
    {"QDX_Task_250", 8, 8, aubStaticStacks[0], STACK, QDX_Task_250us, nullptr},
    {"QDX Task 500", 9, 9, aubStaticStacks[1], STACK, QDX_Task_500us, nullptr},
    {"QDX Task 1000", 10, 10, aubStaticStacks[2], STACK, QDX_Task_1ms, nullptr},
    {"QDX Task 5000", 11, 11, aubStaticStacks[3], STACK, QDX_Task_5ms, nullptr},
    {"QDX Task 10000", 12, 12, aubStaticStacks[4], STACK, QDX_Task_10ms, nullptr},
    {"QDX Task 100000", 13, 13, aubStaticStacks[5], STACK, QDX_Task_100ms, nullptr},
    {"QDX Start Task", 14, 14, aubStaticStacks[6], STACK, QDX_Start_Task, nullptr},
};

// Timer numbers 2, 5 and 6 are GPIO counters 0, 3 and 4.
constexpr RX_HWTIMER_SET_T atrXHwTim[4] = {
    {"SYSTIMER", 0, 1000, 1, RX_TIM_CONTINUOUS, 0, 0},
    {"QDX_Timer", 2, 250, 1, RX_TIM_CONTINUOUS, 0, 0},
    {"QDX_MessTimer", 5, 500, 0, RX_TIM_CONTINUOUS, 0, 0},
    {"QDX_SpiTimer", 6, 125, 0, RX_TIM_CONTINUOUS, 0, 0},
};

// Rising edge, automatic end of interrupt, not re-entrant; the last five belong to the bus option.
constexpr RX_INTERRUPT_SET_T atrXInt[7] = {
    {"SYSTIMER", 1, 25, RX_INT_MODE_TASK, 6, STACK, 1, 1, 0}, {"QDX_Timer", 3, 29, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},
    {"OPT_Com0", 17, 20, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},     {"VRN_Com1", 18, 21, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},
    {"VRN_Msync1", 22, 22, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},   {"ETC_Msync0", 21, 23, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},
    {"ETC_Wdg", 28, 24, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},
};

namespace {
// The helpers leave the last three fields at 0; a line that needs another value there, such as
// GPIO_BA1, is written out in full.
constexpr RX_GPIO_SET_T In(const char* sz, UNS32 n) { return {sz, n, RX_GPIO_IN, 0, 0, 0}; }
constexpr RX_GPIO_SET_T Out(const char* sz, UNS32 n) { return {sz, n, RX_GPIO_OUT, 0, 0, 0}; }
// Captures counter 0 at each rising edge of the line.
constexpr RX_GPIO_SET_T Capture(const char* sz, UNS32 n) { return {sz, n, RX_GPIO_IN_CAPTURE, 0, 0, 0}; }
}  // namespace

// Rows stand in line order, so the index equals the line number. The pulse-width row depends on
// QDX_SpiTimer: 12,500 ticks for 125 µs are 100 per µs, so 6250 is half a period and must follow a
// change of that timer.
constexpr RX_GPIO_SET_T atrXGpio[32] = {
    In("GPIO_FPGA_IO1", 0),
    In("GPIO_BE3_1", 1),
    Out("GPIO_X20_SPI_CS", 2),
    In("GPIO_BE3_INV1", 3),
    In("GPIO_BE3_INV2", 4),
    In("GPIO_BE3_2", 5),
    Out("GPIO_MP1", 6),
    In("GPIO_BE2_1", 7),
    // Pulse-width output of counter 4: toggles every 62.5 µs with its 12,500-tick period.
    {"GPIO_TAKT_625", 8, RX_GPIO_OUT_PWM, 0, 4, 6250},
    In("GPIO_BE1_1", 9),
    In("GPIO_BE2_2", 10),
    In("GPIO_BE1_2", 11),
    In("GPIO_FPGA_IO2", 12),
    In("GPIO_13", 13),
    In("GPIO_14", 14),
    In("GPIO_15", 15),
    In("GPIO_UART1_RXD", 16),
    Out("GPIO_UART1_TXD", 17),
    Out("GPIO_ERR_LED", 18),
    In("GPIO_FPGA_IO5", 19),
    Out("GPIO_BA2", 20),
    In("GPIO_FPGA_IO6", 21),
    In("GPIO_CAN_SYNC_I", 22),
    Out("GPIO_CAN_SYNC_O", 23),
    In("GPIO_SYNC_2B_I", 24),
    Out("GPIO_SYNC_2B_O", 25),
    Capture("GPIO_TAKT_250_1", 26),
    Out("GPIO_BA3", 27),
    {"GPIO_BA1", 28, RX_GPIO_OUT, 1, 0, 0},
    Capture("GPIO_SYNC_LATCH", 29),
    Out("GPIO_RUN_LED", 30),
    Capture("GPIO_T250", 31),
};

namespace {
constexpr RX_UART_SET_T atrXUart[1] = {{"USBIO", 0, 19200}};
}

// The counts 7, 4, 7, 1 and 32 are written by hand and must match the array sizes: a row added
// without raising its count is not announced to the kernel.
constinit const RX_ENTERKERNEL_PARAM_T trXEnterKernelParam = {
    100'000'000,
    {1, 350},
    atrXStaticTasks,
    7,
    {atrXHwTim, 4, atrXInt, 7},
    {atrXUart, 1, atrXGpio, 32, 1},
    InitializeSysVolume,
    EarlyCallback,
    0,
    0,
    0,
};

}  // namespace sysfw
