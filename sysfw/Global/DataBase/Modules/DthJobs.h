// The DataBase module's jobs and access functions by the kind of parameter
// they serve, and what they share with the dispatcher. The dispatcher and
// the element jobs call them by these names; each group lives in its own
// file (formal parameters and service commands, lists, temporary mode and
// change marks, address binding, saving the writable data).
#pragma once
#include "Global/DataBase/Modules/Dth.h"

namespace sysfw {

// ---- the instance being served and its messages ----
ST_DTH_INSTANCE& DthInst();
ST_DB_AUFTRAG& DthAuftrag();
ST_MESSAGE_DTH* DthIn();   // the request, later each answer for the instance
ST_MESSAGE_DTH* DthOut();  // the answer being built, null when none is wanted
void DthFreeIn();
// Ends a job with a negative result in the answer (result 2).
SGN16 DthJobFail(SGN16 swCode);
// A request of ulBytes to a module, answered to the DataBase box with the
// instance as message number; null when no memory or no module.
ST_MESSAGE_DEFAULT* DthNewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob);
bool DthSend(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst);

// ---- access functions of the element jobs: 0 done, 1 waiting, n >= 2 failed ----
// Formal parameters (DthFormal.cpp).
UNS16 iReadFormalData(ST_DTH* pstDth);
UNS16 iWriteFormalData(ST_DTH* pstDth);
// Lists (DthListe.cpp); the temporary write is that of a client in temporary mode.
UNS16 iReadListData(ST_DTH* pstDth);
UNS16 iWriteListData(ST_DTH* pstDth);
UNS16 iWriteTempListData(ST_DTH* pstDth);
// Temporary values of RAM scalars (DthTemp.cpp).
UNS16 iWriteTempData(ST_DTH* pstDth);
// Change marks that follow a stored write (DthTemp.cpp): 0, or 2 when an
// entry to mark is missing.
UNS16 DthMarkDependent(UNS32 ulIdNr, UNS16 uwSet);

// ---- jobs (result 0 done, 1 call again, 2 done with error) ----
// Change tracking, temporary mode and the update broadcast (DthTemp.cpp).
SGN16 CheckUpdate(ST_DTH* pstDth);
SGN16 SystemUpdate(ST_DTH* pstDth);
SGN16 ChangeParSet(ST_DTH* pstDth);
SGN16 SaveTempData(ST_DTH* pstDth);
// Address binding and callbacks (DthAdresse.cpp).
SGN16 GetAddress(ST_DTH* pstDth);
SGN16 ClrAddress(ST_DTH* pstDth);
SGN16 SetFctPointer(ST_DTH* pstDth);
// Saving and restoring the writable data (DthSave.cpp).
SGN16 SaveWritableData(ST_DTH* pstDth);
SGN16 RestoreWritableData(ST_DTH* pstDth);

}  // namespace sysfw
