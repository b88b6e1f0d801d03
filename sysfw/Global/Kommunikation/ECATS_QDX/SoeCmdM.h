// The SoE procedure commands (module "SoE_CmdM", an event task of the
// EtherCAT and VARAN options): the ten command IDNs, whose write and read
// functions it registers with the database. A write is checked and
// acknowledged at once (a write that came over SoE gets its response or
// error response from here), the work is done by one small state machine
// per command that sends jobs to the Diagnostic, the CommandServer, the
// DataBase or the SystemGraph; the end is notified to the master over SoE.
#pragma once
#include "Global/Kommando/CommandServer.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

// Sercos codes of the write function's refusals.
constexpr UNS16 SOE_ERR_CMD_INVALID = 0x7008;
constexpr UNS16 SOE_ERR_CMD_IN_ERROR = 0x7010;  // also: set again while it runs
constexpr UNS16 SOE_ERR_CMD_NOT_INTERRUPTIBLE = 0x7011;
constexpr UNS16 SOE_ERR_CMD_NOT_NOW = 0x7012;

struct ST_SOE_CMDM {
  ST_MODUL_DATA stModul;
  UNS16 uwInitState;
  UNS16 uwIdCnt;  // command being registered during Init
  ST_CMD_HOME stSoECmdHome;
  ST_CMD_FIXPOINT stSoECmdFixPoint;
  ST_CMD_MEASURE stSoECmdMeasure;
  ST_CMD_ABS_SETPOINT stSoECmdAbsPos;
  UNS32 ulSercosService;  // P-0-0173
  UNS32 ulHomingAcc;      // S-0-0042
  UNS32 ulAcc;            // S-0-0136
  SGN32 slDec;            // S-0-0137
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCommandServerEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSystemGraphEntry;
  // What the commands did (report, tests).
  UNS32 ulStarts[SOE_CMDS];
  UNS32 ulNotifications;
  UNS16 auwLastAck[SOE_CMDS];  // acknowledgement of each command's last notification
};
extern ST_SOE_CMDM stEtcCmdM;

void QDX_SoE_CmdM(void* pvModulDir);
// The database's write and read functions of the ten command IDNs.
SGN16 SoE_WriteProcCmd(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
SGN16 SoE_ReadProcCmd(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
// The SoE notification of a command's acknowledgement (EtherCAT only).
void SSC_SendNotifyProcCmd(const TSOEMBX_CMD* pstHead, UNS16 uwAck);

}  // namespace sysfw
