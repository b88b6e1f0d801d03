// Requests of the fieldbus modules to their partners (the DataBase, the
// Diagnostic module): a message from the small pool, answered to the
// sender's box; the message number tags the request so that only the answer
// to the request in flight is taken.
#pragma once
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr UNS16 ETC_MSG_INSTANCE = 1;
// The tag of a request, as its answer carries it back.
inline UNS16 EtcTagOf(const ST_MESSAGE_DEFAULT* pst) { return pst->stKopf.uwFlowControl; }

// A DataBase request: 108 bytes (plus ulExtra data), head filled, payload
// zeroed; the tag identifies its answer (EtcTagOf); null without memory (SoE_ErrReq (256, 13, 1) is then raised).
ST_MESSAGE_DTH* EtcNewDthRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulClientBox, UNS16 uwTag, SGN16 swJob,
                                 UNS32 ulLen, UNS32 ulExtra = 0, SGN16 swAttribut = 0);
// Posts it to the partner's box; false (and SoE_ErrReq (256, 13, 10)) when refused.
bool EtcPost(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMessage);

// Ends a job of the module skeleton: the request freed, the answer's attribute set.
SGN16 EtcJobEnd(ST_MODUL_DATA* pstModul, SGN16 swCode);

struct ST_ERROR_FIFO;
// A subscription to one of the Diagnostic's events, its answer wanted
// (swAnswer 0) or not (MODUL_NO_ANSWER); false without memory (SoE_ErrReq
// (256, 13, 1)) or when the post is refused.
bool EtcSubscribeDiagEvent(ST_MODUL_DIRECTORY_ENTRY* pstDiag, UNS32 ulMyBox, UNS32 ulEvent, SGN16 swAnswer);
// An event message of the Diagnostic: a report written into its error FIFO
// goes to pfReport, an error reset to pfReset; other senders' are ignored.
void EtcDiagEvent(const ST_MODUL_DIRECTORY_ENTRY* pstDiag, const ST_MESSAGE_DEFAULT* pstIn,
                  void (*pfReport)(const ST_ERROR_FIFO&), void (*pfReset)());

}  // namespace sysfw
