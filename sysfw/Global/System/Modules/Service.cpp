/*
 * Answers queries about the module directory and the monitor version, registers time-slot
 * functions and routes the download jobs, all through one job table. A handler copies what it
 * needs out of pstMessageIn, frees that request and then fills pstMessageOut, setting the answer's
 * length to match its payload. Failures go through a common helper that puts the code into the
 * answer. The two time functions at the end are independent of the dispatcher; the millisecond
 * counter keeps its own state between calls.
 */
#include "Global/System/Modules/Service.h"

#include <cstring>

#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "platform/rcx/rX.h"

namespace sysfw {

namespace {

struct ST_SERVICE {
  ST_MODUL_DATA ModulData;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSafeEntry;
};
ST_SERVICE stService;

ST_MESSAGE_SERVICE* Request(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageIn); }
ST_MESSAGE_SERVICE* Answer(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageOut); }

// Writes to the answer without a null check, which is why the module definition asks for
// MODUL_OPT_ALWAYS_ANSWER. It does not free the request, so callers must have done that first.
SGN16 Fail(ST_MODUL_DATA* pst, SGN16 swCode) {
  Answer(pst)->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

SGN16 Update(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  return MODUL_STEP_DONE;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  auto* pstSvc = ModulRecord<ST_SERVICE>(pst);
  QDX_FreeMessage(&pst->pstMessageIn);
  pstSvc->pstSysEntry = QDX_GetModulDirEntry(pst->pstModulDir, "SystemCommand");
  // SystemCommand is required: without it the init flag is not set here. Safe is optional, and its
  // entry may stay null.
  if (pstSvc->pstSysEntry == nullptr) return Fail(pst, MODUL_NO_ENTRY);
  pstSvc->pstSafeEntry = QDX_GetModulDirEntry(pst->pstModulDir, "Safe");
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

// The directory read-out does not fit a small block: its answer comes from
// the large pool (see ServiceAnswerSize).
SGN16 ReadModulDir(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  // Copies the whole directory as it stands at this moment; later changes to it do not reach the
  // client.
  std::memcpy(&Answer(pst)->unData.stModulDirectory, pst->pstModulDir, sizeof(ST_MODUL_DIRECTORY));
  Answer(pst)->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_MODUL_DIRECTORY);
  return MODUL_STEP_DONE;
}

// Jobs 2 to 4: the named module, or MODUL_NO_ENTRY when it is not in the directory.
ST_MODUL_DIRECTORY_ENTRY* NamedEntry(ST_MODUL_DATA* pst) {
  // The name is copied out before the request is freed, so callers must not touch the request
  // afterwards. Forcing the last byte to zero bounds an unterminated name to 31 characters.
  char cName[32];
  std::memcpy(cName, Request(pst)->unData.cName, sizeof(cName));
  cName[31] = 0;
  QDX_FreeMessage(&pst->pstMessageIn);
  return QDX_GetModulDirEntry(pst->pstModulDir, cName);
}

SGN16 ReadModulEntry(ST_MODUL_DATA* pst) {
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = NamedEntry(pst);
  if (pstEntry == nullptr) return Fail(pst, MODUL_NO_ENTRY);
  // The client gets a copy of the entry, not a pointer into the directory.
  Answer(pst)->unData.stModulDirectoryEntry = *pstEntry;
  Answer(pst)->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_MODUL_DIRECTORY_ENTRY);
  return MODUL_STEP_DONE;
}

SGN16 ReadModulNr(ST_MODUL_DATA* pst) {
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = NamedEntry(pst);
  if (pstEntry == nullptr) return Fail(pst, MODUL_NO_ENTRY);
  Answer(pst)->unData.ulModulNr = pstEntry->ulModulNumber;
  Answer(pst)->stJob.ulLen = MODUL_JOB_LEN + 4;
  return MODUL_STEP_DONE;
}

SGN16 ReadModulBox(ST_MODUL_DATA* pst) {
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = NamedEntry(pst);
  if (pstEntry == nullptr) return Fail(pst, MODUL_NO_ENTRY);
  // Hands out the box pointer itself, counted as 4 bytes in the answer's length.
  Answer(pst)->unData.pvMessageBox = pstEntry->pvMessageBox;
  Answer(pst)->stJob.ulLen = MODUL_JOB_LEN + 4;
  return MODUL_STEP_DONE;
}

