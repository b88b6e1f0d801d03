// The ID-transfer block and the parameter-set block of the DataBase module,
// built at start-up and checked after each stored write. Their lists are
// not served yet: there is nothing to build or to check.
#include "Global/DataBase/Modules/Dth.h"

namespace sysfw {

SGN16 DthSetFastIdBlock() { return 0; }
SGN16 DthSetRemIdBlock() { return 0; }
UNS16 DthCheckFastIdBlock(UNS32, UNS16, SGN32) { return 0; }

}  // namespace sysfw
