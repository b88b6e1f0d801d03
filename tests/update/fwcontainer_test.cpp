// The firmware download files: single files, containers, their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tools/fwcontainer/container.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fc = fwcontainer;

// The factor 31 is odd, so the bytes run through all 256 values before the pattern repeats, and a
// different seed shifts it. Images made with different seeds therefore differ from the first byte
// on.
Bytes Image(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
  return b;
}

// The load address is left out of the spec, so BuildSingle has to derive it from the name. A
// failure is only recorded here, not fatal, as ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever was built.
Bytes Single(const std::string& name, std::size_t n, std::uint8_t seed) {
  std::string why;
  fc::SingleSpec s;
  s.name = name;
  Bytes f = fc::BuildSingle(s, Image(n, seed), &why);
  EXPECT_EQ(why, "");
  return f;
}

// Copies in the host's byte order and checks no bounds: at + 4 must lie within the file. The same
// holds for Get32.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(FwContainer, SingleFileCarriesSizeSumAndTheNamesLoadAddress) {
  const Bytes image = Image(5000, 3);
  const Bytes f = Single("Firmware_P2.bin", 5000, 3);
  ASSERT_EQ(f.size(), 5096u);
  const fc::ModuleHeader h = fc::ReadHeader(f);
  EXPECT_EQ(h.ulType, fc::kTypeExe);
  EXPECT_EQ(h.ulTargetId, 0x0101'0101u);
  EXPECT_STREQ(h.strName, "Firmware_P2.bin");
  // The size counts the header as well: 96 + 5000 = 5096.
  EXPECT_EQ(h.ulSize, 5096u);
  EXPECT_EQ(h.pulLoadLocation, 0x0800'0000u);
  // Despite its name the field holds a plain sum of bytes, taken over the image without the
  // header.
  EXPECT_EQ(h.ulCRC, fc::ByteSum(image));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), f.begin() + 96));
  const fc::Report r = fc::Check(f);
  EXPECT_FALSE(r.container);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  std::string why;
  fc::SingleSpec bad;
  bad.name = "Firmware_P9.bin";
  EXPECT_TRUE(fc::BuildSingle(bad, image, &why).empty());
  EXPECT_NE(why, "");
}

