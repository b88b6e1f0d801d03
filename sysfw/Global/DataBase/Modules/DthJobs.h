// The DataBase module's jobs and access functions by the kind of parameter
// they serve, and what they share with the dispatcher. Each group lives in
// its own file: element jobs (DthElement.cpp), start-up and check
// (DthInit.cpp), formal parameters and service commands (DthFormal.cpp),
// the memory monitor (DthMonitor.cpp), lists (DthListe.cpp, DthListe2.cpp),
// temporary mode and change marks (DthTemp.cpp), address binding
// (DthAdresse.cpp), saving the writable data (DthSave.cpp) and the transfer
// blocks (DthFastId.cpp).
#pragma once
#include "Global/DataBase/Modules/Dth.h"

namespace sysfw {

// ---- the instance being served and its messages (Dth.cpp) ----
ST_DTH_INSTANCE& DthInst();
ST_DB_AUFTRAG& DthAuftrag();
ST_MESSAGE_DTH* DthIn();   // the request, later each answer for the instance
ST_MESSAGE_DTH* DthOut();  // the answer being built, null when none is wanted
void DthFreeIn();
UNS32 DthOwnBox();
const NORMBLK& DthNb(UNS16 uwIdx);
// Ends a job with a negative result in the answer (result 2).
SGN16 DthJobFail(SGN16 swCode);
// A request of ulBytes to a module, answered to the DataBase box with the
// instance as message number; null when no memory or no module.
ST_MESSAGE_DEFAULT* DthNewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob);
bool DthSend(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst);
// The message the instance waits for when it is the module's answer; null
// (and freed) when another module sent it.
ST_MESSAGE_DEFAULT* DthAnswerFrom(ST_MODUL_DIRECTORY_ENTRY* pstFrom);
// EEPROM requests through "I2c"; false when no memory.
bool DthSendI2cWrite(UNS32 ulIndex, const void* pvData, UNS32 ulLen);
bool DthSendI2cRead(UNS32 ulIndex, UNS32 ulLen);
// A read answer from the large pool, for a list longer than the small
// pool's blocks hold; punData and ulRoom follow. False without memory.
constexpr UNS32 DTH_BIG_ANSWER_BYTES = 66000;
bool DthBigAnswer();
// A client that faces the outside (the serial gateway, modules the bus
// option appends, any box that is not a built-in module's).
bool DthIsOutsideClient(UNS32 ulClientModul);
// A module of the firmware, built-in or the bus option's (not the gateway).
bool DthIsOwnModule(UNS32 ulClientModul);

// ---- access functions of the element jobs: 0 done, 1 waiting, n >= 2 failed ----
// RAM scalars (DthElement.cpp). iStoreData stores a.unData into set
// a.uwParameterSatz of RAM entry a.uwParBlkIdx: EEPROM first (unless
// boRamOnly), then RAM, change marks and the transfer block (uwZustand2).
UNS16 iReadData(ST_DTH* pstDth);
UNS16 iWriteData(ST_DTH* pstDth);
UNS16 iStoreData(ST_DTH* pstDth, bool boRamOnly);
// Formal parameters (DthFormal.cpp).
UNS16 iReadFormalData(ST_DTH* pstDth);
UNS16 iWriteFormalData(ST_DTH* pstDth);
// The product code from the device EEPROM (also the start-up's step): 0, 1 waiting, 5 failed.
UNS16 iDbId34206(ST_DTH* pstDth, UNS32* pulCode);
// Memory monitor behind P-0-1379 (DthMonitor.cpp).
UNS16 iMonitor(ST_DTH* pstDth);
UNS32* DthMonitorAddress(bool boCreate);
// Lists (DthListe.cpp): the dispatchers by stListTab and, for a client in
// temporary mode, by stListTabTemp first.
UNS16 iReadWriteListe(ST_DTH* pstDth);
UNS16 iReadWriteTempListe(ST_DTH* pstDth);
// Temporary values of RAM scalars (DthTemp.cpp).
UNS16 iWriteTempData(ST_DTH* pstDth);
// Change marks that follow a stored write (DthTemp.cpp): 0, or 2 when an
// entry to mark is missing.
UNS16 DthMarkDependent(UNS32 ulIdNr, UNS16 uwSet);
// Marks RAM entry k changed: b_Changed and the bits of ulSetMask in b_ParSet.
void DthMarkChanged(UNS16 k, UNS32 ulSetMask);
// Counts a change of RAM entry k (also of its temporary value).
inline void DthTouch(UNS16 k) { stDthPar.stParBlk[k].ulChangeSeq = ++stDth.ulChangeSeq; }
// A list whose written value is stored or handed on (its handler neither
// refuses writes nor ignores them).
bool DthListStoresWrites(UNS32 ulIdNr);
// The current length of a stored list, 4 when it lies outside 4..uwMax.
UNS16 DthListCurOf(const void* pvList, UNS16 uwMax);
// A list kept in RAM and its set's copy; null when it has none.
void* DthListCopy(UNS16 uwRamIdx, UNS16 uwSet);

