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
// its sensors (docs/drive_eeprom.md lists them with their readers). ctlfw
// reads them as the elements of P-0-1292.
struct FactoryWord {
  int word;
  std::uint16_t value;
};
inline constexpr FactoryWord kFactoryWords[] = {
    {18, 10195},  // current-sensor scale at 8 kHz PWM: the ADC gains x word / 32768 (+-400 A sensors, S-0-0110 = 400 A)
    {19, 5098},   // rated current at 8 kHz, same unit (200 A of 400 A)
    {21, 10000},  // DC-link divider full scale in 0.1 V (1000 V); half of it is the voltage reference (500 V)
    {22, 0x0000},  // bit 7 clear: no DC factor of the power-unit I2t model
    {23, 10195},   // 4 kHz: current-sensor scale
    {24, 5098},    // 4 kHz: rated current
    {26, 60},      // I2t time at 8 kHz
    {27, 7500},    // DC-link limit of the generator current reduction, 0.1 V (750 V)
    {28, 0x0A0A},  // frequency limits of the DC factor, 8 kHz (high byte) and 4 kHz
    {35, 60},      // I2t time at 4 kHz
    {36, 60},      // DC time at 4 kHz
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
