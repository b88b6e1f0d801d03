/*
 * Runs an EtherCAT master as a 1 ms board event that takes one slave drive from the first scan to
 * Op and then exchanges process data with it. Step walks the phases: scan, SII image, PreOp, a
 * mailbox set-up that learns the process-data layout, SafeOp, Op. One queue of mailbox jobs serves
 * the set-up, the later profile settings and the markers that signal the end of a batch; Ethernet
 * fragments use the same mailboxes but bypass the queue. Each cyclic exchange builds its outputs
 * from the status and inputs that the one before left behind. Unfinished SII and mailbox work is
 * polled again in the next step.
 */
#include "sim/ecat/master_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/board/board.h"
#include "sim/ecat/le_bytes.h"
#include "sim/ecat/slave_report.h"

namespace sim {

namespace {
constexpr Time kPause = Ms(200);
constexpr Time kStep = Ms(1);
constexpr Time kScanEvery = Ms(10);
constexpr Time kRequestAgain = Seconds(1);
// Limits only the wait for an acknowledged error to clear; the wait for a state change repeats its
// request after kRequestAgain instead.
constexpr Time kGiveUp = Seconds(60);
constexpr Time kMbxTimeout = Seconds(5);
// Type 0 is not listed: in the job queue it stands for a marker that sends nothing, in a received
// mailbox for an error reply.
constexpr std::uint8_t kMbxCoe = 3, kMbxSoe = 5, kMbxEoe = 2;
// SoE answer flags: more fragments follow, an error answer.
constexpr std::uint8_t kSoeIncomplete = 0x08, kSoeError = 0x10;
// CoE objects (index << 8 | sub-index).
constexpr std::uint32_t Obj(std::uint16_t index, std::uint8_t sub = 0) { return std::uint32_t(index) << 8 | sub; }
// The ids have the form of a mapping entry without its low 8 bits (the bit length), so the entry
// 0x60400010 is found as kControlword, 0x604000.
constexpr std::uint32_t kControlword = Obj(0x6040), kStatusword = Obj(0x6041), kModes = Obj(0x6060),
                        kModesDisplay = Obj(0x6061), kTargetPosition = Obj(0x607A), kTargetVelocity = Obj(0x60FF),
                        kTargetTorque = Obj(0x6071), kPositionActual = Obj(0x6064), kVelocityActual = Obj(0x606C),
                        kTorqueActual = Obj(0x6077);
// The decimals of the CoE values: velocities in 0.0001 rpm, torques in 0.1 %
// of the rated torque, positions in encoder increments.
int CoeDecimals(std::uint32_t obj) {
  // The decimals divide a raw input: 15000000 with 4 decimals is 1500 rpm, 125 with 1 decimal is
  // 12.5 %.
  if (obj == kTargetVelocity || obj == kVelocityActual) return 4;
  if (obj == kTargetTorque || obj == kTorqueActual) return 1;
  return 0;
}

const char* PhaseText(EcatRun::Phase p) {
  switch (p) {
    case EcatRun::Phase::Scan: return "scan";
    case EcatRun::Phase::Sii: return "SII";
    case EcatRun::Phase::PreOp: return "to PreOp";
    case EcatRun::Phase::SetUp: return "PreOp set-up";
    case EcatRun::Phase::SafeOp: return "to SafeOp";
    case EcatRun::Phase::Op: return "to Op";
    default: return "refused";
  }
}
std::string Hex16(std::uint16_t v) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04X", unsigned(v));
  return t;
}
std::string ObjText(std::uint32_t obj) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%04X:%u", unsigned(obj >> 8), unsigned(obj & 0xFF));
  return t;
}
using le::Add16;
using le::Get16;
using le::Get32;
// The SII image is complete once its categories reach the end marker.
bool SiiComplete(const std::vector<std::uint8_t>& img) {
  // The categories start at word 64, so nothing can be judged before the first 128 bytes are
  // there.
  if (img.size() < 128) return false;
  std::size_t w = 64;
  while (2 * w + 4 <= img.size()) {
    if (Get16(img, 2 * w) == 0xFFFF) return true;
    // A category is a type word, a size word and `size` words of data: with w = 64 and a size of
    // 10 the next header is at word 76.
    w += 2 + Get16(img, 2 * w + 2);
    // A size that leads past 4096 words ends the walk as complete, the same limit at which SiiStep
    // stops reading.
    if (2 * w >= 8192) return true;
  }
  // The next header is not read yet; the caller fetches 8 more bytes and asks again.
  return false;
}
}  // namespace

// The master refers to the board's scheduler and slave controller, so the board and its controller
// model must outlive this object.
EcatRun::EcatRun(Board& b, const std::string& pcap) : m_board(b), m_master(b.sched, *b.netx->esc) {
  if (!pcap.empty()) m_pcapOk = m_master.OpenPcap(pcap);
}

void EcatRun::Start() {
  m_board.sched.After(kStep, [this] { Tick(); });
}

