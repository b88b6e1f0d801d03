#include "src/Inbetriebnahme.h"

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {

SGN16 Sat16(SGN32 x) { return static_cast<SGN16>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// The torque display: torque from the displayed torque current, filtered,
// into the status block with the torque-threshold bit.
void TorqueDisplay() {
  ST_MOMENT& m = stMoment;
  const ST_PARAMETER& p = stParameter;
  const SGN32 iq = stGlobDat.swIqAnz;
  const UNS16 n = p.uwId32953 & 0xF0;
  const SGN32 x = (n == 0x10 || n == 0x30 || n == 0x40) ? iq * 8192 : static_cast<SGN32>(SysMst[0].Out.Flux) * iq;
  // No torque constant (a motor not configured yet): no torque.
  m.swMiw = m.uwKm == 0 ? SGN16(0) : Sat16((x >> 3) / static_cast<SGN32>(m.uwKm));
  SGN16 a = 0;
  if (p.ulId34225 & (1u << 28)) {
    a = m.uwKm == 0 ? SGN16(0) : Sat16(iq * 1024 / static_cast<SGN32>(m.uwKm));
  } else if (m.uwKMiw != 0) {
    m.slMiwSum += (m.swMiw - (m.slMiwSum >> 16)) * static_cast<SGN32>(m.uwKMiw);
    a = static_cast<SGN16>(m.slMiwSum >> 16);
  } else {
    // The new quarter in, the one four places back out: the mean of the last four.
    const UNS16 k = m.uwFiltCount < 5 ? m.uwFiltCount : UNS16(0);
    m.swMiwRing[k] = static_cast<SGN16>(m.swMiw / 4);
    const UNS16 old = static_cast<UNS16>(k == 4 ? 0 : k + 1);
    m.slMiwRingSum += m.swMiwRing[k] - m.swMiwRing[old];
    m.uwFiltCount = old;
    a = Sat16(m.slMiwRingSum);
  }
  m.swAnzMiw = a;
  const UNS32 primask = stm32f4::GetPrimask();
  stm32f4::DisableIrq();
  RT_Stat.swTorqAct = (p.uwId85 & 4) ? Sat16(-SGN32(a)) : a;
  const SGN32 mag = a < 0 ? -SGN32(a) : SGN32(a);
  if (mag < p.swId126) {
    RT_Stat.uwRealTimeBits = static_cast<UNS16>(RT_Stat.uwRealTimeBits & ~0x0008);
    stLageDat.uwLrSchalter = static_cast<UNS16>(stLageDat.uwLrSchalter & ~0x0020);
  } else {
    RT_Stat.uwRealTimeBits |= 0x0008;
    if (RT_Stat.uwRealTimeBits & 0x0002) stLageDat.uwLrSchalter |= 0x0020;
  }
  stm32f4::SetPrimask(primask);
}

}  // namespace

ST_SWK_CHECK stSwkCheck;
ST_ROTPOS st_rotpos;

UNS16 RotorAusrichten() {
  st_rotpos.uw_offset = 0;
  return 0;
}
UNS16 RotorAusrichtenBewegArm() {
  st_rotpos.uw_offset = 0;
  return 0;
}

void GetCurrOffsets() {}
// The displays' power part and the Kt adaptation come with the other
// commissioning functions.
void FilterAnzeigewerte() { TorqueDisplay(); }
void CalcOffset() {}
void SwkCheck() {}
void InitRotorAusrichten() {}
void InitSwkCheck() {}

}  // namespace ctlfw
