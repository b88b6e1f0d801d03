// netX 51 SPI unit and DMA controller, as records of platform::Reg32.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

// ---- SPI unit ----
constexpr UNS32 NX51_SPI_BASE = 0x1019'1000u;

// ulSpi_cr0: bits 0-3 frame size - 1, bit 6 clock polarity, bit 7 clock phase,
// bits 8-19 sck_muladd: the serial clock is sck_muladd x 100 MHz / 4096.
constexpr UNS32 SPI_CR0_DATASIZE_MASK = 0xFu;
constexpr UNS32 SPI_CR0_SPO = 1u << 6;
constexpr UNS32 SPI_CR0_SPH = 1u << 7;
constexpr UNS32 SPI_CR0_MULADD_SHIFT = 8u;
constexpr UNS32 SPI_CR0_MULADD_MASK = 0xFFFu << SPI_CR0_MULADD_SHIFT;
// ulSpi_cr1: bit 1 unit enable, bit 2 slave mode, bits 8-10 chip-select outputs,
// bit 11 chip selects driven by bits 8-10, bits 16-19 / 24-27 FIFO watermarks,
// bit 20 / 28 clear the transmit / receive FIFO.
constexpr UNS32 SPI_CR1_SSE = 1u << 1;
constexpr UNS32 SPI_CR1_MS = 1u << 2;
constexpr UNS32 SPI_CR1_FSS_SHIFT = 8u;
constexpr UNS32 SPI_CR1_FSS_MASK = 7u << SPI_CR1_FSS_SHIFT;
constexpr UNS32 SPI_CR1_FSS_STATIC = 1u << 11;
constexpr UNS32 SPI_CR1_TX_FIFO_CLR = 1u << 20;
constexpr UNS32 SPI_CR1_RX_FIFO_CLR = 1u << 28;
// ulSpi_sr
constexpr UNS32 SPI_SR_TFE = 1u << 0;  // transmit FIFO empty
constexpr UNS32 SPI_SR_TNF = 1u << 1;  // transmit FIFO not full
constexpr UNS32 SPI_SR_RNE = 1u << 2;  // receive FIFO not empty
constexpr UNS32 SPI_SR_BSY = 1u << 4;  // frames being shifted
// ulSpi_dmacr
constexpr UNS32 SPI_DMACR_RX = 1u << 0;
constexpr UNS32 SPI_DMACR_TX = 1u << 1;
constexpr UNS32 SPI_FIFO_DEPTH = 16;

struct NX51_SPI_AREA_T {
  Reg32 ulSpi_cr0;    // 0x00
  Reg32 ulSpi_cr1;    // 0x04
  Reg32 ulSpi_dr;     // 0x08
  Reg32 ulSpi_sr;     // 0x0C
  Reg32 ulSpi_cpsr;   // 0x10
  Reg32 ulSpi_imsc;   // 0x14
  Reg32 ulSpi_ris;    // 0x18
  Reg32 ulSpi_mis;    // 0x1C
  Reg32 ulSpi_icr;    // 0x20
  Reg32 ulSpi_dmacr;  // 0x24
};
static_assert(sizeof(NX51_SPI_AREA_T) == 0x28);
inline NX51_SPI_AREA_T* Spi() { return platform::Periph<NX51_SPI_BASE, NX51_SPI_AREA_T>(); }
// The second SPI unit (the FPGA's configuration flash), the same registers.
constexpr UNS32 NX51_SPI0_BASE = 0x1014'0800u;
inline NX51_SPI_AREA_T* Spi0() { return platform::Periph<NX51_SPI0_BASE, NX51_SPI_AREA_T>(); }
constexpr UNS32 NX51_SPI_DR_ADDRESS = NX51_SPI_BASE + 0x08;

// ---- DMA controller ----
constexpr UNS32 NX51_DMAC_BASE = 0x1019'1400u;
constexpr UNS32 NX51_DMAC_CHANNELS = 8;
constexpr UNS32 NX51_IRQ_DMA = 27;

// Peripheral request numbers.
constexpr UNS32 DMAC_PERIPH_SPI_RX = 0;
constexpr UNS32 DMAC_PERIPH_SPI_TX = 1;

// ulDmac_chctrl: bits 0-11 transfer size (items), bits 12-14 / 15-17 burst sizes,
// bits 18-20 / 21-23 source / destination width (0 = 8 bit, 1 = 16, 2 = 32),
// bit 26 source increment, bit 27 destination increment, bit 31 terminal-count interrupt.
constexpr UNS32 DMAC_CHCTRL_SIZE_MASK = 0xFFFu;
constexpr UNS32 DMAC_CHCTRL_SWIDTH_SHIFT = 18u;
constexpr UNS32 DMAC_CHCTRL_DWIDTH_SHIFT = 21u;
constexpr UNS32 DMAC_CHCTRL_SI = 1u << 26;
constexpr UNS32 DMAC_CHCTRL_DI = 1u << 27;
constexpr UNS32 DMAC_CHCTRL_I = 1u << 31;
// ulDmac_chcfg: bit 0 enable, bits 1-4 source peripheral, bits 6-9 destination
// peripheral, bits 11-13 flow (1 memory to peripheral, 2 peripheral to memory),
// bit 15 terminal-count interrupt not masked, bit 17 active (read), bit 18 halt.
constexpr UNS32 DMAC_CHCFG_E = 1u << 0;
constexpr UNS32 DMAC_CHCFG_SRCPER_SHIFT = 1u;
constexpr UNS32 DMAC_CHCFG_DESTPER_SHIFT = 6u;
constexpr UNS32 DMAC_CHCFG_FLOW_SHIFT = 11u;
constexpr UNS32 DMAC_FLOW_M2P = 1u;
constexpr UNS32 DMAC_FLOW_P2M = 2u;
constexpr UNS32 DMAC_CHCFG_ITC = 1u << 15;
constexpr UNS32 DMAC_CHCFG_ACTIVE = 1u << 17;
constexpr UNS32 DMAC_CONFIG_ENABLE = 1u << 0;

struct NX51_DMAC_CH_AREA_T {
  Reg32 ulDmac_chsrc_ad;   // 0x00
  Reg32 ulDmac_chdest_ad;  // 0x04
  Reg32 ulDmac_chlink;     // 0x08
  Reg32 ulDmac_chctrl;     // 0x0C
  Reg32 ulDmac_chcfg;      // 0x10
  Reg32 aulReserved[3];
};
static_assert(sizeof(NX51_DMAC_CH_AREA_T) == 0x20);

struct NX51_DMAC_AREA_T {
  Reg32 ulDmac_int_status;        // 0x000
  Reg32 ulDmac_inttc_status;      // 0x004
  Reg32 ulDmac_inttc_clear;       // 0x008
  Reg32 ulDmac_interr_status;     // 0x00C
  Reg32 ulDmac_interr_clear;      // 0x010
  Reg32 ulDmac_rawinttc_status;   // 0x014
  Reg32 ulDmac_rawinterr_status;  // 0x018
  Reg32 ulDmac_enabled_channel;   // 0x01C
  Reg32 aulReserved0[4];
  Reg32 ulDmac_config;  // 0x030
  Reg32 aulReserved1[51];
  NX51_DMAC_CH_AREA_T asCh[NX51_DMAC_CHANNELS];  // 0x100
};
static_assert(sizeof(NX51_DMAC_AREA_T) == 0x200);
inline NX51_DMAC_AREA_T* Dmac() { return platform::Periph<NX51_DMAC_BASE, NX51_DMAC_AREA_T>(); }

}  // namespace netx51
