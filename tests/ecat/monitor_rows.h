// The memory monitor's rows for a client outside the drive, and what a
// refusal must leave as it was: the parameter EEPROM as the state folder
// keeps it, its RAM mirror and the RAM table of values.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "sim/board/board.h"

namespace monitor_test {

constexpr std::uint32_t kAddress = 32768 + 1378, kData = 32768 + 1379;

// What a refused access must leave as it was; the event history, where a
// refusal may be recorded, apart.
struct Kept {
  static constexpr std::size_t kHistory = 0x7000, kHistoryBytes = 802;
  std::vector<std::uint8_t> cells, mirror;
  std::vector<std::int32_t> ram;
  static Kept Of(sim::Board& b) {
    Kept k;
    k.cells = b.paramEeprom->Cells();
    std::fill_n(k.cells.begin() + kHistory, kHistoryBytes, 0);
    k.mirror.assign(sysfw::ubDbMirror, sysfw::ubDbMirror + sysfw::I2C_MIRROR_BYTES);
    for (std::uint32_t i = 0; i < sysfw::stDthPar.uwEntryCnt; ++i) {
      const sysfw::ST_DTH_DATASET& e = sysfw::stDthPar.stParBlk[i];
      k.ram.insert(k.ram.end(), std::begin(e.slData), std::end(e.slData));
    }
    return k;
  }
  bool operator==(const Kept&) const = default;
};

// Runs the board until its start-up has stopped writing the parameter
// EEPROM (no write for a second); false when it had not within 30 s.
inline bool Quiet(sim::Board& b) {
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t n = b.paramEeprom->commits;
    b.RunFor(sim::Seconds(1));
    if (b.paramEeprom->commits == n) return true;
  }
  return false;
}

// The addresses a client outside sets, with what the DataBase answers (-15
// for a read, -23 for a write) whatever the interface.
struct Row {
  const char* what;
  std::uint32_t address;
  bool write;
};
constexpr Row kRows[] = {
    {"address 0 read", 0, false},
    {"address 0 written", 0, true},
    {"the parameter EEPROM's header read", 0x10000, false},
    {"the parameter EEPROM's header written", 0x10000, true},
    {"inside the parameter EEPROM read", 0x12000, false},
    {"inside the parameter EEPROM written", 0x12000, true},
    {"the parameter EEPROM window's last word read", 0x1FFFE, false},
    {"the parameter EEPROM window's last word written", 0x1FFFE, true},
    {"the control processor's RAM written", 0x30000100, true},
    {"0xFFFFFFF0 read", 0xFFFFFFF0, false},
    {"0xFFFFFFF0 written", 0xFFFFFFF0, true},
    {"0xFFFFFFFD read", 0xFFFFFFFD, false},
    {"0xFFFFFFFE read", 0xFFFFFFFE, false},
    {"0xFFFFFFFE written", 0xFFFFFFFE, true},
    {"0xFFFFFFFF read", 0xFFFFFFFF, false},
    {"0xFFFFFFFF written", 0xFFFFFFFF, true},
};
constexpr std::uint16_t kValue = 0x1234;
inline int DbCode(const Row& r) { return r.write ? -23 : -15; }
// The Sercos error code of the refusal: -23 is the value's write
// protection, -15 the general one.
inline std::uint16_t SercosCode(const Row& r) { return r.write ? 0x7004 : 0x0009; }

}  // namespace monitor_test
