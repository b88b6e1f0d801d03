// Setting an absolute encoder's position through the service codes on the
// whole board: 16 puts the shaft in the middle of the multiturn range, 60834
// on the turn nearest to it, 18 at the position P-0-0174 names; the drive
// starts again, its position actual value is the new one and the
// commutation keeps its angle to the rotor. The SSI encoder has no offset to
// set: every code is refused with the encoder error (5, 6, 4, 40). A
// parameter download after the shaft has turned takes the commutation and
// the position from the encoder anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/AbsGeber.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/Graphen/SystemGraph.h"
#include "sim/rigs/sysfw_client.h"
#include "src/Kommandierung.h"
#include "src/Error.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

class PositionSetting : public AbsEncoderBoard {
 protected:
  std::unique_ptr<sim::SysfwClient> client;

  // The board with the kind's encoder, its parameters also in the database
  // (the start after a setting takes them from there).
  void Boot(const EncoderKindRow& k, double turns) {
    ASSERT_NO_FATAL_FAILURE(BootKind(k, turns));
    client = std::make_unique<sim::SysfwClient>(*board);
    ASSERT_EQ(client->Write(sysfw::IdP(185), k.type, 2).code, 0);
    ASSERT_EQ(client->Write(sysfw::IdP(8), k.periods, 2).code, 0);
    ASSERT_EQ(client->Write(sysfw::IdP(192), 1, 2).code, 0);
    ASSERT_EQ(client->Write(sysfw::IdP(193), 1, 2).code, 0);
    ASSERT_EQ(client->Write(sysfw::IdS(116), static_cast<std::int32_t>(k.resolution), 4).code, 0);
    const std::int32_t services = client->Read(sysfw::IdP(5)).value;
    ASSERT_EQ(client->Write(sysfw::IdP(5), services | 1, 4).code, 0);
  }
  void TearDown() override { client.reset(); }
  // Runs a service code to its end (3 done, 15 failed) and the drive's start after it.
  std::int32_t Service(std::uint16_t code) {
    EXPECT_EQ(client->Write(sysfw::IdP(75), code, 2).code, 0);
    board->RunUntil([] { return sysfw::stDth.stDthService.uwStatus != 7; }, sim::Seconds(20), sim::Ms(1));
    board->RunUntil([] { return ctlfw::stMonitor.uwHlCase == 0; }, sim::Seconds(5), sim::Ms(1));
    return client->Read(sysfw::IdP(75)).value;
  }
  static SGN32 Xi() { return ctlfw::SysLiwBildung[0].Out.Xi; }
};

TEST_F(PositionSetting, TheServiceCodesSetTheMultiturnPositionAndKeepTheCommutation) {
  for (const EncoderKindRow& k : {kEndatKind, kHiperfaceKind}) {
    SCOPED_TRACE(k.name);
    const int tolerance = k.kind == sim::EncoderKind::Endat ? 4 : 40;
    ASSERT_NO_FATAL_FAILURE(Boot(k, 0.3));
    const std::int64_t turn = k.resolution;
    const std::int64_t rest = ((Xi() % turn) + turn) % turn;
    ASSERT_NEAR(static_cast<double>(rest), SingleTurnPosition(0.3, static_cast<double>(turn)), 16.0);
    ASSERT_LE(std::abs(CommutationError()), tolerance);
    // 16: the middle of the 4096 turns, the shaft's angle within its turn
    // kept (counted in the sense of the database's set from now on).
    EXPECT_EQ(Service(16), 3);
    const double inTurn = SingleTurnPosition(0.3, static_cast<double>(turn));
    EXPECT_NEAR(Xi(), static_cast<double>(2048 * turn) + inTurn, 16.0);
    EXPECT_LE(std::abs(CommutationError()), tolerance);
    // 60834: on the nearest turn.
    EXPECT_EQ(Service(60834), 3);
    EXPECT_NEAR(Xi(), static_cast<double>(2048 * turn + (2 * inTurn < static_cast<double>(turn) ? 0 : turn)), 16.0);
    EXPECT_LE(std::abs(CommutationError()), tolerance);
    // 18: the position P-0-0174 names.
    ASSERT_EQ(client->Write(sysfw::IdP(174), 1000000, 4).code, 0);
    EXPECT_EQ(Service(18), 3);
    EXPECT_NEAR(Xi(), 1000000.0, 16.0);
    EXPECT_LE(std::abs(CommutationError()), tolerance);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
    client.reset();
    board.reset();
  }
}

