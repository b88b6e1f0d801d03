// The vehicle module: the car controller's commands (over CAN, or the
// drive's own link setpoints when CAN is not active) become the drive's
// speed setpoint and torque limits, derated by overload, temperatures and
// the battery's voltage; the drive's state goes back. The option's 250 us
// cycle runs Connect and DriveController, its 1 ms cycle the reductions,
// the battery protection, the limit merger and the CAN layer.
#pragma once
#include "Options/OptionCore/src/OptionCore.h"
#include "Options/Pistaro/src/ModWYN.h"
#include "common/types.h"

namespace ctlfw::wyn {

// What CAN reception writes and CAN transmission reads.
struct ST_APPL_COM {
  struct {
    SGN32 slVelocity;
    SGN16 swTorque;
    SGN16 swTorqueLimitPos;
    SGN16 swTorqueLimitNeg;
    SGN32 slNlimPos;
    SGN32 slNlimNeg;
    UNS16 uwControlWord;
  } stIn;
  struct {
    SGN32 slVelocity;
    SGN16 swTorque;
    SGN16 swTempMotor;
    SGN16 swTempInverter;
    UNS32 ulErrorNr;
    UNS32 ulErrorInfo1;
    UNS32 ulErrorInfo2;
    UNS32 ulErrorInfo3;
    UNS16 uwStatusWord;
  } stOut;
};
extern ST_APPL_COM stCom;

// The option's data exchanged with the drive by the copy lists.
struct ST_MOD_DATA {
  struct {
    UNS16 uwId33101, uwId33102;
    SGN16 swId33116, swId33117, swId34215;
    SGN32 slNAct, slNSet;
    SGN16 swTorqAct, swTorqSet, swDCVoltage, swIdIst, swIqIst;
    UNS16 uwInP1Index;
    UNS32 ulInP1Value;
    SGN16 swTorqLimPos, swTorqLimNeg;
    SGN32 slNLimPos, slNLimNeg;
  } In;
  struct {
    SGN32 slId34217, slId34218, slId34219, slId34220;
    SGN16 swTorqLimPos, swTorqLimNeg;
    SGN32 slNSet;
    SGN16 swTorqSet;
    UNS16 uwOutP1Index;
    UNS16 uwOutP1IndexHigh;  // stays 0: the index goes out as a 32-bit process data value
    UNS32 ulOutP1Value;
  } Out;
  struct {
    UNS16 uwTorque2Current, uwCurrent2Torque, uwCanActive;
  } Loc;
  struct {
    SGN16 swId82, swId83;
    UNS16 uwId32798[256];
    UNS32 ulId110, ulId111;
    UNS16 uwId114, uwId32999, uwId32771;
    UNS32 ulId113;
    UNS16* puwId34091;
    UNS16 uwId33300, uwId33301, uwId33302, uwId33303;
    const void* pvAccessTbl;
  } Const;
};
extern ST_MOD_DATA stModData;

// Observation: selector IDs 33300-33303 choose what Out.slId34217-34220 show.
struct ST_DEBUG_ID {
  UNS16 uwID;
  UNS08 ubType;  // 1 unsigned 16 bit, 2 signed 16 bit, 4 32 bit
  void* pvAddress;
};
struct ST_DEBUG_ID_CONF {
  UNS16* puwInID;
  SGN32* pslOut;
  UNS08 ubType;
  void* pvAddress;
};
extern const ST_DEBUG_ID stDebugID[];
extern ST_DEBUG_ID_CONF stDebugConf[4];

extern const OptListItem OptListIn250us, OptListOut250us, OptListIn1ms, OptListOut1ms, OptListInAsync, OptListOutAsync,
    OptListConst;

void InitAppl();
void ResetAppl();
void Cycl250us();
void Cycl1ms();
void CyclAsync();

}  // namespace ctlfw::wyn
