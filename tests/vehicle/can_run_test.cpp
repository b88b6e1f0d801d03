// The CAN layer at run time against the car's controller: the reception
// faults and what reaches the drive's error FIFO, the torque forced to 0,
// transmission faults and bus-off handling, packing and saturation.
#include <gtest/gtest.h>

#include "tests/vehicle/vehicle_chip.h"

namespace vehicle_test {
namespace {

using Sig = ConfBuilder::Sig;
using Msg = ConfBuilder::Msg;
using Fault = sim::CarController::Fault;

// The built-in TX messages; the car's message with a 4-bit counter and
// checksum and the positive torque limit followed by its inverse.
ConfBuilder Supervised() {
  ConfBuilder c;
  c.tx = {
      Msg{0x282, 5, 8, 0, {Sig{2, 3, 16, 0, 0}, Sig{2, 5, 16, 16, 2}, Sig{2, 25, 16, 32, 2}, Sig{2, 26, 16, 48, 2}}},
      Msg{0x284, 5, 8, 0, {Sig{2, 7, 16, 0, 2}, Sig{2, 8, 16, 16, 2}, Sig{2, 21, 16, 32, 0}, Sig{2, 27, 16, 48, 2}}}};
  c.rx = {Msg{
      0x183,
      50,
      8,
      0,
      {Sig{2, 4, 16, 0, 0}, Sig{2, 1, 4, 16, 0}, Sig{2, 2, 4, 20, 0}, Sig{2, 13, 12, 24, 1}, Sig{2, 14, 16, 48, 2}}}};
  return c;
}

struct CarRun : VehicleChip {
  explicit CarRun(const std::vector<std::uint8_t>& list, bool start = true) {
    Start(list);
    P1Ready();
    AttachCar(list);
    car->Set(4, 0x0700);  // the car's enable bits: control word bits 15, 14, 13
    car->Set(13, 1500);
    car->Set(14, -1500);
    if (start) car->Start(sim::Ms(10));
  }
  bool TorqueZero() const {
    return stCom.stIn.swTorqueLimitPos == 0 && stCom.stIn.swTorqueLimitNeg == 0 && stModData.Out.swTorqLimPos == 0 &&
           stModData.Out.swTorqLimNeg == 0;
  }
};

TEST(CanRun, LimitsFromTheCarReachTheOptionsOutputs) {
  CarRun r(Supervised().Bytes());
  r.Cycles(40);
  EXPECT_EQ(stCom.stIn.uwControlWord, 0xE000);
  EXPECT_EQ(stCom.stIn.swTorqueLimitPos, 1500);
  EXPECT_EQ(stCom.stIn.swTorqueLimitNeg, -1500);
  EXPECT_EQ(stModData.Out.swTorqLimPos, 1500);
  EXPECT_EQ(stModData.Out.swTorqLimNeg, -1500);
  EXPECT_EQ(OptionCtrlData.swTorqLimPos, 1500) << "the drive's limit";
  EXPECT_TRUE(r.DriveErrors().empty());
  // Without the P1 status the limits are 0 whatever the car commands.
  r.P1Ready(false);
  r.Cycles(5);
  EXPECT_EQ(stModData.Out.swTorqLimPos, 0);
}

TEST(CanRun, ReceptionFaultsGiveOneRunErrorEachAndTorqueZero) {
  struct Case {
    const char* what;
    std::function<void(CarRun&)> fault;  // at 60 ms
    std::vector<std::pair<SGN32, SGN32>> errors;
    bool torqueZero;
  };
  const Case cases[] = {
      {"silent after its first frames", [](CarRun& r) { r.car->Stop(); }, {{3, 0}}, true},
      {"wrong DLC, then missing", [](CarRun& r) { r.car->Inject(Fault::ShortDlc, 0); }, {{3, 5}, {3, 0}}, true},
      {"unknown identifier", [](CarRun& r) { r.car->Inject(Fault::UnknownId, 1); }, {}, false},
      {"bad checksum once", [](CarRun& r) { r.car->Inject(Fault::BadChecksum, 1); }, {}, false},
      {"bad checksum twice", [](CarRun& r) { r.car->Inject(Fault::BadChecksum, 2); }, {{3, 1}}, true},
      {"counter frozen", [](CarRun& r) { r.car->Inject(Fault::FrozenCounter, 8); }, {{3, 2}}, true},
      {"inverted copy wrong once", [](CarRun& r) { r.car->Inject(Fault::BadInverse, 1); }, {}, false},
      {"inverted copy wrong twice", [](CarRun& r) { r.car->Inject(Fault::BadInverse, 2); }, {{3, 3}}, true},
      {"drive unplugged", [](CarRun& r) { r.bus.SetUnplugged(&r.chip.can1, true); }, {{3, 6}, {3, 0}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CarRun r(Supervised().Bytes());
    r.Cycles(60);
    ASSERT_FALSE(r.TorqueZero());
    k.fault(r);
    r.Cycles(300);
    EXPECT_EQ(r.DriveErrors(), k.errors);
    EXPECT_EQ(r.TorqueZero(), k.torqueZero);
  }
  // Silent from the start: reception is not supervised before the first frame.
  CarRun r(Supervised().Bytes(), false);
  r.Cycles(200);
  EXPECT_TRUE(r.DriveErrors().empty());
}

TEST(CanRun, MissingFrameAfter51MillisecondsOfTheBuiltInDescription) {
  CarRun r(BuiltIn());
  r.Cycles(30);
  r.car->Stop();
  const sim::Time stop = r.s.Now();
  sim::Time seen = 0;
  r.Cycles(80, [&](unsigned) {
    if (!seen && (stCanData.uwRunError & RUN_ERROR_MISSING)) seen = r.s.Now();
  });
  ASSERT_NE(seen, 0u);
  // The last frame came up to 10 ms before the stop.
  const double ms = sim::ToSeconds(seen - stop) * 1e3;
  EXPECT_GE(ms, 41.0);
  EXPECT_LE(ms, 52.0);
  EXPECT_TRUE(r.TorqueZero());
}

TEST(CanRun, ABadChecksumFrameIsNotTaken) {
  CarRun r(Supervised().Bytes());
  r.Cycles(40);
  r.car->Set(13, 900);
  r.car->Inject(Fault::BadChecksum, 1);
  r.Cycles(10);
  EXPECT_EQ(stCom.stIn.swTorqueLimitPos, 1500);
  r.Cycles(15);
  EXPECT_EQ(stCom.stIn.swTorqueLimitPos, 900);
  EXPECT_TRUE(r.DriveErrors().empty());
}

TEST(CanRun, BusOffIsReinitialisedEvery100MillisecondsWithoutStallingTheSlice) {
  CarRun r(Supervised().Bytes());
  r.Cycles(60);
  r.bus.SetCorrupted(&r.chip.can1, true);
  r.Cycles(100);
  EXPECT_TRUE(r.chip.can1.BusOff());
  EXPECT_EQ(r.DriveErrors().front(), std::make_pair(SGN32{3}, SGN32{6}));
  r.bus.SetDominant(true);
  const UNS32 n0 = stCanCounts.ulReinit;
  const sim::Time t0 = r.s.Now();
  r.Cycles(1000);
  // 1000 slices in about a second: no acknowledge wait held a slice up.
  EXPECT_LT(sim::ToSeconds(r.s.Now() - t0), 1.01);
  EXPECT_GE(stCanCounts.ulReinit - n0, 9u);
  EXPECT_LE(stCanCounts.ulReinit - n0, 11u);
  EXPECT_TRUE(r.TorqueZero());
  // The bus released: the controller recovers and sends again.
  r.bus.SetDominant(false);
  r.bus.SetCorrupted(&r.chip.can1, false);
  const std::size_t before = r.car->fromDrive.size();
  r.Cycles(300);
  EXPECT_FALSE(r.chip.can1.BusOff());
  EXPECT_GT(r.car->fromDrive.size(), before);
}

TEST(CanRun, PackingSaturatesSignedAndUnsignedFields) {
  // TX 0x300: ID 20 (32-bit speed) limited signed in 16 bits, ID 19 (16-bit
  // torque) limited signed, ID 21 (32-bit) limited unsigned and not limited.
  ConfBuilder c = Supervised();
  c.tx.push_back(Msg{0x300,
                     1,
                     8,
                     0,
                     {Sig{2, 20, 16, 0, SIG_LIMITED | SIG_SIGNED}, Sig{2, 19, 16, 16, SIG_LIMITED | SIG_SIGNED},
                      Sig{2, 21, 16, 32, SIG_LIMITED}, Sig{2, 21, 16, 48, 0}}});
  struct Case {
    SGN32 v32;
    SGN16 v16;
    UNS32 u32;
    std::array<UNS16, 4> want;
  };
  const Case cases[] = {
      {70000, -100, 70000, {0x7FFF, 0xFF9C, 0xFFFF, 0x1170}},
      {-100, 100, 65535, {0xFF9C, 0x0064, 0xFFFF, 0xFFFF}},  // -100 in 32 bits: 0xFF9C, not 0x7FFF
      {-70000, -32768, 5, {0x8000, 0x8000, 0x0005, 0x0005}},
  };
  for (const Case& k : cases) {
    CarRun r(c.Bytes());
    stCom.stOut.slVelocity = k.v32;
    stCom.stOut.swTorque = k.v16;
    stCom.stOut.ulErrorNr = k.u32;
    // Connect writes speed and torque every 250 us: run only the 1 ms part.
    stConnect.pfCyclic = Empty;
    r.Cycles(3);
    ASSERT_FALSE(r.car->fromDrive.empty());
    const sim::CanFrame* f = nullptr;
    for (auto& d : r.car->fromDrive)
      if (d.f.id == 0x300) f = &d.f;
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(UNS16(f->data[2 * i] | f->data[2 * i + 1] << 8), k.want[i]) << i;
  }
}

TEST(CanRun, AnEventMessageIsSentOnlyWhenMoreThanItsCounterChanged) {
  ConfBuilder c = Supervised();
  c.tx.push_back(Msg{0x301, 1, 8, MSG_EVENT, {Sig{2, 1, 8, 0, 0}, Sig{2, 22, 16, 8, 0}}});
  CarRun r(c.Bytes());
  auto count = [&] {
    unsigned n = 0;
    for (auto& d : r.car->fromDrive) n += d.f.id == 0x301;
    return n;
  };
  stCom.stOut.ulErrorInfo1 = 7;
  r.Cycles(20);
  EXPECT_EQ(count(), 1u);
  stCom.stOut.ulErrorInfo1 = 8;
  r.Cycles(20);
  EXPECT_EQ(count(), 2u);
  sim::CanFrame last;
  for (auto& d : r.car->fromDrive)
    if (d.f.id == 0x301) last = d.f;
  EXPECT_EQ(last.data[0], 1) << "the counter packed before its increment";
  EXPECT_EQ(last.data[1], 8);
}

TEST(CanRun, SignedFieldsAreSignExtendedFromTheirLength) {
  // The car's speed setpoint as a signed 12-bit field (rpm, ID 6) and a
  // signed 12-bit 32-bit speed limit (ID 15).
  ConfBuilder c = Supervised();
  c.rx[0].sigs = {Sig{2, 4, 16, 0, 0}, Sig{2, 6, 12, 16, SIG_SIGNED}, Sig{2, 15, 12, 28, SIG_SIGNED},
                  Sig{2, 13, 12, 40, 0}};
  CarRun r(c.Bytes());
  r.car->Set(6, -100);
  r.car->Set(15, -2000);
  r.Cycles(30);
  EXPECT_EQ(stCom.stIn.slVelocity, -100 * 10000);
  EXPECT_EQ(stCom.stIn.slNlimPos, -2000);
  r.car->Set(6, 2047);
  r.Cycles(20);
  EXPECT_EQ(stCom.stIn.slVelocity, 2047 * 10000);
}

}  // namespace
}  // namespace vehicle_test
