// Host side of the Cortex-M4 mask instructions, the memory monitor's view of
// ctlfw's RAM and the boot-monitor region.
#include "platform/stm32f4/core.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/core/cortexm4.h"

// ctlfw's RAM image (weak: a binary without ctlfw has none).
extern "C" char __start_ctlfw_data[] __attribute__((weak));
extern "C" char __stop_ctlfw_data[] __attribute__((weak));
extern "C" char __start_ctlfw_bss[] __attribute__((weak));
extern "C" char __stop_ctlfw_bss[] __attribute__((weak));

namespace stm32f4 {

static sim::CortexM4* Core() { return sim::CurrentCortexM4(); }

void DisableIrq() {
  if (auto* c = Core()) c->SetPrimask(true);
}
void EnableIrq() {
  if (auto* c = Core()) {
    c->SetPrimask(false);
    c->Poll();
  }
}
UNS32 GetPrimask() {
  auto* c = Core();
  return c && c->Primask() ? 1u : 0u;
}
void SetPrimask(UNS32 v) {
  if (auto* c = Core()) {
    c->SetPrimask(v & 1u);
    c->Poll();
  }
}

namespace {

// The byte at a monitor offset: the data section first, then .bss.
char* MonitorByte(UNS32 ulOffset) {
  if (!__start_ctlfw_data || !__start_ctlfw_bss) return nullptr;
  // The linker's start and stop symbols bound one section each.
  // cppcheck-suppress comparePointers
  const UNS32 data = static_cast<UNS32>(__stop_ctlfw_data - __start_ctlfw_data);
  // cppcheck-suppress comparePointers
  const UNS32 bss = static_cast<UNS32>(__stop_ctlfw_bss - __start_ctlfw_bss);
  if (ulOffset < data) return __start_ctlfw_data + ulOffset;
  if (ulOffset - data < bss) return __start_ctlfw_bss + (ulOffset - data);
  return nullptr;
}

const UNS32* pulBootMonitorRegion = nullptr;

}  // namespace

// The image holds the sanitizer's red zones between globals: the monitor
// reads and writes them as the chip's RAM would.
__attribute__((no_sanitize("address"))) bool MonitorReadHalf(UNS32 ulOffset, UNS16* puwValue) {
  volatile char* const lo = MonitorByte(ulOffset);
  volatile char* const hi = ulOffset < 0xFFFFFFFFu ? MonitorByte(ulOffset + 1) : nullptr;
  if (!lo || !hi) return false;
  *puwValue = static_cast<UNS16>(static_cast<unsigned char>(*lo) | (static_cast<unsigned char>(*hi) << 8));
  return true;
}

__attribute__((no_sanitize("address"))) bool MonitorWriteHalf(UNS32 ulOffset, UNS16 uwValue) {
  volatile char* const lo = MonitorByte(ulOffset);
  volatile char* const hi = ulOffset < 0xFFFFFFFFu ? MonitorByte(ulOffset + 1) : nullptr;
  if (!lo || !hi) return false;
  *lo = static_cast<char>(uwValue & 0xFFu);
  *hi = static_cast<char>(uwValue >> 8);
  return true;
}

const UNS32* BootMonitorRegion() { return pulBootMonitorRegion; }
void SetBootMonitorRegion(const UNS32* pulRegion) { pulBootMonitorRegion = pulRegion; }

}  // namespace stm32f4
