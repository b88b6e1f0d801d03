// The word's guard: its read-modify-write passes here.
void Set(UNS32 ulBits) {
  const UNS32 ulSaved = netx51::NX51_IrqFiqLock();
  stApi.ulStatusInt |= ulBits;
  netx51::NX51_IrqFiqRestore(ulSaved);
}
