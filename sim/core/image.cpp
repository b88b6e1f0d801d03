#include "sim/core/image.h"

#include <link.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// Section bounds defined by the linker for the images that are linked in;
// weak, so that a binary without an image still links.
#define DRIVE_IMAGE_SYMBOLS(n)                                \
  extern "C" char __start_##n##_data[] __attribute__((weak)); \
  extern "C" char __stop_##n##_data[] __attribute__((weak));  \
  extern "C" char __start_##n##_bss[] __attribute__((weak));  \
  extern "C" char __stop_##n##_bss[] __attribute__((weak));
DRIVE_IMAGE_SYMBOLS(sysfw)
DRIVE_IMAGE_SYMBOLS(ctlfw)
DRIVE_IMAGE_SYMBOLS(demo_netx)
DRIVE_IMAGE_SYMBOLS(demo_m4)
#define DRIVE_IMAGE(n) ProgramImage(#n, __start_##n##_data, __stop_##n##_data, __start_##n##_bss, __stop_##n##_bss)

namespace sim {

namespace {

// Copies that ASan must not check: the ranges include the red zones that it
// places between globals. Volatile accesses keep the compiler from calling
// the (checked) library copy. The aligned middle goes 16 bytes at a time and
// is written only where it differs: after a run most of a program's globals
// hold their power-on values still, and a read costs less than a write.
// A chunk is compared first as a whole (plain reads, which the compiler
// keeps in vector registers), then block by block where it differs.
using Block = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kChunk = 256;

__attribute__((no_sanitize("address"))) bool Differs(const char* a, const char* b) {
  Block acc{};
  for (std::size_t k = 0; k < kChunk; k += 16)
    acc |= *reinterpret_cast<const Block*>(a + k) ^ *reinterpret_cast<const Block*>(b + k);
  return (acc[0] | acc[1] | acc[2] | acc[3]) != 0;
}
__attribute__((no_sanitize("address"))) bool NonZero(const char* a) {
  Block acc{};
  for (std::size_t k = 0; k < kChunk; k += 16) acc |= *reinterpret_cast<const Block*>(a + k);
  return (acc[0] | acc[1] | acc[2] | acc[3]) != 0;
}
// Blocks (n a multiple of 16, 16-byte aligned), each written where it differs.
__attribute__((no_sanitize("address"))) void CopyBlocks(char* dst, const char* src, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    auto* to = reinterpret_cast<volatile Block*>(dst + i);
    const Block from = *reinterpret_cast<const Block*>(src + i);
    const Block now = *to;
    const Block diff = now ^ from;
    if ((diff[0] | diff[1] | diff[2] | diff[3]) != 0) *to = from;
  }
}
__attribute__((no_sanitize("address"))) void ZeroBlocks(char* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    auto* to = reinterpret_cast<volatile Block*>(dst + i);
    const Block now = *to;
    if ((now[0] | now[1] | now[2] | now[3]) != 0) *to = Block{};
  }
}

__attribute__((no_sanitize("address"))) void RawCopy(char* dst, const char* src, std::size_t n) {
  volatile char* d = dst;
  std::size_t i = 0;
  if (((reinterpret_cast<std::uintptr_t>(dst) ^ reinterpret_cast<std::uintptr_t>(src)) & 15u) == 0) {
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15u) != 0; ++i) d[i] = src[i];
    for (; i + kChunk <= n; i += kChunk)
      if (Differs(dst + i, src + i)) CopyBlocks(dst + i, src + i, kChunk);
    CopyBlocks(dst + i, src + i, (n - i) & ~std::size_t(15));
    i += (n - i) & ~std::size_t(15);
  } else if (((reinterpret_cast<std::uintptr_t>(dst) ^ reinterpret_cast<std::uintptr_t>(src)) & 3u) == 0) {
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 3u) != 0; ++i) d[i] = src[i];
    for (; i + 4 <= n; i += 4)
      *reinterpret_cast<volatile std::uint32_t*>(dst + i) = *reinterpret_cast<const std::uint32_t*>(src + i);
  }
  for (; i < n; ++i) d[i] = src[i];
}
__attribute__((no_sanitize("address"))) void RawZero(char* dst, std::size_t n) {
  volatile char* d = dst;
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15u) != 0; ++i) d[i] = 0;
  for (; i + kChunk <= n; i += kChunk)
    if (NonZero(dst + i)) ZeroBlocks(dst + i, kChunk);
  ZeroBlocks(dst + i, (n - i) & ~std::size_t(15));
  i += (n - i) & ~std::size_t(15);
  for (; i < n; ++i) d[i] = 0;
}

