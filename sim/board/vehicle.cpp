/*
 * Plays the car's side of the CAN bus against the board from a text profile. The parser turns the
 * profile into a description, a user list, a send period and timed steps, and VehicleRig builds
 * the car from them. After Start(), Watch() polls the drive and takes it through error reset,
 * system start and enable, then Begin() sets time zero and schedules the steps, which Apply()
 * carries out. CanLog writes the bus traffic as candump text, and Report() collects the counters
 * of bus, drive and car. In a build without the drive firmware the profile starts at the first
 * poll.
 */
#include "sim/board/vehicle.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/board/board.h"

#include "sim/board/default_params.h"

#if defined(DRIVE_HAVE_CTLFW) && defined(DRIVE_HAVE_SYSFW)
// Needs both firmware parts, because Watch() uses the globals of one and the command words of the
// other.
#define VEHICLE_DRIVE 1
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/CanInterface.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#endif

namespace sim {

namespace {

// Carriage returns are stripped too, so a profile with CRLF line ends parses the same. Text made
// of blanks alone gives an empty string.
std::string Trim(std::string s) {
  const auto a = s.find_first_not_of(" \t\r");
  const auto b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, but "010" is octal and
// gives 8. The whole text must be a number, so "12ms" is refused, and *v is left unchanged on
// failure.
bool Number(const std::string& t, std::int64_t* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  const long long x = std::strtoll(t.c_str(), &end, 0);
  if (*end != '\0') return false;
  *v = x;
  return true;
}

// Reads comma-separated numbers within lo to hi. "1, 2" gives two values and a trailing comma is
// tolerated, but "1,,2" fails on its empty item. On failure out may already hold the items before
// the bad one, so callers must discard it.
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

// The words a step may give as its fault. Apply() compares against the same words, so the two must
// change together: a word added here alone would be accepted and then do nothing.
const char* const kFaults[] = {"silent", "resume", "dlc4",    "unknown", "freeze",   "badchk",  "badinv",
                               "unplug", "plug",   "corrupt", "clean",   "dominant", "release", "none"};

}  // namespace

// Parses line by line and stops at the first error, with the line's number in *why. A directive
// that is absent leaves the profile's default in place; a repeated one replaces the earlier value,
// except "at", which adds a step each time.
std::optional<VehicleProfile> ParseVehicleProfile(const std::string& text, std::string* why) {
  VehicleProfile p;
  std::stringstream in(text);
  std::string line;
  int no = 0;
  auto fail = [&](const std::string& w) -> std::optional<VehicleProfile> {
    if (why) *why = "line " + std::to_string(no) + ": " + w;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++no;
    // The rest of a line from '#' on is a comment, wherever the sign stands, so no value can
    // contain one.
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
      if (!NumberList(rest, 0, 255, &v) || v.size() < 4 || v.size() > 2052)
        return fail("description: bytes 0-255, 4 to 2052 of them");
      p.description.assign(v.begin(), v.end());
    } else if (word == "user-list") {
      std::vector<std::int64_t> v;
      // The range covers signed and unsigned 16-bit words, so -1 and 65535 both end up as 0xFFFF.
      // An empty list is refused by NumberList().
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
      // Converts seconds to scheduler ticks and drops the fraction of a tick. The time counts from
      // Begin(), not from power-on.
      st.at = Time(s * double(kTicksPerSecond));
      std::string kv;
      // Pairs are split at white space, so "speed=5" is one pair while "speed = 5" fails at
      // "speed", which has no '='.
      while (as >> kv) {
        const auto eq = kv.find('=');
        if (eq == std::string::npos) return fail("expected KEY=VALUE: " + kv);
        const std::string k = kv.substr(0, eq), val = kv.substr(eq + 1);
        if (k == "fault") {
          bool known = false;
          for (const char* f : kFaults) known |= val == f;
          if (!known) return fail("unknown fault " + val);
          // A step holds a single fault; if the line names several, the last one stands.
          st.fault = val;
          continue;
        }
        std::int64_t v = 0;
        if (!Number(val, &v)) return fail("not a number: " + kv);
        // The names are shorthand for fixed identifiers. Any other is written as "id" and its
        // number: "id0x11=5" sets identifier 17, the same as "torque=5". That branch has an empty
        // body because its condition already stored the number in id.
        std::int64_t id = -1;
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
        st.values.push_back({std::uint16_t(id), v});
      }
      p.steps.push_back(st);
    } else {
      return fail("unknown directive " + word);
    }
  }
  // Checked after the loop so that the default description is covered too. The rig's constructor
  // dereferences the result of the same parse without a test and depends on this check.
  std::string w;
  if (!ParseCanDescription(p.description, &w)) return fail("description: " + w);
  return p;
}

// Reads the whole file before parsing. An empty file is no read error: it yields the profile's
// defaults. A parse error names the line but not the path.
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

// Formats one frame as candump's log does. Identifier 0x123 with the bytes 01 FF at 1.5 s on can0
// becomes "(0000000001.500000) can0 123#01FF".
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
  // A remote frame carries no data, so its line ends at the R.
  if (f.rtr) {
    s += "R";
    return s;
  }
  // The length code can exceed 8, but a frame holds at most 8 data bytes.
  for (unsigned i = 0; i < f.dlc && i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", f.data[i]);
    s += b;
  }
  return s;
}