// ---- jobs (result 0 done, 1 call again, 2 done with error) ----
// Element jobs (DthElement.cpp).
SGN16 ReadElement(ST_MODUL_DATA* pstModul);
SGN16 WriteElement(ST_MODUL_DATA* pstModul);
// Start-up and the system start check (DthInit.cpp).
SGN16 Init(ST_MODUL_DATA* pstModul);
SGN16 CheckDatabase(ST_MODUL_DATA* pstModul);
// Change tracking, temporary mode and the update broadcast (DthTemp.cpp).
SGN16 CheckUpdate(ST_MODUL_DATA* pstModul);
SGN16 SystemUpdate(ST_MODUL_DATA* pstModul);
SGN16 ChangeParSet(ST_MODUL_DATA* pstModul);
SGN16 SaveTempData(ST_MODUL_DATA* pstModul);
// Address binding and callbacks (DthAdresse.cpp).
SGN16 GetAddress(ST_MODUL_DATA* pstModul);
SGN16 ClrAddress(ST_MODUL_DATA* pstModul);
SGN16 SetFctPointer(ST_MODUL_DATA* pstModul);
// The tables the module publishes, set in its entry at its first call.
void DthPublishTables(ST_MODUL_DIRECTORY_ENTRY* pstEntry);
// A published value of a module: the first entry whose table (row 0
// identifiers, row 1 CoE numbers) holds the number; null when none.
ST_MODUL_PARA* DthFindPublished(UNS16 uwParameterTyp, UN_PARAMETER_NR unNr);
ST_MODUL_MESSAGE* DthFindPublishedBit(UNS16 uwParameterTyp, UNS32 ulCode);
// The motor data block from the encoder memory into every set of its
// parameters, RAM and EEPROM (DthMdb.cpp; sub-step uwZustand4).
constexpr UNS16 MDB_DONE = 0;
constexpr UNS16 MDB_BUSY = 1;
constexpr UNS16 MDB_NO_MEMORY = 3;  // no encoder memory kind or no motor data block
constexpr UNS16 MDB_BAD_LIST = 4;   // the list not read, too short or its sum wrong; an EEPROM write failed
constexpr UNS16 MDB_WRONG_STEP = 5;
constexpr UNS16 MDB_MISSING = 17;  // a parameter of the block unknown, or the transfer block not built
UNS16 iReadMdb(ST_DTH* pstDth);
// Saving and restoring the writable data (DthSave.cpp).
SGN16 SaveWritableData(ST_MODUL_DATA* pstModul);
SGN16 RestoreWritableData(ST_MODUL_DATA* pstModul);

// ---- messages to SystemCommand (module 8) ----
constexpr SGN16 SYS_READ_PARAMETER = 4;
constexpr SGN16 SYS_WRITE_PARAMETER = 5;
constexpr SGN16 SYS_SET_KONFIG_MESSAGE = 15;
constexpr SGN16 SYS_CLR_KONFIG_MESSAGE = 16;
constexpr SGN16 SYS_GET_KONFIG_MESSAGE = 17;
constexpr SGN16 SYS_SET_KONFIG_OSZI = 18;
constexpr SGN16 SYS_READ_MONITOR = 20;
constexpr SGN16 SYS_WRITE_MONITOR = 21;
constexpr SGN16 SYS_ABS_ENC_INIT = 23;
constexpr SGN16 SYS_READ_LIST = 24;
constexpr SGN16 SYS_WRITE_LIST = 27;
constexpr SGN16 SYS_GET_VERSION = 32;
constexpr SGN16 SYS_SET_KONFIG_OSZI_FAST = 33;
constexpr UNS32 DTH_SYS_MESSAGE_BYTES = 60;
// The payload words of those jobs as the database reads and writes them,
// from byte 28 of the message.
struct ST_DTH_SYS_PAYLOAD {
  UNS16 uwParameterNr;  // identifier (also the list jobs' first word)
  UNS16 uwTemp;
  UN_DTH_DATUM unData;  // value of jobs 4 and 5; monitor: the address is ulAddress
};
struct ST_DTH_KONFIG_RET {
  UNS16 uwParameterTyp;
  UNS16 uwVariant;
  UNS32 unParameterNr;
  void* pvAddress;
  UNS16 uwLen;
  UNS16 uwReserve;
  UNS32 ulDiv;
  UNS64_DTH udMul;
};
static_assert(sizeof(ST_DTH_KONFIG_RET) == 28);
inline UNS08* DthPayload(ST_MESSAGE_DEFAULT* pst) { return reinterpret_cast<UNS08*>(pst) + sizeof(ST_MESSAGE_DEFAULT); }

// Other modules' jobs the database sends.
constexpr SGN16 GSEEP_LESE_EINTRAG = 3;
constexpr SGN16 GSEEP_HERSTELLER_INFOS = 4;
constexpr SGN16 GSEEP_STOERSTATISTIK = 6;
constexpr SGN16 GSEEP_BETRIEBSSTUNDEN = 8;
constexpr SGN16 GSEEP_SCHREIBE_EINTRAG = 10;
constexpr SGN16 GSEEP_HERSTELLER_INFOS2 = 12;
constexpr UNS32 GSEEP_MESSAGE_BYTES = 156;
constexpr SGN16 DTH3_SERVICE = 1;
// Service codes of the encoder memory's drive data block.
constexpr UNS16 SERVICE_WRITE_ADB = 1;
constexpr UNS16 SERVICE_READ_ADB = 33;

}  // namespace sysfw
