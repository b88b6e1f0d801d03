// Speed control on the whole board: the cascade closed on the plant.
#include <cmath>
#include <cstdio>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Encoder/src/Geber.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

TEST_F(DriveBoard, Smoke) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(ctlfw::uwService, 0);
  EXPECT_EQ(ctlfw::stGlobDat.uwPoweron, 1);
  EXPECT_EQ(ctlfw::stGlobDat.uwFloatFlag, 0);
  for (int i = 0; i < ctlfw::ErrorFifo.uwWrCnt; ++i)
    std::printf("err %u/%d class %u info %d\n", ctlfw::ErrorFifo.List[i].uwModul, ctlfw::ErrorFifo.List[i].slCode,
                ctlfw::ErrorFifo.List[i].uwClass, ctlfw::ErrorFifo.List[i].slInfo1);
  std::printf("udc %u adp %u isqnenn %u\n", ctlfw::stSysMst.uwDcVolt, ctlfw::stSysMst.uwDcAdp, ctlfw::stSysMst.uwIsqNenn);
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(25000000);
  for (int i = 0; i < 20; ++i) {
    Run(0.01);
    std::printf("t %d rpm %.1f nist %d msoll %d iq %d mbeg %d/%d\n", i, PlantRpm(), ctlfw::stGlobDat.slNist[0],
                ctlfw::SysDzr[0].Out.MSoll, ctlfw::SysMst[0].Out.IqIst, ctlfw::SysMBeg[0].Out.MBegP,
                ctlfw::SysMBeg[0].Out.MBegN);
  }
}

}  // namespace
}  // namespace board_drive
namespace board_drive {
namespace {
TEST_F(DriveBoard, EncoderScale) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  board->plant.HoldSpeed(true, 2 * M_PI * 1000.0 / 60.0);
  for (int i = 0; i < 5; ++i) {
    Run(0.01);
    std::printf("rpm %.1f nist %d diw %d kdiw %d latch %u cnt %u sum %d mask %u\n", PlantRpm(), ctlfw::stGlobDat.slNist[0],
                ctlfw::stEncBaseData_X130.slDiw, ctlfw::stEncBaseData_X130.slKdiw, ctlfw::ulQepCntLatch,
                board->stm->tim5.Counter(), ctlfw::stDrehzahl.slFiltOut[0], ctlfw::stDrehzahl.uwFiltMask);
    for (int k = 0; k < 6; ++k) std::printf(" %d", ctlfw::stDrehzahl.slDiwFilt[k][0]);
    std::printf("\n");
  }
}
}  // namespace
}  // namespace board_drive
