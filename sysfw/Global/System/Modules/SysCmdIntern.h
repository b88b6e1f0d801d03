// What the files of the SystemCommand module share: the request being served,
// answer helpers, the command block of the control processor's channel, the
// database requests and the job steps of each file.
#pragma once
#include "Global/System/Modules/SystemCommand.h"
#include "common/SpiLink.h"

namespace sysfw {

// The payload of the request being served (the request itself is freed early).
extern UN_MESSAGE_SYST unSysRequest;
// Drive enable on (33031) and requested (33032) of the enable sequence, bound at Init.
extern ST_MODUL_MESSAGE_OUT stMonitorMessage;
// A zero word: the source of parked setpoints and of disabled limits.
extern UNS32 ulDummy;

// ---- answers ----
// The answer being built; a scratch record when none is wanted.
ST_MESSAGE_SYST* SysOut(ST_SYST* pst);
bool SysAnswerWanted(const ST_SYST* pst);
void SysFreeIn(ST_SYST* pst);
// Ends the step with an error code in the answer (result 2).
SGN16 SysFail(ST_SYST* pst, SGN16 swCode);

// ---- messages that arrive while a job runs ----
// Jobs 9 and 10 are executed at once; anything else that wants an answer is
// answered busy, the rest waits in the own box; answers to requests of the
// module itself go back into the box for the step that waits for them.
void SysServeWhileRunning(ST_SYST* pst, ST_MESSAGE_DEFAULT* pstMsg);
UNS32 SysMyBox(const ST_SYST* pst);

// ---- command block of channel 0 ----
ST_SPI_CMD_BLK& SysCmdCtrl();
const ST_SPI_CMD_BLK& SysCmdStat();
// Fills case and identifier (uwCmd bit 15 is the handshake's).
void SysCmdSet(UNS16 uwCase, UNS16 uwPara);
// One step of the handshake: 0 done, 1 busy, 2 failed; counts the results.
UNS16 SysCmdStep();

// ---- requests to the database ----
// DTH_READ_ELEMENT (element) or DTH_GET_ADDRESS (uwTyp) of an identifier,
// answered into the given box. False without memory.
bool SysSendDthRead(ST_SYST* pst, UNS32 ulIdNr, UNS16 uwElement, UNS32 ulReplyBox);
bool SysSendDthAddress(ST_SYST* pst, UNS32 ulIdNr, UNS16 uwTyp, UNS32 ulReplyBox);
// The next answer for a waiting step from the own box, or null (other
// messages are served as while a job runs).
ST_MESSAGE_DEFAULT* SysTakeAnswer(ST_SYST* pst);

// Converts a limit from drive units into the bus units of stApi with the
// actual-value scaling, when the setpoint scaling is active.
SGN32 SysLimitToBus(SGN32 slValue, UNS16 uwSollKind, UNS16 uwIstKind, SGN32 slMin, SGN32 slMax);

// ---- tables (binding and configured values) ----
struct ST_CONFIG_MESSAGE {
  UNS16 uwCode;
  UNS16 uwLen;   // 1 = 16 bits, 2 = 32 bits
  UNS16 uwScal;  // index in stApi.stScaling
};
struct ST_CONFIG_ALIAS {
  UNS32 ulIdNrIn;
  UNS32 ulIdNrOut;
  UNS16 uwLen;  // 1: the raw value is a 16-bit signed current
};
extern const ST_CONFIG_MESSAGE stConfigMessage[SYS_CONFIG_IDS + 1];
extern const ST_CONFIG_ALIAS stConfigAlias[8];
const ST_CONFIG_MESSAGE* SysFindConfig(UNS32 ulIdNr);
const ST_CONFIG_ALIAS* SysFindAlias(UNS32 ulIdNr);
// Rows of stSetScX (limits and gains) and stSetOsc (scope words).
const ST_MODUL_PARA* SysFindSetScX(UNS32 ulIdNr);
const ST_MODUL_PARA* SysFindSetOsc(UNS32 ulIdNr);

// ---- job steps (0 done, 1 call again, 2 failed) ----
// SystemCommand.cpp
SGN16 SysInit(ST_SYST* pst);
SGN16 SysUpdate(ST_SYST* pst);
// SysCmdJobs.cpp
SGN16 SysCommand(ST_SYST* pst);
SGN16 SysSystemStart(ST_SYST* pst);
SGN16 SysChangeOperationMode(ST_SYST* pst);
SGN16 SysReadParameter(ST_SYST* pst);
SGN16 SysWriteParameter(ST_SYST* pst);
SGN16 SysErrorReset(ST_SYST* pst);
SGN16 SysSetControlBits(ST_SYST* pst);
SGN16 SysClrControlBits(ST_SYST* pst);
SGN16 SysGetStatusBits(ST_SYST* pst);
SGN16 SysReadErrorFifo(ST_SYST* pst);
SGN16 SysTriggerSyncValue(ST_SYST* pst);
SGN16 SysReadSyncValue(ST_SYST* pst);
SGN16 SysReadMonitor(ST_SYST* pst);
SGN16 SysWriteMonitor(ST_SYST* pst);
SGN16 SysSetFlashMode(ST_SYST* pst);
SGN16 SysAbsEncInit(ST_SYST* pst);
SGN16 SysReadList(ST_SYST* pst);
SGN16 SysWriteEdBlock(ST_SYST* pst);
SGN16 SysSetPosition(ST_SYST* pst);
SGN16 SysWriteList(ST_SYST* pst);
SGN16 SysGetPosition(ST_SYST* pst);
SGN16 SysService(ST_SYST* pst);
SGN16 SysGetVersion(ST_SYST* pst);
// The push machine, one step per idle dispatcher call; true while it waits
// (the dispatcher then takes no new job).
bool SysP2Push(ST_SYST* pst);
void SysP2Abort(ST_SYST* pst);
// SysKonfig.cpp
SGN16 SysSetKonfigMessage(ST_SYST* pst);
SGN16 SysClrKonfigMessage(ST_SYST* pst);
SGN16 SysGetKonfigMessage(ST_SYST* pst);
SGN16 SysSetKonfigOszi(ST_SYST* pst);
SGN16 SysClrKonfigOszi(ST_SYST* pst);
SGN16 SysSetKonfigOsziFast(ST_SYST* pst);
// A one-off read of a configurable value, scaled as its slot would be.
SGN32 SysScaleConfigValue(UNS32 ulIdNr, UNS32 ulRaw, BOOLEAN* pboScaled, BOOLEAN* pbo16Bit);
// Initial slot state (free, no scaling).
void SysKonfigInit(ST_SYST* pst);

}  // namespace sysfw
