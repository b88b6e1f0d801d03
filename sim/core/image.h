// Program images. Each firmware program's .data and .bss are gathered into
// the sections <name>_data and <name>_bss (see cmake/FirmwareImage.cmake).
// A snapshot of both is taken at process start, before any firmware code
// runs; PowerOnReset copies it back, which is what a chip reset does to the
// program's globals. Areas kept over a restart lie outside those sections.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace sim {

class ProgramImage {
 public:
  ProgramImage(std::string_view name, char* dataStart, char* dataStop, char* bssStart, char* bssStop);
  std::string_view Name() const { return m_name; }
  bool Present() const { return m_dataStart != nullptr || m_bssStart != nullptr; }
  // Restores every global of the program to its power-on value.
  void Restore() const;
  std::size_t DataBytes() const { return std::size_t(m_dataStop - m_dataStart); }
  std::size_t BssBytes() const { return std::size_t(m_bssStop - m_bssStart); }
  void Snapshot();
  // Whether .data holds the snapshot's values and .bss is zero, as after a
  // chip reset (false for an image without either section).
  bool HoldsPowerOnValues() const;

 private:
  std::string_view m_name;
  char *m_dataStart, *m_dataStop, *m_bssStart, *m_bssStop;
  std::vector<char> m_data;  // .data's power-on values from m_at on (empty until a snapshot)
  std::size_t m_at = 0;
};

// The images linked into this process: "sysfw", "ctlfw", "demo_netx", "demo_m4".
// Returns nullptr for an image that is not linked in.
const ProgramImage* FindImage(std::string_view name);
// Restores the named image (no effect when it is not linked in).
void RestoreImage(std::string_view name);

}  // namespace sim
