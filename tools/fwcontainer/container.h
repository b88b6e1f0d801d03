// The drive's firmware download files: a single file (a 96-byte module
// header and its image) or a container (a table of 56-byte items, item 0
// describing the table, then the listed files one after the other). All
// words little-endian. Used by the fwcontainer tool and the tests that send
// downloads to the board.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwcontainer {

enum FileType : std::uint32_t {
  kTypeExe = 0x1234'5678u,
  kTypeDth = 0x1234'5679u,
  kTypeStr = 0x1234'567Au,
  kTypeFacmd = 0x646D'6346u,
};
inline constexpr std::uint32_t kTargetId = 0x0101'0101u;
inline constexpr std::size_t kHeaderSize = 96, kItemSize = 56, kNameSize = 40, kMaxItems = 40;

struct ModuleHeader {
  std::uint32_t ulType = kTypeExe;
  std::uint32_t ulVersion = 0;
  std::uint32_t ulTargetId = kTargetId;
  std::uint32_t ulReserved1 = 0;
  char strName[kNameSize] = {};
  std::uint32_t pfInit = 0;
  std::uint32_t pfMain = 0;
  std::uint32_t ulSize = 0;  // the whole file, this header included
  std::uint32_t pulRunLocation = 0;
  std::uint32_t pulLoadLocation = 0;
  std::uint32_t ulReserved2[4] = {};
  std::uint32_t ulCRC = 0;  // low 16 bits: the byte sum of the image
};
static_assert(sizeof(ModuleHeader) == kHeaderSize);

struct Item {
  char chName[kNameSize] = {};
  std::uint32_t ulFileOffset = 0;  // item 0: the product code (0 any device)
  std::uint32_t ulLength = 0;      // item 0: the table's length in bytes
  std::uint32_t ulBlockSize = 0;
  std::uint32_t ulCRC = 0;
};
static_assert(sizeof(Item) == kItemSize);

// A file name the drive knows, the controller its image goes to (7 the
// command file) and its default load address.
struct KnownName {
  const char* name;
  int controller;
  std::uint32_t load;
};
const KnownName* FindName(const std::string& name);
std::span<const KnownName> KnownNames();

// The 16-bit byte sum of an image.
std::uint16_t ByteSum(std::span<const std::uint8_t> image);

struct SingleSpec {
  std::string name;
  std::uint32_t type = kTypeExe;
  std::uint32_t version = 0;
  std::uint32_t target = kTargetId;
  std::optional<std::uint32_t> load;  // default: the name's
  std::uint32_t run = 0;
};
// A single file of the image; "" in *why when made, else why not.
std::vector<std::uint8_t> BuildSingle(const SingleSpec& spec, std::span<const std::uint8_t> image, std::string* why);
// A container of single files for a product code (0 any device).
std::vector<std::uint8_t> BuildContainer(const std::vector<std::vector<std::uint8_t>>& files, std::uint32_t productCode,
                                         std::string* why);

// What a check found: one line per file, the problems found.
struct Report {
  bool container = false;
  std::uint32_t productCode = 0;
  std::vector<std::string> files;     // "NAME: N bytes, controller C, load 0x..., sum 0x...."
  std::vector<std::string> problems;  // empty: the download is sound
};
Report Check(std::span<const std::uint8_t> bytes);
// A container for product code p (item 0's, not 0) is meant for the device
// whose product code is d.
bool ProductCodeFits(std::uint32_t d, std::uint32_t p);

ModuleHeader ReadHeader(std::span<const std::uint8_t> at);

}  // namespace fwcontainer
