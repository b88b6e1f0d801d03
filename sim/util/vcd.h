// VCD waveform writer (opens in GTKWave). Signals are declared first; value
// changes are written with the virtual time in nanoseconds.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Vcd {
 public:
  explicit Vcd(const std::string& path);
  ~Vcd();
  bool Ok() const { return m_out.good(); }
  // Declares a signal (before the first change); returns its id.
  int Declare(const std::string& scope, const std::string& name, int width = 1);
  void Change(int id, std::uint64_t value, Time now);

 private:
  void Header();
  std::ofstream m_out;
  struct Sig { std::string scope, name, code; int width; std::uint64_t last; bool known; };
  std::vector<Sig> m_sigs;
  bool m_headerDone = false;
  std::uint64_t m_lastNs = ~0ULL;
};

}  // namespace sim
