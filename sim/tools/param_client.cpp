/*
 * Reads and writes the drive's parameters by messages to the DataBase module, and turns raw values
 * into text and back. Exchange is the place that posts a message and waits for its answer; the
 * methods named InTask build the requests for it and have to run in the client task, so
 * Identifiers, ReadAll and Set wrap them in m_client.Call. A typed value can be scaled only once
 * the attribute is known, so Set reads the attribute, parses, writes and reads back in that order.
 * RunParamOptions runs all this for the command line and gives the exit code.
 */
#include "sim/tools/param_client.h"
#include "sim/report/probe.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "platform/rcx/rX.h"
#endif

namespace sim {

namespace {

constexpr std::uint32_t kPBit = 32768;
constexpr std::uint32_t kIdList = 17;   // S-0-0017, the list of all identifiers
constexpr std::size_t kHead = 20;       // message head; the job words follow
// The attribute stands here in an answer, with the value behind it from kData on. A write request
// has no attribute and carries its value at 40 already.
constexpr std::size_t kAttribute = 40;  // offsets in an element answer
constexpr std::size_t kData = 44;
// Not a code from the database but the mark for no answer at all; Set turns it into kNotSent.
constexpr int kNoAnswer = -999;
constexpr std::size_t kListShown = 8;  // list elements shown in the table
constexpr int kSetMissing = -18;       // database answers: the parameter set does not exist,
constexpr int kReadOnly = -23;         // the element cannot be written

// Low byte first, whatever the byte order of the host. The caller sees to it that off + 1 lies
// inside m.
void Put16(std::vector<std::uint8_t>& m, std::size_t off, std::uint16_t v) {
  m[off] = std::uint8_t(v);
  m[off + 1] = std::uint8_t(v >> 8);
}
void Put32(std::vector<std::uint8_t>& m, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m[off + i] = std::uint8_t(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// An element request (jobs 2, 3, 15, 16): head, job words and the first 12
// bytes of the element record; a write carries its value behind them.
std::vector<std::uint8_t> ElementRequest(std::int16_t job, std::uint32_t id, std::uint16_t set, std::uint16_t element,
                                         std::uint16_t valueBytes) {
  // 108 bytes leave room for 68 bytes of value from offset 40 on. The length at 20 counts what
  // follows the 20-byte head: 8 bytes of job words, 12 of the record, then the value. A 4-byte
  // write says 24 and so ends at byte 44.
  std::vector<std::uint8_t> m(108, 0);
  Put32(m, 0, 256);  // ulVersion
  Put16(m, 12, 1);   // uwMessageNr: one job at a time
  Put32(m, 20, 20u + valueBytes);
  Put16(m, 24, std::uint16_t(job));
  Put32(m, 32, id);
  Put16(m, 36, set);
  Put16(m, 38, element);
  return m;
}

// Ends at the first zero or at the end of the data, so a text without a terminator is taken whole.
std::string Text(const std::vector<std::uint8_t>& d) {
  std::string s;
  for (std::uint8_t c : d) {
    if (c == 0) break;
    s.push_back(char(c));
  }
  return s;
}

// Builds the digits from the last one forward, at least one, so 0 gives "0". width only pads: 42
// in base 16 with width 4 is "002A", and a longer number is not cut. base must be 2 to 16.
std::string Digits(std::uint64_t v, unsigned base, unsigned width) {
  static const char kDigit[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigit[v % base]);
    v /= base;
  } while (v != 0);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

// The result fits 64 bits up to n = 19.
std::uint64_t Pow10(unsigned n) {
  std::uint64_t p = 1;
  for (unsigned i = 0; i < n; ++i) p *= 10;
  return p;
}

// A number with its decimal places: 1000 with 3 decimals is "1.000".
std::string WithDecimals(std::int64_t v, unsigned decimals) {
  // The sign is set aside first because -5 with 3 decimals has a whole part of 0 and would lose
  // it; the result is "-0.005". The fraction is padded to all its places, or the same value would
  // read "-0.5".
  const bool neg = v < 0;
  const std::uint64_t m = neg ? std::uint64_t(-v) : std::uint64_t(v);
  std::string s = Digits(m / Pow10(decimals), 10, 1);
  if (decimals > 0) s += "." + Digits(m % Pow10(decimals), 10, decimals);
  return neg ? "-" + s : s;
}

}  // namespace

// ParamIdError decides on the form, so the fixed positions 0, 2 and 4 can be read here without
// further tests. "P-0-0962" becomes 32768 + 962 = 33730 with set 0.
std::optional<ParamId> ParseParamId(std::string_view t) {
  if (!ParamIdError(t).empty()) return std::nullopt;
  std::uint32_t n = 0;
  std::from_chars(t.data() + 4, t.data() + t.size(), n);
  const bool p = t[0] == 'P' || t[0] == 'p';
  return ParamId{p ? kPBit + n : n, std::uint16_t(t[2] - '0')};
}

std::string ParamIdError(std::string_view t) {
  // X-s-nnnn: X is S or P, s the parameter set 0-3, nnnn up to four digits.
  constexpr const char* kForm = "not an identifier (S-s-nnnn or P-s-nnnn, s the parameter set 0 to 3)";
  // Four characters of prefix and one to four digits make 5 to 8. The length is tested first in
  // the condition because the indexes here and below rely on it.
  if (t.size() < 5 || t.size() > 8 || t[1] != '-' || t[3] != '-') return kForm;
  const char kind = t[0];
  if (kind != 'S' && kind != 'P' && kind != 's' && kind != 'p') return kForm;
  // 4 to 9 pass for now, so that the last test can name the missing set instead of calling the
  // whole text malformed.
  if (t[2] < '0' || t[2] > '9') return kForm;
  const std::string_view digits = t.substr(4);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits[0] == '+' || n >= kPBit) return kForm;
  if (t[2] > '3') return std::string("parameter set ") + t[2] + " does not exist (the sets are 0 to 3)";
  return "";
}

// Checks the form alone and needs no database; range, width and number of decimals depend on the
// attribute and are left to ParseParamValue. Returns "" for a good text. ".5" and "5." pass, a
// lone "." does not.
std::string CheckAssignment(std::string_view a) {
  const std::size_t eq = a.find('=');
  if (eq == std::string_view::npos) return "expected ID=VALUE";
  if (std::string e = ParamIdError(a.substr(0, eq)); !e.empty()) return e;
  std::string_view v = a.substr(eq + 1);
  if (v.empty()) return "no value";
  const std::string bad = "not a number: " + std::string(v) + " (a decimal number, 0x... or 0b...)";
  // A bare "0x" is too short for this branch and goes on to the decimal check, which turns it down
  // because of the x.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
    return v.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos ? "" : bad;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'b' || v[1] == 'B'))
    return v.find_first_not_of("01", 2) == std::string_view::npos ? "" : bad;
  if (v[0] == '+' || v[0] == '-') v.remove_prefix(1);
  const std::size_t point = v.find('.');
  const std::string_view whole = v.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view{} : v.substr(point + 1);
  if (whole.empty() && frac.empty()) return bad;
  if (whole.find_first_not_of("0123456789") != std::string_view::npos) return bad;
  if (frac.find_first_not_of("0123456789") != std::string_view::npos) return bad;
  return "";
}

