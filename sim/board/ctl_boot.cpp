/*
 * Decides what the control processor runs each time its reset is let go, and carries the ROM
 * bootloader's serial characters to and from the netX. Register writes, power-on and the
 * bootloader's own restart request lead to Release, which reads the boot pins and either tries the
 * flash or keeps the chip model in reset. The resulting mode is shared state: the serial path
 * feeds the bootloader only in system memory mode. That path stays closed until ConnectUart has
 * supplied the UART and the pin multiplexer.
 */
#include "sim/board/ctl_boot.h"

#include <algorithm>
#include <cstdio>

#include "platform/netx51/uart.h"

#include "sim/board/board.h"

namespace sim {

const char* CtlBootWiring::ModeText(Mode m) {
  switch (m) {
    case Mode::kFlash: return "flash";
    case Mode::kSystemMemory: return "system memory (bootloader)";
    case Mode::kSram: return "SRAM";
    case Mode::kNoProgram: return "flash, no program";
    case Mode::kInReset: return "held in reset";
  }
  return "";
}

// The bootloader's callbacks use members initialised after it, such as m_sched, so they may run
// only once construction is complete.
CtlBootWiring::CtlBootWiring(Scheduler& s, Stm32Chip& stm, NetxHifPio& pio, std::function<void()> startProgram,
                             const std::string& stateDir, bool factoryNew)
    : flash(stm.mainFlash),
      store(flash, stateDir, factoryNew),
      bootloader(flash, {[this](std::uint8_t c) {
                           if (onBootloaderSend) onBootloaderSend(c);
                         },
                         [this](Time dt, std::function<void()> fn) { m_sched.After(dt, std::move(fn)); },
                         [this](std::uint32_t addr) {
                           // Go: the program at the flash's start takes over when its table is plausible.
                           if (addr == Stm32FlashMemory::kBase) BootFlash();
                         },
                         [this] { Release(); }}),
      m_sched(s),
      m_stm(stm),
      m_pio(pio),
      m_startProgram(std::move(startProgram)) {}

// Both pins must carry UART0 at once; only the low byte of each pin's configuration selects the
// signal.
bool CtlBootWiring::UartRouted() const {
  return m_mmio && (m_mmio->Cfg(netx51::NX51_MMIO_UART_RX_PIN) & 0xFFu) == netx51::MMIO_SIG_UART_RXD(0) &&
         (m_mmio->Cfg(netx51::NX51_MMIO_UART_TX_PIN) & 0xFFu) == netx51::MMIO_SIG_UART_TXD(0);
}

void CtlBootWiring::ConnectUart(NetxUartPort& uart, const NetxMmio& mmio) {
  m_uart = &uart;
  m_mmio = &mmio;
  uart.onTransmit = [this](std::uint8_t c, const UartFormat& f) {
    if (!UartRouted() || m_mode != Mode::kSystemMemory) return;
    ++wireToBootloader;
    m_hostFormat = f;
    bootloader.Receive(c, !f.Is8E1());
  };
  onBootloaderSend = [this](std::uint8_t c) {
    // The answer goes out at the host's baud rate in 8E1, one character after the other.
    UartFormat f = m_hostFormat;
    f.dataBits = 8;
    f.parity = 2;
    f.stopBits = 1;
    // Characters queue behind m_txFreeAt: three sent at one instant on an idle line arrive after
    // one, two and three character times.
    const Time start = std::max(m_sched.Now(), m_txFreeAt);
    m_txFreeAt = start + f.CharTime();
    m_sched.At(m_txFreeAt, [this, c, f] {
      // Routing is checked on arrival, so a character in flight is dropped if the pins are
      // switched meanwhile.
      if (!UartRouted() || !m_uart) return;
      ++wireToNetx;
      const bool match = m_uart->Format() == UartFormat{f.baudDivisor, 8, 2, 1};
      m_uart->Receive(c, match ? 0u : netx51::UART_DR_PE);
    });
  };
}

std::uint32_t CtlBootWiring::VersionWord() const { return flash.Word(Stm32FlashMemory::kBase + kCtlVersionWordOffset); }

// Leaves m_held alone, so the netX's line is still tracked while Release refuses to start
// anything.
void CtlBootWiring::HoldFromOutside() {
  m_outsideHold = true;
  m_mode = Mode::kInReset;
  bootloader.Reset();
  m_stm.HoldInReset();
}

void CtlBootWiring::PowerOn() {
  m_outsideHold = false;
  if (m_held)
    m_stm.HoldInReset();
  else
    Release();
}

void CtlBootWiring::ResetControl(std::uint32_t value) {
  const bool held = (value & kResetLine) != 0;
  // Only a change of bit 25 acts: 0x02000000 written twice counts one pulse, and a following 0
  // releases the chip.
  if (held == m_held) return;
  m_held = held;
  if (held) {
    ++resetPulses;
    m_mode = Mode::kInReset;
    bootloader.Reset();
    m_stm.HoldInReset();
  } else {
    Release();
  }
}

// Also reached by the bootloader's Go command, without a new look at the boot pins. The mode is
// set before the program starts, which closes the serial path to the bootloader.
void CtlBootWiring::BootFlash() {
  m_noProgram = flash.VectorTableProblem();
  if (!m_noProgram.empty()) {
    m_mode = Mode::kNoProgram;
    m_stm.HoldInReset();
    return;
  }
  m_mode = Mode::kFlash;
  ++flashBoots;
  m_startProgram();
}

// The reset released: BOOT0 and BOOT1 as the netX's pins stand now.
void CtlBootWiring::Release() {
  // PIO 66 is bit 2 and PIO 67 bit 3 of level word 1, since the words start at PIO 32.
  auto pin = [this](int pio) { return (m_pio.Level((pio - 32) / 32) >> ((pio - 32) % 32) & 1u) != 0; };
  const bool boot0 = pin(kBoot0Pio), boot1 = pin(kBoot1Pio);
  bootloader.Reset();
  if (m_outsideHold) return;
  if (!boot0) {
    BootFlash();
  } else if (!boot1) {
    m_mode = Mode::kSystemMemory;
    ++bootloaderStarts;
    m_stm.HoldInReset();  // the program's core is stopped; the bootloader model serves USART1
  } else {
    m_mode = Mode::kSram;
    m_stm.HoldInReset();
  }
}

void Board::ReportCtlBoot(Json& j) {
  const CtlBootWiring& b = *ctlBoot;
  char version[16];
  std::snprintf(version, sizeof version, "0x%08X", b.VersionWord());
  j["mode"] = CtlBootWiring::ModeText(b.mode());
  // The reason comes from the last flash boot attempt and stays through a later bootloader start.
  if (!b.NoProgramReason().empty()) j["no_program"] = b.NoProgramReason();
  j["version_word"] = version;
  j["reset_pulses"] = b.resetPulses;
  j["flash_boots"] = b.flashBoots;
  j["bootloader"] = {{"starts", b.bootloaderStarts},
                     {"commands", b.bootloader.commands},
                     {"refused", b.bootloader.nacks},
                     {"lost", b.bootloader.lost}};
  j["flash"] = {{"erases", b.flash.erases},
                {"programmed_bytes", b.flash.programmedBytes},
                {"read_protected", b.flash.ReadProtected()},
                {"write_protected_sectors", b.flash.WriteProtectedMask()}};
}

}  // namespace sim
