// Formal parameters of the DataBase module: values it serves itself or that
// other modules hold. For now the load-defaults command S-0-0262 with its
// acknowledgement, the product code, and the service command's one-time
// write-protection exception; any other formal parameter reads 0 and takes
// a write without effect.
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

namespace {
constexpr UNS32 ID_LOAD_DEFAULTS = IdS(262);
constexpr UNS32 ID_PRODUCT_CODE = IdP(1438);
constexpr UNS32 ID_SERVICE = IdP(75);
constexpr SGN32 SERVICE_WRITE_PROTECT_ONCE = 47213;
}  // namespace

UNS16 iReadFormalData(ST_DTH*) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  a.punData->slData = a.unParameterNr.ulIdNr == ID_LOAD_DEFAULTS ? stDbUrladen.uwZustand : 0;
  if (a.unParameterNr.ulIdNr == ID_PRODUCT_CODE) a.punData->ulData = stApi.ulProductCode;
  return 0;
}

UNS16 iWriteFormalData(ST_DTH*) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  const SGN32 v = a.unData.slData;
  if (a.unParameterNr.ulIdNr == ID_LOAD_DEFAULTS) {
    if (v == 0) {
      if (stDbUrladen.uwZustand != DTH_URLADEN_RUNNING) stDbUrladen.uwZustand = DTH_URLADEN_IDLE;
      return 0;
    }
    if (stDbUrladen.uwZustand == DTH_URLADEN_RUNNING) return DTH_ACC_FAILED;
    ST_MESSAGE_DEFAULT* pst =
        DthNewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, DTH2_INIT_DATABASE);
    if (pst == nullptr) return DTH_ACC_FAILED;
    pst->stJob.swAttribut = MODUL_NO_ANSWER;
    stDbUrladen.uwZustand = DTH_URLADEN_RUNNING;
    if (!DthSend(stDth.pstServerEntry, pst)) {
      stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
      return DTH_ACC_FAILED;
    }
    return 0;
  }
  if (a.unParameterNr.ulIdNr == ID_SERVICE && v == SERVICE_WRITE_PROTECT_ONCE) DthInst().boNoWriteProtect = 1;
  return 0;
}

}  // namespace sysfw
