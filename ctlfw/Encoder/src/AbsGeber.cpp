// Absolute-encoder framework. A caller posts a job into a protocol driver's
// command slot and polls it; the driver (background loop) answers done or
// done with error. On top: the memory access of the encoder, the checked
// absolute read (two digital reads that must agree, scaled in the
// background loop) and the initial position actual value.
#include "Encoder/src/AbsGeber.h"

#include <cstddef>
#include <cstring>

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/Sinusgeber.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

ENC_KOMST st_e_komst[KOMST_SLOTS];
ENC_KOMST st_s_komst[KOMST_SLOTS];
ENC_KOMST stSsiKomst[KOMST_SLOTS];
ST_G_MON stEncoderMon;
ST_ABSPOS st_abspos;

namespace {

constexpr UNS16 TOUT_MONITOR = 70, TOUT_POS = 60;  // 100 ms ticks
constexpr UNS16 ERR_ENC = 6;                       // module 5, code 6: encoder access
UNS16 uwLatchSince;                                // tick of the latch request of Rd_AbsGeber

bool Linear(const EncBaseData_t* e) { return e->uwTyp == GEBERTYP_LINEAR; }

UNS16 Elapsed(UNS16 since) { return static_cast<UNS16>(uwTktZlr100ms - since); }

}  // namespace

UNS16 Drv_komst(ENC_KOMST* k, UNS08 ubAuftrag, UNS16 uwTimeout) {
  switch (k->ub_hscode) {
    case HS_IDLE:
      k->ub_auft = ubAuftrag;
      k->ub_ercode = 0;
      k->ub_info = 0;
      k->uw_timeout = uwTktZlr100ms;
      k->ub_hscode = HS_POSTED;
      return 1;
    case HS_POSTED:
      if (Elapsed(k->uw_timeout) > uwTimeout) {
        k->ub_hscode = HS_IDLE;
        return 2;
      }
      return 1;
    case HS_DONE: k->ub_hscode = HS_IDLE; return 0;
    default:
      // 3, and any other end a driver reports (the drivers end a failed job
      // with 4): done with error, the code kept.
      k->ub_hscode = HS_IDLE;
      return 2;
  }
}

ENC_KOMST* GetEncoderKomst(UNS16 uwTyp, UNS16 uwKomst) {
  switch (uwTyp) {
    case AWG_TYP_HIPERFACE:
      stEncoderMon.uwDBexist = 0;  // the Hiperface driver's data-block flag, until it is built
      return &st_s_komst[uwKomst];
    case AWG_TYP_ENDAT: stEncoderMon.uwDBexist = 1; return &st_e_komst[uwKomst];
    case AWG_TYP_SSI: stEncoderMon.uwDBexist = 0; return &stSsiKomst[uwKomst];
    default: stEncoderMon.uwDBexist = 0; return nullptr;
  }
}

UNS16 EncoderMonitor(EncBaseData_t* vp, UNS16 uwJob, UNS16* puwData, UNS32 ulAdr, UNS16 uwAnz) {
  ST_G_MON& m = stEncoderMon;
  ENC_KOMST* k = GetEncoderKomst(m.uwDev, KOMST_MONITOR);
  UNS16 code = 0, info = 0;
  if (k == nullptr) {
    code = AWG_ERR_TYP;
  } else if (m.uwState == 0) {
    m.stBlk = {.ul_address = ulAdr, .puw_data = puwData, .uw_size = uwAnz, .uw_offset = 0, .uw_feld = 0};
    m.uwState = 1;
    k->puw_blkadr = &m.stBlk;
  } else if (m.uwState != 1) {
    code = AWG_ERR_DEFAULT;
  }
  if (code == 0) {
    const UNS16 r = Drv_komst(k, static_cast<UNS08>(uwJob), TOUT_MONITOR);
    if (r == 1) return 1;
    if (r == 0) {
      m.uwState = 0;
      return 0;
    }
    code = k->ub_ercode != 0 ? k->ub_ercode : AWG_ERR_TOUTKOMST;
    info = k->ub_info;
  }
  if (uwJob == AWG_INIT) {
    vp->uwError = code;
    stHwCheck.uwGbFehler = 1;
  } else {
    WriteErrorFifo(AW1, ERR_ENC, ERROR_AW_MODUL, code, info, 0);
  }
  m.uwState = 0;
  return 2;
}

