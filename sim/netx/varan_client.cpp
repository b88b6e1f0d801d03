/*
 * Plays a VARAN client between the bus manager and the netX program. The program works through two
 * register windows mapped on its bus, the manager's side calls the model's methods, and both meet
 * in shared buffers, flags and three interrupt words. The program writes the parameter words, has
 * them taken by a command and then starts the client; before that, manager writes, syncs and
 * Ethernet frames have no effect. UpdateIrq derives the interrupt lines from the interrupt words
 * and the taken configuration, so it has to run after a change to either.
 */
#include "sim/netx/varan_client.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace netx51;

namespace {
constexpr RegArray kInit = SIM_REG_ARRAY(NX51_VRN_CTRL_AREA_T, aulInitParams);
constexpr RegArray kSpi = SIM_REG_ARRAY(NX51_VRN_CTRL_AREA_T, aulSpiBuf);
constexpr RegArray kEthRx = SIM_REG_ARRAY(NX51_VRN_CTRL_AREA_T, aulEthRx);
constexpr RegArray kEthTx = SIM_REG_ARRAY(NX51_VRN_CTRL_AREA_T, aulEthTx);
constexpr RegArray kWriteMem = SIM_REG_ARRAY(NX51_VRN_MEM_AREA_T, aulWriteMem);
constexpr RegArray kReadMem = SIM_REG_ARRAY(NX51_VRN_MEM_AREA_T, aulReadMem);

// Builds the word low byte first on any host; bytes beyond avail count as 0, so 0x34 0x12 with
// avail 2 gives 0x1234.
std::uint32_t Word(const std::uint8_t* p, std::size_t avail) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < 4 && i < avail; ++i) w |= std::uint32_t(p[i]) << (8 * i);
  return w;
}
void PutWord(std::uint8_t* p, std::size_t avail, std::uint32_t w) {
  for (std::size_t i = 0; i < 4 && i < avail; ++i) p[i] = std::uint8_t(w >> (8 * i));
}
}  // namespace

// The program's view of the control area. It has no state of its own: what it reads and writes
// belongs to the model, where the manager's side changes it too.
class VaranClientModel::CtrlWindow : public Device {
 public:
  explicit CtrlWindow(VaranClientModel& m) : m_m(m) {}
  std::uint32_t Read(std::uint32_t off) override {
    VaranClientModel& m = m_m;
    if (kInit.Holds(off)) return m.m_initWords[kInit.Index(off)];
    if (kSpi.Holds(off)) return Word(m.spiBuf.data() + 4 * kSpi.Index(off), 4);
    if (kEthRx.Holds(off)) {
      const std::size_t at = 4 * kEthRx.Index(off);
      // Past the end of the frame the buffer reads 0. For a frame of 61 bytes, word 15 holds the
      // last byte and three zero bytes.
      return at < m.m_ethRx.size() ? Word(m.m_ethRx.data() + at, m.m_ethRx.size() - at) : 0;
    }
    if (kEthTx.Holds(off)) return Word(m.m_ethTxBuf.data() + 4 * kEthTx.Index(off), 4);
    switch (off) {
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulStatus):
        return (m.m_running ? VRN_STAT_RUNNING : 0) | (m.m_pllLocked ? VRN_STAT_PLL_LOCKED : 0) |
               (m.m_configured ? VRN_STAT_CONFIGURED : 0);
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulParamNr): return m.m_paramNr;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulParamValue): return m.Parameter(m.m_paramNr);
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqProc): return m.m_proc;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqSync): return m.m_sync;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqMsync): return m.m_msync;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulAreaStatus): return m.m_areaNew ? VRN_AREA_NEW_DATA : 0;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulEthRxLen): return std::uint32_t(m.m_ethRx.size());
      // Nonzero while the manager has yet to take the last frame, and a new one is not accepted
      // until then.
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulEthTxLen): return std::uint32_t(m.m_ethTx.size());
      default: return UnknownRead(off);
    }
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    VaranClientModel& m = m_m;
    if (kInit.Holds(off)) {
      m.m_initWords[kInit.Index(off)] = v;
      return;
    }
    if (kSpi.Holds(off)) {
      PutWord(m.spiBuf.data() + 4 * kSpi.Index(off), 4, v);
      return;
    }
    if (kEthTx.Holds(off)) {
      PutWord(m.m_ethTxBuf.data() + 4 * kEthTx.Index(off), 4, v);
      return;
    }
    switch (off) {
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulCmd): Command(v); return;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulParamNr): m.m_paramNr = v; return;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulParamValue):
        if (m.m_paramNr < m.m_params.size()) m.m_params[m.m_paramNr] = v;
        return;
      // Writing a 1 clears the bit. These three cases break instead of returning, to reach
      // UpdateIrq below, which lowers a line that has no enabled bit left.
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqProc): m.m_proc &= ~v; break;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqSync): m.m_sync &= ~v; break;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulIrqMsync): m.m_msync &= ~v; break;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulAreaStatus):
        if (v & VRN_AREA_NEW_DATA) m.m_areaNew = false;
        return;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulSpiConfirm):
        if (v & 1u) {
          m.m_spiPending = false;
          ++m.counters.spiConfirms;
        }
        return;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulEthRxLen):
        // Writing 0 gives the receive buffer back; until then DeliverEthFrame refuses the next
        // frame.
        if (v == 0) m.m_ethRx.clear();
        return;
      case SIM_REG(NX51_VRN_CTRL_AREA_T, ulEthTxLen):
        // The frame leaves at once unless the manager has not taken the last.
        if (v != 0 && v <= VRN_ETH_FRAME_MAX && m.m_ethTx.empty() && m.m_running && m.m_cfg.fEmacEnable) {
          // Copied out, so the program can already fill the transmit buffer again while this frame
          // waits for the manager.
          m.m_ethTx.assign(m.m_ethTxBuf.begin(), m.m_ethTxBuf.begin() + v);
          ++m.counters.ethOut;
        }
        return;
      default: UnknownWrite(off); return;
    }
    m.UpdateIrq();
  }

 private:
  void Command(std::uint32_t v) {
    VaranClientModel& m = m_m;
    switch (v) {
      case VRN_CMD_TAKE_PARAMETERS: {
        std::uint8_t raw[sizeof(VRNCLNT_INIT_PARAMETER_SET)] = {};
        // The words become bytes in the order the program stored them, low byte first, and are
        // then laid over the structure. Parameter words written later have no effect until this
        // command is given again.
        for (std::size_t i = 0; i < m.m_initWords.size(); ++i) PutWord(raw + 4 * i, 4, m.m_initWords[i]);
        std::memcpy(&m.m_cfg, raw, sizeof raw);
        m.m_configured = true;
        break;
      }
      case VRN_CMD_START:
        // A start before the parameters were taken is ignored.
        if (m.m_configured) {
          m.m_running = true;
          ++m.counters.starts;
        }
        break;
      // The configuration and the interrupt bits remain, so a line that is high stays high until
      // the program clears its bits.
      case VRN_CMD_STOP: m.m_running = false; break;
      default: UnknownWrite(SIM_REG(NX51_VRN_CTRL_AREA_T, ulCmd)); break;
    }
    m.UpdateIrq();
  }
  VaranClientModel& m_m;
};