// The way back from ParseParamId: 33730 with set 0 gives "P-0-0962".
std::string ParamIdText(std::uint32_t id, std::uint16_t set) {
  const bool p = id >= kPBit;
  return std::string(p ? "P-" : "S-") + char('0' + set % 10) + "-" + Digits(p ? id - kPBit : id, 10, 4);
}

std::string FormatParamValue(std::int32_t raw, ParamAttribute a) {
  // Length code 1 means a 2-byte value, of which only the low half of raw counts. The type then
  // decides on the sign: without decimals, raw 65535 prints as 65535 with type 1 and as -1 with
  // type 2.
  const bool two = a.Length() == 1;
  const std::uint32_t u = two ? std::uint16_t(raw) : std::uint32_t(raw);
  switch (a.Type()) {
    case 0: return "0b" + Digits(u, 2, two ? 16 : 32);
    case 2: return WithDecimals(two ? std::int16_t(raw) : raw, a.Decimals());
    case 3: return "0x" + Digits(u, 16, two ? 4 : 8);
    case 6: {
      float f = 0.0F;
      std::memcpy(&f, &u, 4);
      char b[32];
      std::snprintf(b, sizeof b, "%g", double(f));
      return b;
    }
    case 1: return WithDecimals(u, a.Decimals());
    // A type without a case of its own is shown as its bit pattern, in the full width of the
    // value.
    default: return "0x" + Digits(u, 16, two ? 4 : 8);
  }
}

