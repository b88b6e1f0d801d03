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
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/Sinusgeber.h"
#include "StateCharts/src/EncCmdInterface.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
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
ST_G_SETPOS stEncoderSetPos;
ST_GDB stGDB;
ST_ANTW_INI stAntwIni;

namespace {

constexpr UNS16 TOUT_MONITOR = 70, TOUT_POS = 60;  // 100 ms ticks
constexpr UNS16 ERR_ENC = 6;                       // module 5, code 6: encoder access
UNS16 uwLatchSince;                                // tick of the latch request of Rd_AbsGeber

bool Linear(const EncBaseData_t* e) { return e->uwTyp == GEBERTYP_LINEAR; }
// A position setting through another use of the encoder that gives the
// commutation (the commutation's own use is the rotor alignment's), on a
// kind with a memory for the position correction.
bool KeepsCommutation(const EncConfigData_t* vp, UNS16 dev) {
  return vp != &stEncConfigData_Kom && vp->pEncBaseData == stEncConfigData_Kom.pEncBaseData &&
         (dev == AWG_TYP_ENDAT || dev == AWG_TYP_HIPERFACE);
}

UNS16 Elapsed(UNS16 since) { return static_cast<UNS16>(uwTktZlr100ms - since); }

// Initialisation dialogue: its mailbox channel.
UNS16 uwAwgChannel;
constexpr UNS16 AWG_RETRY_TICKS = 19;

// Position setting: the correction of the offset register and the words
// written to the encoder memory.
SGN64 sdSetPosCorr;
UNS16 auwSetPosWords[2];
constexpr UNS16 SETPOS_KOMM_TOL = 36;
constexpr UNS16 SOURCE_SEEP = ERR_SRC_SEEP, ERR_SETPOS_RF = 16;

}  // namespace

void KomstPosted() {
  st_e_main.stIdle.ubIdle = 0;
  st_s_main.stIdle.ubIdle = 0;
  stSsiIdle.ubIdle = 0;
}

UNS16 Drv_komst(ENC_KOMST* k, UNS08 ubAuftrag, UNS16 uwTimeout) {
  switch (k->ub_hscode) {
    case HS_IDLE:
      k->ub_auft = ubAuftrag;
      k->ub_ercode = 0;
      k->ub_info = 0;
      k->uw_timeout = uwTktZlr100ms;
      k->ub_hscode = HS_POSTED;
      KomstPosted();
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
    case AWG_TYP_HIPERFACE: stEncoderMon.uwDBexist = HiperfaceDbExists(); return &st_s_komst[uwKomst];
    case AWG_TYP_ENDAT: stEncoderMon.uwDBexist = 1; return &st_e_komst[uwKomst];
    case AWG_TYP_SSI: stEncoderMon.uwDBexist = 0; return &stSsiKomst[uwKomst];
    default: stEncoderMon.uwDBexist = 0; return nullptr;
  }
}

