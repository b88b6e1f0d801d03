/*
 * Emulates an EtherCAT slave controller as one byte array of registers and process memory, reached
 * from two sides: frames edited in place for the master, and bus windows for the CPU (the PDI
 * side). Per-sync-manager state decides which buffer each side sees and when a mailbox is full, so
 * an access that covers an area's last byte hands its data over. Master actions set bits in an
 * event request register that, masked, drives a CPU interrupt line; CPU reads and writes clear
 * them again. Watchdog and SYNC0 pulses run as scheduler events, the latter timed on a system
 * clock that is steered towards the time the master writes.
 */
#include "sim/ecat/esc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

using namespace netx51;

namespace {
constexpr std::uint16_t kEtherTypeEcat = 0x88A4;
// Reset values of the watchdog registers: 100 us units, 100 ms each.
constexpr std::uint16_t kWdgDividerReset = 2498;
constexpr std::uint16_t kWdgTimeReset = 1000;

// Registers and EtherCAT fields are little-endian; working byte by byte also spares any need for
// alignment.
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | std::uint32_t(Get16(p + 2)) << 16; }
// Both ranges are half-open, so neighbours do not overlap: (4, 4) and (8, 2) fail on 8 < 4 + 4.
bool Overlaps(std::uint32_t a, std::uint32_t n, std::uint32_t b, std::uint32_t m) { return a < b + m && b < a + n; }
bool Covers(std::uint32_t a, std::uint32_t n, std::uint32_t x) { return x >= a && x < a + n; }
}  // namespace

// A dual-port memory window of one access width.
class EscModel::PdiWindow : public Device {
 public:
  PdiWindow(EscModel& esc, int width) : m_esc(esc), m_width(width) {}
  std::uint32_t Read(std::uint32_t off) override {
    // Each 32-bit word of the window stands for one access of m_width bytes: offset 0x10 is word
    // 4, which is address 8 in the 16-bit window and address 16 in the 32-bit one.
    const std::uint32_t addr = off / 4 * std::uint32_t(m_width);
    // The whole access must fit, not just its first byte, since the model then indexes memory for
    // every byte of the width.
    if (addr + std::uint32_t(m_width) > ESC_ADDRESS_SPACE) return 0;
    // Counted by the controller's register address; the access goes on.
    if (addr < ESC_REGISTER_END && !m_esc.KnownRegister(std::uint16_t(addr))) UnknownRead(addr);
    return m_esc.PdiRead(std::uint16_t(addr), m_width);
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    const std::uint32_t addr = off / 4 * std::uint32_t(m_width);
    if (addr + std::uint32_t(m_width) > ESC_ADDRESS_SPACE) return;
    // Counted and dropped.
    if (addr < ESC_REGISTER_END && !m_esc.KnownRegister(std::uint16_t(addr))) return UnknownWrite(addr);
    m_esc.PdiWrite(std::uint16_t(addr), m_width, v);
  }

 private:
  EscModel& m_esc;
  int m_width;
};

// The pointer-FIFO and internal-PHY control.
class EscModel::CtrlWindow : public Device {
 public:
  explicit CtrlWindow(EscModel& esc) : m_esc(esc) {}
  std::uint32_t Read(std::uint32_t off) override {
    switch (off) {
      // No pointers are ever queued in this model, so the fill level reads empty.
      case offsetof(NX51_ECAT_CTRL_AREA_T, ulPfifo_fill): return 0;
      case offsetof(NX51_ECAT_CTRL_AREA_T, ulIntphy_cfg): return m_esc.m_phyCfg;
      case offsetof(NX51_ECAT_CTRL_AREA_T, ulIntphy_status): return m_esc.LinkUp() ? 1u : 0u;
      default: return UnknownRead(off);
    }
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    switch (off) {
      case offsetof(NX51_ECAT_CTRL_AREA_T, ulPfifo_reset): ++pfifoResets; return;
      case offsetof(NX51_ECAT_CTRL_AREA_T, ulIntphy_cfg): m_esc.m_phyCfg = v; return;
      default: return UnknownWrite(off);
    }
  }
  std::uint64_t pfifoResets = 0;

 private:
  EscModel& m_esc;
};

EscModel::EscModel(Scheduler& s, NetxCpu& cpu, std::int32_t ppm) : m_sched(s), m_cpu(cpu), m_ppm(ppm) {
  m_win32 = std::make_unique<PdiWindow>(*this, 4);
  m_win16 = std::make_unique<PdiWindow>(*this, 2);
  m_win8 = std::make_unique<PdiWindow>(*this, 1);
  m_ctrl = std::make_unique<CtrlWindow>(*this);
  Reset();
}

// Defined here, where the window classes are complete, so that the owning pointers can delete
// them.
EscModel::~EscModel() = default;

// The three memory windows are views of the same array and differ only in access width. The bus
// gets plain pointers; ownership stays with the model.
void EscModel::MapOn(Bus& bus) {
  bus.Map(NX51_ESC_DPM32_BASE, sizeof(NX51_ESC_DPM32_AREA_T), m_win32.get(), "esc_dpm32");
  bus.Map(NX51_ESC_DPM16_BASE, sizeof(NX51_ESC_DPM16_AREA_T), m_win16.get(), "esc_dpm16");
  bus.Map(NX51_ESC_DPM8_BASE, sizeof(NX51_ESC_DPM8_AREA_T), m_win8.get(), "esc_dpm8");
  bus.Map(NX51_ECAT_CTRL_BASE, sizeof(NX51_ECAT_CTRL_AREA_T), m_ctrl.get(), "ecat_ctrl");
}

// Pending events are cancelled before the state is cleared: their callbacks hold this object and
// would otherwise count an expiry or pulse a line in the fresh state. An event id of 0 means that
// none is pending.
void EscModel::Reset() {
  if (m_wdgEvent) m_sched.Cancel(m_wdgEvent);
  if (m_syncEvent) m_sched.Cancel(m_syncEvent);
  if (m_syncEndEvent) m_sched.Cancel(m_syncEndEvent);
  m_wdgEvent = m_syncEvent = m_syncEndEvent = 0;
  m_mem.fill(0);
  m_sm = {};
  m_smActivateSeen = {};
  m_phyCfg = 0;
  counters = {};
  Set8(ESC_REG_TYPE, 0x98);
  Set8(ESC_REG(ubFmmus), ESC_FMMUS);
  Set8(ESC_REG(ubSyncManagers), ESC_SYNC_MANAGERS);
  Set8(ESC_REG(ubRamSize), 8);
  Set8(ESC_REG(ubPortDescriptor), 0x0F);  // port 0 MII, the others unused
  Set16(ESC_REG(uwFeatures), 0x0004);     // distributed clocks
  // AL state 1 is Init, where an EtherCAT slave starts.
  Set16(ESC_REG_AL_STATUS, 1);
  Set16(ESC_REG_WDG_DIVIDER, kWdgDividerReset);
  Set16(ESC_REG_WDG_TIME_PDI, kWdgTimeReset);
  Set16(ESC_REG_WDG_TIME_PD, kWdgTimeReset);
  Set16(ESC_REG_SII_CONTROL, ESC_SII_CTRL_EMULATION | ESC_SII_CTRL_READ_8);
  // System time restarts at 0 ns from this moment, while LocalTimeAt keeps counting from tick 0 of
  // the simulation and is not affected by a reset.
  m_dcBaseNs = 0.0;
  m_dcBaseT = m_sched.Now();
  m_dcRate = 1.0 + double(m_ppm) * 1e-6;
  m_dcRateCorr = 0.0;
  m_lastCompT = 0;
  m_sync0Level = false;
  m_lastPdiAccess = m_sched.Now();
  // The lines are lowered explicitly because a reset can fall inside a SYNC0 pulse, whose end
  // event was cancelled above, or after a watchdog expiry; they would stay high otherwise.
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_COM0), false);
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_SYNC0), false);
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_WDG), false);
  if (onSync0) onSync0(false);
}

