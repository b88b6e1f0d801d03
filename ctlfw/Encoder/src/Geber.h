// Encoder configuration and evaluation: the input and use records, the
// commutation angle and the speed actual values of the 62.5 us slice.
// The evaluation here is the incremental counter on TIM5 for every encoder
// kind, until the kinds' own evaluations are built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t {
  void (*EncFct)(EncBaseData_t*);
  SGN32 slDiw;            // counts of the last 62.5 us tick
  UNS16 uwKomm;           // commutation angle, 65536 per encoder revolution
  SGN32 slZaehlerstand;   // position counter (low 32 bits)
  SGN16 swZaehlerstandH;  // high part
  SGN32 slZaehlSync;
  UNS32 ulSiwl;           // raw counter value
  SGN32 slKdiw;           // slDiw to speed units (Q10)
  UNS16 uwTyp;
  UNS16 uwUU;
  UNS32 ulMpU;
  UNS32 ulPpU;
  UNS16 uwSNr[5];
  UNS16 uwEpromSize;
  UNS32 ulTemp;
  UNS64 udMaxPos;
  UNS16 uwError;
  UNS16 uwInfo;
};
typedef EncBaseData_t ST_ENC_BASE_DATA;

extern EncBaseData_t stEncBaseData_X130;
extern EncBaseData_t stEncBaseData_X131;
extern EncBaseData_t stEncBaseData_X132;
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
  SGN64 sllIntFilt;  // displayed speed (Dzr125)
};
extern ST_DREHZAHL stDrehzahl;

// TIM5 counter latched by DMA1 stream 4 at TIM3 compare 1 (count 5184).
extern UNS32 ulQepCntLatch;

void EncoderSystemInit();
void CalcEncData();
void ChkEncErr();
void InitGeber();
UNS16 CheckId34265();
UNS16 InitKommutierung(UNS16* puwiErr);
// Initialises the absolute position of position use Inst: 0 done, 1 busy,
// more: failed with the cause in *pslInfo.
UNS16 InitLage(SGN32* pslInfo, UNS16 Inst);

}  // namespace ctlfw
