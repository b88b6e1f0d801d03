// List parameters of the DataBase module. For now a list kept in RAM reads
// its stored copy and any other list reads empty ({4, maximum length});
// list writes are refused: -15 for a writable list, -23 for a read-only one.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

UNS16 iReadListData(ST_DTH*) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  const UNS16 uwMax = DthListMaxLen(a.unParameterNr.ulIdNr);
  auto* pub = reinterpret_cast<UNS08*>(a.punData);
  const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  const UNS16 uwSet = DthIsDriveGlobal(stDth.pstNormBlk[a.uwNormBlkIdx]) ? 0 : a.uwParameterSatz;
  const void* pvList = k != DTH_NOT_FOUND ? stDthPar.stParBlk[k].pvListe[uwSet] : nullptr;
  UNS16 uwLen = 4;
  if (pvList != nullptr) {
    std::memcpy(&uwLen, pvList, 2);
    // What the answer's pool block holds behind the answer record.
    const UNS32 ulRoom = QDX_HEAP1_BLOCK_SIZE - QDX_HEAP_RESERVE - sizeof(ST_MESSAGE_DTH) + 4;
    if (uwLen < 4 || uwLen > uwMax || uwLen > ulRoom) uwLen = 4;
    std::memcpy(pub, pvList, uwLen);
    std::memcpy(pub, &uwLen, 2);
  } else {
    const UNS16 hdr[2] = {4, uwMax};
    std::memcpy(pub, hdr, 4);
  }
  a.ulDataLen = uwLen;
  return 0;
}

UNS16 iWriteListData(ST_DTH*) {
  DthFreeIn();
  return stDth.pstNormBlk[DthAuftrag().uwNormBlkIdx].st_manag.b_schreiben() ? DTH_ACC_NOT_ALLOWED
                                                                              : DTH_ACC_PROTECTED;
}

UNS16 iWriteTempListData(ST_DTH* pstDth) { return iWriteListData(pstDth); }

}  // namespace sysfw