// ---- distributed clock ----

std::uint64_t EscModel::LocalTimeAt(Time t) const {
  // A nanosecond is 4.2 ticks: t = 4200 gives 1000 ns without an offset, and one second at +100
  // ppm gives 1,000,100,000 ns.
  return std::uint64_t(double(t) / 4.2 * (1.0 + double(m_ppm) * 1e-6));
}

std::uint64_t EscModel::SystemTimeAt(Time t) const {
  // The clock is a straight line through (m_dcBaseT, m_dcBaseNs) with slope m_dcRate. Both times
  // become double before the subtraction, so that a t before the base gives a negative distance
  // instead of wrapping.
  const double ns = m_dcBaseNs + (double(t) - double(m_dcBaseT)) / 4.2 * m_dcRate;
  // A large negative offset can put the line below zero, and a negative double has no defined
  // conversion to an unsigned integer.
  return ns <= 0 ? 0 : std::uint64_t(ns);
}

// Steers system time towards the master's time plus the configured delay. Half the difference is
// corrected at once, and part of it goes into the rate, which keeps the clock close between
// writes. With diff = 100 ns and 1 ms since the last write, time steps by 50 ns and the rate gains
// 0.3 * 100 / 1,000,000, or 30 ppm.
void EscModel::DriftCompensate(std::uint64_t written, Time t) {
  const double own = double(SystemTimeAt(t));
  const double diff = double(written) + double(Reg32(ESC_REG_SYSTEM_TIME_DELAY)) - own;
  const double base = own + diff * 0.5;
  // The rate needs an interval to be measured over. The first write after a reset or a new offset
  // (m_lastCompT is 0) and a second write at the same tick only step the time, which also avoids
  // dividing by zero.
  if (m_lastCompT != 0 && t > m_lastCompT) {
    const double dt = (double(t) - double(m_lastCompT)) / 4.2;
    m_dcRateCorr = std::clamp(m_dcRateCorr + 0.3 * diff / dt, -0.005, 0.005);
  }
  m_lastCompT = t;
  m_dcBaseNs = base;
  m_dcBaseT = t;
  m_dcRate = (1.0 + double(m_ppm) * 1e-6) * (1.0 + m_dcRateCorr);
  // The register holds sign and magnitude, with bit 31 set when the own clock is ahead: diff = -5
  // reads 0x80000005. The cap keeps the magnitude out of the sign bit.
  const std::uint32_t mag = std::uint32_t(std::min(std::fabs(diff), 2147483647.0));
  Set32(ESC_REG_SYSTEM_TIME_DIFF, mag | (diff < 0 ? 0x80000000u : 0u));
  // The pending pulse was placed with the old base and rate, so its tick is worked out again.
  if (m_syncEvent) ScheduleSync0();
}

void EscModel::DcActivationChanged() {
  const std::uint8_t act = Reg8(ESC_REG_DC_ACTIVATION);
  if (m_syncEvent) m_sched.Cancel(m_syncEvent);
  m_syncEvent = 0;
  const std::uint32_t cycle = Reg32(ESC_REG_SYNC0_CYCLE);
  // Pulses need both low activation bits. A cycle of 0 is turned away here because the next steps
  // divide by it. A pulse already high still ends, as its end event is left alone.
  if ((act & 0x03) != 0x03 || cycle == 0) return;
  const std::uint64_t start = Reg64(ESC_REG_START_TIME);
  const std::uint64_t now = SystemTimeAt(m_sched.Now());
  m_nextSync0 = start;
  // A start time in the past moves to the next point of its own grid, strictly after now: start
  // 1000, cycle 500, now 2100 gives 1000 + (2 + 1) * 500 = 2500.
  if (m_nextSync0 <= now) m_nextSync0 = start + ((now - start) / cycle + 1) * cycle;
  ScheduleSync0();
}

void EscModel::ScheduleSync0() {
  if (m_syncEvent) m_sched.Cancel(m_syncEvent);
  const std::uint64_t now = SystemTimeAt(m_sched.Now());
  // The distance is in system nanoseconds, so dividing by the rate gives true ones; a pulse
  // already overdue is due at once.
  const double dtNs = m_nextSync0 > now ? double(m_nextSync0 - now) / m_dcRate : 0.0;
  // The conversion to ticks drops the fraction; the added tick makes up for it, so the pulse does
  // not come early, and an overdue one still lies ahead of now.
  m_syncEvent = m_sched.After(Time(dtNs * 4.2) + 1, [this] {
    // Cleared before the pulse, because Sync0Pulse schedules the next event and would otherwise
    // cancel an id that has already fired.
    m_syncEvent = 0;
    Sync0Pulse();
  });
}

void EscModel::Sync0Pulse() {
  ++counters.sync0Pulses;
  Set8(ESC_REG_SYNC0_STATUS, 1);
  // Bit 3 of the latch configuration routes SYNC0 into the event request as well; the separate
  // SYNC0 line is driven either way.
  if (Reg8(ESC_REG_SYNC_LATCH_CONFIG) & 0x08) RaiseAlEvent(ESC_AL_EVENT_SYNC0);
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_SYNC0), true);
  m_sync0Level = true;
  if (onSync0) onSync0(true);
  std::uint32_t width = Reg16(ESC_REG_SYNC_PULSE_LENGTH);
  if (width == 0) width = 100;  // acknowledge mode: the board sees a 1 us pulse
  // When the pulse is longer than the cycle, the next pulse arrives first and replaces the old
  // end, so the line stays high instead of dropping in the middle of the new pulse.
  if (m_syncEndEvent) m_sched.Cancel(m_syncEndEvent);
  m_syncEndEvent = m_sched.After(Ns(std::uint64_t(width) * 10), [this] {
    m_syncEndEvent = 0;
    m_sync0Level = false;
    m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_SYNC0), false);
    if (onSync0) onSync0(false);
  });
  const std::uint32_t cycle = Reg32(ESC_REG_SYNC0_CYCLE);
  // Checked again at each pulse because a write to the cycle register alone does not go through
  // DcActivationChanged; a cycle set to 0 ends the series here.
  if (cycle == 0 || (Reg8(ESC_REG_DC_ACTIVATION) & 0x03) != 0x03) return;
  // Steps from the planned time and not from now, so that the rounding of single pulses does not
  // add up.
  m_nextSync0 += cycle;
  ScheduleSync0();
}

