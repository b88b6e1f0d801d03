/*
 * Fills the flash model from two image files in the constructor and writes both back in Save. The
 * flash's change counter, compared with the count remembered at the last load or save, decides
 * whether a save is due.
 */
#include "sim/parts/ctl_flash.h"

namespace sim {

CtlFlashStore::CtlFlashStore(Stm32FlashMemory& flash, std::string dir, bool factoryNew)
    : m_flash(flash), m_dir(std::move(dir)) {
  m_states[0].file = kCtlFlashFile;
  m_states[1].file = kCtlOptionFile;
  ImageRead f = ReadImage(Path(kCtlFlashFile), Stm32FlashMemory::kSize, factoryNew);
  ImageRead o = ReadImage(Path(kCtlOptionFile), Stm32FlashMemory::kOptionSize, factoryNew);
  m_states[0].source = f.source;
  m_states[0].message = f.message;
  m_states[1].source = o.source;
  m_states[1].message = o.message;
  if (f.source == ImageSource::kStateFolder)
    m_flash.Load(f.bytes);
  else
    m_flash.Load(CtlFactoryImage());
  if (o.source == ImageSource::kStateFolder)
    m_flash.LoadOptions(o.bytes);
  else
    m_flash.LoadOptions(Stm32FlashMemory::kFactoryOptions);
  // A new part is written at the first save; a kept one only once it changed.
  const bool kept = f.source == ImageSource::kStateFolder && o.source == ImageSource::kStateFolder;
  // Otherwise the count stays at all ones, so the first Save writes both files even if just one
  // was missing.
  if (kept) m_savedChanges = m_flash.Changes();
}

bool CtlFlashStore::Refused() const {
  return m_states[0].source == ImageSource::kRefused || m_states[1].source == ImageSource::kRefused;
}

std::string CtlFlashStore::Save() {
  // One refused image blocks both writes, so the pair in the folder stays together.
  if (m_dir.empty() || Refused()) return "";
  if (m_flash.Changes() == m_savedChanges) return "";
  std::string why = WriteImage(Path(kCtlFlashFile), m_flash.Bytes());
  m_states[0].saveError = why;
  m_states[0].saved = why.empty();
  if (why.empty()) {
    why = WriteImage(Path(kCtlOptionFile), m_flash.Options());
    m_states[1].saveError = why;
    m_states[1].saved = why.empty();
  }
  // The count moves on only after both writes succeed; a failure of either makes the next Save
  // write both again.
  if (why.empty()) m_savedChanges = m_flash.Changes();
  return why;
}

}  // namespace sim
