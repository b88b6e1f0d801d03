// A small JSON writer for reports: objects and arrays written in order.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace sim {

class Json {
 public:
  Json& Begin(const std::string& key = "") { Key(key); m_out << '{'; m_first.push_back(true); return *this; }
  Json& End() { m_out << '}'; m_first.pop_back(); return *this; }
  Json& BeginArray(const std::string& key = "") { Key(key); m_out << '['; m_first.push_back(true); return *this; }
  Json& EndArray() { m_out << ']'; m_first.pop_back(); return *this; }
  Json& Num(const std::string& key, double v) { Key(key); m_out << v; return *this; }
  Json& Int(const std::string& key, std::int64_t v) { Key(key); m_out << v; return *this; }
  Json& UInt(const std::string& key, std::uint64_t v) { Key(key); m_out << v; return *this; }
  Json& Bool(const std::string& key, bool v) { Key(key); m_out << (v ? "true" : "false"); return *this; }
  Json& Str(const std::string& key, const std::string& v) { Key(key); Quote(v); return *this; }
  std::string Text() const { return m_out.str(); }

 private:
  void Key(const std::string& key) {
    if (!m_first.empty()) {
      if (!m_first.back()) m_out << ',';
      m_first.back() = false;
    }
    if (!key.empty()) {
      Quote(key);
      m_out << ':';
    }
  }
  void Quote(const std::string& s) {
    m_out << '"';
    for (char c : s) {
      if (c == '"' || c == '\\') m_out << '\\' << c;
      else if (static_cast<unsigned char>(c) < 0x20) m_out << ' ';
      else m_out << c;
    }
    m_out << '"';
  }
  std::ostringstream m_out;
  std::vector<bool> m_first;
};

}  // namespace sim