// ---- events and interrupt lines ----

void EscModel::RaiseAlEvent(std::uint32_t bits) {
  Set32(ESC_REG_AL_EVENT_REQUEST, Reg32(ESC_REG_AL_EVENT_REQUEST) | bits);
  UpdateIrq();
}

// The line follows the level of request and mask together, so this must run after a change to
// either register.
void EscModel::UpdateIrq() {
  const bool level = (Reg32(ESC_REG_AL_EVENT_REQUEST) & Reg32(ESC_REG_AL_EVENT_MASK)) != 0;
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_COM0), level);
}

// Each call restarts the full timeout, so the watchdog expires only when the master stops
// completing writes to a sync manager that has its trigger bit set.
void EscModel::WdgTrigger() {
  const std::uint32_t units = Reg16(ESC_REG_WDG_TIME_PD);
  if (m_wdgEvent) m_sched.Cancel(m_wdgEvent);
  m_wdgEvent = 0;
  Set16(ESC_REG_WDG_STATUS_PD, 1);
  // A time of 0 switches the watchdog off; its status then stays at 1.
  if (units == 0) return;
  // One unit is (divider + 2) * 40 ns. With the reset values that is (2498 + 2) * 40 = 100,000 ns,
  // and 1000 units make 100 ms. The 64-bit first factor keeps the product from overflowing.
  const std::uint64_t ns = std::uint64_t(Reg16(ESC_REG_WDG_DIVIDER) + 2u) * 40u * units;
  m_wdgEvent = m_sched.After(Ns(ns), [this] {
    m_wdgEvent = 0;
    WdgExpire();
  });
}

// Fires once and does not re-arm; the next WdgTrigger does that. The interrupt line stays high
// until the PDI reads the watchdog status, or until a reset.
void EscModel::WdgExpire() {
  ++counters.pdWatchdogExpiries;
  Set16(ESC_REG_WDG_STATUS_PD, 0);
  Set8(ESC_REG_WDG_COUNTER_PD, std::uint8_t(Reg8(ESC_REG_WDG_COUNTER_PD) + 1));
  RaiseAlEvent(ESC_AL_EVENT_WDG_PD);
  m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_WDG), true);
}

// ---- SII emulation ----

void EscModel::SiiCommand(std::uint16_t ctrl) {
  std::uint16_t cur = Reg16(ESC_REG_SII_CONTROL);
  const std::uint16_t cmd = std::uint16_t((ctrl & ESC_SII_CTRL_CMD_MASK) >> ESC_SII_CTRL_CMD_SHIFT);
  if (cmd == 0) {
    // An error acknowledge: the error bits go.
    if (!(cur & ESC_SII_CTRL_BUSY))
      Set16(ESC_REG_SII_CONTROL, cur & ~(ESC_SII_CTRL_CMD_ERROR | ESC_SII_CTRL_CRC_ERROR));
    return;
  }
  if (cur & ESC_SII_CTRL_BUSY) return;  // a command already waits
  ++counters.siiCommands;
  cur &= std::uint16_t(~(ESC_SII_CTRL_CMD_MASK | ESC_SII_CTRL_CMD_ERROR));
  // Unknown commands fail right here with the error bit and never reach the PDI.
  if (cmd != ESC_SII_CMD_READ && cmd != ESC_SII_CMD_WRITE && cmd != ESC_SII_CMD_RELOAD) {
    ++counters.siiErrors;
    Set16(ESC_REG_SII_CONTROL, cur | ESC_SII_CTRL_CMD_ERROR);
    return;
  }
  if (cmd == ESC_SII_CMD_WRITE && !(ctrl & ESC_SII_CTRL_WRITE_ENABLE)) {
    // A write needs the write enable in the same access.
    ++counters.siiErrors;
    Set16(ESC_REG_SII_CONTROL, cur | ESC_SII_CTRL_CMD_ERROR);
    return;
  }
  Set16(ESC_REG_SII_CONTROL, cur | std::uint16_t(cmd << ESC_SII_CTRL_CMD_SHIFT) | ESC_SII_CTRL_BUSY);
  RaiseAlEvent(ESC_AL_EVENT_SII);
}

// ---- sync managers ----

const ESC_SM_T& EscModel::Sm(int n) const {
  // A view straight into register memory, so a setting written by either side counts from the next
  // call on.
  return *reinterpret_cast<const ESC_SM_T*>(&m_mem[EscSmReg(std::uint32_t(n))]);
}
bool EscModel::SmActive(int n) const {
  const ESC_SM_T& sm = Sm(n);
  // A length of 0 counts as inactive, which lets callers take start + length - 1 as the last byte
  // without running below the start.
  return (sm.ubActivate & ESC_SM_ACT_ENABLE) && !(sm.ubPdiControl & ESC_SM_PDI_DEACTIVATE) && sm.uwLength != 0;
}
bool EscModel::SmMailbox(int n) const { return (Sm(n).ubControl & ESC_SM_CTRL_MODE_MASK) == ESC_SM_CTRL_MODE_MAILBOX; }
bool EscModel::SmMasterWrites(int n) const { return (Sm(n).ubControl & 0x0C) == ESC_SM_CTRL_DIR_WRITE; }

int EscModel::SmOf(std::uint16_t addr) const {
  // The lowest-numbered manager wins where areas overlap. Only the first buffer's range is
  // matched; the second and third buffers are reached through SmPhys.
  for (int n = 0; n < int(ESC_SYNC_MANAGERS); ++n) {
    if (SmActive(n) && Covers(Sm(n).uwPhysStart, Sm(n).uwLength, addr)) return n;
  }
  return -1;
}

std::uint16_t EscModel::SmPhys(int n, std::uint16_t addr, int buf) const {
  if (SmMailbox(n) || buf <= 0) return addr;
  // The three buffers lie one after another: with a start of 0x1000 and a length of 16, address
  // 0x1003 in buffer 2 is 0x1003 + 2 * 16 = 0x1023. Mailboxes have a single buffer and keep their
  // address.
  const std::uint32_t a = addr + std::uint32_t(buf) * Sm(n).uwLength;
  return a < ESC_ADDRESS_SPACE ? std::uint16_t(a) : addr;
}

void EscModel::SmReset(int n) {
  m_sm[std::size_t(n)] = {};
  // In a manager the master writes, buffer 0 is the first to be filled. The direction comes from
  // the control byte, which must therefore be in place before the manager is enabled.
  m_sm[std::size_t(n)].ecatBuf = SmMasterWrites(n) ? 0 : -1;
}

