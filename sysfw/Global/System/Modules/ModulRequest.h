// Requests from one module to another: a zeroed message from the pool with
// head and job filled, and its posting to the server's box.
#pragma once
#include <cstring>

#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

// A request of type T to pstTo, answered to the box ulClient; nullptr
// without a server or without memory.
template <typename T>
T* QDX_NewRequest(const ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulClient, UNS32 ulLen, SGN16 swJob,
                  SGN16 swAttribut = 0) {
  if (pstTo == nullptr) return nullptr;
  UNS08 ubErr = 0;
  auto* pst = static_cast<T*>(QDX_MemAlloc(sizeof(T), &ubErr));
  if (pst == nullptr) return nullptr;
  std::memset(static_cast<void*>(pst), 0, sizeof(T));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), pstTo->ulModulNumber, ulClient, 0, ulLen, swJob,
                  swAttribut);
  return pst;
}

// Posts pvMsg to pstTo's box; false without a message or when it could not
// be posted (the message then went back to its pool).
inline bool QDX_PostRequest(const ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) {
  return pvMsg != nullptr && QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pvMsg) == OS_NO_ERR;
}

}  // namespace sysfw