std::array<ProgramImage, 4>& Images() {
  static std::array<ProgramImage, 4> images{DRIVE_IMAGE(sysfw), DRIVE_IMAGE(ctlfw), DRIVE_IMAGE(demo_netx),
                                            DRIVE_IMAGE(demo_m4)};
  return images;
}

// Libraries linked into a program on the chip, whose globals therefore
// belong to its image: the writable data of each (behind its relocation
// read-only part), kept as a snapshot and restored with the program.
struct LibraryData {
  const char* image;
  const char* soname;
  char* start = nullptr;
  std::size_t size = 0;
  std::vector<char> snapshot;
};
std::array<LibraryData, 1>& Libraries() {
  static std::array<LibraryData, 1> libs{{{"sysfw", "liblwip.so", nullptr, 0, {}}}};
  return libs;
}

int FindLibrary(dl_phdr_info* info, std::size_t, void* pv) {
  auto* lib = static_cast<LibraryData*>(pv);
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, lib->soname)) return 0;
  ElfW(Addr) relroEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) relroEnd = info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
    ElfW(Addr) from = ph.p_vaddr, to = ph.p_vaddr + ph.p_memsz;
    if (relroEnd > from && relroEnd < to) from = relroEnd;
    lib->start = reinterpret_cast<char*>(info->dlpi_addr + from);
    lib->size = std::size_t(to - from);
    return 1;
  }
  return 0;
}

// Runs before main and after the sanitizers' own start-up constructors.
__attribute__((constructor(101))) void SnapshotImages() {
  for (auto& im : Images()) im.Snapshot();
  for (auto& lib : Libraries()) {
    dl_iterate_phdr(FindLibrary, &lib);
    if (!lib.start) continue;
    lib.snapshot.resize(lib.size);
    RawCopy(lib.snapshot.data(), lib.start, lib.size);
  }
}

}  // namespace

ProgramImage::ProgramImage(std::string_view name, char* dataStart, char* dataStop, char* bssStart, char* bssStop)
    : m_name(name), m_dataStart(dataStart), m_dataStop(dataStop), m_bssStart(bssStart), m_bssStop(bssStop) {}

// The snapshot lies at the same place in its 16 bytes as .data does, so
// that the restore goes in whole blocks.
void ProgramImage::Snapshot() {
  if (!m_dataStart) return;
  m_data.resize(DataBytes() + 15);
  m_at = (reinterpret_cast<std::uintptr_t>(m_dataStart) - reinterpret_cast<std::uintptr_t>(m_data.data())) & 15u;
  RawCopy(m_data.data() + m_at, m_dataStart, DataBytes());
}

void ProgramImage::Restore() const {
  if (m_dataStart && !m_data.empty()) RawCopy(m_dataStart, m_data.data() + m_at, DataBytes());
  // .bss is zero at power-on.
  if (m_bssStart) RawZero(m_bssStart, BssBytes());
}

// Reads past ASan's red zones, as RawCopy does.
__attribute__((no_sanitize("address"))) bool ProgramImage::HoldsPowerOnValues() const {
  if (!m_dataStart || !m_bssStart || m_data.empty()) return false;
  const volatile char* d = m_dataStart;
  const char* saved = m_data.data() + m_at;
  for (std::size_t i = 0; i < DataBytes(); ++i)
    if (d[i] != saved[i]) return false;
  const volatile char* b = m_bssStart;
  for (std::size_t i = 0; i < BssBytes(); ++i)
    if (b[i] != 0) return false;
  return true;
}

const ProgramImage* FindImage(std::string_view name) {
  for (auto& im : Images())
    if (im.Name() == name) return im.Present() ? &im : nullptr;
  return nullptr;
}

void RestoreImage(std::string_view name) {
  if (const ProgramImage* im = FindImage(name)) im->Restore();
  for (auto& lib : Libraries())
    if (lib.start && name == lib.image) RawCopy(lib.start, lib.snapshot.data(), lib.size);
}

}  // namespace sim
