// Linked into every test program: a board that ends after its firmware
// accessed a register offset the peripheral models do not implement fails
// the test it ran in.
#include <gtest/gtest.h>

#include "sim/board/board.h"

namespace {

const bool kInstalled = [] {
  sim::Board::onEnd = [](const sim::Board& board) {
    for (const sim::UnknownAccess& u : board.UnknownRegisterAccesses())
      ADD_FAILURE() << "unknown register access: " << u.peripheral << " offset 0x" << std::hex << u.offset << std::dec
                    << ", " << u.reads << " reads, " << u.writes << " writes";
  };
  return true;
}();

}  // namespace
