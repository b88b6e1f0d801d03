// ARM966 core of the netX 51 with its interrupt controller: 32 IRQ lines with
// priorities, any of them selectable as FIQ, separate IRQ and FIQ masks. An
// IRQ handler runs with IRQs masked (no IRQ nesting); the FIQ pre-empts it.
// Handlers run nested on the context that was executing. Tasks are contexts
// switched by the kernel layer (platform/host/rcx.cpp), which also decides
// what runs after the outermost interrupt returns.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/core/cpu.h"

namespace sim {

class RcxKernel;
class NetxChip;

class NetxCpu : public Cpu {
 public:
  static constexpr int kLines = 32;
  enum Level : int { kTask = 0, kIrq = 1, kFiq = 2 };

  NetxCpu(Scheduler& s, std::string name);

  // Interrupt lines as the peripherals drive them; a rising edge latches a
  // request, which goes away again when the line falls before it is taken
  // (a line low with no request changes nothing the interrupt logic looks at).
  void SetLineLevel(int line, bool level) {
    const std::uint32_t bit = 1u << line;
    if (level) {
      if (!(m_lineLevel & bit)) Rise(line);
    } else {
      m_lineLevel &= ~bit;
      if (m_pending & bit) ClearLine(line);
    }
  }
  // Takes back a request not taken yet (a falling line does: the
  // controller's raw status follows the peripheral's request line).
  void ClearLine(int line);
  bool LinePending(int line) const { return (m_pending >> line) & 1u; }
  void SetLineHandler(int line, std::function<void()> handler, int priority);
  void EnableLine(int line, bool on);
  // All lines disabled, no handlers, nothing pending, no FIQ routing.
  void ResetController();
  bool LineEnabled(int line) const { return (m_enabled >> line) & 1u; }
  // Lines routed to the FIQ (interrupt controller's fast-interrupt selection).
  void SetFiqSelect(std::uint32_t mask) {
    m_fiqSelect = mask;
    Reconsider();
    Poll();
  }
  std::uint32_t FiqSelect() const { return m_fiqSelect; }
  // What the FIQ does: on the chip it branches through the vector at 0x1C.
  void SetFiqHandler(std::function<void()> handler) { m_fiqHandler = std::move(handler); }
  void SetMasks(bool irqMasked, bool fiqMasked);
  bool IrqMasked() const { return m_irqMask; }
  bool FiqMasked() const { return m_fiqMask; }
  // The firmware's interrupt lock (platform/netx51/asic.h): the I and F bits
  // of the status register set, the previous ones returned (kIrqBit,
  // kFiqBit); the restore writes them back and takes at once what became
  // pending meanwhile, as the chip does at the unmasking instruction. Neither
  // lets time pass nor touches a register.
  static constexpr std::uint32_t kIrqBit = 0x80u, kFiqBit = 0x40u;
  std::uint32_t LockIrqFiq() {
    const std::uint32_t saved = (m_irqMask ? kIrqBit : 0u) | (m_fiqMask ? kFiqBit : 0u);
    m_irqMask = m_fiqMask = true;
    Reconsider();
    if (onMasks) onMasks(true);
    return saved;
  }
  void RestoreIrqFiq(std::uint32_t saved) {
    m_irqMask = (saved & kIrqBit) != 0;
    m_fiqMask = (saved & kFiqBit) != 0;
    Reconsider();
    if (onMasks) onMasks(false);
    Poll();
  }
  // A bench probe called at every lock and restore, once the masks are
  // written (a test raises a line there to come at that boundary).
  std::function<void(bool locked)> onMasks;
  Level CurrentLevel() const { return m_exec; }

  // The kernel layer running on this processor (set by the chip).
  RcxKernel* kernel = nullptr;
  NetxChip* chip = nullptr;

  // Called when the outermost interrupt has returned to task level: the
  // kernel may switch to a more urgent task here.
  std::function<void()> onReturnToTask;

  // Costs: entering a kernel interrupt handler, and the FIQ.
  Time irqEntry = Us(2);
  Time fiqEntry = Ns(400);
  void SetLineCost(int line, Time cost) { m_cost[line] = cost; }
  void SetFiqCost(Time cost) { m_fiqCost = cost; }

  std::uint64_t LineEntries(int line) const { return m_entries[line]; }
  std::uint64_t fiqEntries = 0;

 private:
  // The interrupt logic the base calls (by its kind).
  friend class Cpu;
  bool HasTakeable() const;
  void TakeInterrupts();

  // A line's level rose: its request latches.
  void Rise(int line);
  int BestIrq() const;
  bool FiqWanted() const;
  void Refresh() {
    m_requested = (m_pending & m_enabled) != 0;
    Reconsider();
  }
  void SetExec(Level l) {
    m_exec = l;
    Reconsider();
  }

  std::uint32_t m_enabled = 0, m_pending = 0, m_lineLevel = 0;
  std::array<int, kLines> m_prio{};
  std::array<std::function<void()>, kLines> m_handlers{};
  std::array<Time, kLines> m_cost{};
  std::array<std::uint64_t, kLines> m_entries{};
  std::function<void()> m_fiqHandler;
  Time m_fiqCost = 0;
  std::uint32_t m_fiqSelect = 0;
  bool m_irqMask = false, m_fiqMask = false;
  Level m_exec = kTask;
};

// The netX processor whose code is executing now (nullptr otherwise).
inline NetxCpu* CurrentNetxCpu() {
  Cpu* c = CurrentCpu();
  return c && c->GetArch() == Cpu::Arch::kNetx ? static_cast<NetxCpu*>(c) : nullptr;
}

}  // namespace sim
