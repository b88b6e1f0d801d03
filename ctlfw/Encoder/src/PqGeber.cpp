// Evaluation of an encoder read by the FPGA or a purely digital line: the
// absolute position arrives decoded in the position record; it is brought
// into the motor's direction, offset, extrapolated by the last step for
// the position loop and turned into the commutation angle.
#include "Encoder/src/PqGeber.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"

namespace ctlfw {

namespace {
// Turns the received position into three results per call: a counter for position control, a
// commutation angle and a step for speed. The init functions supply what the evaluation uses:
// InitPQKomm the angle shift, InitPQLage the signed offset, InitPQDzr the speed factor. The
// previous positions persist between calls in stLageDat and st_endat.
constexpr UNS32 TIM4_FIRST_TICK = 5249;
constexpr UNS16 KLIW_WRONG = 105;
}  // namespace

void PQgeberauswertung(EncBaseData_t* vp) {
  const ST_ENDAT_RX_DATA* rx = pstEndatRxData;
  if (rx == nullptr) return;
  UNS64 p =
      vp->udMask & ((static_cast<UNS64>(rx->uwData4) << 32) | (static_cast<UNS64>(rx->uwData3) << 16) | rx->uwData2);
  vp->ulGeberPos = static_cast<UNS32>(p);
  vp->uwCmdBits = 0;
  // With uwZykStop set, only the raw position and the cleared command bits are updated; angle,
  // step and stored positions keep their last values.
  if (st_endat.uwZykStop) return;
  if ((rx->uwData1 & EN1_Crc) == 0) SetStatusBits(stHwCheck.uwErrorHW, ERR_HW_PQ_CRC);
  if (stSysMst.swMotorRicht < 0) p = vp->udMaxPos - p;
  const SGN64 g = static_cast<SGN64>(p) + st_endat.slPQOffset;
  const SGN64 prev = stLageDat.sdiPosAlt;
  stLageDat.sdiPosAlt = g;
  if (stm32f4::TIM4()->CNT < TIM4_FIRST_TICK) {
    vp->slZaehlSync = 0;
    // Takes the short way round: with udMaxPos 4096, going from 4090 to 6 gives -4084, corrected
    // to 12.
    SGN64 dg = g - prev;
    const SGN64 m = static_cast<SGN64>(vp->udMaxPos);
    if (m > 0) {
      if (dg > m / 2)
        dg -= m;
      else if (dg < -m / 2)
        dg += m;
    }
    // Adds about 0.968 of the last step, so 1000 becomes 967.
    const SGN64 x = g + dg * 31713 / 32768;
    vp->slZaehlerstand = static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(x)));
    vp->swZaehlerstandH = static_cast<SGN16>(static_cast<UNS64>(x) >> 32);
  }
  const UNS32 sh = st_endat.ulEnKomShift & 63;
  // The 16-bit cast drops whole revolutions: with ulMpU 8192 and shift 3, position 10240 gives
  // 16384, a quarter turn.
  vp->uwKomm = static_cast<UNS16>(vp->ulMpU <= 65536 ? (p << sh) : (p >> sh));
  // Uses the position without offset, so an offset change causes no speed step.
  SGN32 d = static_cast<SGN32>(static_cast<UNS32>(p) - st_endat.ulEnPosOld);
  const SGN32 m32 = static_cast<SGN32>(vp->udMaxPos);
  if (m32 > 0) {
    if (d > m32 / 2)
      d -= m32;
    else if (d < -m32 / 2)
      d += m32;
  }
  vp->slDiw = d;
  st_endat.ulEnPosOld = static_cast<UNS32>(p);
  vp->ulSiwl = static_cast<UNS32>(p);
}

void InitPQKomm(EncConfigData_t* vp) {
  const UNS32 M = vp->pEncBaseData->ulMpU;
  UNS32 s = 0;
  // Zero needs its own case, as the doubling loop below would never end.
  if (M == 0) {
    s = 1;
  } else if (M <= 65536) {
    while ((static_cast<UNS64>(M) << (s + 1)) <= 65536) ++s;
  } else {
    s = 1;
    // For example, 262144 steps give shift 2.
    for (UNS64 lim = 0x20001; M > lim; lim = (lim - 1) * 2 + 1) ++s;
  }
  st_endat.ulEnKomShift = s;
}

void InitPQDzr(UNS16 Inst, EncConfigData_t* vp) {
  vp->pEncBaseData->slKdiw = 2 * InitDiwX(Inst, A_KDzlIst(vp->pEncBaseData->ulMpU / 4096, 1.2e9f));
}

UNS32 KliwPQ(EncConfigData_t* u) {
  const UNS32 per = u->pEncBaseData->ulMpU / 2048;
  const UNS32 k = per == 0 ? 0 : u->ulAufloesung / per;
  // Testing k first avoids a modulo by zero; k is returned even after the error entry.
  if (k == 0 || u->ulAufloesung % k != 0) WriteErrorFifo(BAV, KLIW_WRONG, KONFIG_FEHLER, 0, 0, 0);
  return k;
}

void InitPQLage(UNS16 Inst, EncConfigData_t* vp) {
  EncBaseData_t* e = vp->pEncBaseData;
  _stSysLiwBildung[Inst].slGeberMax = static_cast<SGN32>(static_cast<UNS32>(e->udMaxPos));
  InitSysLiw(Inst, vp, static_cast<SGN32>(KliwPQ(vp)));
  st_endat.slPQOffset = static_cast<SGN64>(e->slOffsetGDB) * stSysMst.swMotorRicht * vp->swLiwNeg;
  SysLiwBildungUpDate(static_cast<SGN16>(Inst));
  SysLiwBildungContTo(static_cast<SGN16>(Inst),
                      e->uwUU == 1 ? SysLiwBildung_CLrIwq_ModLrIwqRes : SysLiwBildung_CLrIwq_ModLrIwqAbs);
}

}  // namespace ctlfw