// Each code on a board of its own (a refusal leaves the drive in error).
TEST_F(PositionSetting, TheSsiEncoderRefusesEverySetting) {
  for (const std::uint16_t code : {60834, 16, 18}) {
    SCOPED_TRACE(code);
    ASSERT_NO_FATAL_FAILURE(Boot(kSsiKind, 0.3));
    const SGN32 before = Xi();
    ASSERT_EQ(client->Write(sysfw::IdP(174), 1000, 4).code, 0);
    EXPECT_EQ(Service(code), 15);
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
    EXPECT_EQ(e.uwModul, ctlfw::AW1);
    EXPECT_EQ(e.slCode, 6);
    EXPECT_EQ(e.uwClass, ERROR_AW_MODUL);
    EXPECT_EQ(e.slInfo1, ctlfw::AWG_ERR_DEFAULT);
    EXPECT_NEAR(Xi(), before, 16.0);
    client.reset();
    board.reset();
  }
}

// The initial position after a power cycle: the multiturn encoder's, with
// the turns the shaft made while the board was off (a row per kind).
constexpr EncoderKindRow kMultiturnKinds[] = {kEndatKind, kHiperfaceKind};
class InitialPosition : public AbsEncoderBoard, public ::testing::WithParamInterface<int> {};

TEST_P(InitialPosition, FollowsAPowerCycleWithTheTurnsMadeWhileOff) {
  const EncoderKindRow& k = kMultiturnKinds[GetParam()];
  for (const double turns : {0.3, 5.6}) {
    SCOPED_TRACE(turns);
    ASSERT_NO_FATAL_FAILURE(BootKind(k, turns));
    // In the motor's sense within the 4096 turns.
    const double range = 4096.0 * k.resolution, p = turns * k.resolution;
    EXPECT_NEAR(ctlfw::SysLiwBildung[0].Out.Xi, ctlfw::stSysMst.swMotorRicht < 0 ? range - p : p, 16.0);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    board.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InitialPosition, ::testing::Values(0, 1), [](const ::testing::TestParamInfo<int>& i) {
  return std::string(kMultiturnKinds[i.param].name);
});

// A parameter download with the shaft turned since power-on: a parameter
// written through the database and the system start (P-0-0962) bring it
// into ctlfw and run the drive initialisation again, which reads the
// encoder's absolute position anew. After a first download (the database's
// set in force, which counts in the other sense from the rig's) the load
// turns the shaft, then comes the second. At standstill the
// commutation is the shaft's and the position actual value stays where it
// was counted, but for whole multiturn ranges (the count goes on past the
// encoder's range, the absolute read starts within it; the single-turn SSI
// encoder keeps the count). A row per kind; the SSI shaft comes to rest on
// an edge of its tracks' quarters.
constexpr EncoderKindRow kHiperfaceKindTwo{"hiperface_kind_2", sim::EncoderKind::Hiperface, 0x0012, 1024, 65536};
const EncoderKindRow kDownloadKinds[] = {kEndatKind, kEndatDigitalKind, kHiperfaceKind, kHiperfaceKindTwo, kSsiKind};
class AfterADownload : public PositionSetting, public ::testing::WithParamInterface<int> {
 protected:
  // S-0-0057 (the in-position window) written, then the system start run to its end.
  void Download(std::int32_t window) {
    ASSERT_EQ(client->Write(sysfw::IdS(57), window, 4).code, 0);
    const UNS32 runs = sysfw::SGraphTrace().ulRuns;
    ASSERT_EQ(client->Write(sysfw::IdP(962), 1, 2).code, 0);
    ASSERT_TRUE(board->RunUntil([runs] { return sysfw::SGraphTrace().ulRuns > runs && sysfw::SGraphStep() == 0; },
                                sim::Seconds(10), sim::Ms(1)));
    ASSERT_TRUE(board->RunUntil([] { return ctlfw::stMonitor.uwHlCase == 0; }, sim::Seconds(5), sim::Ms(1)));
    Run(0.05);
    ASSERT_EQ(ctlfw::stParameter.slId57, window);
  }
};

TEST_P(AfterADownload, TheCommutationFollowsTheShaftTurnedSincePowerOn) {
  const EncoderKindRow& k = kDownloadKinds[GetParam()];
  // EnDat's digital kind: one step of its 8192 per turn.
  const int tolerance = k.kind == sim::EncoderKind::Endat ? 4 : k.kind == sim::EncoderKind::EndatDigital ? 8 : 40;
  ASSERT_NO_FATAL_FAILURE(Boot(k, 0.3));
  ASSERT_NO_FATAL_FAILURE(Download(110));
  ASSERT_LE(std::abs(CommutationError()), tolerance);
  const double shaft = board->ShaftAngleUnwrappedNow();
  // Turned by the load, the drive disabled: 1.2 turns at 60 rpm.
  board->plant.HoldSpeed(true, 2 * M_PI);
  Run(1.2);
  board->plant.HoldSpeed(true, 0.0);
  Run(0.05);
  board->plant.HoldSpeed(false);
  ASSERT_NEAR((board->ShaftAngleUnwrappedNow() - shaft) / (2 * M_PI), 1.2, 0.01);
  const SGN32 counted = Xi();
  ASSERT_LE(std::abs(CommutationError()), tolerance);
  ASSERT_NO_FATAL_FAILURE(Download(120));
  EXPECT_LE(std::abs(CommutationError()), tolerance);
  const std::int64_t range = std::int64_t{4096} * k.resolution;
  const std::int64_t d = ((static_cast<std::int64_t>(Xi()) - counted) % range + range + range / 2) % range - range / 2;
  EXPECT_LE(std::abs(d), 16);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AfterADownload, ::testing::Range(0, 5), [](const ::testing::TestParamInfo<int>& i) {
  return std::string(kDownloadKinds[i.param].name);
});

// A line fault of the Hiperface encoder in the position setting's reads
// reaches the error FIFO as (5, 6, 4, code); the position stays.
struct LineFaultRow {
  const char* name;
  sim::HiperfaceFault fault;
  SGN32 code;
};
void PrintTo(const LineFaultRow& r, std::ostream* os) { *os << r.name; }

class HiperfaceLineFault : public PositionSetting, public ::testing::WithParamInterface<LineFaultRow> {};

TEST_P(HiperfaceLineFault, FailsTheSettingWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(Boot(kHiperfaceKind, 0.3));
  const SGN32 before = Xi();
  board->SetHiperfaceFault(GetParam().fault, GetParam().name);
  EXPECT_EQ(Service(16), 15);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ(e.uwModul, ctlfw::AW1);
  EXPECT_EQ(e.slCode, 6);
  EXPECT_EQ(e.uwClass, ERROR_AW_MODUL);
  EXPECT_EQ(e.slInfo1, GetParam().code);
  EXPECT_NEAR(Xi(), before, 16.0);
}

INSTANTIATE_TEST_SUITE_P(Faults, HiperfaceLineFault,
                         ::testing::Values(LineFaultRow{"Checksum", sim::HiperfaceFault::Checksum, 2},
                                           LineFaultRow{"ErrorEcho", sim::HiperfaceFault::ErrorEcho, 3},
                                           LineFaultRow{"Silence", sim::HiperfaceFault::Silence, 1}),
                         [](const ::testing::TestParamInfo<LineFaultRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board_drive
