// SystemIo against a scripted control processor on the link: the power
// request bit in the real-time control block, acknowledged (or not) in the
// status word; the DC jobs reversing each other; the inverter on withdrawn
// after its time limit or by an inverter off.
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SystemIo.h"
#include "common/SpiLink.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using drv_test::DrvBoard;
using drv_test::DrvConfig;

struct IoBoard : DrvBoard {
  IoBoard() : DrvBoard(Cfg()) {}
  static DrvConfig Cfg() {
    DrvConfig dc;
    dc.scriptedSlave = true;
    return dc;
  }
  UNS32& State() { return slave->stat[SPI_BLOCK_RT].unStat.stRt.ulState; }
  UNS32 Control() const { return slave->ctrl[SPI_BLOCK_RT].unCtrl.stRt.ulControl; }
  bool Requested() const { return (Control() & CMD_RF) != 0; }
  // Posts a SystemIo job from the client task; the answer is collected by Collect.
  void Send(SGN16 job, UNS16 messageNr = 1, SGN16 attr = 0, UNS32 client = 0) {
    ASSERT_TRUE(client_->Call([&] {
      UNS08 err = 0;
      auto* p = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &err));
      ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemIo");
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), e->ulModulNumber, client ? client : client_->Box(),
                      messageNr, 8, job, attr);
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
    }));
  }
  // Answers that arrived in the client's box: (job, message number, attribute).
  std::vector<std::tuple<SGN16, UNS16, SGN16>> Collect() {
    std::vector<std::tuple<SGN16, UNS16, SGN16>> v;
    client_->Call([&] {
      while (void* p = OSQAccept(QDX_ClientToBox(client_->Box()))) {
        auto* m = static_cast<ST_MESSAGE_DEFAULT*>(p);
        v.emplace_back(m->stJob.swJob, m->stKopf.uwMessageNr, m->stJob.swAttribut);
        UNS08 err = 0;
        QDX_MemFree(p, &err);
      }
    });
    return v;
  }
  sim::SysfwClient* client_ = client.get();
};

using Answers = std::vector<std::tuple<SGN16, UNS16, SGN16>>;

TEST(SystemIo, InverterOnAndOffAgainstTheStatusWord) {
  IoBoard b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil([] { return (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) != 0; }, sim::Seconds(5)));
  // The start-up record of the event history is written.
  ASSERT_TRUE(b.RunUntil([] { return DiagHistoryIdle(); }, sim::Seconds(5)));
  const SGN16 before[2] = {b.InUse(0), b.InUse(1)};
  // Acknowledged after 30 ms.
  b.Send(SYS_INVERTER_ON);
  b.RunFor(sim::Ms(30));
  EXPECT_TRUE(b.Requested());
  EXPECT_TRUE(b.Collect().empty());
  b.State() |= Q_RF;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_ON, 1, 0}}));
  // Already acknowledged: answered at the first check.
  b.Send(SYS_INVERTER_ON, 2);
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_ON, 2, 0}}));
  // Off: the request drops, then the acknowledgement.
  b.Send(SYS_INVERTER_OFF, 3);
  b.RunFor(sim::Ms(10));
  EXPECT_FALSE(b.Requested());
  EXPECT_TRUE(b.Collect().empty());
  b.State() &= ~Q_RF;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_OFF, 3, 0}}));
  // An error of the control processor ends the on-job, the request withdrawn.
  b.Send(SYS_INVERTER_ON, 4);
  b.RunFor(sim::Ms(10));
  b.State() |= Q_ERROR;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_ON, 4, -13}}));
  EXPECT_FALSE(b.Requested());
  b.State() &= ~Q_ERROR;
  // Brake fault while the acknowledgement stays: off ends with -5, the bit stays cleared.
  b.Send(SYS_INVERTER_ON, 5);
  b.RunFor(sim::Ms(5));
  b.State() |= Q_RF;
  b.RunFor(sim::Ms(5));
  b.Collect();
  b.Send(SYS_INVERTER_OFF, 6);
  b.RunFor(sim::Ms(20));
  EXPECT_TRUE(b.Collect().empty());
  b.State() |= Q_BRAKE_ERR;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_OFF, 6, -5}}));
  EXPECT_FALSE(b.Requested());
  b.State() = 0;
  // Other jobs, and Init.
  b.Send(1, 7);
  b.Send(MODUL_INIT, 8);
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{1, 7, -4}, {MODUL_INIT, 8, 0}}));
  EXPECT_EQ(b.InUse(0), before[0]);
  EXPECT_EQ(b.InUse(1), before[1]);
}

