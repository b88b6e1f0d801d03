// The absolute encoder's initialisation failing at power-on on the whole
// board, one row per kind and line fault injected at the encoder from the
// start: the board whose stored set names the encoder reports the
// initialisation's error code to sysfw's diagnosis as (5, 6, 32, code, 10);
// a factory-new board whose probe finds no encoder starts without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

struct InitFaultRow {
  const char* name;
  EncoderKindRow kind;
  bool factoryNew;
  std::function<void(sim::Board&)> inject;
  UNS32 code;  // the initialisation's error code; 0: none reported
};
void PrintTo(const InitFaultRow& r, std::ostream* os) { *os << r.name; }

class EncoderInitError : public AbsEncoderBoard, public ::testing::WithParamInterface<InitFaultRow> {
 protected:
  void TearDown() override {
    board.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The encoder reports in sysfw's current errors: (5, 6, 32) with its infos.
  static bool Reported(sysfw::ST_ERROR_FIFO* out) {
    sysfw::ST_ERROR_FIFO errors[40];
    const UNS32 n = sysfw::DiagReadCurrentErrors(errors, 40);
    for (UNS32 i = 0; i < n; ++i)
      if (errors[i].ulModulNr == 5 && errors[i].ulErrorCode == 6 && errors[i].ulErrorClass == 32) {
        *out = errors[i];
        return true;
      }
    return false;
  }
  std::filesystem::path dir;
};

TEST_P(EncoderInitError, TheCodeReachesSysfw) {
  const InitFaultRow& row = GetParam();
  if (!row.factoryNew) {
    // A board that has run on the encoder: its kind stored in the set.
    dir = std::filesystem::temp_directory_path() /
          ("encoder_init_" + std::string(row.name) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config.stateDir = dir.string();
    ASSERT_NO_FATAL_FAILURE(BootKind(row.kind, 0.2));
    // The default image written and the encoder's data taken.
    ASSERT_TRUE(board->RunUntil([] { return (sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS) == 0; },
                                sim::Seconds(10), sim::Ms(10)));
    {
      sim::SysfwClient client(*board);
      ASSERT_EQ(client.Write(sysfw::IdP(185), row.kind.type, 2).code, 0);
    }
    board->SaveState();
    board.reset();
  } else {
    config.encoder.kind = row.kind.kind;
    config.encoder.periods = row.kind.periods;
  }
  board = std::make_unique<sim::Board>(config);
  row.inject(*board);
  board->PowerOn();
  sysfw::ST_ERROR_FIFO e{};
  if (row.code == 0) {
    // The probe finds nothing and the set names no encoder: the drive starts without one.
    ASSERT_TRUE(board->RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0; },
                                sim::Seconds(25), sim::Ms(10)));
    EXPECT_FALSE(Reported(&e));
    EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 0);
    return;
  }
  ASSERT_TRUE(board->RunUntil([&e] { return Reported(&e); }, sim::Seconds(20), sim::Ms(10)));
  EXPECT_EQ(e.ulInfo1, row.code);
  EXPECT_EQ(e.ulInfo2, 10u);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 0);
}

void Endat(sim::EndatFault f, sim::Board& b) { b.SetEndatFault(f, "fault"); }
void Hiperface(sim::HiperfaceFault f, sim::Board& b) { b.SetHiperfaceFault(f, "fault"); }

using std::placeholders::_1;
INSTANTIATE_TEST_SUITE_P(Kinds, EncoderInitError,
                         ::testing::Values(InitFaultRow{"EndatParameterCrc", kEndatKind, false,
                                                        std::bind(Endat, sim::EndatFault::CrcAlways, _1), 2},
                                           InitFaultRow{"EndatWrongEcho", kEndatKind, false,
                                                        std::bind(Endat, sim::EndatFault::WrongEcho, _1), 5},
                                           InitFaultRow{"EndatNoAnswer", kEndatKind, false,
                                                        std::bind(Endat, sim::EndatFault::NoAnswer, _1), 1},
                                           InitFaultRow{"HiperfaceSilence", kHiperfaceKind, false,
                                                        std::bind(Hiperface, sim::HiperfaceFault::Silence, _1), 1},
                                           InitFaultRow{"FactoryNewNoEncoderAnswers", kEndatKind, true,
                                                        std::bind(Endat, sim::EndatFault::NoAnswer, _1), 0}),
                         [](const ::testing::TestParamInfo<InitFaultRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board_drive
