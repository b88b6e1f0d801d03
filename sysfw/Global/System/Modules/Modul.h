// Modules and messages: the message head, the module directory, result and
// job codes, the module skeleton every module runs, directory lookups,
// event subscriptions and the record FIFO header.
#pragma once
#include <cstddef>

#include "common/types.h"

namespace sysfw {

// ---- message head ----
struct ST_MESSAGE_KOPF {
  UNS32 ulVersion;      // always 256
  UNS32 ulServerModul;  // addressee's module number
  UNS32 ulClientModul;  // box of the answer, MODUL_NO_CLIENT for none
  UNS16 uwMessageNr;    // sender's instance or running number
  UNS16 uwFlowControl;  // 0
  UNS32 ulTimeout;      // request: allowed µs (0 unlimited); answer: used µs
};
static_assert(sizeof(ST_MESSAGE_KOPF) == 20);

struct ST_MESSAGE_JOB {
  UNS32 ulLen;  // 8 + payload bytes
  SGN16 swJob;
  SGN16 swAttribut;  // request: MODUL_NO_ANSWER or anything else; answer: result
};
static_assert(sizeof(ST_MESSAGE_JOB) == 8);

struct ST_MESSAGE_DEFAULT {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
};
static_assert(sizeof(ST_MESSAGE_DEFAULT) == 28);
static_assert(offsetof(ST_MESSAGE_DEFAULT, stJob) == 20);

constexpr UNS32 MESSAGE_VERSION = 256;
constexpr SGN16 MODUL_NO_ANSWER = 32767;
constexpr UNS32 MODUL_NO_CLIENT = 0xFFFFFFFFu;
constexpr UNS32 MODUL_JOB_LEN = 8;

// General jobs.
constexpr SGN16 MODUL_INIT = -1;
constexpr SGN16 MODUL_UPDATE = -2;
constexpr SGN16 MODUL_SET_EVENT = -3;
constexpr SGN16 MODUL_CLR_EVENT = -4;
constexpr SGN16 MODUL_EVENT = -5;

// General results (EN_MODUL_RESULT).
enum EN_MODUL_RESULT : SGN16 {
  MODUL_AUFTRAG_OK = 0,
  MODUL_BESETZT = -1,
  MODUL_TIMEOUT = -2,
  MODUL_ALLOC_FREE = -3,
  MODUL_AUFTRAG_ERR = -4,
  MODUL_DEFAULT = -5,
  MODUL_NO_ENTRY = -6,
  MODUL_ERROR = -10,
};

// Results of a job step.
constexpr SGN16 MODUL_STEP_DONE = 0;
constexpr SGN16 MODUL_STEP_BUSY = 1;
constexpr SGN16 MODUL_STEP_ERROR = 2;

// ---- published and subscribed tables ----
union UN_UPDATE_DATUM {
  SGN32 slData;
  UNS32 ulData;
  SGN16 swData[2];
  UNS16 uwData[2];
  UNS08 ubData[4];
};
static_assert(sizeof(UN_UPDATE_DATUM) == 4);
typedef UN_UPDATE_DATUM UN_MODUL_DATUM;

struct ST_MODUL_UPDATE {
  UNS16 uwParameterTyp;
  UNS16 uwTemp;
  UNS32 unParameterNr;
  UNS32 unAttribut;
  UNS16 uwParSet;
  UNS16 uwReserve;
  UN_UPDATE_DATUM unData;  // a list runs on behind it
};
static_assert(sizeof(ST_MODUL_UPDATE) == 20);

struct ST_MESSAGE_UPDATE {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_MODUL_UPDATE stUpdate;
};
static_assert(sizeof(ST_MESSAGE_UPDATE) == 48);

struct ST_MODUL_MESSAGE {
  UNS32 ulCode;   // identifier or status code
  UNS32 ulBitNr;  // bit mask
  UNS16 uwLen;    // 1 = 16-bit word, else 32-bit
  UNS16 uwRes;
  void* pvAdresse;
};
static_assert(sizeof(ST_MODUL_MESSAGE) == 16);

struct ST_MODUL_MESSAGE_OUT {
  UNS16 uwCnt;
  ST_MODUL_MESSAGE stModulMessage[2][50];
};

struct ST_MODUL_PARA_IN {
  UNS16 uwCnt;
  UNS32 ulParameterNr[2][255];
};

// Defined with the parameter identifiers of the database.
struct ST_MODUL_PARA_OUT;

// ---- module directory ----
struct ST_MODUL_DIRECTORY;
typedef void (*PF_MODUL)(void* pvModulDir);

struct ST_MODUL_DIRECTORY_ENTRY {
  char cName[32];
  UNS32 ulModulNumber;
  PF_MODUL pfModul;  // entry; receives the directory's address
  void* pvModulStack;
  void* pvMessageBox;  // filled at start
  UNS16 uwPriority;
  UNS16 uwDataInstances;
  UNS16 uwComInstance;
  UNS16 uwReserve;
  void* pvModulData;  // the module's own record, set at its first call
  SGN32 slModulTyp;   // < 0 own task; else period in µs of its time slot
  ST_MODUL_PARA_IN* pstParameterIn;
  ST_MODUL_PARA_OUT* pstParameterOut;
  ST_MODUL_MESSAGE_OUT* pstMessageOut;
};
static_assert(sizeof(ST_MODUL_DIRECTORY_ENTRY) == 76);

constexpr UNS32 MODUL_DIRECTORY_MAX = 48;

struct ST_MODUL_DIRECTORY {
  UNS32 ulVersion;
  UNS32 ulCount;
  ST_MODUL_DIRECTORY_ENTRY stModulEntry[MODUL_DIRECTORY_MAX];
};
static_assert(sizeof(ST_MODUL_DIRECTORY) == 3656);

ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry(ST_MODUL_DIRECTORY* pstDir, const char* String);
ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry_Nr(ST_MODUL_DIRECTORY* pstDir, UNS32 ulModulNumber);
ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry_Mb(ST_MODUL_DIRECTORY* pstDir, void* pvMessageBox);

// A server's binding of one of its client slots to a client.
struct ST_MODUL_INSTANCE {
  UNS32 ulClientModul;     // the client's reply box, 0 = free
  UNS16 uwClientInstance;  // the client's uwMessageNr
  UNS16 uwReserve;
};
static_assert(sizeof(ST_MODUL_INSTANCE) == 8);

// ---- events ----
struct ST_MODUL_EVENT_CLIENT {
  UNS16 uwClientInstance;
  UNS16 Reserve;
  UNS32 ulClientModul;  // subscriber's box, 0 = free slot
};
constexpr UNS32 MODUL_EVENT_CLIENTS = 10;
struct ST_MODUL_EVENT {
  BOOLEAN boEvent;
  UNS16 uwCnt;
  ST_MODUL_EVENT_CLIENT stModulEventClient[MODUL_EVENT_CLIENTS];
};

struct ST_EVENT_DATA {
  UNS32 ulEvent;
  UN_MODUL_DATUM unData;
};
struct ST_MESSAGE_EVENT {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_EVENT_DATA stEventData;
};
static_assert(sizeof(ST_MESSAGE_EVENT) == 36);

SGN32 QDX_SetEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 ulEvent, UNS32 ulMaxEvents, UNS32 ulClientModul,
                   UNS16 uwClientInstance);
