// Small netX 51 units around the core: ASIC control (reset control, xC
// resets), pin multiplexing, the host-interface PIO, the SQI unit's PIO,
// UART2 (modem-status interrupt only) and the interrupt controller's
// enable and fast-interrupt selection registers.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"

namespace sim {

class NetxAsicCtrl : public Device {
 public:
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // While the netX is in reset its board reset outputs (bits 25 and 26) are
  // asserted; its program releases them.
  static constexpr std::uint32_t kResetValue = 0x0600'0000u;
  void Reset() {
    m_resetCtrl = kResetValue;
    if (onResetCtrl) onResetCtrl(m_resetCtrl);
  }
  std::uint32_t ResetCtrl() const { return m_resetCtrl; }
  // A write with the chip-reset bit (the write does not return).
  std::function<void()> onChipReset;
  // Every write of the register (the board's reset lines), chip-reset bit aside.
  std::function<void(std::uint32_t)> onResetCtrl;
  std::uint64_t xcResets[2] = {};
  std::uint64_t resetCtrlWrites = 0;

 private:
  std::uint32_t m_resetCtrl = kResetValue;
};

class NetxMmio : public Device {
 public:
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Reset() {
    m_cfg.fill(0);
    m_out[0] = m_out[1] = m_oe[0] = m_oe[1] = 0;
  }
  std::uint32_t Cfg(int pin) const { return m_cfg[pin]; }
  // A pin set as PIO output: its level (false where it is not driven).
  bool PioOut(int pin) const;
  // Any write of a PIO output or enable word.
  std::function<void()> onPioChange;

 private:
  std::array<std::uint32_t, 40> m_cfg{};
  std::uint32_t m_out[2] = {}, m_oe[2] = {};
};

// Host-interface PIO: two words of lines; a line is an output where its
// enable is set, else it reads the board's input level.
class NetxHifPio : public Device {
 public:
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // The configuration, the enables and the lines' levels (the output words'
  // reads, kept at every change) read as they are kept.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;
  void Reset();
  void SetInputs(int word, std::uint32_t levels) {
    m_in[word] = levels;
    KeepLevel(word);
  }
  std::uint32_t In(int word) const { return m_in[word]; }
  std::uint32_t Out(int word) const { return m_out[word]; }
  std::uint32_t Oe(int word) const { return m_oe[word]; }
  std::uint32_t Level(int word) const { return m_level[word]; }
  // The level of one HIF PIO line, numbered 32..95 as the chip counts them.
  bool LineLevel(int pio) const { return (Level((pio - 32) / 32) >> ((pio - 32) % 32)) & 1u; }
  std::uint32_t Cfg() const { return m_cfg; }
  // Any write of the output or enable words (board wiring of chip selects).
  std::function<void()> onChange;
  // The same as a plain function of a context, called first when set (the
  // link's chip selects: called at every transfer).
  struct Wiring {
    void (*changed)(void* ctx) = nullptr;
    void* ctx = nullptr;
  } wiring;

 private:
  void KeepLevel(int word) { m_level[word] = (m_out[word] & m_oe[word]) | (m_in[word] & ~m_oe[word]); }
  std::uint32_t m_cfg = 0;
  std::uint32_t m_out[2] = {}, m_oe[2] = {}, m_in[2] = {};
  // Each word's levels: the outputs where enabled, else the inputs.
  std::uint32_t m_level[2] = {};
};

class NetxSqiPio : public Device {
 public:
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Reset() { m_oe = m_out = 0; }
  std::uint32_t Out() const { return m_out; }
  std::uint32_t Oe() const { return m_oe; }
  std::function<void()> onChange;

 private:
  std::uint32_t m_oe = 0, m_out = 0;
};

// UART2 as far as the link uses it: a change of the modem-status input
// raises the modem-status interrupt on line 10 while it is enabled.
class NetxUart : public Device {
 public:
  NetxUart(NetxCpu& cpu, int line) : m_cpu(cpu), m_line(line) {}
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Reset();
  void SetModemInput(bool level);
  std::uint64_t modemChanges = 0;

 private:
  void Update();
  // Gives the line a level it does not have already (only this model drives it).
  void GiveLine(bool level) {
    if (level == m_given) return;
    m_given = level;
    m_cpu.SetLineLevel(m_line, level);
  }
  NetxCpu& m_cpu;
  int m_line;
  std::uint32_t m_cr = 0, m_iir = 0;
  bool m_cts = false;
  // The level the line was last given.
  bool m_given = false;
};

class NetxVic : public Device {
 public:
  explicit NetxVic(NetxCpu& cpu) : m_cpu(cpu) {}
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

 private:
  NetxCpu& m_cpu;
};

}  // namespace sim
