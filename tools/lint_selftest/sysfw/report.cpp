// An error report with a numeric source and class: two findings; named ones pass.
void Report() {
  QDX_SetError(13, 175, 0x20, 0, 0, 0, 0);
  QDX_SetError(ERR_SRC_BAV, 175, KONFIG_FEHLER, 0, 0, 0, 0);
}
