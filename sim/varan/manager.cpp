/*
 * Exchanges two byte areas with the client, either on a scheduled cycle or on demand. Setters only
 * fill the output area and getters only read the last input area, so a request takes effect at the
 * next exchange and its result shows at a later one. The waiting calls therefore poll in 1 ms
 * steps and need `wait` to be set, so that cycles can run meanwhile.
 */
#include "sim/varan/manager.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::size_t kPdAt = 2;     // output and input words behind the control word
constexpr std::size_t kAtBeg = 16;   // input process data
constexpr std::size_t kMbxOut = 36;  // counter byte, then the mailbox from byte 38
constexpr std::size_t kMbxIn = 52;   // counter byte, then the answer from byte 54
constexpr std::size_t kMbxOutLen = 90;
constexpr std::size_t kMbxInLen = 74;
}  // namespace

VaranManager::VaranManager(Scheduler& s, VaranClientModel& client) : m_sched(s), m_client(client) {}
VaranManager::~VaranManager() { Stop(); }

void VaranManager::Start(Time cycle) {
  m_cycle = cycle;
  // A Start while running changes only the period, which applies once the pending cycle
  // reschedules.
  if (m_event == 0) m_event = m_sched.After(m_cycle, [this] { Cycle(); });
  m_client.SetPll(true);
}

void VaranManager::Stop() {
  if (m_event != 0) m_sched.Cancel(m_event);
  m_event = 0;
  m_client.SetPll(false);
}

void VaranManager::Cycle() {
  // Rescheduling first makes m_event name the pending event, so a Stop from a callback inside
  // CycleNow cancels it.
  m_event = m_sched.After(m_cycle, [this] { Cycle(); });
  CycleNow();
}

void VaranManager::CycleNow() {
  if (!m_client.Running()) return;
  ++counters.cycles;
  m_client.ManagerRead(kAreaAddress, m_in.data(), kArea);
  // The callback runs before the outputs are written, so what it sets reaches the client in this
  // same cycle.
  if (onInputs) onInputs(m_in);
  if (m_holdCounter > 0)
    --m_holdCounter;
  else
    m_frameCounter = std::uint8_t((m_frameCounter + 1) & 0x3F);
  m_out[0] = m_frameCounter;
  m_client.ManagerWrite(kAreaAddress, m_out.data(), kArea);
  m_client.Sync();
  Bytes f;
  while (m_client.TakeEthFrame(f)) {
    ++counters.ethOut;
    if (onEthOut) onEthOut(f);
  }
  // At most one queued frame goes in per cycle, and one the client does not take stays in front
  // for the next.
  if (!m_ethIn.empty() && m_client.DeliverEthFrame(m_ethIn.front())) {
    ++counters.ethIn;
    m_ethIn.erase(m_ethIn.begin());
  }
}

bool VaranManager::WaitState(std::uint8_t state, Time timeout) {
  for (Time t = 0; t < timeout; t += Ms(1)) {
    if ((AlStatus() & 0x0F) == state) return true;
    wait(Ms(1));
  }
  return (AlStatus() & 0x0F) == state;
}

void VaranManager::SetOutputWord(std::size_t i, std::uint16_t v) {
  // The low byte comes first. The index is not checked: word 16 ends at byte 35, and word 17 would
  // overwrite the mailbox counter.
  m_out[kPdAt + 2 * i] = std::uint8_t(v);
  m_out[kPdAt + 2 * i + 1] = std::uint8_t(v >> 8);
}
std::uint16_t VaranManager::InputWord(std::size_t i) const {
  return std::uint16_t(m_in[kAtBeg + kPdAt + 2 * i] | m_in[kAtBeg + kPdAt + 2 * i + 1] << 8);
}

void VaranManager::PutMailbox(const Bytes& mbx, std::uint8_t counter) {
  // Clearing up to the end leaves no bytes of a longer earlier mailbox behind; a mailbox over 90
  // bytes is cut.
  std::fill(m_out.begin() + kMbxOut, m_out.end(), 0);
  std::copy_n(mbx.begin(), std::min(mbx.size(), kMbxOutLen), m_out.begin() + kMbxOut + 2);
  m_out[kMbxOut] = counter & 0x3F;
}

VaranManager::Bytes VaranManager::AnswerMailbox() const {
  const auto first = m_in.begin() + kMbxIn + 2;
  // The length field leaves out the 6-byte header, so 10 gives 16 bytes; the cap keeps a large
  // value inside the input area.
  const std::size_t len = std::min<std::size_t>(6u + (m_in[kMbxIn + 2] | m_in[kMbxIn + 3] << 8), kMbxInLen);
  return Bytes(first, first + std::ptrdiff_t(len));
}

std::optional<VaranManager::Bytes> VaranManager::Mailbox(const Bytes& mbx, Time timeout) {
  // The counter runs from 1 to 63 and back to 1. It skips 0, which the zeroed input area would
  // show as an answer before any came.
  m_mbxCounter = std::uint8_t(m_mbxCounter % 63 + 1);
  PutMailbox(mbx, m_mbxCounter);
  ++counters.mailboxes;
  for (Time t = 0; t < timeout; t += Ms(1)) {
    wait(Ms(1));
    // The inputs are read at the start of a cycle: the answer shows one
    // cycle after the client wrote it.
    if (AnswerCounter() == m_mbxCounter) {
      ++counters.answers;
      return AnswerMailbox();
    }
  }
  ++counters.timeouts;
  return std::nullopt;
}

bool VaranManager::SpiCommand(std::uint8_t cmd, std::uint16_t page, Time timeout) {
  ++counters.pageRequests;
  m_client.SpiRequest(cmd, page);
  for (Time t = 0; t < timeout && m_client.SpiPending(); t += Ms(1)) wait(Ms(1));
  return !m_client.SpiPending();
}

std::optional<VaranManager::Bytes> VaranManager::ReadPage(std::uint16_t page) {
  m_client.spiBuf.fill(0);
  if (!SpiCommand(1, page)) return std::nullopt;
  return Bytes(m_client.spiBuf.begin(), m_client.spiBuf.end());
}

bool VaranManager::WritePage(std::uint16_t page, const Bytes& data) {
  m_client.spiBuf.fill(0);
  std::copy_n(data.begin(), std::min(data.size(), m_client.spiBuf.size()), m_client.spiBuf.begin());
  return SpiCommand(2, page);
}

void VaranManager::Report(Json& j) const {
  j["running"] = Running();
  j["requested_state"] = m_out[1];
  j["al_status"] = AlStatus();
  j["al_status_code"] = AlStatusCode();
  j["cycles"] = counters.cycles;
  j["mailboxes"] = counters.mailboxes;
  j["answers"] = counters.answers;
  j["timeouts"] = counters.timeouts;
  j["page_requests"] = counters.pageRequests;
  j["eth_frames_in"] = counters.ethIn;
  j["eth_frames_out"] = counters.ethOut;
}

}  // namespace sim
