// The SoE control module "SoE_CtrlM" (5 ms slot): turns changes of the
// master control word S-0-0134 into jobs (halt through ScProfile, the
// operation mode, drive ON through InverterOnGraph, drive enable with the DC
// link through DC_BusGraph) and, from the 250 µs process-data hook, keeps
// the drive status word S-0-0135 (bits 14-15, real-time bits 6-7), the class
// 3 diagnostic S-0-0013 with S-0-0182 and the signal status word S-0-0144.
// Its Init reads the product code (choosing the slave information image),
// the station alias, binds the status bits it shows and reads the serial
// number from the device EEPROM image.
#pragma once
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

constexpr UNS16 SOE_SIGNALS = 24;
constexpr UNS16 SOE_SSW_IDS = 16;
// Rows of astSignal: drive enable acknowledged (33031), DC link ready
// (33030), system ready (33029).
constexpr UNS16 SOE_SIG_QRF = 18, SOE_SIG_QUE = 20, SOE_SIG_SBM = 23;

// Control-word jobs of the module's own box.
constexpr SGN16 SOE_CTRL_HALT = 1;
constexpr SGN16 SOE_CTRL_OPMODE = 2;
constexpr SGN16 SOE_CTRL_RF = 3;
constexpr SGN16 SOE_CTRL_UE = 4;

// ScProfile's jobs that the module sends.
constexpr SGN16 SCP_SET_HALT = 1;
constexpr SGN16 SCP_CLR_HALT = 2;
constexpr SGN16 SCP_CHANGE_OPMODE = 3;

struct ST_SOE_CTRLM {
  ST_MODUL_DATA stModul;
  UNS16 uwInitState;
  UNS16 uwInitRow;  // signal being bound
  UNS16 uwTag;      // of the DataBase request in flight
  UNS16 uwUpdateState;
  UNS16 uwUpdateRow;
  UNS16 uwRfState;
  UNS16 uwUeState;
  UNS16 uwOpModeDef;  // operation mode 0-7 being set
  UNS16 uwSignalNmb;  // entries of S-0-0026
  UNS16 uwCtrlWord;
  UNS16 uwCtrlWordPrev;  // bits already handled
  UNS16 uwDcBusVoltageWaitCnt;
  SGN16 swJob;          // pending control-word job, 0 none
  BOOLEAN boRfWaitSbm;  // drive ON was refused for want of system ready: asked again when it comes
  UNS32 ulQdxOpMode[8];
  UNS16 uwManC3DPrev;
  UNS16 uwC3DPrev;
  LIST_ID_W_EXT stConfigListSSW;  // copy of S-0-0026
  ST_SIGNAL_BIT astSignal[SOE_SIGNALS];
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDcBusEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstInvGrEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstScProfileEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstTimeoutEntry;
  // What the jobs did (for the board's report and tests).
  UNS32 aulJobsStarted[5];
  SGN16 aswJobResult[5];  // last result of each job
};
extern ST_SOE_CTRLM stSoeCtrlM;

void QDX_SoE_CtrlM(void* pvModulDir);

// The 250 µs functions of the process-data hook.
void SoE_SetDriveStateBits();
void SetC3DBits();
void SetStatusBits();
void RealTimeCtrlStatBits();
// System ready (33029) and DC link ready (33030) as bound at Init.
BOOLEAN SoE_GetSbm();
BOOLEAN SoE_GetQue();
// The operation mode 0-7 that control-word bits 8, 9 and 11 select.
UNS16 SoE_OpModeOfControlWord(UNS16 uwControlWord);

}  // namespace sysfw
