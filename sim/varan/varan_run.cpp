#include "sim/varan/varan_run.h"

#include "sim/board/board.h"

namespace sim {

VaranRun::VaranRun(Board& b) : m_board(b), m_manager(b.sched, *b.netx->varan) {
  m_manager.wait = [this](Time t) { m_board.RunFor(t); };
}

bool VaranRun::OpenTap(const std::string& name, std::string* why) {
  if (!m_tap.Open(name, why)) return false;
  m_manager.onEthOut = [this](const VaranManager::Bytes& f) { m_tap.Write(f); };
  return true;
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
  VaranManager::Bytes frame;
  while (m_manager.EthQueued() < 4 && m_tap.Read(frame)) m_manager.SendEth(frame);
  const std::uint8_t state = m_manager.AlStatus() & 0x0F;
  static constexpr std::uint8_t kNext[] = {0, 2, 4, 0, 8, 0, 0, 0, 8};
  const std::uint8_t next = state < sizeof kNext ? kNext[state] : 0;
  if (next != 0 && (m_target == 0 || state == m_target)) {
    m_target = next;
    m_manager.RequestState(next);
  }
}

void VaranRun::Report(Json& j) const {
  m_manager.Report(j["manager"]);
  m_board.netx->varan->Report(j["client"]);
  if (m_tap.IsOpen()) m_tap.Report(j["tap"]);
}

}  // namespace sim