std::string FormatParamList(const std::uint8_t* list, std::size_t bytes, ParamAttribute a) {
  if (bytes < 4) return "[0]";
  // The first word is the list's current length in bytes, its 4-byte head included. Raising it to
  // 4 keeps n from wrapping below zero, and cutting it to bytes keeps the loops inside the buffer.
  std::size_t cur = Get16(list);
  if (cur < 4) cur = 4;
  if (cur > bytes) cur = bytes;
  const std::uint8_t* p = list + 4;
  const std::size_t n = cur - 4;
  if (a.Length() == 4 && a.Type() == 4) {
    std::string s;
    for (std::size_t i = 0; i < n && p[i] != 0; ++i) s.push_back(char(p[i]));
    return "\"" + s + "\"";
  }
  // Length codes 4 and 5 mean elements of 1 and 2 bytes, the others 4. A length word of 10 with
  // 2-byte elements gives (10 - 4) / 2 = 3 elements; an incomplete one at the end is dropped.
  const unsigned width = a.Length() == 4 ? 1u : a.Length() == 5 ? 2u : 4u;
  const std::size_t count = n / width;
  std::string s = "[" + std::to_string(count) + "]";
  for (std::size_t i = 0; i < count && i < kListShown; ++i) {
    const std::uint8_t* e = p + i * width;
    const std::uint32_t u = width == 1 ? e[0] : width == 2 ? Get16(e) : Get32(e);
    std::string v;
    if (a.Type() == 6 && width == 4) {
      float f = 0.0F;
      std::memcpy(&f, &u, 4);
      char b[32];
      std::snprintf(b, sizeof b, "%g", double(f));
      v = b;
    } else if (a.Type() == 2) {
      // The narrowing cast brings the sign back: the byte 0xFF gives -1, not 255.
      v = std::to_string(width == 1 ? std::int8_t(u) : width == 2 ? std::int16_t(u) : std::int32_t(u));
    } else if (a.Type() == 1) {
      v = std::to_string(u);
    } else {
      v = "0x" + Digits(u, 16, width * 2);
    }
    s += " " + v;
  }
  if (count > kListShown) s += " ...";
  return s;
}

