// Service-command statechart: the encoder alignment (60835), the rotor
// alignment (60837) and the resolver offset (60838) under a controller
// enable the ready graph reserves for them, one step per 250 us slice; the
// command channel starts and polls them with SCmdPollState.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct SCmdDataItem {
  UNS16 uwCmd;
  UNS32 ulTime;         // 250 us steps of the waits
  UNS16 uwBewegArm;     // 1: the alignment with little motion ran
  UNS16 uwGeberType;    // P-0-0185
  UNS16 uwStatus;       // SCMD_WAIT, SCMD_ACTIV, SCMD_END, SCMD_ERROR
  UNS16* puwResOffset;  // P-0-0191, the commands' result
  UNS16* puwKommWinkel;
  UNS16* puwKommOffset;
  // The enable as the service commands see it: uwRfStatus 0 off, 1 enabled,
  // 2 enabled for a service command (the ready graph's); uwRfControl 2 asks
  // for the service enable, 0 ends it (this chart's).
  UNS16 uwRfStatus;
  UNS16 uwRfControl;
  UNS16 uwModell;  // motor model to restore: SCMD_SYN_MODEL or SCMD_FS_SYN_MODEL
  UNS16 uwModul, uwError, uwInfo1, uwInfo2, uwInfo3;
  UNS16 uwInitKomm;  // 1: initialise the commutation after the command
};
extern SCmdDataItem SCmdData;

constexpr UNS16 SCMD_END = 0, SCMD_ACTIV = 1, SCMD_ERROR = 2, SCMD_WAIT = 3;
constexpr UNS16 SCMD_SYN_MODEL = 1, SCMD_FS_SYN_MODEL = 2;
// Poll answers.
constexpr UNS16 SCMD_POLL_DONE = 0, SCMD_POLL_BUSY = 1, SCMD_POLL_FAILED = 2;

// The chart's state: the step function the slice calls.
extern void (*SCmdDoStep)();
void SCmdDoStep_WartenAufStart();
void SCmdDoStep_CheckGeber();
void SCmdDoStep_WartenAufRF();
void SCmdDoStep_RotorAusrichten();
void SCmdDoStep_GeberAufNullSetzen();
void SCmdDoStep_ResolverOffsetSetzen();
void SCmdDoStep_RfInaktiv();
void SCmdDoStep_WartenAufRfInaktiv();  // 60837: until sysfw takes the enable
void SCmdDoStep_RotorAusrichtenEnde();
void SCmdDoStep_WaitOnSecond();
void SCmdDoStep_InitKommutierung();
void SCmdDoStep_Ende();
void SCmdDoStep_Fehlermeldung();
void SCmdDoStep_Fehler();

void SCmdInit(UNS16 uwType, UNS16* puwROffset, UNS16* puwKWinkel, UNS16* puwKOffset);
UNS16 SCmdPollState(UNS16 uwCmd);

}  // namespace ctlfw
