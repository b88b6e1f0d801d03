// The security-memory driver, the Secure module and the identity a board
// carries: raw areas kept in the state folder, bus type and station address
// at start-up, zone-3 reads and writes for the memory monitor.
#include <fstream>

#include "Global/System/Modules/Secure.h"
#include "NetX/NetX5x/Driver/Modules/DrvSecu.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using drv_test::DrvBoard;
using drv_test::DrvConfig;

sim::BoardIdentity Identity(std::uint8_t busType) {
  sim::BoardIdentity id;
  const std::uint8_t mac[6] = {0x00, 0x11, 0xFD, 0xFF, 0x44, 0x55};
  std::memcpy(id.mac, mac, 6);
  id.hardwareVersion[0] = 0x23;
  id.hardwareVersion[1] = 0x01;
  id.busType = busType;
  id.varanLicense = 0x12345678;
  return id;
}

TEST(SecurityDriver, AreasOffsetsAndInversion) {
  DrvConfig dc;
  dc.identity = Identity(0);
  DrvBoard b(dc);
  ASSERT_TRUE(b.Start());
  auto& raw = b.board->netx->secmem.raw;
  raw[0][0] = 0x00;  // reads back as 0xFF
  raw[0][9] = 0x5A;
  struct Row {
    UNS32 off, count;
    SGN32 result;
    SGN16 error;
  } rows[] = {{40, 8, 0, 0},
              {32, 32, 0, 0},
              {96, 2, 0, 0},
              {64, 2, -1, SECU_ERR_READ_RANGE},
              {31, 1, -1, SECU_ERR_READ_RANGE},
              {128, 1, -1, SECU_ERR_READ_RANGE},
              {96, 33, -1, SECU_ERR_COUNT}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.off);
    UNS08 buf[32] = {};
    SGN32 sl = 9;
    ASSERT_TRUE(b.client->Call([&] { sl = stHwIf[1].pfRdFunc(1, r.off, r.count, buf, nullptr, nullptr); }));
    EXPECT_EQ(sl, r.result);
    if (r.result != 0) {
      EXPECT_EQ(stDrvSecuVerw.uwError, r.error);
      continue;
    }
    // The whole area, its first count bytes inverted back.
    const auto& area = raw[r.off < 96 ? 0 : 1];
    for (UNS32 i = 0; i < 32; i++) EXPECT_EQ(buf[i], i < r.count ? UNS08(~area[i]) : area[i]) << i;
  }
  // Writes: only zone 3, the 32 bytes stored inverted.
  UNS08 data[32];
  for (int i = 0; i < 32; i++) data[i] = UNS08(i);
  SGN32 sl = 9;
  ASSERT_TRUE(b.client->Call([&] { sl = stHwIf[1].pfWrFunc(1, 32, 32, data, nullptr, nullptr); }));
  EXPECT_EQ(sl, -1);
  EXPECT_EQ(stDrvSecuVerw.uwError, SECU_ERR_WRITE_RANGE);
  ASSERT_TRUE(b.client->Call([&] { sl = stHwIf[1].pfWrFunc(1, 100, 32, data, nullptr, nullptr); }));
  EXPECT_EQ(sl, 0);
  for (int i = 0; i < 32; i++) EXPECT_EQ(raw[1][i], UNS08(~i));
  // Other devices and the fixed answers.
  UNS16 st[2] = {};
  ASSERT_TRUE(b.client->Call([&] {
    EXPECT_EQ(stHwIf[1].pfRdFunc(2, 96, 2, data, nullptr, nullptr), -1);
    EXPECT_EQ(stHwIf[1].pfGetStatus(2, 4, st), 1);
    EXPECT_EQ(stHwIf[1].pfGetStatus(1, 4, st), -1);
    EXPECT_EQ(stHwIf[1].pfInit(1, nullptr, nullptr), 1);
    EXPECT_EQ(stHwIf[1].pfErase(1, nullptr, nullptr), 0);
  }));
  EXPECT_EQ(st[0], 1u);
  EXPECT_EQ(st[1], 0u);
  // A failed kernel access locks the driver out.
  b.board->netx->secmem.failAccess = true;
  ASSERT_TRUE(b.client->Call([&] {
    EXPECT_EQ(stHwIf[1].pfRdFunc(1, 96, 2, data, nullptr, nullptr), -1);
    EXPECT_EQ(stDrvSecuVerw.uwError, SECU_ERR_KERNEL);
    b.board->netx->secmem.failAccess = false;
    EXPECT_EQ(stHwIf[1].pfLock(1), -1);
  }));
}

