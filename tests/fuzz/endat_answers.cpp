// An EnDat encoder's answers as ctlfw's driver reads them on SPI3: the input
// sets the encoder's resolution, a line fault and words of its memory areas
// (the manufacturer parameters the driver's initialisation reads: position
// bits, encoder type, periods, steps per turn and turns, serial number, OEM
// sections), so the encoder answers with correct CRCs whatever it claims.
// The driver runs its initialisation dialogue, cyclic position frames and a
// single position read on the simulated STM32F4, bit by bit on the line.
//
// Input layout:
//   0   u8  steps per turn 2^(1 + b % 30)
//   1   u8  turns told apart 2^(b % 17) (0: singleturn)
//   2   u8  line fault (b % 7: none, crc, crc-always, error-bit, no-answer, late-start, wrong-echo)
//   3.. 4-byte patches: area selection code, word, value (u16 little-endian); at most 64
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "sim/board/encoder_endat.h"
#include "sim/core/image.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/endat_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3, kPatchBytes = 4, kMaxPatches = 64;
  constexpr sim::EndatFault kFaults[] = {
      sim::EndatFault::None,     sim::EndatFault::CrcOnce,   sim::EndatFault::CrcAlways, sim::EndatFault::ErrorBit,
      sim::EndatFault::NoAnswer, sim::EndatFault::LateStart, sim::EndatFault::WrongEcho};
  if (size < kHead) return 0;
  sim::RestoreImage("ctlfw");
  sim::EndatConfig cfg;
  cfg.singleBits = 1 + data[0] % 30;
  cfg.multiBits = data[1] % 17;
  sim::Scheduler s;
  sim::Stm32Chip chip(s, "ctlfw");
  const double turns = 3.25;
  auto peer = std::make_unique<sim::EndatEncoder>(cfg, [turns](sim::Time) { return turns * 2 * M_PI; });
  peer->SetFault(kFaults[data[2] % 7]);
  for (std::size_t at = kHead, n = 0; at + kPatchBytes <= size && n < kMaxPatches; at += kPatchBytes, ++n)
    peer->Area(data[at])[data[at + 1]] = static_cast<std::uint16_t>(data[at + 2] | (data[at + 3] << 8));
  chip.spi3.Attach(peer.get());

  std::array<sim::CortexM4::Handler, 98> table{};
  endat_chip::SetHandlers(table);
  ctlfw_test::RunOnChip(
      s, chip, table,
      [&s] {
        endat_chip::Start();
        int ms1 = 0;
        endat_chip::Slot(s, ctlfw::AWG_INIT, nullptr, 3000, ms1);
        endat_chip::Run(s, 5, ms1);
        UNS64 pos = 0;
        endat_chip::Slot(s, ctlfw::AWG_POS, &pos, 100, ms1);
      },
      sim::Seconds(10));
  chip.spi3.Attach(nullptr);
  return 0;
}