// The areas are named from the manager's side: the program reads what the manager wrote and fills
// what the manager will read.
class VaranClientModel::MemWindow : public Device {
 public:
  explicit MemWindow(VaranClientModel& m) : m_m(m) {}
  std::uint32_t Read(std::uint32_t off) override {
    if (kWriteMem.Holds(off)) return Word(m_m.m_writeMem.data() + 4 * kWriteMem.Index(off), 4);
    if (kReadMem.Holds(off)) return Word(m_m.m_readMem.data() + 4 * kReadMem.Index(off), 4);
    return UnknownRead(off);
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    // The manager's write memory is read-only to the client.
    if (kReadMem.Holds(off)) {
      PutWord(m_m.m_readMem.data() + 4 * kReadMem.Index(off), 4, v);
      return;
    }
    UnknownWrite(off);
  }

 private:
  VaranClientModel& m_m;
};

VaranClientModel::VaranClientModel(NetxCpu& cpu)
    : m_cpu(cpu), m_ctrl(std::make_unique<CtrlWindow>(*this)), m_mem(std::make_unique<MemWindow>(*this)) {
  Reset();
}
VaranClientModel::~VaranClientModel() = default;

void VaranClientModel::MapOn(Bus& bus) {
  bus.Map(NX51_VRN_CTRL_BASE, sizeof(NX51_VRN_CTRL_AREA_T), m_ctrl.get(), "varan_ctrl");
  bus.Map(NX51_VRN_MEM_BASE, sizeof(NX51_VRN_MEM_AREA_T), m_mem.get(), "varan_mem");
}

// The transmit buffer's contents and the counters are kept. With m_configured false, the closing
// UpdateIrq lowers all three lines.
void VaranClientModel::Reset() {
  m_writeMem.assign(VRN_MEM_SPACE, 0);
  m_readMem.assign(VRN_MEM_SPACE, 0);
  m_params = {};
  m_initWords = {};
  m_cfg = {};
  m_paramNr = 0;
  m_proc = m_sync = m_msync = 0;
  m_areaNew = m_configured = m_running = m_pllLocked = m_spiPending = false;
  m_ethRx.clear();
  m_ethTx.clear();
  spiBuf = {};
  UpdateIrq();
}

// Here reg is one of the three interrupt words. The bits are kept even when they are not enabled,
// and stay until the program clears them.
void VaranClientModel::Raise(std::uint32_t& reg, std::uint32_t bits) {
  reg |= bits;
  UpdateIrq();
}