TEST(SecureBoard, IdentityAndBusTypeFromTheStoredZones) {
  struct Row {
    std::uint8_t busType, addressSwitch;
    UNS16 wantBus, wantAddress;
  } rows[] = {{2, 0, 2, 0}, {2, 254, 0, 0}, {1, 5, 1, 5}, {7, 0x47, 0, 7}, {3, 255, 3, 63}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.busType) * 1000 + r.addressSwitch);
    drv_test::TempDir dir;
    {
      // The zones come from the state folder, written by an earlier run.
      DrvConfig dc;
      dc.stateDir = dir.path;
      dc.identity = Identity(r.busType);
      DrvBoard first(dc);
      first.board->SaveState();
    }
    DrvConfig dc;
    dc.stateDir = dir.path;
    dc.addressSwitch = r.addressSwitch;
    dc.identity = Identity(0);  // not used: the stored zones win
    DrvBoard b(dc);
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(stApi.uwBusTyp, r.wantBus);
    EXPECT_EQ(stApi.uwAddressSwitch, r.wantAddress);
    UNS08 mac[8];
    std::memcpy(mac, stApi.uwMacAddress, 8);
    const UNS08 want[6] = {0x00, 0x11, 0xFD, 0xFF, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    EXPECT_EQ(stApi.uwHardwareVersion, 0x0123u);
    EXPECT_EQ(stApi.ulVaranLicenseNr, 0x12345678u);
    EXPECT_EQ(stSecuModul.stModul.boModulInit, 1u);
    // The VARAN bus type routes the bus option's signals through the MMIO matrix.
    EXPECT_EQ((b.board->netx->mmio.Cfg(12) & 0xFFu) == 49u, r.wantBus == BUS_TYP_VARAN);
  }
}

TEST(SecureBoard, StoredImageSurvivesAndABadFileIsRefused) {
  drv_test::TempDir dir;
  const std::string file = dir.path + "/security_memory.bin";
  {
    DrvConfig dc;
    dc.stateDir = dir.path;
    dc.identity = Identity(2);
    DrvBoard b(dc);
    b.board->SaveState();
  }
  ASSERT_EQ(std::filesystem::file_size(file), 64u);
  // A truncated image: a clear error, the file left as it is.
  std::filesystem::resize_file(file, 10);
  sim::BoardConfig cfg;
  cfg.stateDir = dir.path;
  cfg.withStm = false;
  sim::Board bad(cfg);
  EXPECT_TRUE(bad.StateRefused()) << "a 10-byte image was taken";
  bool named = false;
  for (const sim::MemoryState& m : bad.Memories())
    named = named || m.message == "security_memory.bin: 10 bytes, a 64-byte device expected";
  EXPECT_TRUE(named);
  EXPECT_EQ(std::filesystem::file_size(file), 10u);
}

std::vector<std::uint8_t> SecuRequest(std::int16_t job, std::uint32_t index, std::uint32_t len,
                                      const std::vector<std::uint8_t>& data = {}) {
  auto m = drv_test::Msg(72, 20 + std::uint32_t(data.size()), job);
  drv_test::Put(m, 32, index, 4);
  drv_test::Put(m, 36, len, 4);
  for (std::size_t i = 0; i < data.size(); ++i) m[40 + i] = data[i];
  return m;
}

