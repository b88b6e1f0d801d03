#include "src/Parameter.h"

namespace ctlfw {

constinit ST_PARAMETER stParameter = {};

}  // namespace ctlfw