void VaranClientModel::UpdateIrq() {
  // Bits raised before the parameters are taken wait in their words; the take command ends in
  // UpdateIrq and can then raise their lines.
  const bool on = m_configured;
  m_cpu.SetLineLevel(int(NX51_IRQ_VRN_PROC), on && (m_proc & m_cfg.ulProcIrqEnable) != 0);
  m_cpu.SetLineLevel(int(NX51_IRQ_VRN_SYNC), on && (m_sync & m_cfg.ulSyncIrqEnable) != 0);
  m_cpu.SetLineLevel(int(NX51_IRQ_VRN_MSYNC), on && (m_msync & m_cfg.ulMsyncIrqEnable) != 0);
}

void VaranClientModel::ManagerWrite(std::uint16_t addr, const std::uint8_t* data, std::size_t n) {
  // The sum is wider than 16 bits, so a write near the top of the address range cannot wrap. One
  // that does not fit is dropped whole.
  if (!m_running || addr + n > m_writeMem.size()) return;
  std::memcpy(m_writeMem.data() + addr, data, n);
  const VRNCLNT_AREA_T& a = m_cfg.atWriteArea[0];
  // True when the write overlaps the area by at least one byte. For an area at 0x100 of size 0x10,
  // four bytes at 0xFE set the flag, but four at 0xFC end just before it. An offset of 0xFFFF
  // switches the test off.
  if (a.usOffset != 0xFFFF && addr < a.usOffset + a.usSize && addr + n > a.usOffset) m_areaNew = true;
}

void VaranClientModel::ManagerRead(std::uint16_t addr, std::uint8_t* data, std::size_t n) const {
  // A read that does not fit returns only zeros, not the part that would. Unlike a write, a read
  // is served while the client is stopped too.
  if (addr + n > m_readMem.size()) {
    std::memset(data, 0, n);
    return;
  }
  std::memcpy(data, m_readMem.data() + addr, n);
}

void VaranClientModel::Sync() {
  if (!m_running) return;
  ++counters.syncs;
  Raise(m_msync, VRN_MSYNC_OUT0);
  if (onSyncOut0 && m_cfg.atSyncOut[0].fOutputEnable) {
    // Both edges come in the same instant of simulated time, after the interrupt bit is set.
    onSyncOut0(true);
    onSyncOut0(false);
  }
}

void VaranClientModel::SetPll(bool locked) {
  // Only a change raises an interrupt; repeating the same state does nothing.
  if (locked == m_pllLocked) return;
  m_pllLocked = locked;
  Raise(m_sync, locked ? VRN_SYNC_PLL_LOCKED : VRN_SYNC_PLL_UNLOCKED);
}

void VaranClientModel::SpiRequest(std::uint8_t cmd, std::uint16_t page) {
  // The command goes above the 16-bit page: command 3 with page 0x12 gives 0x30012. It is stored
  // before the interrupt is raised, so that the program finds it there, and replaces an earlier
  // request.
  m_params[VRN_PARAM_SPI_REQUEST] = std::uint32_t(cmd) << 16 | page;
  m_spiPending = true;
  ++counters.spiRequests;
  Raise(m_proc, VRN_PROC_SPI_REQ);
}

bool VaranClientModel::DeliverEthFrame(const std::vector<std::uint8_t>& f) {
  // One frame is held at a time: false while the program has not released the last one, and the
  // caller keeps the frame.
  if (!m_running || !m_cfg.fEmacEnable || !m_ethRx.empty() || f.empty() || f.size() > VRN_ETH_FRAME_MAX) return false;
  m_ethRx = f;
  ++counters.ethIn;
  Raise(m_proc, VRN_PROC_ETH_RECEIVED);
  return true;
}

bool VaranClientModel::TakeEthFrame(std::vector<std::uint8_t>& f) {
  if (m_ethTx.empty()) return false;
  f = std::move(m_ethTx);
  // A moved-from vector need not be empty, and an empty m_ethTx is what lets the program send
  // again.
  m_ethTx.clear();
  // The program learns that its frame was sent when the manager takes it, not when it writes the
  // length.
  Raise(m_proc, VRN_PROC_ETH_SENT);
  return true;
}

void VaranClientModel::Report(Json& j) const {
  j["configured"] = m_configured;
  j["running"] = m_running;
  j["pll_locked"] = m_pllLocked;
  // Comes from the parameter table, so it is 0 after a reset until that parameter is written.
  j["base_clock"] = m_params[VRN_PARAM_BASE_CLOCK];
  j["starts"] = counters.starts;
  j["syncs"] = counters.syncs;
  j["spi_requests"] = counters.spiRequests;
  j["spi_confirms"] = counters.spiConfirms;
  j["eth_frames_in"] = counters.ethIn;
  j["eth_frames_out"] = counters.ethOut;
}

}  // namespace sim
