/*
 * Acts as the EtherCAT master towards a single simulated slave controller. The register, SII,
 * mailbox and clock helpers all go through Read or Write into Exchange, which packs one datagram
 * into one Ethernet frame, lets the EscModel process it in place and unpacks data and working
 * counter before it returns. Where the slave needs time to answer, the polling loops hand control
 * to the wait callback in 1 ms steps. Scan has to come first, since it assigns the station address
 * that most helpers use, and ConfigureProcessData has to precede Cycle, which splits its data by
 * the sizes stored there.
 */
#include "sim/ecat/master.h"

#include <cstring>

namespace sim {

using namespace netx51;

namespace {
constexpr std::uint8_t kMasterMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
// 100 Mbit/s: 80 ns a byte; preamble, start, FCS and gap come on top.
constexpr std::uint64_t kNsPerByte = 80;
// With these 24 bytes a 60-byte frame occupies the wire for (60 + 24) * 80 = 6720 ns.
constexpr std::size_t kWireOverhead = 8 + 4 + 12;
// Ethernet's minimum of 64 bytes less the 4 FCS bytes, which the buffer does not hold.
constexpr std::size_t kMinFrame = 60;

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
}  // namespace

EcatMaster::EcatMaster(Scheduler& s, EscModel& esc) : m_sched(s), m_esc(esc) {}
EcatMaster::~EcatMaster() = default;

bool EcatMaster::OpenPcap(const std::string& path) { return m_pcap.Open(path); }

void EcatMaster::Pcap(const std::uint8_t* f, std::size_t len) { m_pcap.Write(f, len, ClockNs()); }

// Scheduler ticks to nanoseconds, rounded down: 42 ticks are 10 ns. Capture stamps and the
// distributed clock setup share this time base.
std::uint64_t EcatMaster::ClockNs() const { return std::uint64_t(m_sched.Now()) * 10 / 42; }

// The low half of addr goes out first and the high half second, so the same parameter serves as
// adp/ado or as one 32-bit logical address. A lost frame leaves r.data empty, which callers test
// before they use it.
EcatMaster::Reply EcatMaster::Exchange(Cmd cmd, std::uint32_t addr, const std::uint8_t* data, std::size_t n) {
  Reply r;
  // Header 14, frame length 2, datagram header 10, data n, working counter 2. Up to n = 32 the
  // frame is padded to 60 bytes; n = 33 gives 61.
  std::vector<std::uint8_t> f(std::max(kMinFrame, 14 + 2 + 10 + n + 2), 0);
  std::memset(f.data(), 0xFF, 6);
  std::memcpy(f.data() + 6, kMasterMac, 6);
  f[12] = 0x88;
  f[13] = 0xA4;
  // Type 1 in the top four bits, the datagram's size in the low 11. For n = 2 the field is 0x100E.
  // Padding is not counted, and n may be at most 2035 for the size to fit.
  Put16(&f[14], std::uint16_t(0x1000 | ((10 + n + 2) & 0x07FF)));
  std::uint8_t* d = &f[16];
  d[0] = cmd;
  d[1] = m_index++;
  Put16(d + 2, std::uint16_t(addr));
  Put16(d + 4, std::uint16_t(addr >> 16));
  Put16(d + 6, std::uint16_t(n & 0x07FF));
  if (data && n) std::memcpy(d + 10, data, n);
  ++counters.frames;
  ++counters.datagrams;
  counters.bytes += f.size();
  Pcap(f.data(), f.size());
  // The frame reaches the slave after its wire time and comes back as long again.
  const Time wire = Ns((f.size() + kWireOverhead) * kNsPerByte);
  if (!m_esc.ProcessFrame(f.data(), f.size(), m_sched.Now() + wire)) {
    r.lost = true;
    // Frames sent before the PHYs are configured are counted apart, so that the lost counter shows
    // only failures with the link up.
    ++(m_esc.LinkUp() ? counters.lost : counters.beforeLink);
    return r;
  }
  Pcap(f.data(), f.size());
  r.data.assign(d + 10, d + 10 + n);
  // The working counter was sent as 0 and follows directly after the n data bytes, not at the end
  // of a padded frame.
  r.wkc = Get16(d + 10 + n);
  return r;
}

EcatMaster::Reply EcatMaster::Read(Cmd cmd, std::uint16_t adp, std::uint16_t ado, std::size_t n) {
  std::vector<std::uint8_t> z(n, 0);
  return Exchange(cmd, adp | std::uint32_t(ado) << 16, z.data(), n);
}
EcatMaster::Reply EcatMaster::Write(Cmd cmd, std::uint16_t adp, std::uint16_t ado, const std::vector<std::uint8_t>& v) {
  return Exchange(cmd, adp | std::uint32_t(ado) << 16, v.data(), v.size());
}

// Returns 0 for a lost frame too, so a caller that must tell this from a register holding 0 has to
// pass wkc.
std::uint16_t EcatMaster::Rd16(std::uint16_t ado, std::uint16_t* wkc) {
  Reply r = Read(FPRD, station, ado, 2);
  if (wkc) *wkc = r.wkc;
  return r.data.size() == 2 ? Get16(r.data.data()) : 0;
}
std::uint32_t EcatMaster::Rd32(std::uint16_t ado, std::uint16_t* wkc) {
  Reply r = Read(FPRD, station, ado, 4);
  if (wkc) *wkc = r.wkc;
  return r.data.size() == 4 ? Get16(r.data.data()) | std::uint32_t(Get16(r.data.data() + 2)) << 16 : 0;
}
std::uint16_t EcatMaster::Wr8(std::uint16_t ado, std::uint8_t v) { return Write(FPWR, station, ado, {v}).wkc; }
std::uint16_t EcatMaster::Wr16(std::uint16_t ado, std::uint16_t v) {
  return Write(FPWR, station, ado, {std::uint8_t(v), std::uint8_t(v >> 8)}).wkc;
}
std::uint16_t EcatMaster::Wr32(std::uint16_t ado, std::uint32_t v) {
  return Write(FPWR, station, ado,
               {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)})
      .wkc;
}

