// The bus option interface: the seam between the kernel and the chosen
// fieldbus. The start task calls OptIfInit once; the option registers its
// modules and slot functions through the service table and sets the three
// hooks of stApi.
#pragma once
#include "common/types.h"

namespace sysfw {

// The carrier the application layer serves (set by the ETC_AlM Init).
enum EN_ETH_TYPE : UNS08 { ETHER_NO = 0, ETHER_SOE = 1, ETHER_VRN = 2, ETHER_COE = 3, ETHER_S3 = 4 };
extern EN_ETH_TYPE eEthType;
extern BOOLEAN boBusInitialized;

enum EN_OPTION_TIMESLOT : SGN32 {
  EN_TS_EVENT = -1,
  EN_TS_IDLE = 0,
  EN_TS_62_5us = 62,
  EN_TS_125us = 125,
  EN_TS_250us = 250,
  EN_TS_500us = 500,
  EN_TS_1ms = 1000,
  EN_TS_5ms = 5000,
  EN_TS_10ms = 10000,
  EN_TS_100ms = 100000,
};

enum EN_OPTION_FUNC : UNS32 {
  EN_OPT_HWSWITCH = 0,
  EN_OPT_PTIME_05 = 1,
  EN_OPT_PTIME_100 = 2,
  EN_OPT_SYNCHRON = 3,
  EN_OPT_PKOMMVAR = 4,
  EN_OPT_VERSION = 1000,
  EN_OPT_DATA_EXCHANGE = 1001,
  EN_OPT_PFINIT = 1002,
  EN_OPT_PFCOPY_IN = 1003,
  EN_OPT_PFCOPY_OUT = 1004,
};

typedef void (*PF_OPT_TASK)(void* pvModulDir);
typedef void (*PF_OPT_SLOT)(void* pvArg);

struct ST_OPTION_IF {
  UNS32 ulIdentCode;
  UNS32 ulVersion;
  void (*pfInit)();
  SGN16 (*pfAlloc)(void* pBuffer, UNS32 ulSize);
  SGN16 (*pfReAlloc)(void* pBuffer, UNS32 ulSize);
  SGN16 (*pfDeAlloc)(void* pBuffer);
  SGN16 (*pfRegisterTask)(const char* cName, PF_OPT_TASK pfModulFunc, EN_OPTION_TIMESLOT enTimeSlot);
  SGN16 (*pfRegisterTimeSlotFunc)(PF_OPT_SLOT pfTimeSlotFunc, void* pvData, EN_OPTION_TIMESLOT enTimeSlot);
  void* (*pfGetMailbox)(void** pvMailboxArray, UNS16 uwEntries);
  void* (*pfMailboxPend)(void* pvMailbox, UNS16 uwTimeout, UNS16* puwErr);
  SGN16 (*pfMailboxPost)(void* pvMailbox, void* pvData);
  void* (*pfMailboxAccept)(void* pvMailbox);
  void* (*pfGetMailboxPtr)(const char* cName);
  void* (*pfGetModulEntry)(const char* cName);
  SGN16 (*pfSetData)(EN_OPTION_FUNC enFunc, void* pvData, UNS16 uwDataLen);
  SGN16 (*pfGetData)(EN_OPTION_FUNC enFunc, void* pvData, UNS16 uwDataLen, UNS16* puwActDataLen);
};
constexpr UNS32 OPT_IF_IDENT_CODE = 0x123455AAu;
extern const ST_OPTION_IF stOptIf;

struct ST_OPTION_HEADER {
  UNS32 ulVersion;
  char cIdentification[40];
  SGN16 (*pfInit)(const ST_OPTION_IF* pstIf);
};
extern const ST_OPTION_HEADER stOptHeader[3];

struct ST_OPT_VERW {
  UNS16 uwNextPriority;
  UNS16 uwNextModulNumber;
};
extern ST_OPT_VERW stOptVerw;
constexpr UNS16 OPT_MODUL_FIRST = 36;
constexpr UNS16 OPT_MODUL_END = 48;
constexpr UNS16 OPT_TASK_PRIORITIES = 8;
extern const UNS16 uwOptTaskPriority[OPT_TASK_PRIORITIES];

SGN16 OptIfInit();
SGN16 Safe_OptIfInit(const ST_OPTION_IF* pstIf);
SGN16 ETC_SoE_OptIfInit(const ST_OPTION_IF* pstIf);
SGN16 VARAN_OptIfInit(const ST_OPTION_IF* pstIf);
SGN16 ETC_CoE_OptIfInit(const ST_OPTION_IF* pstIf);

SGN16 iAlloc(void* pBuffer, UNS32 ulSize);
SGN16 iReAlloc(void* pBuffer, UNS32 ulSize);
SGN16 iDeAlloc(void* pBuffer);
SGN16 iRegisterTask(const char* cName, PF_OPT_TASK pfModulFunc, EN_OPTION_TIMESLOT enTimeSlot);
SGN16 iRegisterTimeSlotFunc(PF_OPT_SLOT pfTimeSlotFunc, void* pvData, EN_OPTION_TIMESLOT enTimeSlot);
void* iGetMailboxPtr(const char* cName);
void* iGetModulEntry(const char* cName);
SGN16 iSetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen);
SGN16 iGetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen, UNS16* puwActDataLen);
// The fast hooks' value until an option sets them: does nothing.
void OptCopyCallRet(void* pvArg);

// The error request of the fieldbus layer (1 latched, 0 a request is pending).
UNS08 SoE_ErrReq(UNS16 uwErrorClass, UNS08 ubErrorNr, UNS16 uwAddInfo1, UNS16 uwAddInfo2, UNS16 uwAddInfo3);

}  // namespace sysfw