// Set by the protocol drivers at start-up for the kinds whose line the board carries.
UNS16 uwEncoderDrivers = 0;
bool EncoderDriverPresent(UNS16 uwTyp) { return uwTyp < 16 && ((uwEncoderDrivers >> uwTyp) & 1u) != 0; }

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
      case 4: {
        // EnDat: the digital position latched with the analogue state by
        // the sin/cos evaluation, less the dead time since the latch.
        if (e->uwCase == 0) uwLatchSince = uwTktZlr100ms;
        UNS32 v = 0;
        if (GetEndatDigitalAnalog(e, &v) != 0) {
          if (Elapsed(uwLatchSince) > TOUT_POS) {
            e->uwCmdBits = 0;
            e->uwCase = 0;
            code = AWG_ERR_TOUTKOMST;
          }
          break;
        }
        EndatTotzeitKomp(e, EF_VORSTEUER_ANALOG, &v);
        a.ul_pos_g1 = a.ul_pos_a1 = v;
        if ((a.uw_bits & 0x0002) && AbsPosMitAnalog(&a.ul_pos_a1, vp->uwIndex) >= 2) {
          code = AWG_ERR_ANA;
          break;
        }
        a.uw_zstd = 5;
        break;
      }
      case 5: {
        const bool ana = (a.uw_bits & 0x0002) != 0;
        const SGN64 f = ana ? st_endat.uw_faktor[vp->uwIndex & 1] : 1;
        a.f_faktor3 = ana ? st_endat.f_mul[vp->uwIndex & 1] : (a.uw_bits & 0x0004) ? vp->fFaktor : 1.0;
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
        UNS32 res = 0;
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

bool Multiply() {
  if (!st_abspos.uw_merker) return false;
  st_abspos.f_multiply = st_abspos.f_faktor3 * st_abspos.f_multiply;
  st_abspos.uw_merker = 0;
  return true;
}

void AntwInit(const EncBaseData_t* vp) {
  ST_ANTW_INI& a = stAntwIni;
  a.uwFehlerMeld = vp->uwError;
  a.uwEndatTyp = vp->uwTyp;
  a.uwEndMemSiz = vp->uwEpromSize;
  a.uwReserve = 0;
  a.Key2 = stGDB.uwSchlussel2;
  a.Key1 = stGDB.uwSchlussel1;
  a.MDBKey = static_cast<UNS32>(stGDB.uwID_32844Low) | (static_cast<UNS32>(stGDB.uwID_32844High) << 16);
  a.ADBKey = static_cast<UNS32>(stGDB.uwID_32845Low) | (static_cast<UNS32>(stGDB.uwID_32845High) << 16);
  a.ulSigPeriode = vp->ulPpU;
}

UNS16 AwgInit(EncBaseData_t* vp, void* pstAntwort, UNS16 uwDevTyp) {
  ST_G_MON& m = stEncoderMon;
  m.uwDev = uwDevTyp;
  UNS16 err = 0;
  bool answer = false;
  auto fail = [&](UNS16 code) {
    err = code;
    answer = true;
  };
  if (uwDevTyp < AWG_TYP_HIPERFACE || uwDevTyp > AWG_TYP_DSL) {
    fail(AWG_ERR_DEFAULT);
  } else {
    switch (m.uwMerker) {
      case 0:
        ClearMotorList();
        ClearUserList();
        ResetCmdChannals();
        stAntwIni = {};
        uwAwgChannel = GetCmdChannel();
        if (uwAwgChannel == 0) {
          fail(AWG_ERR_ENCDATA_0);
          break;
        }
        SetEncBaseData(vp);
        m.uwMerker = 1;
        [[fallthrough]];
      case 1: {
        const UNS16 r = EncoderMonitor(vp, AWG_INIT, nullptr, 0, 0);
        if (r == 1) return 1;
        if (r == 2 || stAntwIni.uwFehlerMeld != 0) {
          m.uwSlowdown = uwTktZlr100ms;
          m.uwMerker = 2;
        } else {
          m.uwMerker = 4;
        }
        break;
      }
      case 2:
        if (Elapsed(m.uwSlowdown) > AWG_RETRY_TICKS) m.uwMerker = 3;
        break;
      case 3: {
        const UNS16 r = EncoderMonitor(vp, AWG_INIT, nullptr, 0, 0);
        if (r == 1) return 1;
        if (stAntwIni.uwFehlerMeld != 0)
          fail(stAntwIni.uwFehlerMeld);
        else if (r == 2)
          fail(vp->uwError != 0 ? vp->uwError : AWG_ERR_DEFAULT);
        else
          m.uwMerker = 4;
        break;
      }
      case 4: {
        const bool key1 = CheckKeyGDB(stGDB.uwSchlussel1, 1) == 0;
        const bool key2 = CheckKeyGDB(stGDB.uwSchlussel2, 0) == 0;
        if (key1 || key2) {
          if (SetCmd(uwAwgChannel, ENC_CMD_GET_DATA) != 0)
            fail(AWG_ERR_ENCDATA_1);
          else
            m.uwMerker = 5;
        } else if (uwDevTyp == AWG_TYP_HIPERFACE) {
          EncMem.uwStart = 1;
          m.uwMerker = 6;
        } else {
          answer = true;
        }
        break;
      }
      case 5: {
        // Done or failed: a posted code still waiting in the channel is neither.
        const UNS16 st = GetCmdStatus(uwAwgChannel);
        if (st == ENC_CH_DONE || st == ENC_CH_FAILED) {
          ClrCmd(uwAwgChannel);
          answer = true;
        }
        break;
      }
      case 6:
        if (EncMem.uwStart == 0 || EncMem.uwStart == 3) answer = true;
        break;
      default: fail(AWG_ERR_DEFAULT); break;
    }
  }
  if (!answer) return 1;
  if (err != 0) {
    stAntwIni = {};
    stAntwIni.uwFehlerMeld = err;
  }
  std::memcpy(pstAntwort, &stAntwIni, sizeof stAntwIni);
  m.uwMerker = 0;
  return 0;
}

SGN32 CalPosOffset(UNS32 uli_mpu, UNS64 udi_soll, UNS64 udi_lage, UNS16 uwi_uu, UNS32* pul_rest) {
  if (uli_mpu == 0) {
    *pul_rest = 0;
    return 0;
  }
  const UNS64 top = static_cast<UNS64>(uli_mpu) * uwi_uu;
  if (top != 0 && udi_soll > top - 1) udi_soll = top - 1;
  const UNS64 restSoll = udi_soll % uli_mpu, restLage = udi_lage % uli_mpu;
  *pul_rest = static_cast<UNS32>(restSoll - restLage);
  return static_cast<SGN32>(static_cast<SGN64>(udi_soll - restSoll) - static_cast<SGN64>(udi_lage - restLage));
}

namespace {

// States of the position setting (uwState).
enum : UNS16 {
  SETPOS_START = 0,
  SETPOS_READ_1 = 1,  // the position read twice
  SETPOS_READ_2 = 2,
  SETPOS_READ_OFFSET = 3,   // EnDat: its offset register read
  SETPOS_CORRECTION = 4,    // the correction by the job
  SETPOS_WRITE_OFFSET = 5,  // the corrected offset written
  SETPOS_RESET = 6,         // EnDat: reset to take it
  SETPOS_KEEP_REST = 7,     // the position correction into the encoder memory
  SETPOS_WRITE_REST = 8,
  SETPOS_READ_KEY_2 = 9,  // key 2 marked as rewritten by a position setting
  SETPOS_WRITE_KEY_2 = 10,
};

// One call of the position setting: its arguments, the slot, the failure.
struct ST_SETPOS_CALL {
  EncConfigData_t* vp;
  EncBaseData_t* e;
  UNS16 uwJob;
  UNS64 udSollPos;
  UNS16 Inst;
  UNS16 dev;
  ENC_KOMST* k;
  UNS32 M;  // steps per revolution (or per period of a linear encoder)
  UNS16 code, info;
};

// One job on the slot: 1 busy, 0 done, 2 failed (code and info set).
UNS16 SetPosJob(ST_SETPOS_CALL& c, UNS08 auft, void* blk) {
  c.k->puw_blkadr = blk;
  const UNS16 r = Drv_komst(c.k, auft, TOUT_POS);
  if (r == 2) {
    c.code = c.k->ub_ercode != 0 ? c.k->ub_ercode : AWG_ERR_TOUTKOMST;
    c.info = c.k->ub_info;
  }
  return r;
}
ST_G_BLK* SetPosBlock(UNS32 adr, UNS16 words) {
  ST_G_SETPOS& p = stEncoderSetPos;
  p.stBlk = {.ul_address = adr, .puw_data = auwSetPosWords, .uw_size = words, .uw_offset = 0, .uw_feld = 0};
  return &p.stBlk;
}
UNS16 SetPosFail(ST_SETPOS_CALL& c, UNS16 code) {
  c.code = code;
  return 2;
}

UNS16 SetPosRead1(ST_SETPOS_CALL& c);

// The commutation angle before, the tolerance of two reads.
UNS16 SetPosStart(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  p.uwKomPos1 = c.e->uwKomm;
  p.udLage1 = p.udLage2 = 0;
  p.ulPosErr = InitRdPosError(c.e);
  p.uwState = SETPOS_READ_1;
  return SetPosRead1(c);
}

UNS16 SetPosRead1(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_POS, &p.udLage1);
  if (r == 0) p.uwState = SETPOS_READ_2;
  return r;
}

// The midpoint of the two reads; reads too far apart fail.
UNS16 SetPosRead2(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_POS, &p.udLage2);
  if (r != 0) return r;
  if (c.dev == AWG_TYP_HIPERFACE) {
    p.udLage1 &= 0xFFFFFFFFu;
    p.udLage2 &= 0xFFFFFFFFu;
  }
  const UNS64 d = p.udLage1 > p.udLage2 ? p.udLage1 - p.udLage2 : p.udLage2 - p.udLage1;
  p.udLage1 = p.udLage1 / 2 + p.udLage2 / 2 + (p.udLage1 & p.udLage2 & 1);
  if (d > p.ulPosErr) return SetPosFail(c, AWG_ERR_POS);
  if (c.dev == AWG_TYP_ENDAT) {
    p.sdOffsetEnc = 0;
    p.uwState = SETPOS_READ_OFFSET;
  } else {
    p.sdOffsetEnc = static_cast<SGN64>(p.udLage1);
    p.uwState = SETPOS_CORRECTION;
  }
  return 0;
}

