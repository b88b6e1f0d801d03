// Absolute-encoder framework: jobs for the protocol drivers posted into
// command slots and polled there; on top of them the block access to the
// encoder memory, the checked absolute read, the scaling of absolute
// encoders and the initial position actual value.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;
struct EncConfigData_t;

// Command slot of a protocol driver (the layout of the mode manager's KOMST,
// its block pointer untyped).
struct ENC_KOMST {
  UNS08 ub_hscode;  // 0 idle, 1 posted, 2 done, 3 done with error
  UNS08 ub_auft;    // job code
  void* puw_blkadr;
  UNS08 ub_ercode;
  UNS08 ub_info;
  UNS16 uw_timeout;  // uwTktZlr100ms when posted
};
constexpr UNS16 KOMST_SLOTS = 6;
extern ENC_KOMST st_e_komst[KOMST_SLOTS];
extern ENC_KOMST st_s_komst[KOMST_SLOTS];
extern ENC_KOMST stSsiKomst[KOMST_SLOTS];
constexpr UNS16 KOMST_MONITOR = 0, KOMST_SETPOS = 1, KOMST_ABSPOS = 2;
// The slot a driver serves after slot i (below n) of its n: the next, round.
constexpr UNS16 NextKomst(UNS16 i, UNS16 n) { return i + 1 < n ? static_cast<UNS16>(i + 1) : 0; }

// Handshake values.
constexpr UNS08 HS_IDLE = 0, HS_POSTED = 1, HS_DONE = 2, HS_ERROR = 3;
// A driver's passes while none of its slots holds a posted job and no job is
// under way: a pass only counts itself, and the slot whose turn it is follows
// from the count when the driver looks at its slots again (after a post).
struct ST_KOMST_IDLE {
  UNS64 udPasses;  // passes the turn has moved on since the driver last looked
  UNS08 ubIdle;    // 1: nothing to serve when the driver last looked (a post clears it)
};
// Slot i (below n) moved on by the passes counted in idle, which start again from 0.
constexpr UNS16 KomstTurn(UNS16 i, ST_KOMST_IDLE& idle, UNS16 n) {
  if (idle.udPasses == 0) return i;
  const UNS16 t = static_cast<UNS16>((i + idle.udPasses % n) % n);
  idle.udPasses = 0;
  return t;
}
constexpr bool AnyKomstPosted(const ENC_KOMST* k, UNS16 n) {
  for (UNS16 i = 0; i < n; ++i)
    if (k[i].ub_hscode == HS_POSTED) return true;
  return false;
}
// After a job is written into a slot: every driver looks at its slots again.
void KomstPosted();

// Job codes.
constexpr UNS08 AWG_POS = 0, AWG_INIT = 1, AWG_RD_PAR = 2, AWG_WR_PAR = 3, AWG_RD_NPV = 4, AWG_WR_NPV = 5,
                AWG_RD_BLK = 6, AWG_WR_BLK = 7, AWG_RESET = 8, AWG_RD_NPV_W = 15, AWG_WR_NPV_W = 16, AWG_READ_DATA = 22;

// Error codes.
constexpr UNS16 AWG_ERR_TOUT = 1, AWG_ERR_CRC = 2, AWG_ERR_ABIT = 3, AWG_ERR_TYP = 4, AWG_ERR_POS = 7, AWG_ERR_ANA = 9,
                AWG_ERR_SET1 = 33, AWG_ERR_SET2 = 34, AWG_ERR_DEFAULT = 40, AWG_ERR_TOUTKOMST = 41,
                AWG_ERR_ENCDATA_0 = 50, AWG_ERR_ENCDATA_1 = 51;

// Encoder kinds.
constexpr UNS16 AWG_TYP_NO = 0, AWG_TYP_HIPERFACE = 1, AWG_TYP_ENDAT = 2, AWG_TYP_DSL = 3, AWG_TYP_SSI = 4;

// Callers of Rd_AbsGeber.
constexpr UNS16 ABS_TEILN_INIT = 1, ABS_TEILN_KMD = 2;

struct ST_G_BLK {
  UNS32 ul_address;
  UNS16* puw_data;
  UNS16 uw_size;
  UNS16 uw_offset;
  UNS16 uw_feld;
};

struct ST_G_MON {
  UNS16 uwState;
  ST_G_BLK stBlk;
  UNS16 uwDev;  // kind in use
  UNS16 uwDBexist;
  UNS16 uwMerker;
  UNS16 uwSlowdown;
};
extern ST_G_MON stEncoderMon;

struct ST_ABSPOS {
  UNS16 uw_zstd;
  UNS16 uw_teiln;
  UNS16 uw_bits;
  UNS32 ul_data;
  UNS32 ul_pos_g1, ul_pos_g2;
  UNS32 ul_pos_a1, ul_pos_a2;
  UNS32 ul_pos_o1, ul_pos_o2;
  ST_G_BLK st_blk;
  UNS16 uwErrInfo, uwErrInfo2, uwErrInfo3;
  UNS64 udData;
  FLOAT64 f_multiply;
  UNS16 uw_merker;
  FLOAT64 f_faktor3;
};
extern ST_ABSPOS st_abspos;

