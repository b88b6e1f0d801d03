// fwcontainer: makes and checks the drive's firmware download files.
//
//   fwcontainer single -o OUT --name NAME IMAGE [--type exe|dth|str|facmd]
//               [--target N] [--load ADDR] [--run ADDR] [--version N]
//   fwcontainer container -o OUT [--product-code N] FILE...
//   fwcontainer check FILE [--product-code D]
//
// single puts a module header in front of an image (its byte sum in ulCRC,
// the name's load address unless given); container joins single files behind
// an item table; check describes a file or container and lists every
// problem the drive would refuse it for (with --product-code, also whether
// a container is meant for that device). Numbers may be given in hex (0x...).
// Exit codes: 0 done or sound, 1 refused or not sound, 2 bad options.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fwcontainer/container.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fwcontainer single -o OUT --name NAME IMAGE [--type exe|dth|str|facmd] [--target N]\n"
               "                          [--load ADDR] [--run ADDR] [--version N]\n"
               "       fwcontainer container -o OUT [--product-code N] FILE...\n"
               "       fwcontainer check FILE [--product-code D]\n");
  return 2;
}

bool Number(const std::string& s, std::uint32_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
  if (*end != 0 || n > 0xFFFF'FFFFull) return false;
  *v = static_cast<std::uint32_t>(n);
  return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Written beside the target and renamed over it, so that a failed write leaves no half file.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temp = path + ".part";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      std::remove(temp.c_str());
      return false;
    }
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  std::string out, productCode;
  std::vector<std::string> inputs;
  fwcontainer::SingleSpec spec;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    std::uint32_t v = 0;
    if (a == "-o" && hasValue) {
      out = argv[++i];
    } else if (a == "--name" && hasValue) {
      spec.name = argv[++i];
    } else if (a == "--product-code" && hasValue) {
      productCode = argv[++i];
    } else if (a == "--type" && hasValue) {
      const std::string t = argv[++i];
      if (t == "exe")
        spec.type = fwcontainer::kTypeExe;
      else if (t == "dth")
        spec.type = fwcontainer::kTypeDth;
      else if (t == "str")
        spec.type = fwcontainer::kTypeStr;
      else if (t == "facmd")
        spec.type = fwcontainer::kTypeFacmd;
      else
        return Usage();
    } else if ((a == "--target" || a == "--load" || a == "--run" || a == "--version") && hasValue) {
      if (!Number(argv[++i], &v)) return Usage();
      if (a == "--target") spec.target = v;
      if (a == "--load") spec.load = v;
      if (a == "--run") spec.run = v;
      if (a == "--version") spec.version = v;
    } else if (!a.empty() && a[0] != '-') {
      inputs.push_back(a);
    } else {
      return Usage();
    }
  }
  std::uint32_t code = 0;
  if (!productCode.empty() && !Number(productCode, &code)) return Usage();

  std::vector<std::vector<std::uint8_t>> files;
  for (const std::string& p : inputs) {
    files.emplace_back();
    if (!ReadFile(p, &files.back())) {
      std::fprintf(stderr, "fwcontainer: cannot read %s\n", p.c_str());
      return 1;
    }
  }
  std::string why;
  std::vector<std::uint8_t> made;
  if (mode == "single") {
    if (out.empty() || spec.name.empty() || files.size() != 1) return Usage();
    made = fwcontainer::BuildSingle(spec, files[0], &why);
  } else if (mode == "container") {
    if (out.empty() || files.empty()) return Usage();
    made = fwcontainer::BuildContainer(files, code, &why);
  } else if (mode == "check") {
    if (files.size() != 1) return Usage();
    const fwcontainer::Report r = fwcontainer::Check(files[0]);
    if (r.container) std::printf("container for product code 0x%08X\n", r.productCode);
    for (const std::string& f : r.files) std::printf("%s\n", f.c_str());
    std::vector<std::string> problems = r.problems;
    if (r.container && !productCode.empty() && !fwcontainer::ProductCodeFits(code, r.productCode))
      problems.push_back("not meant for product code " + productCode);
    for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%s\n", problems.empty() ? "sound" : "not sound");
    return problems.empty() ? 0 : 1;
  } else {
    return Usage();
  }
  if (!why.empty()) {
    std::fprintf(stderr, "fwcontainer: %s\n", why.c_str());
    return 1;
  }
  if (!WriteFile(out, made)) {
    std::fprintf(stderr, "fwcontainer: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), made.size());
  return 0;
}
