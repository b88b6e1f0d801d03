// The kernel configuration handed to the kernel at start.
#pragma once
#include "platform/rcx/rX.h"

namespace sysfw {

extern const RX_ENTERKERNEL_PARAM_T trXEnterKernelParam;
extern const RX_STATIC_TASK_T atrXStaticTasks[7];
extern const RX_HWTIMER_SET_T atrXHwTim[4];
extern const RX_INTERRUPT_SET_T atrXInt[7];
extern const RX_GPIO_SET_T atrXGpio[32];

int main();

}  // namespace sysfw