// Each slave that answers the broadcast read adds one to the working counter, which makes it the
// slave count. The auto-increment write at position 0 then addresses the first slave, the only one
// to get the station address.
int EcatMaster::Scan() {
  Reply r = Read(BRD, 0, ESC_REG_TYPE, 1);
  if (r.lost || r.wkc == 0) return 0;
  Write(APWR, 0, ESC_REG_STATION_ADDRESS, {std::uint8_t(station), std::uint8_t(station >> 8)});
  return r.wkc;
}

namespace {
constexpr std::uint16_t kSiiBusy = ESC_SII_CTRL_BUSY;
}

// Command and word address travel in one six-byte write, as the address register follows the
// control register. The result has to be fetched with SiiReadPoll.
void EcatMaster::SiiReadStart(std::uint32_t wordAddr) {
  const std::uint16_t ctrl = std::uint16_t(ESC_SII_CMD_READ << ESC_SII_CTRL_CMD_SHIFT);
  Write(FPWR, station, ESC_REG_SII_CONTROL,
        {std::uint8_t(ctrl), std::uint8_t(ctrl >> 8), std::uint8_t(wordAddr), std::uint8_t(wordAddr >> 8),
         std::uint8_t(wordAddr >> 16), std::uint8_t(wordAddr >> 24)});
}

EcatMaster::SiiPoll EcatMaster::SiiReadPoll(std::uint8_t out[8]) {
  std::uint16_t wkc = 0;
  const std::uint16_t st = Rd16(ESC_REG_SII_CONTROL, &wkc);
  // An unanswered read yields st = 0, which would pass for a finished command; the working counter
  // test turns it into another poll instead.
  if (wkc == 0 || (st & kSiiBusy)) return SiiPoll::Busy;
  if (st & ESC_SII_CTRL_CMD_ERROR) return SiiPoll::Failed;
  Reply r = Read(FPRD, station, ESC_REG_SII_DATA, 8);
  if (r.data.size() != 8 || r.wkc == 0) return SiiPoll::Failed;
  std::memcpy(out, r.data.data(), 8);
  return SiiPoll::Done;
}

