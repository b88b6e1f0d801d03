/*
 * Turns value changes into a VCD file whose timestamps never go backwards. Changes given for later
 * wait in a map ordered by time and are flushed before the next immediate change or at the close.
 * The header is held back until the first change at or after the start time, so the lines must be
 * declared by then; earlier changes only update the values it opens with.
 */
#include "sim/util/vcd.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace sim {

Vcd::Vcd(const std::string& path, const std::string& select) : m_path(path), m_out(path) {
  if (!m_out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::size_t start = 0;
  while (start <= select.size()) {
    const std::size_t comma = select.find(',', start);
    const std::string item = select.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) m_select.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  m_matched.assign(m_select.size(), false);
}

Vcd::~Vcd() {
  if (!m_out.is_open()) return;
  // Waiting changes keep their own times even if the run ended before them.
  for (const auto& [when, c] : m_ahead) Write(c.first, c.second, when);
  if (!m_headerDone) Header();
}

int Vcd::Declare(const std::string& scope, const std::string& name, int width, std::uint64_t initial) {
  const std::string full = scope + "." + name;
  m_names.push_back(full);
  bool take = m_select.empty();
  // There is no early exit, because each matching pattern has to be marked for Unmatched.
  for (std::size_t i = 0; i < m_select.size(); ++i) {
    if (fnmatch(m_select[i].c_str(), full.c_str(), 0) == 0) {
      m_matched[i] = true;
      take = true;
    }
  }
  if (!take) return -1;
  std::string code;
  int n = int(m_sigs.size());
  // The identifier is the index in base 94, lowest digit first, over the characters ! to ~: 93
  // gives ~ and 94 gives !".
  do {
    code += char('!' + n % 94);
    n /= 94;
  } while (n);
  m_sigs.push_back(Sig{scope, name, code, width, initial});
  return int(m_sigs.size() - 1);
}

std::vector<std::string> Vcd::Unmatched() const {
  std::vector<std::string> u;
  for (std::size_t i = 0; i < m_select.size(); ++i)
    if (!m_matched[i]) u.push_back(m_select[i]);
  return u;
}

void Vcd::Discard() {
  m_ahead.clear();
  m_out.close();
  m_headerDone = true;
  std::remove(m_path.c_str());
}

namespace {
void Value(std::ofstream& out, int width, std::uint64_t v, const std::string& code) {
  if (width == 1) {
    out << (v ? '1' : '0') << code << '\n';
    return;
  }
  out << 'b';
  for (int b = width - 1; b >= 0; --b) out << ((v >> b) & 1u ? '1' : '0');
  out << ' ' << code << '\n';
}
}  // namespace

void Vcd::Header() {
  m_headerDone = true;
  m_out << "$timescale 1ns $end\n";
  std::map<std::string, std::vector<const Sig*>> byScope;
  // Grouping lets a scope whose lines were declared in several places open just once.
  for (const Sig& s : m_sigs) byScope[s.scope].push_back(&s);
  for (auto& [scope, sigs] : byScope) {
    m_out << "$scope module " << scope << " $end\n";
    for (const Sig* s : sigs) m_out << "$var wire " << s->width << ' ' << s->code << ' ' << s->name << " $end\n";
    m_out << "$upscope $end\n";
  }
  m_lastNs = m_from * 10 / 42;
  m_out << "$enddefinitions $end\n#" << m_lastNs << "\n$dumpvars\n";
  for (const Sig& s : m_sigs) Value(m_out, s.width, s.last, s.code);
  m_out << "$end\n";
}

void Vcd::Change(int id, std::uint64_t value, Time now) {
  if (id < 0) return;
  WriteUpTo(now);
  Write(id, value, now);
}

void Vcd::ChangeAt(int id, std::uint64_t value, Time when) {
  if (id >= 0) m_ahead.emplace(when, std::make_pair(id, value));
}

void Vcd::WriteUpTo(Time now) {
  // The bound includes now, so a waiting change of the same instant precedes the immediate one.
  while (!m_ahead.empty() && m_ahead.begin()->first <= now) {
    const auto [when, c] = *m_ahead.begin();
    m_ahead.erase(m_ahead.begin());
    Write(c.first, c.second, when);
  }
}

void Vcd::Write(int id, std::uint64_t value, Time now) {
  Sig& s = m_sigs[id];
  if (now < m_from) {
    s.last = value;
    return;
  }
  // This must come before s.last is updated: the header dumps the values held so far, and the new
  // one follows as a change.
  if (!m_headerDone) Header();
  if (s.last == value) return;
  s.last = value;
  const std::uint64_t ns = now * 10 / 42;
  // 42 time units make 10 ns, so changes at 420 and 422 both fall on 100 ns and share one
  // timestamp.
  if (ns > m_lastNs) {
    m_out << '#' << ns << '\n';
    m_lastNs = ns;
  }
  Value(m_out, s.width, value, s.code);
}

}  // namespace sim