SGN16 SetTsFunc(ST_MODUL_DATA* pst) {
  // Taken by value so that function, argument and period outlive the freed request.
  const ST_SET_TS_FUNC stSet = Request(pst)->unData.stSetTsFunc;
  QDX_FreeMessage(&pst->pstMessageIn);
  EN_TIMESLOT enSlot = TS_IDLE;
  // The period must match an existing slot, otherwise the answer is -10; a slot that does not
  // accept the function gives -11.
  if (!QDX_FindTimeSlot(stSet.ulTimeSlot, &enSlot)) return Fail(pst, SERVICE_ERR_NO_TS);
  if (QDX_SetTimeSlotSystem(stSet.pfFunction, stSet.pvArgument, enSlot) != 0) return Fail(pst, SERVICE_ERR_NO_TS_FUNC);
  return MODUL_STEP_DONE;
}

SGN16 GetMonVersion(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  char* cOut = Answer(pst)->unData.cVersion;
  // Clearing all 12 bytes first pads shorter texts with zeros, including the 8-character
  // substitute below.
  std::memset(cOut, 0, 12);
  if (std::strncmp(cMonVersion, "MON", 3) == 0 || std::strncmp(cMonVersion, "MNC", 3) == 0) {
    // A text of 12 or more characters fills the field without a closing zero, so a reader must
    // limit itself to 12 bytes.
    for (UNS32 i = 0; i < 12 && cMonVersion[i] != 0; i++) cOut[i] = cMonVersion[i];
  } else {
    std::memcpy(cOut, "MON 1.03", 8);  // NOLINT(bugprone-not-null-terminated-result): cleared above
  }
  // Adds to the length already in the answer instead of setting it, so it relies on that length
  // being preset.
  Answer(pst)->stJob.ulLen += 12;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astServiceJobs[] = {
    {MODUL_UPDATE, Update},
    {MODUL_INIT, Init},
    {SERVICE_READ_MODUL_DIR, ReadModulDir},
    {SERVICE_READ_MODUL_ENTRY, ReadModulEntry},
    {SERVICE_READ_MODUL_NR, ReadModulNr},
    {SERVICE_READ_MODUL_BOX, ReadModulBox},
    {SERVICE_SET_TS_FUNC, SetTsFunc},
    {SERVICE_SET_DOWNLOAD, SetProgramDownload},
    {SERVICE_DOWNLOAD, Download},
    {SERVICE_CLR_PROGRAM, ClearProgram},
    {SERVICE_GET_MON_VERSION, GetMonVersion},
};

UNS32 ServiceAnswerSize(SGN16 swJob) {
  // Proves at compile time that the directory answer cannot fit the normal 2500 bytes; if the
  // directory shrank enough, the build would stop here and the large size could be reconsidered.
  static_assert(sizeof(ST_MODUL_DIRECTORY) + MODUL_JOB_LEN + sizeof(ST_MESSAGE_KOPF) > SERVICE_ANSWER_SIZE);
  return (swJob == SERVICE_DOWNLOAD || swJob == SERVICE_READ_MODUL_DIR) ? SERVICE_LARGE_ANSWER_SIZE
                                                                        : SERVICE_ANSWER_SIZE;
}

constexpr ST_MODUL_DEF stServiceDef = {
    "Service",         SERVICE_ANSWER_SIZE,
    ServiceAnswerSize, MODUL_OPT_ALWAYS_ANSWER | MODUL_OPT_INIT_FIRST,
    astServiceJobs,    sizeof(astServiceJobs) / sizeof(astServiceJobs[0]),
    nullptr,           nullptr,
};

// Last 16-bit reading and running 32-bit total, both owned by GetTimems.
UNS16 uwLastTime1;
UNS32 ulTimems;

}  // namespace

void QDX_Service(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stService.ModulData, stServiceDef); }

// Converts milliseconds to system ticks, rounding down: 5 ms at a cycle of 2000 µs gives 5000 /
// 2000 = 2 ticks. The product fits 32 bits for times up to 4294967 ms. Zero is passed on as zero
// ticks.
void sleep(UNS32 ulTimeMs) {
  UNS32 ulTicks = 0;
  if (ulTimeMs != 0) {
    UNS32 ulCycle = rX_SysGetSystemCycletime();
    // A reported cycle of zero would divide by zero, so 1000 µs is assumed.
    if (ulCycle == 0) ulCycle = 1000;
    ulTicks = ulTimeMs * 1000u / ulCycle;
    // A short wait must not become zero ticks: 1 ms at 2000 µs truncates to 0 and is raised to 1.
    if (ulTicks == 0) ulTicks = 1;
  }
  rX_SysSleepTask(ulTicks);
}

UNS32 GetTimems() {
  const UNS16 uwNow = QDX_GetTimeMs();
  // The 16-bit cast makes the difference right across a wrap: from 65530 to 4 it is 10. Calls must
  // come less than 65536 ms apart, since whole wraps between two calls are not counted.
  ulTimems += static_cast<UNS16>(uwNow - uwLastTime1);
  uwLastTime1 = uwNow;
  return ulTimems;
}

}  // namespace sysfw
