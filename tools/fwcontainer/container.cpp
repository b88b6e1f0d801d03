/*
 * Builds single firmware files and containers in memory and checks the bytes of either kind.
 * CheckFile holds the rules for one single file, and both directions use it: BuildContainer
 * refuses input that fails it, and Check runs it on a lone file or on each slice it cuts out of a
 * container. The name table supplies BuildSingle's default load address and decides which files
 * must carry the expected target id. Builders report refusal through *why and an empty result,
 * while Check gathers its findings in a Report. ProductCodeFits stands apart and compares two
 * codes without looking at a file.
 */
#include "tools/fwcontainer/container.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace fwcontainer {

namespace {

constexpr std::array<KnownName, 9> kNames{{
    {"Command_File.bin", 7, 0},
    {"Firmware_P1.bin", 1, 0},
    {"FlashDriver_P2.bin", 2, 0x0800'0000u},
    {"Firmware_P2.bin", 2, 0x0800'0000u},
    {"FlashDriver_P3.bin", 3, 0},
    {"Firmware_P3.bin", 3, 0},
    {"FlashDriver_P4.bin", 4, 0},
    {"Firmware_P4.bin", 4, 0},
    {"Firmware_FPGA.bin", 5, 0},
}};

bool KnownType(std::uint32_t t) { return t == kTypeExe || t == kTypeDth || t == kTypeStr || t == kTypeFacmd; }

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// strnlen stops at the field's end, so a name filling all 40 bytes without a zero is still read
// within bounds.
std::string NameOf(const char (&n)[kNameSize]) { return std::string(n, strnlen(n, kNameSize)); }

// Checks one single file (its bytes exactly); problems get the prefix.
void CheckFile(std::span<const std::uint8_t> f, const std::string& prefix, Report& r) {
  if (f.size() < kHeaderSize) {
    r.problems.push_back(prefix + std::to_string(f.size()) + " bytes: shorter than a module header");
    return;
  }
  const ModuleHeader h = ReadHeader(f);
  const std::string name = NameOf(h.strName);
  // Stays null for an unknown name; the summary line then shows controller 0, and the target check
  // below is skipped.
  const KnownName* k = FindName(name);
  const std::uint16_t sum = ByteSum(f.subspan(kHeaderSize));
  char line[200];
  std::snprintf(line, sizeof line, "%s: %u bytes, controller %d, load 0x%08X, sum 0x%04X", name.c_str(),
                static_cast<unsigned>(f.size()), k ? k->controller : 0, h.pulLoadLocation, sum);
  r.files.emplace_back(line);
  if (!KnownType(h.ulType)) r.problems.push_back(prefix + "file type " + Hex(h.ulType) + " unknown");
  if (h.strName[kNameSize - 1] != 0) r.problems.push_back(prefix + "name not terminated");
  if (!k) r.problems.push_back(prefix + "name \"" + name + "\" unknown");
  if (h.ulSize != f.size())
    r.problems.push_back(prefix + "header size " + std::to_string(h.ulSize) + ", file " + std::to_string(f.size()));
  // A header sum of 0 counts as "none announced" and is not compared; upper bits of ulCRC are
  // ignored.
  const auto announced = static_cast<std::uint16_t>(h.ulCRC);
  if (announced != 0 && announced != sum)
    r.problems.push_back(prefix + "sum " + Hex(sum) + ", header announces " + Hex(announced));
  if (k && (k->controller == 2 || k->controller == 5) && h.ulTargetId != kTargetId)
    r.problems.push_back(prefix + "target " + Hex(h.ulTargetId) + ", " + Hex(kTargetId) + " expected");
}

// Copies instead of casting because a header inside a container may sit at an unaligned address.
// The caller must have made sure that sizeof(T) bytes are there.
template <class T>
T ReadAt(std::span<const std::uint8_t> at) {
  T t{};
  std::memcpy(&t, at.data(), sizeof t);
  return t;
}

}  // namespace

std::span<const KnownName> KnownNames() { return kNames; }

const KnownName* FindName(const std::string& name) {
  for (const KnownName& k : kNames)
    if (name == k.name) return &k;
  return nullptr;
}

// The sum wraps at 65536: 300 bytes of 0xFF add up to 76500, which leaves 0x2AD4.
std::uint16_t ByteSum(std::span<const std::uint8_t> image) {
  std::uint16_t s = 0;
  for (std::uint8_t b : image) s = static_cast<std::uint16_t>(s + b);
  return s;
}

ModuleHeader ReadHeader(std::span<const std::uint8_t> at) { return ReadAt<ModuleHeader>(at); }

std::vector<std::uint8_t> BuildSingle(const SingleSpec& spec, std::span<const std::uint8_t> image, std::string* why) {
  // Callers tell success from refusal by *why being empty, so text from an earlier call must go
  // first.
  why->clear();
  const KnownName* k = FindName(spec.name);
  if (!k) {
    *why = "name \"" + spec.name + "\" is none the drive knows";
    return {};
  }
  // Keeps header plus image within the 32-bit ulSize.
  if (image.size() > 0xFFFF'FFFFu - kHeaderSize) {
    *why = "image too large";
    return {};
  }
  ModuleHeader h;
  h.ulType = spec.type;
  h.ulVersion = spec.version;
  h.ulTargetId = spec.target;
  // No length check is needed: FindName accepted the name, and every table name is shorter than
  // the field, so the zeros behind it terminate it.
  std::memcpy(h.strName, spec.name.data(), spec.name.size());
  h.ulSize = static_cast<std::uint32_t>(kHeaderSize + image.size());
  h.pulRunLocation = spec.run;
  // An explicitly given load address of 0 still overrides the table's default.
  h.pulLoadLocation = spec.load.value_or(k->load);
  h.ulCRC = ByteSum(image);
  std::vector<std::uint8_t> out(kHeaderSize);
  std::memcpy(out.data(), &h, kHeaderSize);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::vector<std::uint8_t> BuildContainer(const std::vector<std::vector<std::uint8_t>>& files, std::uint32_t productCode,
                                         std::string* why) {
  why->clear();
  // Item 0 takes one of the 40 table places, which leaves 39 for files.
  if (files.size() + 1 > kMaxItems) {
    *why = "at most " + std::to_string(kMaxItems - 1) + " files";
    return {};
  }
  const auto tableLen = static_cast<std::uint32_t>((files.size() + 1) * kItemSize);
  std::vector<Item> items(files.size() + 1);
  items[0].ulFileOffset = productCode;
  items[0].ulLength = tableLen;
  std::memcpy(items[0].chName, "Container", 9);
  // Files follow the table without gaps: two files of 196 and 300 bytes give a 168-byte table and
  // offsets 168 and 364.
  std::uint32_t offset = tableLen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A fresh report per file, so its first problem belongs to this file. Passing also proves that
    // a full header is present and that ulSize equals the real size, which the offsets below rely
    // on.
    Report r;
    CheckFile(files[i], "", r);
    if (!r.problems.empty()) {
      *why = "file " + std::to_string(i + 1) + ": " + r.problems.front();
      return {};
    }
    const ModuleHeader h = ReadHeader(files[i]);
    std::memcpy(items[i + 1].chName, h.strName, kNameSize);
    items[i + 1].ulFileOffset = offset;
    items[i + 1].ulLength = h.ulSize;
    items[i + 1].ulCRC = h.ulCRC;
    offset += h.ulSize;
  }
  std::vector<std::uint8_t> out(tableLen);
  std::memcpy(out.data(), items.data(), tableLen);
  for (const auto& f : files) out.insert(out.end(), f.begin(), f.end());
  return out;
}

bool ProductCodeFits(std::uint32_t d, std::uint32_t p) {
  if (p == 0) return true;
  // One-way rule: a code with top byte 0x01 needs a device with top byte 0x01, but such a device
  // may still match codes without it.
  if ((d >> 24) != 0x01 && (p >> 24) == 0x01) return false;
  const std::uint32_t low = d & 0xFFu, mid = (d >> 8) & 0xFFu, high = (d >> 16) & 0xFFu;
  auto any = [](std::uint32_t v, std::initializer_list<std::uint32_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
  };
  if (low == 3 || low == 5) {
    // Bits 16 to 23 of the container's code don't matter here: for d 0x01000703, p 0x01050603
    // becomes 0x01000603 and fits.
    const std::uint32_t q = p & ~0x00FF'0000u;
    switch (mid) {
      case 0x08: return q == 0x803;
      case 0x05:
      case 0x06:
      case 0x07: return any(q, {0x503, 0x603, 0x703, 0x100'0603, 0x100'0703});
      case 0x09: return q == 0x903;
      case 0x0A: return q == 0xA03;
      case 0x0C: return any(q, {0xC03, 0x100'0C03});
      default: return false;
    }
  }
  if (low == 9 || low == 10 || low == 11) {
    if (!any(mid, {0, 1, 2, 4})) return false;
    // Here bits 8 to 15 are ignored instead: for d 0x00020109, p 0x0000040A becomes 10 and fits.
    const std::uint32_t q = p & ~0x0000'FF00u;
    if (any(high, {0, 2, 3, 4})) return any(q, {9, 10, 11, 0x100'0009, 0x100'000A, 0x100'000B});
    if (high == 5) return any(q, {9, 10, 11, 0x5'0009, 0x5'000A, 0x5'000B});
    return false;
  }
  if (low == 32) return (p & ~0x00FF'0000u) == 0x20;
  return false;
}

Report Check(std::span<const std::uint8_t> bytes) {
  Report r;
  // The first word decides the kind, so a lone file with an unknown type is examined as a
  // container table.
  if (bytes.size() >= 4 && KnownType(ReadAt<std::uint32_t>(bytes))) {
    CheckFile(bytes, "", r);
    return r;
  }
  if (bytes.size() < kItemSize) {
    r.problems.push_back(std::to_string(bytes.size()) + " bytes: neither a module header nor a container table");
    return r;
  }
  r.container = true;
  const Item item0 = ReadAt<Item>(bytes);
  r.productCode = item0.ulFileOffset;
  const std::uint32_t tableLen = item0.ulLength & 0xFFFFu;
  if (tableLen < kItemSize || tableLen > kItemSize * kMaxItems || tableLen % kItemSize != 0) {
    r.problems.push_back("table length " + std::to_string(item0.ulLength) + ": not 56 to 2240 in steps of 56");
    return r;
  }
  if (bytes.size() < tableLen) {
    r.problems.push_back("cut off inside the item table");
    return r;
  }
  // Where the next file must start. It never exceeds bytes.size(), so the subtractions below
  // cannot wrap.
  std::uint32_t consumed = tableLen;
  for (std::uint32_t i = 1; i < tableLen / kItemSize; ++i) {
    const Item it = ReadAt<Item>(bytes.subspan(i * kItemSize));
    const std::string prefix = "file " + std::to_string(i) + " (" + NameOf(it.chName) + "): ";
    // A wrong offset ends the walk, whereas a differing name further down is only noted, since the
    // header's size still leads to the next file.
    if (it.ulFileOffset != consumed) {
      r.problems.push_back(prefix + "offset " + std::to_string(it.ulFileOffset) + ", " + std::to_string(consumed) +
                           " expected");
      return r;
    }
    if (bytes.size() - consumed < kHeaderSize) {
      r.problems.push_back(prefix + "cut off inside its module header");
      return r;
    }
    const ModuleHeader h = ReadHeader(bytes.subspan(consumed));
    if (NameOf(h.strName) != NameOf(it.chName))
      r.problems.push_back(prefix + "module header names \"" + NameOf(h.strName) + "\"");
    // Must come before the slice is cut: the lower bound guarantees CheckFile a whole header, the
    // upper keeps subspan inside the data.
    if (h.ulSize < kHeaderSize || h.ulSize > bytes.size() - consumed) {
      r.problems.push_back(prefix + "size " + std::to_string(h.ulSize) + " does not fit the container");
      return r;
    }
    CheckFile(bytes.subspan(consumed, h.ulSize), prefix, r);
    consumed += h.ulSize;
  }
  if (consumed != bytes.size())
    r.problems.push_back(std::to_string(bytes.size() - consumed) + " bytes behind the last file");
  return r;
}

}  // namespace fwcontainer
