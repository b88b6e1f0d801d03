// Message pools over the kernel's scheduler lock, and the message boxes over
// the kernel's queues.
#pragma once
#include "common/types.h"

namespace sysfw {

// ---- memory partitions ----
struct ST_MEM_STRUCT {
  UNS32 ulUsed;  // bit i = block i in use
  UNS32 ulBlocks;
  UNS32 ulBlockSize;
  UNS08* pubBase;
};
constexpr UNS32 OS_MEM_PARTITIONS = 2;
extern ST_MEM_STRUCT stMemStruct[OS_MEM_PARTITIONS];

constexpr UNS08 OS_NO_ERR = 0;
constexpr UNS08 OS_MEM_INVALID_PART = 255;
constexpr UNS08 OS_MEM_INVALID_BLKS = 254;
constexpr UNS08 OS_MEM_INVALID_SIZE = 253;
constexpr UNS08 OS_MEM_NO_FREE_BLKS = 250;
constexpr UNS08 OS_MEM_INVALID_PMEM = 247;
constexpr UNS08 OS_Q_FULL = 243;
constexpr UNS08 OS_ERR = 255;

ST_MEM_STRUCT* OSMemCreate(void* addr, UNS32 nblks, UNS32 blksize, UNS08* err);
void* OSMemGet(ST_MEM_STRUCT* pmem, UNS08* err);
UNS08 OSMemPut(ST_MEM_STRUCT* pmem, void* pblk);

// ---- message pools ----
struct ST_SYSTEM_HEAP {
  SGN16 swHeapCnt;    // blocks in use
  UNS32 ulBlockSize;  // usable size = block size - 24
  ST_MEM_STRUCT* pvHeap;
  UNS08* pvMemStart;
  UNS08* pvMemEnd;
};
constexpr UNS32 QDX_HEAPS = 2;
struct ST_QDX_HEAP {
  UNS16 uwHeapCnt;
  ST_SYSTEM_HEAP stSystemHeap[QDX_HEAPS];
};
extern ST_QDX_HEAP stQdxHeap;
constexpr UNS32 QDX_HEAP_RESERVE = 24;

constexpr UNS32 QDX_HEAP1_BLOCKS = 24;
constexpr UNS32 QDX_HEAP1_BLOCK_SIZE = 2524;
constexpr UNS32 QDX_HEAP2_BLOCKS = 6;
constexpr UNS32 QDX_HEAP2_BLOCK_SIZE = 66024;
extern UNS08 ubQdxHeapMem1[QDX_HEAP1_BLOCKS * QDX_HEAP1_BLOCK_SIZE];
extern UNS08 ubQdxHeapMem2[QDX_HEAP2_BLOCKS * QDX_HEAP2_BLOCK_SIZE];

// Pool diagnostics.
extern UNS16 uwHeapCntTest;
extern BOOLEAN boHeapErr;
extern void* pvTest1;
extern void* pvTest2;
// Highest number of blocks in use per pool since start.
extern SGN16 swHeapPeak[QDX_HEAPS];

void* QDX_MemCreate(void* pvMemBlock, UNS32 ulBlockNr, UNS32 ulBlockSize, UNS08* pErr);
void* QDX_MemAlloc(UNS32 ulSize, UNS08* pErr);
void QDX_MemFree(void* pBlock, UNS08* pErr);

// ---- message boxes ----
typedef void OS_EVENT;
OS_EVENT* OSQCreate(void* start, SGN32 size);
void* OSQPend(OS_EVENT* pevent, UNS32 timeout, UNS08* err);
void* OSQAccept(OS_EVENT* pevent);
UNS08 OSQPost(OS_EVENT* pevent, void* msg);
void OSTimeDly(UNS32 ticks);
void OSSchedLock();
void OSSchedUnlock();

}  // namespace sysfw
