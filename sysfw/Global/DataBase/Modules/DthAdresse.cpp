// Address binding and callbacks of the DataBase module. No module publishes
// parameters or binds addresses yet: the jobs are refused with -4.
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

SGN16 GetAddress(ST_DTH*) { return DthJobFail(MODUL_AUFTRAG_ERR); }
SGN16 ClrAddress(ST_DTH*) { return DthJobFail(MODUL_AUFTRAG_ERR); }
SGN16 SetFctPointer(ST_DTH*) { return DthJobFail(MODUL_AUFTRAG_ERR); }

}  // namespace sysfw