UNS16 Rd_AbsGeber(EncConfigData_t* vp, UNS16 uw_teiln, SGN32* psl_position, UNS16 uw_bits, UNS16 uw_typ,
                  UNS32 ul_fenster) {
  ST_ABSPOS& a = st_abspos;
  EncBaseData_t* e = vp->pEncBaseData;
  if (a.uw_teiln != 0 && a.uw_teiln != uw_teiln) return 1;
  ENC_KOMST* k = GetEncoderKomst(uw_typ, KOMST_ABSPOS);
  UNS16 code = 0;
  auto lineError = [&](UNS16 step) {
    code = k->ub_ercode != 0 ? k->ub_ercode : AWG_ERR_TOUTKOMST;
    a.uwErrInfo3 = step;
  };
  auto read = [&](UNS32& dst, UNS16 step) -> UNS16 {
    k->puw_blkadr = &a.udData;
    const UNS16 r = Drv_komst(k, AWG_POS, TOUT_POS);
    if (r == 0) dst = static_cast<UNS32>(a.udData);
    if (r == 2) lineError(step);
    return r;
  };
  if (k == nullptr) {
    code = AWG_ERR_TYP;
  } else {
    switch (a.uw_zstd) {
      case 0:
        a.uw_teiln = uw_teiln;
        a.uwErrInfo = a.uwErrInfo2 = a.uwErrInfo3 = 0;
        a.uw_bits = uw_bits;
        if (e->ulMpU >= vp->ulAufloesung || Linear(e) || uw_typ == AWG_TYP_SSI) a.uw_bits &= ~0x0002;
        a.uw_zstd = (uw_typ == AWG_TYP_ENDAT && !Linear(e)) ? 4 : 1;
        return 1;
      case 1:
        if (read(a.ul_pos_g2, 1) == 0) a.uw_zstd = 2;
        break;
      case 2: {
        if (read(a.ul_pos_g1, 2) != 0) break;
        UNS32 d = a.ul_pos_g1 > a.ul_pos_g2 ? a.ul_pos_g1 - a.ul_pos_g2 : a.ul_pos_g2 - a.ul_pos_g1;
        if (d > e->udMaxPos / 2) d = static_cast<UNS32>(e->udMaxPos - d);
        if (d >= ul_fenster) {
          *psl_position = static_cast<SGN32>(a.ul_pos_g1);
          code = AWG_ERR_POS;
          break;
        }
        a.ul_pos_a1 = a.ul_pos_g1;
        // The sin/cos evaluation latches its state with this read, as the
        // EnDat read does (commutation and count the offsets refer to).
        e->uwCmdBits = 1;
        uwLatchSince = uwTktZlr100ms;
        a.uw_zstd = 3;
        break;
      }
      case 3:
        if (e->uwCmdBits == 0 || stGlobDat.pfPosition2 != SinusgeberAuswertung) {
          e->uwCmdBits = 0;
          a.uw_zstd = 5;
        } else if (Elapsed(uwLatchSince) > TOUT_POS) {
          e->uwCmdBits = 0;
          code = AWG_ERR_TOUTKOMST;
        }
        break;
      case 4:
        // The EnDat read with the analogue state: served by the EnDat level.
        code = AWG_ERR_TOUTKOMST;
        break;
      case 5: {
        const SGN64 f = 1;
        a.f_faktor3 = (a.uw_bits & 0x0004) ? vp->fFaktor : 1.0;
        const SGN64 range = f * static_cast<SGN64>(e->udMaxPos);
        SGN64 p = static_cast<SGN64>(a.ul_pos_a1) + ((a.uw_bits & 0x0001) ? f * e->slOffsetGDB : 0);
        if (p < 0)
          p += range;
        else if (p >= range)
          p -= range;
        a.f_multiply = static_cast<FLOAT64>(p);
        a.uw_merker = 1;
        a.uw_zstd = 6;
        break;
      }
      case 6: {
        if (a.uw_merker) break;
        const FLOAT64 x = a.f_multiply;
        UNS32 res;
        if ((a.uw_bits & 0x000A) == 0x0008) {
          const UNS32 m = Linear(e) ? e->ulMpU_Linear : e->ulMpU;
          const UNS64 xi = x > 0 ? static_cast<UNS64>(x) : 0;
          res = m == 0 ? 0 : static_cast<UNS32>((xi % m) * 65536u / m);
        } else if (a.uw_bits & 0x0008) {
          res = static_cast<UNS16>(static_cast<SGN64>(x));
        } else {
          res = static_cast<UNS32>(static_cast<SGN64>(x));
        }
        *psl_position = static_cast<SGN32>(res);
        a.uw_teiln = 0;
        a.uw_zstd = 0;
        return 0;
      }
      default: code = AWG_ERR_DEFAULT; break;
    }
  }
  if (code == 0) return 1;
  a.uwErrInfo = code;
  a.uw_teiln = 0;
  a.uw_zstd = 0;
  return 2;
}

void Multiply() {
  if (st_abspos.uw_merker) {
    st_abspos.f_multiply = st_abspos.f_faktor3 * st_abspos.f_multiply;
    st_abspos.uw_merker = 0;
  }
}

UNS16 GetEncoderData(const EncBaseData_t* e, UNS32 ulAdr) {
  if (ulAdr < ENC_DATA_ADR || ulAdr > ENC_DATA_END) return 0;
  // The words from uwTyp to the record's end; the window's rest reads 0.
  constexpr std::size_t first = offsetof(EncBaseData_t, uwTyp);
  const std::size_t at = first + 2 * static_cast<std::size_t>(ulAdr - ENC_DATA_ADR);
  if (at + 2 > sizeof(EncBaseData_t)) return 0;
  UNS16 w = 0;
  std::memcpy(&w, reinterpret_cast<const UNS08*>(e) + at, sizeof w);
  return w;
}