// Gives the raw value or an error text. Nothing is rounded or clipped: a value that does not fit
// is turned down. The attribute has to be the parameter's own, since it sets scale, width and
// sign.
ParsedValue ParseParamValue(std::string_view t, ParamAttribute a) {
  ParsedValue r;
  if (a.IsList()) {
    r.error = "lists are not written this way";
    return r;
  }
  if (a.Type() == 6) {
    r.error = "floating-point parameters are not written this way";
    return r;
  }
  const bool two = a.Bytes() == 2;
  const bool sgn = a.Type() == 2;
  // The limits are 64-bit so that the unsigned 4-byte range and values just outside either range
  // can be held and compared.
  const std::int64_t lo = sgn ? (two ? -32768 : INT32_MIN) : 0;
  const std::int64_t hi = sgn ? (two ? 32767 : INT32_MAX) : (two ? 65535 : std::int64_t(UINT32_MAX));
  auto fail = [&](const std::string& why) {
    r.error = why;
    return r;
  };
  // Unsigned digits of the whole text in a base; false when anything else is there.
  auto digits = [](std::string_view d, int base, std::uint64_t& v) {
    // from_chars stops at the first character it cannot use, so the end is compared as well: "12a"
    // is refused and not read as 12.
    if (d.empty() || d[0] == '+' || d[0] == '-') return false;
    const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, base);
    return ec == std::errc{} && end == d.data() + d.size();
  };
  if (t.empty()) return fail("no value");
  // A bit pattern (0x / 0b) fills the value's bytes as they are.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X' || t[1] == 'b' || t[1] == 'B')) {
    const int base = (t[1] == 'x' || t[1] == 'X') ? 16 : 2;
    std::uint64_t v = 0;
    if (!digits(t.substr(2), base, v)) {
      // Too many digits for 64 bits is still a pattern too wide.
      const auto [end, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), v, base);
      if (ec == std::errc::result_out_of_range && end == t.data() + t.size())
        return fail(two ? "more than 2 bytes" : "more than 4 bytes");
      return fail("not a number");
    }
    if (v > (two ? 0xFFFFull : 0xFFFFFFFFull)) return fail(two ? "more than 2 bytes" : "more than 4 bytes");
    // A signed 2-byte pattern is sign-extended: 0xFFFF gives raw -1 there and 65535 for an
    // unsigned parameter. A 4-byte pattern keeps its bits, so 0xFFFFFFFF gives raw -1 for both.
    r.raw = two && sgn ? std::int16_t(v) : std::int32_t(std::uint32_t(v));
    return r;
  }
  // A decimal number with at most the parameter's decimal places.
  const bool neg = t[0] == '-';
  if (neg || t[0] == '+') t.remove_prefix(1);
  const std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view{} : t.substr(point + 1);
  if (whole.empty() && frac.empty()) return fail("not a number");
  const unsigned dec = a.Decimals();
  std::uint64_t w = 0, f = 0;
  if (!whole.empty() && !digits(whole, 10, w)) {
    std::uint64_t big = 0;
    // digits fails for a foreign character and for an overflow alike. The second pass tells them
    // apart, so that a number too long for 64 bits is reported as out of range.
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), big);
    return fail(ec == std::errc::result_out_of_range && end == whole.data() + whole.size() ? "out of range"
                                                                                           : "not a number");
  }
  if (frac.find_first_not_of("0123456789") != std::string_view::npos) return fail("not a number");
  // Places beyond the parameter's must be zeros: nothing is rounded.
  if (frac.size() > dec) {
    // With 3 decimals "1.5000" passes and is cut to "500", while "1.5001" is refused.
    if (frac.find_first_not_of('0', dec) != std::string_view::npos)
      return fail("more decimals than the parameter's " + std::to_string(dec));
    frac = frac.substr(0, dec);
  }
  if (!frac.empty() && !digits(frac, 10, f)) return fail("not a number");
  // No 4-byte value has a whole part this large. The cap stands before the scaling, where a huge w
  // would wrap; with up to 8 decimals the product then fits in 64 bits.
  if (w > 10000000000ull) return fail("out of range");
  // The fraction is scaled by the places it lacks: "1.5" with 3 decimals gives 1 * 1000 + 5 * 100
  // = 1500.
  const std::int64_t mag = std::int64_t(w * Pow10(dec) + f * Pow10(dec - unsigned(frac.size())));
  const std::int64_t v = neg ? -mag : mag;
  if (v < lo || v > hi) {
    return fail("outside " + WithDecimals(lo, dec) + " .. " + WithDecimals(hi, dec) + " of a " + (two ? "2" : "4") +
                "-byte " + (sgn ? "signed" : "unsigned") + " value");
  }
  // The way through the unsigned types keeps the bits: 4294967295 for an unsigned parameter is
  // stored as raw -1, and WriteInTask sends the same four bytes.
  r.raw = std::int32_t(std::uint32_t(std::uint64_t(v)));
  return r;
}

