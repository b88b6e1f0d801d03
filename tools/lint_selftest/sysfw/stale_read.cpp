// A stale character dropped by a discarded read, and its sound form.
void DropStale(UsartRegs* u) {
  (void)u->DR;
  static_cast<void>(static_cast<UNS32>(u->DR));
}