UNS16 SetPosReadOffset(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_RD_NPV, &p.sdOffsetEnc);
  if (r == 0) p.uwState = SETPOS_CORRECTION;
  return r;
}

// The correction of the offset register (*pc) and the rest kept in the
// memory (*pg) of job 18, the absolute position udSollPos: false with the
// code when the target lies outside the range.
bool SetPosTarget(ST_SETPOS_CALL& c, SGN64* pc, SGN32* pg) {
  const ST_G_SETPOS& p = stEncoderSetPos;
  SGN64 t = static_cast<SGN64>(c.udSollPos);
  const bool neg = (stParameter.uwId55 & 0x000C) != 0;
  if (neg != (stSysMst.swMotorRicht < 0) && t >= 0) {
    if (t >= static_cast<SGN64>(c.vp->ulMaxPos)) {
      c.code = AWG_ERR_SET2;
    } else {
      t = static_cast<SGN64>(c.vp->ulMaxPos) - t - 1;
    }
  }
  if (c.code == 0 && t < 0) c.code = AWG_ERR_SET1;
  const bool ext = c.Inst == 1 || (stGlobDat.uwPargeber & PAR_EXTLIW) != 0;
  const UNS32 res = ext ? stParameter.ulId117 : stParameter.ulId116;
  UNS64 steps = 0;
  if (c.code == 0) {
    steps = res == 0 ? 0 : static_cast<UNS64>(t) * c.M / res;
    if (steps >= c.e->udMaxPos) c.code = AWG_ERR_SET2;
  }
  if (c.code != 0) return false;
  UNS32 restG = 0;
  *pc = CalPosOffset(c.M, steps, p.udLage1, c.e->uwUU, &restG);
  *pg = static_cast<SGN32>(restG);
  return true;
}

