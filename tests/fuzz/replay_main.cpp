// Replays stored inputs through a fuzz target's entry function, for the
// normal test build (any compiler, no libFuzzer): each argument is a file
// or a folder whose files are fed in name order, one call per file, as the
// fuzzer would. A sanitizer report ends the run. A missing or empty folder is
// an error (a corpus that lost its files would otherwise pass unnoticed),
// except after `--`: the folders of faults found may not exist yet.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|DIR... [-- DIR...]\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t total = 0;
  bool optional = false;
  for (int a = 1; a < argc; ++a) {
    const std::filesystem::path arg = argv[a];
    if (arg == "--") {
      optional = true;
      continue;
    }
    std::vector<std::filesystem::path> files;
    if (optional && !std::filesystem::exists(arg)) continue;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      if (files.empty() && !optional) {
        std::fprintf(stderr, "%s: no inputs\n", arg.c_str());
        return 1;
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "%s: not found\n", arg.c_str());
      return 1;
    }
    for (const auto& f : files) {
      const std::vector<std::uint8_t> data = ReadFile(f);
      // Through a copy of its own, so that a read past the end is caught.
      std::vector<std::uint8_t> copy(data);
      LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
      ++total;
    }
    std::printf("%s: %zu inputs\n", arg.c_str(), files.size());
  }
  std::printf("replayed %zu inputs\n", total);
  return 0;
}
