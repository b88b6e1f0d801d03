// lwIP's compiler and processor port for the netX 51's ARM926EJ-S (target
// build): little-endian, the C library's fixed-width types, no printing.
#pragma once
#include <stdint.h>

#define BYTE_ORDER LITTLE_ENDIAN
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x) \
  do {                          \
  } while (0)
#define LWIP_PROVIDE_ERRNO 1
// The value sys_arch_protect returns: the interrupt masks it saved.
typedef uint32_t sys_prot_t;
