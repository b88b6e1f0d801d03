// Holding brake control: a chart in the 250 us slice releases and applies
// the motor's brake on the ready graph's, sysfw's manual or the service
// commands' request, waits the opening and closing delays and supervises
// the feedback contact. Q_BRAKE goes to sysfw as the brake command,
// CMD_BRAKE_QUIT comes back (1 = closed).
#pragma once
#include "common/types.h"

namespace ctlfw {

struct HoldBrCtrlItem {
  UNS16 uwOpDelay;  // opening delay, chart steps
  UNS16 uwOpDelayCnt;
  UNS16 uwClDelay;  // closing delay, chart steps
  UNS16 uwClDelayCnt;
  UNS16 (*pfChkBr)(UNS16 uwBrState, UNS16 uwCmpState);  // 1 on a feedback mismatch
  UNS16 (*pfBrOpen)();                                  // release request, 1 once per request
  UNS16 (*pfBrClose)();                                 // apply request
  UNS16 uwAutoCtrlOld;                                  // the detectors' last sampled request, 0 or 1
  UNS16 uwErrMask;                                      // bit 0: a mismatch of the closed brake is still to be reported
};

struct HoldBrCtrlGlItem {
  UNS16 uwCtrlState;
  UNS16 uwOpDelay;  // 0: the ready graph does not wait for the brake
  // Release acknowledgement for the run-up (non-zero once the brake is
  // open) and acknowledgement for the run-down (non-zero while it is not
  // yet closed).
  UNS16 (*pfQuitHl)();
  UNS16 (*pfQuitTl)();
};

extern HoldBrCtrlItem HoldBrCtrl;
extern HoldBrCtrlGlItem HoldBrCtrlGl;

// Bits of uwCtrlState.
constexpr UNS16 BR_MODE_MAN = 0x0001, BR_CMD_RF = 0x0002, BR_CMD_SCMD_OP = 0x0004, BR_CMD_SCMD_CL = 0x0008,
                BR_CMD_ERR_CL = 0x0010, BR_Q_BRAKE = 0x0100, BR_ERR_BRQ = 0x0200, BR_ERR_BRQ_FAT = 0x0800,
                BR_ERR_RGR_FAT = 0x8000;
// The same bits as the ready graph and the error reaction name them.
constexpr UNS16 HOBR_PULSE_ERR = BR_CMD_ERR_CL, HOBR_RELEASE = BR_CMD_RF, HOBR_OPEN = BR_Q_BRAKE,
                HOBR_OPEN_ERR = BR_ERR_BRQ, HOBR_CLOSE_ERR = BR_ERR_BRQ_FAT, HOBR_TL_ERR = BR_ERR_RGR_FAT;
// P-0-1350: manual brake mode; the run-down brakes first.
constexpr UNS16 BR_MODE_ID_MAN = 0x0001, BR_MODE_ID_SERV = 0x0002;

// The chart's state: the step function the slice calls.
extern void (*HoldBrMotorCtrlDoStep)();
void HoldBrMotorCtrlDoStep_BrakeClosed();
void HoldBrMotorCtrlDoStep_OpenDelay();
void HoldBrMotorCtrlDoStep_BrakeOpend();
void HoldBrMotorCtrlDoStep_CloseDelay();
void HoldBrMotorCtrlDoStep_FatalBrError();

void PreInitHoBrMoCtrl();
void InitHoldBrMotorCtrl();
// Service commands 48 and 49: accepted only in the closed, respectively the
// open state.
void BrakeServiceOpen();
void BrakeServiceClose();

}  // namespace ctlfw
