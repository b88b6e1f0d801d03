#include "sim/util/vcd.h"

#include <map>

namespace sim {

Vcd::Vcd(const std::string& path) : m_out(path) {}

Vcd::~Vcd() {
  if (!m_headerDone) Header();
}

int Vcd::Declare(const std::string& scope, const std::string& name, int width) {
  std::string code;
  int n = int(m_sigs.size());
  do {
    code += char('!' + n % 94);
    n /= 94;
  } while (n);
  m_sigs.push_back(Sig{scope, name, code, width, 0, false});
  return int(m_sigs.size() - 1);
}

void Vcd::Header() {
  m_headerDone = true;
  m_out << "$timescale 1ns $end\n";
  std::map<std::string, std::vector<const Sig*>> byScope;
  for (const Sig& s : m_sigs) byScope[s.scope].push_back(&s);
  for (auto& [scope, sigs] : byScope) {
    m_out << "$scope module " << scope << " $end\n";
    for (const Sig* s : sigs) m_out << "$var wire " << s->width << ' ' << s->code << ' ' << s->name << " $end\n";
    m_out << "$upscope $end\n";
  }
  m_out << "$enddefinitions $end\n";
}

void Vcd::Change(int id, std::uint64_t value, Time now) {
  if (!m_headerDone) Header();
  Sig& s = m_sigs[id];
  if (s.known && s.last == value) return;
  s.known = true;
  s.last = value;
  std::uint64_t ns = now * 10 / 42;
  if (ns != m_lastNs) {
    m_out << '#' << ns << '\n';
    m_lastNs = ns;
  }
  if (s.width == 1) {
    m_out << (value ? '1' : '0') << s.code << '\n';
  } else {
    m_out << 'b';
    for (int b = s.width - 1; b >= 0; --b) m_out << ((value >> b) & 1u ? '1' : '0');
    m_out << ' ' << s.code << '\n';
  }
}

}  // namespace sim
