/*
 * Builds the chip from its models, places them on the bus and brings the program up at different
 * depths. PowerOn resets the peripherals, the program's globals and the kernel; ChipReset does the
 * same later with the entry already stored; RequestRestart renews only the globals, the interrupt
 * controller and the kernel. All of them halt the core first and end in Start, which drops the old
 * contexts and schedules a new boot context at the entry.
 */
#include "sim/netx/chip.h"

#include "platform/netx51/asic.h"
#include "platform/netx51/regs.h"
#include "platform/netx51/spi.h"
#include "platform/netx51/uart.h"
#include "sim/core/image.h"

namespace sim {

namespace {
constexpr int kEscSync0Gpio = 29;
}

// Members are built in the order the header declares them, so the core and clock exist before the
// models given references to them, and spi before dmac. Keep that order when adding a member.
NetxChip::NetxChip(Scheduler& s, std::string imageName, std::int32_t ppm)
    : sched(s),
      image(std::move(imageName)),
      clock(100'000'000, ppm),
      cpu(s, "netx"),
      bus(cpu),
      gpio(s, cpu, clock),
      uart2(cpu, netx51::NX51_IRQ_UART2),
      uart0(s),
      vic(cpu),
      spi(s, clock),
      dmac(cpu, spi),
      spi0(s, clock),
      usbio(s) {
  cpu.SetBus(&bus);
  cpu.chip = this;
  vectors.holdsAddresses = true;  // the FIQ's handler
  bus.Map(netx51::NX51_VECTOR_BASE, sizeof(netx51::NX51_VECTOR_AREA_T), &vectors, "vectors");
  bus.Map(netx51::NX51_GPIO_BASE, sizeof(netx51::NX51_GPIO_AREA_T), &gpio, "gpio");
  bus.Map(netx51::NX51_ASIC_CTRL_BASE, sizeof(netx51::NX51_ASIC_CTRL_AREA_T), &asic, "asic_ctrl");
  bus.Map(netx51::NX51_UART0_BASE, sizeof(netx51::NX51_UARTX_AREA_T), &uart0, "uart0");
  bus.Map(netx51::NX51_MMIO_CTRL_BASE, sizeof(netx51::NX51_MMIO_CTRL_AREA_T), &mmio, "mmio_ctrl");
  bus.Map(netx51::NX51_HIF_IO_CTRL_BASE, sizeof(netx51::NX51_HIF_IO_CTRL_AREA_T), &hifPio, "hif_io_ctrl");
  bus.Map(netx51::NX51_SQI_BASE, sizeof(netx51::NX51_SQI_AREA_T), &sqiPio, "sqi");
  bus.Map(netx51::NX51_UART2_BASE, sizeof(netx51::NX51_UART_AREA_T), &uart2, "uart2");
  bus.Map(netx51::NX51_VIC_BASE, sizeof(netx51::NX51_VIC_AREA_T), &vic, "vic");
  // The two units refer to each other: dmac took spi in its constructor, so the way back can only
  // be set afterwards.
  spi.dmac = &dmac;
  bus.Map(netx51::NX51_SPI_BASE, sizeof(netx51::NX51_SPI_AREA_T), &spi, "spi");
  bus.Map(netx51::NX51_DMAC_BASE, sizeof(netx51::NX51_DMAC_AREA_T), &dmac, "dmac");
  bus.Map(netx51::NX51_SPI0_BASE, sizeof(netx51::NX51_SPI_AREA_T), &spi0, "spi0");
  esc = std::make_unique<EscModel>(s, cpu, ppm);
  esc->MapOn(bus);
  // The controller's SYNC0 output is wired to GPIO 29, the bus sync latch.
  esc->onSync0 = [this](bool level) { gpio.SetInput(kEscSync0Gpio, level); };
  varan = std::make_unique<VaranClientModel>(cpu);
  varan->MapOn(bus);
  // The VARAN client's sync output 0 drives the same bus sync latch.
  varan->onSyncOut0 = [this](bool level) { gpio.SetInput(kEscSync0Gpio, level); };
  // ChipReset only schedules the reset, so the core is parked here to keep the program that asked
  // for it from running on.
  asic.onChipReset = [this] {
    ChipReset();
    cpu.Park();
  };
  // The FIQ enters at word 7; with the instruction "ldr pc, [pc, #0x18]" there
  // it continues at the address held in word 15.
  cpu.SetFiqHandler([this] {
    // The ARM pc reads 8 ahead: word 7 is at 0x1C, and 0x1C + 8 + 0x18 = 0x3C is word 15. Without
    // that instruction, or with a zero address, the FIQ does nothing. The word is called as a host
    // function, so handlers must lie at addresses that fit 32 bits.
    if (vectors.Word(kFiqVector) != netx51::NX51_ARM_LDR_PC_PC18) return;
    std::uint32_t target = vectors.Word(kFiqLiteral);
    if (target) reinterpret_cast<void (*)()>(target)();
  });
}

NetxChip::~NetxChip() = default;

void NetxChip::PowerOn(std::function<void()> entry, Time delay) {
  ++powerOns;
  cpu.SetHalted(true);
  RestoreImage(image);
  gpio.Reset();
  vectors.Fill(0);
  asic.Reset();
  mmio.Reset();
  hifPio.Reset();
  sqiPio.Reset();
  uart2.Reset();
  uart0.Reset();
  usbio.Enable(false);
  usbio.ResetPort();
  spi.Reset();
  spi0.Reset();
  dmac.Reset();
  esc->Reset();
  varan->Reset();
  // Cleared before the new kernel is built, so that anything its constructor hooks up here is
  // kept.
  cpu.onReturnToTask = nullptr;
  kernel = std::make_unique<RcxKernel>(cpu, gpio);
  // A new kernel knows none of the chip's stores, so these pointers must be set each time before
  // the entry runs. The security memory and volume files are not reset here.
  kernel->secmem = &secmem;
  kernel->volumeFiles = &volumeFiles;
  kernel->usbio = &usbio;
  cpu.ResetController();
  cpu.SetMasks(false, false);
  cpu.SetHalted(false);
  m_entry = std::move(entry);
  Start(delay);
}

void NetxChip::RequestRestart(Time delay) {
  cpu.SetHalted(true);
  // The old kernel is replaced in a later event, not under the program that may be making this
  // call.
  sched.After(delay, [this] {
    ++restarts;
    RestoreImage(image);
    cpu.onReturnToTask = nullptr;
    cpu.ResetController();
    kernel = std::make_unique<RcxKernel>(cpu, gpio);
    kernel->secmem = &secmem;
    kernel->volumeFiles = &volumeFiles;
    kernel->usbio = &usbio;
    cpu.SetMasks(false, false);
    cpu.SetHalted(false);
    Start(0);
  });
}

void NetxChip::ChipReset(Time delay) {
  cpu.SetHalted(true);
  sched.After(delay, [this] {
    ++chipResets;
    // The entry is passed as a copy and stored again. PowerOn also counts this reset in powerOns.
    PowerOn(m_entry);
  });
}

void NetxChip::Start(Time delay) {
  // The contexts of the program before (its boot and its tasks) run no more.
  cpu.ReleaseContexts();
  // The sum grows with every start, so names do not repeat: boot1 at power-on, boot2 after a
  // restart, boot3 after a chip reset.
  Context* boot = cpu.NewContext("boot" + std::to_string(powerOns + restarts), [this] {
    m_entry();
    // An entry that returns leaves the core parked.
    cpu.Park();
  });
  cpu.SetRunning(boot);
  sched.Start(boot, sched.Now() + delay);
}

}  // namespace sim
