/*
 * Drives the firmware's test generator and oscilloscope through database messages, from option
 * text to a CSV record. The parsers turn text into plans or a reason for refusal, so nothing
 * reaches the board before the syntax holds. Poll is then called repeatedly while the board runs:
 * it starts each plan once, watches the recording and has the finished record read out. Done flags
 * keep a failed or finished part from being touched again, while failures and progress collect in
 * one message list. Finish belongs after the last Poll, since it reports a recording that never
 * started or never completed.
 */
#include "sim/tools/scope_tool.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace sim {

namespace {

constexpr std::uint32_t kTgCommand = 34043, kTgConfig = 34044;                       // P-0-1275, P-0-1276
constexpr std::uint32_t kOscControl = 34039, kOscData = 34042, kOscConfig2 = 34117;  // P-0-1271, P-0-1274, P-0-1349
constexpr std::uint32_t kSpeedSetpoint = 32768 + 123;                                // P-0-0123
// Speed in rpm carried by one bus unit: 1500 rpm is written as 15000000.
constexpr double kRpmUnit = 1e-4;
// Bits of two different status words: kReady is tested in the test generator's, kStarted,
// kComplete and kError in the oscilloscope's.
constexpr std::uint16_t kStarted = 0x01, kComplete = 0x08, kError = 0x10, kReady = 0x20, kRunning = 0x02;

// Copying bytewise allows unaligned offsets. The caller must have sized the buffer, as the Put
// functions check no bounds; Get16 does, and yields 0 past the end.
void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) { std::memcpy(&m[o], &v, 2); }
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) { std::memcpy(&m[o], &v, 4); }
std::uint16_t Get16(const std::vector<std::uint8_t>& m, std::size_t o) {
  std::uint16_t v = 0;
  if (o + 2 <= m.size()) std::memcpy(&v, &m[o], 2);
  return v;
}

