// The serial gateway against a tool on the UART "USBIO": a DataBase read
// through it, escaping both ways, the receive errors and refusals -11 to
// -16, every refused job, a late and a long answer, a request without
// answer, and a minute of frames that leaves the pools as they were.
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/DrvSerial.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tests/soak.h"

namespace {

using namespace sysfw;
using drv_test::DrvBoard;
using drv_test::Encode;
using drv_test::SerialTool;

struct GwBoard : DrvBoard {
  GwBoard() { tool = std::make_unique<SerialTool>(board->netx->usbio); }
  ~GwBoard() { tool.reset(); }
  // Up to the gateway's Init (the USB line is looked at there), then the rest of the start.
  bool Up() {
    board->PowerOn();
    if (slave) {
      board->link->ctlPeer = slave.get();
      if (!slaveStarted) slave->Start();
      slaveStarted = true;
    }
    if (!board->RunUntil([] { return stExtBusModul.stModul.boModulInit != 0; }, sim::Seconds(5), sim::Ms(1))) {
      return false;
    }
    tInit = board->Now();
    usbAtInit = board->netx->hifPio.Out(1);
    return board->RunUntil([] { return sysfw::uwStart == 3; }, sim::Seconds(10), sim::Ms(1));
  }
  sim::Time tInit = 0;
  std::uint32_t usbAtInit = 0;
  // Sends one frame and runs until a reply has come (or the time is up).
  const drv_test::ToolFrame* Exchange(const std::vector<std::uint8_t>& frame, sim::Time timeout = sim::Seconds(10)) {
    const std::size_t n = tool->frames.size();
    tool->Send(frame);
    if (!RunUntil([&] { return tool->frames.size() > n; }, timeout)) return nullptr;
    return &tool->frames.back();
  }
  std::unique_ptr<SerialTool> tool;
};

// A request body: head with the tool's client and message number, job, attribute, payload.
std::vector<std::uint8_t> Body(std::uint32_t server, std::int16_t job, std::vector<std::uint8_t> payload = {},
                               std::int16_t attr = 0, std::uint32_t client = 0x1234, std::uint16_t nr = 5) {
  auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, attr, nr);
  drv_test::Put(m, 4, server, 4);
  drv_test::Put(m, 8, client, 4);
  std::copy(payload.begin(), payload.end(), m.begin() + 28);
  return m;
}

std::vector<std::uint8_t> S15Payload() {
  std::vector<std::uint8_t> p(12, 0);
  drv_test::Put(p, 4, 15, 4);  // identifier S-0-0015
  drv_test::Put(p, 10, 7, 2);  // element 7: the value
  return p;
}
std::vector<std::uint8_t> ReadS15() { return Body(6, 2, S15Payload()); }

TEST(Gateway, ADataBaseReadWithEscapesBothWays) {
  GwBoard b;
  ASSERT_TRUE(b.Up());
  // The line to the USB bridge goes low 200 ms after Init.
  const std::uint32_t usb = 1u << (PIO_USB_CONNECT - 64);
  EXPECT_EQ(b.usbAtInit & usb, usb);
  if (b.board->Now() < b.tInit + sim::Ms(300)) b.RunFor(b.tInit + sim::Ms(300) - b.board->Now());
  EXPECT_EQ(b.board->netx->hifPio.Out(1) & usb, 0u);
  // S-0-0015 through the DataBase: the answer carries the tool's own client and number.
  const auto* f = b.Exchange(Encode(ReadS15()));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->crcOk);
  EXPECT_EQ(f->Attr(), 0);
  EXPECT_EQ(f->Get(4, 4), 6u);
  EXPECT_EQ(f->Get(8, 4), 0x1234u);
  EXPECT_EQ(f->Get(12, 2), 5u);
  EXPECT_EQ(f->body.size(), f->Get(20, 4) + 20);
  // A header full of bytes 251..255: escaped on the way in and on the way out.
  f = b.Exchange(Encode(Body(6, 2, S15Payload(), 0, 0xFDFCFBFF, 0xFEFD)));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->crcOk);
  EXPECT_EQ(f->Get(8, 4), 0xFDFCFBFFu);
  EXPECT_EQ(f->Get(12, 2), 0xFEFDu);
  // On the wire: only the first byte is 0xFF and only the last 0xFD; 0xFD travels as 0xFB 0x02.
  for (std::size_t i = 1; i + 1 < f->raw.size(); ++i) {
    EXPECT_LT(f->raw[i], 0xFB + 1) << i;
    if (f->raw[i] == 0xFB) { EXPECT_LE(f->raw[i + 1], 4) << i; }
  }
  const std::vector<std::uint8_t> fd{0xFB, 0x02};
  EXPECT_NE(std::search(f->raw.begin(), f->raw.end(), fd.begin(), fd.end()), f->raw.end());
  EXPECT_EQ(stExtBusModul.stCount.ulAnswers, 2u);
}