int EscModel::ThreeBufFree(int n) const {
  const SmState& s = m_sm[std::size_t(n)];
  for (int b = 0; b < 3; ++b) {
    // The master's buffer is left out for a manager it writes, because the caller is about to
    // replace it. Then at most two buffers are taken and one is always free: latest 0 and PDI 1
    // leave 2.
    if (b != s.latest && b != s.pdiBuf && b != (SmMasterWrites(n) ? -1 : s.ecatBuf)) return b;
  }
  return 0;
}

// Runs once the last byte of an area has passed. A mailbox becomes full or empty; a three-buffer
// area moves on to another buffer, so neither side waits for the other.
void EscModel::SmCompleted(int n, bool byMaster) {
  SmState& s = m_sm[std::size_t(n)];
  const std::uint8_t ctrl = Sm(n).ubControl;
  if (SmMailbox(n)) {
    if (SmMasterWrites(n)) {
      s.full = byMaster;
      if (byMaster) ++counters.mailboxesIn;
    } else {
      s.full = !byMaster;
      if (byMaster) ++counters.mailboxesOut;
    }
  }
  if (byMaster) s.accessed = true;
  if (!SmMailbox(n) && byMaster) {
    if (SmMasterWrites(n)) {
      ++counters.sm2Writes;
      // The filled buffer becomes the latest before a free one is sought, so that it cannot be
      // picked again. With no PDI read under way, the master goes from buffer 0 to 1 and then back
      // to 0.
      s.latest = s.ecatBuf;
      s.ecatBuf = ThreeBufFree(n);
      if (ctrl & ESC_SM_CTRL_WDG) WdgTrigger();
    } else {
      ++counters.sm3Reads;
    }
  }
  // The PDI hears of what the master did.
  if (byMaster && (ctrl & 0x20)) RaiseAlEvent(EscAlEventSm(std::uint32_t(n)));
}

// Built at each access and not kept in register memory. Bits 4 and 5 name the latest buffer, with
// 3 for none yet: a master write that left buffer 1 as the latest gives 0x11.
std::uint8_t EscModel::SmStatus(int n) const {
  const SmState& st = m_sm[std::size_t(n)];
  std::uint8_t b = std::uint8_t(st.accessed ? (SmMasterWrites(n) ? 0x01 : 0x02) : 0);
  if (st.full) b |= ESC_SM_STAT_MBX_FULL;
  if (!SmMailbox(n)) b |= std::uint8_t((st.latest < 0 ? 3 : st.latest) << 4);
  return b;
}

// The PDI began its access to the buffer: the interrupt flag and the event go.
void EscModel::SmPdiTook(int n) {
  m_sm[std::size_t(n)].accessed = false;
  const std::uint32_t req = Reg32(ESC_REG_AL_EVENT_REQUEST);
  if (req & EscAlEventSm(std::uint32_t(n))) {
    Set32(ESC_REG_AL_EVENT_REQUEST, req & ~EscAlEventSm(std::uint32_t(n)));
    UpdateIrq();
  }
}

// ---- the EtherCAT side ----