// Takes over both frame callbacks of the bus, replacing whatever was set before. If the file
// cannot be opened the callbacks stay as they were. They capture this, so the log has to exist for
// as long as the bus carries frames.
CanLog::CanLog(CanBus& bus, const std::string& path) : m_name(bus.Name()) {
  m_file = std::fopen(path.c_str(), "w");
  if (!m_file) return;
  bus.onFrame = [this](Time at, const CanFrame& f) { Line(at, CandumpLine(at, m_name, f).c_str()); };
  bus.onErrorFrame = [this](Time at, const CanFrame&, CanError e) {
    // SocketCAN's error frame: an acknowledge error, or a protocol violation of its kind.
    CanFrame ef;
    // Marked as extended so that CandumpLine() prints all eight digits; the 11-bit form would mask
    // the error flag away.
    ef.ext = true;
    ef.dlc = 8;
    // CAN_ERR_FLAG | CAN_ERR_BUSERROR with CAN_ERR_ACK or CAN_ERR_PROT.
    if (e == CanError::Ack) {
      ef.id = 0x200000A0u;
    } else {
      ef.id = 0x20000088u;
      // Byte 2 tells the kind of violation. A bit error is the fallback for whatever is neither
      // stuff nor form, so BitRecessive is logged as 0x01.
      ef.data[2] = e == CanError::Stuff ? 0x04 : e == CanError::Form ? 0x02 : 0x01;
    }
    Line(at, CandumpLine(at, m_name, ef).c_str());
  };
}

CanLog::~CanLog() {
  if (m_file) std::fclose(m_file);
}

// The time is not used because the text already carries it. The file must be open, which holds
// since the callbacks are set after a successful open.
void CanLog::Line(Time, const char* text) {
  std::fputs(text, m_file);
  std::fputc('\n', m_file);
  ++lines;
}

// Uses m_profile in the body, as the parameter has been moved from by then. The description must
// be one that ParseCanDescription() accepts.
VehicleRig::VehicleRig(Board& board, VehicleProfile profile) : m_board(board), m_profile(std::move(profile)) {
  car = std::make_unique<CarController>(board.sched, *board.canBus, *ParseCanDescription(m_profile.description), "car");
}

VehicleRig::~VehicleRig() = default;

// To be called once: Watch() schedules itself again at each run, so a second call would add a
// second chain of polls.
void VehicleRig::Start() { Watch(); }

// The profile's clock starts with the drive's enable: the car's sends and
// its steps, each at its time after that.
void VehicleRig::Begin() {
  m_begin = m_board.sched.Now();
  m_begun = true;
  car->Start(m_profile.period);
  // Each event holds its own copy of the step. A step at 0.5 s runs half a second after m_begin,
  // however late the drive was enabled.
  for (const auto& s : m_profile.steps) {
    static const EventKind kStep("vehicle profile");
    m_board.sched.At(
        m_begin + s.at, [this, s] { Apply(s); }, kStep);
  }
}