std::string ParamAnswerText(int code) {
#if defined(DRIVE_HAVE_SYSFW)
  // Trailing blanks are cut because Set and ReadRowInTask put the text in front of a closing
  // bracket.
  std::string s = probe::sys::DthResultText(static_cast<SGN16>(code));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
#else
  (void)code;
  return "";
#endif
}

ParamClient::ParamClient(Board& board, SysfwClient& client) : m_board(board), m_client(client) {}

// True once all three conditions hold in the same look at the firmware's state. After writes
// RunParamOptions calls it again, and then it is the test on the default image that matters. False
// without sysfw, or when RunUntil gives up.
bool ParamClient::WaitForStartUp(Time timeout) {
#if defined(DRIVE_HAVE_SYSFW)
  // The start task marks its end; a factory-new board then still writes its
  // default image, and the slots stay bound until that is done.
  return m_board.RunUntil(
      [] {
        return (probe::sys::uwStart & sysfw::START_DONE) != 0 && probe::sys::stDth.stModul.boModulInit != 0 &&
               probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING;
      },
      timeout, Ms(1));
#else
  (void)timeout;
  return false;
#endif
}

// Sends msg and waits for the answer in the client's box, so it must run in the client task.
// Without a directory entry for the module, or without an answer to the first attempt, the result
// goes back as it was set up. After 200 busy answers the last busy answer is returned.
ParamClient::Answer ParamClient::Exchange(std::vector<std::uint8_t> msg) {
  Answer a;
#if defined(DRIVE_HAVE_SYSFW)
  using namespace probe::sys;
  const sysfw::ST_MODUL_DIRECTORY_ENTRY* e = ModulEntry("DataBase");
  if (e == nullptr) return a;
  // A busy answer (not yet started, all slots bound) is repeated a while.
  for (int attempt = 0; attempt < 200; ++attempt) {
    UNS08 err = 0;
    // Each attempt posts a fresh copy, since the buffer is no longer touched here once it is
    // posted; msg stays whole for the next one. The answer is a message of its own and is freed
    // below after its contents are copied out.
    auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(msg.size()), &err));
    if (p == nullptr) return a;
    std::memcpy(p, msg.data(), msg.size());
    auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(p);
    // The request builders leave these two fields open; they come from the module directory and
    // the client. The answer is awaited in the same client box.
    h->stKopf.ulServerModul = e->ulModulNumber;
    h->stKopf.ulClientModul = m_client.Box();
    QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
    void* r = OSQPend(QDX_ClientToBox(m_client.Box()), 20000, &err);
    if (r == nullptr) return a;
    auto* ans = static_cast<sysfw::ST_MESSAGE_DEFAULT*>(r);
    a.code = ans->stJob.swAttribut;
    const std::size_t total = kHead + ans->stJob.ulLen;
    const auto* b = static_cast<const std::uint8_t*>(r);
    // A 2-byte value is counted with 2 bytes; the rest of its word is 0.
    std::uint8_t word[8] = {};
    // An answer may also end before or inside these two words, for instance a bare refusal; the
    // bytes it lacks then read as 0.
    if (total > kAttribute) std::memcpy(word, b + kAttribute, std::min<std::size_t>(total - kAttribute, 8));
    a.attribute = Get32(word);
    a.value = std::int32_t(Get32(word + 4));
    if (total > kData) a.data.assign(b + kData, b + total);
    QDX_MemFree(r, &err);
    if (a.code != sysfw::MODUL_BESETZT) return a;
    // Busy is the only code that is repeated. The sleep gives the processor to other tasks, the
    // database's among them, before the next attempt.
    rX_SysSleepTask(1);
  }
#else
  (void)msg;
#endif
  return a;
}

ParamClient::Answer ParamClient::ReadInTask(std::uint32_t id, std::uint16_t element, std::uint16_t set,
                                            std::int16_t job) {
  return Exchange(ElementRequest(job, id, set, element, 0));
}

// A job without an element record: the length of 8 covers the job words alone.
ParamClient::Answer ParamClient::JobInTask(std::int16_t job) {
  std::vector<std::uint8_t> m(108, 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 8);
  Put16(m, 24, std::uint16_t(job));
  return Exchange(std::move(m));
}

