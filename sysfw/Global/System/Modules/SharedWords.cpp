/*
 * Applies the interrupt-locked bit change to two shared words: the internal status and the link's
 * real-time control word.
 */
#include "Global/System/Modules/SharedWords.h"

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

void QDX_ChangeStatusInt(UNS32 ulSet, UNS32 ulClear) { QDX_ChangeBits(stApi.ulStatusInt, ulSet, ulClear); }

void QDX_ChangeRtControl(UNS32 ulSet, UNS32 ulClear) { QDX_ChangeBits(SpiRtCtrl().ulControl, ulSet, ulClear); }

}  // namespace sysfw
