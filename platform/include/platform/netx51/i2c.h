// netX 51 I2C master unit, as sysfw uses it for the parameter EEPROM.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

constexpr UNS32 NX51_I2C_BASE = 0x1018'0400u;

// ulI2c_mcr
constexpr UNS32 I2C_MCR_EN = 1u << 0;    // master enabled
constexpr UNS32 I2C_MCR_MODE_SHIFT = 1;  // speed mode 0..7 (3: 400 kHz)
constexpr UNS32 I2C_MCR_MODE_MASK = 7u << 1;
constexpr UNS32 I2C_MCR_FIFO_CLR = 1u << 4;  // clears both FIFOs (reads as 0)
// ulI2c_cmd
constexpr UNS32 I2C_CMD_START = 1;            // (repeated) start, slave address, direction
constexpr UNS32 I2C_CMD_CONTINUE = 2;         // TSIZE+1 data bytes
constexpr UNS32 I2C_CMD_STOP = 3;             // stop condition
constexpr UNS32 I2C_CMD_SHORT_READ = 4;       // start, address, TSIZE+1 (1 or 2) bytes read, stop
constexpr UNS32 I2C_CMD_READ = 1u << 8;       // direction of START: read
constexpr UNS32 I2C_CMD_NACK_LAST = 1u << 9;  // a read acknowledges every byte but the last
constexpr UNS32 I2C_CMD_TSIZE_SHIFT = 16;     // bytes - 1, 0..15
// ulI2c_sr
constexpr UNS32 I2C_SR_TX_FILL_MASK = 0x1Fu;
constexpr UNS32 I2C_SR_RX_FILL_SHIFT = 8;
constexpr UNS32 I2C_SR_RX_FILL_MASK = 0x1Fu << 8;
constexpr UNS32 I2C_SR_BUSY = 1u << 16;
constexpr UNS32 I2C_SR_NAK = 1u << 17;  // the last byte or address was not acknowledged
// ulI2c_irqsr / ulI2c_irqmsk (write 1 to clear)
constexpr UNS32 I2C_IRQ_CMD_OK = 1u << 0;
constexpr UNS32 I2C_IRQ_CMD_ERR = 1u << 1;
constexpr UNS32 I2C_FIFO_DEPTH = 16;

struct NX51_I2C_AREA_T {
  Reg32 ulI2c_mcr;       // 0x00
  Reg32 ulI2c_scr;       // 0x04 slave address (7 bits)
  Reg32 ulI2c_cmd;       // 0x08
  Reg32 ulI2c_mdr;       // 0x0C FIFO: write queues a byte to send, read takes a received byte
  Reg32 ulI2c_sr;        // 0x10
  Reg32 ulI2c_irqmsk;    // 0x14
  Reg32 ulI2c_irqsr;     // 0x18 raw
  Reg32 ulI2c_irqmsked;  // 0x1C
};
static_assert(sizeof(NX51_I2C_AREA_T) == 0x20);

inline NX51_I2C_AREA_T* I2c() { return platform::Periph<NX51_I2C_BASE, NX51_I2C_AREA_T>(); }

}  // namespace netx51
