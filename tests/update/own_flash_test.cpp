// The Service module's downloads into sysfw's own serial flash (jobs 6, 7
// and 8 from a module of the board): the program slots chosen by label and
// name, the header written behind the image, the refusals and their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"
#include "tests/drivers/drv_board.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

class OwnFlash : public update_test::UpdateBoard {
 protected:
  const SerialNorFlash& chip() { return board->link->sysFlash; }

  int Service(std::int16_t job, std::int16_t attr, const Bytes& payload) {
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, attr);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    const DbAnswer a = client->Request("Service", m, 60000);
    EXPECT_TRUE(a.answered);
    return a.code;
  }
  int Announce(std::uint16_t label, const std::string& name, std::uint32_t len, std::uint16_t sum = 0) {
    sysfw::ST_SET_DOWNLOAD st{};
    st.uwController = 1;
    st.uwProgramLabel = label;
    st.uwChecksum = sum;
    st.ulLen = len;
    st.ulEntryPoint = 0x8000'A000u;
    // Up to the whole field, zero-padded (the record is zeroed): a name of 32 characters has no terminator.
    std::memcpy(st.cName, name.data(), std::min(name.size(), sizeof st.cName));
    Bytes p(sizeof st);
    std::memcpy(p.data(), &st, sizeof st);
    return Service(sysfw::SERVICE_SET_DOWNLOAD, 0, p);
  }
  int Block(std::int16_t nr, const Bytes& data) {
    Bytes p = {1, 0, 0, 0};
    p.insert(p.end(), data.begin(), data.end());
    return Service(sysfw::SERVICE_DOWNLOAD, nr, p);
  }
  int Clear(std::uint16_t label, const std::string& name) {
    Bytes p(36, 0);
    p[0] = 1;
    p[2] = static_cast<std::uint8_t>(label);
    std::memcpy(p.data() + 4, name.data(), std::min<std::size_t>(name.size(), 32));
    return Service(sysfw::SERVICE_CLR_PROGRAM, 0, p);
  }
  // A whole download in blocks of `block` bytes: the answers.
  std::vector<int> Download(std::uint16_t label, const std::string& name, const Bytes& image, std::size_t block,
                            std::uint16_t sum = 0) {
    std::vector<int> r{Announce(label, name, static_cast<std::uint32_t>(image.size()), sum)};
    for (std::size_t at = 0, nr = 1; r.back() == 0 && at < image.size(); at += block, ++nr) {
      const std::size_t n = std::min(block, image.size() - at);
      const auto from = image.begin() + static_cast<std::ptrdiff_t>(at);
      r.push_back(Block(static_cast<std::int16_t>(at + n == image.size() ? 0 : nr),
                        Bytes(from, from + static_cast<std::ptrdiff_t>(n))));
    }
    return r;
  }
  sysfw::FLASH_FILE_HEADER Header(std::size_t slot) {
    sysfw::FLASH_FILE_HEADER h;
    std::memcpy(&h, chip().Bytes().data() + sysfw::stFlash[slot].ulStartAddress, sizeof h);
    return h;
  }
  bool Holds(std::size_t slot, const Bytes& image) {
    const auto at = chip().Bytes().begin() + static_cast<std::ptrdiff_t>(sysfw::stFlash[slot].ulStartAddress + 64);
    return std::equal(image.begin(), image.end(), at);
  }
  static Bytes Image(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    return b;
  }
  static std::uint16_t Sum(const Bytes& b) {
    std::uint16_t s = 0;
    for (std::uint8_t x : b) s = static_cast<std::uint16_t>(s + x);
    return s;
  }
  bool LinkRuns() {
    return board->RunUntil(
        [] {
          return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0;
        },
        Seconds(2));
  }
};

