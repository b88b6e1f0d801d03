// The command framing the board's serial flash chips share: the select's
// falling edge starts a command, its first byte is the opcode, the next
// three bytes of an addressed command its address (wrapped to the chip's
// size), while the chip is busy only the status command gets its bytes, and
// the command runs when the select is released after at least its opcode.
// The chip keeps what each command does; this keeps only the framing.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim {

class SpiFlashFrame {
 public:
  // The opcode of the status read and the opcodes followed by an address.
  SpiFlashFrame(std::uint8_t readStatus, std::initializer_list<std::uint8_t> addressed, std::uint32_t size)
      : m_readStatus(readStatus), m_addressed(addressed), m_size(size) {}

  enum class Edge { kNone, kBegin, kEnd };
  // The select line: kBegin when a command begins, kEnd when one with at
  // least its opcode ends (the chip then runs it).
  Edge Select(bool on) {
    if (on == m_selected) return Edge::kNone;
    m_selected = on;
    if (on) {
      count = 0;
      op = 0;
      return Edge::kBegin;
    }
    return count > 0 ? Edge::kEnd : Edge::kNone;
  }
  enum class Byte { kNone, kOpcode, kBody };
  // One byte in: kOpcode for a command's first, kBody for a byte the chip
  // answers (its number in the command is count - 1), kNone otherwise.
  Byte Take(std::uint8_t in, bool busy) {
    if (!m_selected) return Byte::kNone;
    const std::uint32_t k = count++;
    if (k == 0) {
      op = in;
      addr = 0;
      return Byte::kOpcode;
    }
    if (busy && op != m_readStatus) return Byte::kNone;
    if (k <= 3 && Addressed()) {
      addr = ((addr << 8) | in) & (m_size - 1);
      return Byte::kNone;
    }
    return Byte::kBody;
  }
  void PowerOn() {
    m_selected = false;
    op = 0;
    count = 0;
  }
  bool Addressed() const {
    for (const std::uint8_t a : m_addressed)
      if (a == op) return true;
    return false;
  }

  std::uint8_t op = 0;
  std::uint32_t count = 0, addr = 0;  // bytes of the command so far; its address

 private:
  std::uint8_t m_readStatus;
  std::vector<std::uint8_t> m_addressed;
  std::uint32_t m_size;
  bool m_selected = false;
};

}  // namespace sim