// bytes sets both the length sent and how much of value goes out, and must match the attribute's
// width. With 2 the low half is sent, so -1 goes out as 0xFFFF.
ParamClient::Answer ParamClient::WriteInTask(std::uint32_t id, std::int32_t value, std::uint16_t bytes,
                                             std::uint16_t set, std::int16_t job) {
  auto m = ElementRequest(job, id, set, 7, bytes);
  if (bytes == 2)
    Put16(m, 40, std::uint16_t(value));
  else
    Put32(m, 40, std::uint32_t(value));
  return Exchange(std::move(m));
}

// The request from ElementRequest has room for 68 bytes of list; a longer one makes the message
// grow. The length is passed on as 16 bits, so the list must stay below 65536 bytes.
ParamClient::Answer ParamClient::WriteListInTask(std::uint32_t id, const std::vector<std::uint8_t>& list,
                                                 std::uint16_t set) {
  auto m = ElementRequest(3, id, set, 7, static_cast<std::uint16_t>(list.size()));
  if (m.size() < 40 + list.size()) m.resize(40 + list.size(), 0);
  std::copy(list.begin(), list.end(), m.begin() + 40);
  return Exchange(std::move(m));
}

std::vector<std::uint32_t> ParamClient::Identifiers() {
  std::vector<std::uint32_t> ids;
  m_client.Call([&] {
    const Answer a = ReadInTask(kIdList, 7);
    // A failed read, or an answer shorter than the 4-byte head of the list, gives 0. The loop then
    // does not run and ids stays empty, which is what the table below is used for.
    std::size_t cur = a.code == 0 && a.data.size() >= 4 ? Get16(a.data.data()) : 0;
    if (cur > a.data.size()) cur = a.data.size();
    for (std::size_t off = 4; off + 2 <= cur; off += 2) {
      // Bit 15 marks a P number and the low 12 bits hold the number; the bits between are dropped.
      // 0x83C2 gives 32768 + 962 = 33730.
      const std::uint16_t w = Get16(a.data.data() + off);
      ids.push_back((w & 0x8000u ? kPBit : 0u) + (w & 0x0FFFu));
    }
#if defined(DRIVE_HAVE_SYSFW)
    // Until the database serves S-0-0017 the variant's table stands in for
    // the tool's description file of the drive (chosen on the netX: the
    // choice reads the safety card's presence).
    if (ids.empty()) {
      if (const sysfw::ST_DTH_VARIANT* v = probe::sys::DthGetDataBase()) {
        for (UNS32 i = 0; i < sysfw::DthParameterCount(*v->pstParameterListe); ++i) {
          ids.push_back(v->pstParameterListe->uw_listele[i]);
        }
      }
    }
#endif
  });
  return ids;
}

// A read that fails leaves its column unfilled and the row goes on. Element 3 comes first because
// the value cannot be formatted without the attribute; if its read fails, the attribute word
// carried in the answer is used.
ParamRow ParamClient::ReadRowInTask(std::uint32_t id) {
  ParamRow row;
  row.id = id;
  const Answer attr = ReadInTask(id, 3);
  row.attribute.word = attr.attribute;
  if (attr.code == 0) row.attribute.word = std::uint32_t(attr.value);
  const Answer man = ReadInTask(id, 9);
  if (man.code == 0) row.manag = std::uint16_t(man.value);
  const Answer name = ReadInTask(id, 2);
  if (name.code == 0) row.name = Text(name.data);
  const Answer val = ReadInTask(id, 7);
  row.code = val.code;
  // The refusal takes the place of the value, so a parameter that cannot be read still gets its
  // row in the table.
  if (val.code != 0) {
    row.value = "(" + std::to_string(val.code) + " " + ParamAnswerText(val.code) + ")";
  } else if (row.attribute.IsList()) {
    row.value = FormatParamList(val.data.data(), val.data.size(), row.attribute);
  } else {
    row.value = FormatParamValue(val.value, row.attribute);
  }
  if ((row.manag >> 8) & 1u) {  // b_einheit: elements 4 and 8 exist
    const Answer unit = ReadInTask(id, 8);
    if (unit.code == 0) row.unit = Text(unit.data);
  }
  return row;
}

