// Words that two priorities change (an interrupt and a task, or two tasks of
// different priority): each has one helper here, which holds normal and fast
// interrupts off around its read-modify-write, so that a change another
// context makes between the read and the write is not overwritten. Reads stay
// plain. docs/architecture.md lists the words, their writers and their
// helpers; tools/lint.py refuses a compound assignment or a read-modify-write
// of a listed word anywhere else.
#pragma once
#include <type_traits>

#include "common/types.h"
#include "platform/netx51/asic.h"

namespace sysfw {

// Clears `clear`, then sets `set` in word, as one step.
template <typename T>
inline void QDX_ChangeBits(T& word, std::type_identity_t<T> set, std::type_identity_t<T> clear) {
  const UNS32 ulSaved = netx51::NX51_IrqFiqLock();
  word = static_cast<T>((word & static_cast<T>(~clear)) | set);
  netx51::NX51_IrqFiqRestore(ulSaved);
}

// stApi.ulStatusInt: the internal status bits (STATUS_INT_...).
void QDX_ChangeStatusInt(UNS32 ulSet, UNS32 ulClear);
inline void QDX_SetStatusInt(UNS32 ulBits) { QDX_ChangeStatusInt(ulBits, 0); }
inline void QDX_ClrStatusInt(UNS32 ulBits) { QDX_ChangeStatusInt(0, ulBits); }

// The control word of the link's real-time block (ulControl, CMD_...):
// set by the 1 ms slot's modules and by the setpoint copy in the timer
// interrupt.
void QDX_ChangeRtControl(UNS32 ulSet, UNS32 ulClear);
inline void QDX_SetRtControl(UNS32 ulBits) { QDX_ChangeRtControl(ulBits, 0); }
inline void QDX_ClrRtControl(UNS32 ulBits) { QDX_ChangeRtControl(0, ulBits); }

}  // namespace sysfw
