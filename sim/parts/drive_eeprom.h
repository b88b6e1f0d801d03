// The power unit's device EEPROM: 64 words of 16 bits behind the three-wire
// serial protocol (chip select active high; start bit, 2-bit opcode, 6-bit
// word address; reads continue into the following words while clocked).
// Writes need the write-enable latch (EWEN) and take their programming time
// after the chip select falls; a command that starts while the device is
// still programming is ignored. The latch is clear at power-on.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/board/state_folder.h"
#include "sim/core/scheduler.h"
#include "sim/core/spi_peer.h"

namespace sim {

// The power unit's words of a factory-new board, fitted to the plant and
// its sensors. ctlfw reads them as the elements of P-0-1292, whose two
// lengths come first: element n is word n - 2. sysfw's start sequence takes
// the inverter's ratings from words 16-18, its Diagnostic module the enable
// type from word 20, the DC-bus supervision the voltage class from word 25.
struct FactoryWord {
  int word;
  std::uint16_t value;
};
inline constexpr FactoryWord kFactoryWords[] = {
    {16, 10196},   // 8 kHz PWM: current-sensor scale, the ADC gains x word / 32768 (+-400 A sensors, S-0-0110 = 400 A),
                   // and the unit of word 17: the rated current is word 17 / word 16 of the peak current
    {17, 5098},    // 8 kHz: rated current in the unit of word 16 (200 A of 400 A)
    {18, 400},     // 8 kHz: inverter peak current in A (S-0-0110 = 100 x word)
    {19, 10000},   // DC-link divider full scale in 0.1 V (1000 V); half of it is the voltage reference (500 V)
    {20, 0x8200},  // bit 15: thermal data present (the junction model runs); bit 9: two-channel power-stage
                   // enable; bit 8 clear: no 4 kHz ratings for the start sequence; bit 7 clear: no DC factor
                   // of the power-unit I2t model
    {21, 10195},   // 4 kHz: current-sensor scale
    {22, 5098},    // 4 kHz: rated current
    {24, 60},      // I2t time at 8 kHz
    {25, 8160},    // voltage class of the 600 V link (minimum 385 V); DC-link limit of the generator current
                   // reduction, 0.1 V (816 V)
    {26, 0x0A0A},  // frequency limits of the DC factor, 8 kHz (high byte) and 4 kHz
    {30, 0x960A},  // junction limit 150 degC (high byte), threshold voltage 1.0 V in 0.1 V
    {31, 15},      // on-resistance 2 mOhm in 0.2 mOhm x 1.5 (the phase-current unit, below)
    {33, 60},      // I2t time at 4 kHz
    {34, 60},      // DC time at 4 kHz
    {36, 60},      // DC time at 8 kHz
    // P-0-1293 (words 39-50, its elements 2-13 behind its two lengths:
    // element n is word 37 + n): the thermal model's nodes; elements 4-7
    // (words 41-44) keep the current controller's tuning. Node values count
    // 0.1 degC / 512; the loss P counts 4 W with the phase current in units
    // of the inverter's peak current / 16384, but ctlfw's phase samples
    // count it / 10923 (the current loop's dq values, 1.5 x the phase
    // sample, count it / 16384): P counts 6 W, and the on-resistance and
    // the heating terms carry the factor 1.5. A node's resistance is
    // heating / (decay x 30720) K/W, its time constant 1024 / decay ms
    // (junction) or 65536 / decay ms (case).
    {39, 33},      // case node decay: 2.0 s
    {40, 50688},   // case node heating: 0.05 K/W
    {45, 20},      // junction node decay: 51 ms
    {46, 61440},   // junction node heating: 0.1 K/W
    {47, 615},     // direct term: 0.02 K/W
    {48, 0x0001},  // bit 0: the thermal data are valid
    {49, 1},       // switching loss: a forward voltage of word x 104 / 65536 x the link (0.1 V), 0.095 V at 600 V
};

class DriveEeprom : public SpiPeer {
 public:
  static constexpr int kWords = 64;
  static constexpr int kChecksumWord = 38;
  explicit DriveEeprom(Scheduler& s);

  void PowerOn();
  void Select(bool on) override;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;

  // Content as stored in the state folder (128 bytes, words little-endian).
  // A missing file, one refused for its size, or factoryNew leave the
  // factory image. Save: "" when done, else why not.
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path) const;
  // A factory-new board's content: manufacturer data with a valid checksum,
  // no fault counts, no operating hours.
  static std::array<std::uint16_t, kWords> FactoryImage();

  std::array<std::uint16_t, kWords> words{};
  Time writeTime = Ms(4);
  bool WriteEnabled() const { return m_ewen; }
  bool Programming() const { return m_sched.Now() < m_busyUntil; }
  std::uint64_t commands = 0, wordWrites = 0, ignored = 0;

 private:
  enum class State { kIdle, kOpcode, kAddress, kRead, kWriteData, kDone, kIgnore };
  bool Clock(bool di);  // one clock: returns DO after the edge
  void Execute();

  Scheduler& m_sched;
  bool m_selected = false, m_ewen = false;
  State m_state = State::kIdle;
  int m_count = 0;
  std::uint32_t m_op = 0, m_addr = 0, m_data = 0;
  std::uint16_t m_shift = 0;
  bool m_do = true;
  bool m_pendingWrite = false;
  std::uint32_t m_pendingOp = 0;
  Time m_busyUntil = 0;
};

}  // namespace sim
