// The link's control blocks as ctlfw's SPI1 receives them: the input is a
// run of 32-byte blocks (16 half-words, little-endian in the file) that a
// master sends one per 62.5 us slot, cycling through the input as sysfw
// repeats its blocks until they are answered: twice, and for at least 5 ms
// (a command's answer comes about 2.75 ms after its block). ctlfw runs alone on the
// board (no netX); each block goes over the wire most significant byte first,
// as the netX SPI unit clocks it, through SPI1 and its DMA into the link
// slave, the real-time block's control and synchronisation words, the service
// blocks and the command server.
//
// Input layout: block k at bytes 32k..32k+31 (at most 64 blocks; a short last
// block is padded with zeros); half-word 0 is the block's control word
// (block number bits 0-3, status block wanted back bits 12-15).
//
// The board is made once per process, its traction supply off (the DC link
// stays uncharged: no input moves the motor or heats the stage). Each input
// powers it on: the power-on restores ctlfw's globals and resets the chip's
// peripherals; the area the program keeps over a reset (its fault record)
// goes back to its power-on content as well, so no input sees what the one
// before left.
#include <algorithm>
#include <array>
#include <cstdint>

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "sim/board/board.h"

namespace {

sim::Board* g_board = nullptr;
ctlfw::ST_PROTECTED g_kept{};

}  // namespace

// Before any input (and before the program first runs): the board, the kept area as loaded.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.withNetx = false;
  cfg.supplyOn = false;
  g_board = new sim::Board(cfg);
  g_kept = ctlfw::stProtected;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBlockBytes = 32, kMaxBlocks = 64;
  constexpr sim::Time kSlot = sim::Ns(62500);
  constexpr int kLeastTransfers = 80;  // 5 ms
  const std::size_t blocks = std::min((size + kBlockBytes - 1) / kBlockBytes, kMaxBlocks);
  if (blocks == 0) return 0;
  const int kTransfers = std::max(kLeastTransfers, int(2 * blocks));

  sim::Board* board = g_board;
  ctlfw::stProtected = g_kept;
  board->PowerOn();
  // The slave joins the link in its first 62.5 us slice.
  board->RunFor(sim::Ms(1));
  std::array<std::uint8_t, kBlockBytes> mosi{}, miso{};
  for (int t = 0; t < kTransfers; ++t) {
    const std::size_t k = std::size_t(t) % blocks;
    mosi.fill(0);
    for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
      const std::size_t at = k * kBlockBytes + 2 * i;
      const std::uint8_t lo = at < size ? data[at] : 0;
      const std::uint8_t hi = at + 1 < size ? data[at + 1] : 0;
      mosi[2 * i] = hi;
      mosi[2 * i + 1] = lo;
    }
    board->stm->spi1.Select(true);
    board->stm->spi1.Exchange(mosi.data(), miso.data(), kBlockBytes, false);
    board->stm->spi1.Select(false);
    board->RunFor(kSlot);
  }
  return 0;
}