TEST(SecureBoard, ZoneThreeReadsAndWrites) {
  DrvConfig dc;
  dc.identity = Identity(2);
  DrvBoard b(dc);
  ASSERT_TRUE(b.Start());
  // Reads from the image: the hardware version at 120, the range checks.
  auto a = b.client->Request("Secure", SecuRequest(SECU_READ, 120, 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.len, 22u);
  EXPECT_EQ(a.message[40], 0x23);
  EXPECT_EQ(a.message[41], 0x01);
  a = b.client->Request("Secure", SecuRequest(SECU_READ, 96, 32));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.message[40 + 26], 2);  // ubConfig1
  for (auto [off, len] : {std::pair{120u, 16u}, {90u, 4u}, {0u, 2u}, {100u, 0u}, {127u, 2u}}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(b.client->Request("Secure", SecuRequest(SECU_READ, off, len)).code, SECU_ERR_RANGE);
  }
  // A write from any module but the DataBase is refused; nothing changes.
  const auto before = b.board->netx->secmem.raw[1];
  EXPECT_EQ(b.client->Request("Secure", SecuRequest(SECU_WRITE, 120, 2, {0x99, 0x98})).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(b.board->netx->secmem.raw[1], before);
  // As the DataBase's monitor: the client answers in the DataBase's place for one job.
  auto asDataBase = [&](const std::vector<std::uint8_t>& req) {
    sim::DbAnswer ans;
    b.client->Call([&] {
      ST_MODUL_DIRECTORY_ENTRY* db = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
      ST_MODUL_DIRECTORY_ENTRY* se = QDX_GetModulDirEntry(&stModulDirectory, "Secure");
      void* dbBox = db->pvMessageBox;
      db->pvMessageBox = QDX_ClientToBox(b.client->Box());
      UNS08 err = 0;
      auto* p = static_cast<UNS08*>(QDX_MemAlloc(UNS32(req.size()), &err));
      std::memcpy(p, req.data(), req.size());
      auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
      h->stKopf.ulServerModul = se->ulModulNumber;
      h->stKopf.ulClientModul = b.client->Box();
      QDX_PostMessage(QDX_BoxToClient(se->pvMessageBox), p);
      auto* r = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(QDX_ClientToBox(b.client->Box()), 1000, &err));
      db->pvMessageBox = dbBox;
      if (r == nullptr) return;
      ans.answered = true;
      ans.code = r->stJob.swAttribut;
      QDX_MemFree(r, &err);
    });
    return ans;
  };
  auto w = asDataBase(SecuRequest(SECU_WRITE, 120, 2, {0x99, 0x98}));
  ASSERT_TRUE(w.answered);
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(b.board->netx->secmem.raw[1][24], UNS08(~0x99));
  EXPECT_EQ(b.board->netx->secmem.raw[1][25], UNS08(~0x98));
  EXPECT_EQ(b.board->netx->secmem.raw[1][26], UNS08(~2));  // the rest of the zone as it was
  a = b.client->Request("Secure", SecuRequest(SECU_READ, 120, 2));
  EXPECT_EQ(a.message[40], 0x99);
  // Range checks of writes: below 96, no bytes, past 128.
  for (auto [off, len] : {std::pair{95u, 2u}, {100u, 0u}, {127u, 2u}})
    EXPECT_EQ(asDataBase(SecuRequest(SECU_WRITE, off, len, {1, 2})).code, SECU_ERR_RANGE) << off;
  // A write the device refuses leaves the image and the device unchanged.
  b.board->netx->secmem.failAccess = true;
  EXPECT_EQ(asDataBase(SecuRequest(SECU_WRITE, 120, 2, {0x11, 0x22})).code, MODUL_ERROR);
  b.board->netx->secmem.failAccess = false;
  a = b.client->Request("Secure", SecuRequest(SECU_READ, 120, 2));
  EXPECT_EQ(a.message[40], 0x99);
  EXPECT_EQ(b.client->Request("Secure", drv_test::Msg(44, 8, 9)).code, MODUL_AUFTRAG_ERR);
}

}  // namespace
