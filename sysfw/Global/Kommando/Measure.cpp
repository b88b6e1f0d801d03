#include "Global/Kommando/Measure.h"

#include "Global/System/Modules/Modul.h"

namespace sysfw {

namespace {
// Position rings of the two touch probes; the probes get their position
// sources with the measurement module.
struct ST_MESSTASTER {
  const SGN32* pslSource;
  SGN32 slLast;
  UNS16 uwIdx;
  UNS32 ulRing[10];
};
ST_MESSTASTER astMesstaster[2];
ST_MODUL_DATA stMeasure;
}  // namespace

void MesstasterGetPositions() {
  for (ST_MESSTASTER& st : astMesstaster) {
    if (st.pslSource == nullptr) continue;
    const SGN32 slNow = *st.pslSource;
    const SGN32 slDiff = static_cast<SGN32>(static_cast<UNS32>(slNow) - static_cast<UNS32>(st.slLast));
    st.slLast = slNow;
    st.ulRing[st.uwIdx] = slDiff < 0 ? 0u - static_cast<UNS32>(slDiff) : static_cast<UNS32>(slDiff);
    st.uwIdx = static_cast<UNS16>(st.uwIdx >= 9 ? 0 : st.uwIdx + 1);
  }
}

void QDX_Measure(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stMeasure, "Measure"); }

}  // namespace sysfw
