// What the runner's tests share: a file's whole content, a shell command's
// success, and the command that runs one in a network namespace of its own
// (as root a plain one, else one inside a user namespace).
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace runner_test {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline bool Ok(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
inline std::string Unshare() { return ::geteuid() == 0 ? "unshare -n" : "unshare -rn"; }

}  // namespace runner_test
