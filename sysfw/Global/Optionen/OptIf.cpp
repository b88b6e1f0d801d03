/*
 * Starts the drive's optional modules and gives them a function table, stOptIf, for memory,
 * mailboxes, tasks, time slots and drive data. OptIfInit resets the hooks and counters, registers
 * the safety module if its card is present, and then calls the init function of the bus option
 * chosen by stApi.uwBusTyp. Tasks registered through iRegisterTask become new rows of
 * stModulDirectory, while stOptVerw holds the next module number and event priority. Options place
 * their copy hooks in stApi through iSetData.
 */
#include "Global/Optionen/OptIf.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/Kommunikation/ECATS_QDX/EtcOption.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"

namespace sysfw {

EN_ETH_TYPE eEthType;
BOOLEAN boBusInitialized;
ST_OPT_VERW stOptVerw;

// Handed out in the order of registration: the first event task gets 28, the fifth 42.
constexpr UNS16 uwOptTaskPriority[OPT_TASK_PRIORITIES] = {28, 29, 30, 31, 42, 43, 44, 45};

// Does nothing; it fills the copy hooks until an option sets its own through iSetData.
void OptCopyCallRet(void*) {}

namespace {

void* iGetMailbox(void** pvMailboxArray, UNS16 uwEntries) { return OSQCreate(pvMailboxArray, uwEntries); }
void* iMailboxPend(void* pvMailbox, UNS16 uwTimeout, UNS16* puwErr) {
  UNS08 ubErr = 0;
  void* pv = OSQPend(pvMailbox, uwTimeout, &ubErr);
  if (puwErr != nullptr) *puwErr = ubErr;
  return pv;
}
SGN16 iMailboxPost(void* pvMailbox, void* pvData) { return static_cast<SGN16>(OSQPost(pvMailbox, pvData)); }
void* iMailboxAccept(void* pvMailbox) { return OSQAccept(pvMailbox); }

constexpr char cOptIdent[][40] = {"SoE Slave", "VARAN Slave", "CoE Slave", "SERCOS3 Slave", "CAN Slave", ""};

// The board's fieldbus ports (EtherCAT or VARAN) are fitted: line
// PIO_FELDBUS0 high. A board without them starts no bus option.
bool BusPortsFitted() { return HW_GetPio(PIO_FELDBUS0) != 0; }

}  // namespace

// The initialisers go by position, so their order must match the members of ST_OPTION_IF.
constinit const ST_OPTION_IF stOptIf = {
    OPT_IF_IDENT_CODE, 1,
    nullptr,           iAlloc,
    iReAlloc,          iDeAlloc,
    iRegisterTask,     iRegisterTimeSlotFunc,
    iGetMailbox,       iMailboxPend,
    iMailboxPost,      iMailboxAccept,
    iGetMailboxPtr,    iGetModulEntry,
    iSetData,          iGetData,
};

// The row number is the bus type: 0 SoE, 1 VARAN, 2 CoE.
constinit const ST_OPTION_HEADER stOptHeader[3] = {
    {1, "SoE Slave", ETC_SoE_OptIfInit},
    {1, "VARAN Slave", VARAN_OptIfInit},
    {1, "CoE Slave", ETC_CoE_OptIfInit},
};

SGN16 OptIfInit() {
  // The kernel calls the fast hooks without testing them.
  stApi.pfOptCopySoll = OptCopyCallRet;
  // The counters below must be reset before the first registration, which the safety module may
  // make.
  stApi.pfOptCopyIst = OptCopyCallRet;
  stOptVerw.uwNextPriority = 0;
  stOptVerw.uwNextModulNumber = OPT_MODUL_FIRST;
  // The safety card's module comes first, also without a bus option.
  if (Safe_OptIfInit(&stOptIf) < 0) return -1;
  if (!BusPortsFitted()) return 0;
  // A bus type above 2 falls back to row 0, so 3 starts the SoE option.
  const UNS16 uwRow = stApi.uwBusTyp <= 2 ? stApi.uwBusTyp : 0;
  const ST_OPTION_HEADER& stRow = stOptHeader[uwRow];
  // The option is started only if its name is also in cOptIdent; otherwise the drive goes on
  // without one and the result is still 0.
  for (UNS32 i = 0; cOptIdent[i][0] != '\0'; i++) {
    if (std::strncmp(cOptIdent[i], stRow.cIdentification, sizeof cOptIdent[i]) == 0) return stRow.pfInit(&stOptIf);
  }
  return 0;
}

// A missing card is no error. With a card the module runs in the 1 ms slot and uses up no event
// priority.
SGN16 Safe_OptIfInit(const ST_OPTION_IF* pstIf) {
  if (HW_IsSafetyCard()) return pstIf->pfRegisterTask("Safe", QDX_SafeModul, EN_TS_1ms);
  return 0;
}

// Returns 0, or -1 when numbers, rows or priorities are used up, -2 for a long name, -3 for a bad
// period and -4 for a module already listed.
SGN16 iRegisterTask(const char* cName, PF_OPT_TASK pfModulFunc, EN_OPTION_TIMESLOT enTimeSlot) {
  if (stOptVerw.uwNextModulNumber >= OPT_MODUL_END) return -1;
  // At most 30 characters, which leaves room for the terminator.
  if (std::strlen(cName) + 1 > 31) return -2;
  const UNS32 ulPeriod = static_cast<UNS32>(enTimeSlot);
  if (ulPeriod >= 1 && ulPeriod <= 249) return -3;
  for (UNS32 i = 0; i < stModulDirectory.ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    const ST_MODUL_DIRECTORY_ENTRY& st = stModulDirectory.stModulEntry[i];
    // Either match is enough, so the same function cannot be registered again under another name.
    if (std::strncmp(st.cName, cName, sizeof st.cName) == 0 || st.pfModul == pfModulFunc) return -4;
  }
  // A full directory has no row for it (the module numbers run out first
  // with 27 built-in modules).
  if (stModulDirectory.ulCount >= MODUL_DIRECTORY_MAX) return -1;
  // The row is filled in place but belongs to the directory only once ulCount is raised at the
  // end. After a refusal the next registration clears and reuses it.
  ST_MODUL_DIRECTORY_ENTRY& st = stModulDirectory.stModulEntry[stModulDirectory.ulCount];
  std::memset(&st, 0, sizeof st);
  std::strncpy(st.cName, cName, sizeof st.cName - 1);
  st.pfModul = pfModulFunc;
  st.ulModulNumber = stOptVerw.uwNextModulNumber;
  st.pvModulStack = QDX_ModulStackSlot(stOptVerw.uwNextModulNumber);
  stOptVerw.uwNextModulNumber++;
  if (enTimeSlot == EN_TS_EVENT) {
    // A ninth event task has no priority left: it is refused.
    if (stOptVerw.uwNextPriority >= OPT_TASK_PRIORITIES) {
      // The module number was taken before the priority test, so it is given back.
      stOptVerw.uwNextModulNumber--;
      return -1;
    }
    st.uwPriority = uwOptTaskPriority[stOptVerw.uwNextPriority];
    stOptVerw.uwNextPriority++;
  } else {
    st.uwPriority = 0;
  }
  st.slModulTyp = enTimeSlot;
  st.uwDataInstances = 1;
  stModulDirectory.ulCount++;
  return 0;
}

// Values without a case that pass the range check, EN_TS_EVENT among them, end in the idle slot.
SGN16 iRegisterTimeSlotFunc(PF_OPT_SLOT pfTimeSlotFunc, void* pvData, EN_OPTION_TIMESLOT enTimeSlot) {
  const UNS32 ulPeriod = static_cast<UNS32>(enTimeSlot);
  if (ulPeriod >= 1 && ulPeriod <= 249) return -3;
  EN_TIMESLOT enSlot = TS_IDLE;
  switch (enTimeSlot) {
    case EN_TS_250us: enSlot = TS_250US; break;
    case EN_TS_500us: enSlot = TS_500US; break;
    case EN_TS_1ms: enSlot = TS_1MS; break;
    case EN_TS_5ms: enSlot = TS_5MS; break;
    case EN_TS_10ms: enSlot = TS_10MS; break;
    case EN_TS_100ms: enSlot = TS_100MS; break;
    default: enSlot = TS_IDLE; break;
  }
  return QDX_SetTimeSlotSystem(pfTimeSlotFunc, pvData, enSlot);
}

// Null for an unknown name, but also for a module whose message box is not set yet, as
// iRegisterTask leaves that field zero.
void* iGetMailboxPtr(const char* cName) {
  for (UNS32 i = 0; i < stModulDirectory.ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    const ST_MODUL_DIRECTORY_ENTRY& st = stModulDirectory.stModulEntry[i];
    if (std::strncmp(st.cName, cName, sizeof st.cName) == 0) return st.pvMessageBox;
  }
  return nullptr;
}

void* iGetModulEntry(const char* cName) { return QDX_GetModulDirEntry(&stModulDirectory, cName); }

SGN16 iAlloc(void* pBuffer, UNS32 ulSize) {
  UNS08 ubErr = 0;
  void* pv = QDX_MemAlloc(ulSize, &ubErr);
  if (pv == nullptr) return -1;
  // The block reaches the caller through its buffer argument (a pointer to a pointer).
  if (pBuffer != nullptr) *static_cast<void**>(pBuffer) = pv;
  return 0;
}
SGN16 iReAlloc(void*, UNS32) { return 0; }
// Takes the block itself, unlike iAlloc, which takes the address of the caller's pointer.
SGN16 iDeAlloc(void* pBuffer) {
  UNS08 ubErr = 0;
  QDX_MemFree(pBuffer, &ubErr);
  return ubErr == OS_NO_ERR ? 0 : -1;
}

// For the three hooks pvData is the function itself, not a pointer to a variable holding it. For
// the data exchange flag it points to a 32-bit value, which is read at once.
SGN16 iSetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen) {
  (void)uwDataLen;
  switch (enOptionFunc) {
    case EN_OPT_VERSION: return 0;
    case EN_OPT_DATA_EXCHANGE: stApi.boDataExchange = *static_cast<const UNS32*>(pvData); return 0;
    case EN_OPT_PFINIT: stApi.pfOptInit = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
    case EN_OPT_PFCOPY_IN: stApi.pfOptCopySoll = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
    case EN_OPT_PFCOPY_OUT: stApi.pfOptCopyIst = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
    default: return -1;
  }
}

