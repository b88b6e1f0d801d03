// The CiA 402 digital outputs and holding brake on a configured CoE drive:
// 0x60FE:1 under the mask 0x60FE:2 drives the binary output pins, the brake
// bit releases the brake when the master drives it (P-0-1350 bit 0), a brake
// output the drive cannot use is reported once until the error reset; the
// fault reset asks the Diagnostic once per edge and takes its answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Global/Kommunikation/Profile/Diagnostic402.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

constexpr std::uint32_t P(std::uint32_t n) { return 32768 + n; }

class Cia402Outputs : public Cia402Board {
 protected:
  bool Has(std::uint32_t code) const {
    for (const auto& d : bench->board->Diagnoses())
      if (d.source == 141 && d.code == code) return true;
    return false;
  }
  // The rising edge of bit 7 by SDO, and the controlword back to 0.
  void FaultReset() {
    bench->sdo.DownloadU32(0x6040, 0, 0x80, 2);
    bench->RunFor(sim::Ms(5));
    bench->sdo.DownloadU32(0x6040, 0, 0x00, 2);
    bench->RunFor(sim::Ms(300));
  }
  std::uint32_t OutputWord() { return static_cast<std::uint32_t>(bench->Client().Read(P(1352)).value) & 0xFFFF; }
};

TEST_F(Cia402Outputs, TheMasksOutputsReachThePins) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  struct Row {
    const char* what;
    std::uint32_t mask, value;
    std::uint32_t word;  // P-0-1352 afterwards
    bool out1, out2, out3;
  } const rows[] = {
      {"output 1", 0x00030000, 0x00010000, 0x1, true, false, false},
      {"output 2", 0x00030000, 0x00020000, 0x2, false, true, false},
      {"both", 0x00030000, 0x00030000, 0x3, true, true, false},
      {"output 3 only in the mask: 2 keeps its bit, its pin off", 0x00040000, 0x00050000, 0x7, false, false, true},
      {"nothing in the mask: the word stays, every pin off", 0, 0, 0x7, false, false, false},
      {"all three off", 0x00070000, 0, 0x0, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(s.DownloadU32(0x60FE, 2, r.mask), 0u);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, r.value), 0u);
    bench->RunFor(sim::Ms(20));
    EXPECT_EQ(s.UploadU32(0x60FE, 1), r.value);
    EXPECT_EQ(s.UploadU32(0x60FE, 2), r.mask);
    EXPECT_EQ(OutputWord(), r.word);
    EXPECT_EQ(bench->board->BinaryOutput(1), r.out1);
    EXPECT_EQ(bench->board->BinaryOutput(2), r.out2);
    EXPECT_EQ(bench->board->BinaryOutput(3), r.out3);
  }
  EXPECT_FALSE(Has(204));
}

// The brake driven by the master: through the Diagnostic's brake output on
// the bound output port, or as bit 2 of the output word; refusals by their
// info, once until the error reset clears the latch.
TEST_F(Cia402Outputs, TheBrakeFollowsBitZeroWhereItsOutputIsConfigured) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  sim::SysfwClient& c = bench->Client();
  ASSERT_EQ(c.Write(P(1350), 1, 2).code, 0);  // the master drives the brake

  // Output port 3 unbound: bit 2 of the output word, the brake output 0.
  ASSERT_EQ(s.DownloadU32(0x60FE, 2, 0x00000001), 0u);
  ASSERT_EQ(s.DownloadU32(0x60FE, 1, 0x00000001), 0u);
  bench->RunFor(sim::Ms(20));
  EXPECT_EQ(OutputWord(), 0x4u);
  ASSERT_EQ(s.DownloadU32(0x60FE, 1, 0), 0u);
  bench->RunFor(sim::Ms(20));
  EXPECT_EQ(OutputWord(), 0x0u);
  EXPECT_FALSE(Has(204));

  struct Row {
    const char* what;
    std::uint32_t pin;   // P-0-0099
    std::uint32_t mask;  // 0x60FE:2
  } const refused[] = {
      {"a brake output the unbound port cannot drive: info 6", 33031, 0x00000001},
      {"the mask also claims output 3: info 7", 0, 0x00040001},
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(r.what);
    const std::uint32_t emcy = sysfw::stDiag402.ulEmergencies;
    ASSERT_EQ(c.Write(P(99), static_cast<std::int32_t>(r.pin), 2).code, 0);
    ASSERT_EQ(s.DownloadU32(0x60FE, 2, r.mask), 0u);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, 0x00000001), 0u);
    bench->RunFor(sim::Ms(100));
    EXPECT_TRUE(Has(204));
    EXPECT_EQ(sysfw::stDiag402.uw402ErrCode, 0x7111);
    // Reported once, the brake bit held off while the error is latched.
    EXPECT_EQ(sysfw::stDiag402.ulEmergencies, emcy + 1);
    EXPECT_EQ(OutputWord() & 0x4u, 0u);
    EXPECT_TRUE(sysfw::stStm402Modul.stDigitalIo.boBrakeErr);
    // The error reset clears the latch: the same configuration is reported once more.
    FaultReset();
    EXPECT_EQ(sysfw::stDiag402.ulEmergencies, emcy + 3);  // the clearing emergency, the new report
    EXPECT_TRUE(Has(204));
    // Set right, the reset leaves the brake to the master.
    ASSERT_EQ(c.Write(P(99), 0, 2).code, 0);
    ASSERT_EQ(s.DownloadU32(0x60FE, 2, 0x00000001), 0u);
    FaultReset();
    EXPECT_FALSE(Has(204));
    EXPECT_FALSE(sysfw::stStm402Modul.stDigitalIo.boBrakeErr);
    EXPECT_EQ(OutputWord() & 0x4u, 0x4u);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, 0), 0u);
    bench->RunFor(sim::Ms(20));
  }

  // Output port 3 bound, its bit 2 following the Diagnostic's brake output
  // (33052): bit 0 releases the holding brake and applies it again.
  // On the way one of the two is set and the other not yet: reported, reset.
  ASSERT_EQ(c.Write(P(96), 544, 2).code, 0);
  ASSERT_EQ(c.Write(P(99), 33052, 2).code, 0);
  bench->RunFor(sim::Ms(50));
  EXPECT_TRUE(Has(204));
  FaultReset();
  EXPECT_FALSE(Has(204));
  for (const bool release : {true, false, true, false}) {
    SCOPED_TRACE(release);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, release ? 1 : 0), 0u);
    bench->RunFor(sim::Ms(100));
    EXPECT_EQ(bench->board->brake->Energised(), release);
    EXPECT_EQ(bench->board->brake->Open(), release);
  }
  EXPECT_FALSE(Has(204));
}

