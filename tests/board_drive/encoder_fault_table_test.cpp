// The absolute encoders' line faults through the monitoring (P-0-0005 bit 0)
// on the whole board, one row per kind and fault injected at the encoder:
// what reaches the error FIFO (module 5, code 6, an error, the info), or
// that the drive runs on (one bad CRC with the sin/cos tracks: the position
// extrapolated); the encoder fault sets Q_ENC_ERR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "Encoder/HwDrv/src/Ssi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

struct FaultRow {
  const char* name;
  EncoderKindRow kind;
  std::function<void(sim::Board&)> inject;
  SGN32 info;  // the report's info; 0: no report, the drive runs on
};
void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.name; }

class EncoderFaultTable : public AbsEncoderBoard, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(EncoderFaultTable, TheMonitoringReportsTheFault) {
  const FaultRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(BootKind(row.kind, 0.4));
  Run(0.02);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  row.inject(*board);
  Run(0.02);
  if (row.info == 0) {
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
    EXPECT_LE(std::abs(CommutationError()), 4);
    return;
  }
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ(e.uwModul, ctlfw::AW1);
  EXPECT_EQ(e.slCode, 6);
  EXPECT_EQ(e.uwClass, ERROR_AW_MODUL);
  EXPECT_EQ(e.slInfo1, row.info);
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
  // The frames go on: the SSI position is still the encoder's.
  if (row.kind.kind == sim::EncoderKind::Ssi) { EXPECT_EQ(ctlfw::stSsi.udEnPos, board->ssi->Position(board->Now())); }
}

void Endat(sim::EndatFault f, sim::Board& b) { b.SetEndatFault(f, "fault"); }
void Ssi(sim::SsiFault f, sim::Board& b) { b.SetSsiFault(f, "fault"); }

using std::placeholders::_1;
INSTANTIATE_TEST_SUITE_P(
    Kinds, EncoderFaultTable,
    ::testing::Values(
        FaultRow{"EndatOneBadCrc", kEndatKind, std::bind(Endat, sim::EndatFault::CrcOnce, _1), 0},
        FaultRow{"EndatErrorBit", kEndatKind, std::bind(Endat, sim::EndatFault::ErrorBit, _1), 3},
        FaultRow{"EndatDigitalOneBadCrc", kEndatDigitalKind, std::bind(Endat, sim::EndatFault::CrcOnce, _1), 2},
        FaultRow{"EndatDigitalErrorBit", kEndatDigitalKind, std::bind(Endat, sim::EndatFault::ErrorBit, _1), 3},
        FaultRow{"SsiParity", kSsiKind, std::bind(Ssi, sim::SsiFault::Parity, _1), 2},
        FaultRow{"SsiS2", kSsiKind, std::bind(Ssi, sim::SsiFault::S2, _1), 3}),
    [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board_drive