// The caller's buffer must hold the whole value; when it is too small, -1 is returned and
// *puwActDataLen stays unchanged.
SGN16 iGetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen, UNS16* puwActDataLen) {
  switch (enOptionFunc) {
    case EN_OPT_HWSWITCH:
      if (uwDataLen < 2) return -1;
      std::memcpy(pvData, &stApi.uwAddressSwitch, 2);
      *puwActDataLen = 2;
      return 0;
    case EN_OPT_SYNCHRON:
      if (uwDataLen < 4) return -1;
      std::memcpy(pvData, &stApi.boBusSynchron, 4);
      *puwActDataLen = 4;
      return 0;
    case EN_OPT_PTIME_05:
    case EN_OPT_PTIME_100:
    case EN_OPT_PKOMMVAR: {
      if (uwDataLen < 4) return -1;
      // The addresses of the 0.5 ms and 100 ms counters and of the communication variables.
      void* pv = enOptionFunc == EN_OPT_PTIME_05    ? static_cast<void*>(&stTimeSlotSystem.uwTime05)
                 : enOptionFunc == EN_OPT_PTIME_100 ? static_cast<void*>(&stTimeSlotSystem.uwTime100)
                                                    : static_cast<void*>(&stKommVar);
      // Copies the address, not the value, so the option can follow the running counter without
      // calling again.
      std::memcpy(pvData, &pv, 4);
      *puwActDataLen = 4;
      return 0;
    }
    default: return -1;
  }
}

}  // namespace sysfw
