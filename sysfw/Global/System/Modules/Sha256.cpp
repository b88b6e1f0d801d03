/*
 * Computes a SHA-256 digest over data that may arrive in pieces of any length. Sha256Start loads
 * the initial state, Sha256Add gathers bytes in the context's block and runs Compress whenever 64
 * are there, and Sha256End pads, compresses the rest, writes the digest and zeroes the context.
 * The running state lives in the caller's ST_SHA256, so separate contexts do not disturb each
 * other, and a context needs Sha256Start again before its next message.
 */
#include "Global/System/Modules/Sha256.h"

#include <cstring>

namespace sysfw {

namespace {

constexpr UNS32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr UNS32 H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31, since a shift by 32 is undefined.
constexpr UNS32 Rotr(UNS32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }

void Compress(ST_SHA256* pst) {
  UNS32 w[64];
  for (unsigned i = 0; i < 16; i++) {
    const UNS08* p = pst->aubBlock + 4 * i;
    // Big-endian whatever the CPU's byte order: 61 62 63 80 becomes 0x61626380.
    w[i] = UNS32(p[0]) << 24 | UNS32(p[1]) << 16 | UNS32(p[2]) << 8 | UNS32(p[3]);
  }
  for (unsigned i = 16; i < 64; i++) {
    const UNS32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const UNS32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  UNS32 v[8];
  std::memcpy(v, pst->aulState, sizeof(v));
  for (unsigned i = 0; i < 64; i++) {
    const UNS32 s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    const UNS32 ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const UNS32 t1 = v[7] + s1 + ch + K[i] + w[i];
    const UNS32 s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    const UNS32 maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const UNS32 t2 = s0 + maj;
    // From v[7] down, so that each word is copied before it is overwritten.
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (unsigned i = 0; i < 8; i++) pst->aulState[i] += v[i];
}

}  // namespace

void Sha256Start(ST_SHA256* pst) {
  std::memcpy(pst->aulState, H0, sizeof(H0));
  pst->ulBitsLow = 0;
  pst->ulBitsHigh = 0;
  pst->ulFill = 0;
}

void Sha256Add(ST_SHA256* pst, const UNS08* pub, UNS32 ulLen) {
  for (UNS32 i = 0; i < ulLen; i++) {
    pst->aubBlock[pst->ulFill++] = pub[i];
    pst->ulBitsLow += 8;
    // Counts in steps of 8, so a wrap lands exactly on 0 and the carry is not missed.
    if (pst->ulBitsLow == 0) pst->ulBitsHigh++;
    if (pst->ulFill == 64) {
      Compress(pst);
      pst->ulFill = 0;
    }
  }
}

void Sha256End(ST_SHA256* pst, UNS08 aubDigest[SHA256_DIGEST_BYTES]) {
  const UNS32 ulLow = pst->ulBitsLow, ulHigh = pst->ulBitsHigh;
  // Sha256Add leaves at most 63 bytes, so this one fits.
  pst->aubBlock[pst->ulFill++] = 0x80;
  // The length needs the last 8 bytes: a 55-byte message leaves ulFill at 56 and fits, 56 bytes
  // leave 57 and take another block.
  if (pst->ulFill > 56) {
    while (pst->ulFill < 64) pst->aubBlock[pst->ulFill++] = 0;
    Compress(pst);
    pst->ulFill = 0;
  }
  while (pst->ulFill < 56) pst->aubBlock[pst->ulFill++] = 0;
  for (unsigned i = 0; i < 4; i++) {
    pst->aubBlock[56 + i] = static_cast<UNS08>(ulHigh >> (24 - 8 * i));
    pst->aubBlock[60 + i] = static_cast<UNS08>(ulLow >> (24 - 8 * i));
  }
  Compress(pst);
  for (unsigned i = 0; i < 8; i++) {
    for (unsigned b = 0; b < 4; b++) aubDigest[4 * i + b] = static_cast<UNS08>(pst->aulState[i] >> (24 - 8 * b));
  }
  std::memset(pst, 0, sizeof(*pst));
}

}  // namespace sysfw
