#!/bin/sh
# tools/netx_lib_check.py on small ARM926EJ-S libraries: one that needs only
# the platform layer's API, lwIP and the compiler's runtime passes and lists
# them; one that needs the heap, printf, exception and RTTI support and a
# simulator function is refused with each reason.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
lwip=/usr/lib/i386-linux-gnu/liblwip.so
if ! command -v arm-none-eabi-g++ >/dev/null 2>&1 || [ ! -f "$lwip" ]; then
  echo "skipped: arm-none-eabi-g++ or lwIP's library missing (tools/setup.sh installs them)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cc() { arm-none-eabi-g++ -std=c++20 -mcpu=arm926ej-s -marm -mfloat-abi=soft -O2 -fno-rtti -c "$@"; }
check() { python3 "$root/tools/netx_lib_check.py" "$1" --platform "$root/platform/include/platform" --lwip-library "$lwip"; }

cat >"$dir/good.cpp" <<'X'
#include <cstring>
#include "platform/rcx/rX.h"
#include "platform/netx51/asic.h"
extern "C" void lwip_init(void);
unsigned long Ticks(char* d, const char* s, int n) {
  std::memcpy(d, s, static_cast<unsigned>(n));
  lwip_init();
  netx51::NX51_DisableInterrupts();
  return rX_SysGetSystemTicks() / static_cast<unsigned>(n);
}
X
cc -fno-exceptions -DDRIVE_TARGET=1 -I"$root/platform/include" -I"$root/common/include" -I"$root" "$dir/good.cpp" -o "$dir/good.o"
arm-none-eabi-ar qc "$dir/libgood.a" "$dir/good.o"
check "$dir/libgood.a" >"$dir/good.out" || { echo "a sound library was refused"; cat "$dir/good.out"; exit 1; }
grep -q "the platform layer's API (2): .*rX_SysGetSystemTicks()" "$dir/good.out" || { cat "$dir/good.out"; exit 1; }
grep -q "netx51::NX51_DisableInterrupts()" "$dir/good.out" || { cat "$dir/good.out"; exit 1; }
grep -q "lwIP (1): lwip_init" "$dir/good.out" || { cat "$dir/good.out"; exit 1; }
grep -q "the compiler's runtime (2): __aeabi_uidiv, memcpy" "$dir/good.out" || { cat "$dir/good.out"; exit 1; }

cat >"$dir/bad.cpp" <<'X'
#include <cstdio>
#include <cstdlib>
namespace sim { void Poke(int); }
void* pvKept;
struct Base { virtual ~Base(); };
struct Derived : Base {};
int Bad(int n, Base* b) {
  pvKept = std::malloc(static_cast<unsigned>(n));
  std::printf("%d\n", n);
  sim::Poke(n);
  if (n < 0) throw n;
  if (n > 100) std::free(pvKept);
  return dynamic_cast<Derived*>(b) != nullptr;
}
X
arm-none-eabi-g++ -std=c++20 -mcpu=arm926ej-s -marm -mfloat-abi=soft -O2 -c "$dir/bad.cpp" -o "$dir/bad.o"
arm-none-eabi-ar qc "$dir/libbad.a" "$dir/bad.o"
if check "$dir/libbad.a" >"$dir/bad.out" 2>&1; then echo "a library with host symbols passed"; cat "$dir/bad.out"; exit 1; fi
for want in "malloc   <- heap" "free   <- heap" "printf   <- printf" "__cxa_throw   <- exception support" \
            "__dynamic_cast   <- RTTI" "sim::Poke(int)   <- the simulator"; do
  grep -qF "$want" "$dir/bad.out" || { echo "not refused as expected: $want"; cat "$dir/bad.out"; exit 1; }
done
echo "netx_lib_check: a sound library passes, the heap, printf, exceptions, RTTI and the simulator are refused"
