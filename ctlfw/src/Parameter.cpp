#include "src/Parameter.h"

namespace ctlfw {

constinit ST_PARAMETER stParameter = {};
constinit ST_DEVICE_PAR DevicePar = {};
constinit ST_FORMAL_PAR FormalPar = {};

}  // namespace ctlfw
