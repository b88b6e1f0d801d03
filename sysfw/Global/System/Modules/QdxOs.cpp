/*
 * Hands out fixed-size memory blocks from bitmap partitions, builds counted message pools on top
 * of them, and wraps kernel queues as message boxes. A pool is set up once over a caller's memory
 * area; an allocation then picks a pool by size and sets a bit in its partition, while a free
 * finds the pool again from the block's address. Bitmaps and usage counts are shared between
 * tasks, so they change under the scheduler lock. Pools are searched in creation order, so the one
 * with the smaller blocks has to be created first.
 */
#include "Global/System/Modules/QdxOs.h"

#include <cstring>

#include "Global/System/Modules/Utility.h"
#include "platform/rcx/rX.h"

namespace sysfw {

ST_MEM_STRUCT stMemStruct[OS_MEM_PARTITIONS];
static UNS32 ulMemPartitions;

ST_QDX_HEAP stQdxHeap;
alignas(8) UNS08 ubQdxHeapMem1[QDX_HEAP1_BLOCKS * QDX_HEAP1_BLOCK_SIZE];
alignas(8) UNS08 ubQdxHeapMem2[QDX_HEAP2_BLOCKS * QDX_HEAP2_BLOCK_SIZE];
UNS16 uwHeapCntTest;
BOOLEAN boHeapErr;
void* pvTest1;
void* pvTest2;
SGN16 swHeapPeak[QDX_HEAPS];

// ---- partitions ----

ST_MEM_STRUCT* OSMemCreate(void* addr, UNS32 nblks, UNS32 blksize, UNS08* err) {
  // Table entries are only appended, and a slot is taken after the checks pass, so a rejected call
  // uses none up.
  if (ulMemPartitions >= OS_MEM_PARTITIONS || addr == nullptr) {
    *err = OS_MEM_INVALID_PART;
    return nullptr;
  }
  // The upper limit comes from ulUsed, which has one bit per block in 32 bits.
  if (nblks < 2 || nblks > 32) {
    *err = OS_MEM_INVALID_BLKS;
    return nullptr;
  }
  if (blksize < 64) {
    *err = OS_MEM_INVALID_SIZE;
    return nullptr;
  }
  ST_MEM_STRUCT* pmem = &stMemStruct[ulMemPartitions++];
  pmem->ulUsed = 0;
  pmem->ulBlocks = nblks;
  pmem->ulBlockSize = blksize;
  pmem->pubBase = static_cast<UNS08*>(addr);
  *err = OS_NO_ERR;
  return pmem;
}

static bool KnownPartition(const ST_MEM_STRUCT* pmem) {
  for (UNS32 i = 0; i < ulMemPartitions; i++) {
    if (&stMemStruct[i] == pmem) return true;
  }
  return false;
}

void* OSMemGet(ST_MEM_STRUCT* pmem, UNS08* err) {
  // Compares against the table entries in use, so a null or foreign pointer is refused before it
  // is dereferenced.
  if (!KnownPartition(pmem)) {
    *err = OS_MEM_INVALID_PMEM;
    return nullptr;
  }
  void* pblk = nullptr;
  rX_SysLockScheduler();
  // The lowest clear bit wins: with ulUsed = 0x7, blocks 0 to 2 are taken, bit 3 is set and the
  // result is pubBase + 3 * ulBlockSize. Search and set share one lock, otherwise two tasks could
  // get the same block.
  for (UNS32 i = 0; i < pmem->ulBlocks; i++) {
    if ((pmem->ulUsed & (1u << i)) == 0) {
      pmem->ulUsed |= 1u << i;
      pblk = pmem->pubBase + i * pmem->ulBlockSize;
      break;
    }
  }
  rX_SysUnlockScheduler();
  *err = pblk != nullptr ? OS_NO_ERR : OS_MEM_NO_FREE_BLKS;
  return pblk;
}

// The index of the block that starts at pblk, or -1 when no block does.
static SGN32 BlockIndex(const ST_MEM_STRUCT* pmem, const void* pblk) {
  const UNS08* pub = static_cast<const UNS08*>(pblk);
  if (pub < pmem->pubBase) return -1;
  const UNS32 ulOffset = static_cast<UNS32>(pub - pmem->pubBase);
  const UNS32 i = ulOffset / pmem->ulBlockSize;
  // With 24 blocks of 2524 bytes, offset 5048 gives index 2, offset 5050 leaves remainder 2 and
  // gives -1, and offset 60576 gives index 24, which is past the last block.
  if (ulOffset % pmem->ulBlockSize != 0 || i >= pmem->ulBlocks) return -1;
  return static_cast<SGN32>(i);
}

// Whether pblk is a block of the partition that is handed out (only its
// owner frees it, so the answer holds for the owner until it does).
static bool BlockInUse(const ST_MEM_STRUCT* pmem, const void* pblk) {
  if (!KnownPartition(pmem)) return false;
  const SGN32 i = BlockIndex(pmem, pblk);
  return i >= 0 && (pmem->ulUsed & (1u << i)) != 0;
}

UNS08 OSMemPut(ST_MEM_STRUCT* pmem, void* pblk) {
  if (!KnownPartition(pmem)) return OS_MEM_INVALID_PMEM;
  const SGN32 i = BlockIndex(pmem, pblk);
  if (i < 0) return OS_MEM_INVALID_PMEM;
  UNS08 ubErr = OS_MEM_INVALID_PMEM;
  rX_SysLockScheduler();
  // Tested inside the lock, so of two competing frees of one block only the first reports success.
  if (pmem->ulUsed & (1u << i)) {
    pmem->ulUsed &= ~(1u << i);
    ubErr = OS_NO_ERR;
  }
  rX_SysUnlockScheduler();
  return ubErr;
}

// ---- pools ----

void* QDX_MemCreate(void* pvMemBlock, UNS32 ulBlockNr, UNS32 ulBlockSize, UNS08* pErr) {
  if (stQdxHeap.uwHeapCnt >= QDX_HEAPS) {
    *pErr = OS_ERR;
    return nullptr;
  }
  ST_MEM_STRUCT* pmem = OSMemCreate(pvMemBlock, ulBlockNr, ulBlockSize, pErr);
  if (pmem == nullptr) return nullptr;
  ST_SYSTEM_HEAP& stHeap = stQdxHeap.stSystemHeap[stQdxHeap.uwHeapCnt++];
  stHeap.swHeapCnt = 0;
  // Cannot wrap below zero, because OSMemCreate has already refused blocks under 64 bytes.
  stHeap.ulBlockSize = ulBlockSize - QDX_HEAP_RESERVE;
  stHeap.pvHeap = pmem;
  stHeap.pvMemStart = static_cast<UNS08*>(pvMemBlock);
  stHeap.pvMemEnd = stHeap.pvMemStart + ulBlockNr * ulBlockSize;
  *pErr = OS_NO_ERR;
  return pmem;
}

void* QDX_MemAlloc(UNS32 ulSize, UNS08* pErr) {
  // Non-zero on entry means another call is still between this increment and the decrement at the
  // end. boHeapErr is not cleared here, so it records that this happened at some time.
  if (uwHeapCntTest++ != 0) boHeapErr = 1;
  void* pvBlock = nullptr;
  *pErr = OS_ERR;
  for (UNS32 i = 0; i < stQdxHeap.uwHeapCnt; i++) {
    ST_SYSTEM_HEAP& stHeap = stQdxHeap.stSystemHeap[i];
    // With pools of 2524 and 66024 byte blocks in that order, 2500 bytes still fit the first and
    // 2501 go to the second.
    if (stHeap.ulBlockSize < ulSize) continue;
    // The first pool large enough serves; there is no fall-back to a larger one.
    UNS08 ubErr = OS_NO_ERR;
    pvBlock = OSMemGet(stHeap.pvHeap, &ubErr);
    if (pvBlock != nullptr) {
      rX_SysLockScheduler();
      stHeap.swHeapCnt++;
      if (stHeap.swHeapCnt > swHeapPeak[i]) swHeapPeak[i] = stHeap.swHeapCnt;
      rX_SysUnlockScheduler();
      if (i == 0)
        pvTest1 = pvBlock;
      else
        pvTest2 = pvBlock;
      *pErr = OS_NO_ERR;
    }
    break;
  }
  uwHeapCntTest--;
  return pvBlock;
}

void QDX_MemFree(void* pBlock, UNS08* pErr) {
  const UNS08* pub = static_cast<const UNS08*>(pBlock);
  for (UNS32 i = 0; i < stQdxHeap.uwHeapCnt; i++) {
    ST_SYSTEM_HEAP& stHeap = stQdxHeap.stSystemHeap[i];
    if (pub < stHeap.pvMemStart || pub > stHeap.pvMemEnd) continue;
    // A freed message reads ulVersion 0xFFFFFFFF. The marker goes in while
    // the block is still ours: once the partition has it back, a more urgent
    // task may take it at once and fill its own header.
    ST_MEM_STRUCT* const pmem = stHeap.pvHeap;
    // Checked before the marker is written, so a pointer into the middle of a block or to a block
    // already free leaves the memory untouched.
    if (!BlockInUse(pmem, pBlock)) {
      *pErr = OS_MEM_INVALID_PMEM;
      return;
    }
    *static_cast<UNS32*>(pBlock) = 0xFFFFFFFFu;
    OSMemPut(pmem, pBlock);
    rX_SysLockScheduler();
    stHeap.swHeapCnt--;
    rX_SysUnlockScheduler();
    *pErr = OS_NO_ERR;
    return;
  }
  *pErr = OS_ERR;
}

// ---- message boxes ----

static UNS32 ulQueueNr;
static char cQueueNames[64][12];

OS_EVENT* OSQCreate(void* start, SGN32 size) {
  void* pvBlock = nullptr;
  if (size <= 0 || ulQueueNr >= sizeof(cQueueNames) / sizeof(cQueueNames[0])) return nullptr;
  if (rX_MemAllocateMemory(&pvBlock, RX_QUEUE_SIZE) != RX_OK || pvBlock == nullptr) return nullptr;
  char* szName = cQueueNames[ulQueueNr];
  // Copies the terminator too; the number then overwrites it from index 5, with 7 of the 12 bytes
  // left for digits and a new terminator.
  std::memcpy(szName, "QUEUE", sizeof "QUEUE");
  QDX_FormatDecimal(static_cast<SGN32>(ulQueueNr), 2, szName + 5, sizeof(cQueueNames[0]) - 5);
  ulQueueNr++;
  if (rX_QueCreateQueue(szName, pvBlock, start, static_cast<UNS32>(size)) != RX_OK) return nullptr;
  return pvBlock;
}

void* OSQPend(OS_EVENT* pevent, UNS32 timeout, UNS08* err) {
  void* pvMsg = nullptr;
  if (rX_QueWaitForPacket(pevent, &pvMsg, timeout) != RX_OK) {
    *err = OS_ERR;
    return nullptr;
  }
  *err = OS_NO_ERR;
  return pvMsg;
}

void* OSQAccept(OS_EVENT* pevent) {
  void* pvMsg = nullptr;
  // An empty queue and a kernel error both come back as null.
  if (rX_QuePeekPacket(pevent, &pvMsg) != RX_OK) return nullptr;
  return pvMsg;
}

UNS08 OSQPost(OS_EVENT* pevent, void* msg) {
  // Does not wait for room. On any failure the message is not freed here, so the caller still has
  // to deal with it.
  const RX_RESULT r = rX_QueSendPacket(pevent, msg, RX_FINITE_NOWAIT);
  if (r == RX_OK) return OS_NO_ERR;
  return r == RX_QUE_FULL ? OS_Q_FULL : OS_ERR;
}

void OSTimeDly(UNS32 ticks) { rX_SysSleepTask(ticks); }
void OSSchedLock() { rX_SysLockScheduler(); }
void OSSchedUnlock() { rX_SysUnlockScheduler(); }

}  // namespace sysfw
