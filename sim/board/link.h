// The board around the SPI block link: the chip selects of the netX SPI unit
// (ctlfw through the unit's own select output, the safety processors through
// HIF PIO lines 32 and 34, the drive EEPROM through line 2 of the SQI PIO,
// each active low and pulled up on the board), the netX's serial flash on
// the unit's select output 1 beside ctlfw (the unit clocks the flash with
// the clock idle low, ctlfw's link with it idle high; each sees only its
// own), the drive EEPROM (kept as drive_eeprom.bin in the state folder), the safety card's processors, the
// bus-sync latch source on netX GPIO 29, and the link's waveform signals.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/parts/drive_eeprom.h"
#include "sim/parts/safety_card.h"
#include "sim/parts/serial_flash.h"
#include "sim/core/scheduler.h"
#include "sim/core/spi_peer.h"
#include "sim/netx/gpio.h"
#include "sim/util/json.h"

namespace sim {

class Board;
class NetxChip;

// Latch pulses (1 µs high) on a netX input every period, with a bounded
// jitter of each edge and optional dropouts (every n-th pulse missing).
class BusSyncSource {
 public:
  BusSyncSource(Scheduler& s, NetxGpio& gpio, int line) : m_sched(s), m_gpio(gpio), m_line(line) {}
  // period on the master's clock, which runs ppm fast (negative: slow).
  void Start(Time first, Time period, Time jitter = 0, std::uint32_t dropEvery = 0, std::int32_t ppm = 0);
  void Stop();
  bool Running() const { return m_event != 0; }
  std::uint64_t latches = 0, dropped = 0;

 private:
  void Pulse();
  Scheduler& m_sched;
  NetxGpio& m_gpio;
  int m_line;
  Time m_next = 0, m_period = 0, m_jitter = 0;
  std::uint32_t m_dropEvery = 0, m_count = 0;
  std::uint64_t m_rng = 0x2545F4914F6CDD1Dull;
  Scheduler::EventId m_event = 0;
};

class LinkWiring {
 public:
  explicit LinkWiring(Board& board);
  void PowerOn();
  // Writes the drive EEPROM's image: "" when done, else why not.
  std::string SaveState();
  // Writes the serial flash's image when it changed.
  std::string SaveSysFlash();
  // Saves the flash of safety processor i (0 P3, 1 P4).
  std::string SaveSafetyFlash(int i);
  void Report(Json& j);
  // The peer on the ctlfw chip select (the STM32's SPI1 once it is on the board).
  SpiPeer* ctlPeer = nullptr;

  DriveEeprom eeprom;
  SerialNorFlash sysFlash;
  ImageRead sysFlashImage;  // how the serial flash's image was read
  std::unique_ptr<SafetyProcessor> p3, p4;
  ImageRead safetyFlashImage[2];  // how the safety processors' flash images were read
  BusSyncSource busSync;
  bool eepromFromFile = false;
  ImageRead eepromImage;  // how the drive EEPROM's image was read

 private:
  SpiPeer* Selected();
  void ChipSelectsChanged();
  Board& m_board;
  NetxChip* m_nx;  // the board's netX (there for the wiring's life)
  bool FlashClocking() const;
  bool m_csSeep = false, m_csFlash = false;
  int m_vcdCs[4] = {-1, -1, -1, -1};
  std::uint32_t m_csLevels = 0;
};

}  // namespace sim
