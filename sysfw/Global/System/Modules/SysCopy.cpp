#include "Global/System/Modules/SysCopy.h"

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

// The unscaled setpoints into the real-time block; scaling, the operation
// modes and the interpolator ring come with the copy lists.
void SysCopySoll() {
  ST_RT_CTRL& st = SpiRtCtrl();
  st.slXset = stApi.stSollIst.slXset;
  st.slNset = stApi.stSollIst.slNset;
  st.slNsetAdd = stApi.stSollIst.slNsetAdd;
  st.swTorqSet = stApi.stSollIst.swTorqSet;
  st.swTorqAdd = stApi.stSollIst.swTorqAdd;
}

}  // namespace sysfw
