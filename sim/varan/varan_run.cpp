/*
 * Brings the client up to operation and keeps its process data going, in two paths. A 1 ms tick
 * starts the manager, feeds it tap frames, works through a queue of service-channel jobs and
 * requests the next state; the manager's input callback computes the outputs of each cycle. The
 * tick never blocks: a mailbox is sent in one tick and its answer looked for in later ones. Both
 * paths share the axis object, which the queued jobs set up.
 */
#include "sim/varan/varan_run.h"

#include <algorithm>

#include "sim/board/board.h"

namespace sim {

namespace {
constexpr std::uint8_t kMbxSoe = 5;
constexpr std::size_t kAtBeg = 16, kPdAt = 2;  // the inputs' process data: header, then behind the first word
constexpr Time kMbxTimeout = Seconds(5);
}  // namespace

VaranRun::VaranRun(Board& b) : m_board(b), m_manager(b.sched, *b.netx->varan) {
  m_manager.wait = [this](Time t) { m_board.RunFor(t); };
  m_manager.onInputs = [this](const VaranManager::Bytes&) { Cyclic(); };
}

bool VaranRun::OpenTap(const std::string& name, std::string* why) {
  if (!m_tap.Open(name, why)) return false;
  m_manager.onEthOut = [this](const VaranManager::Bytes& f) { m_tap.Write(f); };
  return true;
}

void VaranRun::SetMove(const MovePlan& plan) {
  m_move = std::make_unique<MoveRunner>(plan);
  m_move->road = "VARAN";
}

void VaranRun::Start() {
  m_board.sched.After(Ms(1), [this] { Tick(); });
}

void VaranRun::Tick() {
  m_board.sched.After(Ms(1), [this] { Tick(); });
  if (!m_manager.Running()) {
    if (m_board.netx->varan->Running()) m_manager.Start();
    return;
  }
  // The manager delivers at most one frame per cycle, so reading the tap stops at four queued
  // frames to keep the backlog short.
  VaranManager::Bytes frame;
  while (m_manager.EthQueued() < 4 && m_tap.Read(frame)) m_manager.SendEth(frame);
  const std::uint8_t state = m_manager.AlStatus() & 0x0F;
  if (state == 8 && m_opS < 0) m_opS = ToSeconds(m_board.Now());
  // PreOp: the telegrams set up over the service channel before SafeOp.
  if (state == 2 && !m_setUpStarted) {
    m_setUpStarted = true;
    m_axis.SetUp(
        [this](VaranManager::Bytes r, SoeAxis::Answer done) {
          Job j;
          j.request = std::move(r);
          j.done = std::move(done);
          m_jobs.push_back(std::move(j));
        },
        false, [this] { m_setUpDone = true; });
  }
  MailboxStep();
  // Indexed by the current state: 1 leads to 2, 2 to 4, 4 to 8, and 8 stays; a 0 requests nothing.
  static constexpr std::uint8_t kNext[] = {0, 2, 4, 0, 8, 0, 0, 0, 8};
  const std::uint8_t next = state < sizeof kNext ? kNext[state] : 0;
  // SafeOp is held back until the last set-up job has reported.
  if (next == 4 && !m_setUpDone) return;
  // A new state is requested only once the previous target is reached, so a state that falls below
  // its target brings no new request.
  if (next != 0 && (m_target == 0 || state == m_target)) {
    m_target = next;
    m_manager.RequestState(next);
  }
}

void VaranRun::MailboxStep() {
  const Time now = m_board.Now();
  auto finish = [this](const std::optional<VaranManager::Bytes>& answer) {
    // The job leaves the queue before its callback runs, and the waiting ones are set aside, so
    // that requests the callback adds go first: with A and B queued, an A that adds C leaves C, B.
    // References to the front job are invalid afterwards.
    Job j = std::move(m_jobs.front());
    m_jobs.pop_front();
    std::deque<Job> rest;
    rest.swap(m_jobs);
    if (j.done) j.done(answer);
    m_jobs.insert(m_jobs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  };
  while (!m_jobs.empty() && m_jobs.front().request.empty()) finish(std::nullopt);
  if (m_jobs.empty()) return;
  Job& j = m_jobs.front();
  if (!j.sent) {
    // The mailbox header (length, address, channel, type), then the SoE request.
    VaranManager::Bytes mbx(6 + j.request.size());
    mbx[0] = std::uint8_t(j.request.size());
    mbx[1] = std::uint8_t(j.request.size() >> 8);
    mbx[5] = kMbxSoe;
    std::copy(j.request.begin(), j.request.end(), mbx.begin() + 6);
    m_counter = std::uint8_t(m_counter % 63 + 1);
    m_manager.PutMailbox(mbx, m_counter);
    j.sent = true;
    j.counter = m_counter;
    j.sentAt = now;
    ++m_mbxRequests;
    return;
  }
  // Matching the counter keeps a late answer to a timed-out request from being taken for the
  // current one.
  if (m_manager.AnswerCounter() == j.counter) {
    const VaranManager::Bytes a = m_manager.AnswerMailbox();
    // An answer needs the 6-byte mailbox header and the 4-byte SoE header, the SoE type, and a
    // clear SoE error bit.
    if (a.size() < 10 || (a[5] & 0x0F) != kMbxSoe || (a[6] & 0x10)) {
      ++m_mbxErrors;
      finish(std::nullopt);
    } else {
      finish(VaranManager::Bytes(a.begin() + 6, a.end()));
    }
  } else if (now - j.sentAt > kMbxTimeout) {
    ++m_mbxTimeouts;
    finish(std::nullopt);
  }
}

// Each cycle, as soon as the inputs are in: the status word and actual
// values read, the control word and setpoints written for this cycle.
void VaranRun::Cyclic() {
  const VaranManager::Bytes& area = m_manager.Inputs();
  const std::uint8_t state = m_manager.AlStatus() & 0x0F;
  VaranManager::Bytes in(area.begin() + kAtBeg + kPdAt, area.end());
  in.resize(m_axis.inBytes, 0);
  m_axis.Seen(m_manager.InputWord(0), ToSeconds(m_board.Now()));
  if (m_move) m_cmd = m_move->Cycle(ToSeconds(m_board.Now()), m_axis.Actual(in, m_cmd, state == 8));
  // The spare byte completes the last word when outBytes is odd: 7 gives 8 bytes and four words,
  // while 6 gives 7 bytes and three words. Outside state 8 the outputs stay zero.
  VaranManager::Bytes out(m_axis.outBytes + 1, 0);
  if (state == 8) {
    const std::uint16_t w = m_axis.Control(m_move ? &m_cmd : nullptr, m_control);
    out[0] = std::uint8_t(w);
    out[1] = std::uint8_t(w >> 8);
    if (m_move) m_axis.Outputs(out, m_cmd);
  }
  for (std::size_t i = 0; 2 * i + 1 < out.size(); ++i)
    m_manager.SetOutputWord(i, std::uint16_t(out[2 * i] | out[2 * i + 1] << 8));
}

void VaranRun::Report(Json& j) const {
  m_manager.Report(j["manager"]);
  // This reference is used only until the next member is added to j: an ordered_json object stores
  // its members in a vector, which may move them as it grows.
  Json& m = j["manager"];
  m["op_s"] = m_opS < 0 ? Json(nullptr) : Json(m_opS);
  m["mailbox"] = {{"requests", m_mbxRequests}, {"errors", m_mbxErrors}, {"timeouts", m_mbxTimeouts}};
  m["process_data"] = {{"outputs", m_axis.outBytes}, {"inputs", m_axis.inBytes}};
  m_axis.Report(m);
  m_board.netx->varan->Report(j["client"]);
  if (m_tap.IsOpen()) m_tap.Report(j["tap"]);
}

}  // namespace sim
