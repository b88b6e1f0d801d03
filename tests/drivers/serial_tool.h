// A service tool on the drive's serial port, as the gateway's peer: frames
// module messages (start 0xFF, body and CRC-16/KERMIT low byte first, bytes
// 251-255 escaped as 0xFB and value + 5, end 0xFD) and splits what comes back.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/netx/usbio.h"

namespace drv_test {

// Bitwise CRC, least significant bit first, starting from 0; 0x8408 is the polynomial 0x1021 with
// its bits reversed.
inline std::uint16_t Kermit(const std::vector<std::uint8_t>& d) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : d) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
  }
  return crc;
}

inline void EscapeInto(std::vector<std::uint8_t>& out, std::uint8_t b) {
  // The sum wraps at 8 bits, so 0xFB to 0xFF become 0x00 to 0x04 and no start, end or escape value
  // is left inside a frame.
  if (b >= 0xFB) {
    out.push_back(0xFB);
    out.push_back(std::uint8_t(b + 5));
  } else {
    out.push_back(b);
  }
}

// The check covers the unescaped body and is itself escaped. A nonzero crcDelta gives a
// well-formed frame whose check is wrong.
inline std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& body, int crcDelta = 0) {
  std::vector<std::uint8_t> f{0xFF};
  for (std::uint8_t b : body) EscapeInto(f, b);
  const std::uint16_t crc = std::uint16_t(Kermit(body) + crcDelta);
  EscapeInto(f, std::uint8_t(crc));
  EscapeInto(f, std::uint8_t(crc >> 8));
  f.push_back(0xFD);
  return f;
}

struct ToolFrame {
  std::vector<std::uint8_t> raw;   // as on the wire
  std::vector<std::uint8_t> body;  // unescaped, without the check
  bool crcOk = false;
  // Needs a body of at least 28 bytes; the size is not checked here.
  std::int16_t Attr() const { return std::int16_t(body[26] | (body[27] << 8)); }
  std::uint32_t Get(std::size_t o, int n) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(body[o + i]) << (8 * i);
    return v;
  }
};

class SerialTool {
 public:
  explicit SerialTool(sim::NetxSerialPort& p) : port(p) {
    port.onToolReceive = [this](std::uint8_t b) { Byte(b); };
  }
  // The callback holds this, so it is removed here; the port must outlive the tool.
  ~SerialTool() { port.onToolReceive = nullptr; }
  void Send(const std::vector<std::uint8_t>& bytes) { port.ToolWrite(bytes); }
  // Pointers into it hold only until the next frame is appended.
  std::vector<ToolFrame> frames;
  std::uint64_t bytesIn = 0;

 private:
  void Byte(std::uint8_t b) {
    ++bytesIn;
    // A raw 0xFF is never data, so it restarts reception and drops an unfinished frame.
    if (b == 0xFF) {
      m_cur = ToolFrame{};
      m_cur.raw.push_back(b);
      m_in = true;
      m_esc = false;
      return;
    }
    if (!m_in) return;
    m_cur.raw.push_back(b);
    if (b == 0xFD) {
      m_in = false;
      // A shorter frame has no check to split off; it is still stored, with crcOk false.
      if (m_cur.body.size() >= 2) {
        const std::uint16_t got = std::uint16_t(m_cur.body[m_cur.body.size() - 2] | (m_cur.body.back() << 8));
        m_cur.body.resize(m_cur.body.size() - 2);
        m_cur.crcOk = Kermit(m_cur.body) == got;
      }
      frames.push_back(m_cur);
      return;
    }
    if (b == 0xFB) {
      m_esc = true;
      return;
    }
    // Undoes the wrap: 0x02 after 0xFB gives 0xFD.
    m_cur.body.push_back(m_esc ? std::uint8_t(b - 5) : b);
    m_esc = false;
  }
  sim::NetxSerialPort& port;
  ToolFrame m_cur;
  bool m_in = false, m_esc = false;
};

}  // namespace drv_test
