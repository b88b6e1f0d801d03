/*
 * Gives the shared fieldbus records and flags their single storage definition.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"

namespace sysfw {

BOOLEAN boFSoE;
UNS08 boSegmentSend;
UNS16 g_usAlStatus;
ST_SC stSc;
ETC_GLOB stEtcGlob;

}  // namespace sysfw