void InitEncData(EncConfigData_t* u) {
  EncBaseData_t* e = u->pEncBaseData;
  const FLOAT64 R = e->uwTyp == GEBERTYP_SINGLE ? static_cast<FLOAT64>(e->ulPpU) * 8192.0 : u->ulAufloesung;
  if (Linear(e)) {
    const UNS64 F100 = 100ull * stParameter.ulId123;
    u->fFaktor = F100 == 0 ? 0.0 : static_cast<FLOAT64>(e->ulMpU) * R / static_cast<FLOAT64>(F100);
    e->ulMpU_Linear = e->ulMpU == 0 ? 0 : static_cast<UNS32>(F100 / e->ulMpU);
    e->ulPpU_Linear = e->ulPpU == 0 ? 0 : static_cast<UNS32>(F100 / e->ulPpU);
    if (e->ulMpU_Linear != 0) {
      e->uwUU = static_cast<UNS16>(e->udMaxPos / e->ulMpU_Linear);
      e->udMaxPos -= e->udMaxPos % e->ulMpU_Linear;
    }
    u->ulMaxPos = static_cast<UNS32>(static_cast<UNS64>(static_cast<FLOAT64>(e->udMaxPos) * u->fFaktor));
  } else {
    u->fFaktor = e->ulMpU == 0 ? 0.0 : R / static_cast<FLOAT64>(e->ulMpU);
    e->udMaxPos = static_cast<UNS64>(e->ulMpU) * e->uwUU;
    u->ulMaxPos = static_cast<UNS32>(static_cast<UNS64>(u->fFaktor * static_cast<FLOAT64>(e->udMaxPos)));
  }
}

SGN32 InitRefOffsetAbsGeber(EncBaseData_t* e) {
  if (e->uwTyp == GEBERTYP_SINGLE) return stParameter.slId150 - stParameter.slId52;
  return stParameter.slId150 + stParameter.slId175;
}

UNS32 InitRdPosError(EncBaseData_t* e) {
  UNS32 t;
  if (Linear(e))
    t = e->ulMpU == 0 ? 0 : 1000000u / e->ulMpU;
  else
    t = e->ulMpU / 360u;
  return t < 4 ? 4 : t;
}

void InitAbsDzr(UNS16 Inst, EncConfigData_t* vp) {
  EncBaseData_t* e = vp->pEncBaseData;
  const UNS32 periods = Linear(e) ? e->ulPpU_Linear : e->ulPpU;
  e->slKdiw = InitDiwX(Inst, A_KDzlIst(periods, 1.2e9f));
}

void InitAbsLage(UNS16 Inst, EncConfigData_t* vp) {
  InitSysLiw(Inst, vp, static_cast<SGN32>(KliwSin(vp->ulAufloesung)));
}

void InitLageistwert(EncConfigData_t* u, UNS16 Inst, SGN32 sliPos) {
  const EncBaseData_t* e = u->pEncBaseData;
  const UNS32 P = Linear(e) ? e->ulPpU_Linear : e->ulPpU;
  const SGN64 den = static_cast<SGN64>(P) * 8192;
  SGN64 k = den == 0 ? 0 : static_cast<SGN64>(st_endat.slCount) * u->ulAufloesung / den;
  const SGN64 maxPos = u->ulMaxPos;
  SGN64 o;
  if (stGlobDat.uwPoweron == 0 || stHwCheck.uwGbFehler == 1) {
    o = maxPos == 0 ? 0 : (static_cast<SGN64>(sliPos) - st_endat.slCount) % maxPos;
    if (o < 0) o += maxPos;
    stLageDat.slCountAddMerk = static_cast<SGN32>(o);
    stHwCheck.uwGbFehler = 0;
  } else {
    o = stLageDat.slCountAddMerk;
  }
  SGN64 pos = sliPos;
  if (stSysMst.swMotorRicht == -1) {
    pos = maxPos - pos;
    o = maxPos - o;
    k = -k;
  }
  const bool neg = (stParameter.uwId55 & 0x000C) != 0;
  if (e->uwTyp == GEBERTYP_SINGLE) {
    if (neg) o -= maxPos;
    stLageDat.slCountAdd = static_cast<SGN32>(o);
    stLageDat.slXiAdd = 0;
    SysLiwBildungUpDate(static_cast<SGN16>(Inst));
    SysLiwBildungContTo(static_cast<SGN16>(Inst), SysLiwBildung_CLrIwq_ModLrIwqRes);
    return;
  }
  if (neg) {
    pos = maxPos - pos;
    k = -k;
  }
  stLageDat.slCountAdd = 0;
  const SGN64 base = stGlobDat.uwPoweron ? static_cast<SGN64>(st_endat.slXiAkt) : k;
  stLageDat.slXiAdd = static_cast<SGN32>(pos - base - u->slRefOffset);
  SysLiwBildungUpDate(static_cast<SGN16>(Inst));
  SysLiwBildungContTo(static_cast<SGN16>(Inst), SysLiwBildung_CLrIwq_ModLrIwqMulti);
  stLageDat.uwLrSchalter |= 0x0400;
}

}  // namespace ctlfw
