#include "src/MechIdent.h"

#include "src/Parameter.h"

namespace ctlfw {

constinit AdapKtItem AdapKt = {};

namespace {

bool SynchronousMode() {
  const UNS16 n = stParameter.uwId32953 & 0xF0;
  return n == 0x10 || n == 0x40;
}

SGN64 NominalKt() {
  const ST_PARAMETER& p = stParameter;
  return p.uwId111 == 0 ? 0 : static_cast<SGN64>(p.uwId32771) * 102400 / p.uwId111;
}

}  // namespace

void MechData() {}
void MechAdapt() {}
void MechAdaptInit() {}

void KtAdapInit() {
  const ST_PARAMETER& p = stParameter;
  AdapKtItem& a = AdapKt;
  a = {};
  if (!SynchronousMode()) return;
  a.sllKt = NominalKt();
  a.sla = p.uwId34233 == 0 ? 0 : static_cast<SGN32>(static_cast<FLOAT64>(p.uwId34233) * p.ulId110 * -0.0179);
  a.slb = static_cast<SGN32>(PowerUnitWord(21) * 316.517);
  a.uwKScale = 1000;
}

void KtAdap(SGN16 swUq, SGN16 swIq, SGN32 slN) {
  AdapKtItem& a = AdapKt;
  if (slN > 500000 || slN < -500000) {
    // The resistive drop with the current's own sign: braking or turning
    // backwards it adds to the voltage the EMF is read from.
    a.sllKt = static_cast<SGN64>(swUq) * a.slb / slN + static_cast<SGN64>(a.sla) * swIq / slN;
  } else {
    a.sllKt = NominalKt();
  }
  FormalPar.ulId34119 = static_cast<UNS32>((a.sllKt * a.uwKScale) >> 10);
}

}  // namespace ctlfw