// Looks once immediately and then after every millisecond, so a timeout of Ms(2) allows three
// polls. Without a wait callback there is just the first one. out is written only on success.
bool EcatMaster::SiiRead(std::uint32_t wordAddr, std::uint8_t out[8], Time timeout) {
  SiiReadStart(wordAddr);
  for (Time waited = 0;; waited += Ms(1)) {
    const SiiPoll p = SiiReadPoll(out);
    if (p != SiiPoll::Busy) return p == SiiPoll::Done;
    if (waited >= timeout || !wait) return false;
    wait(Ms(1));
  }
}

bool EcatMaster::SiiWrite(std::uint32_t wordAddr, std::uint16_t value, Time timeout) {
  // The data must be in place before the control write starts the command.
  Write(FPWR, station, ESC_REG_SII_DATA, {std::uint8_t(value), std::uint8_t(value >> 8)});
  const std::uint16_t ctrl = std::uint16_t(ESC_SII_CMD_WRITE << ESC_SII_CTRL_CMD_SHIFT | ESC_SII_CTRL_WRITE_ENABLE);
  Write(FPWR, station, ESC_REG_SII_CONTROL,
        {std::uint8_t(ctrl), std::uint8_t(ctrl >> 8), std::uint8_t(wordAddr), std::uint8_t(wordAddr >> 8),
         std::uint8_t(wordAddr >> 16), std::uint8_t(wordAddr >> 24)});
  for (Time waited = 0;; waited += Ms(1)) {
    const std::uint16_t st = Rd16(ESC_REG_SII_CONTROL);
    if (!(st & kSiiBusy)) return !(st & ESC_SII_CTRL_CMD_ERROR);
    if (waited >= timeout || !wait) return false;
    wait(Ms(1));
  }
}

bool EcatMaster::SiiReload(Time timeout) {
  const std::uint16_t ctrl = std::uint16_t(ESC_SII_CMD_RELOAD << ESC_SII_CTRL_CMD_SHIFT);
  Write(FPWR, station, ESC_REG_SII_CONTROL, {std::uint8_t(ctrl), std::uint8_t(ctrl >> 8)});
  for (Time waited = 0;; waited += Ms(1)) {
    const std::uint16_t st = Rd16(ESC_REG_SII_CONTROL);
    if (!(st & kSiiBusy)) return !(st & ESC_SII_CTRL_CMD_ERROR);
    if (waited >= timeout || !wait) return false;
    wait(Ms(1));
  }
}

// Each read delivers four words, so the image may run a few bytes past the end marker. A failure
// in the fixed words gives an empty image; a later one returns what was read so far.
std::vector<std::uint8_t> EcatMaster::SiiReadImage() {
  std::vector<std::uint8_t> img;
  std::uint8_t b[8];
  // The fixed words, then category by category until the end marker.
  for (std::uint32_t w = 0; w < 64; w += 4) {
    if (!SiiRead(w, b)) return {};
    img.insert(img.end(), b, b + 8);
  }
  std::uint32_t w = 64;
  while (w + 2 <= 4096) {
    // Both header words must be present before they are looked at. A category at word 64 with 5
    // data words puts the next header at 64 + 2 + 5 = 71, which needs 146 bytes; reads of 8 bring
    // the image to 152.
    while (img.size() < 2 * (w + 2)) {
      if (!SiiRead(std::uint32_t(img.size() / 2), b)) return img;
      img.insert(img.end(), b, b + 8);
    }
    const std::uint16_t type = Get16(&img[2 * w]);
    if (type == 0xFFFF) break;
    const std::uint16_t words = Get16(&img[2 * w + 2]);
    w += 2 + words;
    while (img.size() < 2 * w && img.size() < 8192) {
      if (!SiiRead(std::uint32_t(img.size() / 2), b)) return img;
      img.insert(img.end(), b, b + 8);
    }
  }
  if (img.size() > 8192) img.resize(8192);
  return img;
}

void EcatMaster::ConfigureSm(int n, const SmConfig& c) {
  const std::uint16_t a = std::uint16_t(ESC_REG_SM0 + 8 * n);
  // The sync manager is switched off before its settings change. The activate byte is the last of
  // the seven written next, behind start, length, control and status.
  Write(FPWR, station, std::uint16_t(a + 6), {0});
  Write(FPWR, station, a,
        {std::uint8_t(c.start), std::uint8_t(c.start >> 8), std::uint8_t(c.length), std::uint8_t(c.length >> 8),
         c.control, 0, std::uint8_t(c.enable ? 1 : 0)});
}

