/*
 * Joins the function blocks of the option to the data exchanged with the drive. The copy lists
 * name the fields of stModData by data number; ResetAppl turns the constants among them into
 * scaling factors and limits and hands the blocks pointers to their inputs, so that a block reads
 * its sources directly when it runs. InitAppl must come first, because the cycles call through
 * function pointers without a null check. Cycl250us and Cycl1ms then run the blocks in a fixed
 * order and copy their results into stModData.Out.
 */
#include "Options/Pistaro/src/ApplMain.h"

#include "Options/Pistaro/src/CanInterface.h"

namespace ctlfw::wyn {

ST_APPL_COM stCom;
ST_MOD_DATA stModData;
ST_DEBUG_ID_CONF stDebugConf[4];

namespace {
constexpr ST_MOD_DATA& D = stModData;

constinit const OptDataItem aIn250us[] = {
    {3, 0, &D.In.slNSet},       {7, 0, &D.In.swTorqSet},     {5, 0, &D.In.slNLimPos},    {6, 0, &D.In.slNLimNeg},
    {9, 0, &D.In.swTorqLimPos}, {10, 0, &D.In.swTorqLimNeg}, {25, 0, &D.In.uwInP1Index}, {26, 0, &D.In.ulInP1Value},
    {20, 0, &D.In.slNAct},      {24, 0, &D.In.swTorqAct}};
constinit const OptDataItem aOut250us[] = {
    {11, 0, &D.Out.slId34217}, {12, 0, &D.Out.slId34218}, {13, 0, &D.Out.slId34219},    {14, 0, &D.Out.slId34220},
    {3, 0, &D.Out.slNSet},     {7, 0, &D.Out.swTorqSet},  {15, 0, &D.Out.uwOutP1Index}, {16, 0, &D.Out.ulOutP1Value}};
constinit const OptDataItem aIn1ms[] = {{15, 0, &D.In.uwId33101}, {16, 0, &D.In.uwId33102}, {17, 0, &D.In.swId33116},
                                        {18, 0, &D.In.swId33117}, {19, 0, &D.In.swId34215}, {21, 0, &D.In.swDCVoltage},
                                        {22, 0, &D.In.swIdIst},   {23, 0, &D.In.swIqIst}};
constinit const OptDataItem aOut1ms[] = {{9, 0, &D.Out.swTorqLimPos}, {10, 0, &D.Out.swTorqLimNeg}};
// The second number is the list element and equals the index into uwId32798, so Word(k) returns
// element k. Elements 2 to 12 are filled here; a new use of Word or SWord outside that range needs
// an entry too.
constinit const OptDataItem aConst[] = {
    {6, 0, &D.Const.swId82},         {7, 0, &D.Const.swId83},         {8, 2, &D.Const.uwId32798[2]},
    {8, 3, &D.Const.uwId32798[3]},   {8, 4, &D.Const.uwId32798[4]},   {8, 5, &D.Const.uwId32798[5]},
    {8, 6, &D.Const.uwId32798[6]},   {8, 7, &D.Const.uwId32798[7]},   {8, 8, &D.Const.uwId32798[8]},
    {8, 9, &D.Const.uwId32798[9]},   {8, 10, &D.Const.uwId32798[10]}, {8, 11, &D.Const.uwId32798[11]},
    {8, 12, &D.Const.uwId32798[12]}, {9, 0, &D.Const.ulId110},        {10, 0, &D.Const.ulId111},
    {11, 0, &D.Const.uwId114},       {12, 0, &D.Const.uwId32999},     {13, 0, &D.Const.uwId32771},
    {14, 0, &D.Const.ulId113},       {15, 0, &D.Const.puwId34091},    {16, 0, &D.Const.uwId33300},
    {17, 0, &D.Const.uwId33301},     {18, 0, &D.Const.uwId33302},     {19, 0, &D.Const.uwId33303},
    {20, 0, &D.Const.pvAccessTbl}};

// Takes the length from the array type, so a list's length follows its table when rows are added
// or removed.
template <unsigned N>
constexpr UNS16 Len(const OptDataItem (&)[N]) {
  return static_cast<UNS16>(N);
}

// Settings in user list 1 (words counted from the list head).
UNS16 Word(UNS16 k) { return D.Const.uwId32798[k]; }
SGN16 SWord(UNS16 k) { return static_cast<SGN16>(D.Const.uwId32798[k]); }
constexpr UNS16 DRIVE_CONTROLLER_ON = 3;
constexpr UNS16 DRIVE_CONTROLLER_KP = 700, DRIVE_CONTROLLER_FILTER = 10, MERGER_FILTER = 500;
}  // namespace

constinit const OptListItem OptListIn250us = {Len(aIn250us), aIn250us};
constinit const OptListItem OptListOut250us = {Len(aOut250us), aOut250us};
constinit const OptListItem OptListIn1ms = {Len(aIn1ms), aIn1ms};
constinit const OptListItem OptListOut1ms = {Len(aOut1ms), aOut1ms};
constinit const OptListItem OptListInAsync = {0, nullptr};
constinit const OptListItem OptListOutAsync = {0, nullptr};
constinit const OptListItem OptListConst = {Len(aConst), aConst};

// Searched by ResetAppl up to the row with ID 0, so that row must stay last and 0 can't be a real
// ID. The type must match the width and sign of the variable, because Cycl250us casts the address
// by it.
constinit const ST_DEBUG_ID stDebugID[] = {
    {1, 4, &stModData.Out.slNSet},
    {2, 2, &stModData.Out.swTorqSet},
    {3, 2, &stModData.Out.swTorqLimPos},
    {4, 2, &stModData.Out.swTorqLimNeg},
    {5, 1, &stCurrentReduction[0].Out.uwCurrentLimit},
    {6, 1, &stCurrentReduction[1].Out.uwCurrentLimit},
    {7, 1, &stCurrentReduction[2].Out.uwCurrentLimit},
    {8, 1, &stCurrentReduction[3].Out.uwCurrentLimit},
    {9, 1, &stCurrentReduction[4].Out.uwCurrentLimit},
    {10, 2, &stBatteryProtection.Out.swTorqLimPos},
    {11, 2, &stBatteryProtection.Out.swTorqLimNeg},
    {0, 0, nullptr},
};

// Gives each block a do-nothing function so that the cycles can run before ResetAppl. The current
// reductions need their own, since Cycl1ms passes them a pointer to their instance.
void InitAppl() {
  stConnect.pfCyclic = Empty;
  stDriveController.pfCyclic = Empty;
  for (auto& r : stCurrentReduction) r.pfCyclic = CurrentReductionEmpty;
  stBatteryProtection.pfCyclic = Empty;
  stLimitMerger.pfCyclic = Empty;
  stCan.pfCyclic = Empty;
}

void ResetAppl() {
  // Must run before ConnectInit, which is told whether CAN is active. CanInit sets the flag on
  // success and doesn't clear it, so it stays 1 through later resets.
  CanInit(D.Const.puwId34091, &D.Loc.uwCanActive);
  const UNS32 iu = D.Const.ulId110, im = D.Const.ulId111;
  const SGN32 t = D.Const.swId82, n = D.Const.swId83;
  // Fixed-point factors between torque and current, with 0 in place of a division by zero. For
  // equal ulId110 and ulId111 they come to 16777, which is 2^24 / 1000 rounded down, and to 1000
  // >> 4 = 62.
  D.Loc.uwTorque2Current = iu == 0 ? 0 : static_cast<UNS16>((static_cast<UNS64>(im) * 16777u) / iu);
  D.Loc.uwCurrent2Torque = im == 0 ? 0 : static_cast<UNS16>((1000u * iu / im) >> 4);
  // The larger magnitude of the two torque limits. The 32-bit copies t and n let -n be formed even
  // for -32768.
  const UNS16 uwMaxTorque = static_cast<UNS16>(t > -n ? t : -n);
  // Half the factor is added before the shift. With factor 16777 and torque 100 this gives
  // (1677700 + 8388) >> 10 = 1646. Two 16-bit factors plus the half still fit 32 bits.
  const UNS32 c = (static_cast<UNS32>(D.Loc.uwTorque2Current) * uwMaxTorque + D.Loc.uwTorque2Current / 2u) >> 10;
  const UNS16 uwMaxCurrent = static_cast<UNS16>(c > 32767u ? 32767u : c);  // kept to 16 bits, saturated
  CurrentReductionInit(&stCurrentReduction[0], reinterpret_cast<const SGN16*>(&D.In.uwId33102), uwMaxCurrent,
                       static_cast<SGN16>(D.Const.uwId114), 1000);
  CurrentReductionInit(&stCurrentReduction[1], reinterpret_cast<const SGN16*>(&D.In.uwId33101), uwMaxCurrent,
                       static_cast<SGN16>(D.Const.uwId32999), 1000);
  CurrentReductionInit(&stCurrentReduction[2], &D.In.swId34215, uwMaxCurrent, SWord(8), SWord(9));
  CurrentReductionInit(&stCurrentReduction[3], &D.In.swId33117, uwMaxCurrent, SWord(11), SWord(12));
  CurrentReductionInit(&stCurrentReduction[4], &D.In.swId33116, uwMaxCurrent, SWord(5), SWord(6));
  BatteryProtectionInit(&D.In.slNAct, &D.In.swDCVoltage, 0, 0, D.Const.uwId32771, uwMaxTorque,
                        static_cast<UNS16>(Word(4) * 10), static_cast<UNS16>(Word(10) * 10),
                        static_cast<UNS16>(Word(7) * 10), static_cast<UNS16>(Word(3) * 10));
  LimitMergerInit(&stConnect.Out.swTorqLimPos, &stConnect.Out.swTorqLimNeg, &D.In.swIdIst, static_cast<SGN16>(t),
                  static_cast<SGN16>(n), uwMaxCurrent, MERGER_FILTER, D.Loc.uwCurrent2Torque);
  DriveControllerInit(&stConnect.Out.swTorqSet, &D.In.swTorqAct, &stConnect.Out.slNSet, &D.In.slNAct, &D.Const.ulId113,
                      Word(2) == DRIVE_CONTROLLER_ON, DRIVE_CONTROLLER_KP, DRIVE_CONTROLLER_FILTER);
  ConnectInit(D.Loc.uwCanActive != 0);
  UNS16* const sel[4] = {&D.Const.uwId33300, &D.Const.uwId33301, &D.Const.uwId33302, &D.Const.uwId33303};
  SGN32* const out[4] = {&D.Out.slId34217, &D.Out.slId34218, &D.Out.slId34219, &D.Out.slId34220};
  for (int i = 0; i < 4; ++i) {
    ST_DEBUG_ID_CONF& r = stDebugConf[i];
    // The selectors are read here only, so a changed selector takes effect at the next reset. An
    // ID of 0 or one not in stDebugID leaves pvAddress null.
    r = {sel[i], out[i], 0, nullptr};
    const UNS16 v = *sel[i];
    if (v == 0) continue;
    for (const ST_DEBUG_ID* p = stDebugID; p->uwID != 0; ++p)
      if (p->uwID == v) {
        r.ubType = p->ubType;
        r.pvAddress = p->pvAddress;
        break;
      }
  }
}

void Cycl250us() {
  // Connect runs first because the drive controller was given pointers to its outputs. The speed
  // setpoint goes out from the controller, the torque setpoint straight from Connect.
  stConnect.pfCyclic();
  stDriveController.pfCyclic();
  D.Out.slNSet = stDriveController.Out.slNSet;
  D.Out.swTorqSet = stConnect.Out.swTorqSet;
  for (const ST_DEBUG_ID_CONF& r : stDebugConf) {
    // A channel without a source is skipped, and its output keeps its last value.
    if (r.pvAddress == nullptr) continue;
    switch (r.ubType) {
      // The type decides how 16 bits are widened: 0xFFFF shows as 65535 with type 1 and as -1 with
      // type 2.
      case 1: *r.pslOut = *static_cast<const UNS16*>(r.pvAddress); break;
      case 2: *r.pslOut = *static_cast<const SGN16*>(r.pvAddress); break;
      default: *r.pslOut = *static_cast<const SGN32*>(r.pvAddress); break;
    }
  }
}

void Cycl1ms() {
  // The limits are copied out only after the merger has run. CAN comes last, so a message received
  // in this pass can't change the limits just computed. This 1 ms call is also the time base of
  // the CAN cycle times and time-outs.
  for (auto& r : stCurrentReduction) r.pfCyclic(&r);
  stBatteryProtection.pfCyclic();
  stLimitMerger.pfCyclic();
  D.Out.swTorqLimPos = stLimitMerger.Out.swTorqLimPos;
  D.Out.swTorqLimNeg = stLimitMerger.Out.swTorqLimNeg;
  stCan.pfCyclic();
}

void CyclAsync() {}

}  // namespace ctlfw::wyn