std::vector<ParamRow> ParamClient::ReadAll() {
  // Identifiers makes a Call of its own, so it runs ahead of the one below, which reads all rows
  // in a single stay in the client task.
  const std::vector<std::uint32_t> ids = Identifiers();
  std::vector<ParamRow> rows;
  rows.reserve(ids.size());
  m_client.Call([&] {
    for (std::uint32_t id : ids) rows.push_back(ReadRowInTask(id));
  });
  return rows;
}

ParamWriteResult ParamClient::Set(std::string_view assignment) {
  // kNotSent is the starting value, so an early return that sets only a text says that nothing was
  // written. After WriteInTask the code is the database's own, unless no answer came.
  ParamWriteResult r{ParamWriteResult::kNotSent, ""};
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    r.text = "expected ID=VALUE";
    return r;
  }
  const std::optional<ParamId> pid = ParseParamId(assignment.substr(0, eq));
  if (!pid) {
    r.text = ParamIdError(assignment.substr(0, eq));
    return r;
  }
  const std::string_view text = assignment.substr(eq + 1);
  m_client.Call([&] {
    // The attribute says how the typed value is scaled and how wide it is.
    const Answer attr = ReadInTask(pid->id, 3);
    if (attr.code != 0) {
      r.code = attr.code == kNoAnswer ? ParamWriteResult::kNotSent : attr.code;
      r.text = attr.code == kNoAnswer ? "no answer from the database" : ParamAnswerText(attr.code);
      return;
    }
    const ParamAttribute a{std::uint32_t(attr.value)};
    const ParsedValue v = ParseParamValue(text, a);
    if (!v.error.empty()) {
      r.text = v.error;
      return;
    }
    // The database answers a drive-global parameter's write to set 1-3
    // with 0 and stores nothing; say so instead of sending it.
    if (pid->set != 0) {
      // The write is held back only if both reads succeed and both bits fit. Otherwise it goes out
      // and the database decides.
      const Answer man = ReadInTask(pid->id, 9), erw = ReadInTask(pid->id, 10);
      if (man.code == 0 && erw.code == 0 && ((man.value >> 13) & 1) && !((erw.value >> 3) & 1)) {
        r.text = "one value for all parameter sets: write " + ParamIdText(pid->id);
        return;
      }
    }
    const Answer w = WriteInTask(pid->id, v.raw, std::uint16_t(a.Bytes()), pid->set);
    r.code = w.code == kNoAnswer ? ParamWriteResult::kNotSent : w.code;
    r.text = w.code == kNoAnswer ? "no answer from the database" : ParamAnswerText(w.code);
    // The database's code for a read-only element names lists; say it of a single value too.
    if (w.code == kReadOnly && !a.IsList()) r.text = "read-only parameter (" + r.text + ")";
    if (w.code == kSetMissing) r.text = "parameter set " + std::to_string(pid->set) + " missing (" + r.text + ")";
    if (w.code != 0) return;
    // What a read gives now (a database in error answers writes 0 without storing).
    const Answer back = ReadInTask(pid->id, 7, pid->set);
    r.readBack = back.code == 0 ? FormatParamValue(back.value, a)
                                : "(" + std::to_string(back.code) + " " + ParamAnswerText(back.code) + ")";
    // A signed 2-byte raw value is sign-extended, while the upper half of the answer's word is 0:
    // -1 would be compared as 0xFFFFFFFF with 0x0000FFFF. The mask reduces both to the width of
    // the value.
    const std::uint32_t mask = a.Bytes() == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    r.readBackEqual = back.code == 0 && (std::uint32_t(back.value) & mask) == (std::uint32_t(v.raw) & mask);
    // A procedure command (S-0-0262) reads back its acknowledgement, not what started it.
    if (back.code == 0 && ((a.word >> 19) & 1u)) r.readBackEqual = true;
  });
  return r;
}

