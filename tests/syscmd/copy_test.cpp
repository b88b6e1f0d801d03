// The setpoint copy of the 250 us interrupt on its own, cycle by cycle: the
// bridge over missing bus setpoints, the position scaling's carried
// remainder and the saturation of scaled speed and torque setpoints.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysCopy.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "sim/core/image.h"

namespace {

using namespace sysfw;

// One cycle's input: the bus setpoint (position, speed or torque by the mode)
// and whether the bus brought a new one.
struct In {
  SGN32 value;
  bool fresh;
};
struct Case {
  const char* name;
  UNS16 ba;
  std::function<void()> setup;
  std::vector<In> in;
  std::vector<SGN32> out;  // the real-time block's setpoint after each cycle
  int eventAt;             // cycle in which the observe-setpoint event is raised (-1: never)
};

TEST(SysCopySoll, TheBridgeTheRemainderAndTheSaturation) {
  const auto noScaling = [] {};
  const auto third = [] { stApi.stScaling[EN_SCAL_POSITION_SOLL] = {1, 0, 1, 3, 1, 0, 1, 0, 0}; };
  const auto bridge = [] {
    // A subscriber of the event and the drive enabled: three missing
    // setpoints are bridged, then the increment falls by 10 per cycle.
    stSyst.stModulEvent[0].uwCnt = 1;
    stSyst.stObserveSetpoint.uwBusFailCnt = 3;
    stSyst.stObserveSetpoint.slRamp = 10;
  };
  const auto times1000 = [] { stApi.stScaling[EN_SCAL_SPEED_SOLL] = {1, 0, 1000, 0, 1000, 0, 1, 0, 0}; };
  const auto times10 = [] { stApi.stScaling[EN_SCAL_TORQUE_SOLL] = {1, 0, 10, 0, 10, 0, 1, 0, 0}; };
  std::vector<In> bridged = {{0, true}, {35, true}, {70, true}, {105, true}};
  for (int i = 0; i < 9; ++i) bridged.push_back({105, false});
  const Case cases[] = {
      {"bridge: 35, 35, 35, 25, 15, 5, 5, then held",
       BA_POSITION,
       bridge,
       bridged,
       {0, 35, 70, 105, 140, 175, 210, 235, 250, 255, 260, 260, 260},
       11},
      {"scaling 1/3 over 1 to 6",
       BA_POSITION,
       third,
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}},
       {0, 1, 1, 1, 2, 2},
       -1},
      {"scaling 1/3 of a constant 1",
       BA_POSITION,
       third,
       {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
       {0, 0, 1, 0, 0, 1},
       -1},
      {"unscaled position", BA_POSITION, noScaling, {{-7, 1}, {123456, 1}}, {-7, 123456}, -1},
      {"speed beyond 32 bits",
       BA_SPEED,
       times1000,
       {{3'000'000, 1}, {-3'000'000, 1}, {2000, 1}},
       {0x7FFFFFFF, SGN32(0x80000000u), 2'000'000},
       -1},
      {"torque beyond 16 bits", BA_TORQUE, times10, {{5000, 1}, {-5000, 1}, {-300, 1}}, {32767, -32768, -3000}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::RestoreImage("sysfw");
    // The link's slots all send the empty block: the queued SC2 takes one.
    ST_SPI_CTRL_BLOCK& empty = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_EMPTY];
    empty.uwControl.uwControl = SPI_BLOCK_EMPTY;
    for (ST_SPI_CTRL_BLOCK*& p : stSpiOutput.pstSpiOutPointer) p = &empty;
    UNS16 uwEnable = 1;  // drive enable on, as the InverterOnGraph publishes it
    stMonitorMessage.uwCnt = 2;
    stMonitorMessage.stModulMessage[0][0] = {33031, 1, 1, 0, &uwEnable};
    stMonitorMessage.stModulMessage[0][1] = {33032, 1, 1, 0, &uwEnable};
    SGN32 slNset = 0;
    SGN16 swTorque = 0;
    stSyst.stSysCopy.uwBa = c.ba;
    stSyst.stSysCopy.uwSwqSchalter = SWQ_BUS;
    stSyst.stSysCopy.pslNset = &slNset;
    stSyst.stSysCopy.pswTorqSet = &swTorque;
    stApi.boDataExchange = 1;
    c.setup();
    ST_SPI_RT_CTRL& rt = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unCtrl.stRt;
    std::vector<SGN32> out;
    int eventAt = -1;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      rt.uwPgt = 0;
      stApi.stSollIst.slXset = c.in[i].value;
      slNset = c.in[i].value;
      swTorque = static_cast<SGN16>(c.in[i].value);
      stApi.boBusSetPoint = c.in[i].fresh ? 1 : 0;
      SysCopySoll();
      out.push_back(c.ba == BA_POSITION ? rt.slXset : c.ba == BA_SPEED ? rt.slNset : rt.swTorqSet);
      if (stSyst.stModulEvent[0].boEvent) {
        EXPECT_EQ(eventAt, -1) << "raised again in cycle " << i;
        eventAt = static_cast<int>(i);
        stSyst.stModulEvent[0].boEvent = 0;  // SystemCommand posts it
      }
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(eventAt, c.eventAt);
  }
  sim::RestoreImage("sysfw");
}

}  // namespace
