// A peripheral whose registers only hold what is written (reset values
// given), for the parts of the chip whose effects the board does not need.
// Its size is its register record's; accesses past it are counted.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/core/bus.h"

namespace sim {

class PlainRegisters : public Device {
 public:
  explicit PlainRegisters(std::uint32_t bytes, std::vector<std::uint32_t> resetValues = {})
      : m_reset(std::move(resetValues)), m_words(bytes / 4) {
    Reset();
  }
  void Reset() {
    for (std::size_t i = 0; i < m_words.size(); ++i) m_words[i] = i < m_reset.size() ? m_reset[i] : 0;
  }
  std::uint32_t Read(std::uint32_t off) override {
    return off / 4 < m_words.size() ? m_words[off / 4] : UnknownRead(off);
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    if (off / 4 < m_words.size())
      m_words[off / 4] = v;
    else
      UnknownWrite(off);
  }
  std::uint32_t Word(std::uint32_t off) const { return m_words[off / 4]; }

 private:
  std::vector<std::uint32_t> m_reset;
  std::vector<std::uint32_t> m_words;
};

}  // namespace sim