// Each tick books the next one and there is no end condition; the callback holds `this`, so the
// object has to live as long as the scheduler runs its events.
void EcatRun::Tick() {
  Step();
  m_board.sched.After(kStep, [this] { Tick(); });
}

void EcatRun::SetMove(const MovePlan& plan) {
  m_move = std::make_unique<MoveRunner>(plan);
  // A provisional name: SiiStep replaces it when the image shows the protocol, which needs the
  // plan to be set before then.
  m_move->road = "EtherCAT";
}

bool EcatRun::OpenEoeTap(const std::string& name, std::uint32_t ip, std::uint32_t mask, std::string* why) {
  // The address is only stored here; EoeOut sends it to the drive as the first EoE mailbox, after
  // the set-up.
  m_eoeIp = ip;
  m_eoeMask = mask;
  return m_eoeTap.Open(name, why);
}

void EcatRun::Request(std::uint16_t state) {
  m_master.Wr16(0x0120, state);
  // The time stamp is what Step measures both the repeat and the give-up time from, so state
  // requests must go through here.
  m_requested = m_board.Now();
}

// A refusal or a forced lowering: acknowledged after a pause, and the step
// tried again (the drive may still be setting itself up meanwhile).
void EcatRun::Refused(std::uint16_t st, Phase again) {
  m_refusedCode = m_master.AlStatusCode();
  ++m_refusedTotal;
  m_pauseUntil = m_board.Now() + kPause;
  // Only the state without the error flag is kept: a status of 0x14 gives 4, which Step
  // acknowledges as 0x14 and then expects as a plain 4. A nonzero m_ack is also the sign that an
  // acknowledge is due.
  m_ack = std::uint16_t(st & 0x0F);
  m_phase = again;
}

void EcatRun::Step() {
  const Time now = m_board.Now();
  if (m_phase == Phase::Scan) {
    // The line is polled until the slave's port is up and answers.
    if (now < m_nextScan) return;
    m_nextScan = now + kScanEvery;
    // Anything but exactly one answering slave keeps the scan going, 10 ms later.
    if (m_master.Scan() == 1) m_phase = Phase::Sii;
    return;
  }
  if (m_phase == Phase::Sii) {
    SiiStep();
    return;
  }
  if (m_phase == Phase::Refused) return;
  const std::uint16_t st = m_master.AlStatus();
  // During the pause the whole step ends here, so neither mailboxes nor cyclic frames are served.
  if (now < m_pauseUntil) return;
  if (m_ack != 0) {
    // AL control still holds the refused request, without bit 4, so the acknowledge goes out once;
    // afterwards the bit stays set until the next plain request and the steps only wait.
    if ((m_master.AlControl() & 0x10) == 0) {
      Request(std::uint16_t(m_ack | 0x10));
      return;
    }
    if (st != m_ack) {
      if (now - m_requested > kGiveUp) m_phase = Phase::Refused;
      return;
    }
    // The error is cleared: the phase that was refused is entered again by repeating its own
    // set-up and request.
    m_ack = 0;
    if (m_phase == Phase::PreOp) {
      // The mailbox sync managers are written anew before PreOp is asked for again, as SiiStep did
      // the first time.
      m_master.ConfigureSm(0, {m_mbxOutStart, m_mbxOutLen, 0x26, true});
      m_master.ConfigureSm(1, {m_mbxInStart, m_mbxInLen, 0x22, true});
      Request(2);
    } else if (m_phase == Phase::SafeOp) {
      SafeOpSetUp();
    } else if (m_phase == Phase::Op) {
      Request(8);
    }
    return;
  }
  const bool late = now - m_requested > kRequestAgain;
  switch (m_phase) {
    case Phase::PreOp:
      if (st == 2) {
        m_phase = Phase::SetUp;
      } else if (st & 0x10) {
        Refused(st, Phase::PreOp);
      } else if (late) {
        Request(2);  // a drive still starting has not taken the request yet
      }
      break;
    case Phase::SetUp:
      // The set-up only queues jobs; the flag keeps the following steps from queueing them again
      // while MailboxStep works them off.
      if (!m_setUpStarted) {
        m_setUpStarted = true;
        // An empty request from the axis becomes a type 0 marker, whose callback runs once the
        // jobs before it are finished, without a frame of its own.
        if (m_soe)
          m_axis.SetUp([this](Bytes r, SoeAxis::Answer done) { Mailbox(r.empty() ? 0 : kMbxSoe, r, done); }, true,
                       [this] { m_setUpDone = true; });
        if (m_coe) CoeSetUp();
        // Without SoE or CoE there is nothing to ask the drive, and the phase ends in this same
        // step.
        if (!m_soe && !m_coe) m_setUpDone = true;
      }
      if (m_setUpDone) {
        m_phase = Phase::SafeOp;
        SafeOpSetUp();
      }
      break;
    case Phase::SafeOp:
      if (st == 4) {
        // The phase changes together with the request, so the cyclic exchange below already starts
        // in this step, while the drive is still in SafeOp.
        Request(8);
        m_phase = Phase::Op;
      } else if (st & 0x10) {
        Refused(st, Phase::SafeOp);
      } else if (late && st == 2) {
        Request(4);
      }
      break;
    case Phase::Op:
      if (st & 0x10) Refused(st, Phase::Op);
      // Starts negative and is set once, so a later return to Op does not move the reported time.
      if (st == 8 && m_opS < 0) m_opS = ToSeconds(now);
      break;
    default: break;
  }
  // Tested after the switch, so a phase entered in this step gets its mailbox service at once.
  if (m_phase == Phase::SetUp || m_phase == Phase::SafeOp || m_phase == Phase::Op) MailboxStep();
  // SafeOp and Op: the cyclic exchange.
  if ((m_phase == Phase::SafeOp && st == 4) || m_phase == Phase::Op) CyclicStep(st);
}