void EcatMaster::ConfigureProcessData(std::uint16_t outN, std::uint16_t inN, std::uint16_t outStart,
                                      std::uint16_t inStart) {
  outBytes = outN;
  inBytes = inN;
  ConfigureSm(2, {outStart, outN, 0x64, outN != 0});
  ConfigureSm(3, {inStart, inN, 0x20, inN != 0});
  // The struct is copied byte for byte into the registers, so its layout must match theirs. Stop
  // bit 7 maps whole bytes.
  auto fmmu = [this](int k, std::uint32_t log, std::uint16_t len, std::uint16_t phys, std::uint8_t type) {
    ESC_FMMU_T f{};
    f.ulLogStart = log;
    f.uwLength = len;
    f.ubLogStopBit = 7;
    f.uwPhysStart = phys;
    f.ubType = type;
    f.ubActivate = len != 0 ? 1 : 0;
    std::vector<std::uint8_t> v(sizeof f);
    std::memcpy(v.data(), &f, sizeof f);
    Write(FPWR, station, std::uint16_t(ESC_REG_FMMU0 + 16 * k), v);
  };
  fmmu(0, kLogical, outN, outStart, 2);
  // Inputs follow the outputs without a gap, as Cycle expects: with 8 output and 12 input bytes,
  // they start at kLogical + 8.
  fmmu(1, kLogical + outN, inN, inStart, 1);
}

void EcatMaster::ConfigureDc(std::uint32_t cycleNs, std::uint8_t activation, std::uint64_t startInNs) {
  Write(FPWR, station, ESC_REG_DC_ACTIVATION, {0});
  // The slave's system time starts at the master's clock.
  Write(BWR, 0, ESC_REG_RECEIVE_TIME, {0, 0, 0, 0});
  Reply r = Read(FPRD, station, ESC_REG_RECEIVE_TIME_EPU, 8);
  std::uint64_t local = 0;
  for (int i = 7; i >= 0 && r.data.size() == 8; --i) local = local << 8 | r.data[std::size_t(i)];
  // Unsigned wraparound is intended: with the master at 1000 and the slave at 1500 the offset is
  // 2^64 - 500, and adding it to 1500 gives 1000 again.
  const std::uint64_t off = ClockNs() - local;
  std::vector<std::uint8_t> v(8);
  for (int i = 0; i < 8; ++i) v[std::size_t(i)] = std::uint8_t(off >> (8 * i));
  Write(FPWR, station, ESC_REG_SYSTEM_TIME_OFFSET, v);
  Wr32(ESC_REG_SYNC0_CYCLE, cycleNs);
  if (cycleNs == 0 || activation == 0) return;
  // The start on a whole millisecond of the master's clock.
  const std::uint64_t start = (ClockNs() + startInNs) / 1'000'000 * 1'000'000;
  for (int i = 0; i < 8; ++i) v[std::size_t(i)] = std::uint8_t(start >> (8 * i));
  Write(FPWR, station, ESC_REG_START_TIME, v);
  Write(FPWR, station, ESC_REG_DC_ACTIVATION, {activation});
}

// Returns the last status seen, whether reached, refused or timed out, so the caller has to check
// it. Without a wait callback that is the status from before the request.
std::uint16_t EcatMaster::RequestState(std::uint16_t control, Time timeout) {
  const std::uint16_t before = AlStatus();
  Wr16(ESC_REG_AL_CONTROL, control);
  const std::uint16_t want = control & 0x0F;
  std::uint16_t st = before;
  for (Time waited = 0; waited < timeout && wait; waited += Ms(1)) {
    wait(Ms(1));
    st = AlStatus();
    if ((st & 0x0F) == want && !(st & 0x10)) return st;
    // An error flag that was already set does not count as the answer. If the status was 0x12,
    // only a different one such as 0x14 ends the wait as a refusal.
    if ((st & 0x10) && st != before) return st;
  }
  return st;
}

