#include "sim/core/stack_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace sim {
namespace {

// A stack that comes back from the pool reads zero in full, as a freshly
// mapped one does, wherever the context before it wrote.
TEST(StackPool, AReusedStackReadsZeroLikeAFreshOne) {
  constexpr std::size_t kBytes = 64 * 1024 + 512;  // not a whole number of pages
  char* first = AcquireStack(kBytes);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::all_of(first, first + kBytes, [](char c) { return c == 0; }));
  for (std::size_t at : {std::size_t(0), std::size_t(5000), kBytes / 2, kBytes - 1}) first[at] = 0x5A;
  ReleaseStack(first, kBytes);
  char* again = AcquireStack(kBytes);
  EXPECT_EQ(again, first) << "the stack was not kept for reuse";
  EXPECT_TRUE(std::all_of(again, again + kBytes, [](char c) { return c == 0; }));
  ReleaseStack(again, kBytes);
}

}  // namespace
}  // namespace sim
