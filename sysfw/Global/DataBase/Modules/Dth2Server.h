// The DataBaseServer module's record and what its jobs share (the server
// itself in Dth2Server.cpp, the transfer-list jobs in Dth2Transfer.cpp).
#pragma once
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

struct ST_DTH2 {
  ST_MODUL_DATA stModul;  // the skeleton's head
  UNS16 uwIndex;          // message number of its own requests
  SGN16 swRfJob;          // the running drive-enable relay
  ST_MODUL_DIRECTORY_ENTRY* pstI2cEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstAccEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  const LISTE_2B* pstParameterListe;
  const NORMBLK* pstNormBlk;
};
extern ST_DTH2 stDth2;

constexpr UNS32 DTH2_BIG_BYTES = 66000;
// Bytes of a new message cleared (the head and what a job fills first).
constexpr UNS32 DTH2_CLEAR_MAX = 256;

UNS32 Dth2Box();
// Ends the running job with a negative result.
SGN16 Dth2Fail(SGN16 swCode);
// A request from the server's box; null without memory.
ST_MESSAGE_DEFAULT* Dth2Request(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob);
bool Dth2Send(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst);
// The message the job waits for: true with its attribute when the module
// sent it; false (and freed) when another did.
bool Dth2AnswerFrom(ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswResult);
bool Dth2WriteI2c(UNS32 ulIndex, const void* pvData, UNS32 ulLen);
bool Dth2ReadI2c(UNS32 ulIndex, UNS32 ulLen);
// The answer replaced by a block of the large pool with the same head.
bool Dth2BigAnswer();

// The transfer-list jobs (Dth2Transfer.cpp).
SGN16 ReadTransferList(ST_MODUL_DATA* pstModul);
SGN16 WriteTransferList(ST_MODUL_DATA* pstModul);
SGN16 ReadRemParamsList(ST_MODUL_DATA* pstModul);
SGN16 WriteRemParamsList(ST_MODUL_DATA* pstModul);

}  // namespace sysfw