TEST(Gateway, ReceiveErrorsAndRefusals) {
  GwBoard b;
  ASSERT_TRUE(b.Up());
  // The pools' counts once the factory-new default image is written (its
  // write holds messages until shortly after).
  ASSERT_TRUE(b.RunUntil([] { return stDbUrladen.uwZustand != DTH_URLADEN_RUNNING; }, sim::Seconds(10)));
  b.RunFor(sim::Ms(50));
  const SGN16 inUse[2] = {b.InUse(0), b.InUse(1)};
  auto expectError = [&](const std::vector<std::uint8_t>& frame, SGN16 code, const char* what) {
    SCOPED_TRACE(what);
    const auto* f = b.Exchange(frame);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->crcOk);
    EXPECT_EQ(f->Attr(), code);
    EXPECT_EQ(f->Get(4, 4), 25u);
    EXPECT_EQ(f->Get(20, 4), 17u);
    ASSERT_EQ(f->body.size(), 37u);
    EXPECT_EQ(std::string(f->body.begin() + 28, f->body.end()), "PROT_ERR!");
  };
  auto body = ReadS15();
  auto shortLen = body;
  drv_test::Put(shortLen, 20, 19, 4);
  expectError(Encode(shortLen), EXTBUS_ERR_LEN, "ulLen one too small");
  auto tiny = Body(6, 2);
  drv_test::Put(tiny, 20, 0, 4);
  tiny.resize(20);
  expectError(Encode(tiny), EXTBUS_ERR_LEN, "ulLen below 8");
  expectError(Encode(body, 1), EXTBUS_ERR_CRC, "CRC");
  expectError(Encode(Body(99, 1)), EXTBUS_ERR_NO_MODULE, "no module 99");
  // Every refused job, nothing forwarded.
  const UNS32 forwarded = stExtBusModul.stCount.ulForwarded;
  struct Refused {
    UNS32 modul;
    SGN16 job;
  } refused[] = {{1, 5},  {1, 6},  {1, 7}, {1, 8},  {6, 10}, {5, 1}, {5, 4}, {26, 1}, {26, 2}, {8, 20},  {8, 21},
                 {8, 22}, {31, 4}, {4, 5}, {4, 10}, {4, 13}, {3, 2}, {6, 0}, {6, -1}, {6, -2}, {29, -5}, {12, -3}};
  for (const Refused& r : refused) {
    const std::string what = std::to_string(r.modul) + "/" + std::to_string(r.job);
    expectError(Encode(Body(r.modul, r.job, std::vector<std::uint8_t>(12, 0))), EXTBUS_ERR_REFUSED, what.c_str());
  }
  EXPECT_EQ(stExtBusModul.stCount.ulForwarded, forwarded);
  // Neighbours of the refused jobs are forwarded (BlockTransfer stays reachable).
  for (Refused r : {Refused{1, 4}, Refused{1, 9}, Refused{31, 3}, Refused{4, 4}, Refused{29, 1}}) {
    const auto* f = b.Exchange(Encode(Body(r.modul, r.job, std::vector<std::uint8_t>(12, 0))));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->Get(4, 4), 25u) << r.modul << "/" << r.job;
  }
  // More than 65 999 body and check bytes: -12, then the next frame works (faster line for the size).
  b.board->netx->usbio.Configure(230400);
  std::vector<std::uint8_t> huge = Body(6, 2, std::vector<std::uint8_t>(66100, 0x11));
  expectError(Encode(huge), EXTBUS_ERR_OVERFLOW, "oversize");
  const auto* f = b.Exchange(Encode(ReadS15()));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Attr(), 0);
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(b.InUse(0), inUse[0]);
  EXPECT_EQ(b.InUse(1), inUse[1]);
  EXPECT_EQ(b.board->netx->usbio.overruns, 0u);
}