SGN32 QDX_ClrEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 ulEvent, UNS32 ulMaxEvents, UNS32 ulClientModul,
                   UNS16 uwClientInstance);
void QDX_CheckEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 Me, UNS32 ulMaxEvents, UNS16 uwMessageNr);

// ---- record FIFO header ----
struct FIFO_KOPF {
  UNS08 wr_cntr;
  UNS08 rd_cntr;
  UNS08 wr_index;
  UNS08 rd_index;
  UNS08 satz_cnt;
  UNS08 satz_lng;
};
static_assert(sizeof(FIFO_KOPF) == 6);
void InitFifo(FIFO_KOPF* kopf, UNS08 satz_cnt, UNS08 satz_lng);
BOOLEAN TestFifoVoll(const FIFO_KOPF* kopf);

// ---- message boxes (addresses carried in ulClientModul) ----
inline UNS32 QDX_BoxToClient(void* pvBox) { return static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(pvBox)); }
inline void* QDX_ClientToBox(UNS32 ulClient) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ulClient)); }
// Posts msg to the box in ulBox; a message that cannot be posted (no box,
// refused) goes back to its pool. Returns 0 when posted.
UNS08 QDX_PostMessage(UNS32 ulBox, void* pvMessage);
// Fills head and job of a request.
void QDX_FillRequest(ST_MESSAGE_DEFAULT* pstMsg, UNS32 ulServer, UNS32 ulClient, UNS16 uwMessageNr, UNS32 ulLen,
                     SGN16 swJob, SGN16 swAttribut);
