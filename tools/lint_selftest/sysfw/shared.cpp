// A word two priorities change, outside its guard: each broken form one
// finding; a read, a whole-word store, a const pointer and the guard pass.
void Change() {
  stApi.ulStatusInt |= 0x4000;
  stApi.ulStatusInt = stApi.ulStatusInt & ~0x80u;
  ++stApi.ulStatusInt;
  UNS32* pul = &stApi.ulStatusInt;
  pstRt -> ulControl &= ~CMD_EF;
  if (stApi.ulStatusInt & 0x2000) stApi.ulStatusInt = 0;
  const UNS32* pulRead = &stApi.ulStatusInt;
  Set(0x4000);
  ulOther |= stApi.ulStatusInt;
}
UNS32& Alias() { return stApi.ulStatusInt; }