// The correction by the job; the commutation angle must not have moved
// meanwhile when the offset changes.
UNS16 SetPosCorrection(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const SGN64 m = c.M, h = c.M / 2;
  const SGN64 u = static_cast<SGN64>(p.udLage1);
  const SGN64 rest = m == 0 ? 0 : u % m;
  SGN32 g = 0;
  SGN64 corr = 0;
  if (c.uwJob == SETPOS_MITTE) {
    const SGN64 turns = (m == 0 ? 0 : u / m) + (rest > h ? 1 : 0);
    corr = m * (c.e->uwUU / 2) - turns * m;
  } else if (c.uwJob == SETPOS_NULL) {
    if (KeepsCommutation(c.vp, c.dev)) {
      // The position use of the commutation encoder: the offset moves
      // by whole turns only and the rest goes into the position
      // correction, as with a new position, so the commutation keeps
      // its angle to the rotor.
      corr = rest < h ? 0 : m;
      g = static_cast<SGN32>(-rest);
    } else {
      corr = rest < h ? -rest : m - rest;
    }
  } else if (c.uwJob == SETPOS_SOLL) {
    const SGN64 s = m == 0 ? 0 : static_cast<SGN64>(c.udSollPos % static_cast<UNS64>(m));
    const SGN64 w = s > rest ? s - rest : rest - s;
    const SGN64 v = s >= rest ? 1 : -1;
    corr = w < h ? v * w : v * (w - m);
  } else if (!SetPosTarget(c, &corr, &g)) {
    return 2;
  }
  sdSetPosCorr = corr;
  p.slOffsetGDB = g;
  if (corr == 0) {
    p.uwState = SETPOS_KEEP_REST;
    return 0;
  }
  p.sdOffsetEnc += corr;
  p.uwKomPos2 = c.e->uwKomm;
  const SGN16 moved = static_cast<SGN16>(p.uwKomPos2 - p.uwKomPos1);
  if (moved > static_cast<SGN16>(SETPOS_KOMM_TOL) || moved < -static_cast<SGN16>(SETPOS_KOMM_TOL)) {
    return SetPosFail(c, AWG_ERR_POS);
  }
  stHwCheck.uwGbWechsel |= 0x0001;
  p.uwState = SETPOS_WRITE_OFFSET;
  return 0;
}

