/*
 * Holds the one instance of each parameter record and the single control and status variables, all
 * starting at zero.
 */
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_PARAMETER stParameter = {};
constinit ST_FORMAL_PAR FormalPar = {};
constinit ST_DEVICE_PAR DevicePar = {};
constinit ST_P1_PARAMETER P1Parameter = {};

UNS32 ulControlMaster;
UNS16 uwBioControl;
UNS16 uwBioState;
UNS16 uwRtCntCtl;
UNS16 uwRtCntStat;
SGN16 swDs402OpMoCtrl;
SGN16 swDs402OpMoState;

}  // namespace ctlfw
