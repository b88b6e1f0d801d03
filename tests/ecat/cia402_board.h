// A configured CoE drive with its control processor: the default set and
// the fieldbus as the controller enable's source written once into a
// factory-new board (and stored, as a CoE tool does), every test powering
// on from a copy of that state folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/System/Modules/Diagnostic.h"
#include "common/ErrorSources.h"
#include "sim/board/inject.h"
#include "sim/parts/encoder_ssi.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "tests/ecat/coe_sdo.h"

// A 32-bit process data word, little-endian at byte `at` of a PDO image.
inline std::int32_t Get(const std::vector<std::uint8_t>& v, std::size_t at) {
  std::uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x |= static_cast<std::uint32_t>(v[at + i]) << (8 * i);
  return static_cast<std::int32_t>(x);
}
inline void Put(std::vector<std::uint8_t>& v, std::size_t at, std::int32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
}

class Cia402Board : public ::testing::Test {
 protected:
  static sim::BoardConfig Config(const std::filesystem::path& dir) {
    sim::BoardConfig c;
    c.stateDir = dir.string();
    c.identity.busType = 2;
    c.busOption = true;
    c.encoder.kind = s_encoder;
    c.endatMultiBits = s_endatMultiBits;
    if (s_encoder == sim::EncoderKind::Ssi) c.encoder.periods = static_cast<int>(sim::SsiEncoder::kPeriods);
    return c;
  }
  static void SetUpTestSuite() { WriteState(sim::EncoderKind::Resolver); }
  // The suite's stored state, on a board with this motor encoder (an EnDat
  // one telling apart 2^endatMultiBits turns).
  static void WriteState(sim::EncoderKind encoder, int endatMultiBits = sim::BoardConfig{}.endatMultiBits) {
    namespace fs = std::filesystem;
    s_encoder = encoder;
    s_endatMultiBits = endatMultiBits;
    s_state = fs::temp_directory_path() / ("cia402_state_" + std::to_string(::getpid()));
    fs::remove_all(s_state);
    {
      auto board = std::make_unique<sim::Board>(Config(s_state));
      auto client = std::make_unique<sim::SysfwClient>(*board);
      sim::DefaultSetWriter writer(*board, *client);
      // The profile moves' feed-forward takes the load model's inertia: as a
      // commissioned drive has it, the plant's (the default set starts it
      // away from it, for the identification to find).
      writer.over = {{32768 + 1456, 383000, "inertia of the load model as identified"}};
      board->PowerOn();
      writer.Start();
      s_written = writer.Finish() && writer.restarted() && writer.refused().empty();
      // The controller enable from the fieldbus (P-0-0028 = 5) and the
      // maximum torque 0x6072 (P-0-1496) at the set's limits, stored.
      s_written = s_written && client->Write(32768 + 28, 5, 2).code == 0 &&
                  client->Write(32768 + 1496, 2200, 2).code == 0 && client->Job(17).code == 0;
      board->SaveState();
      client.reset();
    }
    sim::RestoreImage("sysfw");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(s_state); }

