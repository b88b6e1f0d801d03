// The vehicle module's function blocks: records of input pointers, outputs,
// locals and the cycle function, set up by their Init functions.
#pragma once
#include "common/types.h"

namespace ctlfw::wyn {

// These functions take no argument because they work on the single global record of their block;
// current reduction has several records and so gets a pointer.
typedef void (*PF_BLOCK)();

struct ST_CONNECT {
  struct {
    SGN16 *pswTorqSetCAN, *pswTorqSetP1, *pswTorqAct;
    SGN32 *pslNSetCAN, *pslNSetP1, *pslNAct;
    SGN16 *pswTorqLimPosCAN, *pswTorqLimPosP1, *pswTorqLimNegCAN, *pswTorqLimNegP1;
    SGN32 *pslNLimPosCAN, *pslNLimPosP1, *pslNLimNegCAN, *pslNLimNegP1;
    SGN16 *pswTempMotor, *pswTempInverter;
    UNS16 *puwControlWordCAN, *puwReductionActive, *puwInP1Index;
    UNS32* pulInP1Value;
  } In;
  struct {
    SGN16 swTorqSet;
    SGN32 slNSet;
    SGN16 swTorqLimPos, swTorqLimNeg;
    SGN32 slNLimPos, slNLimNeg;
    // Last words received under index 4. They persist between cycles because the torque gate and
    // the status word need them on each call.
    UNS16 uwStatusP1, uwP1Bits;
  } Out;
  struct {
    // CAN outputs and the channel to sysfw.
    SGN16 *pswTorqOut, *pswTempMotorOut, *pswTempInverterOut;
    SGN32* pslVelocityOut;
    UNS32 *pulErrorNr, *pulErrorInfo1, *pulErrorInfo2, *pulErrorInfo3;
    UNS16* puwStatusWord;
    UNS16* puwOutP1Index;
    UNS32* pulOutP1Value;
    // The sources chosen at the reset.
    SGN16* pswTorqSet;
    SGN32* pslNSet;
    SGN16 *pswTorqLimPos, *pswTorqLimNeg;
    SGN32 *pslNLimPos, *pslNLimNeg;
  } Loc;
  PF_BLOCK pfCyclic;
};

// Derives a speed set value from the torque error, placed around the filtered actual speed.
struct ST_DRIVE_CONTROLLER {
  struct {
    SGN16 *pswTorqSet, *pswTorqAct;
    SGN32 *pslNSet, *pslNAct;
    UNS32* pulNMax;
  } In;
  struct {
    SGN32 slNSet;
  } Out;
  struct {
    UNS16 uwKp, uwFilterConst;
    // This is sllNFiltInt without its 14 fractional bits; change the two together.
    SGN32 slNFilt;
    SGN64 sllNFiltInt;
  } Loc;
  PF_BLOCK pfCyclic;
};

// One overload channel: full current up to swOverloadMaxCurrent, then a linear fall, and 0 above
// swOverloadZeroCurrent.
struct ST_CURRENT_REDUCTION {
  struct {
    const SGN16* pswOverload;
  } In;
  struct {
    UNS16 uwCurrentLimit, uwReductionActive;
  } Out;
  struct {
    UNS16 uwMaxCurrent;
    SGN16 swOverloadMaxCurrent, swOverloadZeroCurrent;
    // Current change per overload unit with 14 fractional bits, zero or negative.
    SGN32 slGradient;
  } Loc;
  void (*pfCyclic)(ST_CURRENT_REDUCTION*);
};

// Limits motoring and generating torque by power and by filtered DC voltage. The ramps expect
// rising thresholds: discharge low, discharge high, charge low, charge high.
struct ST_BATTERY_PROTECTION {
  struct {
    SGN32* pslSpeed;
    SGN16* pswDCVoltage;
  } In;
  struct {
    SGN16 swTorqLimPos, swTorqLimNeg;
    UNS16 uwReductionActive;
  } Out;
  struct {
    UNS16 uwMaxPowerMot, uwMaxPowerGen, uwMaxTorque;
    // Multiplied by a power and divided by the scaled speed, this gives a torque.
    UNS32 ulTorqFactor;
    UNS16 uwDischargeLowVoltage, uwDischargeHighVoltage, uwChargeLowVoltage, uwChargeHighVoltage;
    SGN32 slDischargeGradient, slChargeGradient;
    SGN16 swDCVoltageFilt;
    SGN32 slDCVoltageFiltInt;
  } Loc;
  PF_BLOCK pfCyclic;
};

// Reduces all current and torque limits to one signed pair; most inputs point straight at the Out
// records of other blocks.
struct ST_LIMIT_MERGER {
  struct {
    SGN16 *pswTorqLimPosCom, *pswTorqLimNegCom;
    UNS16* puwCurrentLimit[5];  // motor load, inverter load, IGBT, motor and internal temperature
    // Entry i belongs to the same stCurrentReduction element as puwCurrentLimit[i].
    UNS16* puwReductionActive[5];
    SGN16 *pswTorqLimPosBatteryProtection, *pswTorqLimNegBatteryProtection;
    UNS16* puwReductionActiveBatteryProtection;
    SGN16* pswId;
  } In;
  struct {
    SGN16 swTorqLimPos, swTorqLimNeg;
    UNS16 uwReductionActive;
  } Out;
  struct {
    UNS16 uwFilterConst, uwTorqueCurrentLimitFilt;
    UNS32 ulTorqueCurrentLimitFiltInt;
    // Has 10 fractional bits: 1024 means one torque unit per current unit.
    UNS16 uwCurrent2Torque;
    // The negative bound carries its sign, since the merger takes the larger of the negative
    // limits.
    SGN16 swMaxTorqLimPos, swMaxTorqLimNeg;
  } Loc;
  PF_BLOCK pfCyclic;
};

extern ST_CONNECT stConnect;
extern ST_DRIVE_CONTROLLER stDriveController;
extern ST_CURRENT_REDUCTION stCurrentReduction[5];
extern ST_BATTERY_PROTECTION stBatteryProtection;
extern ST_LIMIT_MERGER stLimitMerger;

// Connect: the CAN sources when boCan, else the P1 sources.
void ConnectInit(BOOLEAN boCan);
void ConnectCyclic();
// The actual speed must be readable at the call, since the filter starts from it, and the
// pointed-to variables must outlive the block.
void DriveControllerInit(SGN16* pswTorqSet, SGN16* pswTorqAct, SGN32* pslNSet, SGN32* pslNAct, UNS32* pulNMax,
                         BOOLEAN boEnable, UNS16 uwKp, UNS16 uwFilterTime);
void DriveControllerCyclic();
void DriveControllerCyclicEmpty();
// swStart belongs below swZero; the limit falls between them.
void CurrentReductionInit(ST_CURRENT_REDUCTION* p, const SGN16* pswOverload, UNS16 uwMaxCurrent, SGN16 swStart,
                          SGN16 swZero);
void CurrentReductionCyclic(ST_CURRENT_REDUCTION* p);
void CurrentReductionEmpty(ST_CURRENT_REDUCTION* p);
// A power of 0 means no separate power setting. Voltages use the unit of *pswDCVoltage, because
// the cycle compares them directly.
void BatteryProtectionInit(SGN32* pslSpeed, SGN16* pswDCVoltage, UNS16 uwPowerMot, UNS16 uwPowerGen,
                           UNS16 uwNominalTorque, UNS16 uwMaxTorque, UNS16 uwDischargeLow, UNS16 uwDischargeHigh,
                           UNS16 uwChargeLow, UNS16 uwChargeHigh);
void BatteryProtectionCyclic();
// swMaxNeg is passed with its sign. uwFilterTime counts calls of the cycle function.
void LimitMergerInit(SGN16* pswTorqLimPosCom, SGN16* pswTorqLimNegCom, SGN16* pswId, SGN16 swMaxPos, SGN16 swMaxNeg,
                     UNS16 uwMaxCurrent, UNS16 uwFilterTime, UNS16 uwCurrent2Torque);
void LimitMergerCyclic();

}  // namespace ctlfw::wyn
