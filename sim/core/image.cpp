#include "sim/core/image.h"

#include <array>

// Section bounds defined by the linker for the images that are linked in;
// weak, so that a binary without an image still links.
#define DRIVE_IMAGE_SYMBOLS(n)                                   \
  extern "C" char __start_##n##_data[] __attribute__((weak));   \
  extern "C" char __stop_##n##_data[] __attribute__((weak));    \
  extern "C" char __start_##n##_bss[] __attribute__((weak));    \
  extern "C" char __stop_##n##_bss[] __attribute__((weak));
DRIVE_IMAGE_SYMBOLS(sysfw)
DRIVE_IMAGE_SYMBOLS(ctlfw)
DRIVE_IMAGE_SYMBOLS(demo_netx)
DRIVE_IMAGE_SYMBOLS(demo_m4)
#define DRIVE_IMAGE(n) ProgramImage(#n, __start_##n##_data, __stop_##n##_data, __start_##n##_bss, __stop_##n##_bss)

namespace sim {

namespace {

// Copies that ASan must not check: the ranges include the red zones that it
// places between globals.
__attribute__((no_sanitize("address"))) void RawCopy(char* dst, const char* src, std::size_t n) {
  volatile char* d = dst;
  for (std::size_t i = 0; i < n; ++i) d[i] = src[i];
}
__attribute__((no_sanitize("address"))) void RawZero(char* dst, std::size_t n) {
  volatile char* d = dst;
  for (std::size_t i = 0; i < n; ++i) d[i] = 0;
}

std::array<ProgramImage, 4>& Images() {
  static std::array<ProgramImage, 4> images{DRIVE_IMAGE(sysfw), DRIVE_IMAGE(ctlfw), DRIVE_IMAGE(demo_netx),
                                            DRIVE_IMAGE(demo_m4)};
  return images;
}

// Runs before main and after the sanitizers' own start-up constructors.
__attribute__((constructor(101))) void SnapshotImages() {
  for (auto& im : Images()) im.Snapshot();
}

}  // namespace

ProgramImage::ProgramImage(std::string_view name, char* dataStart, char* dataStop, char* bssStart, char* bssStop)
    : m_name(name), m_dataStart(dataStart), m_dataStop(dataStop), m_bssStart(bssStart), m_bssStop(bssStop) {}

void ProgramImage::Snapshot() {
  if (!m_dataStart) return;
  m_data.resize(DataBytes());
  RawCopy(m_data.data(), m_dataStart, m_data.size());
}

void ProgramImage::Restore() const {
  if (m_dataStart && !m_data.empty()) RawCopy(m_dataStart, m_data.data(), m_data.size());
  // .bss is zero at power-on.
  if (m_bssStart) RawZero(m_bssStart, BssBytes());
}

const ProgramImage* FindImage(std::string_view name) {
  for (auto& im : Images())
    if (im.Name() == name) return im.Present() ? &im : nullptr;
  return nullptr;
}

void RestoreImage(std::string_view name) {
  if (const ProgramImage* im = FindImage(name)) im->Restore();
}

}  // namespace sim
