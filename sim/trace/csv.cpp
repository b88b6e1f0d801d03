/*
 * Looks up named signals with their units and writes their values as rows of a CSV file. A writer
 * resolves its names once and then keeps pointers to the registry's readers, so the registry must
 * outlive it.
 */
#include "sim/trace/csv.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

std::vector<std::string> SignalRegistry::Names() const {
  std::vector<std::string> n;
  for (const auto& [k, v] : m_signals) n.push_back(k);
  return n;
}

std::string SignalRegistry::Unit(const std::string& name) const {
  const auto it = m_units.find(name);
  return it == m_units.end() ? "" : it->second;
}

std::string SignalRegistry::Column(const std::string& name) const {
  const std::string u = Unit(name);
  const std::string suffix = "_" + u;
  if (u.empty()) return name;
  // With the unit rpm, speed becomes speed_rpm and speed_rpm stays; a name that is nothing but the
  // suffix still gets it appended.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return name;
  return name + suffix;
}

std::vector<std::string> SplitSignalList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty items are dropped: "a,,b," gives a and b.
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

CsvWriter::CsvWriter(const std::string& path, const SignalRegistry& reg, const std::vector<std::string>& names) {
  // Names are resolved before the file is opened, so an unknown one leaves an existing file
  // untouched.
  for (const std::string& n : names) {
    if (!reg.Has(n)) throw std::runtime_error("unknown signal: " + n);
    m_readers.push_back(&reg.Get(n));
  }
  m_file = std::fopen(path.c_str(), "w");
  if (!m_file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::fputs("t_us", m_file);
  for (const std::string& n : names) std::fprintf(m_file, ",%s", reg.Column(n).c_str());
  std::fputc('\n', m_file);
}

CsvWriter::~CsvWriter() {
  if (m_file) std::fclose(m_file);
}

void CsvWriter::Sample() {
  // Time comes from the row count, not a running sum: the fourth row is 3 * 62.5 = 187.5.
  std::fprintf(m_file, "%.1f", static_cast<double>(m_rows) * kSamplePeriodUs);
  for (const auto* r : m_readers) std::fprintf(m_file, ",%.6g", (*r)());
  std::fputc('\n', m_file);
  ++m_rows;
}

}  // namespace sim
