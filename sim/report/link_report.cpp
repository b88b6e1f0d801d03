// The firmware part of the link's report: sysfw's cycle lock and bus phase,
// ctlfw's communication state and cycle synchronisation. The wiring itself
// (sim/board/ctl_link.cpp) reports only what it sees on the lines.
#include "platform/stm32f4/stm32f4.h"
#include "sim/report/probe.h"
#include "sim/board/board.h"
#include "sim/board/ctl_link.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#endif
#if defined(DRIVE_HAVE_SYSFW)
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#endif

namespace sim {

// Adds the firmware's view of the link to r under keys of its own. Which sections appear depends
// on the build: "lock" and "bus_phase" need sysfw, "ctlfw" needs the other firmware. A section
// that does not apply is missing, not filled with zeros.
void Board::ReportLinkFirmware(Json& r) {
#if defined(DRIVE_HAVE_SYSFW)
  r["lock"] = {{"uwMotionSync", probe::sys::stApi.uwMotionSync},
               {"spi_running", (probe::sys::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0},
               {"boSyncP2", probe::sys::stTaktSync.boSyncP2 != 0},
               {"slCntMax", probe::sys::stTaktSync.slCntMax},
               {"uwSyncCntP2", probe::sys::stTaktSync.uwSyncCntP2}};
  // The swTaktSync_ns here is sysfw's variable. The "ctlfw" section has a swTaktsync_ns from the
  // other firmware, and the keys differ only in the case of one letter, so they must be matched
  // exactly.
  r["bus_phase"] = {{"boSyncBus", probe::sys::stTaktSync.boSyncBus != 0},
                    {"boBusSynchron", probe::sys::stApi.boBusSynchron != 0},
                    {"swTaktSync_ns", probe::sys::stTaktSync.swTaktSync},
                    {"uwPgtCycle", probe::sys::stApi.uwPgtCycle},
                    {"uwPgtCnt", probe::sys::stTaktSync.uwPgtCnt}};
#endif
#if defined(DRIVE_HAVE_CTLFW)
  // Having ctlfw in the build is not enough: the values below also come from the simulated
  // controller and the link's wiring, so both objects must exist.
  if (stm && ctlLink) {
    const CortexM4& c = stm->cpu;
    // Firmware variables stand beside values of the simulated hardware. The t62us and t250us
    // entries are the CPU model's counts of entries into the TIM3 and EXTI2 interrupts, and the
    // reload values are read from the timers themselves, so they show what took effect on the
    // hardware side.
    r["ctlfw"] = {{"uwCommState", probe::ctl::uwCommState},   {"uwCommIndexGl", probe::ctl::uwCommIndexGl},
                  {"rt_blocks", ctlLink->ctrlBlocks[1]},      {"t62us", c.Entries(stm32f4::TIM3_IRQn)},
                  {"t250us", c.Entries(stm32f4::EXTI2_IRQn)}, {"swTaktsync_ns", probe::ctl::RT_Ctrl.swTaktsync},
                  {"uwPgt", probe::ctl::RT_Ctrl.uwPgt},       {"uw250Cycl", probe::ctl::TaktSync.uw250Cycl},
                  {"slInt", probe::ctl::TaktSync.slInt},      {"tim4_arr", stm->tim4.AutoReload()},
                  {"tim3_arr", stm->tim3.AutoReload()},       {"spi1_frames", stm->spi1.framesIn},
                  {"spi1_underruns", stm->spi1.underruns}};
  }
#else
  (void)r;
#endif
}

}  // namespace sim
