// SHA-256 (FIPS 180-4) over a byte stream, for the digests of the access
// settings; a context on the caller's stack, nothing allocated.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS32 SHA256_DIGEST_BYTES = 32;

struct ST_SHA256 {
  UNS32 aulState[8];
  UNS32 ulBitsLow, ulBitsHigh;  // message length so far, in bits
  UNS08 aubBlock[64];
  UNS32 ulFill;  // bytes in aubBlock
};

void Sha256Start(ST_SHA256* pst);
void Sha256Add(ST_SHA256* pst, const UNS08* pub, UNS32 ulLen);
void Sha256End(ST_SHA256* pst, UNS08 aubDigest[SHA256_DIGEST_BYTES]);

}  // namespace sysfw
