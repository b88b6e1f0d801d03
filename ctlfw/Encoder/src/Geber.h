// Encoder configuration and evaluation: the three encoder inputs and their
// five uses (commutation, two speed and two position actual values), the
// choice of each input's evaluation function from the encoder parameters,
// and every 62.5 us the commutation angle and the two filtered speeds.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t {
  void (*EncFct)(EncBaseData_t*);  // evaluation function; the first word of the record
  SGN32 slDiw;                     // position difference of the last 62.5 us tick
  UNS16 uwKomm;                    // commutation angle, 65536 per electrical revolution
  SGN32 slZaehlerstand;            // position counter (low 32 bits)
  SGN16 swZaehlerstandH;           // high part
  SGN32 slZaehlSync;
  UNS32 ulSiwl;  // raw counter value
  SGN32 slKdiw;  // slDiw to speed units (Q10)
  UNS16 uwTyp;   // GEBERTYP_*
  UNS16 uwUU;    // distinguishable revolutions
  UNS32 ulMpU;   // measuring steps per revolution
  UNS32 ulPpU;   // signal periods per revolution
  UNS16 uwSNr[5];
  UNS16 uwEpromSize;
  UNS32 ulTemp;
  UNS64 udMaxPos;
  UNS16 uwError;
  UNS16 uwInfo;
  SGN32 slOffsetGDB;
  UNS32 ulMpU_Linear, ulPpU_Linear;
  UNS32 ulMpU_Enc;  // steps per revolution as the encoder reports them
  UNS16 uwCase;
  UNS16 uwCmdBits;  // requests between the evaluation and the line driver
  UNS64 udMask;     // valid position bits
  UNS32 ulGeberPos, ulGeberPosAlt;
};
typedef EncBaseData_t ST_ENC_BASE_DATA;

constexpr UNS16 GEBERTYP_RES = 0, GEBERTYP_SINGLE = 1, GEBERTYP_MULTI = 2, GEBERTYP_LINEAR = 4;

extern EncBaseData_t stEncBaseData_X130;  // resolver input
extern EncBaseData_t stEncBaseData_X131;  // sin/cos input (and the data line)
extern EncBaseData_t stEncBaseData_X132;  // pulse-encoder input
extern EncBaseData_t stEncBaseData_SLS;
extern EncBaseData_t stEncBaseData_NoEnc;

constexpr UNS16 ENC_HW_SIN = 0, ENC_HW_IMP = 1, ENC_HW_RES = 2, ENC_HW_PQ = 3, ENC_HW_SLS = 4, ENC_HW_DSL = 5,
                ENC_HW_MAG = 6, ENC_HW_NONE = 7;

struct EncConfigData_t {
  UNS16 uwHwPort;
  EncBaseData_t* pEncBaseData;
  UNS32 ulAufloesung;
  FLOAT64 fFaktor;
  UNS32 ulMaxPos, ulMaxPosErr;
  SGN16 swLiwNeg, swBewegNeg;
  SGN32 slRefOffset;
  UNS16 uwIndex;
};
typedef EncConfigData_t ST_ENC_CONFIG_DATA;

extern EncConfigData_t stEncConfigData_Kom;
extern EncConfigData_t stEncConfigData_Diw1;
extern EncConfigData_t stEncConfigData_Diw2;
extern EncConfigData_t stEncConfigData_Liw1;
extern EncConfigData_t stEncConfigData_Liw2;

// Encoder kinds (a nibble of ID 32953 or ID 34297).
constexpr UNS16 ID_MGEBER = 0, H_MGEBER = 1, T_MGEBER = 2, R_MGEBER = 3, SSI_MGEBER = 4, I_MGEBER = 5, RES_MGEBER = 6,
                S_MGEBER = 7, R_MGEBER2 = 8, O_MGEBER2 = 9, E_MGEBER = 10, OPT_MGEBER = 11, P_MGEBER = 12,
                DSL_MGEBER = 13, O_MGEBER = 14;
constexpr UNS16 MASK_MGEBER = 0x000F, MASK_DGEBER = 0x0F00, MASK_LGEBER = 0xF000;

