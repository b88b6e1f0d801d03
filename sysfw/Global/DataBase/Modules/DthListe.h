// The list table of the DataBase module and the handlers it names. A
// handler reads or writes the list of the working record (number, set,
// uwReadWrite, punData) and returns 0, 1 (waiting for a message) or n >= 2
// (failed, answered -(10 + n)); it steps in uwZustand3. A read puts the list
// at punData (at most ulRoom bytes) and its length into ulDataLen.
#pragma once
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

struct LIST_TABX {
  UNS16 uwIdNr;
  UNS16 uwMaxLen;  // bytes, head included
  PF_DTH_ACCESS_FN pfListe;
};
extern const LIST_TABX stListTab[];
extern const LIST_TABX stListTabTemp[];

// ---- generic handlers (DthListe.cpp) ----
UNS16 iDbListe(ST_DTH* pstDth);
UNS16 iDbListeFct(ST_DTH* pstDth);
UNS16 iDbListeConst(ST_DTH* pstDth);
UNS16 iDbListeLeer(ST_DTH* pstDth);
UNS16 iDbListeP2(ST_DTH* pstDth);

// ---- handlers of single identifiers (DthListe2.cpp) ----
// The version text template of S-0-0030 (also the VARAN client's version answer).
struct ST_ID30 {
  UNS16 uwCur, uwMax;
  char cText[20];
};
extern ST_ID30 stId30;
UNS16 iDbListe30(ST_DTH* pstDth);
UNS16 iDbListe95(ST_DTH* pstDth);
UNS16 iDbListe140(ST_DTH* pstDth);
UNS16 iDbListe187(ST_DTH* pstDth);
UNS16 iDbListe188(ST_DTH* pstDth);
UNS16 iDbListe192(ST_DTH* pstDth);
UNS16 iDbListe219(ST_DTH* pstDth);
UNS16 iDbListe270(ST_DTH* pstDth);
UNS16 iDbListe398(ST_DTH* pstDth);
UNS16 iDbListe1019(ST_DTH* pstDth);
UNS16 iDbListe32840(ST_DTH* pstDth);
UNS16 iDbListe32841(ST_DTH* pstDth);
UNS16 iDbListe32946(ST_DTH* pstDth);
UNS16 iDbListe33193(ST_DTH* pstDth);
UNS16 iDbListe33202(ST_DTH* pstDth);
UNS16 iDbListe33204(ST_DTH* pstDth);
UNS16 iDbListe34036(ST_DTH* pstDth);
UNS16 iDbListe34060(ST_DTH* pstDth);
UNS16 iDbListe34061(ST_DTH* pstDth);
UNS16 iDbListe34062(ST_DTH* pstDth);
UNS16 iDbListe34088(ST_DTH* pstDth);
UNS16 iDbListe34262(ST_DTH* pstDth);
// ---- the transfer lists (DthFastId.cpp) ----
UNS16 iDbListe34053(ST_DTH* pstDth);
UNS16 iDbListe32945(ST_DTH* pstDth);

// ---- what the handlers share (DthListe.cpp) ----
// The table maximum of the list being served.
UNS16 DthListMax();
// Puts a list head {cur, max} at punData and sets ulDataLen.
void DthListHead(UNS16 uwCur, UNS16 uwMax);
// Reads the current length of the list at a pointer.
UNS16 DthListCur(const void* pv);
// An identifier list of uwCount 16-bit words at punData, sorted, both
// lengths 4 + 2 x count (cut to the answer's room).
void DthIdList(const UNS16* puwIds, UNS32 ulCount);
// One request to a module and its answer. Returns 1 when it is sent (the
// handler returns 1), 0 when *ppst is the module's good answer (the handler
// frees it with DthFreeIn), else the failure code: uwRefused for a negative
// answer, uwForeign for another sender or no memory. A busy answer is
// asked again.
UNS16 DthAsk(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob, const void* pvPayload,
             UNS32 ulPayload, UNS16 uwRefused, UNS16 uwForeign, ST_MESSAGE_DEFAULT** ppst);
// The request a write keeps until an answer (the list is in it); freed by DthDropKept.
void DthKeepRequest();
void DthDropKept();

}  // namespace sysfw
