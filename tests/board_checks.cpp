// Linked into every test program: a board that ends after its firmware
// accessed a register offset the peripheral models do not implement, or
// with a plain cell whose word is not what its model reads, or with an ADC
// input code the board keeps that is not what the plant gives, fails the
// test it ran in.
#include <gtest/gtest.h>

#include "sim/board/board.h"

namespace {

const bool kInstalled = [] {
  sim::Board::onEnd = [](const sim::Board& board) {
    for (const sim::UnknownAccess& u : board.UnknownRegisterAccesses())
      ADD_FAILURE() << "unknown register access: " << u.peripheral << " offset 0x" << std::hex << u.offset << std::dec
                    << ", " << u.reads << " reads, " << u.writes << " writes";
    for (sim::Bus* bus : {board.netx ? &board.netx->bus : nullptr, board.stm ? &board.stm->bus : nullptr})
      if (bus)
        for (const std::string& astray : bus->PlainCellsAstray()) ADD_FAILURE() << "plain cell astray: " << astray;
    for (const std::string& astray : board.AdcCodesAstray()) ADD_FAILURE() << "ADC code astray: " << astray;
  };
  return true;
}();

}  // namespace