UNS16 SetPosWriteOffset(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_WR_NPV, &p.sdOffsetEnc);
  if (r != 0) return r;
  p.uwState = c.dev == AWG_TYP_ENDAT ? SETPOS_RESET : SETPOS_KEEP_REST;
  return 0;
}

UNS16 SetPosReset(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_RESET, nullptr);
  if (r != 0) return r;
  st_endat.slOffset = static_cast<SGN32>(p.sdOffsetEnc);
  p.uwState = SETPOS_KEEP_REST;
  return 0;
}

UNS16 SetPosWriteRest(ST_SETPOS_CALL& c);

// A changed position correction goes into the memory; a Hiperface or DSL
// encoder without a data block ends here.
UNS16 SetPosKeepRest(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  if (p.slOffsetGDB == c.e->slOffsetGDB) {
    const bool noBlock = (c.dev == AWG_TYP_HIPERFACE || c.dev == AWG_TYP_DSL) && stEncoderMon.uwDBexist == 0;
    p.uwState = noBlock ? SETPOS_START : SETPOS_READ_KEY_2;
    return noBlock ? 0 : 1;
  }
  c.e->slOffsetGDB = p.slOffsetGDB;
  auwSetPosWords[0] = static_cast<UNS16>(static_cast<UNS32>(p.slOffsetGDB));
  auwSetPosWords[1] = static_cast<UNS16>(static_cast<UNS32>(p.slOffsetGDB) >> 16);
  p.uwState = SETPOS_WRITE_REST;
  return SetPosWriteRest(c);
}

UNS16 SetPosWriteRest(ST_SETPOS_CALL& c) {
  const UNS16 r = SetPosJob(c, AWG_WR_BLK, SetPosBlock(GDB_POSKORR, 2));
  if (r != 0) return r;
  stEncoderMon.uwDBexist = 1;
  stEncoderSetPos.uwState = SETPOS_READ_KEY_2;
  return 1;
}

