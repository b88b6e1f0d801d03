/*
 * Plays the car around the drive on the CAN bus from a text profile. The parser turns the text
 * into a CAN description, a user list, a send period and timed steps; VehicleRig builds the car's
 * controller from them. Start launches Watch, which runs every millisecond and moves m_step from
 * the database settings through a reset to the drive's enable; functions posted to the client task
 * move m_step as well. Begin then schedules the steps relative to the enable, and Apply carries
 * each one out. CanLog independently writes the bus traffic as candump text.
 */
#include "sim/rigs/vehicle.h"
#include "sim/report/probe.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/board/board.h"

#include <algorithm>

#include "platform/rcx/rX.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"

#if defined(DRIVE_HAVE_CTLFW) && defined(DRIVE_HAVE_SYSFW)
// Guards both the firmware headers here and the last part of Report, so the keys read from the
// firmware's variables exist only when both firmware parts are built in.
#define VEHICLE_DRIVE 1
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/CanInterface.h"
#endif

namespace sim {

namespace {

// Carriage returns go too, so a profile with CRLF line ends parses the same. For a blank string
// the substr is not evaluated, as a is npos.
std::string Trim(std::string s) {
  const auto a = s.find_first_not_of(" \t\r");
  const auto b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Base 0 takes the notation from the prefix: 0x10 is 16, 010 is 8. The whole text must be a
// number, so 12ms is refused, and *v is left alone on failure.
bool Number(const std::string& t, std::int64_t* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  const long long x = std::strtoll(t.c_str(), &end, 0);
  if (*end != '\0') return false;
  *v = x;
  return true;
}

// Appends as it goes, so after a false return out may hold the items before the bad one; callers
// pass a fresh vector. An empty item as in 1,,2 is refused.
bool NumberList(const std::string& t, std::int64_t lo, std::int64_t hi, std::vector<std::int64_t>* out) {
  std::stringstream ss(t);
  std::string item;
  while (std::getline(ss, item, ',')) {
    std::int64_t v = 0;
    if (!Number(Trim(item), &v) || v < lo || v > hi) return false;
    out->push_back(v);
  }
  return !out->empty();
}

// The parser accepts exactly these names and Apply compares against the same texts. A name added
// only here would be accepted and then do nothing.
const char* const kFaults[] = {"silent", "resume", "dlc4",    "unknown", "freeze",   "badchk",  "badinv",
                               "unplug", "plug",   "corrupt", "clean",   "dominant", "release", "none"};

}  // namespace

std::optional<VehicleProfile> ParseVehicleProfile(const std::string& text, std::string* why) {
  VehicleProfile p;
  std::stringstream in(text);
  std::string line;
  int no = 0;
  // Gives the error the function's own return type, so each check can leave with one return. The
  // number counts blank and comment lines too, starting at 1.
  auto fail = [&](const std::string& w) -> std::optional<VehicleProfile> {
    if (why) *why = "line " + std::to_string(no) + ": " + w;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++no;
    if (auto h = line.find('#'); h != std::string::npos) line.resize(h);
    line = Trim(line);
    if (line.empty()) continue;
    std::stringstream ls(line);
    std::string word;
    ls >> word;
    std::string rest;
    std::getline(ls, rest);
    rest = Trim(rest);
    if (word == "description") {
      std::vector<std::int64_t> v;
      // The smallest list is its bare head of four bytes: current and maximum length, two bytes
      // each, as ListBytes and SameList read them.
      if (!NumberList(rest, 0, 255, &v) || v.size() < 4 || v.size() > 2052)
        return fail("description: bytes 0-255, 4 to 2052 of them");
      p.description.assign(v.begin(), v.end());
    } else if (word == "user-list") {
      std::vector<std::int64_t> v;
      // The range covers signed and unsigned spelling of a 16-bit word: -1 and 65535 are both
      // stored as 0xFFFF. With the head, 254 words make 4 + 508 = 512 bytes.
      if (!NumberList(rest, -32768, 65535, &v) || v.size() > 254) return fail("user-list: up to 254 words");
      p.userList.clear();
      for (auto x : v) p.userList.push_back(std::uint16_t(x));
    } else if (word == "period-ms") {
      std::int64_t v = 0;
      if (!Number(rest, &v) || v < 1 || v > 10000) return fail("period-ms: 1 to 10000");
      p.period = Ms(std::uint64_t(v));
    } else if (word == "at") {
      std::stringstream as(rest);
      std::string t;
      as >> t;
      char* end = nullptr;
      const double s = std::strtod(t.c_str(), &end);
      if (t.empty() || *end != '\0' || s < 0 || s > 1e6) return fail("at: a time in seconds");
      VehicleProfile::Step st;
      // Relative to the drive's enable, not to the board's start; Begin adds the offset. Fractions
      // count: 0.0015 is 1.5 ms.
      st.at = Time(s * double(kTicksPerSecond));
      std::string kv;
      while (as >> kv) {
        const auto eq = kv.find('=');
        if (eq == std::string::npos) return fail("expected KEY=VALUE: " + kv);
        const std::string k = kv.substr(0, eq), val = kv.substr(eq + 1);
        if (k == "fault") {
          bool known = false;
          for (const char* f : kFaults) known |= val == f;
          if (!known) return fail("unknown fault " + val);
          st.fault = val;
          continue;
        }
        std::int64_t v = 0;
        if (!Number(val, &v)) return fail("not a number: " + kv);
        std::int64_t id = -1;
        // The names are short forms of signal identifiers: speed=100 and id6=100 store the same
        // pair. The keys fault and period-ms leave the loop body early with continue, since they
        // are no signals.
        if (k == "control")
          id = 4;
        else if (k == "speed")
          id = 6;
        else if (k == "tpos")
          id = 13;
        else if (k == "tneg")
          id = 14;
        else if (k == "torque")
          id = 17;
        else if (k == "period-ms") {
          if (v < 1 || v > 10000) return fail("period-ms: 1 to 10000");
          st.period = Ms(std::uint64_t(v));
          continue;
        } else if (k.rfind("id", 0) == 0 && Number(k.substr(2), &id) && id >= 1 && id <= 0xFFFF) {
        } else {
          return fail("unknown key " + k);
        }
        // For an idN key the condition above has already put N into id, hence its empty branch.
        // The range check there makes the cast lossless.
        st.values.push_back({std::uint16_t(id), v});
      }
      p.steps.push_back(st);
    } else {
      return fail("unknown directive " + word);
    }
  }
  std::string w;
  // Parsed only to check it; the result is dropped. VehicleRig's constructor parses the same bytes
  // again and relies on this check.
  if (!ParseCanDescription(p.description, &w)) return fail("description: " + w);
  return p;
}

std::optional<VehicleProfile> LoadVehicleProfile(const std::string& path, std::string* why) {
  std::ifstream f(path);
  if (!f) {
    if (why) *why = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseVehicleProfile(ss.str(), why);
}

// Example: 1234567 us on can0, identifier 0x123, data 01 02 gives "(0000000001.234567) can0
// 123#0102".
std::string CandumpLine(Time at, const std::string& iface, const CanFrame& f) {
  const std::uint64_t us = at / kTicksPerUs;
  char head[64];
  std::snprintf(head, sizeof head, "(%010llu.%06llu) %s ", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned long long>(us % 1000000), iface.c_str());
  std::string s = head;
  char id[16];
  if (f.ext)
    std::snprintf(id, sizeof id, "%08X#", f.id);  // an error frame keeps its flag
  else
    std::snprintf(id, sizeof id, "%03X#", f.id & 0x7FFu);
  s += id;
  // A remote frame carries no data, so the R stands in place of the bytes even if its length is
  // not 0.
  if (f.rtr) {
    s += "R";
    return s;
  }
  for (unsigned i = 0; i < f.dlc && i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", f.data[i]);
    s += b;
  }
  return s;
}

// Takes over the bus's two frame handlers. Both hold this, so the log must live as long as the bus
// can deliver frames. If the file cannot be opened they are not set, and Line is not reached with
// a null file.
CanLog::CanLog(CanBus& bus, const std::string& path) : m_name(bus.Name()) {
  m_file = std::fopen(path.c_str(), "w");
  if (!m_file) return;
  bus.onFrame = [this](Time at, const CanFrame& f) { Line(at, CandumpLine(at, m_name, f).c_str()); };
  bus.onErrorFrame = [this](Time at, const CanFrame&, CanError e) {
    // SocketCAN's error frame: an acknowledge error, or a protocol violation of its kind.
    CanFrame ef;
    // The extended form makes CandumpLine print all eight digits, including the error flag in bit
    // 29; a standard frame would be masked to 11 bits.
    ef.ext = true;
    ef.dlc = 8;
    // CAN_ERR_FLAG | CAN_ERR_BUSERROR with CAN_ERR_ACK or CAN_ERR_PROT.
    if (e == CanError::Ack) {
      // 0x20000000 (flag) + 0x80 (bus error) + 0x20 (acknowledge) = 0x200000A0; the other branch
      // has 0x08 (protocol) in place of 0x20.
      ef.id = 0x200000A0u;
    } else {
      ef.id = 0x20000088u;
      // Byte 2 holds the kind of protocol violation: 0x04 stuff, 0x02 form, 0x01 a single bit.
      // Every kind without a case of its own is logged as a bit error.
      ef.data[2] = e == CanError::Stuff ? 0x04 : e == CanError::Form ? 0x02 : 0x01;
    }
    Line(at, CandumpLine(at, m_name, ef).c_str());
  };
}

CanLog::~CanLog() {
  if (m_file) std::fclose(m_file);
}

void CanLog::Line(Time, const char* text) {
  std::fputs(text, m_file);
  std::fputc('\n', m_file);
  ++lines;
}

namespace {
constexpr std::uint32_t kP = 32768;
constexpr std::uint32_t kUserList1 = kP + 30;     // P-0-0030: the option's settings
constexpr std::uint32_t kEnableSource = kP + 28;  // P-0-0028: source of the controller enable
constexpr std::uint32_t kServiceBits = kP + 133;  // P-0-0133: bit 16 the vehicle option
constexpr std::uint32_t kCanList = kP + 1323;     // P-0-1323: the CAN description
constexpr std::uint32_t kSystemReset = kP + 964;  // P-0-0964
constexpr std::int32_t kEnableFromBus = 5;        // the Application module asks as the fieldbus
constexpr std::uint32_t kVehicleBit = 1u << 16;
constexpr std::uint16_t kStatusWordId = 3, kControlWordId = 4;
constexpr std::int64_t kStatusEnabled = 0x2000;  // the car's status word: drive enable on
constexpr std::int64_t kControlEnable = 0x0700;  // the car's control word asking for the torque path
// Report indexes this table with int(m_step), so the texts must stay in the order of the Step
// values.
const char* const kStepNames[] = {
    "waiting for the default set",  "writing the vehicle's parameters", "system reset", "waiting for the database",
    "waiting for the drive on CAN", "waiting for the drive's enable",   "running",      "failed"};

// Example: 32901 is 32768 + 133 and gives P-0-0133; 36 gives S-0-0036.
std::string IdText(std::uint32_t id) {
  char b[16];
  std::snprintf(b, sizeof b, "%c-0-%04u", id >= kP ? 'P' : 'S', unsigned(id >= kP ? id - kP : id));
  return b;
}

// The current bytes of a list as an element-7 read gives them (head and elements).
std::vector<std::uint8_t> ListBytes(const ParamClient::Answer& a) {
  // An empty result stands for a failed or short read; SameList finds it equal to nothing, so the
  // list is then written.
  if (a.code != 0 || a.data.size() < 4) return {};
  // The first word is the current length in bytes, low byte first and head included. The answer
  // may be longer than that, so it is cut there: a length of 8 keeps the head and two words. The
  // min guards against a length beyond the bytes received.
  const std::size_t cur = std::min<std::size_t>(std::size_t(a.data[0] | a.data[1] << 8), a.data.size());
  return {a.data.begin(), a.data.begin() + std::ptrdiff_t(cur)};
}

// Equal as the drive reads them: the current length and the elements (the
// second word of the head is the maximum length, which the database keeps).
bool SameList(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // The sizes are checked first, as the lines below index both heads and run over b with a's
  // length.
  if (a.size() != b.size() || a.size() < 4) return false;
  return a[0] == b[0] && a[1] == b[1] && std::equal(a.begin() + 4, a.end(), b.begin() + 4);
}
}  // namespace

VehicleRig::VehicleRig(Board& board, VehicleProfile profile) : m_board(board), m_profile(std::move(profile)) {
  // The optional is dereferenced unchecked: the profile must have passed ParseVehicleProfile. It
  // reads m_profile because the parameter has been moved from.
  car = std::make_unique<CarController>(board.sched, *board.canBus, *ParseCanDescription(m_profile.description), "car");
}

VehicleRig::~VehicleRig() = default;

// Builds the list as the database takes it, low bytes first, with current and maximum length
// equal. The words 3 and 256 give 08 00 08 00 03 00 00 01. Without a user list the result is
// empty, which writeList takes as leaving the parameter alone.
std::vector<std::uint8_t> VehicleRig::UserListBytes() const {
  std::vector<std::uint8_t> b;
  if (m_profile.userList.empty()) return b;
  const std::size_t n = std::min<std::size_t>(m_profile.userList.size(), 254);
  const std::uint16_t len = std::uint16_t(4 + 2 * n);
  b = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len), std::uint8_t(len >> 8)};
  for (std::size_t i = 0; i < n; ++i) {
    b.push_back(std::uint8_t(m_profile.userList[i]));
    b.push_back(std::uint8_t(m_profile.userList[i] >> 8));
  }
  return b;
}

// Keeps both pointers, and Watch uses them later from scheduled events, so they must outlive the
// start-up. A null defaults means there is no default set to wait for.
void VehicleRig::Start(SysfwClient& client, const DefaultSetWriter* defaults) {
  m_client = &client;
  m_defaults = defaults;
  // The car's drive-enable lines: binary inputs 1 and 2 (P-0-1332 bits 0
  // and 1); the Application module asks for the first to enable, the
  // option for both to pass the torque limits.
  m_board.SetBinaryInput(1, true);
  m_board.SetBinaryInput(2, true);
  // Until the drive is enabled the car asks for the torque path with its
  // control word (that of the profile's first step that names one), all
  // setpoints and limits 0: the drive enables only then.
  std::int64_t control = kControlEnable;
  // The search follows the order of the lines in the profile, not their times.
  for (const VehicleProfile::Step& st : m_profile.steps) {
    const auto it =
        std::find_if(st.values.begin(), st.values.end(), [](const auto& v) { return v.first == kControlWordId; });
    if (it != st.values.end()) {
      control = it->second;
      break;
    }
  }
  car->Set(kControlWordId, control);
  Watch();
}

// The profile's clock starts with the drive's enable: the car's sends and
// its steps, each at its time after that.
void VehicleRig::Begin() {
  m_begin = m_board.sched.Now();
  m_begun = true;
  // Each event holds its own copy of the step, and the scheduler sorts by time, so the steps need
  // not be in order. With the enable at 12 s, a step at 2.5 runs at 14.5 s.
  for (const auto& s : m_profile.steps) {
    static const EventKind kStep("vehicle profile");
    m_board.sched.At(
        m_begin + s.at, [this, s] { Apply(s); }, kStep);
  }
}

// The settings the vehicle needs in the database, written as a tool does
// (what is already there is left alone); true when a write was needed.
bool VehicleRig::ConfigureInTask() {
  // Runs inside the client task, because it sleeps and waits for answers there. False means either
  // that nothing had to be written or that Fail was called; the caller tells them apart by m_step.
  ParamClient pc(m_board, *m_client);
  ParamClient::Answer a;
  // The database may not answer yet, so the read is repeated with a sleep between tries. The first
  // good answer shows that it is up, and its value is used below for the service bits.
  for (int n = 0; n < 6000 && a.code != 0; ++n) {
    a = pc.ReadInTask(kServiceBits, 7);
    if (a.code != 0) rX_SysSleepTask(10);
  }
  if (a.code != 0) return Fail("P-0-0133 not read (" + std::to_string(a.code) + ")");
  bool wrote = false;
  // Returns false only through Fail, so the calls can be chained and the first refusal ends the
  // configuration. Each success is noted by name for the report and marks that a reset is needed.
  auto write = [&](std::uint32_t id, std::int32_t v, std::uint16_t bytes) {
    const ParamClient::Answer w = pc.WriteInTask(id, v, bytes);
    if (w.code != 0) return Fail(IdText(id) + " refused (" + std::to_string(w.code) + ")");
    m_written.push_back(IdText(id));
    wrote = true;
    return true;
  };
  // True also covers having nothing to do: no list wanted, or the same list already stored. This
  // spares a reset on a board that is already set up.
  auto writeList = [&](std::uint32_t id, const std::vector<std::uint8_t>& want) {
    if (want.empty() || SameList(ListBytes(pc.ReadInTask(id, 7)), want)) return true;
    const ParamClient::Answer w = pc.WriteListInTask(id, want);
    if (w.code != 0) return Fail(IdText(id) + " refused (" + std::to_string(w.code) + ")");
    m_written.push_back(IdText(id));
    wrote = true;
    return true;
  };
  const std::uint32_t bits = std::uint32_t(a.value);
  // The bit is ORed into the value just read, so the other service bits survive: 0x00000001
  // becomes 0x00010001.
  if (!(bits & kVehicleBit) && !write(kServiceBits, std::int32_t(bits | kVehicleBit), 4)) return false;
  const ParamClient::Answer src = pc.ReadInTask(kEnableSource, 7);
  // The parameter is written with two bytes, so only the low word is compared. A failed read
  // counts as different and leads to a write.
  if (src.code != 0 || (src.value & 0xFFFF) != kEnableFromBus) {
    if (!write(kEnableSource, kEnableFromBus, 2)) return false;
  }
  if (!writeList(kCanList, m_profile.description) || !writeList(kUserList1, UserListBytes())) return false;
  return wrote;
}

// Ends the start-up: Watch does not schedule itself again once it sees kFailed. The constant false
// lets callers fail and return in one statement.
bool VehicleRig::Fail(std::string why) {
  m_error = std::move(why);
  m_step = Step::kFailed;
  return false;
}

// The drive's start as the car's tools bring it: the vehicle's parameters
// through the database, a system reset when they changed (the Application
// module takes P-0-0133 at its start), the car's controller on the bus once
// the drive talks, the enable from the car's control word through sysfw's
// Application module.
void VehicleRig::Watch() {
  // One pass handles one step. In kConfigure and kWaitStart it does nothing but come back a
  // millisecond later: the functions posted to the client task move m_step on from there.
  switch (m_step) {
    case Step::kWaitDefaults:
      if (m_defaults != nullptr && !m_defaults->Finished()) break;
      // Set before the post, so that the next pass does not post the configuration a second time.
      m_step = Step::kConfigure;
      // Taken before anything is written, so the reset requested below is sure to raise the count
      // above it.
      m_resetsBefore = m_board.netx ? m_board.netx->chipResets : 0;
      m_client->Post([this] {
        const bool wrote = ConfigureInTask();
        // Checked first, since a failed configuration returns false just like an unchanged one and
        // must not go on to kWaitDrive.
        if (m_step == Step::kFailed) return;
        if (!wrote) {
          m_step = Step::kWaitDrive;
          return;
        }
        // The new settings take effect at the drive's next start.
        m_step = Step::kReset;
        // This and m_step are set before the write, because the reset can end this task before the
        // answer comes; nothing after the write may be relied on.
        m_systemReset = true;
        ParamClient pc(m_board, *m_client);
        const ParamClient::Answer r = pc.WriteInTask(kSystemReset, 1, 2);
        if (r.code != 0) Fail("the system reset refused (" + std::to_string(r.code) + ")");
      });
      break;
    case Step::kReset:
      // The count shows that the chip has really restarted. Post then creates the client task anew
      // if the netX runs another kernel.
      if (m_board.netx && m_board.netx->chipResets > m_resetsBefore) {
        m_step = Step::kWaitStart;
        m_client->Post([this] {
          ParamClient pc(m_board, *m_client);
          ParamClient::Answer a;
          for (int n = 0; n < 6000 && a.code != 0; ++n) {
            a = pc.ReadInTask(kServiceBits, 7);
            if (a.code != 0) rX_SysSleepTask(10);
          }
          // Read back from the restarted database: an answer alone is not enough, the vehicle bit
          // must have survived the reset.
          if (a.code != 0 || !(std::uint32_t(a.value) & kVehicleBit)) {
            Fail("P-0-0133 bit 16 not in force after the reset");
            return;
          }
          m_step = Step::kWaitDrive;
        });
      }
      break;
    case Step::kWaitDrive:
      // The drive's CAN layer runs: the car's controller begins to send.
      if (!car->fromDrive.empty()) {
        // Noted by the poll, so it can lie up to a millisecond after the drive's first frame.
        m_driveHeard = m_board.Now();
        car->Start(m_profile.period);
        m_step = Step::kWaitEnable;
      }
      break;
    case Step::kWaitEnable: {
      // The drive's status word (ID 3) reports the enable; a description
      // without it starts the profile with the car's first send.
      bool hasStatus = false;
      for (const CanMessageDesc& m : car->Description().tx)
        for (const CanSignalDesc& sg : m.signals) hasStatus |= sg.source == 2 && sg.id == kStatusWordId;
      bool enabled = !hasStatus;
      // Searched from the newest frame back to the first that carries the status word, as other
      // messages may have come since. If none has carried it yet, enabled stays false and the wait
      // goes on.
      for (auto it = car->fromDrive.rbegin(); hasStatus && it != car->fromDrive.rend(); ++it) {
        const auto v = it->values.find(kStatusWordId);
        if (v == it->values.end()) continue;
        // Only this one bit counts: 0x2001 is enabled, 0x1FFF is not.
        enabled = (v->second & kStatusEnabled) != 0;
        break;
      }
      if (enabled) {
        Begin();
        m_step = Step::kRunning;
      }
      break;
    }
    case Step::kConfigure:
    case Step::kWaitStart:
    case Step::kRunning:
    case Step::kFailed: break;
  }
  // The two final steps end the polling; from here on the scheduled profile events do the work.
  if (m_step == Step::kRunning || m_step == Step::kFailed) return;
  static const EventKind kWatch("vehicle tools");
  m_board.sched.After(
      Ms(1), [this] { Watch(); }, kWatch);
}

// Values and period are set before the fault, so a step that names both injects its fault on top
// of the new values. An empty fault matches no branch.
void VehicleRig::Apply(const VehicleProfile::Step& s) {
  for (auto [id, v] : s.values) car->Set(id, v);
  // Zero means the step names no period; the parser accepts none below 1 ms.
  if (s.period) car->SetPeriod(s.period);
  using F = CarController::Fault;
  CanBus& bus = *m_board.canBus;
  // Identifies the drive's node to the bus: unplug and corrupt act on it alone, while dominant
  // holds the whole bus.
  CanNode* drive = &m_board.stm->can1;
  const std::string& f = s.fault;
  // Bus faults last until their counterpart: plug, clean or release. The name none reaches only
  // the car's own injection and leaves them in place.
  if (f == "silent")
    car->Stop();
  else if (f == "resume")
    car->Start(m_profile.period);
  else if (f == "dlc4")
    car->Inject(F::ShortDlc, 0);
  else if (f == "unknown")
    car->Inject(F::UnknownId, 1);
  else if (f == "freeze")
    car->Inject(F::FrozenCounter, 0);
  else if (f == "badchk")
    car->Inject(F::BadChecksum, 2);
  else if (f == "badinv")
    car->Inject(F::BadInverse, 2);
  else if (f == "none")
    car->Inject(F::None, 0);
  else if (f == "unplug")
    bus.SetUnplugged(drive, true);
  else if (f == "plug")
    bus.SetUnplugged(drive, false);
  else if (f == "corrupt")
    bus.SetCorrupted(drive, true);
  else if (f == "clean")
    bus.SetCorrupted(drive, false);
  else if (f == "dominant")
    bus.SetDominant(true);
  else if (f == "release")
    bus.SetDominant(false);
}

// Assigns j as a whole before adding keys, so anything the caller had put in it is replaced.
void VehicleRig::Report(Json& j) const {
  const CanBus& bus = *m_board.canBus;
  const Stm32Can& c = m_board.stm->can1;
  Json frames = Json::object();
  for (auto [id, n] : car->framesById) {
    char k[8];
    std::snprintf(k, sizeof k, "0x%03X", id);
    frames[k] = n;
  }
  // The load is averaged over the time since the board's start, not since the enable: 0.2 s busy
  // in 2 s gives 0.1. At time 0 it is reported as 0 instead of dividing.
  const double t = ToSeconds(m_board.Now());
  j = {{"frames_by_id", frames},
       {"error_frames", bus.stats.errorFrames},
       {"bus_load", t > 0 ? ToSeconds(bus.stats.busyTime) / t : 0.0},
       {"drive", {{"tec", c.Tec()}, {"rec", c.Rec()}, {"bus_off", c.BusOff()}, {"bus_offs", c.busOffs}}},
       {"car", {{"sent", car->node.sent}, {"received", car->fromDrive.size()}, {"tec", car->node.Tec()}}}};
  // The car's first frames as it recorded them: time of the end of frame (us), identifier, length, data.
  Json sent = Json::array();
  // The list stops at 500 frames to bound the report; the car's sent count above is not cut.
  for (std::size_t i = 0; i < car->sent.size() && i < 500; ++i) {
    const CanFrame& f = car->sent[i].f;
    std::string hex;
    for (unsigned k = 0; k < f.dlc && k < 8; ++k) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", f.data[k]);
      hex += b;
    }
    sent.push_back({car->sent[i].at / kTicksPerUs, f.id, f.dlc, hex});
  }
  j["car_frames"] = sent;
  // The profile's time zero (the drive's enable), null until it came.
  if (m_begun)
    j["profile_start_s"] = ToSeconds(m_begin);
  else
    j["profile_start_s"] = nullptr;
  Json start = {{"step", kStepNames[int(m_step)]}, {"written", m_written}, {"system_reset", m_systemReset}};
  // The key is left out while no frame from the drive has been seen, as the error is when there is
  // none.
  if (m_driveHeard != kNever) start["drive_on_can_s"] = ToSeconds(m_driveHeard);
  if (!m_error.empty()) start["error"] = m_error;
  j["start"] = start;
#if defined(VEHICLE_DRIVE)
  using namespace probe::ctl::wyn;
  // Read from the firmware's own variables, so they show its state at the moment of the report.
  j["init_error"] = stCanData.uwInitError;
  j["run_error"] = stCanData.uwRunError;
  j["running"] = stCanData.boRun != 0;
  j["reinits"] = stCanCounts.ulReinit;
  j["limits"] = {{"torque_pos", stModData.Out.swTorqLimPos},
                 {"torque_neg", stModData.Out.swTorqLimNeg},
                 {"merger", {stLimitMerger.Out.swTorqLimPos, stLimitMerger.Out.swTorqLimNeg}},
                 {"battery", {stBatteryProtection.Out.swTorqLimPos, stBatteryProtection.Out.swTorqLimNeg}},
                 {"reductions",
                  {stCurrentReduction[0].Out.uwCurrentLimit, stCurrentReduction[1].Out.uwCurrentLimit,
                   stCurrentReduction[2].Out.uwCurrentLimit, stCurrentReduction[3].Out.uwCurrentLimit,
                   stCurrentReduction[4].Out.uwCurrentLimit}},
                 {"reduction_active", stLimitMerger.Out.uwReductionActive}};
#endif
}

}  // namespace sim
