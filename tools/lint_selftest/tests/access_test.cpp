// A test that writes a register by number: one finding; memory accesses of bytes pass.
TEST(Model, Access) {
  tim4.Write(0x2C, 1000);
  eeprom.Write(0x0010, {1, 2, 3});
  EXPECT_EQ(eeprom.Read(0x0010, 1), 1);
}