TEST(Gateway, UnansweredLateLongAndNoAnswerRequests) {
  GwBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_TRUE(b.RunUntil([] { return sysfw::DiagHistoryIdle(); }, sim::Seconds(5)));
  const SGN16 inUse[2] = {b.InUse(0), b.InUse(1)};
  // A module that never answers: its box is one nobody reads (TestGen, 28).
  void* silentQueue[10];
  void* silentBox = nullptr;
  void* testGenBox = nullptr;
  ST_MODUL_DIRECTORY_ENTRY* tg = QDX_GetModulDirEntry(&stModulDirectory, "TestGen");
  b.client->Call([&] {
    silentBox = OSQCreate(silentQueue, 10);
    testGenBox = tg->pvMessageBox;
    tg->pvMessageBox = silentBox;
  });
  stExtBusModul.ulAnswerTimeoutMs = 1000;
  const sim::Time t0 = b.board->Now();
  const auto* f = b.Exchange(Encode(Body(28, 1)));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Attr(), EXTBUS_ERR_NO_ANSWER);
  // The wait is counted in 100 ms ticks from the forwarding: ten ticks are 900 to 1000 ms.
  EXPECT_GE(b.board->Now() - t0, sim::Ms(900));
  // The late answer arrives while the next request is in flight: freed, the right one sent.
  b.client->Call([&] { tg->pvMessageBox = testGenBox; });
  ST_MESSAGE_DEFAULT* late = nullptr;
  b.client->Call([&] { late = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(silentBox)); });
  ASSERT_NE(late, nullptr);
  b.tool->Send(Encode(ReadS15()));
  b.client->Call([&] {
    late->stJob.swAttribut = 0;
    QDX_PostMessage(late->stKopf.ulClientModul, late);
  });
  ASSERT_TRUE(b.RunUntil([&] { return b.tool->frames.size() == 2; }, sim::Seconds(5)));
  EXPECT_EQ(b.tool->frames.back().Get(4, 4), 6u);
  EXPECT_EQ(b.tool->frames.back().Attr(), 0);
  EXPECT_EQ(stExtBusModul.stCount.ulLateAnswers, 1u);
  // No answer wanted: nothing comes back, the next frame is taken at once
  // (a frame is taken only while none waits for the scan: the tool leaves a
  // pause of a scan period, as it would wait for a reply).
  const UNS32 forwarded = stExtBusModul.stCount.ulForwarded;
  b.tool->Send(Encode(Body(6, 2, S15Payload(), MODUL_NO_ANSWER)));
  b.RunFor(sim::Ms(40));
  EXPECT_EQ(stExtBusModul.stCount.ulForwarded, forwarded + 1);
  EXPECT_EQ(stExtBusModul.st_ext_bus.uwMessStatus, 0u);
  f = b.Exchange(Encode(ReadS15()));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Attr(), 0);
  EXPECT_EQ(b.tool->frames.size(), 3u);
  // A long answer (the whole module directory) goes out over many 10 ms calls.
  b.board->netx->usbio.Configure(230400);
  f = b.Exchange(Encode(Body(1, 1)), sim::Seconds(20));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->crcOk);
  EXPECT_EQ(f->Attr(), 0);
  EXPECT_GT(f->raw.size(), 3000u);
  EXPECT_EQ(f->body.size(), f->Get(20, 4) + 20);
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(b.InUse(0), inUse[0]);
  EXPECT_EQ(b.InUse(1), inUse[1]);
}

