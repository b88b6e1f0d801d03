/*
 * Fixed-point control blocks that turn set values, measured values and overload figures into a
 * speed set value, torque limits and a status word. Each Init stores pointers to the inputs and
 * sets the start state; the cycle function then reads through those pointers and writes the
 * block's Out record. Current reduction and battery protection feed the limit merger, whose
 * reduction flag the connect block reports. Because data passes by pointer, a block that runs
 * before its source works with the values of the previous cycle, and Init must precede the first
 * cycle call.
 */
#include "Options/Pistaro/src/ModWYN.h"

#include "ControlMod/src/ModLib.h"
#include "Options/OptionCore/src/OptionCore.h"
#include "Options/Pistaro/src/ApplMain.h"

namespace ctlfw::wyn {

ST_CONNECT stConnect;
ST_DRIVE_CONTROLLER stDriveController;
ST_CURRENT_REDUCTION stCurrentReduction[5];
ST_BATTERY_PROTECTION stBatteryProtection;
ST_LIMIT_MERGER stLimitMerger;

namespace {
// The bounds are not ordered here: callers must pass lo <= hi.
template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
constexpr SGN16 SW_MAX = 32767;
}  // namespace

// ---- Connect ------------------------------------------------------------------------------

void ConnectInit(BOOLEAN boCan) {
  ST_CONNECT& c = stConnect;
  ST_MOD_DATA& d = stModData;
  // The list fills In by position, in the order declared in ModWYN.h. Neighbouring fields share a
  // type, so a changed order there would still compile and cross the CAN and P1 sources.
  c.In = {&stCom.stIn.swTorque,
          &d.In.swTorqSet,
          &d.In.swTorqAct,
          &stCom.stIn.slVelocity,
          &d.In.slNSet,
          &d.In.slNAct,
          &stCom.stIn.swTorqueLimitPos,
          &d.In.swTorqLimPos,
          &stCom.stIn.swTorqueLimitNeg,
          &d.In.swTorqLimNeg,
          &stCom.stIn.slNlimPos,
          &d.In.slNLimPos,
          &stCom.stIn.slNlimNeg,
          &d.In.slNLimNeg,
          &d.In.swId33117,
          &d.In.swId33116,
          &stCom.stIn.uwControlWord,
          &stLimitMerger.Out.uwReductionActive,
          &d.In.uwInP1Index,
          &d.In.ulInP1Value};
  auto& l = c.Loc;
  l.pswTorqOut = &stCom.stOut.swTorque;
  l.pslVelocityOut = &stCom.stOut.slVelocity;
  l.pswTempMotorOut = &stCom.stOut.swTempMotor;
  l.pswTempInverterOut = &stCom.stOut.swTempInverter;
  l.pulErrorNr = &stCom.stOut.ulErrorNr;
  l.pulErrorInfo1 = &stCom.stOut.ulErrorInfo1;
  l.pulErrorInfo2 = &stCom.stOut.ulErrorInfo2;
  l.pulErrorInfo3 = &stCom.stOut.ulErrorInfo3;
  l.puwStatusWord = &stCom.stOut.uwStatusWord;
  l.puwOutP1Index = &d.Out.uwOutP1Index;
  l.pulOutP1Value = &d.Out.ulOutP1Value;
  // The source is chosen once, for all six set values and limits together. The control word comes
  // from CAN in either case.
  l.pswTorqSet = boCan ? c.In.pswTorqSetCAN : c.In.pswTorqSetP1;
  l.pslNSet = boCan ? c.In.pslNSetCAN : c.In.pslNSetP1;
  l.pswTorqLimPos = boCan ? c.In.pswTorqLimPosCAN : c.In.pswTorqLimPosP1;
  l.pswTorqLimNeg = boCan ? c.In.pswTorqLimNegCAN : c.In.pswTorqLimNegP1;
  l.pslNLimPos = boCan ? c.In.pslNLimPosCAN : c.In.pslNLimPosP1;
  l.pslNLimNeg = boCan ? c.In.pslNLimNegCAN : c.In.pslNLimNegP1;
  c.pfCyclic = ConnectCyclic;
}

void ConnectCyclic() {
  ST_CONNECT& c = stConnect;
  auto& l = c.Loc;
  *l.pswTorqOut = *c.In.pswTorqAct;
  *l.pslVelocityOut = *c.In.pslNAct;
  *l.pswTempMotorOut = *c.In.pswTempMotor;
  *l.pswTempInverterOut = *c.In.pswTempInverter;
  c.Out.slNSet = *l.pslNSet;
  c.Out.swTorqSet = *l.pswTorqSet;
  c.Out.slNLimPos = *l.pslNLimPos;
  c.Out.slNLimNeg = *l.pslNLimNeg;
  const UNS16 cw = *c.In.puwControlWordCAN;
  // Torque limits pass only when status bit 13, both low P1 bits and control word bits 13 to 15
  // are set, for example status 0x2000, P1 bits 3 and control word 0xE000. Otherwise both become
  // 0, while the set values still pass. The status stems from an earlier call, since index 4 is
  // decoded further down.
  const bool pass = (c.Out.uwStatusP1 & (1u << 13)) && (c.Out.uwP1Bits & 3u) == 3u && (cw & 0xE000u) == 0xE000u;
  c.Out.swTorqLimPos = pass ? *l.pswTorqLimPos : SGN16(0);
  c.Out.swTorqLimNeg = pass ? *l.pswTorqLimNeg : SGN16(0);
  const bool reduction = *c.In.puwReductionActive != 0;
  *l.puwOutP1Index = 0;
  UNS32 ans = cw;
  // Bit 16 looks at the selected sources, not at the gated outputs, so a closed gate alone does
  // not set it.
  if (*l.pswTorqSet == 0 && *l.pswTorqLimPos == 0 && *l.pswTorqLimNeg == 0) ans |= 1u << 16;
  if (reduction) ans |= 1u << 17;
  *l.pulOutP1Value = ans;
  const UNS32 v = *c.In.pulInP1Value;
  // The channel carries one 32-bit value per call, told apart by its index, so each target keeps
  // its value until its index returns. Index 4 packs two words: 0x00032000 gives status 0x2000 and
  // P1 bits 3.
  switch (*c.In.puwInP1Index) {
    case 0: *l.pulErrorNr = v; break;
    case 1: *l.pulErrorInfo1 = v; break;
    case 2: *l.pulErrorInfo2 = v; break;
    case 3: *l.pulErrorInfo3 = v; break;
    case 4:
      c.Out.uwStatusP1 = static_cast<UNS16>(v);
      c.Out.uwP1Bits = static_cast<UNS16>(v >> 16);
      break;
    default: break;
  }
  const UNS16 s = c.Out.uwStatusP1;
  // Bits 11 to 13 and 15 are copied, bit 14 must be set in both status and control word, and bit
  // 10 reports a reduction. Status and control word 0xE000 with a reduction give 0xE400.
  UNS16 sw = static_cast<UNS16>(s & 0x3800u);
  if ((s & (1u << 14)) && (cw & (1u << 14))) sw |= 1u << 14;
  sw |= s & 0x8000u;
  if (reduction) sw |= 1u << 10;
  *l.puwStatusWord = sw;
}

// ---- DriveController ----------------------------------------------------------------------

void DriveControllerInit(SGN16* pswTorqSet, SGN16* pswTorqAct, SGN32* pslNSet, SGN32* pslNAct, UNS32* pulNMax,
                         BOOLEAN boEnable, UNS16 uwKp, UNS16 uwFilterTime) {
  ST_DRIVE_CONTROLLER& d = stDriveController;
  d.In = {pswTorqSet, pswTorqAct, pslNSet, pslNAct, pulNMax};
  d.Loc.uwKp = uwKp;
  // The integral has 14 fractional bits, so 4096 moves the filter by a quarter of the difference
  // per call; a time of 10 gives 409, about a fortieth. Treating 0 like 1 avoids a division by
  // zero.
  d.Loc.uwFilterConst = uwFilterTime < 2 ? 4096 : static_cast<UNS16>(4096 / uwFilterTime);
  // Both filter states start at the measured speed, so the filter has no start-up transient.
  d.Loc.slNFilt = *pslNAct;
  d.Loc.sllNFiltInt = static_cast<SGN64>(*pslNAct) * 16384;
  d.Out.slNSet = *pslNSet;
  d.pfCyclic = boEnable ? DriveControllerCyclic : DriveControllerCyclicEmpty;
}

void DriveControllerCyclic() {
  ST_DRIVE_CONTROLLER& d = stDriveController;
  // The step needs the filtered value of the previous call, so it comes before slNFilt is renewed.
  // The fraction kept in the integral lets small differences add up.
  d.Loc.sllNFiltInt += static_cast<SGN64>(d.Loc.uwFilterConst) * (static_cast<SGN64>(*d.In.pslNAct) - d.Loc.slNFilt);
  d.Loc.slNFilt = static_cast<SGN32>(d.Loc.sllNFiltInt >> 14);
  // The torque error moves the set speed away from the filtered speed: a gain of 100 and 50 units
  // of missing torque put it 5000 higher. The bound caps this lead.
  const SGN64 g = Clamp<SGN64>(static_cast<SGN64>(d.Loc.uwKp) * (*d.In.pswTorqSet - *d.In.pswTorqAct), -600000, 600000);
  // With this cap both nmax and -nmax fit SGN32, so the cast below cannot wrap.
  const SGN64 nmax = *d.In.pulNMax > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<SGN64>(*d.In.pulNMax);
  d.Out.slNSet = static_cast<SGN32>(Clamp<SGN64>(d.Loc.slNFilt + g, -nmax, nmax));
}

// With the controller disabled the speed set value passes unchanged, without the nmax bound.
void DriveControllerCyclicEmpty() { stDriveController.Out.slNSet = *stDriveController.In.pslNSet; }

// ---- CurrentReduction ---------------------------------------------------------------------

void CurrentReductionInit(ST_CURRENT_REDUCTION* p, const SGN16* pswOverload, UNS16 uwMaxCurrent, SGN16 swStart,
                          SGN16 swZero) {
  p->In.pswOverload = pswOverload;
  p->Loc.uwMaxCurrent = uwMaxCurrent;
  p->Loc.swOverloadMaxCurrent = swStart;
  p->Loc.swOverloadZeroCurrent = swZero;
  SGN32 den = static_cast<SGN32>(swStart) - swZero;
  // Equal or swapped thresholds would give zero or a positive value; -1 avoids the division by
  // zero and keeps the slope from rising.
  if (den > -1) den = -1;
  // A maximum of 1000, start 100 and zero 120 give 16384000 / -20 = -819200.
  p->Loc.slGradient = (static_cast<SGN32>(uwMaxCurrent) << 14) / den;
  p->Out.uwCurrentLimit = uwMaxCurrent;
  p->Out.uwReductionActive = 0;
  p->pfCyclic = CurrentReductionCyclic;
}

void CurrentReductionCyclic(ST_CURRENT_REDUCTION* p) {
  const SGN32 x = *p->In.pswOverload;
  if (x > p->Loc.swOverloadZeroCurrent) {
    p->Out.uwCurrentLimit = 0;
    p->Out.uwReductionActive = 1;
  } else if (x <= p->Loc.swOverloadMaxCurrent) {
    p->Out.uwCurrentLimit = p->Loc.uwMaxCurrent;
    p->Out.uwReductionActive = 0;
  } else {
    // With the numbers from Init, an overload of 110 gives 10 * -819200 >> 14 = -500, so the limit
    // is 500.
    const SGN64 d = (static_cast<SGN64>(x - p->Loc.swOverloadMaxCurrent) * p->Loc.slGradient) >> 14;
    p->Out.uwCurrentLimit = static_cast<UNS16>(Clamp<SGN64>(p->Loc.uwMaxCurrent + d, 0, p->Loc.uwMaxCurrent));
    p->Out.uwReductionActive = 1;
  }
}

// Leaves Out untouched. The merger still reads the channel, so it keeps contributing the limit
// last written, which is 0 if Init never ran.
void CurrentReductionEmpty(ST_CURRENT_REDUCTION*) {}

// ---- BatteryProtection --------------------------------------------------------------------

void BatteryProtectionInit(SGN32* pslSpeed, SGN16* pswDCVoltage, UNS16 uwPowerMot, UNS16 uwPowerGen,
                           UNS16 uwNominalTorque, UNS16 uwMaxTorque, UNS16 uwDischargeLow, UNS16 uwDischargeHigh,
                           UNS16 uwChargeLow, UNS16 uwChargeHigh) {
  ST_BATTERY_PROTECTION& b = stBatteryProtection;
  b.In = {pslSpeed, pswDCVoltage};
  auto& l = b.Loc;
  l.ulTorqFactor = uwNominalTorque == 0 ? 0 : 9325485u / uwNominalTorque;
  // f is the largest power whose product with the torque factor fits 32 bits, so the
  // multiplication in the cycle cannot wrap. A nominal torque of 100 gives a factor of 93254 and f
  // = 46056.
  UNS32 f = l.ulTorqFactor == 0 ? 0xFFFFu : 0xFFFFFFFFu / l.ulTorqFactor;
  if (f > 0xFFFFu) f = 0xFFFFu;
  // A power of 0 selects the largest usable value, as does one above f.
  l.uwMaxPowerMot = static_cast<UNS16>(uwPowerMot == 0 || uwPowerMot > f ? f : uwPowerMot);
  l.uwMaxPowerGen = static_cast<UNS16>(uwPowerGen == 0 || uwPowerGen > f ? f : uwPowerGen);
  l.uwMaxTorque = uwMaxTorque;
  l.uwDischargeLowVoltage = uwDischargeLow;
  l.uwDischargeHighVoltage = uwDischargeHigh;
  l.uwChargeLowVoltage = uwChargeLow;
  l.uwChargeHighVoltage = uwChargeHigh;
  // Generating torque falls as voltage rises, motoring torque falls as it drops, hence the
  // opposite signs of dc and dd. The bounds of -1 and 1 rule out a division by zero.
  SGN32 dc = static_cast<SGN32>(uwChargeLow) - uwChargeHigh;
  if (dc > -1) dc = -1;
  l.slChargeGradient = (static_cast<SGN32>(uwMaxTorque) << 14) / dc;
  SGN32 dd = static_cast<SGN32>(uwDischargeHigh) - uwDischargeLow;
  if (dd < 1) dd = 1;
  l.slDischargeGradient = (static_cast<SGN32>(uwMaxTorque) << 14) / dd;
  // The sum shifted by 13 is the mean shifted by 14: 320 and 400 start the filter at 360, between
  // the two ramps, so no reduction is signalled at the start.
  l.slDCVoltageFiltInt = (static_cast<SGN32>(uwDischargeHigh) + uwChargeLow) << 13;
  l.swDCVoltageFilt = static_cast<SGN16>(l.slDCVoltageFiltInt >> 14);
  b.Out = {static_cast<SGN16>(uwMaxTorque), static_cast<SGN16>(-static_cast<SGN32>(uwMaxTorque)), 0};
  b.pfCyclic = BatteryProtectionCyclic;
}

void BatteryProtectionCyclic() {
  ST_BATTERY_PROTECTION& b = stBatteryProtection;
  auto& l = b.Loc;
  const SGN32 n = *b.In.pslSpeed >> 10;
  UNS32 mMotP = 32767, mGenP = 32767;
  // From n = 2 on, the torque allowed by power falls inversely with n; below that the division is
  // skipped and both power limits stay at 32767.
  if (n >= 2) {
    mMotP = l.ulTorqFactor * l.uwMaxPowerMot / static_cast<UNS32>(n);
    mGenP = l.ulTorqFactor * l.uwMaxPowerGen / static_cast<UNS32>(n);
    if (mMotP > 32767) mMotP = 32767;
    if (mGenP > 32767) mGenP = 32767;
  }
  // Low pass with a weight of 55/16384, about 1/298 of the difference per call, so a short voltage
  // spike hardly moves the limits.
  l.slDCVoltageFiltInt += (static_cast<SGN32>(*b.In.pswDCVoltage) - l.swDCVoltageFilt) * 55;
  l.swDCVoltageFilt = static_cast<SGN16>(l.slDCVoltageFiltInt >> 14);
  const SGN32 u = l.swDCVoltageFilt;
  SGN32 mGenU = l.uwMaxTorque, mMotU = l.uwMaxTorque;
  bool active = false;
  if (u > l.uwChargeHighVoltage) {
    mGenU = 0;
    active = true;
  } else if (u > l.uwChargeLowVoltage) {
    mGenU =
        l.uwMaxTorque + static_cast<SGN32>((static_cast<SGN64>(u - l.uwChargeLowVoltage) * l.slChargeGradient) >> 14);
    active = true;
  }
  if (u < l.uwDischargeLowVoltage) {
    mMotU = 0;
    active = true;
  } else if (u < l.uwDischargeHighVoltage) {
    // With a maximum of 1000 and thresholds 300 and 320 the slope is 819200; 305 then gives 1000 +
    // (-15 * 819200 >> 14) = 250.
    mMotU = l.uwMaxTorque +
            static_cast<SGN32>((static_cast<SGN64>(u - l.uwDischargeHighVoltage) * l.slDischargeGradient) >> 14);
    active = true;
  }
  const SGN32 mMot = Clamp<SGN32>(static_cast<SGN32>(mMotP) < mMotU ? static_cast<SGN32>(mMotP) : mMotU, 0, SW_MAX);
  const SGN32 mGen = Clamp<SGN32>(static_cast<SGN32>(mGenP) < mGenU ? static_cast<SGN32>(mGenP) : mGenU, 0, SW_MAX);
  // With n above 0, positive torque drives and negative torque brakes; otherwise the roles swap,
  // and so do the limits.
  if (n > 0) {
    b.Out.swTorqLimPos = static_cast<SGN16>(mMot);
    b.Out.swTorqLimNeg = static_cast<SGN16>(-mGen);
  } else {
    b.Out.swTorqLimPos = static_cast<SGN16>(mGen);
    b.Out.swTorqLimNeg = static_cast<SGN16>(-mMot);
  }
  // Only the voltage ramps raise this flag; a limit set by power does not.
  b.Out.uwReductionActive = active ? 1 : 0;
}

// ---- LimitMerger --------------------------------------------------------------------------

void LimitMergerInit(SGN16* pswTorqLimPosCom, SGN16* pswTorqLimNegCom, SGN16* pswId, SGN16 swMaxPos, SGN16 swMaxNeg,
                     UNS16 uwMaxCurrent, UNS16 uwFilterTime, UNS16 uwCurrent2Torque) {
  ST_LIMIT_MERGER& m = stLimitMerger;
  m.In.pswTorqLimPosCom = pswTorqLimPosCom;
  m.In.pswTorqLimNegCom = pswTorqLimNegCom;
  for (int i = 0; i < 5; ++i) {
    // Addresses are stored, not values: run the merger after its sources to combine limits of the
    // same cycle.
    m.In.puwCurrentLimit[i] = &stCurrentReduction[i].Out.uwCurrentLimit;
    m.In.puwReductionActive[i] = &stCurrentReduction[i].Out.uwReductionActive;
  }
  m.In.pswTorqLimPosBatteryProtection = &stBatteryProtection.Out.swTorqLimPos;
  m.In.pswTorqLimNegBatteryProtection = &stBatteryProtection.Out.swTorqLimNeg;
  m.In.puwReductionActiveBatteryProtection = &stBatteryProtection.Out.uwReductionActive;
  m.In.pswId = pswId;
  // Here 16384 is full weight, so times below 2 follow at once; a time of 10 gives 1638, about a
  // tenth per call.
  m.Loc.uwFilterConst = uwFilterTime < 2 ? 16384 : static_cast<UNS16>(16384 / uwFilterTime);
  m.Loc.uwTorqueCurrentLimitFilt = uwMaxCurrent;
  m.Loc.ulTorqueCurrentLimitFiltInt = static_cast<UNS32>(uwMaxCurrent) << 14;
  m.Loc.uwCurrent2Torque = uwCurrent2Torque;
  m.Loc.swMaxTorqLimPos = swMaxPos;
  m.Loc.swMaxTorqLimNeg = swMaxNeg;
  // Both limits stay 0 until the first cycle has merged the real ones.
  m.Out = {0, 0, 0};
  m.pfCyclic = LimitMergerCyclic;
}

void LimitMergerCyclic() {
  ST_LIMIT_MERGER& m = stLimitMerger;
  auto& l = m.Loc;
  UNS32 iLim = 0xFFFF;
  UNS16 active = *m.In.puwReductionActiveBatteryProtection;
  for (int i = 0; i < 5; ++i) {
    if (*m.In.puwCurrentLimit[i] < iLim) iLim = *m.In.puwCurrentLimit[i];
    active = static_cast<UNS16>(active | *m.In.puwReductionActive[i]);
  }
  const SGN32 id = *m.In.pswId;
  // The current left beside swId: a limit of 500 and a swId of 300 leave 160000 for SqrtTab. If
  // swId uses up the limit, the torque current is 0.
  const SGN32 r = static_cast<SGN32>(iLim * iLim) - id * id;
  const UNS32 iq = r > 0 ? static_cast<UNS32>(SqrtTab(r)) : 0;
  // A falling limit makes the unsigned difference wrap, and the 32-bit addition wraps it back:
  // 1000 towards 900 with 1638 gives 990. A wider integral would break this.
  l.ulTorqueCurrentLimitFiltInt += (iq - l.uwTorqueCurrentLimitFilt) * l.uwFilterConst;
  l.uwTorqueCurrentLimitFilt = static_cast<UNS16>(l.ulTorqueCurrentLimitFiltInt >> 14);
  // A drop of the current limit acts at once here, even while the filter still lags above it.
  const UNS32 i = l.uwTorqueCurrentLimitFilt < iLim ? l.uwTorqueCurrentLimitFilt : iLim;
  // Half a current unit is added before scaling: factor 2048 and current 100 give 205824 >> 10 =
  // 201.
  const SGN32 mt = static_cast<SGN32>((l.uwCurrent2Torque * i + l.uwCurrent2Torque / 2u) >> 10);
  SGN32 pos = l.swMaxTorqLimPos, neg = l.swMaxTorqLimNeg;
  pos = pos < mt ? pos : mt;
  pos = pos < *m.In.pswTorqLimPosCom ? pos : *m.In.pswTorqLimPosCom;
  pos = pos < *m.In.pswTorqLimPosBatteryProtection ? pos : *m.In.pswTorqLimPosBatteryProtection;
  // On the negative side the tightest limit is the largest value: -300 wins over -500.
  neg = neg > -mt ? neg : -mt;
  neg = neg > *m.In.pswTorqLimNegCom ? neg : *m.In.pswTorqLimNegCom;
  neg = neg > *m.In.pswTorqLimNegBatteryProtection ? neg : *m.In.pswTorqLimNegBatteryProtection;
  m.Out.swTorqLimPos = static_cast<SGN16>(Clamp<SGN32>(pos, -32768, 32767));
  m.Out.swTorqLimNeg = static_cast<SGN16>(Clamp<SGN32>(neg, -32768, 32767));
  m.Out.uwReductionActive = active;
}

}  // namespace ctlfw::wyn
