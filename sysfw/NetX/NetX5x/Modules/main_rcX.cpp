/*
 * Enters the kernel and idles should that call ever return.
 */
#include "Modules/Config_netX.h"
#include "platform/wait.h"

namespace sysfw {

int main() {
  rX_SysEnterKernelExt(&trXEnterKernelParam);
  for (;;) Platform_WaitHook();
}

}  // namespace sysfw
