// The firmware part of the link's report: sysfw's cycle lock and bus phase,
// ctlfw's communication state and cycle synchronisation. The wiring itself
// (sim/board/ctl_link.cpp) reports only what it sees on the lines.
#include "platform/stm32f4/stm32f4.h"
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

// The values are read straight from the firmware's globals, and which entries appear depends on
// the build: lock and bus_phase need sysfw, ctlfw needs ctlfw. The cast to void at the end keeps r
// used in a build without ctlfw.
void Board::ReportLinkFirmware(Json& r) {
#if defined(DRIVE_HAVE_SYSFW)
  // Flags are compared with 0 and go out as true or false, while the counters keep their raw
  // values.
  r["lock"] = {{"uwMotionSync", sysfw::stApi.uwMotionSync},
               {"spi_running", (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0},
               {"boSyncP2", sysfw::stTaktSync.boSyncP2 != 0},
               {"slCntMax", sysfw::stTaktSync.slCntMax},
               {"uwSyncCntP2", sysfw::stTaktSync.uwSyncCntP2}};
  r["bus_phase"] = {{"boSyncBus", sysfw::stTaktSync.boSyncBus != 0},
                    {"boBusSynchron", sysfw::stApi.boBusSynchron != 0},
                    {"swTaktSync_ns", sysfw::stTaktSync.swTaktSync},
                    {"uwPgtCycle", sysfw::stApi.uwPgtCycle},
                    {"uwPgtCnt", sysfw::stTaktSync.uwPgtCnt}};
#endif
#if defined(DRIVE_HAVE_CTLFW)
  // Both pointers are followed below, so a board lacking either the STM32 or the link gets no
  // ctlfw entry here.
  if (stm && ctlLink) {
    const CortexM4& c = stm->cpu;
    // t62us and t250us are the CPU model's Entries for the TIM3 and EXTI2 interrupts, not
    // durations. rt_blocks reads element 1 of the ctrlBlocks array.
    r["ctlfw"] = {{"uwCommState", ctlfw::uwCommState},
                  {"uwCommIndexGl", ctlfw::uwCommIndexGl},
                  {"rt_blocks", ctlLink->ctrlBlocks[1]},
                  {"t62us", c.Entries(stm32f4::TIM3_IRQn)},
                  {"t250us", c.Entries(stm32f4::EXTI2_IRQn)},
                  {"swTaktsync_ns", ctlfw::RT_Ctrl.swTaktsync},
                  {"uwPgt", ctlfw::RT_Ctrl.uwPgt},
                  {"uw250Cycl", ctlfw::TaktSync.uw250Cycl},
                  {"slInt", ctlfw::TaktSync.slInt},
                  {"tim4_arr", stm->tim4.AutoReload()},
                  {"tim3_arr", stm->tim3.AutoReload()},
                  {"spi1_frames", stm->spi1.framesIn},
                  {"spi1_underruns", stm->spi1.underruns}};
  }
#else
  (void)r;
#endif
}

}  // namespace sim
