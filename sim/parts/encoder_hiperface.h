// A Hiperface encoder on the RS-485 parameter channel (USART3 through the
// transceiver on PD8/PD9, transmit enable PD14) and its 8 V supply (PD13):
// it takes a frame (address, command, the command's parameter bytes and
// data, XOR checksum) at 9600 baud 8E1 and answers after its latency with
// address, command echo (bit 7 set on an error), the answer bytes and the
// checksum. Position with 32 steps per sine period, type label, serial
// number, data fields with status (size code), access code and free
// memory, and the position setting; after the supply rises it answers only
// once its power-up time has passed. Unpowered it is silent.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/state_folder.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/stm32/usart.h"

namespace sim {

enum class HiperfaceFault {
  None,
  Checksum,   // the next answer carries a wrong checksum
  Parity,     // a bit of the next answer is flipped on the line (its parity wrong)
  Silence,    // no answers from now on
  ErrorEcho,  // the next answer reports an error (echo with bit 7)
  SlowStart,  // the power-up time is 2 s from now on
};
bool ParseHiperfaceFault(const std::string& s, HiperfaceFault& f);

struct HiperfaceConfig {
  std::uint8_t typeCode = 0x27;    // multiturn, 1024 periods (32768 steps per turn)
  std::uint8_t memoryCode = 0x18;  // 16 * 24 - 128 = 256 bytes of data fields
  std::uint8_t accessCode = 0x55;  // the delivery value
  std::string serial = "123456789";
  Time powerUp = Ms(500);
  Time latency = Us(800);  // end of the command to the answer's start bit
  Time bitTime = 0;        // 0: 9600 baud
};

class HiperfaceEncoder {
 public:
  static constexpr int kFields = 16, kFieldBytes = 128;
  struct Field {
    bool exists = false;
    std::uint8_t status = 0;  // bits 0-2: size code (16 * (code + 1) bytes)
    std::uint8_t access = 0;
    std::array<std::uint8_t, kFieldBytes> data{};
  };

  // angle: the encoder shaft's angle (radians, unwrapped) at a time; send:
  // a character onto the line towards the master.
  HiperfaceEncoder(Scheduler& s, HiperfaceConfig c, std::function<double(Time)> angle,
                   std::function<void(const UartChar&)> send);
  // A character from the master (the line in its direction), at its stop bit.
  void Receive(const UartChar& c);
  void Supply(bool on);
  bool Powered() const { return m_powered; }
  void SetFault(HiperfaceFault f) { m_fault = f; }
  HiperfaceFault Fault() const { return m_fault; }

  const HiperfaceConfig& Config() const { return m_c; }
  // Steps per turn and the turns told apart.
  std::uint32_t StepsPerTurn() const;
  std::uint32_t Turns() const;
  // The position it reports at t (its offset applied).
  std::uint32_t Position(Time t) const;
  std::array<Field, kFields>& Fields() { return m_fields; }
  int MemoryBytes() const { return 16 * m_c.memoryCode - 128; }
  int FreeBytes() const;
  int FieldCount() const;
  // Creates field nr with size code and the encoder's access code (the delivered encoder's label fields).
  void Create(int nr, std::uint8_t sizeCode, const std::vector<std::uint8_t>& bytes);

  // Data fields and position offset as kept in the state folder (fixed
  // layout, kImageBytes); Load refuses another size, Save: "" or why not.
  static constexpr std::size_t kImageBytes = 4 + kFields * (4 + kFieldBytes);
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path) const;

  // Rewrites each answer (numbered from 0) before it goes on the line: an
  // encoder that answers whatever a test wants.
  std::function<void(std::uint64_t, std::vector<std::uint8_t>&)> rewrite;

  // A character of an answer as its start bit goes onto the line (for a waveform).
  std::function<void(Time start, const UartChar&)> onLine;

  std::uint64_t commands = 0, answers = 0, refused = 0, unanswered = 0;
  Time lastCommandEnd = kNever, minGap = kNever;  // the pause between frames the master keeps
  std::uint8_t lastCommand = 0;

 private:
  void Frame();
  void Answer(std::vector<std::uint8_t> a);
  void SendNext();
  void NextChar(Time start);
  int Expected() const;
  Scheduler& m_sched;
  HiperfaceConfig m_c;
  std::function<double(Time)> m_angle;
  std::function<void(const UartChar&)> m_send;
  HiperfaceFault m_fault = HiperfaceFault::None;
  std::array<Field, kFields> m_fields{}, m_delivered{};
  std::uint32_t m_offset = 0;
  bool m_powered = false;
  Time m_poweredAt = 0, m_lastChar = kNever, m_frameStart = kNever;
  std::uint8_t m_lastError = 0;
  std::vector<std::uint8_t> m_rx, m_tx;
  std::size_t m_txAt = 0;
  UartChar m_char;  // the character on the line
  bool m_rxBroken = false;
  Scheduler::EventId m_txEvent = 0;
};

// The delivered state of the label variant: a motor type label for the
// board's motor in fields 1 (XOR) and 4-8 (CRC-16, field badField's wrong),
// with small fields 0, 2, 3, 9 and 10 beside them (eleven fields).
void HiperfaceMotorLabel(HiperfaceEncoder& e, int badField = 0);

}  // namespace sim
