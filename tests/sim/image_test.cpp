#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/core/image.h"

namespace sim {
namespace {

// The IP stack's globals belong to sysfw's image: they must stay in the
// library's data (not be copied into the executable), where a chip reset
// restores them with the program.
TEST(ProgramImage, TheIpStacksGlobalsStayInTheLibraryAndAreRestoredWithSysfw) {
  if (!FindImage("sysfw")) GTEST_SKIP() << "no sysfw in this build";
  auto* p = static_cast<unsigned char*>(dlsym(RTLD_DEFAULT, "ip_data"));
  ASSERT_NE(p, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(p, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("liblwip"), std::string::npos) << info.dli_fname;
  unsigned char before[16];
  std::memcpy(before, p, sizeof before);
  std::memset(p, 0x5A, sizeof before);
  RestoreImage("sysfw");
  EXPECT_EQ(std::memcmp(p, before, sizeof before), 0);
}

}  // namespace
}  // namespace sim
