// Control-record computation: the constant records of the control systems
// from the parameters, and the choice of each container's module from the
// motor and encoder configuration. Steps 1-3 of the drive initialisation;
// most parts are also called alone when one parameter changes.
#pragma once
#include "common/types.h"

namespace ctlfw {

SGN16 InitAntriebStep1();
SGN16 InitAntriebStep2();
SGN16 InitAntriebStep3(UNS16 MaskFlag, UNS16 LiwFlag);

void InitSysMotormodel(UNS16 uwId32953);
UNS32 LrSwq1Init(UNS16 MaskFlag, UNS16 LiwFlag);
void LrSwq2Init(UNS16 MaskFlag, UNS16 LiwFlag);
void InitDzRampe(UNS16 uwCycle);
UNS16 InitDzFilter(UNS16 uwT, UNS16 uwK);
void InitStromregler();
void InitRichtNeg(SGN16 Inst);
void InitDzFirIirFilter();
void InitSpannungsvorsteuerung();
void InitSpannungsregler();
void InitParallel();
void InitTAddCmdFipo();
void InitVelAddCmd();
void InitLastmodell();
void InitPosCmdFilter();
void InitCyclicFilter();
void InitOpenLoop();
void InitMbegTab();
FLOAT32 expTaylor1(FLOAT32 T);
FLOAT32 expTaylor2(FLOAT32 T);
void InitZustandsrueck();
void InitFfSalv();

// Error codes of the record computation (module 13).
constexpr UNS16 INIT_ERR_POLE = 30, INIT_ERR_NOTCH = 158, INIT_ERR_DCFAKT = 162, INIT_ERR_PWM = 164,
                INIT_ERR_IREG = 165, INIT_ERR_LAST = 173;

}  // namespace ctlfw
