// Named signals sampled every 62.5 us into a CSV file: a header line
// "t_us,<name>_<unit>,..." (a signal without a unit keeps its bare name, one
// whose name ends in its unit keeps that) and one row per sample, time in
// microseconds.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class SignalRegistry {
 public:
  using Reader = std::function<double()>;
  void Add(const std::string& name, Reader read) { Add(name, "", std::move(read)); }
  void Add(const std::string& name, const std::string& unit, Reader read) {
    m_signals[name] = std::move(read);
    m_units[name] = unit;
  }
  bool Has(const std::string& name) const { return m_signals.count(name) != 0; }
  const Reader& Get(const std::string& name) const { return m_signals.at(name); }
  // The signal's unit ("" none) and its CSV column name.
  std::string Unit(const std::string& name) const;
  std::string Column(const std::string& name) const;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Reader> m_signals;
  std::map<std::string, std::string> m_units;
};

// Splits "a,b,c" into names.
std::vector<std::string> SplitSignalList(const std::string& list);

class CsvWriter {
 public:
  static constexpr double kSamplePeriodUs = 62.5;
  // Throws std::runtime_error for an unknown signal or a file that cannot be opened.
  CsvWriter(const std::string& path, const SignalRegistry& reg, const std::vector<std::string>& names);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  // Writes one row stamped with the next sample time.
  void Sample();
  std::size_t Rows() const { return m_rows; }

 private:
  std::FILE* m_file = nullptr;
  std::vector<const SignalRegistry::Reader*> m_readers;
  std::size_t m_rows = 0;
};

}  // namespace sim