// Bits of stGlobDat.uwPargeber.
constexpr UNS16 PAR_TGEBER = 0x0002, PAR_RGEBER = 0x0004, PAR_IMPGEBER = 0x0008, PAR_SINGEBER = 0x0010,
                PAR_S_LGEBER = 0x0020, PAR_SGEBER = 0x0040, PAR_EGEBER = 0x0100, PAR_PQGEBER = 0x0200,
                PAR_EXTLIW = 0x1000, PAR_T_LGEBER = 0x2000, PAR_R_LGEBER = 0x8000;
constexpr UNS16 PAR2_SSI = 0x0002;

struct ST_GEBER {
  UNS16 uwKomm;  // commutation angle used by the current loop
  UNS16 uwKommMerk;
  UNS16 uwKommOffset;
};
extern ST_GEBER stGeber;

struct ST_DREHZAHL {
  SGN32 slDiwFilt[32][2];
  SGN32 slFiltOut[2];
  UNS16 uwFiltCount[2];
  UNS16 uwFiltMask;
  UNS16 uwId392Merk;
  UNS16 Index[2];
  SGN32 In[4][2];
  SGN32 Out[4][2];
  SGN16 Alpha0, Alpha1, Alpha2, Beta1, Beta2;
  UNS16 Shift;
  SGN32 (*pfDzFilter)(SGN32, UNS16);
  // The display filter's members.
  UNS16 uwDiwAnz, uwFiltCountAnz;
  SGN32 slDiwFiltAnz[32];
  SGN32 slFiltOutAnz;
  UNS16 uwFiltShift;
  SGN64 sllIntFilt;  // displayed speed (Dzr125)
};
extern ST_DREHZAHL stDrehzahl;

struct ST_ENC_SEARCH_RESULT {
  UNS32 ulCmd, ulResult, ulPeioden, ulAufloesung, ulUmdrehungen;
  UNS32 ulReserve[3];
};
struct ST_ENC_SEARCH {
  UNS16 uwCase;
  void (*pfEncSearch)(EncBaseData_t*);
  ST_ENC_SEARCH_RESULT stResult;
};
extern ST_ENC_SEARCH stEncSearch;
// Result bits of the search (its command word is the service command ENC_SEARCH, 0x1000).
constexpr UNS32 RES_ENC_FOUND = 0x01, SIN_ENC_FOUND = 0x02, SEARCH_RAN = 0x04, ENDAT_ENC_FOUND = 0x10,
                HIPER_ENC_FOUND = 0x20, DSL_ENC_FOUND = 0x30;

// TIM5 counter latched by DMA1 stream 4 at TIM3 compare 1 (count 5184).
extern UNS32 ulQepCntLatch;

void EncoderSystemInit();
void InitGeber();
void InitConfigData(EncConfigData_t* pEncConfig, UNS16 uwHwPort);
void CalcEncData();
SGN32 InitDiwX(UNS16 Inst, SGN32 slKDiw);
SGN32 A_KDzlIst(UNS32 uliGpz, FLOAT32 fiKdiw);
SGN32 DzUfModel(SGN32 DzIstwert, UNS16 Inst);
SGN32 DzIstFiltMw(SGN32 DzIstwert, UNS16 Inst);
SGN32 DzIstFiltIir(SGN32 DzIstwert, UNS16 Inst);
void InitSysLiw(UNS16 Inst, EncConfigData_t* pEncConfig, SGN32 slKliw);
// 0 done, 1 busy, 2 failed with the cause in *puwiErr.
UNS16 InitKommutierung(UNS16* puwiErr);
// Initial position of position use Inst: 0 done, 1 busy, 2 failed with the cause in *pslInfo.
UNS16 InitLage(SGN32* pslInfo, UNS16 Inst);
void CheckId34265();
void InitGebergetriebe_1(EncBaseData_t* pEncBase);
void InitKommVorst(SGN32 In, SGN32 Out);
UNS16 SCmdEncSearch();
void Gebersuche(EncBaseData_t* pEnc);
// Every error-FIFO entry passes here: an encoder error clears the
// commutation-found state and the encoder-memory lists.
void ChkEncErr(UNS16 Modul, UNS16 Code);

}  // namespace ctlfw