TEST(SystemIo, AnUnansweredInverterOnIsWithdrawnAfterItsLimitOrByAnOff) {
  IoBoard b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil([] { return (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) != 0; }, sim::Seconds(5)));
  // Silence: after the limit (above ctlfw's 15 s run-up time-out) -13, the request withdrawn.
  EXPECT_GT(stSystIo.ulRfTimeoutMs, 15000u);
  stSystIo.ulRfTimeoutMs = 300;
  b.Send(SYS_INVERTER_ON, 1);
  b.RunFor(sim::Ms(250));
  EXPECT_TRUE(b.Requested());
  EXPECT_TRUE(b.Collect().empty());
  b.RunFor(sim::Ms(100));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_ON, 1, -13}}));
  EXPECT_FALSE(b.Requested());
  // An inverter off while the on waits (another message number): the on ends with -13, the off runs.
  stSystIo.ulRfTimeoutMs = SYSIO_RF_TIMEOUT_MS;
  b.Send(SYS_INVERTER_ON, 2);
  b.RunFor(sim::Ms(50));
  EXPECT_TRUE(b.Requested());
  b.Send(SYS_INVERTER_OFF, 3);
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_INVERTER_ON, 2, -13}, {SYS_INVERTER_OFF, 3, 0}}));
  EXPECT_FALSE(b.Requested());
  // A late acknowledgement finds no request.
  b.State() |= Q_RF;
  b.RunFor(sim::Ms(10));
  EXPECT_FALSE(b.Requested());
  EXPECT_EQ(stSystIo.ulOnWithdrawn, 2u);
}

TEST(SystemIo, DcJobsReverseEachOtherForTheSameClient) {
  IoBoard b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil([] { return (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) != 0; }, sim::Seconds(5)));
  // DC on, then DC off of the same client and message number: one answer, for DC off.
  b.Send(SYS_DC_ON, 9);
  b.RunFor(sim::Ms(10));
  EXPECT_TRUE(b.Requested());
  b.Send(SYS_DC_OFF, 9);
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_DC_OFF, 9, 0}}));
  EXPECT_FALSE(b.Requested());
  // DC off from another client while DC on waits: -1, DC on goes on.
  b.Send(SYS_DC_ON, 10);
  b.RunFor(sim::Ms(10));
  UNS32 otherBox = 0;
  void* otherQueue[4];
  b.client->Call([&] { otherBox = QDX_BoxToClient(OSQCreate(otherQueue, 4)); });
  b.Send(SYS_DC_OFF, 10, 0, otherBox);
  b.RunFor(sim::Ms(10));
  SGN16 otherAnswer = 0;
  b.client->Call([&] {
    auto* m = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(QDX_ClientToBox(otherBox)));
    if (m) otherAnswer = m->stJob.swAttribut;
    UNS08 err = 0;
    if (m) QDX_MemFree(m, &err);
  });
  EXPECT_EQ(otherAnswer, MODUL_BESETZT);
  EXPECT_TRUE(b.Requested());
  b.State() |= Q_UE;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_DC_ON, 10, 0}}));
  // DC on with an error: -16, the bit withdrawn.
  b.State() = 0;
  b.Send(SYS_DC_OFF, 11);
  b.RunFor(sim::Ms(10));
  b.Collect();
  b.Send(SYS_DC_ON, 12);
  b.RunFor(sim::Ms(10));
  b.State() |= Q_ERROR;
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(b.Collect(), (Answers{{SYS_DC_ON, 12, -16}}));
  EXPECT_FALSE(b.Requested());
}

}  // namespace
