/*
 * Defines the two shared records, zeroed at start as static storage.
 */
#include "Global/System/Data/globdat.h"

namespace sysfw {

ST_API stApi;
ST_KOMMVAR stKommVar;

}  // namespace sysfw
