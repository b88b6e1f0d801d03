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
// A bare member through any record or pointer: the record's word, not a
// local of the same name.
void Flags(ST_F& f, ST_F* pf) {
  f.uwFlags |= 1;
  pf->uwFlags = pf->uwFlags & ~2;
  UNS16 uwFlags = f.uwFlags;
  uwFlags |= 4;
  f.uwFlags = uwFlags;
}
