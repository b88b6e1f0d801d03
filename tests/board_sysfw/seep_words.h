// Words of the power unit's device EEPROM changed on a board, with its
// checksum; sysfw and ctlfw read them at the next power-up.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "sim/board/board.h"
#include "sim/parts/drive_eeprom.h"

namespace board_sysfw {

inline void SetSeepWords(sim::Board& board, std::initializer_list<std::pair<int, std::uint16_t>> words) {
  sim::DriveEeprom& e = board.link->eeprom;
  for (const auto& [word, value] : words) e.words[word] = value;
  std::uint32_t sum = 0;
  for (int i = 0; i < sim::DriveEeprom::kChecksumWord; ++i) sum += e.words[i];
  e.words[sim::DriveEeprom::kChecksumWord] = static_cast<std::uint16_t>(sum);
}

}  // namespace board_sysfw
