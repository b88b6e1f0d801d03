// VCD waveform writer (opens in GTKWave). Lines are declared first, each
// with its value at time 0 (written at #0); value changes follow with the
// virtual time in nanoseconds. A selection of names or globs over
// "scope.name" keeps only the lines it matches; a start time leaves out
// what came before it (the values at the start open the file).
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Vcd {
 public:
  // Opens path (std::runtime_error when it cannot be written). select:
  // comma-separated names or globs ("link.*,stm32.TIM3*"), "" for every line.
  explicit Vcd(const std::string& path, const std::string& select = "");
  ~Vcd();
  Vcd(const Vcd&) = delete;
  Vcd& operator=(const Vcd&) = delete;
  bool Ok() const { return m_out.good(); }
  // Declares a line (before the first change); its id, or -1 when the
  // selection leaves it out (Change ignores -1).
  int Declare(const std::string& scope, const std::string& name, int width = 1, std::uint64_t initial = 0);
  void Change(int id, std::uint64_t value, Time now);
  // A change at a later instant than now (a line a model clocks ahead, such
  // as a serial word's bits): written in time order with the other changes
  // once the time has come, or at the close.
  void ChangeAt(int id, std::uint64_t value, Time when);
  // Changes before `from` only set the values the file opens with at `from`.
  void StartAt(Time from) { m_from = from; }
  // Every declared line as "scope.name", and the patterns of the selection
  // that match none of them.
  const std::vector<std::string>& Names() const { return m_names; }
  std::vector<std::string> Unmatched() const;
  // Closes and removes the file (the run did not take place).
  void Discard();

 private:
  void Header();
  void Write(int id, std::uint64_t value, Time now);
  void WriteUpTo(Time now);
  std::string m_path;
  std::ofstream m_out;
  std::vector<std::string> m_select;
  std::vector<bool> m_matched;
  std::vector<std::string> m_names;
  struct Sig {
    std::string scope, name, code;
    int width;
    std::uint64_t last;
  };
  std::vector<Sig> m_sigs;
  bool m_headerDone = false;
  std::uint64_t m_lastNs = 0;
  Time m_from = 0;
  // Changes ahead of the time, in time order (the same instant: as given).
  std::multimap<Time, std::pair<int, std::uint64_t>> m_ahead;
};

}  // namespace sim