#if defined(VEHICLE_DRIVE)
namespace {
// The default set into ctlfw's parameters through its access table, as the
// parameter download will bring it.
void DownloadDefaults(Board& board) {
  for (const DefaultParam& d : BoardDefaultParameters()) {
    // The access table is searched by a 16-bit number. Without this test identifier 0x10001 would
    // be cut to 1 and overwrite another parameter.
    if (d.id > 0xFFFF) continue;
    const ctlfw::AccessTblItem* row = ctlfw::FindItem(static_cast<UNS16>(d.id));
    // Writes to plain values alone: the row must carry exactly this identifier, be of the value
    // kind and point to real storage rather than to the table's dummy.
    if (row == nullptr || row->Idx != d.id || (row->SIdx & ctlfw::ACC_KIND_MASK) != ctlfw::ACC_KIND_VALUE ||
        row->Adr == nullptr || row->Adr == &ctlfw::stAccessTbl.ulAutoGenDum)
      continue;
    // The low three bits select the width. Signed and unsigned types share a branch because the
    // stored bit pattern is the same.
    switch (row->SIdx & 7u) {
      case ctlfw::ACC_UNS08:
      case ctlfw::ACC_SGN08: *static_cast<UNS08*>(row->Adr) = UNS08(d.value); break;
      case ctlfw::ACC_UNS16:
      case ctlfw::ACC_SGN16: *static_cast<UNS16*>(row->Adr) = UNS16(d.value); break;
      case ctlfw::ACC_UNS32:
      case ctlfw::ACC_SGN32: *static_cast<UNS32*>(row->Adr) = UNS32(d.value); break;
      default: break;
    }
  }
  // P-0-1292: the device EEPROM's words behind the list header.
  constexpr int kWords = sizeof ctlfw::DevicePar.uwId34060 / 2 - 2;
  // The first two words are the list's lengths in bytes, header included. An array of 10 words has
  // kWords = 8, and 4 + 2 * 8 = 20 is its full size.
  ctlfw::DevicePar.uwId34060[0] = ctlfw::DevicePar.uwId34060[1] = 4 + 2 * kWords;
  for (int k = 0; k < kWords; ++k) ctlfw::DevicePar.uwId34060[2 + k] = board.link->eeprom.words[k];
}
}  // namespace
#endif

// Until sysfw's download, system start and application module bring them:
// the drive's parameters and lists, the start and the enable, the P1 words.
void VehicleRig::Watch() {
#if defined(VEHICLE_DRIVE)
  // Runs as a state machine over m_step, one poll every 250 us and at most one step per poll. Each
  // command is a handshake: set the bit, wait for its acknowledge in ulState, clear the bit, and
  // wait until the acknowledge drops before the next command.
  ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
  auto place = [&p, this] {
    p.ulId32901 |= 1u << 16;
    auto* b = reinterpret_cast<std::uint8_t*>(p.uwId34091);
    // Copies no more than the parameter can hold. Bytes beyond the end of a shorter description
    // keep their old content.
    for (std::size_t i = 0; i < m_profile.description.size() && i < sizeof p.uwId34091; ++i)
      b[i] = m_profile.description[i];
    if (!m_profile.userList.empty()) {
      const std::size_t n = std::min<std::size_t>(m_profile.userList.size(), 254);
      // The same header form as above: three user words give 4 + 2 * 3 = 10 in both length words.
      // Without a user list the parameter is left alone.
      p.uwId32798[0] = p.uwId32798[1] = std::uint16_t(4 + 2 * n);
      for (std::size_t i = 0; i < n; ++i) p.uwId32798[2 + i] = m_profile.userList[i];
    }
  };
  ST_SPI_RT_CTRL& rt = sysfw::SpiRtCtrl();
  const UNS32 q = ctlfw::RT_Stat.ulState;
  switch (m_step) {
    case 0:
      // sysfw's start sequence is through: its system update and run-up
      // (SystemCommand's system start) have run the drive initialisation
      // with the database's values. The rig's set follows as the download
      // would bring it, then an error reset and the drive's start again.
      if ((sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) && ctlfw::uwCommState == ctlfw::COMM_STATE_RUN) {
        DownloadDefaults(m_board);
        // Comes after the defaults so that the profile's values win wherever both write the same
        // parameter.
        place();
        sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
        si.slNlimPos = std::int32_t(BoardDefault(113));
        // The negative speed limit is the positive one with its sign turned, while the two torque
        // limits have a default each.
        si.slNlimNeg = -std::int32_t(BoardDefault(113));
        si.swTorqLimPos = std::int16_t(BoardDefault(82));
        si.swTorqLimNeg = std::int16_t(BoardDefault(83));
        ST_SPI_SC2_CTRL& sc2 = sysfw::stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unCtrl.stSc2;
        sc2.uwKp = UNS16(BoardDefault(100));
        sc2.uwTn = UNS16(BoardDefault(101));
        // The two stop bits stay set through the later steps; just the error reset is withdrawn
        // once it is acknowledged.
        rt.ulControl |= CMD_STOP_POS | CMD_STOP_NEG | CMD_CLR_ERR;
        m_step = 1;
      }
      break;
    case 1:
      if (q & Q_CLR_ERR) {
        rt.ulControl &= ~CMD_CLR_ERR;
        m_step = 2;
      }
      break;
    case 2:
      if (!(q & Q_CLR_ERR)) {
        rt.ulControl |= CMD_SYS_START;
        m_step = 3;
      }
      break;
    case 3:
      if (q & Q_SYS_START) {
        rt.ulControl &= ~CMD_SYS_START;
        m_step = 4;
      }
      break;
    case 4:
      // The drive initialisation is complete once its acknowledge drops
      // with the drive powered on.
      if (!(q & Q_SYS_START) && ctlfw::stGlobDat.uwPoweron != 0) {
        rt.ulControl |= CMD_RF;
        // Time zero is the poll that sets the enable, and the move to step 5 keeps this from
        // happening twice.
        Begin();
        m_step = 5;
      }
      break;
    default: break;
  }
  // Written again at every poll from step 1 on, and skipped while the control block does not exist
  // yet.
  if (m_step > 0 && sysfw::pstSC1Ctrl != nullptr) {
    // The application module's P1 status: system ready, both P1 bits.
    sysfw::pstSC1Ctrl->uwReserve[4] = 4;
    sysfw::pstSC1Ctrl->uwReserve[5] = 1u << 13;
    sysfw::pstSC1Ctrl->uwReserve[6] = 3;
  }
  listsPlaced = ctlfw::wyn::stCanData.boRun != 0;
#else
  if (m_step == 0) {
    Begin();
    m_step = 5;
  }
#endif
  // The next poll is booked whatever the step, so listsPlaced keeps following the drive after the
  // enable. The event captures this, so the rig must exist while the scheduler runs.
  static const EventKind kWatch("vehicle fixture");
  m_board.sched.After(
      Us(250), [this] { Watch(); }, kWatch);
}