  void SetUp() override {
    namespace fs = std::filesystem;
    ASSERT_TRUE(s_written) << "the default set was not written";
    dir = fs::temp_directory_path() / ("cia402_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::copy(s_state, dir, fs::copy_options::recursive);
    bench = std::make_unique<CoeBench>(Config(dir));
    ASSERT_TRUE(bench->Start());
  }
  void TearDown() override {
    bench.reset();
    sim::RestoreImage("sysfw");
    std::filesystem::remove_all(dir);
  }

  // PreOp to Op with the process data {0x6040, 0x6060} out and {0x6041,
  // 0x6061} in (3 bytes each way), the master cycling every 1 ms.
  bool ToOp() {
    SdoClient& s = bench->sdo;
    for (const auto& [pdo, a, b] : {std::tuple{0x1600, 0x60400010u, 0x60600008u}, {0x1A00, 0x60410010u, 0x60610008u}}) {
      const auto index = static_cast<std::uint16_t>(pdo);
      if (s.DownloadU32(index, 0, 0, 1) != 0 || s.DownloadU32(index, 1, a) != 0 || s.DownloadU32(index, 2, b) != 0 ||
          s.DownloadU32(index, 0, 2, 1) != 0)
        return false;
    }
    if (bench->ToSafeOp(3, 3) != 4) return false;
    bench->master->Wr16(0x0120, 8);
    return bench->CycleUntil(8, sim::Seconds(4), Out()) == 8;
  }
  // PreOp to Op with the drive's default process data: out 0x6040, 0x6060,
  // 0x60FF, 0x60B1, 0x607A, 0x6071, 0x60B2 (19 bytes); in 0x6041, 0x6061,
  // 0x606C, 0x6064, 0x6077, 0x60BA, 0x60BB, 0x60F4 (25 bytes).
  bool ToOpDefault() {
    pdo.assign(19, 0);
    if (bench->ToSafeOp(19, 25) != 4) return false;
    bench->master->Wr16(0x0120, 8);
    return bench->CycleUntil(8, sim::Seconds(4), Out()) == 8;
  }
  // The outputs of one cycle: the controlword and the mode in front of the
  // set-points in `pdo`.
  std::vector<std::uint8_t> Out() const {
    std::vector<std::uint8_t> o = pdo;
    o[0] = static_cast<std::uint8_t>(controlword);
    o[1] = static_cast<std::uint8_t>(controlword >> 8);
    o[2] = static_cast<std::uint8_t>(mode);
    return o;
  }
  std::vector<std::uint8_t> pdo = std::vector<std::uint8_t>(3, 0);
  // The statusword and the mode display as the master's last cycle read them.
  std::uint16_t PdoStatus() const {
    const auto& in = bench->master->inputs;
    return in.size() >= 2 ? static_cast<std::uint16_t>(in[0] | in[1] << 8) : 0xFFFF;
  }
  // Cycles until the statusword under `mask` reads `value` (or the time is over).
  bool CycleUntilStatus(std::uint16_t mask, std::uint16_t value, sim::Time timeout = sim::Ms(500)) {
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      bench->master->Cycle(Out());
      if ((PdoStatus() & mask) == value) return true;
      bench->RunFor(sim::Ms(1));
    }
    return false;
  }
  // Cycles until the statusword under 0x6F reads `state`; the states seen on the way.
  std::vector<std::uint16_t> Path(std::uint16_t state, sim::Time timeout = sim::Seconds(1)) {
    std::vector<std::uint16_t> seen;
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      bench->master->Cycle(Out());
      const std::uint16_t st = PdoStatus() & sysfw::STM402_MASK;
      if (seen.empty() || seen.back() != st) seen.push_back(st);
      if (st == state) break;
      bench->RunFor(sim::Ms(1));
    }
    return seen;
  }
  // An SDO exchange in Op: the master goes on cycling the process data every
  // 1 ms while it waits for the answer, as a real master does.
  template <class F>
  auto Cycling(F&& sdo) {
    const auto keep = bench->master->wait;
    bench->master->wait = [this, keep](sim::Time t) {
      // The cycle that is due comes first: the master never leaves a
      // millisecond without one.
      for (sim::Time d = 0; d < t; d += sim::Ms(1)) {
        bench->master->Cycle(Out());
        keep(sim::Ms(1));
      }
    };
    auto r = sdo(bench->sdo);
    bench->master->wait = keep;
    return r;
  }
  // Cycles for a time with the controlword as it is.
  void Hold(sim::Time span) { Path(0xFFFF, span); }
  std::uint16_t controlword = 0;
  std::int8_t mode = 0;
  std::uint16_t last = 0x40;  // the power state a table's row starts in

  static bool Ready() { return (sysfw::SGraphStatus() & 1u) != 0; }
  // The infos of the fieldbus's current errors with one code, oldest first.
  static std::vector<std::array<std::uint32_t, 3>> BusErrors(std::uint32_t code) {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    std::vector<std::array<std::uint32_t, 3>> v;
    for (const sysfw::ST_ERROR_FIFO& e : d)
      if (e.ulModulNr == ERR_SRC_BUS && e.ulErrorCode == code) v.push_back({e.ulInfo1, e.ulInfo2, e.ulInfo3});
    return v;
  }
  static std::uint16_t Status() { return sysfw::stStm402Modul.stStm402.uwStmState; }

  static inline std::filesystem::path s_state;
  static inline sim::EncoderKind s_encoder = sim::EncoderKind::Resolver;
  static inline int s_endatMultiBits = sim::BoardConfig{}.endatMultiBits;
  static inline bool s_written = false;
  std::filesystem::path dir;
  std::unique_ptr<CoeBench> bench;
};
