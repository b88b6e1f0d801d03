// The netX 51 chip of the board: its core, address space, clock, the GPIO
// block, the exception-vector words and the rcX kernel model.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/netx51/regs.h"
#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/time.h"
#include "sim/ecat/esc.h"
#include "sim/netx/gpio.h"
#include "sim/netx/rcx_kernel.h"
#include "sim/netx/secmem.h"
#include "sim/netx/usbio.h"
#include "sim/netx/spi.h"
#include "sim/netx/sysctrl.h"
#include "sim/netx/uart_port.h"
#include "sim/netx/varan_client.h"

namespace sim {

class NetxChip {
 public:
  NetxChip(Scheduler& s, std::string image, std::int32_t ppm = 0);
  ~NetxChip();

  // Power-on (or chip reset): the program's globals return to their power-on
  // values, the models reset, and the core starts at entry after delay.
  void PowerOn(std::function<void()> entry, Time delay = 0);
  // Restart of the program without a chip reset (the firmware branches to its
  // entry): globals start again from their initial values, the kernel starts
  // anew, the peripheral models keep their state.
  void RequestRestart(Time delay = Us(5));
  std::uint64_t restarts = 0;
  // Chip reset from the reset-control register: as a power-on, but the board
  // around the chip keeps running.
  void ChipReset(Time delay = Us(10));
  std::uint64_t chipResets = 0;

  // The FIQ enters at word 7 of the vectors; "ldr pc, [pc, #0x18]" there
  // loads the handler's address from word 15.
  static constexpr std::uint32_t kFiqVector = SIM_REG(netx51::NX51_VECTOR_AREA_T, aulWord[7]);
  static constexpr std::uint32_t kFiqLiteral = SIM_REG(netx51::NX51_VECTOR_AREA_T, aulWord[15]);

  Scheduler& sched;
  std::string image;
  Clock clock;  // 100 MHz system clock
  NetxCpu cpu;
  Bus bus;
  NetxGpio gpio;
  RamDevice vectors{sizeof(netx51::NX51_VECTOR_AREA_T)};  // the exception vectors
  NetxAsicCtrl asic;
  NetxMmio mmio;
  NetxHifPio hifPio;
  NetxSqiPio sqiPio;
  NetxUart uart2;
  // UART0: the control processor's bootloader line (MMIO 16/17), wired by the board.
  NetxUartPort uart0;
  NetxVic vic;
  NetxSpi spi;
  NetxDmac dmac;
  // The second SPI unit (no DMA): the FPGA's configuration flash, wired by the board.
  NetxSpi spi0;
  // Kept over power-on and resets (the board loads and saves it).
  NetxSecurityMemory secmem;
  // The files of the volume "SYSVOLUME" that the firmware reads (the
  // board puts a state folder's settings files here).
  std::map<std::string, std::vector<std::uint8_t>> volumeFiles;
  // The USB serial port of the kernel UART "USBIO" (the tool's side is the board's).
  NetxSerialPort usbio;
  // The EtherCAT slave controller (its port is the board's EtherCAT socket).
  std::unique_ptr<EscModel> esc;
  // The VARAN client unit (the manager's side is the board's VARAN peer).
  std::unique_ptr<VaranClientModel> varan;
  std::unique_ptr<RcxKernel> kernel;
  std::uint64_t powerOns = 0;

 private:
  void Start(Time delay);
  std::function<void()> m_entry;
};

}  // namespace sim
