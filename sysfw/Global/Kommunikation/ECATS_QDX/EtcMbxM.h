// The mailbox module "ETC_MbxM": takes a received mailbox from the device
// loop, dispatches it by type to the mailbox services, holds the bus
// parameters P-0-1255, P-0-1258, P-0-1259, and translates the Sercos
// operation-mode IDNs S-0-0032..35 / S-0-0284..287 to P-0-0032..39.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

struct TMBX;

struct ST_ETC_MAILBOXM {
  BOOLEAN boInit;
  BOOLEAN boMbxStarted;  // a received mailbox is in service
  UNS16 uwMbxStartTime;  // 0.5 ms stamp of that
  UNS16 uwZustand0;
  UNS16 uwInitState;
  UNS16 uwIdCnt;
  UNS16 uwMbxProcessState;  // 0 none, 1 SoE, 3 FoE, 4 EoE service running
  TMBX* pstEtcRxMbxBuf;
  UNS16 uwTag;  // number of the request in flight
  ST_MODUL_DATA stModul;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstTimeoutEntry;
  ST_MESSAGE_DEFAULT* pstInitAnswer;
};
extern ST_ETC_MAILBOXM stEtcMailboxM;

extern UNS32 ulQdxOpMode[8];  // P-0-0032 .. P-0-0039
extern UNS16 uwId76;          // S-0-0076

constexpr SGN16 ETC_MBXM_RX_MAILBOX = 1;
constexpr UNS32 MBX_SERVICE_TIMEOUT_05MS = 24000;  // 12 s

void QDX_ETC_MailboxM(void* pvModulDir);
void Get_RxMailbox();
void SetMbxStarted();
void ClrMbxStarted();
BOOLEAN CheckMbxStarted();
// Dispatch of the received mailbox by type (result of the module
// convention: 0 done, 1 call again, 2 done with error).
SGN16 MBX_MailboxWriteInd(TMBX* pstMbx);

SGN16 SoE_ReadOpModeId(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
SGN16 SoE_WriteOpModeId(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
// The conversions between a Sercos operation-mode word and the drive's code.
UNS32 SoE_OpModeWordToCode(UNS16 uwWord, UNS16 uwScalingType);
UNS16 SoE_OpModeCodeToWord(UNS32 ulCode);

}  // namespace sysfw
