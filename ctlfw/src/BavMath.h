// Gain and scale formulas of the drive initialisation: motor and power-unit
// parameters to the integer gains, norms and scale factors of the control
// systems, in single-precision floating point (double where stated). A
// result out of range is reported (module 13, class 32) and gives 0.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct BavMathParamType {
  FLOAT32 fIRoot;  // torque-producing share of the nominal motor current
};
extern BavMathParamType BavMathParam;

constexpr UNS16 NORM_I_MAX_U = 16384;
constexpr UNS16 NORM_MBEG_MAX = 16383;
constexpr FLOAT32 K_SQA = 32.767f;
constexpr FLOAT32 K_SQK = 4194.304f;
constexpr SGN32 K_DZA = 31379;
constexpr UNS16 K_IMAGMAX = 13108;
constexpr SGN32 K_MGA = 500;
constexpr FLOAT32 K_MANZ_SYNC = 16777.0f;
constexpr FLOAT32 K_MANZ_SONST = 33554.0f;
constexpr FLOAT64 K_POWER_EL = 5.06167e12;
constexpr FLOAT32 K_DZMIN = 0.0f;
constexpr UNS16 K_PF_MGG = 128;
constexpr UNS32 K_RHO = 834430;
constexpr UNS32 K_ROT = 40960;
constexpr UNS16 K_FLKP = 40960;
constexpr UNS32 K_FLKI = 25600;  // 0.625 x K_ROT
constexpr FLOAT32 K_DIWSL = 292968.75f;

// Error codes of the formulas (module 13, class 32).
constexpr UNS16 BAVM_ERR_KSQA = 2, BAVM_ERR_KSQK = 3, BAVM_ERR_KPSI = 5, BAVM_ERR_KMGA = 6, BAVM_ERR_ISQNENN = 8,
                BAVM_ERR_ISQGRN = 9, BAVM_ERR_ISQGRP = 10, BAVM_ERR_KROT = 11, BAVM_ERR_KDZLAN = 21, BAVM_ERR_KIFL = 38,
                BAVM_ERR_IROOT = 43, BAVM_ERR_DZLNENN = 44, BAVM_ERR_DZLNENN1 = 45, BAVM_ERR_KLAGE = 47,
                BAVM_ERR_SQRT = 48, BAVM_ERR_ISDGR = 49, BAVM_ERR_KM = 100, BAVM_ERR_KLAGE_RES = 101,
                BAVM_ERR_IMPZAHL = 167;

FLOAT32 SqrtFkt(FLOAT32 x);
FLOAT32 PotFkt(UNS16 e, FLOAT32 b);
FLOAT32 P_IRoot(UNS16 uwIMot, UNS16 uwIMag);
void SetfIRoot(UNS16 uwId111, UNS16 uwId32769);
UNS16 P_IsqNenn(UNS32 ulId110);
UNS16 E_KRho(UNS16 uwTr);
SGN16 E_KsqA(UNS16 uwId32777, UNS32 ulId110, UNS16 uwId85);
SGN16 E_KsqK(UNS32 ulId110, UNS16 uwId85);
SGN16 D_KDzlAn1(UNS16 uwId43, SGN32 slId32778);
void D_KpDzl(UNS32 ulId110);
UNS16 F_DzlNenn(UNS32 ulNenn);
UNS16 F_DzlNenn1(UNS32 ulNenn, UNS16 uwIMag, UNS16 uwIMag1);
UNS16 F_IsdNenn(UNS16 uwIMag, UNS32 ulId110);
UNS16 F_KpSi(UNS16 uwIMag, UNS16 uwIMag1, UNS32 ulId110, UNS32 ulNenn);
SGN16 F_IsqGrP(SGN16 swMP);
SGN16 F_IsqGrN(SGN16 swMN);
UNS16 F_IsdGr(UNS16 uwIMot, UNS32 ulId110);
SGN16 F_KmGA(SGN16 swMP, SGN16 swMN);
UNS16 F_KRot(UNS16 uwTr);
UNS16 F_KpFl();
UNS16 F_KiFl(UNS16 uwTr);
UNS16 A_Km(UNS32 ulId110, UNS16 uwId111, UNS16 uwId32769);
UNS32 A_Kp(UNS16 uwMNenn);
UNS32 L_KSak(UNS16 uwKv, UNS16 uwWeight, UNS16 uwTime);
UNS32 L_KSakB(UNS16 uwKv, UNS16 uwWeight, UNS16 uwTime);
SGN32 L_KTot(UNS16 uwTot, UNS16 uwTime);
UNS32 L_KLage(UNS16 uwKv);
UNS32 InitImpZahl(UNS32 ulStriche);
SGN32 SL_KRs(UNS16 uwR);
SGN32 SL_KAmp(UNS32 ulId110, UNS32 ulBase);
SGN32 SL_KRpmVolt(UNS16 uwUNenn, UNS32 ulNenn);
UNS32 SL_KDzl(UNS16 uwPole);
UNS32 SL_DzMin();

}  // namespace ctlfw