// A negative lengthField or cnt selects the automatic value; explicit ones allow a header that
// disagrees with the data or a repeated counter. Data beyond the mailbox is cut off. False means
// the slave did not take the message.
bool EcatMaster::MbxWrite(std::uint8_t type, const std::vector<std::uint8_t>& data, int cnt, int lengthField) {
  std::vector<std::uint8_t> m(kMbxOut.length, 0);
  const std::size_t n = std::min<std::size_t>(data.size(), m.size() - 6);
  const std::uint16_t len = std::uint16_t(lengthField >= 0 ? lengthField : int(n));
  if (cnt < 0) {
    // Runs 1 to 7 and back to 1, leaving out 0. It advances even if the write is then refused.
    mbxCnt = std::uint8_t(mbxCnt % 7 + 1);
    cnt = mbxCnt;
  }
  Put16(&m[0], len);
  m[5] = std::uint8_t((type & 0x0F) | (cnt & 7) << 4);
  if (n != 0) std::memcpy(&m[6], data.data(), n);
  // The whole mailbox is written, however short the message, because access to its last byte is
  // what completes it.
  return Write(FPWR, station, kMbxOut.start, m).wkc == 1;
}

bool EcatMaster::MbxRead(Mailbox& out, Time timeout) {
  for (Time waited = 0;; waited += Ms(1)) {
    Reply s = Read(FPRD, station, std::uint16_t(ESC_REG_SM0 + 8 + 5), 1);
    if (s.data.size() == 1 && (s.data[0] & ESC_SM_STAT_MBX_FULL)) {
      Reply r = Read(FPRD, station, kMbxIn.start, kMbxIn.length);
      if (r.wkc != 1 || r.data.size() < 6) return false;
      out.length = Get16(&r.data[0]);
      out.type = r.data[5] & 0x0F;
      out.cnt = (r.data[5] >> 4) & 7;
      // The length in the header may exceed what the mailbox holds; out.length keeps it as sent
      // while out.data is clipped.
      const std::size_t n = std::min<std::size_t>(out.length, r.data.size() - 6);
      out.data.assign(r.data.begin() + 6, r.data.begin() + 6 + std::ptrdiff_t(n));
      return true;
    }
    if (waited >= timeout || !wait) return false;
    wait(Ms(1));
  }
}

// The request is a change of the repeat bit, not its level, so the current value is read and
// flipped. The slave acknowledges by bringing its own bit to the same level, and only then is the
// mailbox read. Each of the two waits may use the full timeout.
bool EcatMaster::MbxRepeat(Mailbox& out, Time timeout) {
  const std::uint16_t act = std::uint16_t(ESC_REG_SM0 + 8 + 6);
  Reply a = Read(FPRD, station, act, 2);
  if (a.data.size() != 2) return false;
  const std::uint8_t req = std::uint8_t(a.data[0] ^ ESC_SM_ACT_REPEAT);
  Write(FPWR, station, act, {req});
  for (Time waited = 0;; waited += Ms(1)) {
    Reply p = Read(FPRD, station, std::uint16_t(act + 1), 1);
    if (p.data.size() == 1 && ((p.data[0] & ESC_SM_PDI_REPEAT_ACK) != 0) == ((req & ESC_SM_ACT_REPEAT) != 0)) break;
    if (waited >= timeout || !wait) return false;
    wait(Ms(1));
  }
  return MbxRead(out, timeout);
}

// Outputs are cut or zero-padded to outBytes. A lost frame returns 0 and keeps the previous
// inputs; otherwise they are replaced whatever the working counter says, so the caller should
// check it. A slave that both reads and writes in an LRW adds 3.
std::uint16_t EcatMaster::Cycle(const std::vector<std::uint8_t>& outputs) {
  std::vector<std::uint8_t> d(std::size_t(outBytes) + inBytes, 0);
  std::memcpy(d.data(), outputs.data(), std::min<std::size_t>(outputs.size(), outBytes));
  Reply r = Exchange(LRW, kLogical, d.data(), d.size());
  if (r.lost) return 0;
  inputs.assign(r.data.begin() + outBytes, r.data.end());
  return r.wkc;
}

}  // namespace sim