// A list written through the database (job 3, element 7); the answer code.
int WriteList(SysfwClient& c, std::uint32_t id, const std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> m(108 + list.size(), 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  // This length counts 20 bytes besides the list, so it must follow the list's size; a 40-byte
  // list gives 60.
  Put32(m, 20, static_cast<std::uint32_t>(20 + list.size()));
  Put16(m, 24, 3);
  Put32(m, 32, id);
  Put16(m, 38, 7);
  std::memcpy(&m[40], list.data(), list.size());
  const DbAnswer a = c.Request("DataBase", m);
  // No answer becomes a nonzero code, so callers handle silence the same way as a refusal.
  return a.answered ? a.code : -9999;
}

// The whole text must be one finite number: "12x", an empty text and "inf" all give nullopt.
std::optional<double> Number(std::string_view t) {
  std::string s(t);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Gives at least one part, even for empty text, so callers may use element 0 unchecked. Empty
// fields are kept: "a,,b" yields three parts, the middle one empty.
std::vector<std::string_view> Split(std::string_view t, char sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = t.find(sep, from);
    parts.push_back(t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// A signal: a parameter name, or a status code as a number.
std::optional<std::uint32_t> Signal(std::string_view t) {
  // A well-formed identifier of another parameter set is refused here and not tried as a number.
  // P-0-0123 gives 32891.
  if (auto p = ParseParamId(t)) return p->set == 0 ? std::optional<std::uint32_t>(p->id) : std::nullopt;
  if (auto n = Number(t); n && *n >= 1 && *n <= 65535 && *n == std::floor(*n)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

}  // namespace

std::optional<TestGenPlan> ParseTestGen(std::string_view text, std::string* why) {
  // Without an '@' the whole text is split, but the start time is then missing and ok is false
  // from the outset.
  const std::size_t at = text.rfind('@');
  const std::vector<std::string_view> f = Split(text.substr(0, at), ':');
  TestGenPlan p;
  const auto when = at == std::string_view::npos ? std::nullopt : Number(text.substr(at + 1));
  bool ok = when && *when >= 0;
  if (ok && f[0] == "sine" && f.size() == 3) {
    const auto hz = Number(f[1]), a = Number(f[2]);
    ok = hz && a && *hz >= 0.1 && *hz <= 2000 && *a > 0;
    if (ok) p.hz = *hz, p.high = *a;
  } else if (ok && f[0] == "rect" && f.size() == 4) {
    const auto ms = Number(f[1]), hi = Number(f[2]), lo = Number(f[3]);
    ok = ms && hi && lo && *ms >= 0.1 && *hi >= *lo;
    if (ok) p.sine = false, p.ms = *ms, p.high = *hi, p.low = *lo;
  } else {
    ok = false;
  }
  if (!ok) {
    *why = "expected sine:HZ:RPM@SECONDS (0.1 to 2000 Hz, an amplitude above 0) or rect:MS:HIGH:LOW@SECONDS";
    return std::nullopt;
  }
  p.at = *when;
  return p;
}

// Appends to the plan as it goes, so after an error text the plan may be partly filled and should
// not be used.
std::string ParseScope(const std::string& signals, const std::string& trigger, ScopePlan* plan) {
  for (std::string_view s : Split(signals, ',')) {
    const auto id = Signal(s);
    if (!id) return "--scope-signals: " + std::string(s) + " is neither a parameter (S-0-nnnn, P-0-nnnn) nor a code";
    plan->signals.push_back(*id);
    plan->names.emplace_back(s);
  }
  if (plan->signals.empty() || plan->signals.size() > 8) return "--scope-signals: one to eight signals";
  if (trigger.empty()) return "";
  const std::size_t op = trigger.find_first_of("<>");
  const auto level = op == std::string::npos ? std::nullopt : Number(std::string_view(trigger).substr(op + 1));
  // The trigger must repeat the first signal exactly as typed: with "S-0-0036" listed first,
  // "36>100" is refused although both name the same id.
  if (!level || trigger.substr(0, op) != plan->names[0])
    return "--scope-trigger: expected " + plan->names[0] + ">LEVEL or " + plan->names[0] +
           "<LEVEL (the first signal, its level in its own units)";
  plan->triggered = true;
  plan->rising = trigger[op] == '>';
  plan->level = *level;
  return "";
}

ScopeRun::ScopeRun(Board& board, SysfwClient& client, std::optional<TestGenPlan> testgen,
                   std::optional<ScopePlan> scope)
    : m_board(board), m_client(client), m_testgen(std::move(testgen)), m_scope(std::move(scope)) {
  // A part that was not asked for counts as done from the start, which also keeps Poll from
  // dereferencing its empty plan.
  m_scopeDone = !m_scope;
  m_testgenDone = !m_testgen;
}

void ScopeRun::Fail(const std::string& why) {
  m_failed = true;
  m_messages.push_back(why);
}

void ScopeRun::Poll() {
  const double now = ToSeconds(m_board.Now());
  // The scope is handled before the test generator, so with equal start times the recording is
  // already running when the generator starts.
  if (!m_scopeStarted && m_scope && now >= m_scope->at) {
    m_scopeStarted = true;
    if (!StartScope()) m_scopeDone = true;
  }
  if (m_testgen && !m_testgenReady) {
    m_testgenReady = true;
    // Initialising may run the board for seconds, but now keeps its value from the entry of Poll.
    // A start time passed meanwhile is acted on at the next Poll.
    if (!InitTestGen()) m_testgenDone = true;
  }
  if (!m_testgenDone && now >= m_testgen->at) {
    m_testgenDone = true;
    if (const int c = m_client.Write(kTgCommand, 2, 2).code; c != 0)
      Fail("testgen: the start was refused (" + std::to_string(c) + ")");
    else
      m_messages.push_back("testgen: started");
  }
  // Limits status reads to one per 10 ms of board time, however often Poll is called.
  if (m_scopeStarted && !m_scopeDone && m_board.Now() >= m_nextPoll) {
    m_nextPoll = m_board.Now() + Ms(10);
    const std::uint32_t st = static_cast<std::uint32_t>(m_client.Read(kOscControl).value);
    // Error is tested before complete, so a record flagged with both is not read out. The error
    // number sits in the second byte: status 0x0310 is error 3.
    if (st & kError) {
      m_scopeDone = true;
      Fail("scope: the oscilloscope refused the recording (error " + std::to_string((st >> 8) & 0xFF) + ")");
    } else if (st & kComplete) {
      m_scopeDone = true;
      if (ReadOut()) m_messages.push_back("scope: record written to " + m_scope->file);
    }
  }
}

void ScopeRun::Finish() {
  if (m_scope && !m_scopeStarted) Fail("scope: the run ended before --scope-at");
  // A recording that already failed has its done flag set and is not reported a second time.
  if (m_scopeStarted && !m_scopeDone) Fail("scope: the record did not complete before the end of the run");
}

bool ScopeRun::StartScope() {
  const ScopePlan& p = *m_scope;
  const std::size_t n = p.signals.size();
  std::vector<std::uint8_t> l(16 + 20 * n, 0);
  Put16(l, 0, static_cast<std::uint16_t>(l.size()));
  // Maximum length of the list: the 16-byte head plus eight signals of 20 bytes is 176, which
  // matches the limit in ParseScope.
  Put16(l, 2, 176);
  // Microseconds times 1000, so the list carries nanoseconds: 250 becomes 250000.
  Put32(l, 4, p.periodUs * 1000);
  Put16(l, 8, p.triggered ? p.prePercent : 0);
  Put16(l, 10, 0);
  Put16(l, 12, p.bufferBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t o = 16 + 20 * i;
    Put16(l, o + 2, static_cast<std::uint16_t>(i));
    Put32(l, o + 4, p.signals[i]);
    if (i == 0 && p.triggered) {
      // The level in bus units: the attribute's decimals.
      const DbAnswer a = m_client.Read(p.signals[0], 3);
      const unsigned dec = ParamAttribute{a.attribute}.Decimals();
      // A level of 1.5 with one decimal becomes 15. If the attribute cannot be read, the level
      // goes out unscaled, only rounded.
      const double raw = p.level * std::pow(10.0, a.code == 0 ? dec : 0);
      Put16(l, o + 10, p.rising ? 0x01 : 0x02);
      Put32(l, o + 16, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(raw))));
    }
  }
  if (const int c = WriteList(m_client, kOscConfig2, l); c != 0) {
    Fail("scope: the configuration was refused (" + std::to_string(c) + ")");
    return false;
  }
  // A record without trigger starts triggered (command 5).
  if (const int c = m_client.Write(kOscControl, p.triggered ? 1 : 5, 2).code; c != 0) {
    Fail("scope: the start was refused (" + std::to_string(c) + ")");
    return false;
  }
  // The board gets 5 ms to act on the command before its status is judged.
  m_board.RunFor(Ms(5));
  const std::uint32_t st = static_cast<std::uint32_t>(m_client.Read(kOscControl).value);
  if (!(st & kStarted) || (st & kError)) {
    Fail("scope: the oscilloscope did not start (status 0x" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%04x", unsigned(st & 0xFFFF));
      return std::string(b);
    }() + ")");
    return false;
  }
  m_nextPoll = m_board.Now() + Ms(10);
  return true;
}

bool ScopeRun::InitTestGen() {
  const TestGenPlan& p = *m_testgen;
  // What --set wrote (the enable's source, the inputs' functions) into force first, as a tool does.
  if (const int c = m_client.Job(7).code; c != 0) {
    Fail("testgen: the system update was refused (" + std::to_string(c) + ")");
    return false;
  }
  std::vector<std::uint8_t> l(40, 0);
  Put16(l, 0, 40);
  Put16(l, 2, 40);
  Put16(l, 4, p.sine ? 2 : 1);
  Put16(l, 6, 2);  // the internal speed setpoint
  if (p.sine) {
    // Tenths of a hertz: the parser's range of 0.1 to 2000 Hz becomes 1 to 20000, which fits 16
    // bits.
    Put16(l, 16, static_cast<std::uint16_t>(std::lround(p.hz * 10)));
  } else {
    // Tenths of a millisecond, written to both time fields: 2.5 ms is 25.
    const auto t = static_cast<std::uint32_t>(std::lround(p.ms * 10));
    Put32(l, 8, t);
    Put32(l, 12, t);
    Put16(l, 18, 1);
  }
  Put32(l, 28, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(p.high / kRpmUnit))));
  Put32(l, 32, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(p.low / kRpmUnit))));
  if (const int c = WriteList(m_client, kTgConfig, l); c != 0) {
    Fail("testgen: the configuration was refused (" + std::to_string(c) + ")");
    return false;
  }
  auto status = [&] { return static_cast<std::uint32_t>(m_client.Read(kTgCommand).value) & 0xFFFF; };
  // Polls every 50 ms of board time, 20 times a second, so 5 seconds means up to 100 status reads.
  // The board has to run between them for the status to change.
  auto wait = [&](std::uint32_t bits, int seconds) {
    for (int n = 0; n < seconds * 20; ++n) {
      if ((status() & bits) == bits) return true;
      m_board.RunFor(Ms(50));
    }
    return false;
  };
  // The answer is not evaluated here; whether the ready bit appears decides.
  m_client.Write(kTgCommand, 1, 2);
  if (!wait(kReady, 5)) {
    Fail("testgen: not initialised (status " + std::to_string(status()) + "; the drive must be off)");
    return false;
  }
  m_messages.push_back("testgen: initialised");
  return true;
}

