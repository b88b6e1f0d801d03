#include "sim/core/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace sim {

namespace {

struct FreeStack {
  char* stack;
  std::size_t bytes;
};

// Stacks kept for reuse; beyond the limit a released stack is unmapped.
constexpr std::size_t kMostKept = 256;

std::mutex& PoolLock() {
  static std::mutex m;
  return m;
}
std::vector<FreeStack>& Pool() {
  static std::vector<FreeStack> pool;
  return pool;
}

// Zeroes the pages of a stack that were touched (those resident); the rest
// read zero again once discarded: a page never touched costs nothing there,
// and one the kernel swapped out loses its old contents rather than coming
// back with them. The stack is back as it was mapped.
void ZeroTouched(char* stack, std::size_t bytes) {
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const std::size_t pages = (bytes + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(stack, bytes, resident.data()) != 0) {
    std::memset(stack, 0, bytes);
    return;
  }
  std::size_t i = 0;
  while (i < pages) {
    const bool touched = (resident[i] & 1u) != 0;
    std::size_t end = i + 1;
    while (end < pages && ((resident[end] & 1u) != 0) == touched) ++end;
    const std::size_t at = i * page, span = std::min(end * page, bytes) - at;
    if (touched) {
      std::memset(stack + at, 0, span);
    } else if (madvise(stack + at, span, MADV_DONTNEED) != 0) {
      std::memset(stack + at, 0, span);
    }
    i = end;
  }
}

}  // namespace

char* AcquireStack(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(PoolLock());
    auto& pool = Pool();
    for (auto it = pool.rbegin(); it != pool.rend(); ++it)
      if (it->bytes == bytes) {
        char* s = it->stack;
        pool.erase(std::next(it).base());
        return s;
      }
  }
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::fprintf(stderr, "sim: no memory for a fibre stack of %zu bytes\n", bytes);
    std::abort();
  }
  return static_cast<char*>(mem);
}

void ReleaseStack(char* stack, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(PoolLock());
    if (Pool().size() >= kMostKept) {
      munmap(stack, bytes);
      return;
    }
  }
  // Cleared outside the lock; a stack is in the pool only once it reads zero.
  ZeroTouched(stack, bytes);
  std::lock_guard<std::mutex> lock(PoolLock());
  Pool().push_back({stack, bytes});
}

}  // namespace sim