// The widths are minimums: a longer name is not cut but pushes the rest of its own row to the
// right.
void PrintParamTable(std::FILE* out, const std::vector<ParamRow>& rows) {
  std::fprintf(out, "%-8s  %-43s  %-20s  %-8s  %s\n", "ident", "name", "value", "unit", "access");
  for (const ParamRow& r : rows) {
    std::string access = r.Writable() ? "rw" : "ro";
    if (r.Hidden()) access += ",hidden";
    std::fprintf(out, "%-8s  %-43s  %-20s  %-8s  %s\n", ParamIdText(r.id).c_str(), r.name.c_str(), r.value.c_str(),
                 r.unit.c_str(), access.c_str());
  }
  std::fprintf(out, "%zu parameters\n", rows.size());
}

namespace {
// The run ends early: a signal, or the power cut (said with what it cut).
int Interrupted(const Board& board, const std::string& during) {
  // Only the power cut prints a line; a signal ends with the same code and no message from here.
  if (board.PoweredOff())
    std::fprintf(stderr, "drive-sim: the power went off at %.4f s %s; the memories keep what they held then\n",
                 ToSeconds(board.Now()), during.c_str());
  return kParamsInterrupted;
}
}  // namespace

// Returns 0 when all went through, 1 when the database refused a value or reads back another one,
// 2 when the work could not be done, and kParamsInterrupted for a run cut short. The assignments
// are written in the order given. The first failure ends the function, and those written before it
// are not taken back.
int RunParamOptions(Board& board, SysfwClient& client, const std::vector<std::string>& assignments, bool listParams) {
  if (!board.netx || board.RunsDemo()) {
    std::fprintf(stderr, "drive-sim: --params and --set need sysfw on the board\n");
    return 2;
  }
  ParamClient pc(board, client);
  if (!pc.WaitForStartUp()) {
    if (board.Interrupted())
      return Interrupted(board,
                         "before --set and --params could run (the database starting, a default set being written)");
    std::fprintf(stderr, "drive-sim: the parameter database did not start\n");
    return 2;
  }
  for (const std::string& a : assignments) {
    const ParamWriteResult r = pc.Set(a);
    // Asked before r is looked at, because after a cut the result does not tell whether the value
    // was written.
    if (board.Interrupted()) return Interrupted(board, "during --set " + a + " (written or not, as the cut found it)");
    const std::string id = a.substr(0, a.find('='));
    if (r.code == ParamWriteResult::kNotSent) {
      std::fprintf(stderr, "drive-sim: --set %s: %s\n", a.c_str(), r.text.c_str());
      return 2;
    }
    if (r.code != 0) {
      std::fprintf(stderr, "drive-sim: --set %s refused: %d %s\n", a.c_str(), r.code, r.text.c_str());
      return 1;
    }
    if (!r.readBackEqual) {
      std::fprintf(stderr, "drive-sim: --set %s failed: the database took it, but %s reads %s\n", a.c_str(), id.c_str(),
                   r.readBack.c_str());
      return 1;
    }
    std::fprintf(stderr, "drive-sim: --set %s done, %s reads %s\n", a.c_str(), id.c_str(), r.readBack.c_str());
  }
  // A write that loads the defaults (S-0-0262) has the image written before the state is kept.
  if (!assignments.empty() && !pc.WaitForStartUp()) {
    if (board.Interrupted()) return Interrupted(board, "while the database finished the work of --set");
    std::fprintf(stderr, "drive-sim: the parameter database did not finish its work\n");
    return 2;
  }
  if (listParams) {
    // Read after the assignments, so the table shows the values they left.
    const std::vector<ParamRow> rows = pc.ReadAll();
    if (board.Interrupted()) return Interrupted(board, "while --params read the parameters");
    PrintParamTable(stdout, rows);
  }
  // The table goes to stdout and the messages to stderr, so the two can be redirected apart.
  std::fflush(stdout);
  return 0;
}

}  // namespace sim
