// The parameter EEPROM model: what a bench would see of a 24C512 on the bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/netx51/i2c.h"
#include "sim/i2c/eeprom.h"
#include "sim/i2c/netx_i2c.h"

using namespace sim;

namespace {

struct Fixture {
  Scheduler s;
  I2cEeprom dev{s};
  bool Write(std::uint32_t addr, std::initializer_list<std::uint8_t> data) {
    if (!dev.Start(0xA0)) return false;
    dev.WriteByte(std::uint8_t(addr >> 8));
    dev.WriteByte(std::uint8_t(addr));
    for (auto b : data) dev.WriteByte(b);
    dev.Stop();
    return true;
  }
  std::vector<std::uint8_t> Read(std::uint32_t addr, int n) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(dev.Start(0xA0));
    dev.WriteByte(std::uint8_t(addr >> 8));
    dev.WriteByte(std::uint8_t(addr));
    EXPECT_TRUE(dev.Start(0xA1));
    for (int i = 0; i < n; ++i) out.push_back(dev.ReadByte());
    dev.Stop();
    return out;
  }
};

}  // namespace

TEST(EepromModel, ErasedAndWriteCycle) {
  Fixture f;
  EXPECT_EQ(f.Read(0x1234, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  ASSERT_TRUE(f.Write(0x0010, {1, 2, 3}));
  // During the write cycle the device does not acknowledge its address.
  EXPECT_FALSE(f.dev.Start(0xA0));
  f.s.RunFor(Ms(4));
  EXPECT_FALSE(f.dev.Start(0xA0));
  f.s.RunFor(Ms(1));
  EXPECT_EQ(f.Read(0x0010, 4), (std::vector<std::uint8_t>{1, 2, 3, 0xFF}));
  // A read alone (address set, no data) starts no write cycle.
  EXPECT_TRUE(f.dev.Start(0xA0));
}

TEST(EepromModel, PageRollOver) {
  Fixture f;
  // Three bytes from the last two cells of a 128-byte page: the third wraps to the page start.
  ASSERT_TRUE(f.Write(0x007E, {0xA, 0xB, 0xC}));
  f.s.RunFor(Ms(5));
  EXPECT_EQ(f.Read(0x007E, 3), (std::vector<std::uint8_t>{0xA, 0xB, 0xFF}));
  f.s.RunFor(Ms(5));
  EXPECT_EQ(f.Read(0x0000, 1), (std::vector<std::uint8_t>{0xC}));
}

TEST(EepromModel, InjectedNaksAndOtherAddresses) {
  Fixture f;
  f.dev.InjectNaks(2);
  EXPECT_FALSE(f.dev.Start(0xA0));
  EXPECT_FALSE(f.dev.Start(0xA0));
  EXPECT_TRUE(f.dev.Start(0xA0));
  f.dev.Stop();
  EXPECT_FALSE(f.dev.Start(0xA2));  // another slave address
}

TEST(EepromModel, KeptInItsFile) {
  const std::string path = (std::filesystem::temp_directory_path() / "eeprom_model_test.bin").string();
  std::remove(path.c_str());
  {
    Fixture f;
    f.dev.Load(path);  // no file: a new device
    EXPECT_EQ(f.dev.Cells()[0], 0xFF);
    ASSERT_TRUE(f.Write(0x2000, {0x55}));
    f.dev.Save(path);
  }
  Fixture g;
  g.dev.Load(path);
  EXPECT_EQ(g.dev.Cells()[0x2000], 0x55);
  EXPECT_EQ(g.dev.Cells()[0x2001], 0xFF);
  std::remove(path.c_str());
}

TEST(EepromModel, MasterUnitTakesBusTime) {
  using namespace netx51;
  using I2cRegs = NX51_I2C_AREA_T;
  Fixture f;
  NetxI2c unit(f.s, f.dev);
  unit.Write(SIM_REG(I2cRegs, ulI2c_mcr), I2C_MCR_EN | (3u << I2C_MCR_MODE_SHIFT) | I2C_MCR_FIFO_CLR);
  unit.Write(SIM_REG(I2cRegs, ulI2c_scr), 0x50);
  unit.Write(SIM_REG(I2cRegs, ulI2c_cmd), I2C_CMD_START);
  EXPECT_EQ(unit.Read(SIM_REG(I2cRegs, ulI2c_irqsr)), 0u);
  EXPECT_TRUE(unit.Read(SIM_REG(I2cRegs, ulI2c_sr)) & I2C_SR_BUSY);
  f.s.RunFor(Us(25));  // 10 bits at 400 kHz
  EXPECT_EQ(unit.Read(SIM_REG(I2cRegs, ulI2c_irqsr)), I2C_IRQ_CMD_OK);
  unit.Write(SIM_REG(I2cRegs, ulI2c_irqsr), I2C_IRQ_CMD_OK);
  unit.Write(SIM_REG(I2cRegs, ulI2c_cmd), I2C_CMD_STOP);
  f.s.RunFor(Us(10));
  // The device in its write cycle: the start is not acknowledged.
  f.Write(0x0000, {7});
  unit.Write(SIM_REG(I2cRegs, ulI2c_irqsr), 3);
  unit.Write(SIM_REG(I2cRegs, ulI2c_cmd), I2C_CMD_START);
  f.s.RunFor(Us(25));
  EXPECT_EQ(unit.Read(SIM_REG(I2cRegs, ulI2c_irqsr)), I2C_IRQ_CMD_ERR);
  EXPECT_TRUE(unit.Read(SIM_REG(I2cRegs, ulI2c_sr)) & I2C_SR_NAK);
}
