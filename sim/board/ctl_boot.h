// How the control processor starts on the board: its reset line is the
// netX's reset output (bit 25 of the reset-control register, set = held in
// reset), its boot pins BOOT0 and BOOT1 are the netX's host-interface PIO 66
// and 67, sampled when the reset is released. BOOT0 low boots the main
// flash, which starts ctlfw only when the flash holds a plausible vector
// table; BOOT0 high with BOOT1 low starts the ROM bootloader on USART1
// (PA9/PA10); anything else (SRAM boot) runs nothing of this board.
// The flash (ctl_flash.bin, ctl_option_bytes.bin) is kept in the state folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/parts/ctl_flash.h"
#include "sim/core/scheduler.h"
#include "sim/netx/sysctrl.h"
#include "sim/netx/uart_port.h"
#include "sim/stm32/chip.h"
#include "sim/stm32/flash_memory.h"
#include "sim/stm32/rom_bootloader.h"

namespace sim {

class CtlBootWiring {
 public:
  // The reset line's bit in the netX reset-control register, the boot pins.
  static constexpr std::uint32_t kResetLine = 1u << 25;
  static constexpr int kBoot0Pio = 66, kBoot1Pio = 67;

  enum class Mode { kFlash, kSystemMemory, kSram, kNoProgram, kInReset };
  static const char* ModeText(Mode m);

  // startProgram starts the program of the flash (ctlfw's vector table).
  CtlBootWiring(Scheduler& s, Stm32Chip& stm, NetxHifPio& pio, std::function<void()> startProgram,
                const std::string& stateDir, bool factoryNew);
  // The netX wrote its reset-control register.
  void ResetControl(std::uint32_t value);
  // The reset held from outside (a fault injected, the power removed): the
  // netX's release no longer starts the chip until the next power-on.
  void HoldFromOutside();
  // Power-on: the control processor starts as its boot pins say (pulled
  // low until the netX drives them) once its reset line is released; the
  // netX holds it in reset from its own reset until its program releases it.
  void PowerOn();
  // The bootloader's transmitter (USART1 TX); set by ConnectUart, or by a
  // test that talks to the bootloader directly.
  std::function<void(std::uint8_t)> onBootloaderSend;
  // USART1 (PA9 TX, PA10 RX) wired to the netX's UART0 while MMIO 16 carries
  // its receive and MMIO 17 its transmit signal. The bootloader takes the
  // netX's baud rate from the sync character; a character of another format
  // than 8E1 reaches it with an error, as does one of its answers that the
  // netX receives in another format.
  void ConnectUart(NetxUartPort& uart, const NetxMmio& mmio);
  bool UartRouted() const;
  std::uint64_t wireToBootloader = 0, wireToNetx = 0;

  Mode mode() const { return m_mode; }
  // Why a flash boot ran nothing ("" when it ran ctlfw).
  const std::string& NoProgramReason() const { return m_noProgram; }
  // The version word behind the vector table in the flash.
  std::uint32_t VersionWord() const;

  Stm32FlashMemory& flash;  // the chip's main flash
  CtlFlashStore store;
  Stm32RomBootloader bootloader;
  std::uint64_t resetPulses = 0, flashBoots = 0, bootloaderStarts = 0;

 private:
  void Release();
  void BootFlash();
  Scheduler& m_sched;
  Stm32Chip& m_stm;
  NetxHifPio& m_pio;
  std::function<void()> m_startProgram;
  Mode m_mode = Mode::kInReset;
  NetxUartPort* m_uart = nullptr;
  const NetxMmio* m_mmio = nullptr;
  UartFormat m_hostFormat;  // the format of the netX's last character
  Time m_txFreeAt = 0;      // the bootloader's transmitter is busy until then
  bool m_held = false;
  bool m_outsideHold = false;
  std::string m_noProgram;
};

}  // namespace sim