void EcatRun::SiiStep() {
  const Time now = m_board.Now();
  if (!m_siiReading) {
    // The SII is addressed in words, so the bytes read so far, halved, give the next address: 16
    // bytes read means word 8.
    m_master.SiiReadStart(std::uint32_t(m_sii.size() / 2));
    m_siiReading = true;
    m_siiStarted = now;
    return;
  }
  std::uint8_t b[8];
  const EcatMaster::SiiPoll p = m_master.SiiReadPoll(b);
  if (p == EcatMaster::SiiPoll::Busy) {
    // The PDI serves the command once the drive's device layer runs.
    if (now - m_siiStarted > Seconds(2)) m_siiReading = false;
    return;
  }
  m_siiReading = false;
  // The image has not grown, so the next step issues the same address again.
  if (p == EcatMaster::SiiPoll::Failed) return;
  m_sii.insert(m_sii.end(), b, b + 8);
  // The next read starts in the same step as the poll that delivered the last 8 bytes, which saves
  // a step for each block.
  if (!SiiComplete(m_sii) && m_sii.size() < 8192) {
    m_master.SiiReadStart(std::uint32_t(m_sii.size() / 2));
    m_siiReading = true;
    m_siiStarted = now;
    return;
  }
  // The standard mailbox (words 0x18-0x1B), the protocols (word 0x1C), the product code.
  m_mbxOutStart = Get16(m_sii, 48);
  m_mbxOutLen = Get16(m_sii, 50);
  m_mbxInStart = Get16(m_sii, 52);
  m_mbxInLen = Get16(m_sii, 54);
  const std::uint16_t protocols = Get16(m_sii, 56);
  m_soe = (protocols & 0x10) != 0;
  // SoE wins when the drive offers both; the rest of the code relies on at most one of the two
  // being set.
  m_coe = !m_soe && (protocols & 0x04) != 0;
  m_productCode = Get32(m_sii, 20);
  if (m_move) m_move->road = m_soe ? "EtherCAT SoE" : m_coe ? "EtherCAT CoE" : "EtherCAT";
  m_master.ConfigureSm(0, {m_mbxOutStart, m_mbxOutLen, 0x26, true});
  m_master.ConfigureSm(1, {m_mbxInStart, m_mbxInLen, 0x22, true});
  Request(2);
  m_phase = Phase::PreOp;
}

// ---- the mailbox ----

void EcatRun::Mailbox(std::uint8_t type, Bytes request, std::function<void(const std::optional<Bytes>&)> done) {
  // Only queues the job: MailboxStep sends it when it reaches the front. `done` gets nullopt on an
  // error or timeout, and may be null.
  MbxJob j;
  j.type = type;
  j.request = std::move(request);
  j.done = std::move(done);
  m_jobs.push_back(std::move(j));
}

void EcatRun::SdoUpload(std::uint16_t index, std::uint8_t sub, std::function<void(std::optional<std::uint32_t>)> done) {
  // The CoE header 0x2000 is the service SDO request, 0x40 the upload command, followed by index
  // and sub-index in little-endian order.
  Mailbox(kMbxCoe, {0x00, 0x20, 0x40, std::uint8_t(index), std::uint8_t(index >> 8), sub, 0, 0, 0, 0},
          [done = std::move(done)](const std::optional<Bytes>& a) {
            // An expedited answer carries the value, a normal one its size first.
            if (!a || a->size() < 10 || ((*a)[2] & 0xE0) != 0x40) return done(std::nullopt);
            const std::uint8_t cmd = (*a)[2];
            if (!(cmd & 0x02)) return done(Get32(*a, 10));
            // Bits 2 and 3 count the unused bytes when bit 0 says so: command 0x4B gives 4 - 2 = 2
            // bytes and the mask 0xFFFF. Four bytes are handled apart because a shift by 32 is
            // undefined.
            const unsigned n = (cmd & 0x01) ? 4 - ((cmd >> 2) & 3) : 4;
            done(Get32(*a, 6) & (n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1));
          });
}