TEST(Gateway, AMinuteOfFramesLeavesThePoolsAsTheyWere) {
  GwBoard b;
  ASSERT_TRUE(b.Up());
  b.RunFor(sim::Seconds(2));
  const SGN16 inUse[2] = {b.InUse(0), b.InUse(1)};
  const SGN16 peak[2] = {swHeapPeak[0], swHeapPeak[1]};
  // Reads, errors and refusals in turn, one after the other's reply.
  const std::vector<std::vector<std::uint8_t>> frames = {Encode(ReadS15()), Encode(ReadS15(), 3), Encode(Body(31, 4)),
                                                         Encode(Body(99, 1))};
  std::size_t sent = 0;
  const sim::Time end = b.board->Now() + soak::Span(sim::Seconds(60), sim::Seconds(8));
  while (b.board->Now() < end) {
    const std::size_t n = b.tool->frames.size();
    b.tool->Send(frames[sent++ % frames.size()]);
    ASSERT_TRUE(b.RunUntil([&] { return b.tool->frames.size() > n; }, sim::Seconds(2)));
  }
  EXPECT_GT(sent, soak::kFull ? 600u : 80u);
  EXPECT_EQ(b.tool->frames.size(), sent);
  b.RunFor(sim::Ms(50));
  EXPECT_LE(b.InUse(0), inUse[0]);
  EXPECT_LE(b.InUse(1), inUse[1]);
  EXPECT_LE(swHeapPeak[0], peak[0] + 2);
  EXPECT_LE(swHeapPeak[1], peak[1] + 1);
}

TEST(UartDriver, DevicesStatusAndTheResetAfterAReceiveError) {
  GwBoard b;
  ASSERT_TRUE(b.Up());
  ST_HW_IF* hw = &stHwIf[3];
  UNS08 buf[200];
  UNS16 n = 0;
  UNS32 st = 0;
  b.client->Call([&] {
    EXPECT_EQ(hw->pfRdFunc(2, 0, 10, buf, &n, nullptr), -1);
    EXPECT_EQ(hw->pfGetStatus(1, 4, &st), 1);
    EXPECT_EQ(hw->pfGetStatus(1, 3, &st), -1);
    EXPECT_EQ(hw->pfErase(1, nullptr, nullptr), 0);
  });
  EXPECT_EQ(st, 1u);
  // An overrun: the receive FIFO overflows while nobody reads (the gateway's polling paused).
  ST_HW_IF saved = *hw;
  ST_HW_IF quiet = saved;
  quiet.pfRdFunc = [](UNS16, UNS32, UNS32, void*, void* u, PF_HW_CALLBACK) -> SGN32 {
    *static_cast<UNS16*>(u) = 0;
    return 0;
  };
  stExtBusModul.pstHwIf = &quiet;
  b.tool->Send(std::vector<std::uint8_t>(300, 0x41));
  b.RunFor(sim::Ms(300 * 521 / 1000 + 20));
  EXPECT_GT(b.board->netx->usbio.overruns, 0u);
  SGN32 r = 0;
  b.client->Call([&] { r = hw->pfRdFunc(1, 0, 200, buf, &n, nullptr); });
  EXPECT_EQ(r, -0x500B);
  EXPECT_EQ(stDrvSeriVerw.ulResets, 1u);
  // The reset UART works again.
  b.tool->Send({0x42, 0x43});
  b.RunFor(sim::Ms(5));
  b.client->Call([&] { r = hw->pfRdFunc(1, 0, 200, buf, &n, nullptr); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[0], 0x42);
  stExtBusModul.pstHwIf = hw;
}

}  // namespace