bool ScopeRun::ReadOut() {
  const ScopePlan& p = *m_scope;
  const DbAnswer a = m_client.Read(kOscData);
  // The list starts at byte 44 and its samples at byte 50, so a shorter message cannot hold the
  // head.
  if (a.code != 0 || a.message.size() < 50) {
    Fail("scope: the record could not be read (" + std::to_string(a.code) + ")");
    return false;
  }
  const std::vector<std::uint8_t>& m = a.message;
  const std::size_t len = Get16(m, 44);
  // The sample layout: each channel's width as the database gives it.
  std::vector<unsigned> width, decimals;
  for (std::uint32_t id : p.signals) {
    const DbAnswer at = m_client.Read(id, 3);
    const ParamAttribute attr{at.attribute};
    // Width in 16-bit words. A signal whose attribute cannot be read is taken as one word without
    // decimals.
    width.push_back(at.code == 0 && attr.Bytes() == 4 ? 2u : 1u);
    decimals.push_back(at.code == 0 ? attr.Decimals() : 0u);
  }
  unsigned words = 0;
  for (unsigned w : width) words += w;
  std::ofstream out(p.file);
  if (!out) {
    Fail("scope: " + p.file + " cannot be written");
    return false;
  }
  out << "t_us";
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    const bool speed = p.signals[i] == kSpeedSetpoint || p.signals[i] == 40 || p.signals[i] == 36;
    out << "," << p.names[i] << (speed ? "_rpm" : "");
  }
  out << "\n";
  // The length includes the 6 bytes before the samples. With 2006 bytes and two one-word channels,
  // 2000 / 2 / 2 gives 500 samples.
  const std::size_t samples = len > 6 ? (len - 6) / 2 / words : 0;
  // The trigger sample: the one before the samples after the trigger.
  const std::size_t post = samples * (100u - p.prePercent) / 100u;
  // With 500 samples and 25 percent before the trigger, post is 375 and pre is 124, so row 124
  // gets time 0. Untriggered records count from their first sample.
  const std::size_t pre = p.triggered && samples > post ? samples - post - 1 : 0;
  for (std::size_t s = 0; s < samples; ++s) {
    // Both operands are made signed first, since rows before the trigger have negative times and
    // an unsigned difference would wrap.
    out << (static_cast<long long>(s) - static_cast<long long>(pre)) * static_cast<long long>(p.periodUs);
    std::size_t o = 50 + 2 * words * s;
    for (std::size_t i = 0; i < width.size(); ++i) {
      // Two-word values arrive low word first; one-word values are sign-extended. Beyond the end
      // of the message Get16 supplies zeros.
      std::int64_t v = width[i] == 2 ? static_cast<std::int32_t>(Get16(m, o) | (std::uint32_t(Get16(m, o + 2)) << 16))
                                     : static_cast<std::int16_t>(Get16(m, o));
      o += 2 * width[i];
      out << "," << static_cast<double>(v) / std::pow(10.0, decimals[i]);
    }
    out << "\n";
  }
  // The stream's state tells whether the writes went through, so a write error seen by then keeps
  // Poll from announcing the file.
  return static_cast<bool>(out);
}

}  // namespace sim