void EcatRun::SdoDownload(std::uint16_t index, std::uint8_t sub, std::uint32_t value, unsigned bytes) {
  // Expedited download with the size given, for 1 to 4 bytes: 4 gives 0x23, 2 gives 0x2B, 1 gives
  // 0x2F. No callback is passed, so a failure shows only in the mailbox counters.
  const std::uint8_t cmd = std::uint8_t(0x23 | (4 - bytes) << 2);
  Mailbox(kMbxCoe,
          {0x00, 0x20, cmd, std::uint8_t(index), std::uint8_t(index >> 8), sub, std::uint8_t(value),
           std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)},
          nullptr);
}

void EcatRun::MailboxStep() {
  const Time now = m_board.Now();
  auto finish = [this](const std::optional<Bytes>& answer) {
    // The job is moved out before its callback runs, because the callback may queue new jobs.
    // References to the front job, such as `j` in the loop below, are invalid after this call.
    MbxJob j = std::move(m_jobs.front());
    m_jobs.pop_front();
    // What the answer asks for comes next, before the requests queued behind it.
    std::deque<MbxJob> rest;
    // With A and B queued and A's answer asking for A1 and A2, the queue becomes A1, A2, B.
    // CoeMapping and the end markers depend on this order.
    rest.swap(m_jobs);
    if (j.done) j.done(answer);
    m_jobs.insert(m_jobs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  };
  // What the drive has sent: answers, emergencies, Ethernet fragments.
  for (int k = 0; k < 4; ++k) {
    EcatMaster::Mailbox m;
    // A timeout of 0 only looks whether a mailbox is there; at most four are taken per step.
    if (!m_master.MbxRead(m, 0)) break;
    if (m.type == kMbxEoe) {
      EoeIn(m);
      continue;
    }
    // The top four bits of the CoE header are the service, 1 being an emergency. It answers no
    // request, so it must not finish the waiting job.
    if (m.type == kMbxCoe && m.data.size() >= 2 && (m.data[1] >> 4) == 1) {
      ++m_emergencies;
      continue;
    }
    // An answer counts only for a front job that has been sent; a late one, with nothing
    // outstanding, is dropped.
    if (m_jobs.empty() || !m_jobs.front().sent) continue;
    MbxJob& j = m_jobs.front();
    if (m.type == 0) {  // a mailbox error reply
      ++m_mbxErrors;
      finish(std::nullopt);
      continue;
    }
    if (m.type != j.type) continue;
    if (j.type == kMbxSoe && m.data.size() >= 4) {
      const std::uint8_t flags = m.data[0];
      if (flags & kSoeError) {
        ++m_mbxErrors;
        m_lastError = Get16(m.data, 4);
        finish(std::nullopt);
        continue;
      }
      if (flags & kSoeIncomplete) {
        // Fragments are gathered without their 4-byte header; the job stays at the front until a
        // fragment without the incomplete flag arrives.
        j.collected.insert(j.collected.end(), m.data.begin() + 4, m.data.end());
        continue;
      }
      // The joined answer has one header, that of the last fragment, then the data in order of
      // arrival, so the callback sees it as if it had come in one piece.
      Bytes a(m.data.begin(), m.data.begin() + 4);
      a.insert(a.end(), j.collected.begin(), j.collected.end());
      a.insert(a.end(), m.data.begin() + 4, m.data.end());
      finish(a);
      continue;
    }
    // SDO command 0x80 is an abort; its 32-bit code follows the index and sub-index, at byte 6.
    if (j.type == kMbxCoe && m.data.size() >= 10 && (m.data[2] & 0xE0) == 0x80) {
      ++m_mbxErrors;
      m_lastAbort = Get32(m.data, 6);
      finish(std::nullopt);
      continue;
    }
    finish(m.data);
  }
  // A marker runs when it comes to the front; a request goes into the drive's mailbox.
  while (!m_jobs.empty() && m_jobs.front().type == 0) finish(std::nullopt);
  if (!m_jobs.empty()) {
    MbxJob& j = m_jobs.front();
    if (!j.sent) {
      // When the drive's mailbox is full the job stays unsent and is tried again in the next step.
      // Only one request is outstanding at a time, which lets answers be matched by type alone.
      if (m_master.MbxWrite(j.type, j.request)) {
        j.sent = true;
        j.sentAt = now;
        ++m_mbxRequests;
      }
    } else if (now - j.sentAt > kMbxTimeout) {
      ++m_mbxTimeouts;
      // The job is given up, not repeated; its callback sees nullopt and the queue moves on.
      finish(std::nullopt);
    }
  }
  // Ethernet waits for the set-up and comes after the queued requests, which so have the first
  // claim on the drive's mailbox.
  if (m_eoeTap.IsOpen() && m_setUpDone) EoeOut();
}

// ---- the set-up in PreOp ----

void EcatRun::CoeMapping(std::uint16_t assign, std::vector<Entry>* list, std::size_t* size) {
  // Assignment, then each PDO's entries (index << 16 | sub-index << 8 | bits), in the image's order.
  SdoUpload(assign, 0, [this, assign, list, size](std::optional<std::uint32_t> n) {
    for (std::uint32_t k = 1; n && k <= *n && k < 255; ++k)
      SdoUpload(assign, std::uint8_t(k), [this, list, size](std::optional<std::uint32_t> pdo) {
        if (!pdo) return;
        const std::uint16_t index = std::uint16_t(*pdo);
        SdoUpload(index, 0, [this, index, list, size](std::optional<std::uint32_t> m) {
          for (std::uint32_t e = 1; m && e <= *m && e < 255; ++e)
            SdoUpload(index, std::uint8_t(e), [list, size](std::optional<std::uint32_t> entry) {
              if (!entry) return;
              // An entry of 0x60FF0020 gives the object 0x60FF00 and 32 bits, 4 bytes. Its offset
              // is the sum of the sizes before it, so the entries must arrive in mapping order.
              const std::uint32_t obj = *entry >> 8;
              const std::size_t bytes = (*entry & 0xFF) / 8;
              list->push_back({obj, *size, bytes, CoeDecimals(obj)});
              *size += bytes;
            });
        });
      });
  });
}

void EcatRun::CoeSetUp() {
  m_outBytes = m_inBytes = 0;
  m_out.clear();
  m_in.clear();
  CoeMapping(0x1C12, &m_out, &m_outBytes);
  CoeMapping(0x1C13, &m_in, &m_inBytes);
  // The position encoder resolution: increments per motor revolution.
  SdoUpload(0x608F, 1, [this](std::optional<std::uint32_t> inc) {
    SdoUpload(0x608F, 2, [this, inc](std::optional<std::uint32_t> revs) {
      // Zero or missing values leave m_incPerRev as it was, since Actual divides by it.
      if (inc && revs && *inc != 0 && *revs != 0) m_incPerRev = double(*inc) / double(*revs);
    });
  });
  // Queued last, and nested uploads go in front of it, so it runs only after both mappings and the
  // encoder resolution are through.
  Mailbox(0, {}, [this](const std::optional<Bytes>&) { m_setUpDone = true; });
}

// Called on the way out of the set-up and again after a refusal of SafeOp; the buffers and the
// clock have to be configured before the state is requested.
void EcatRun::SafeOpSetUp() {
  // The process data as the lists and the mapping give them, SYNC0 at the drive's cycle.
  if (m_soe) {
    m_outBytes = m_axis.outBytes;
    m_inBytes = m_axis.inBytes;
    m_cycleUs = m_axis.cycleUs;
  }
  m_master.ConfigureProcessData(std::uint16_t(m_outBytes), std::uint16_t(m_inBytes));
  // The cycle is kept in microseconds and the clock wants nanoseconds: 1000 becomes 1000000.
  m_master.ConfigureDc(1000u * m_cycleUs);
  Request(4);
}

// ---- the cyclic exchange ----

const EcatRun::Entry* EcatRun::Find(const std::vector<Entry>& list, std::uint32_t id) const {
  for (const Entry& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

std::int64_t EcatRun::Value(const Bytes& image, const Entry& e) const {
  // An entry that does not fit the image reads as 0, which covers the time before the first inputs
  // have arrived.
  if (e.offset + e.bytes > image.size()) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < e.bytes; ++i) v |= std::uint32_t(image[e.offset + i]) << (8 * i);
  // The value is sign-extended from its own width: the two bytes FF FF give -1, not 65535.
  if (e.bytes == 1) return std::int8_t(v);
  if (e.bytes == 2) return std::int16_t(v);
  return std::int32_t(v);
}

void EcatRun::Put(Bytes& image, const Entry* e, std::int64_t v) const {
  // An object the drive has not mapped gives a null entry and is skipped, so callers need not
  // check what Find returns.
  if (e == nullptr || e->offset + e->bytes > image.size()) return;
  for (std::size_t i = 0; i < e->bytes; ++i) image[e->offset + i] = std::uint8_t(std::uint64_t(v) >> (8 * i));
}

MoveActual EcatRun::Actual(std::uint16_t st) const {
  // The inputs and m_cmd are both from the cycle before: CyclicStep calls this before it takes the
  // new command and exchanges the frame.
  if (m_soe) return m_axis.Actual(m_master.inputs, m_cmd, st == 8);
  MoveActual a;
  a.op = st == 8;
  const Bytes& in = m_master.inputs;
  auto scaled = [&](std::uint32_t id) {
    const Entry* e = Find(m_in, id);
    return e ? double(Value(in, *e)) / std::pow(10.0, e->decimals) : 0.0;
  };
  a.speedRpm = scaled(kVelocityActual);
  a.positionRev = scaled(kPositionActual) / m_incPerRev;
  a.torquePct = scaled(kTorqueActual);
  // The mask drops bit 4 and the bits above 6, so 0x0237 and 0x0637 both count as operation
  // enabled.
  a.enabled = (m_statusSeen & 0x6F) == 0x27;
  a.modeReady = m_opModeSeen == m_opModeSent;
  // Bit 10 alone could still belong to an earlier target; it counts only once the drive has
  // acknowledged the newest one.
  a.targetReached = (m_statusSeen & 0x0400) != 0 && m_targetsSent == m_cmd.newTarget;
  return a;
}

void EcatRun::CoeOutputs(Bytes& out) {
  const std::uint16_t s = m_statusSeen;
  const std::uint16_t state = s & 0x6F;
  // CiA 402 modes: 8, 9 and 10 are cyclic synchronous position, velocity and torque; 1 and 3 are
  // profile position and profile velocity.
  std::uint8_t mode = 8;
  bool on = (m_control & 0x0F) == 0x0F;
  if (m_move) {
    on = m_cmd.enable;
    if (m_cmd.mode == MoveMode::Speed) mode = m_cmd.profile ? 3 : 9;
    if (m_cmd.mode == MoveMode::Position) mode = m_cmd.profile ? 1 : 8;
    if (m_cmd.mode == MoveMode::Torque) mode = 10;
  }
  // The controlword walked by the statusword: Shutdown, Switch on, Enable
  // operation; a fault found at the start is reset by a rising edge of bit 7,
  // one that comes later ends the move (the drive stays in Fault).
  if (state == 0x27) m_wasEnabled = true;
  std::uint16_t cw = m_control;
  if (on) {
    // One stage per answered cycle: status 0x0250 gives 0x06, 0x0231 gives 0x07, 0x0233 gives
    // 0x0F. In a fault 0x80 and 0x00 alternate, so that each retry has a rising edge.
    if ((s & 0x4F) == 0x08)
      cw = m_wasEnabled || (m_controlSent & 0x80) ? 0x00 : 0x80;
    else if ((s & 0x4F) == 0x40)
      cw = 0x06;
    else if (state == 0x21)
      cw = 0x07;
    else if (state == 0x23 || state == 0x27)
      cw = 0x0F;
    else
      cw = m_controlSent & 0x0F;
  } else if (m_move) {
    cw = m_controlSent == 0 ? 0x00 : 0x06;  // nothing before the first enable, Shutdown after a stop
  }
  // Profile position, the set-point handshake: bit 4 (new set-point) goes up
  // for a new target once the drive has dropped bit 12 (set-point
  // acknowledge) of the one before, and stays up until bit 12 answers it.
  if (m_move && mode == 1 && state == 0x27 && m_opModeSeen == 1 && m_profileSet && m_targetsSent != m_cmd.newTarget) {
    // m_setpointRaised marks the target whose bit 4 is up, m_targetsSent the one acknowledged. For
    // target 2 the word is 0x1F from the cycle with bit 12 low until bit 12 rises, then 0x0F
    // again.
    if (m_setpointRaised != m_cmd.newTarget) {
      if (!(s & 0x1000)) {
        m_setpointRaised = m_cmd.newTarget;
        cw |= 0x10;
      }
    } else if (s & 0x1000) {
      m_targetsSent = m_cmd.newTarget;
    } else {
      cw |= 0x10;
    }
  }
  if (m_move && mode == 1 && m_cmd.mode == MoveMode::Position && !m_profileSet && !m_profilePending) {
    // The profile's velocity (0.0001 rpm) and ramps (0.001 rev/s^2), once,
    // before the first target: the trapezoid of the cyclic steps.
    m_profilePending = true;
    const MoveRunner::Settings& st = m_move->settings;
    // From rpm per second to 0.001 rev/s^2: 3000 / 60 * 1000 = 50000.
    const auto acc = std::uint32_t(std::llround(st.accelRpmPerS / 60.0 * 1000.0));
    SdoDownload(0x6081, 0, std::uint32_t(std::llround(st.maxRpm * 1e4)), 4);
    SdoDownload(0x6083, 0, acc, 4);
    SdoDownload(0x6084, 0, acc, 4);
    Mailbox(0, {}, [this](const std::optional<Bytes>&) { m_profileSet = true; });
  }
  m_controlSent = cw;
  m_opModeSent = mode;
  Put(out, Find(m_out, kControlword), cw);
  Put(out, Find(m_out, kModes), mode);
  // A profile position target only once the drive shows the mode (0x6061),
  // and with the bit 4 that starts it: until then 0x607A keeps the last one,
  // which the drive between two jobs may still take as a setpoint.
  if (!m_move || mode != 1 || (m_opModeSeen == mode && m_setpointRaised == m_cmd.newTarget))
    m_targetPositionSent = std::llround(m_cmd.positionRev * m_incPerRev);
  Put(out, Find(m_out, kTargetPosition), m_targetPositionSent);
  // Speed and torque are written in every mode, scaled like the inputs: 1500 rpm becomes 15000000,
  // 12.5 % becomes 125.
  Put(out, Find(m_out, kTargetVelocity), std::llround(m_cmd.speedRpm * 1e4));
  Put(out, Find(m_out, kTargetTorque), std::llround(m_cmd.torquePct * 10));
}

void EcatRun::CyclicStep(std::uint16_t st) {
  // The image starts at zero in each cycle, so an output that nothing below fills goes out as 0.
  Bytes out(m_outBytes, 0);
  if (m_move) m_cmd = m_move->Cycle(ToSeconds(m_board.Now()), Actual(st));
  if (st == 8 || m_phase == Phase::Op) {
    if (m_soe && out.size() >= 2) {
      const std::uint16_t w = m_axis.Control(m_move ? &m_cmd : nullptr, m_control);
      out[0] = std::uint8_t(w);
      out[1] = std::uint8_t(w >> 8);
      m_controlSent = w;
      if (m_move) m_axis.Outputs(out, m_cmd);
    }
    if (m_coe) CoeOutputs(out);
  }
  ++m_cycles;
  const std::uint16_t wkc = m_master.Cycle(out);
  // A full exchange counts 3, outputs written and inputs read; anything less is a short cycle, and
  // 0 in Op is also counted as lost.
  if (wkc != 3) ++m_cyclesShort;
  if (wkc == 0 && st == 8) ++m_cyclesLostInOp;
  const Bytes& in = m_master.inputs;
  if (m_soe) {
    // The SoE status word leads the inputs as the control word leads the outputs; it is kept here
    // for the next cycle's command.
    m_statusSeen = Get16(in, 0);
    m_axis.Seen(m_statusSeen, ToSeconds(m_board.Now()));
    return;
  }
  if (const Entry* e = Find(m_in, kStatusword)) {
    // Value returns the word sign-extended; the cast restores the 16 bits, so a set bit 15 does no
    // harm.
    m_statusSeen = std::uint16_t(Value(in, *e));
    if (const Entry* d = Find(m_in, kModesDisplay)) m_opModeSeen = std::uint8_t(Value(in, *d));
  }
  // CiA 402's power states as they change.
  const std::uint16_t key = std::uint16_t(m_statusSeen & 0x6F);
  // Only a change in the masked state bits adds a line, so bits such as target reached do not fill
  // the list, which stops at 64 entries.
  if (key != m_stateSeen && in.size() >= 2) {
    m_stateSeen = key;
    if (m_walk.size() < 64)
      m_walk.push_back(
          {{"t_s", std::round(ToSeconds(m_board.Now()) * 1000.0) / 1000.0}, {"0x6041", Hex16(m_statusSeen)}});
  }
}

void EcatRun::Report(Json& j) const {
  EcatSlaveReport(m_board, j);
  Json pd = {{"outputs", m_outBytes}, {"inputs", m_inBytes}};
  if (m_coe) {
    Json outs = Json::array(), ins = Json::array();
    for (const Entry& e : m_out) outs.push_back(ObjText(e.id));
    for (const Entry& e : m_in) ins.push_back(ObjText(e.id));
    pd["output_entries"] = outs;
    pd["input_entries"] = ins;
  }
  Json m = {{"phase", PhaseText(m_phase)},
            {"protocol", m_soe   ? "SoE"
                         : m_coe ? "CoE"
                                 : "none"},
            {"sii_bytes", m_sii.size()},
            {"op_s", m_opS < 0 ? Json(nullptr) : Json(m_opS)},
            {"cycles", m_cycles},
            {"cycles_short", m_cyclesShort},
            {"cycles_lost_in_op", m_cyclesLostInOp},
            {"frames", m_master.counters.frames},
            {"frames_lost", m_master.counters.lost},
            {"frames_before_link", m_master.counters.beforeLink},
            {"refused_attempts", m_refusedTotal},
            {"last_refusal_code", m_refusedCode},
            {"process_data", pd},
            {"cycle_us", m_cycleUs},
            {"mailbox",
             {{"requests", m_mbxRequests},
              {"errors", m_mbxErrors},
              {"timeouts", m_mbxTimeouts},
              {"emergencies", m_emergencies},
              {"last_soe_error", Hex16(m_lastError)},
              {"last_sdo_abort", m_lastAbort}}}};
  if (m_soe) {
    m_axis.Report(m);
  } else {
    m["0x6040"] = Hex16(m_controlSent);
    m["0x6041"] = Hex16(m_statusSeen);
    m["0x6060"] = m_opModeSent;
    m["0x6061"] = m_opModeSeen;
    m["increments_per_rev"] = m_incPerRev;
    m["states"] = m_walk;
  }
  if (m_eoeTap.IsOpen()) {
    Json e;
    m_eoeTap.Report(e);
    e["set_ip_result"] = m_eoeIpResult;
    e["fragments_out"] = m_eoeFragmentsOut;
    e["fragments_in"] = m_eoeFragmentsIn;
    e["fragments_out_of_order"] = m_eoeBroken;
    m["eoe_tap"] = e;
  }
  j["master"] = m;
}

// ---- Ethernet over EtherCAT ----

void EcatRun::EoeIn(const EcatMaster::Mailbox& m) {
  constexpr std::uint16_t kLast = 0x100;
  if (m.data.size() < 4) return;
  const std::uint16_t w1 = Get16(m.data, 0), w2 = Get16(m.data, 2);
  // The low four bits are the EoE frame type: 3 answers the Set IP request and carries its result,
  // 0 is a fragment.
  if ((w1 & 0x0F) == 3) {
    m_eoeIpResult = w2;
    return;
  }
  if ((w1 & 0x0F) != 0) return;
  ++m_eoeFragmentsIn;
  const unsigned no = w2 & 0x3F, offset = (w2 >> 6) & 0x3F;
  // In fragment 0 the offset field holds the size of the whole frame, so only later fragments are
  // checked: after 768 bytes the next must say 24, as 24 * 32 = 768.
  if (no == 0) {
    m_eoeIn.clear();
    m_eoeInOk = true;
  } else if (!m_eoeInOk || std::size_t(offset) * 32 != m_eoeIn.size()) {
    // The rest of a broken frame is dropped and counted fragment by fragment until a new fragment
    // 0 starts afresh.
    m_eoeInOk = false;
    ++m_eoeBroken;
    return;
  }
  m_eoeIn.insert(m_eoeIn.end(), m.data.begin() + 4, m.data.end());
  if ((w1 & kLast) != 0) {
    m_eoeTap.Write(m_eoeIn);
    // Closes the frame, so that a stray fragment after the last one is not appended to it.
    m_eoeInOk = false;
  }
}

void EcatRun::EoeOut() {
  constexpr std::uint16_t kLast = 0x100;
  constexpr std::size_t kFragment = 768;
  if (!m_eoeIpSent) {
    // Set IP Parameter (type 2): flags IP address and subnet mask, each field
    // at its place (MAC, IP, mask), numbers little-endian.
    Bytes req;
    Add16(req, 0x0002 | kLast);
    Add16(req, 0);
    Add16(req, 0x06);
    Add16(req, 0);
    req.resize(req.size() + 6, 0);
    Add16(req, std::uint16_t(m_eoeIp));
    Add16(req, std::uint16_t(m_eoeIp >> 16));
    Add16(req, std::uint16_t(m_eoeMask));
    Add16(req, std::uint16_t(m_eoeMask >> 16));
    // The fields above take 22 bytes; the rest of the request is filled with zeros.
    req.resize(62, 0);
    // While the drive's mailbox is full this stays false and the request is built again in the
    // next step; no host frame goes out before it is accepted.
    m_eoeIpSent = m_master.MbxWrite(kMbxEoe, req);
    return;
  }
  // The host's frames, a fragment each time the drive's mailbox is free.
  for (int k = 0; k < 4; ++k) {
    // The previous frame has gone out completely, so the next one is fetched from the tap. Its
    // number runs from 1 to 15 and then starts again at 1, and all its fragments share it.
    if (m_eoeOutAt >= m_eoeOut.size()) {
      if (!m_eoeTap.Read(m_eoeOut) || m_eoeOut.empty()) break;
      m_eoeOutAt = 0;
      m_eoeFrameNo = std::uint8_t(m_eoeFrameNo % 15 + 1);
    }
    const std::size_t n = std::min(kFragment, m_eoeOut.size() - m_eoeOutAt);
    const bool last = m_eoeOutAt + n >= m_eoeOut.size();
    const std::size_t no = m_eoeOutAt / kFragment;
    // Offsets count in units of 32 bytes, so the fragment size must be a multiple of 32. A frame
    // of 1514 bytes goes out as 768 bytes with the size 48 and 746 bytes with the offset 24.
    const std::size_t sizeOffset = no == 0 ? (m_eoeOut.size() + 31) / 32 : m_eoeOutAt / 32;
    Bytes frag;
    Add16(frag, last ? kLast : 0);
    Add16(frag, std::uint16_t(no | sizeOffset << 6 | std::size_t(m_eoeFrameNo) << 12));
    frag.insert(frag.end(), m_eoeOut.begin() + std::ptrdiff_t(m_eoeOutAt),
                m_eoeOut.begin() + std::ptrdiff_t(m_eoeOutAt + n));
    // m_eoeOutAt has not moved, so the same fragment is sent again in a later step.
    if (!m_master.MbxWrite(kMbxEoe, frag)) break;
    ++m_eoeFragmentsOut;
    m_eoeOutAt += n;
  }
}

}  // namespace sim