TEST(FwContainer, ContainerTableAndOffsets) {
  const Bytes p1 = Single("Firmware_P1.bin", 300, 1), p2 = Single("Firmware_P2.bin", 700, 2),
              fpga = Single("Firmware_FPGA.bin", 90, 3);
  std::string why;
  const Bytes c = fc::BuildContainer({p1, p2, fpga}, 0x803, &why);
  ASSERT_EQ(why, "");
  // Three files need four table entries of 56 bytes, as the first entry belongs to the container
  // itself. It holds the product code at 40 and the table's length at 44; the others hold their
  // file's offset at 40.
  ASSERT_EQ(c.size(), 4 * 56 + p1.size() + p2.size() + fpga.size());
  EXPECT_EQ(Get32(c, 40), 0x803u);
  EXPECT_EQ(Get32(c, 44), 4u * 56);
  EXPECT_EQ(Get32(c, 56 + 40), 4u * 56);
  // Offsets count from the start of the container and the files follow without gaps: p1 starts at
  // 224, p2 at 224 plus p1's whole size, header included.
  EXPECT_EQ(Get32(c, 2 * 56 + 40), 4u * 56 + p1.size());
  EXPECT_EQ(Get32(c, 3 * 56 + 40), 4u * 56 + p1.size() + p2.size());
  const fc::Report r = fc::Check(c);
  EXPECT_TRUE(r.container);
  EXPECT_EQ(r.files.size(), 3u);
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

// Each flaw the drive refuses a download for is found.
TEST(FwContainer, CheckFindsEveryFlaw) {
  const Bytes p1 = Single("Firmware_P1.bin", 300, 1), p2 = Single("Firmware_P2.bin", 700, 2);
  std::string why;
  const Bytes c = fc::BuildContainer({p1, p2}, 0, &why);
  // Two files make three table entries, 168 bytes, and p1 lies before p2. The case that changes
  // p2At + 100 thus hits the fifth image byte, just past p2's header of 96.
  const std::size_t p2At = 3 * 56 + p1.size();
  struct Case {
    const char* what;
    Bytes base;
    std::function<void(Bytes&)> change;
    const char* found;
  } cases[] = {
      {"sum one above", p2, [](Bytes& b) { Put32(b, 92, Get32(b, 92) + 1); }, "sum"},
      {"sum one below", p2, [](Bytes& b) { Put32(b, 92, Get32(b, 92) - 1); }, "sum"},
      {"an image byte changed", p2, [](Bytes& b) { b[200] ^= 0x10; }, "sum"},
      {"target", p2, [](Bytes& b) { Put32(b, 8, 0x0202'0202); }, "target"},
      {"cut off", p2, [](Bytes& b) { b.pop_back(); }, "header size"},
      {"unknown name", p2, [](Bytes& b) { std::memcpy(b.data() + 16, "Firmware_P7.bin", 16); }, "unknown"},
      {"file type (then read as a container)", p2, [](Bytes& b) { Put32(b, 0, 0x1234'0000); }, "table length"},
      {"table length not of 56", c, [](Bytes& b) { Put32(b, 44, 3 * 56 + 1); }, "table length"},
      {"table too long", c, [](Bytes& b) { Put32(b, 44, 41 * 56); }, "table length"},
      {"offset", c, [](Bytes& b) { Put32(b, 2 * 56 + 40, Get32(b, 2 * 56 + 40) + 4); }, "offset"},
      {"item name differs", c, [](Bytes& b) { std::memcpy(b.data() + 2 * 56, "Firmware_FPGA.bin", 18); },
       "module header names"},
      {"file in the container cut off", c, [](Bytes& b) { b.erase(b.end() - 10, b.end()); }, "does not fit"},
      {"bytes behind", c, [](Bytes& b) { b.push_back(0); }, "behind the last file"},
      {"sum inside the container", c, [p2At](Bytes& b) { b[p2At + 100] ^= 1; }, "sum"},
  };
  for (const Case& k : cases) {
    // Each case changes its own copy, so one flaw cannot carry over into the next.
    Bytes b = k.base;
    k.change(b);
    const fc::Report r = fc::Check(b);
    ASSERT_FALSE(r.problems.empty()) << k.what;
    bool hit = false;
    // One change may raise several problems, so the expected text may stand in any of them, not
    // just the first.
    for (const std::string& p : r.problems) hit = hit || p.find(k.found) != std::string::npos;
    EXPECT_TRUE(hit) << k.what << ": " << r.problems.front();
  }
  // A single file without an announced sum passes.
  Bytes nosum = p2;
  // The image's real sum is not 0, as two full rounds of its pattern alone add up to 65 280. The
  // file passes because 0 means that no sum was announced.
  Put32(nosum, 92, 0);
  EXPECT_TRUE(fc::Check(nosum).problems.empty());
}

TEST(FwContainer, ProductCodeRules) {
  // d is the device's code, p the container's. Which bits count depends on the family: 0x0011'0803
  // fits 0x0803 although bits 16-23 differ, while for the low bytes 9 to 11 those bits decide too.
  struct Case {
    std::uint32_t d, p;
    bool fits;
  } cases[] = {
      {0x0000'0803, 0, true},  // 0: any device
      {0x0000'0803, 0x0000'0803, true},
      {0x0000'0803, 0x0011'0803, true},  // bits 16-23 ignored
      {0x0000'0803, 0x0000'0903, false},
      {0x0000'0803, 0x0100'0803, false},  // top byte 0x01 for a device without
      {0x0000'0605, 0x0100'0703, false},
      {0x0100'0605, 0x0100'0703, true},
      {0x0000'0605, 0x0000'0503, true},
      {0x0000'0C03, 0x0000'0C03, true},
      {0x0000'0B03, 0x0000'0B03, false},  // mid byte 0x0B unknown
      {0x0000'0009, 0x0000'000A, true},
      {0x0000'0309, 0x0000'0009, false},  // mid byte 3 refused
      {0x0005'010A, 0x0005'000B, true},
      {0x0005'010A, 0x0100'000B, false},
      {0x0006'000A, 0x0000'0009, false},
      {0x0000'0020, 0x0033'0020, true},
      {0x0000'0020, 0x0000'0021, false},
      {0x0000'0007, 0x0000'0007, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fc::ProductCodeFits(c.d, c.p), c.fits) << std::hex << c.d << " " << c.p;
}

}  // namespace