// Elapsed µs between two readings of QDX_GetTimeUs, across its wrap.
UNS32 QDX_ElapsedUs(UNS32 ulStart, UNS32 ulNow);

// ---- module skeleton ----
// The head every module record begins with.
struct ST_MODUL_DATA;
typedef SGN16 (*PF_MODUL_STEP)(ST_MODUL_DATA* pstModul);

struct ST_MODUL_DATA {
  BOOLEAN boInit;        // first call done
  BOOLEAN boModulInit;   // Init job succeeded
  UNS16 uwZustand0;      // 0 idle, 1 job running
  UNS16 uwZustand1;      // step of the running job
  SGN16 swQuit;          // the running request's swAttribut
  UNS16 uwRunMessageNr;  // running request's sender instance
  UNS32 ulRunClient;     // running request's answer box
  UNS32 ulStartTime;
  UNS32 ulTimeout;
  UNS32 ulMaxTime;
  ST_MODUL_DIRECTORY* pstModulDir;
  ST_MODUL_DIRECTORY_ENTRY* pstMyEntry;
  ST_MESSAGE_DEFAULT* pstMessageIn;
  ST_MESSAGE_DEFAULT* pstMessageOut;
  PF_MODUL_STEP pfFunc;
};

struct ST_MODUL_JOB {
  SGN16 swJob;
  PF_MODUL_STEP pfStep;
};

// Variants of the skeleton.
constexpr UNS16 MODUL_OPT_ALWAYS_ANSWER = 0x0001;  // answer allocated whatever the attribute
constexpr UNS16 MODUL_OPT_INIT_FIRST = 0x0002;     // before a good Init only MODUL_INIT (else -1)

// Requests that come while a job runs, kept for a module that serves one
// job at a time and must lose none (also those that want no answer): they
// run after the job, in the order they came. Only answers to the module's
// own box go to the running job.
constexpr UNS32 MODUL_WAITING_MAX = 10;
struct ST_MODUL_WAITING {
  UNS16 uwFirst;
  UNS16 uwCnt;
  ST_MESSAGE_DEFAULT* apstMessage[MODUL_WAITING_MAX];
};

struct ST_MODUL_DEF {
  const char* cName;
  UNS32 ulAnswerSize;
  UNS32 (*pfAnswerSize)(SGN16 swJob);  // answer size by job, when sizes differ
  UNS16 uwOptions;
  const ST_MODUL_JOB* pstJobs;
  UNS32 ulJobs;
  void (*pfFirstCall)(ST_MODUL_DATA* pstModul);  // tables into the entry etc.
  void (*pfCyclic)(ST_MODUL_DATA* pstModul);     // the module's own work before the jobs
  ST_MODUL_WAITING* pstWaiting = nullptr;        // set: requests during a job wait (above)
};

// One call of a module's entry function. A module in a time slot takes at
// most one message per call and returns; a task module never returns.
void QDX_ModulSkeleton(void* pvModulDir, ST_MODUL_DATA* pstModul, const ST_MODUL_DEF& stDef);

