// Status words that slices of different priority change bit by bit (the
// link's status word RT_Stat.ulState, the brake control's command word):
// a read-modify-write of such a word is done with interrupts masked, so a
// faster slice that changes other bits in between is not overwritten.
#pragma once
#include <type_traits>

#include "common/types.h"
#include "platform/stm32f4/core.h"

namespace ctlfw {

// Clears `clear` and then sets `set` in word, as one step. A change that
// leaves the word as it reads needs no masked step: it is done at that read
// (a faster slice changing the word later comes after it).
template <typename T>
inline void ChangeStatusBits(T& word, std::type_identity_t<T> set, std::type_identity_t<T> clear) {
  const T now = word;
  if (static_cast<T>((now & static_cast<T>(~clear)) | set) == now) return;
  const UNS32 primask = stm32f4::SaveAndDisableIrq();
  word = static_cast<T>((word & static_cast<T>(~clear)) | set);
  stm32f4::RestoreIrq(primask);
}
template <typename T>
inline void SetStatusBits(T& word, std::type_identity_t<T> set) {
  ChangeStatusBits(word, set, T(0));
}
template <typename T>
inline void ClearStatusBits(T& word, std::type_identity_t<T> clear) {
  ChangeStatusBits(word, T(0), clear);
}

}  // namespace ctlfw
