// Fixed-width types used throughout both programs.
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::uint8_t UNS08;
typedef std::uint16_t UNS16;
typedef std::uint32_t UNS32;
typedef std::int8_t SGN08;
typedef std::int16_t SGN16;
typedef std::int32_t SGN32;
// 64-bit members are 8-byte aligned as on ARM, also in the 32-bit host build.
typedef std::uint64_t UNS64 __attribute__((aligned(8)));
typedef std::int64_t SGN64 __attribute__((aligned(8)));
typedef double FLOAT64 __attribute__((aligned(8)));
typedef float FLOAT32;
// Booleans are 32-bit words.
typedef std::uint32_t BOOLEAN;

static_assert(sizeof(void*) == 4, "records and messages assume 32-bit pointers");
static_assert(alignof(UNS64) == 8 && alignof(SGN64) == 8);

struct DriveAlign64Check {
  UNS32 a;
  UNS64 b;
};
static_assert(sizeof(DriveAlign64Check) == 16, "64-bit members need 8-byte alignment");
