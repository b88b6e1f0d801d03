// A frame as a master cuts it for Ethernet over the mailbox: fragments of
// `piece` bytes (a multiple of 32), each a mailbox behind its two header
// words (the first with the frame's size in 32-byte units, the others with
// their offset).
#pragma once
#include <cstdint>
#include <vector>

#include "tests/drivers/eth_frames.h"

namespace eth_test {

inline std::vector<Bytes> EoeFragments(const Bytes& frame, std::size_t piece = 768, std::uint8_t frameNo = 1) {
  std::vector<Bytes> out;
  const auto units = std::uint8_t((frame.size() + 31) / 32);
  std::uint8_t no = 0;
  for (std::size_t at = 0; at < frame.size(); at += piece, ++no) {
    const bool last = at + piece >= frame.size();
    const std::uint16_t w2 = W2(no, no == 0 ? units : std::uint8_t(at / 32), frameNo);
    out.push_back(Fragment(W1(0, last), w2, Part(frame, at, piece)));
  }
  return out;
}

}  // namespace eth_test
