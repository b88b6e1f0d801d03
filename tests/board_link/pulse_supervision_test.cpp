// sysfw's supervision of ctlfw's cycle pulse while the bus master's latch
// is captured or synchronous: a lost pulse always stops the system with
// error 77 in the end, and the restart files it as diagnosis 1034.
#include <gtest/gtest.h>

#include "Global/System/Modules/Diagnostic.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "tests/board_link/board_link.h"

namespace board_link {
namespace {

using namespace sim;

class PulseSupervision : public BoardLink {
 protected:
  // Boots with a 1 ms bus cycle and starts the master's latch slLatchUs from
  // a wrap of counter 0 that begins an interpolation cycle.
  void StartLatches(std::int32_t slLatchUs, bool ctlFollows = true) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    SetPgtCycle(4);
    // The drive initialisation starts ctlfw's synchronisation with the bus
    // cycle; without it ctlfw's timers keep their own phase.
    if (ctlFollows) ctlfw::InitSynchronisation(1000);
    ASSERT_TRUE(board->RunUntil([] { return sysfw::stTaktSync.uwPgtZustand == 2; }, Ms(20)));
    ASSERT_TRUE(board->RunUntil(
        [&] { return sysfw::stTaktSync.uwPgtCnt == 0 && board->netx->gpio.CounterValue(0) > 1000; }, Ms(5), Us(20)));
    const Time wrap = board->Now() - Ns(10ull * board->netx->gpio.CounterValue(0));
    board->link->busSync.Start(Time(std::int64_t(wrap + Ms(1)) + std::int64_t(Us(1)) * slLatchUs), Ms(1));
    ASSERT_TRUE(board->RunUntil([] { return sysfw::stTaktSync.boSyncBus != 0; }, Ms(20)));
  }
  void ExpectStopFiledAs1034() {
    ASSERT_TRUE(board->RunUntil([] { return sysfw::uwStart == 3; }, Seconds(7)));
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].ulErrorNr, 1034u);
    EXPECT_EQ(d[0].ulInfo1, 77u);
  }
};

// The latch 7 us before the wrap is inside the +-10 us window: the bus
// becomes synchronous (with ctlfw following the bus phase or keeping its
// own). Without the pulse the netX counter runs long and the latch drifts
// out of the window and back into a capture; that must not keep the system
// running.
class PulseSupervisionSync : public PulseSupervision, public ::testing::WithParamInterface<bool> {};

TEST_P(PulseSupervisionSync, LostPulseWithTheBusSynchronousStopsWithinTenCycles) {
  ASSERT_NO_FATAL_FAILURE(StartLatches(-7, GetParam()));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::stApi.boBusSynchron != 0; }, Ms(2000)));
  board->RunFor(Ms(20));
  ASSERT_NE(sysfw::stApi.boBusSynchron, 0u);
  ASSERT_EQ(board->netx->chipResets, 0u);
  const Time t0 = board->Now();
  board->inject->CutCtlPulse(t0);
  ASSERT_TRUE(board->RunUntil([&] { return board->netx->chipResets == 1; }, Ms(100)));
  EXPECT_LE(board->Now() - t0, Ms(3));
  ExpectStopFiledAs1034();
}

INSTANTIATE_TEST_SUITE_P(Ctlfw, PulseSupervisionSync, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "FollowsTheBus" : "KeepsItsPhase");
                         });

// ctlfw dies while the bus is still being captured (latches inside the
// window, not yet synchronous): the capture drifts out of the window with
// the netX counter and the lost pulse stops the system.
TEST_F(PulseSupervision, ControlProcessorDyingDuringTheCaptureStopsTheSystem) {
  ASSERT_NO_FATAL_FAILURE(StartLatches(-3));
  board->RunFor(Ms(300));
  ASSERT_EQ(sysfw::stApi.boBusSynchron, 0u);
  ASSERT_GT(sysfw::stTaktSync.uwSyncCnt, 200);
  const Time t0 = board->Now();
  board->inject->HaltCtl(t0);
  ASSERT_TRUE(board->RunUntil([&] { return board->netx->chipResets == 1; }, Ms(100)));
  EXPECT_LE(board->Now() - t0, Ms(10));
  ExpectStopFiledAs1034();
}

}  // namespace
}  // namespace board_link