struct ST_G_SETPOS {
  UNS64 udLage1, udLage2;
  UNS32 ulPosErr;
  SGN64 sdOffsetEnc;  // the encoder's offset register (EnDat) or its position (the others)
  SGN32 slOffsetGDB;  // position correction stored in the encoder memory
  UNS16 uwState;
  ST_G_BLK stBlk;
  UNS16 uwKomPos1, uwKomPos2;
};
extern ST_G_SETPOS stEncoderSetPos;
// Jobs of EncoderSetPos.
constexpr UNS16 SETPOS_MITTE = 16, SETPOS_NEU = 18, SETPOS_NULL = 60834, SETPOS_SOLL = 60846;

// The keys and sums of the encoder memory as read.
struct ST_GDB {
  UNS16 uwPoskorrWertLOW, uwPoskorrWertHIGH, uwKorrWertAnalog, uwSchlussel2;
  UNS16 uwID_32844Low, uwID_32844High;
  UNS16 uwID_34160[7];
  UNS16 uwID_34161, uwID_34162Low, uwID_34162High;
  UNS16 uwSchlussel1, uwID_32845Low, uwID_32845High;
};
extern ST_GDB stGDB;

// Answer of the initialisation dialogue, as sysfw reads it.
struct ST_ANTW_INI {
  UNS16 uwFehlerMeld;
  UNS16 uwEndatTyp;
  UNS16 uwEndMemSiz;
  UNS16 uwReserve;
  UNS16 Key2, Key1;
  UNS32 MDBKey, ADBKey;
  UNS32 ulSigPeriode;
};
static_assert(sizeof(ST_ANTW_INI) == 24);
extern ST_ANTW_INI stAntwIni;

// Encoder-memory addresses.
constexpr UNS32 GDB_QDX_ADR = 0x40000, GDB_OEM_ADR = 0x40080, GDB_POSKORR = 0x40080, GDB_KEY_2 = 0x40083,
                GDB_KEY_1a = 0x400B0, GDB_KEY_1 = 0x400C0;
constexpr UNS16 GDB_SCHLUESSEL_0 = 0x0000, GDB_SCHLUESSEL_3 = 0x3335;

// 1 busy, 0 done, 2 error (the code stays in ub_ercode).
UNS16 Drv_komst(ENC_KOMST* pst_komst, UNS08 ubAuftrag, UNS16 uwTimeout);
ENC_KOMST* GetEncoderKomst(UNS16 uwTyp, UNS16 uwKomst);
// Bit n set: a protocol driver serves the slots of kind n.
extern UNS16 uwEncoderDrivers;
bool EncoderDriverPresent(UNS16 uwTyp);
UNS16 EncoderMonitor(EncBaseData_t* vp, UNS16 uwJob, UNS16* puwData, UNS32 ulAdr, UNS16 uwAnz);
// Checked absolute position of use vp: 1 busy, 0 done, 2 error (st_abspos.uwErrInfo).
UNS16 Rd_AbsGeber(EncConfigData_t* vp, UNS16 uw_teiln, SGN32* psl_position, UNS16 uw_bits, UNS16 uw_typ,
                  UNS32 ul_fenster);
// Background pass: true when it did anything (false: the idle pass, which changes nothing).
bool Multiply();
// Initialisation dialogue with the encoder (kind uwDevTyp); the 24-byte
// answer goes to pstAntwort: 1 busy, 0 done.
UNS16 AwgInit(EncBaseData_t* vp, void* pstAntwort, UNS16 uwDevTyp);
void AntwInit(const EncBaseData_t* vp);
// Sets the position of the encoder behind use vp (jobs SETPOS_*): 1 busy, 0 done, 2 error.
UNS16 EncoderSetPos(EncConfigData_t* vp, UNS16 uwJob, UNS64 udSollPos, UNS16 Inst);
// Whole revolutions (in steps) of target minus actual; the rest within a
// revolution in *pul_rest.
SGN32 CalPosOffset(UNS32 uli_mpu, UNS64 udi_soll, UNS64 udi_lage, UNS16 uwi_uu, UNS32* pul_rest);
// Word ulAdr - 0x44000 of the record counted from its member uwTyp, for
// 0x44000 <= ulAdr <= 0x4407F; 0 beyond the record and outside the window.
UNS16 GetEncoderData(const EncBaseData_t* pEncBase, UNS32 ulAdr);
constexpr UNS32 ENC_DATA_ADR = 0x44000, ENC_DATA_END = 0x4407F;
void InitEncData(EncConfigData_t* pEncConfig);
SGN32 InitRefOffsetAbsGeber(EncBaseData_t* pEncBase);
UNS32 InitRdPosError(EncBaseData_t* pEncBase);
void InitAbsDzr(UNS16 Inst, EncConfigData_t* vp);
void InitAbsLage(UNS16 Inst, EncConfigData_t* vp);
void InitLageistwert(EncConfigData_t* pEncConfig, UNS16 Inst, SGN32 sliPos);

}  // namespace ctlfw
