// The control processor's flash as the board keeps it: ctl_flash.bin (the
// 1 MB main flash) and ctl_option_bytes.bin (its 16 option bytes) in the
// state folder. A missing file is a new part: the main flash carries the
// build's program (its vector table and version word), the option bytes are
// the factory's. A file of another size is refused and left as it is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/state_folder.h"
#include "sim/stm32/flash_memory.h"

namespace sim {

inline constexpr const char* kCtlFlashFile = "ctl_flash.bin";
inline constexpr const char* kCtlOptionFile = "ctl_option_bytes.bin";
class CtlFlashStore {
 public:
  // Loads the flash from dir ("": not kept, a new part). factoryNew: a new
  // part whatever the folder holds (replaced at the save).
  CtlFlashStore(Stm32FlashMemory& flash, std::string dir, bool factoryNew);
  // The two memories as the run's summary lists them.
  const MemoryState& Flash() const { return m_states[0]; }
  const MemoryState& Options() const { return m_states[1]; }
  bool Refused() const;
  // Writes both images when the flash changed since the load or the last
  // save ("" when done or nothing to do, else why not). A refused image is
  // never overwritten.
  std::string Save();

 private:
  std::string Path(const char* file) const { return m_dir.empty() ? "" : m_dir + "/" + file; }
  Stm32FlashMemory& m_flash;
  std::string m_dir;
  MemoryState m_states[2];
  std::uint64_t m_savedChanges = ~0ull;
};

}  // namespace sim