TEST_F(OwnFlash, TheFirmwareGoesIntoSlotOneBehindItsHeader) {
  const Bytes image = Image(70000, 1);
  EXPECT_EQ(Download(1, "Firmware_P1.bin", image, 32768, Sum(image)), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(Holds(1, image));
  const sysfw::FLASH_FILE_HEADER h = Header(1);
  EXPECT_EQ(h.ulSign, 0x12345610u);
  EXPECT_EQ(h.ulVersion, 0x10000u);
  EXPECT_EQ(h.ulCheckSum, Sum(image));
  EXPECT_EQ(h.ulDestAddress, 0x8000'A000u);
  EXPECT_EQ(h.ulFileLength, image.size());
  EXPECT_STREQ(h.cName, "Firmware_P1.bin");
  for (std::uint8_t b : h.ubReserve) EXPECT_EQ(b, 0xFF);
  // The whole slot was erased (a 64 KB block each), and protected again.
  EXPECT_EQ(chip().blockErases, 23u);
  EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord()) << "the control processor kept its program";
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
}

// The other labels share slots 2 and 3, found by name or taken free; a
// cleared slot is free again.
TEST_F(OwnFlash, SlotsAreChosenByNameOrTakenFree) {
  const Bytes a = Image(5000, 2), b = Image(300, 3), a2 = Image(4000, 4), c = Image(100, 5);
  EXPECT_EQ(Download(2, "A", a, 2000), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(Holds(2, a));
  EXPECT_EQ(Header(2).ulSign, 0x12345611u);
  EXPECT_EQ(Download(3, "B", b, 2000), (std::vector<int>{0, 0}));
  EXPECT_TRUE(Holds(3, b));
  EXPECT_EQ(Header(3).ulSign, 0x12345612u);
  // The same name again: its slot is erased and reused.
  EXPECT_EQ(Download(6, "A", a2, 4000), (std::vector<int>{0, 0}));
  EXPECT_TRUE(Holds(2, a2));
  EXPECT_EQ(chip().Bytes()[sysfw::stFlash[2].ulStartAddress + 64 + 4000], 0xFF) << "the old image is gone";
  EXPECT_EQ(Header(2).ulSign, 0x12345606u);
  // Both slots hold other names: no slot.
  EXPECT_EQ(Download(4, "C", c, 100), (std::vector<int>{-10}));
  // Job 8 erases A's slot; C then takes it.
  EXPECT_EQ(Clear(2, "A"), 0);
  EXPECT_EQ(Header(2).ulSign, 0xFFFFFFFFu);
  EXPECT_TRUE(Holds(3, b));
  EXPECT_EQ(Download(5, "C", c, 100), (std::vector<int>{0, 0}));
  EXPECT_TRUE(Holds(2, c));
  EXPECT_EQ(Header(2).ulSign, 0x12345615u);
  EXPECT_TRUE(LinkRuns());
}

// Refusals: the code of the job that met it; nothing of a refused image
// gets a header, and the link runs again after each.
TEST_F(OwnFlash, RefusalsAndTheirCodes) {
  const Bytes image = Image(600, 6);
  struct Case {
    const char* what;
    std::uint16_t label;
    std::uint32_t len;  // announced
    std::vector<std::pair<std::int16_t, Bytes>> blocks;
    std::uint16_t sum;
    std::vector<int> answers;
  } cases[] = {
      {"slot 1 one byte too small", 1, 1507264, {}, 0, {-10}},
      {"slot 2 one byte too small", 2, 131008, {}, 0, {-10}},
      {"label outside 1..6", 7, 600, {}, 0, {-18}},
      {"block out of sequence", 2, 600, {{1, Bytes(200)}, {2, Bytes(200)}, {4, Bytes(200)}}, 0, {0, 0, 0, -17}},
      {"more than announced", 2, 300, {{0, image}}, 0, {0, -15}},
      {"less than announced", 2, 700, {{0, image}}, 0, {0, -15}},
      {"sum differs", 2, 600, {{0, image}}, static_cast<std::uint16_t>(Sum(image) + 1), {0, -14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> r{Announce(c.label, "X", c.len, c.sum)};
    for (const auto& [nr, data] : c.blocks) r.push_back(Block(nr, data));
    EXPECT_EQ(r, c.answers);
    EXPECT_EQ(Header(2).ulSign, 0xFFFFFFFFu) << "no header";
    EXPECT_EQ(Header(1).ulSign, 0xFFFFFFFFu);
    EXPECT_EQ(Block(0, image), sysfw::SERVICE_ERR_DOWNLOAD_NO_INIT) << "the download has ended";
    EXPECT_TRUE(LinkRuns());
    EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors);
  }
  // An announced sum of 0: the computed one is recorded.
  EXPECT_EQ(Download(2, "X", image, 600), (std::vector<int>{0, 0}));
  EXPECT_EQ(Header(2).ulCheckSum, Sum(image));
}

// The chip's failures: another chip refuses the start before anything is
// erased, the error bit fails the programming; each reported with its place.
TEST_F(OwnFlash, ChipFailuresAreReportedWithTheirPlace) {
  const Bytes image = Image(600, 7);
  board->link->sysFlash.id = 0x1F48'0100u;
  EXPECT_EQ(Announce(2, "X", 600), -10);
  EXPECT_EQ(chip().blockErases, 0u);
  board->link->sysFlash.id = SerialNorFlash::kJedecId;
  board->link->sysFlash.failProgramAt = 2;
  EXPECT_EQ(Download(2, "X", image, 600), (std::vector<int>{0, -40}));
  EXPECT_EQ(Header(2).ulSign, 0xFFFFFFFFu);
  board->link->sysFlash.failEraseAt = chip().blockErases + 1;
  EXPECT_EQ(Announce(2, "X", 600), -4);
  board->RunFor(Ms(50));
  std::vector<sysfw::ST_ERROR_FIFO> d(40);
  d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
  std::vector<std::array<std::int32_t, 4>> reports;
  for (const auto& e : d)
    if (e.ulModulNr == sysfw::DOWNLOAD_ERR_SOURCE && e.ulErrorCode == sysfw::DOWNLOAD_ERR_CODE)
      reports.push_back(
          {std::int32_t(e.ulInfo1), std::int32_t(e.ulInfo2), std::int32_t(e.ulInfo3), std::int16_t(e.ulAddress)});
  EXPECT_EQ(reports, (std::vector<std::array<std::int32_t, 4>>{{127, 0, 1, -10}, {129, 0, 1, -40}}));
  EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 127u);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, -4);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(chip().ProtectedSectors(), SerialNorFlash::kSectors);
}

}  // namespace
}  // namespace sim
