// What the command server's files share: the sub-requests, the poll, the
// step pattern's helpers and the job functions of the homing file.
#pragma once
#include "Global/Kommando/CommandServer.h"

namespace sysfw {

struct ST_MESSAGE_UPDATE;

namespace cmd {

// SystemCommand's jobs that the server sends.
constexpr SGN16 CMD_SYS_CHANGE_OPERATION_MODE = 3;
constexpr SGN16 CMD_SYS_READ_PARAMETER = 4;
constexpr SGN16 CMD_SYS_WRITE_PARAMETER = 5;
constexpr SGN16 CMD_SYS_GET_STATUS_BITS = 11;
constexpr SGN16 CMD_SYS_TRIGGER_SYNC_VALUE = 13;
constexpr SGN16 CMD_SYS_READ_SYNC_VALUE = 14;
// The Measure module's jobs.
constexpr SGN16 CMD_MEASURE_START = 1;
constexpr SGN16 CMD_MEASURE_STOP = 2;

// Answer of SYS_READ_SYNC_VALUE.
struct ST_CMD_SYNC {
  SGN32 slXsAct;
  SGN32 slXsReal;
  SGN32 slXs2Pi;
};

// Real-time bits of the control processor (stApi.uwRealTimeBits).
constexpr UNS16 RT_BIT_STANDSTILL = 0x0002;
constexpr UNS16 RT_BIT_TORQUE_THRESHOLD = 0x0008;
constexpr UNS16 RT_BIT_TARGET = 0x0040;

// Error codes of the server's reports (source ERR_SRC_KMD).
constexpr UNS32 CMD_ERR_CODE_RF_LOST = 23;  // info 1: 1 at intake, 0 while running
constexpr UNS32 CMD_ERR_CODE_RF_ON = 51;

// Parameters of the homing and absolute-position jobs.
constexpr UNS16 CMD_PAR_HOME_POSITION = 52;      // S-0-0052
constexpr UNS16 CMD_PAR_HOMING = 147;            // S-0-0147
constexpr UNS16 CMD_PAR_HOMING_CYCLE = 32926;    // P-0-0158
constexpr UNS16 CMD_PAR_TORQUE_THRESHOLD = 126;  // S-0-0126
constexpr UNS16 CMD_PAR_EXCESS_ERROR = 159;      // S-0-0159
constexpr UNS16 CMD_PAR_MARKER_A = 173;          // S-0-0173
constexpr UNS32 CMD_PAR_DISPLACEMENT = 175;      // S-0-0175
constexpr UNS32 CMD_PAR_SERVICE = 32843;         // P-0-0075
constexpr UNS32 CMD_PAR_BOOTING = 33730;         // P-0-0962

UNS32 MyBox(const ST_CMD_SERVER& s);
UNS32 CtlState();
ST_MESSAGE_CMD1* Out(ST_CMD_SERVER& s);
ST_MESSAGE_CMD1* In(ST_CMD_SERVER& s);
void FreeIn(ST_CMD_SERVER& s);
bool RfOn(const ST_CMD_SERVER& s);

// Ends the job with a code (into the answer); returns the step result 2.
SGN16 End(ST_CMD_SERVER& s, SGN16 swCode);
// Switches the running job to the abort procedure at its step 1.
SGN16 ToAbort(ST_CMD_SERVER& s);
SGN16 XAbort(ST_CMD_SERVER& s);

bool Resend(ST_CMD_SERVER& s);
bool iSetOperationMode(ST_CMD_SERVER& s, UNS16 uwMode);
bool iWriteParameter(ST_CMD_SERVER& s, UNS16 uwNr, UNS32 ulData, bool boTemp);
bool iReadParameter(ST_CMD_SERVER& s, UNS16 uwNr);
bool iGetStatusBits(ST_CMD_SERVER& s);
bool iTriggerSyncValue(ST_CMD_SERVER& s);
bool iReadSyncValue(ST_CMD_SERVER& s);
bool iWriteDbParameter(ST_CMD_SERVER& s, UNS32 ulNr, UNS32 ulData);
bool iReadDbParameter(ST_CMD_SERVER& s, UNS32 ulNr);
bool iIpoSetVariant(ST_CMD_SERVER& s, UNS16 uwVariant);
bool iIpoStatus(ST_CMD_SERVER& s, bool boOn);
bool iIpoControl(ST_CMD_SERVER& s, bool boRefPointUnused);

SGN16 iGetCmdMessage(ST_CMD_SERVER& s);
// One poll with the sub-request pattern: a busy answer sends the last
// request again; an error or a break runs the job's handler, whose result
// the step returns (false). Otherwise *pswPoll is the poll result (true).
bool Await(ST_CMD_SERVER& s, SGN16* pswRet, SGN16* pswPoll);

// Takes a parameter of the server's input list; MODUL_DEFAULT for another.
SGN16 TakeUpdate(ST_CMD_SERVER& s, const ST_MESSAGE_UPDATE* pstUpd, bool boJobRunning);

SGN16 Home(ST_CMD_SERVER& s);
SGN16 SetAbsolutePosition(ST_CMD_SERVER& s);

void Cycle(void* pvModulDir);

}  // namespace cmd
}  // namespace sysfw