// Brake mode 0 (P-0-1350 bit 0 clear, as the drive starts): the brake is
// the drive's own. Bit 0 of 0x60FE:1 drives nothing, a brake output the
// master could not use is no error, and output 3 in the mask is the
// master's output 3 (in mode 1 it would claim the brake's bit: info 7).
TEST_F(Cia402Outputs, InBrakeModeZeroTheMasterLeavesTheBrakeAlone) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  sim::SysfwClient& c = bench->Client();
  ASSERT_EQ(c.Read(P(1350)).value & 1, 0);
  struct Row {
    const char* what;
    std::uint32_t pin;          // P-0-0099
    std::uint32_t mask, value;  // 0x60FE:2, 0x60FE:1
    std::uint32_t word;         // P-0-1352 afterwards
  } const rows[] = {
      {"the brake bit", 0, 0x00000001, 0x00000001, 0x0},
      {"a brake output the unbound port cannot drive", 33031, 0x00000001, 0x00000001, 0x0},
      {"output 3 with the brake bit in the mask", 0, 0x00040001, 0x00040001, 0x4},
      {"output 3 off", 0, 0x00040001, 0x00000001, 0x0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(c.Write(P(99), static_cast<std::int32_t>(r.pin), 2).code, 0);
    ASSERT_EQ(s.DownloadU32(0x60FE, 2, r.mask), 0u);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, r.value), 0u);
    bench->RunFor(sim::Ms(50));
    EXPECT_EQ(OutputWord(), r.word);
    EXPECT_FALSE(Has(204));
    EXPECT_FALSE(sysfw::stStm402Modul.stDigitalIo.boBrakeErr);
  }
  // The output port bound to the Diagnostic's brake output: the brake stays
  // applied whatever bit 0 says (the controller is off).
  ASSERT_EQ(c.Write(P(96), 544, 2).code, 0);
  ASSERT_EQ(c.Write(P(99), 33052, 2).code, 0);
  for (const std::uint32_t v : {1u, 0u, 1u}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(s.DownloadU32(0x60FE, 1, v), 0u);
    bench->RunFor(sim::Ms(100));
    EXPECT_FALSE(bench->board->brake->Energised());
    EXPECT_FALSE(bench->board->brake->Open());
    EXPECT_EQ(sysfw::stApi.ulStatusInt & 0x4u, 0u);
  }
  EXPECT_FALSE(Has(204));
}

// The fault reset's handshake: one request per rising edge of bit 7, its
// answer taken before the next edge counts, in Fault as in Switch on
// disabled.
TEST_F(Cia402Outputs, EachFaultResetEdgeIsAnsweredOnce) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  const sysfw::ST_STM402_MODUL& m = sysfw::stStm402Modul;
  const std::uint32_t sent = m.ulFaultResets, answered = m.ulFaultResetAnswers;
  const std::uint32_t done = sysfw::DiagCounters().ulErrorResets;
  FaultReset();
  EXPECT_EQ(m.ulFaultResets, sent + 1);
  EXPECT_EQ(m.ulFaultResetAnswers, answered + 1);
  EXPECT_EQ(sysfw::DiagCounters().ulErrorResets, done + 1);
  EXPECT_EQ(m.stStm402.enFaultResetZustand, 0);
  // Bit 7 held: no second request.
  ASSERT_EQ(bench->sdo.DownloadU32(0x6040, 0, 0x80, 2), 0u);
  bench->RunFor(sim::Ms(300));
  EXPECT_EQ(m.ulFaultResets, sent + 2);
  EXPECT_EQ(sysfw::DiagCounters().ulErrorResets, done + 2);
  ASSERT_EQ(bench->sdo.DownloadU32(0x6040, 0, 0x00, 2), 0u);
  bench->RunFor(sim::Ms(20));
  EXPECT_EQ(m.ulFaultResets, sent + 2);
  // An unsupported mode leads to Fault; the edge leaves it once the system is ready.
  ASSERT_EQ(bench->sdo.DownloadU32(0x6060, 0, 2, 1), 0u);
  ASSERT_TRUE(bench->WaitUntil([] { return (Status() & STM402_MASK) == 0x08; }, sim::Ms(200)));
  ASSERT_EQ(bench->sdo.DownloadU32(0x6060, 0, 9, 1), 0u);
  FaultReset();
  EXPECT_TRUE(bench->WaitUntil([] { return (Status() & STM402_MASK) == 0x40; }, sim::Seconds(2)));
  EXPECT_EQ(m.ulFaultResets, sent + 3);
  EXPECT_EQ(m.ulFaultResetAnswers, answered + 3);
}

}  // namespace