UNS16 SetPosReadKey2(ST_SETPOS_CALL& c) {
  ST_G_SETPOS& p = stEncoderSetPos;
  const UNS16 r = SetPosJob(c, AWG_RD_BLK, SetPosBlock(GDB_KEY_2, 1));
  if (r != 0) return r;
  if (CheckKeyGDB(auwSetPosWords[0], 0) != 0 && auwSetPosWords[0] != GDB_SCHLUESSEL_3) {
    auwSetPosWords[0] = GDB_SCHLUESSEL_3;
    p.uwState = SETPOS_WRITE_KEY_2;
    return 1;
  }
  p.uwState = SETPOS_START;
  return 0;
}

UNS16 SetPosWriteKey2(ST_SETPOS_CALL& c) {
  const UNS16 r = SetPosJob(c, AWG_WR_BLK, SetPosBlock(GDB_KEY_2, 1));
  if (r == 0) stEncoderSetPos.uwState = SETPOS_START;
  return r;
}

// Indexed by the state.
constexpr UNS16 (*apfSetPosSteps[])(ST_SETPOS_CALL&) = {
    SetPosStart, SetPosRead1,    SetPosRead2,     SetPosReadOffset, SetPosCorrection, SetPosWriteOffset,
    SetPosReset, SetPosKeepRest, SetPosWriteRest, SetPosReadKey2,   SetPosWriteKey2};
static_assert(sizeof(apfSetPosSteps) / sizeof(apfSetPosSteps[0]) == SETPOS_WRITE_KEY_2 + 1);

}  // namespace

UNS16 EncoderSetPos(EncConfigData_t* vp, UNS16 uwJob, UNS64 udSollPos, UNS16 Inst) {
  ST_G_SETPOS& p = stEncoderSetPos;
  EncBaseData_t* e = vp->pEncBaseData;
  const UNS16 dev = stEncoderMon.uwDev;
  ST_SETPOS_CALL c = {
      vp, e, uwJob, udSollPos, Inst, dev, GetEncoderKomst(dev, KOMST_SETPOS), Linear(e) ? e->ulMpU_Linear : e->ulMpU,
      0,  0};
  if (p.uwState == SETPOS_START) {
    if (SCmdData.uwRfStatus == 1) {
      WriteErrorFifo(SOURCE_SEEP, ERR_SETPOS_RF, ERROR_AW_MODUL, 4, 0, 0);
      return 2;
    }
    if (uwJob != SETPOS_MITTE && uwJob != SETPOS_NEU && uwJob != SETPOS_NULL && uwJob != SETPOS_SOLL) return 0;
  }
  if (c.k == nullptr) {
    c.code = AWG_ERR_TYP;
  } else if (dev == AWG_TYP_SSI) {
    // An SSI encoder has neither an offset nor a memory to hold a setting.
    c.code = AWG_ERR_DEFAULT;
  } else {
    const UNS16 r = p.uwState <= SETPOS_WRITE_KEY_2 ? apfSetPosSteps[p.uwState](c) : SetPosFail(c, AWG_ERR_DEFAULT);
    if (r == 1) return 1;
    if (r == 0) return p.uwState == SETPOS_START ? 0 : 1;
  }
  WriteErrorFifo(AW1, ERR_ENC, ERROR_AW_MODUL, c.code, c.info, 0);
  p.uwState = SETPOS_START;
  return 2;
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
  UNS32 t = 0;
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
  SGN64 o = 0;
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
  // After power-on the first increment brings back the count k taken off
  // above (the update would start it from the counter as it stands).
  if (stGlobDat.uwPoweron == 0) SysLiwBildungMultiFromZero(static_cast<SGN16>(Inst));
  SysLiwBildungContTo(static_cast<SGN16>(Inst), SysLiwBildung_CLrIwq_ModLrIwqMulti);
  SetStatusBits(stLageDat.uwLrSchalter, 0x0400);
}

}  // namespace ctlfw
