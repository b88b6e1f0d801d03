// The board's waveform read back: every one-bit line of a VCD file with its
// changes, as a logic analyser shows them.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vcd_test {

// A line's changes {ns, level}, its value at the file's start first.
using Changes = std::vector<std::pair<std::uint64_t, int>>;

// Every line of a VCD text by "scope.name".
inline std::map<std::string, Changes> ReadVcd(std::istream& in) {
  std::map<std::string, std::string> byCode;
  std::map<std::string, Changes> lines;
  std::string scope;
  std::uint64_t t = 0;
  for (std::string l; std::getline(in, l);) {
    std::istringstream w(l);
    std::string a, b, c, code, name;
    w >> a;
    if (a == "$scope") {
      w >> b >> scope;
    } else if (a == "$var") {
      w >> b >> c >> code >> name;
      byCode[code] = scope + "." + name;
      lines[scope + "." + name];
    } else if (!a.empty() && a[0] == '#') {
      t = std::stoull(a.substr(1));
    } else if (!a.empty() && (a[0] == '0' || a[0] == '1') && byCode.count(a.substr(1))) {
      lines[byCode[a.substr(1)]].emplace_back(t, a[0] - '0');
    }
  }
  return lines;
}

// The same of a file.
inline std::map<std::string, Changes> ReadVcd(const std::string& path) {
  std::ifstream in(path);
  return ReadVcd(in);
}

// A line's changes by "scope.name", none for a line the file does not have.
inline Changes Line(const std::map<std::string, Changes>& lines, const std::string& name) {
  const auto it = lines.find(name);
  return it == lines.end() ? Changes{} : it->second;
}

}  // namespace vcd_test