// Pieces of the skeleton, also used by modules that serve several clients at once.
// The first call: binds the module record to its directory entry by name.
// False when the directory has no such entry.
bool QDX_ModulFirstCall(void* pvModulDir, ST_MODUL_DATA* pstModul, const char* cName);
// The step of a job in a table of {job, step} rows; null for an unknown job.
PF_MODUL_STEP QDX_ModulFindStep(const ST_MODUL_JOB* pstJobs, UNS32 ulJobs, SGN16 swJob);
// An answer of ulSize bytes for a request (zeroed, head copied, ulLen 8,
// swJob of the request, attribute 0); null without memory.
ST_MESSAGE_DEFAULT* QDX_ModulNewAnswer(const ST_MESSAGE_DEFAULT* pstRequest, UNS32 ulSize);
// Sends a rejected request back (attribute = code, ulLen 8) or frees it.
void QDX_ModulReject(ST_MESSAGE_DEFAULT* pstRequest, SGN16 swCode);

// A module's own rules in the admission of one request taken while idle.
struct ST_MODUL_ADMIT {
  UNS32 ulMyBox;                      // a message from the module's own box is a late answer: freed
  UNS32 ulMyNumber;                   // a request for another module goes back -4
  const ST_MESSAGE_DEFAULT* pstHeld;  // an answer still held from an earlier job, or null
  SGN16 swRefuse;                     // the module's own refusal of the job now (0 none), e.g. -1 before Init
  bool boKnownJob;                    // the module has a step for the request's job
  bool boAlwaysAnswer;                // an answer is allocated even when none is wanted
  UNS32 ulAnswerSize;                 // bytes of the job's answer
  // A request the module serves at once, without a job: true when it has.
  bool (*pfServe)(ST_MESSAGE_DEFAULT* pstMsg) = nullptr;
  // Sends a request back with a code; null: QDX_ModulReject.
  void (*pfReject)(ST_MESSAGE_DEFAULT* pstMsg, SGN16 swCode) = nullptr;
};

// The admission of a request, the same in every module: a late answer to
// the module's own request is freed; a request for another module goes back
// -4; one the module serves at once is served; another client's request
// while an answer is held goes back -1, one the module refuses with its
// code; the answer is allocated (none: -3); an unknown job goes back -4 and
// its answer is freed. True when the job starts, *ppstAnswer its answer
// (null when none is wanted); false when the message is used up.
bool QDX_ModulAdmit(ST_MESSAGE_DEFAULT* pstMsg, const ST_MODUL_ADMIT& stAdmit, ST_MESSAGE_DEFAULT** ppstAnswer);
// Starts the job of an admitted request (null for a job the module starts
// itself): its step, answer, client, timing; state 1 at step 0.
void QDX_ModulStartJob(ST_MODUL_DATA* pstModul, PF_MODUL_STEP pfStep, ST_MESSAGE_DEFAULT* pstRequest,
                       ST_MESSAGE_DEFAULT* pstAnswer);
// Both for a module on the ST_MODUL_DATA head that refuses nothing of its
// own: the step of the request's job (null: unknown), the answer's size and
// the requests it serves at once (null: none). True when the job has started.
bool QDX_ModulTakeRequest(ST_MODUL_DATA* pstModul, ST_MESSAGE_DEFAULT* pstMsg, PF_MODUL_STEP pfStep, UNS32 ulAnswerSize,
                          bool (*pfServe)(ST_MESSAGE_DEFAULT* pstMsg) = nullptr);
// Finishes an answer after a step result 0 or 2: attribute, used time, post.
void QDX_ModulSendAnswer(ST_MESSAGE_DEFAULT* pstAnswer, SGN16 swResult, UNS32 ulStartTime, UNS32 ulTimeout,
                         UNS32* pulMaxTime);
// Frees a message if set, clears the pointer.
void QDX_FreeMessage(ST_MESSAGE_DEFAULT** ppstMessage);

template <typename T>
inline T* ModulRecord(ST_MODUL_DATA* pstModul) {
  return reinterpret_cast<T*>(pstModul);
}

}  // namespace sysfw
