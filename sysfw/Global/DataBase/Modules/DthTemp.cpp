// Change tracking and temporary mode of the DataBase module. For now a
// temporary write keeps the value in the RAM entry until it is saved, no
// parameter depends on another, no module subscribes to the update
// broadcast, and the check of pending changes reports none.
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

UNS16 iWriteTempData(ST_DTH*) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  DthFreeIn();
  const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  if (k == DTH_NOT_FOUND) return stDth.boDatabaseErr ? 0 : DTH_ACC_UNKNOWN;
  stDthPar.stParBlk[k].slDataTemp = a.unData.slData;
  stDthPar.stParBlk[k].unControl.ul |= DTH_CTRL_TEMP;
  return 0;
}

UNS16 DthMarkDependent(UNS32, UNS16) { return 0; }

SGN16 CheckUpdate(ST_DTH*) {
  DthFreeIn();
  if (ST_MESSAGE_DTH* pstOut = DthOut()) {
    pstOut->unDth.unCheckUpdateRet.ulData = 0;
    pstOut->stJob.ulLen = MODUL_JOB_LEN + 4;
  }
  return MODUL_STEP_DONE;
}

SGN16 SystemUpdate(ST_DTH*) {
  DthFreeIn();
  return MODUL_STEP_DONE;
}

SGN16 ChangeParSet(ST_DTH*) {
  DthFreeIn();
  if (stDth.uwParSetMirror <= 3) {
    stDth.uwActParSet = stDth.uwParSetMirror;
    stDth.uwBitMaskParSet = static_cast<UNS16>(1u << stDth.uwActParSet);
  }
  return MODUL_STEP_DONE;
}

SGN16 SaveTempData(ST_DTH*) {
  DthFreeIn();
  return MODUL_STEP_DONE;
}

}  // namespace sysfw
