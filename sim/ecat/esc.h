// The netX 51's EtherCAT slave controller: the controller's 12 KB address
// space (registers and process memory) seen from the EtherCAT port (frames
// with datagrams, working counters, FMMUs) and from the PDI (the dual-port
// memory windows of platform/netx51/esc.h), sync managers in mailbox mode
// with the repeat protocol and in three-buffer mode, AL control/status with
// its events, the watchdogs, the emulated SII (a master command waits for the
// PDI), and the distributed clock with its local oscillator, system time,
// drift compensation and SYNC0/SYNC1 pulses.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/netx51/esc.h"
#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/scheduler.h"
#include "sim/util/json.h"

namespace sim {

class EscModel {
 public:
  EscModel(Scheduler& s, NetxCpu& cpu, std::int32_t ppm = 0);
  ~EscModel();
  // Power-on: registers to their reset values, no link until the PHYs are configured.
  void Reset();
  // Maps the dual-port memory windows and the PHY/FIFO control on the netX bus.
  void MapOn(Bus& bus);

  // ---- the EtherCAT port ----
  // Processes one frame (Ethernet header included, no FCS) in place, as it
  // passes at time t. Returns false when the frame is no EtherCAT frame or the
  // port has no link (it then comes back unchanged).
  bool ProcessFrame(std::uint8_t* frame, std::size_t len, Time t);
  bool LinkUp() const { return m_phyCfg == netx51::NX51_INTPHY_CFG_ENABLE; }

  // ---- the controller's outputs ----
  // SYNC0 output (the board wires it into GPIO 29's capture).
  std::function<void(bool level)> onSync0;
  // RUN / ERR LED outputs driven by the PDI's register overrides.
  std::uint8_t RunLedOverride() const { return Reg8(ESC_REG(ubRunLedOverride)); }

  // ---- inspection ----
  std::uint16_t AlStatus() const { return Reg16(netx51::ESC_REG_AL_STATUS); }
  std::uint16_t AlStatusCode() const { return Reg16(netx51::ESC_REG_AL_STATUS_CODE); }
  std::uint16_t AlControl() const { return Reg16(netx51::ESC_REG_AL_CONTROL); }
  std::uint8_t Byte(std::uint16_t addr) const { return m_mem[addr]; }
  std::uint64_t SystemTimeAt(Time t) const;
  std::int32_t ppm() const { return m_ppm; }
  void Report(Json& j) const;

  struct Counters {
    std::uint64_t frames = 0, datagrams = 0, datagramsAddressed = 0;
    std::uint64_t mailboxesIn = 0, mailboxesOut = 0, mailboxWritesRefused = 0, mailboxReadsEmpty = 0;
    std::uint64_t repeatRequests = 0;
    std::uint64_t sm2Writes = 0, sm3Reads = 0;
    std::uint64_t siiCommands = 0, siiErrors = 0;
    std::uint64_t sync0Pulses = 0, pdWatchdogExpiries = 0, pdiWatchdogExpiries = 0;
    std::uint64_t pdiAccesses = 0;
  } counters;

 private:
  class PdiWindow;
  class CtrlWindow;
  friend class PdiWindow;
  friend class CtrlWindow;

  // Access from either side; width 1, 2 or 4 bytes at addr.
  std::uint32_t PdiRead(std::uint16_t addr, int width);
  void PdiWrite(std::uint16_t addr, int width, std::uint32_t value);
  // EtherCAT side: byte-wise with the sync-manager rules; false when refused.
  bool EcatReadBlock(std::uint16_t addr, std::uint8_t* dst, std::size_t n, bool* wrote);
  bool EcatWriteBlock(std::uint16_t addr, const std::uint8_t* src, std::size_t n);
  void EcatWriteRegister(std::uint16_t addr, std::uint8_t v, Time t);

  // Sync managers.
  struct SmState {
    int latest = -1;        // three buffers: the last completed buffer (-1 none yet)
    int ecatBuf = 0;        // three buffers: the buffer the master side uses
    int pdiBuf = -1;        // three buffers: the buffer the PDI holds (-1 none)
    bool full = false;      // mailbox
    bool accessed = false;  // the master completed its access; the PDI has not begun its own (status bit 0/1)
  };
  int SmOf(std::uint16_t addr) const;  // sync manager whose area holds addr, -1 none
  const netx51::ESC_SM_T& Sm(int n) const;
  bool SmActive(int n) const;
  bool SmMailbox(int n) const;
  bool SmMasterWrites(int n) const;
  std::uint16_t SmPhys(int n, std::uint16_t addr, int buf) const;
  void SmReset(int n);
  void SmCompleted(int n, bool byMaster);
  int ThreeBufFree(int n) const;
  std::uint8_t SmStatus(int n) const;
  void SmPdiTook(int n);

  void RaiseAlEvent(std::uint32_t bits);
  void UpdateIrq();
  void WdgTrigger();
  void WdgExpire();
  void SiiCommand(std::uint16_t ctrl);
  void DcActivationChanged();
  void ScheduleSync0();
  void Sync0Pulse();
  void DriftCompensate(std::uint64_t written, Time t);
  std::uint64_t LocalTimeAt(Time t) const;

  std::uint8_t Reg8(std::uint16_t a) const { return m_mem[a]; }
  std::uint16_t Reg16(std::uint16_t a) const { return std::uint16_t(m_mem[a] | m_mem[a + 1] << 8); }
  std::uint32_t Reg32(std::uint16_t a) const { return Reg16(a) | std::uint32_t(Reg16(a + 2)) << 16; }
  std::uint64_t Reg64(std::uint16_t a) const { return Reg32(a) | std::uint64_t(Reg32(a + 4)) << 32; }
  void Set8(std::uint16_t a, std::uint8_t v) { m_mem[a] = v; }
  void Set16(std::uint16_t a, std::uint16_t v) {
    m_mem[a] = std::uint8_t(v);
    m_mem[a + 1] = std::uint8_t(v >> 8);
  }
  void Set32(std::uint16_t a, std::uint32_t v) {
    Set16(a, std::uint16_t(v));
    Set16(a + 2, std::uint16_t(v >> 16));
  }
  void Set64(std::uint16_t a, std::uint64_t v) {
    Set32(a, std::uint32_t(v));
    Set32(a + 4, std::uint32_t(v >> 32));
  }
  bool KnownRegister(std::uint16_t addr) const;

  Scheduler& m_sched;
  NetxCpu& m_cpu;
  std::int32_t m_ppm;
  std::array<std::uint8_t, netx51::ESC_ADDRESS_SPACE> m_mem{};
  std::array<SmState, netx51::ESC_SYNC_MANAGERS> m_sm{};
  std::array<std::uint8_t, netx51::ESC_SYNC_MANAGERS> m_smActivateSeen{};
  std::unique_ptr<PdiWindow> m_win32, m_win16, m_win8;
  std::unique_ptr<CtrlWindow> m_ctrl;
  std::uint32_t m_phyCfg = 0;
  Time m_frameTime = 0;  // arrival of the frame being processed
  // Process-data watchdog.
  Scheduler::EventId m_wdgEvent = 0;
  // Distributed clock: system time = base + (t - baseT) * rate (ns).
  double m_dcBaseNs = 0.0;
  Time m_dcBaseT = 0;
  double m_dcRate = 1.0;
  double m_dcRateCorr = 0.0;
  Time m_lastCompT = 0;
  Scheduler::EventId m_syncEvent = 0, m_syncEndEvent = 0;
  std::uint64_t m_nextSync0 = 0;
  bool m_sync0Level = false;
  Time m_lastPdiAccess = 0;
};

}  // namespace sim