bool EscModel::EcatReadBlock(std::uint16_t addr, std::uint8_t* dst, std::size_t n, bool* wrote) {
  (void)wrote;
  // A false result means that the slave did not take part, and the caller then leaves the working
  // counter as it is.
  if (addr + n > ESC_ADDRESS_SPACE) return false;
  // Registers computed at the access.
  if (Overlaps(addr, std::uint32_t(n), ESC_REG_SYSTEM_TIME, 8)) Set64(ESC_REG_SYSTEM_TIME, SystemTimeAt(m_frameTime));
  if (Overlaps(addr, std::uint32_t(n), ESC_REG_DL_STATUS, 2)) {
    // The PDI watchdog has no event of its own; whether it has run out is worked out here from the
    // time of the last PDI access. A time of 0 means it is off and reads as good.
    const std::uint64_t pdiNs = std::uint64_t(Reg16(ESC_REG_WDG_DIVIDER) + 2u) * 40u * Reg16(ESC_REG_WDG_TIME_PDI);
    const bool pdiOk = Reg16(ESC_REG_WDG_TIME_PDI) == 0 || m_sched.Now() - m_lastPdiAccess <= Ns(pdiNs);
    Set16(ESC_REG_DL_STATUS, std::uint16_t((pdiOk ? 0x0002 : 0) | (LinkUp() ? 0x0010 : 0)));
  }
  // All managers are checked before a byte is copied, so a refused read leaves dst and the mailbox
  // state untouched. The master can read neither its own outgoing mailbox nor an empty incoming
  // one.
  for (int s = 0; s < int(ESC_SYNC_MANAGERS); ++s) {
    if (!SmActive(s) || !Overlaps(addr, std::uint32_t(n), Sm(s).uwPhysStart, Sm(s).uwLength)) continue;
    if (SmMailbox(s)) {
      if (SmMasterWrites(s) || !m_sm[std::size_t(s)].full) {
        if (!SmMasterWrites(s)) ++counters.mailboxReadsEmpty;
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t a = std::uint16_t(addr + i);
    // Register addresses bypass the sync managers, whatever start address a manager is given.
    const int s = a >= ESC_REGISTER_END ? SmOf(a) : -1;
    if (s >= 0 && !SmMailbox(s)) {
      const SmState& st = m_sm[std::size_t(s)];
      // The master sees the newest complete buffer of the PDI, or buffer 0 while none has been
      // completed.
      dst[i] = m_mem[SmPhys(s, a, SmMasterWrites(s) ? st.ecatBuf : std::max(st.latest, 0))];
    } else if (a >= EscSmReg(0) && a < EscSmReg(ESC_SYNC_MANAGERS) && (a - EscSmReg(0)) % 8 == 5) {
      const int k = (a - EscSmReg(0)) / 8;
      dst[i] = SmStatus(k);
    } else {
      dst[i] = m_mem[a];
    }
  }
  for (int s = 0; s < int(ESC_SYNC_MANAGERS); ++s) {
    // Only a read that includes the last byte releases the area: for a mailbox of 128 bytes at
    // 0x1080 that is 0x10FF. It follows the copy, as completing changes the state the copy relies
    // on.
    if (SmActive(s) && !SmMasterWrites(s) && Covers(addr, std::uint32_t(n), Sm(s).uwPhysStart + Sm(s).uwLength - 1u)) {
      SmCompleted(s, true);
    }
  }
  return true;
}

void EscModel::EcatWriteRegister(std::uint16_t a, std::uint8_t v, Time t) {
  (void)t;
  if (a >= EscSmReg(0) && a < EscSmReg(ESC_SYNC_MANAGERS)) {
    // Eight bytes per manager: offset 14 from the first is manager 1, field 6, its activate byte.
    const int n = (a - EscSmReg(0)) / 8;
    const int f = (a - EscSmReg(0)) % 8;
    if (f == 5 || f == 7) return;  // status and PDI control: the PDI's
    if (f == 6) {
      const std::uint8_t old = m_mem[a];
      m_mem[a] = v & 0xC3;
      // Enabling and disabling both restart the buffers, so no data from an earlier set-up shows
      // through.
      if ((old ^ v) & ESC_SM_ACT_ENABLE) SmReset(n);
      if ((old ^ v) & ESC_SM_ACT_REPEAT) ++counters.repeatRequests;
      // Compares what was stored, so writing the same value again, or only bits outside the mask,
      // raises no event.
      if ((old ^ m_mem[a]) != 0) RaiseAlEvent(ESC_AL_EVENT_SM_CHANGED);
      return;
    }
    // Bytes arrive in rising order, so one block can write start, length and control and then
    // enable the manager with its activate byte.
    if (Sm(n).ubActivate & ESC_SM_ACT_ENABLE) return;  // set-up only while disabled
    m_mem[a] = v;
    return;
  }
  switch (a) {
    // Read-only for the master.
    case ESC_REG_STATION_ALIAS:
    case ESC_REG_STATION_ALIAS + 1:
    case ESC_REG_AL_STATUS:
    case ESC_REG_AL_STATUS + 1:
    case ESC_REG_AL_STATUS_CODE:
    case ESC_REG_AL_STATUS_CODE + 1:
    case ESC_REG_AL_EVENT_REQUEST:
    case ESC_REG_AL_EVENT_REQUEST + 1:
    case ESC_REG_AL_EVENT_REQUEST + 2:
    case ESC_REG_AL_EVENT_REQUEST + 3:
    case ESC_REG_AL_EVENT_MASK:
    case ESC_REG_AL_EVENT_MASK + 1:
    case ESC_REG_AL_EVENT_MASK + 2:
    case ESC_REG_AL_EVENT_MASK + 3:
    case ESC_REG_WDG_STATUS_PD:
    case ESC_REG_WDG_STATUS_PD + 1:
    case ESC_REG_SYNC_PULSE_LENGTH:
    case ESC_REG_SYNC_PULSE_LENGTH + 1:
    case ESC_REG_PDI_CONFIG:
    case ESC_REG_SYNC_LATCH_CONFIG:
    case ESC_REG_SYSTEM_TIME_DIFF:
    case ESC_REG_SYSTEM_TIME_DIFF + 1:
    case ESC_REG_SYSTEM_TIME_DIFF + 2:
    case ESC_REG_SYSTEM_TIME_DIFF + 3:
    case ESC_REG_SYNC0_STATUS:
    case ESC_REG_SYNC1_STATUS: return;
    case ESC_REG_WDG_COUNTER_PD:
    case ESC_REG_WDG_COUNTER_PDI:
      m_mem[a] = 0;  // a write clears the counter
      return;
    case ESC_REG_SII_CONTROL:
      // Only the write enable of the low byte; the command follows in the high byte.
      m_mem[a] = std::uint8_t((m_mem[a] & ~ESC_SII_CTRL_WRITE_ENABLE) | (v & ESC_SII_CTRL_WRITE_ENABLE));
      return;
    case ESC_REG_SII_CONTROL + 1: return;  // handled after the block (SiiCommand)
    default:
      // The address and data registers belong to the PDI while it works on a command, so the
      // master's writes to them are dropped.
      if (Covers(ESC_REG_SII_ADDRESS, 12, a) && (Reg16(ESC_REG_SII_CONTROL) & ESC_SII_CTRL_BUSY)) return;
      m_mem[a] = v;
      return;
  }
}

// Works in three steps: refuse the block as a whole, store all bytes, then act on the registers it
// touched. Acting last means that multi-byte registers are complete when they are used.
bool EscModel::EcatWriteBlock(std::uint16_t addr, const std::uint8_t* src, std::size_t n) {
  if (addr + n > ESC_ADDRESS_SPACE) return false;
  for (int s = 0; s < int(ESC_SYNC_MANAGERS); ++s) {
    if (!SmActive(s) || !Overlaps(addr, std::uint32_t(n), Sm(s).uwPhysStart, Sm(s).uwLength)) continue;
    if (!SmMasterWrites(s)) return false;
    if (SmMailbox(s) && m_sm[std::size_t(s)].full) {
      ++counters.mailboxWritesRefused;
      return false;
    }
  }
  const std::uint16_t siiCtrlBefore = Reg16(ESC_REG_SII_CONTROL);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t a = std::uint16_t(addr + i);
    if (a < ESC_REGISTER_END) {
      EcatWriteRegister(a, src[i], m_frameTime);
      continue;
    }
    const int s = SmOf(a);
    // Outputs go to the buffer the master is filling, which the PDI does not see until the last
    // byte has arrived.
    m_mem[s >= 0 ? SmPhys(s, a, m_sm[std::size_t(s)].ecatBuf) : a] = src[i];
  }
  const std::uint32_t len = std::uint32_t(n);
  if (Covers(addr, len, ESC_REG_AL_CONTROL) || Covers(addr, len, ESC_REG_AL_CONTROL + 1)) {
    RaiseAlEvent(ESC_AL_EVENT_AL_CONTROL);
  }
  if (Covers(addr, len, ESC_REG_SII_CONTROL + 1)) {
    const std::uint8_t* p = src + (ESC_REG_SII_CONTROL - addr);
    // When the block holds only the high control byte, the low byte is taken from the register as
    // it stood before.
    const std::uint16_t ctrl =
        std::uint16_t((Covers(addr, len, ESC_REG_SII_CONTROL) ? p[0] : std::uint8_t(siiCtrlBefore)) | p[1] << 8);
    SiiCommand(ctrl);
  }
  // The write is only a trigger: the bytes just stored are replaced by the local time at which the
  // frame arrived.
  if (Covers(addr, len, ESC_REG_RECEIVE_TIME)) {
    const std::uint64_t local = LocalTimeAt(m_frameTime);
    Set32(ESC_REG_RECEIVE_TIME, std::uint32_t(local));
    Set64(ESC_REG_RECEIVE_TIME_EPU, local);
  }
  if (Covers(addr, len, ESC_REG_SYSTEM_TIME_OFFSET)) {
    // The offset is signed: a local time of 5000 with an offset of -2000 sets the system time to
    // 3000.
    m_dcBaseNs =
        double(LocalTimeAt(m_frameTime)) + double(static_cast<std::int64_t>(Reg64(ESC_REG_SYSTEM_TIME_OFFSET)));
    m_dcBaseT = m_frameTime;
    // The time has just jumped, so a difference measured across this point says nothing about the
    // rate.
    m_lastCompT = 0;
  }
  if (Covers(addr, len, ESC_REG_SYSTEM_TIME)) {
    std::uint64_t w = Reg64(ESC_REG_SYSTEM_TIME);
    if (len - (ESC_REG_SYSTEM_TIME - addr) < 8) {
      // A 32-bit write compares the low half.
      const std::uint64_t own = SystemTimeAt(m_frameTime);
      // Without the own high half, a short write would look like a huge difference. Own time
      // 0x100000020 and a written 0x10 make 0x100000010, which is 16 ns behind.
      w = (own & 0xFFFFFFFF00000000ull) | (w & 0xFFFFFFFFull);
    }
    DriftCompensate(w, m_frameTime);
  }
  // Start time and cycle count too if they came in the same block, since all of it is stored by
  // now.
  if (Covers(addr, len, ESC_REG_DC_ACTIVATION)) DcActivationChanged();
  for (int s = 0; s < int(ESC_SYNC_MANAGERS); ++s) {
    if (SmActive(s) && SmMasterWrites(s) && Covers(addr, len, Sm(s).uwPhysStart + Sm(s).uwLength - 1u)) {
      SmCompleted(s, true);
    }
  }
  return true;
}

// Edits the frame in place as it passes through the slave. False means it was not taken and is
// unchanged; true also covers a frame whose header holds no datagrams.
bool EscModel::ProcessFrame(std::uint8_t* f, std::size_t len, Time t) {
  // The 16 bytes are the Ethernet header and the EtherCAT header. The EtherType is big-endian,
  // unlike the EtherCAT fields.
  if (len < 16 || ((f[12] << 8) | f[13]) != kEtherTypeEcat) return false;
  if (!LinkUp()) return false;
  ++counters.frames;
  // Every register computed for this frame uses this one time, whichever datagram asks for it.
  m_frameTime = t;
  // The frame leaves through port 0 with the locally administered bit of its
  // source address set: a master tells its returning frames from its own.
  f[6] |= 0x02;
  const std::uint16_t hdr = Get16(f + 14);
  if ((hdr >> 12) != 1) return true;
  std::size_t p = 16;
  // The smaller of the two lengths counts: padding after the datagrams is ignored, and a header
  // that claims too much cannot lead past the frame.
  const std::size_t end = std::min<std::size_t>(len, 16 + (hdr & 0x07FF));
  // Read once, so a station address written by one datagram does not count until the next frame.
  const std::uint16_t station = Reg16(ESC_REG_STATION_ADDRESS);
  for (;;) {
    if (p + 12 > end) break;
    std::uint8_t* d = f + p;
    const std::uint8_t cmd = d[0];
    const std::uint16_t adp = Get16(d + 2), ado = Get16(d + 4);
    const std::uint16_t lenField = Get16(d + 6);
    const std::size_t n = lenField & 0x07FF;
    // Ten header bytes, the data and the two-byte working counter must all fit. A cut-off datagram
    // ends the walk, while those before it keep their effect.
    if (p + 10 + n + 2 > end) break;
    std::uint8_t* data = d + 10;
    std::uint8_t* wkcp = data + n;
    std::uint16_t wkc = Get16(wkcp);
    ++counters.datagrams;
    bool addressed = false, positional = false;
    switch (cmd) {
      case 1:
      case 2:
      case 3:
      case 13:
        positional = true;
        // Each slave adds one to the position as the datagram passes, so the one that sees 0 is
        // meant. For the third slave the master sends 0xFFFE, and two increments bring it to 0.
        addressed = adp == 0;
        break;
      case 4:
      case 5:
      case 6:
      case 14: addressed = adp == station; break;
      case 7:
      case 8:
      case 9:
        addressed = true;
        positional = true;
        break;
      default: break;
    }
    bool wrote = false;
    if (cmd >= 1 && cmd <= 9) {
      if (addressed) ++counters.datagramsAddressed;
      const bool rd = cmd == 1 || cmd == 3 || cmd == 4 || cmd == 6 || cmd == 7 || cmd == 9;
      const bool wr = cmd == 2 || cmd == 3 || cmd == 5 || cmd == 6 || cmd == 8 || cmd == 9;
      if (addressed) {
        // A read puts the slave's bytes into the datagram, yet the write that follows must store
        // the master's, hence the copy.
        std::vector<std::uint8_t> orig(data, data + n);
        if (rd) {
          std::vector<std::uint8_t> buf(n);
          if (EcatReadBlock(ado, buf.data(), n, &wrote)) {
            if (cmd == 7 || cmd == 9) {
              // Broadcast reads merge the answers of all slaves by OR, so a bit is set if any
              // slave has it set.
              for (std::size_t i = 0; i < n; ++i) data[i] |= buf[i];
            } else {
              std::memcpy(data, buf.data(), n);
            }
            wkc = std::uint16_t(wkc + 1);
          }
        }
        // A write counts 2 in a read-write command and 1 on its own, so a full read-write adds 3
        // and the master can tell which half failed.
        if (wr && EcatWriteBlock(ado, orig.data(), n)) wkc = std::uint16_t(wkc + (rd ? 2 : 1));
      }
    } else if (cmd == 13 || cmd == 14) {
      // Read at the addressed slave, write at all others.
      if (addressed) {
        ++counters.datagramsAddressed;
        if (EcatReadBlock(ado, data, n, &wrote)) wkc = std::uint16_t(wkc + 1);
      } else if (EcatWriteBlock(ado, data, n)) {
        wkc = std::uint16_t(wkc + 1);
      }
    } else if (cmd >= 10 && cmd <= 12) {
      const std::uint32_t logical = Get32(d + 2);
      // Read and write mappings may share logical addresses, so writes take the master's bytes
      // even after a read has replaced them in the datagram.
      std::vector<std::uint8_t> orig(data, data + n);
      bool readHit = false, writeHit = false;
      for (std::uint32_t k = 0; k < ESC_FMMUS; ++k) {
        const auto* fm = reinterpret_cast<const ESC_FMMU_T*>(&m_mem[EscFmmuReg(k)]);
        if (!(fm->ubActivate & 1) || fm->uwLength == 0) continue;
        const std::uint32_t lo = std::max(logical, fm->ulLogStart);
        const std::uint32_t hi = std::min<std::uint32_t>(logical + std::uint32_t(n), fm->ulLogStart + fm->uwLength);
        if (lo >= hi) continue;
        // Only the common part is moved. A datagram at logical 0x1000 with 8 bytes and an FMMU at
        // 0x1004 with 8 bytes share 0x1004 to 0x1007: phys is the FMMU's start, off is 4 and cnt
        // is 4.
        const std::uint16_t phys = std::uint16_t(fm->uwPhysStart + (lo - fm->ulLogStart));
        const std::size_t off = lo - logical, cnt = hi - lo;
        if ((fm->ubType & 1) && (cmd == 10 || cmd == 12)) {
          if (EcatReadBlock(phys, data + off, cnt, &wrote)) readHit = true;
        }
        if ((fm->ubType & 2) && (cmd == 11 || cmd == 12)) {
          if (EcatWriteBlock(phys, orig.data() + off, cnt)) writeHit = true;
        }
      }
      if (readHit || writeHit) ++counters.datagramsAddressed;
      // Each direction counts once per datagram, however many FMMUs matched.
      wkc = std::uint16_t(wkc + (readHit ? 1 : 0) + (writeHit ? (cmd == 12 ? 2 : 1) : 0));
    }
    if (positional) Put16(d + 2, std::uint16_t(adp + 1));
    // The event request the master asked for.
    Put16(d + 8, std::uint16_t(Get16(d + 8) | (Reg16(ESC_REG(uwEcatEventRequest)) & Reg16(ESC_REG_ECAT_EVENT_MASK))));
    Put16(wkcp, wkc);
    p += 10 + n + 2;
    // Bit 15 of the length field says that another datagram follows.
    if (!(lenField & 0x8000)) break;
  }
  return true;
}

// ---- the PDI side ----

bool EscModel::KnownRegister(std::uint16_t a) const {
  struct Range {
    std::uint16_t lo, hi;
  };
  // The upper bounds are exclusive. The windows test only the first address of an access, so a
  // wide access is judged by its lowest byte.
  static constexpr Range kRanges[] = {
      {0x0000, 0x000A},
      {ESC_REG_STATION_ADDRESS, ESC_REG_STATION_ALIAS + 2},
      {ESC_REG_DL_CONTROL, ESC_REG_DL_CONTROL + 4},
      {ESC_REG_DL_STATUS, ESC_REG_DL_STATUS + 2},
      {ESC_REG_AL_CONTROL, ESC_REG_AL_CONTROL + 2},
      {ESC_REG_AL_STATUS, ESC_REG_AL_STATUS_CODE + 2},
      {0x0138, 0x013A},
      {ESC_REG_PDI_CONTROL, ESC_REG_PDI_CONTROL + 2},
      {ESC_REG_PDI_CONFIG, ESC_REG_PDI_CONFIG + 4},
      {ESC_REG_ECAT_EVENT_MASK, ESC_REG_ECAT_EVENT_MASK + 2},
      {ESC_REG_AL_EVENT_MASK, ESC_REG_AL_EVENT_MASK + 4},
      {ESC_REG_AL_EVENT_REQUEST, ESC_REG_AL_EVENT_REQUEST + 4},
      {ESC_REG_WDG_DIVIDER, ESC_REG_WDG_DIVIDER + 2},
      {ESC_REG_WDG_TIME_PDI, ESC_REG_WDG_TIME_PDI + 2},
      {ESC_REG_WDG_TIME_PD, ESC_REG_WDG_TIME_PD + 2},
      {ESC_REG_WDG_STATUS_PD, ESC_REG_WDG_COUNTER_PDI + 1},
      {ESC_REG_SII_CONFIG, ESC_REG_SII_DATA + 8},
      {ESC_REG_FMMU0, std::uint16_t(ESC_REG_FMMU0 + 16 * ESC_FMMUS)},
      {ESC_REG_SM0, std::uint16_t(ESC_REG_SM0 + 8 * ESC_SYNC_MANAGERS)},
      {ESC_REG_RECEIVE_TIME, ESC_REG_SYSTEM_TIME_DIFF + 4},
      {ESC_REG_CYCLIC_UNIT_CONTROL, ESC_REG_SYNC_PULSE_LENGTH + 2},
      {ESC_REG_SYNC0_STATUS, ESC_REG_SYNC1_CYCLE + 4},
  };
  for (const Range& r : kRanges) {
    if (a >= r.lo && a < r.hi) return true;
  }
  return false;
}

std::uint32_t EscModel::PdiRead(std::uint16_t addr, int width) {
  ++counters.pdiAccesses;
  m_lastPdiAccess = m_sched.Now();
  const std::uint32_t w = std::uint32_t(width);
  if (addr < ESC_REGISTER_END) {
    if (Overlaps(addr, w, ESC_REG_SYSTEM_TIME, 8)) Set64(ESC_REG_SYSTEM_TIME, SystemTimeAt(m_sched.Now()));
    // This access has just restarted the PDI watchdog, so its bit is set without a calculation.
    if (Overlaps(addr, w, ESC_REG_DL_STATUS, 2))
      Set16(ESC_REG_DL_STATUS, std::uint16_t(0x0002 | (LinkUp() ? 0x10 : 0)));
    std::uint32_t v = 0;
    // From the highest byte down, to build a little-endian value: bytes 0x34, 0x12 give 0x1234.
    for (int i = width - 1; i >= 0; --i) {
      const std::uint16_t a = std::uint16_t(addr + i);
      std::uint8_t b = m_mem[a];
      if (a >= EscSmReg(0) && a < EscSmReg(ESC_SYNC_MANAGERS) && (a - EscSmReg(0)) % 8 == 5) {
        b = SmStatus((a - EscSmReg(0)) / 8);
      }
      v = v << 8 | b;
    }
    // Reads that acknowledge events.
    std::uint32_t clear = 0;
    if (Overlaps(addr, w, ESC_REG_AL_CONTROL, 2)) clear |= ESC_AL_EVENT_AL_CONTROL;
    if (Overlaps(addr, w, ESC_REG_SYNC0_STATUS, 1)) {
      // The value returned was built above, so the reader still gets the old status and only the
      // next read sees 0.
      Set8(ESC_REG_SYNC0_STATUS, 0);
      clear |= ESC_AL_EVENT_SYNC0;
    }
    if (Overlaps(addr, w, ESC_REG_WDG_STATUS_PD, 2)) {
      clear |= ESC_AL_EVENT_WDG_PD;
      m_cpu.SetLineLevel(int(NX51_IRQ_ECAT_WDG), false);
    }
    for (std::uint32_t n = 0; n < ESC_SYNC_MANAGERS; ++n) {
      // Reading the activate byte of any one manager clears the change event they all share, so a
      // reader has to look at every manager before it relies on having seen the change.
      if (Overlaps(addr, w, EscSmReg(n) + 6u, 1)) clear |= ESC_AL_EVENT_SM_CHANGED;
    }
    if (clear) {
      Set32(ESC_REG_AL_EVENT_REQUEST, Reg32(ESC_REG_AL_EVENT_REQUEST) & ~clear);
      UpdateIrq();
    }
    return v;
  }
  // Process memory.
  const int s = SmOf(addr);
  if (s < 0) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | m_mem[std::size_t(addr + i)];
    return v;
  }
  SmState& st = m_sm[std::size_t(s)];
  const ESC_SM_T& sm = Sm(s);
  const std::uint16_t first = sm.uwPhysStart, last = std::uint16_t(sm.uwPhysStart + sm.uwLength - 1);
  if (Covers(addr, w, first) && SmMasterWrites(s)) SmPdiTook(s);
  int buf = 0;
  if (!SmMailbox(s)) {
    if (SmMasterWrites(s)) {
      // The first byte pins the newest buffer for the PDI until the last byte is read, and the
      // master's writes go elsewhere meanwhile, so the PDI never mixes two cycles. Starting over
      // at the first byte picks the newest again.
      if (Covers(addr, w, first) || st.pdiBuf < 0) {
        // Before the first complete write there is nothing to show, so a buffer that the master is
        // not filling is taken.
        st.pdiBuf = st.latest >= 0 ? st.latest : (st.ecatBuf == 0 ? 1 : 0);
        if (st.latest >= 0 && st.ecatBuf == st.pdiBuf) st.ecatBuf = ThreeBufFree(s);
      }
      buf = st.pdiBuf;
    } else {
      buf = std::max(st.latest, 0);
    }
  }
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    const std::uint16_t a = std::uint16_t(addr + i);
    // A wide access can reach past the area; those bytes come from plain memory, unshifted.
    v = v << 8 | m_mem[Covers(first, sm.uwLength, a) ? SmPhys(s, a, buf) : a];
  }
  // Reading the last byte gives the area back: the mailbox can take the master's next message, or
  // the pinned buffer becomes free.
  if (Covers(addr, w, last)) {
    if (SmMailbox(s) && SmMasterWrites(s)) {
      st.full = false;
    } else if (!SmMailbox(s) && SmMasterWrites(s)) {
      st.pdiBuf = -1;
    }
  }
  return v;
}

