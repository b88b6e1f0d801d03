#include <cstring>

#include "Data/ModulData.h"

namespace sysfw {

// Until the device EEPROM is read the module answers its Init job and the
// manufacturer information (job 4, empty until the device is read), and
// refuses every other job; it does not report the device data as read, so
// the SPI link stays stopped.
static ST_MODUL_DATA stGeraeteSeep;

namespace {

constexpr UNS32 SEEP_MESSAGE_BYTES = 156;
constexpr UNS32 SEEP_HERSTELLER_INFO_LEN = 88;  // job words and words 0 .. 38

SGN16 SeepInit(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  m->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 SeepLeseHerstellerInfos(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  if (m->pstMessageOut != nullptr) {
    std::memset(reinterpret_cast<UNS08*>(m->pstMessageOut) + sizeof(ST_MESSAGE_DEFAULT), 0,
                SEEP_MESSAGE_BYTES - sizeof(ST_MESSAGE_DEFAULT));
    m->pstMessageOut->stJob.ulLen = SEEP_HERSTELLER_INFO_LEN;
  }
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, SeepInit}, {4, SeepLeseHerstellerInfos}};
constexpr ST_MODUL_DEF stDef = {"GeraeteSeep", SEEP_MESSAGE_BYTES, nullptr, 0, astJobs, 2, nullptr, nullptr};

}  // namespace

void QDX_GeraeteSeep(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stGeraeteSeep, stDef); }

}  // namespace sysfw
