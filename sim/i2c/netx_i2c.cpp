/*
 * Turns register accesses into calls on the EEPROM model. The program queues bytes in the transmit
 * FIFO and writes a command; Run carries it out on the device at once, puts bytes read into the
 * receive FIFO, and schedules the interrupt flag for the time the bits would take. Until then the
 * status shows busy and a further command is refused. The device therefore sees a stop, and begins
 * its write cycle, when the command is written and not when it is reported done.
 */
#include "sim/i2c/netx_i2c.h"

#include "platform/netx51/i2c.h"

namespace sim {

using namespace netx51;

void NetxI2c::Reset() {
  m_mcr = m_scr = m_irqmsk = m_irq = 0;
  m_nak = false;
  m_busyUntil = 0;
  m_pendingIrq = 0;
  ++m_gen;  // a command event of before the reset does nothing
  m_tx.clear();
  m_rx.clear();
}

Time NetxI2c::BitTime() const {
  static constexpr std::uint32_t kHz[8] = {50'000, 100'000, 200'000, 400'000, 800'000, 1'200'000, 1'700'000, 3'400'000};
  // The speed mode picks the rate: at 100 kHz a bit lasts 10 us, so a start of 10 bits takes 100
  // us.
  return kTicksPerSecond / kHz[(m_mcr & I2C_MCR_MODE_MASK) >> I2C_MCR_MODE_SHIFT];
}

namespace {
using I2cRegs = NX51_I2C_AREA_T;
}  // namespace

std::uint32_t NetxI2c::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(I2cRegs, ulI2c_mcr): return m_mcr;
    case SIM_REG(I2cRegs, ulI2c_scr): return m_scr;
    case SIM_REG(I2cRegs, ulI2c_mdr): {
      // Reading an empty FIFO gives 0 and changes nothing; otherwise each read consumes a byte.
      if (m_rx.empty()) return 0;
      const std::uint8_t b = m_rx.front();
      m_rx.pop_front();
      return b;
    }
    case SIM_REG(I2cRegs, ulI2c_sr): {
      std::uint32_t sr = std::uint32_t(m_tx.size()) | (std::uint32_t(m_rx.size()) << I2C_SR_RX_FILL_SHIFT);
      if (m_sched.Now() < m_busyUntil) sr |= I2C_SR_BUSY;
      if (m_nak) sr |= I2C_SR_NAK;
      return sr;
    }
    case SIM_REG(I2cRegs, ulI2c_irqmsk): return m_irqmsk;
    case SIM_REG(I2cRegs, ulI2c_irqsr): return m_irq;
    case SIM_REG(I2cRegs, ulI2c_irqmsked): return m_irq & m_irqmsk;
    default: return UnknownRead(off);
  }
}

bool NetxI2c::StableRead(std::uint32_t off) const {
  return off == SIM_REG(I2cRegs, ulI2c_irqsr) || off == SIM_REG(I2cRegs, ulI2c_irqmsked) ||
         off == SIM_REG(I2cRegs, ulI2c_irqmsk) || off == SIM_REG(I2cRegs, ulI2c_mcr) ||
         off == SIM_REG(I2cRegs, ulI2c_scr);
}

void NetxI2c::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(I2cRegs, ulI2c_mcr):
      // The clear bit acts once and is not stored, so it never reads back as set.
      m_mcr = v & ~I2C_MCR_FIFO_CLR;
      if (v & I2C_MCR_FIFO_CLR) {
        m_tx.clear();
        m_rx.clear();
      }
      break;
    case SIM_REG(I2cRegs, ulI2c_scr): m_scr = v & 0x3FF; break;
    case SIM_REG(I2cRegs, ulI2c_cmd): Run(v); break;
    case SIM_REG(I2cRegs, ulI2c_mdr):
      // A byte beyond the FIFO's depth is dropped without an error flag.
      if (m_tx.size() < I2C_FIFO_DEPTH) m_tx.push_back(std::uint8_t(v));
      break;
    case SIM_REG(I2cRegs, ulI2c_irqmsk): m_irqmsk = v & 3u; break;
    // Writing a 1 clears that flag; zeros leave theirs pending.
    case SIM_REG(I2cRegs, ulI2c_irqsr): m_irq &= ~v; break;
    default: UnknownWrite(off); break;
  }
}

// The bus transaction happens at once in the device; the unit reports it
// done after the bits it took, and stays busy until then.
void NetxI2c::Run(std::uint32_t cmd) {
  ++commands;
  // A refused command raises its error at once and leaves the NAK state, the busy time and the
  // running command's own completion as they were.
  if (!(m_mcr & I2C_MCR_EN) || m_sched.Now() < m_busyUntil) {
    m_irq |= I2C_IRQ_CMD_ERR;
    return;
  }
  // The field holds the count less one: 0 means 1 byte, 15 means 16.
  const std::uint32_t n = ((cmd >> I2C_CMD_TSIZE_SHIFT) & 0xFu) + 1;
  const std::uint8_t addrByte = std::uint8_t((m_scr & 0x7F) << 1);
  bool ok = true;
  std::uint32_t bits = 0;
  switch (cmd & 0xFu) {
    case I2C_CMD_START:
      ok = m_dev.Start(std::uint8_t(addrByte | ((cmd & I2C_CMD_READ) ? 1 : 0)));
      bits = 10;
      break;
    case I2C_CMD_CONTINUE:
      for (std::uint32_t i = 0; i < n && ok; ++i) {
        if (cmd & I2C_CMD_READ) {
          m_rx.push_back(m_dev.ReadByte());
        } else {
          // Running dry ends the command with an error, but the bytes already sent have reached
          // the device.
          if (m_tx.empty()) {
            ok = false;
            break;
          }
          ok = m_dev.WriteByte(m_tx.front());
          // The byte leaves the FIFO even if the device refused it; those behind it stay queued.
          m_tx.pop_front();
        }
        bits += 9;
      }
      break;
    case I2C_CMD_STOP:
      m_dev.Stop();
      bits = 2;
      break;
    case I2C_CMD_SHORT_READ:
      // The count is tested first, so a read of more than two bytes never addresses the device.
      // The time covers start, data and stop together: 12 + 9 * 2 = 30 bits for two bytes.
      ok = n <= 2 && m_dev.Start(std::uint8_t(addrByte | 1));
      for (std::uint32_t i = 0; i < n && ok; ++i) m_rx.push_back(m_dev.ReadByte());
      m_dev.Stop();
      bits = 12 + 9 * n;
      break;
    default: ok = false; break;
  }
  // Set for every failed command, an empty transmit FIFO or an unknown code included, and visible
  // before the interrupt flag is.
  m_nak = !ok;
  const Time dt = BitTime() * bits;
  m_busyUntil = m_sched.Now() + dt;
  const std::uint64_t gen = m_gen;
  const std::uint32_t flag = ok ? I2C_IRQ_CMD_OK : I2C_IRQ_CMD_ERR;
  static const EventKind kCommandDone("netx i2c command");
  // An unknown command has taken no bits, so its error event is due at the current time.
  m_sched.After(
      dt,
      [this, gen, flag] {
        if (gen == m_gen) m_irq |= flag;
      },
      kCommandDone);
}

}  // namespace sim
