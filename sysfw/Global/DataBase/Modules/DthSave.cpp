// Saving and restoring the writable data of the DataBase module: not served
// yet, the jobs are refused with -4.
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

SGN16 SaveWritableData(ST_DTH*) { return DthJobFail(MODUL_AUFTRAG_ERR); }
SGN16 RestoreWritableData(ST_DTH*) { return DthJobFail(MODUL_AUFTRAG_ERR); }

}  // namespace sysfw