// Values and period are applied before the fault, so a step can set a value and disturb it at the
// same time. A period of 0 means that the step gave none.
void VehicleRig::Apply(const VehicleProfile::Step& s) {
  for (auto [id, v] : s.values) car->Set(id, v);
  if (s.period) car->SetPeriod(s.period);
  using F = CarController::Fault;
  // Car faults change what the car sends. Unplug and corrupt act on the drive's node, while
  // dominant holds the whole bus.
  CanBus& bus = *m_board.canBus;
  CanNode* drive = &m_board.stm->can1;
  const std::string& f = s.fault;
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

// The assignment to j below replaces all it held, so further keys have to be added after it.
void VehicleRig::Report(Json& j) const {
  const CanBus& bus = *m_board.canBus;
  const Stm32Can& c = m_board.stm->can1;
  Json frames = Json::object();
  for (auto [id, n] : car->framesById) {
    char k[8];
    std::snprintf(k, sizeof k, "0x%03X", id);
    frames[k] = n;
  }
  // The load is the bus's busy time over the whole simulated time: 0.25 s busy in 1 s gives 0.25.
  // At time zero it is reported as 0 to avoid the division.
  const double t = ToSeconds(m_board.Now());
  j = {{"frames_by_id", frames},
       {"error_frames", bus.stats.errorFrames},
       {"bus_load", t > 0 ? ToSeconds(bus.stats.busyTime) / t : 0.0},
       {"drive", {{"tec", c.Tec()}, {"rec", c.Rec()}, {"bus_off", c.BusOff()}, {"bus_offs", c.busOffs}}},
       {"car", {{"sent", car->node.sent}, {"received", car->fromDrive.size()}, {"tec", car->node.Tec()}}}};
  // The car's first frames as it recorded them: time of the end of frame (us), identifier, length, data.
  Json sent = Json::array();
  // At most 500 frames are listed, which bounds the report of a long run; "sent" above still
  // counts beyond that.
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
#if defined(VEHICLE_DRIVE)
  using namespace ctlfw::wyn;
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
