// Requests of a module to the DataBase module: element reads and writes,
// address lookups and the jobs without payload. Each sender posts one
// request with an answer wanted to its own box and waits for the answer in
// its own way; these helpers only build and post.
#pragma once
#include "Global/DataBase/Modules/Dth.h"

namespace sysfw {

// The addressee and the sender's answer box and instance.
struct ST_DTH_CLIENT {
  const ST_MODUL_DIRECTORY_ENTRY* pstDb;
  UNS32 ulBox;
  UNS16 uwMessageNr;
};

// Each returns false when no message was free or the post failed (the
// message is then back in its pool).
bool DthSendJob(const ST_DTH_CLIENT& st, SGN16 swJob, UNS32 ulLen);
bool DthSendRead(const ST_DTH_CLIENT& st, UNS32 ulIdNr, UNS16 uwSet, UNS16 uwElement = 7);
bool DthSendWrite(const ST_DTH_CLIENT& st, UNS32 ulIdNr, UNS16 uwSet, UNS32 ulValue, UNS32 ulBytes);
// uwTyp 0 a value, 1 a status-bit code.
bool DthSendGetAddress(const ST_DTH_CLIENT& st, UNS16 uwTyp, UNS32 ulIdNr);

// The judgement of an awaited answer: from the expected module, positive or
// busy, or anything else.
enum EN_DTH_ANSWER : UNS16 { DTH_ANSWER_OK, DTH_ANSWER_BUSY, DTH_ANSWER_BAD };
EN_DTH_ANSWER DthJudge(const ST_MESSAGE_DEFAULT* pstAnswer, UNS32 ulFromModul);

}  // namespace sysfw
