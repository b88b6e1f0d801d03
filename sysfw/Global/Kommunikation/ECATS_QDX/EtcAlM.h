// The EtherCAT state machine: AL control against AL status, the module task
// ETC_AlM with its PreOp to SafeOp job (configuration read, copy lists), the
// SafeOp to Op wait in the 10 ms slot, the forced transitions and the
// sync-manager checks.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"
#include "platform/netx51/esc.h"

namespace sysfw {

struct ST_COE_MAP;

struct ST_ETC_RD_ID {
  UNS16 uwID[8];
  UNS16 uwSize[8];
  void* puwRdIdDest[8];
};
extern const ST_ETC_RD_ID stEtcRdId;

struct ST_ETC_ALM {
  ST_MODUL_DATA stModul;  // boInit, boModulInit, times, directory pointers
  UNS16 uwInitState;
  UNS16 uwClient1;  // step of the AL job (0 idle)
  UNS16 uwIdCnt;
  UNS16 uwRdIdNmb;  // entries in the list being worked
  UNS16 uwRdIdCnt;  // current entry
  UNS32 ulId;       // IDN or CoE object of the current entry
  UNS16 uwParType;  // 0 IDN, 1 CoE index and sub-index
  UNS16 uwAlStatus;
  UNS16 uwAlStatusCode;
  UNS16 uwIdErrCnt;     // entry errors of the input list
  UNS16 uwIdErrCntMdt;  // entry errors of the output list
  UNS16 uwErrNmb;
  UNS16 uwAddInfo1;
  UNS16 uwAddInfo2;
  UNS16 uwTag;       // message number of the request in flight
  UNS16 uwCurSize;   // CoE: mapped bytes of the current entry
  UNS16 uwBipolCnt;  // AL job: the bipolar limit (S-0-0038/39/82/83) being bound
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstMbxEntry;
  ST_MESSAGE_DEFAULT* pstInitAnswer;  // the Init job's answer while it runs
  ST_COE_MAP* pstMapCoe;
};
extern ST_ETC_ALM stEtcAlM;

// Counts of the state machine's work (for the board's report).
struct ST_ETC_ALM_COUNT {
  UNS32 ulEvents;        // AL events taken
  UNS32 ulTransitions;   // state changes written
  UNS32 ulRefusals;      // transitions refused with a code
  UNS32 ulStaleAnswers;  // answers freed that no request in flight waited for
  UNS32 ulForcedDown;
};
extern ST_ETC_ALM_COUNT stEtcAlMCount;

void QDX_ETC_AlM(void* pvModulDir);
void ETC_ALEventCheck(void* pvArg);
UNS16 AlControlCommon(ESC_HANDLE hInterface);
UNS08 AlControlToSafeOp_A(ESC_HANDLE hInterface);
UNS08 AlControlToSafeOp_B(ESC_HANDLE hInterface);
void AlControlToOpReq();
UNS08 AlControlToOpProceed(ESC_HANDLE hInterface);
UNS08 SoE_ForceDownAlState(UNS16 uwState, UNS16 uwCode);
UNS16 CheckSmSettingsMailbox(ESC_HANDLE hInterface);
UNS16 CheckSmSettingsProcessData(ESC_HANDLE hInterface);
void SmChangedEvent();
void StartOutputHandler();
void StopOutputHandler();
void StartInputHandler();
void StopInputHandler();
UNS08 IdAtMappable(UNS16 uwIdn);
UNS08 IdMdtMappable(UNS16 uwIdn);
void ClearBipolar(BOOLEAN boAll);
SGN16 iSoeAlRdParameter(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);

// The AL registers on the carrier in use (the slave controller, or the VARAN
// client's emulation).
UNS16 EtcReadAl(UNS16 uwReg);
void EtcWriteAl(UNS16 uwReg, UNS16 uwValue);

// The job code of an AL event posted to ETC_AlM.
constexpr SGN16 ETC_ALM_AL_EVENT = 1;
struct ST_MESSAGE_ETC_AL_EVENT {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UNS32 ulReserve[3];
};
static_assert(sizeof(ST_MESSAGE_ETC_AL_EVENT) == 40);

}  // namespace sysfw
