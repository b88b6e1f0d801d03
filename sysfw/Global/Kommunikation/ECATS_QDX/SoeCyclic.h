// Cyclic process data: the two fast hooks of the bus option walk the copy
// lists between the fieldbus buffers and the parameter values, watch lost
// telegrams, the master's toggle bit and the synchronisation, pass the FSoE
// frame of safety products, and the distributed-clock mode is decided here.
#pragma once
#include "common/types.h"
#include "platform/netx51/esc.h"

namespace sysfw {

struct TMBX;

struct ST_FSOE_CYCLIC_COPY {
  UNS16 uwFsoeAtLength;
  UNS16 uwFsoeMdtLength;
  UNS16 uwFsoeAtCopyCnt;
  UNS16 uwFsoeMdtCopyCnt;
  void* pvFsoeAtSource;
  void* pvFsoeMdtDest;
};
extern ST_FSOE_CYCLIC_COPY stFsoeCyclicCopy;

struct __attribute__((packed)) ST_FSOE_MDT_DATA {
  UNS08 ubFsoeMasterCmd;
  UNS16 uwControl1_Bits;
  UNS16 uwFsoeMasterCrc0;
  UNS16 uwControl2_Bits;
  UNS16 uwFsoeMasterCrc1;
  UNS16 uwFsoeMasterConnId;
  UNS08 ubPad;
};
static_assert(sizeof(ST_FSOE_MDT_DATA) == 12);
struct __attribute__((packed)) ST_FSOE_AT_DATA {
  UNS16 uwWord;
  UNS08 ubFsoeClaveCmd;
  UNS16 uwState1_Bits, uwFsoeSlaveCrc0, uwState2_Bits, uwFsoeSlaveCrc1;
  UNS16 uwData2, uwFsoeSlaveCrc2, uwData3, uwFsoeSlaveCrc3, uwData4, uwFsoeSlaveCrc4, uwData5, uwFsoeSlaveCrc5;
  UNS16 uwFsoeSlaveConnId;
  UNS08 ubPad;
};
static_assert(sizeof(ST_FSOE_AT_DATA) == 30);
extern ST_FSOE_MDT_DATA stFsoeMdtData;
extern ST_FSOE_AT_DATA stFsoeAtData;

struct ST_FSOE_LIST {
  UNS16 uwActLen;  // data bytes without the 4-byte head
  UNS16 uwMaxLen;
  UNS16 uwListEntry[100];
};
extern UNS16 uwFsoeId15;
extern ST_FSOE_LIST stFsoeAtListFixed, stFsoeMdtListFixed, stFsoeAtList, stFsoeMdtList, stFsoeIdnList;

// The operation mode of the output (SM2) and input (SM3) channel.
extern SyncManChannelOperation enSm2Operation, enSm3Operation;
extern UNS32 g_ulMinCycleTimeSm2, g_ulMinCycleTimeSm3;

void SoE_Cyclic(void* pvArg);
void SoE_CopyAT_Later(void* pvArg);
void SoE_CopyAT_LaterCoE(void* pvArg);
void SoE_CopyMDT();
void SoE_CopyAT();
void SoE_StatusUpdate();
void SoE_ToggleCheck();
void SoE_CheckSynchronization();

void FSoE_RtDataInit(UNS16 uwAtCnt);
void FSoE_CopyMdt(UNS16 uwAddr);
UNS16 FSoE_CopyAt(UNS08* pubDest);
// The safety part's IDN service (drive 1: S-0-0015, 16, 17, 24): 1 when it
// took the request, with the SoE service's result (1 answered, 2 nothing
// further); 0 when the SoE service serves it.
UNS16 FSoE_ServiceInd(TMBX* pstMbx, UNS16* puwResult);
UNS16 FSoE_ReadInd(TMBX* pstMbx);
UNS16 FSoE_WriteInd(TMBX* pstMbx);

UNS16 CoE_UpdateSyncParams();
void SyncParam_ConfigureSync0();
void SyncParam_ConfigureSync1();
void SyncParam_ConfigureSync01();

// Cycles the hooks ran (for the board's report and the bench).
struct ST_CYCLIC_COUNT {
  UNS32 ulMdtCopies;
  UNS32 ulAtCopies;
  UNS32 ulLost;
  UNS32 ulToggleErrors;
};
extern ST_CYCLIC_COUNT stCyclicCount;

}  // namespace sysfw