void EscModel::PdiWrite(std::uint16_t addr, int width, std::uint32_t value) {
  ++counters.pdiAccesses;
  m_lastPdiAccess = m_sched.Now();
  const std::uint32_t w = std::uint32_t(width);
  if (addr < ESC_REGISTER_END) {
    const std::uint16_t siiBefore = Reg16(ESC_REG_SII_CONTROL);
    for (int i = 0; i < width; ++i) {
      const std::uint16_t a = std::uint16_t(addr + i);
      const std::uint8_t b = std::uint8_t(value >> (8 * i));
      // Writes to other registers are dropped byte by byte, so a wide write may take effect in
      // part.
      const bool pdiWritable = Covers(ESC_REG_STATION_ALIAS, 2, a) || Covers(ESC_REG_AL_STATUS, 2, a) ||
                               Covers(ESC_REG_AL_STATUS_CODE, 2, a) || Covers(0x0138, 2, a) ||
                               Covers(ESC_REG_PDI_CONTROL, 2, a) || Covers(ESC_REG_PDI_CONFIG, 4, a) ||
                               Covers(ESC_REG_AL_EVENT_MASK, 4, a) || Covers(ESC_REG_SII_DATA, 8, a) ||
                               Covers(ESC_REG_SYNC_PULSE_LENGTH, 2, a) ||
                               (a >= EscSmReg(0) && a < EscSmReg(ESC_SYNC_MANAGERS) && (a - EscSmReg(0)) % 8 == 7);
      if (pdiWritable) {
        if (a >= EscSmReg(0) && a < EscSmReg(ESC_SYNC_MANAGERS)) {
          const int n = (a - EscSmReg(0)) / 8;
          const std::uint8_t old = m_mem[a];
          m_mem[a] = b & 0x03;
          if ((old ^ b) & ESC_SM_PDI_DEACTIVATE) SmReset(n);
        } else {
          m_mem[a] = b;
        }
      }
    }
    // A request that was masked until now can raise the line at once, and a new mask can lower it.
    if (Overlaps(addr, w, ESC_REG_AL_EVENT_MASK, 4)) UpdateIrq();
    if (Overlaps(addr, w, ESC_REG_SII_CONTROL + 1, 1) && (siiBefore & ESC_SII_CTRL_BUSY)) {
      // The PDI completes the master's command: the command bits it writes
      // back acknowledge it, the error bit reports a failure.
      const std::uint16_t v =
          width == 1 ? std::uint16_t(value << 8) : std::uint16_t(value >> (addr == ESC_REG_SII_CONTROL ? 0 : 8));
      // The command ends here whatever its result: busy and the command bits go, and the master
      // polls for that. The data must be in the data registers before this write.
      std::uint16_t ctrl =
          std::uint16_t(siiBefore & ~(ESC_SII_CTRL_BUSY | ESC_SII_CTRL_CMD_MASK | ESC_SII_CTRL_CMD_ERROR));
      if (v & ESC_SII_CTRL_CMD_ERROR) {
        ctrl |= ESC_SII_CTRL_CMD_ERROR;
        ++counters.siiErrors;
      }
      Set16(ESC_REG_SII_CONTROL, ctrl);
      Set32(ESC_REG_AL_EVENT_REQUEST, Reg32(ESC_REG_AL_EVENT_REQUEST) & ~ESC_AL_EVENT_SII);
      UpdateIrq();
    }
    return;
  }
  const int s = SmOf(addr);
  if (s < 0) {
    for (int i = 0; i < width; ++i) m_mem[std::size_t(addr + i)] = std::uint8_t(value >> (8 * i));
    return;
  }
  SmState& st = m_sm[std::size_t(s)];
  const ESC_SM_T& sm = Sm(s);
  const std::uint16_t last = std::uint16_t(sm.uwPhysStart + sm.uwLength - 1);
  if (Covers(addr, w, sm.uwPhysStart) && !SmMasterWrites(s)) SmPdiTook(s);
  int buf = 0;
  if (SmMailbox(s)) {
    if (SmMasterWrites(s) || st.full) return;  // refused: the master has not read the last one
  } else if (!SmMasterWrites(s)) {
    // The PDI fills a buffer other than the latest, so the master keeps reading the last complete
    // one.
    if (st.pdiBuf < 0) st.pdiBuf = ThreeBufFree(s);
    buf = st.pdiBuf;
  }
  for (int i = 0; i < width; ++i) {
    const std::uint16_t a = std::uint16_t(addr + i);
    m_mem[Covers(sm.uwPhysStart, sm.uwLength, a) ? SmPhys(s, a, buf) : a] = std::uint8_t(value >> (8 * i));
  }
  if (Covers(addr, w, last)) {
    if (SmMailbox(s)) {
      st.full = true;
    } else if (!SmMasterWrites(s)) {
      // The new data is published only with its last byte; until then the master sees the old set.
      // With latest 0 the PDI fills 1, and the next round uses 0 again.
      st.latest = st.pdiBuf;
      st.pdiBuf = -1;
    }
  }
}

// The counters start again at each reset, so the figures cover the time since the last one.
void EscModel::Report(Json& j) const {
  j["al_status"] = AlStatus();
  j["al_status_code"] = AlStatusCode();
  j["station_address"] = Reg16(ESC_REG_STATION_ADDRESS);
  j["station_alias"] = Reg16(ESC_REG_STATION_ALIAS);
  j["frames"] = counters.frames;
  j["datagrams"] = counters.datagrams;
  j["mailboxes_in"] = counters.mailboxesIn;
  j["mailboxes_out"] = counters.mailboxesOut;
  j["mailbox_writes_refused"] = counters.mailboxWritesRefused;
  j["repeat_requests"] = counters.repeatRequests;
  j["sm2_writes"] = counters.sm2Writes;
  j["sm3_reads"] = counters.sm3Reads;
  j["sii_commands"] = counters.siiCommands;
  j["sync0_pulses"] = counters.sync0Pulses;
  j["pd_watchdog_expiries"] = counters.pdWatchdogExpiries;
}

}  // namespace sim
