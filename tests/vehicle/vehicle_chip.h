// ctlfw's option on a simulated STM32F4 whose CAN1 sits on a CAN bus with
// the car's controller: the option's slices are called as the drive's
// 250 us and 1 ms slices call them, the link blocks are set by hand.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "ControlMod/src/SysMst.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/CanInterface.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "platform/wait.h"
#include "sim/can/car_peer.h"
#include "sim/core/image.h"
#include "sim/stm32/chip.h"
#include "src/AccessTbl.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace vehicle_test {

using namespace ctlfw;
using namespace ctlfw::wyn;

// List images of ID 34091.
inline std::vector<std::uint8_t> BuiltIn(std::uint8_t offset = 0, std::uint16_t kbit = 0, std::uint16_t cycle = 0) {
  return {10,
          0,
          10,
          0,
          4,
          offset,
          std::uint8_t(kbit),
          std::uint8_t(kbit >> 8),
          std::uint8_t(cycle),
          std::uint8_t(cycle >> 8)};
}

// A full description built message by message.
struct ConfBuilder {
  struct Sig {
    std::uint8_t src;
    std::uint16_t id;
    std::uint8_t len, off, attr;
  };
  struct Msg {
    std::uint16_t id, time;
    std::uint8_t dlc, attr;
    std::vector<Sig> sigs;
  };
  std::vector<Msg> tx, rx;
  std::uint16_t kbit = 500;
  int pad = 0;        // 0 or 1 pad byte after the end byte
  int lengthFix = 0;  // added to the length word
  std::uint8_t end = 0;
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 1};
    auto msgs = [&b](const std::vector<Msg>& list) {
      b.push_back(std::uint8_t(list.size()));
      for (const Msg& m : list) {
        b.insert(b.end(), {std::uint8_t(m.id), std::uint8_t(m.id >> 8), std::uint8_t(m.time), std::uint8_t(m.time >> 8),
                           m.dlc, m.attr, std::uint8_t(m.sigs.size())});
        for (const Sig& s : m.sigs)
          b.insert(b.end(), {s.src, 0, std::uint8_t(s.id), std::uint8_t(s.id >> 8), s.len, s.off, s.attr});
      }
    };
    msgs(tx);
    msgs(rx);
    b.push_back(std::uint8_t(kbit));
    b.push_back(std::uint8_t(kbit >> 8));
    b.push_back(end);
    for (int i = 0; i < pad; ++i) b.push_back(0);
    const std::size_t L = b.size() - pad + pad + lengthFix;
    b[0] = std::uint8_t(L);
    b[1] = std::uint8_t(L >> 8);
    b[2] = b[0];
    b[3] = b[1];
    return b;
  }
};

inline void PlaceList(const std::vector<std::uint8_t>& bytes) {
  auto* p = reinterpret_cast<std::uint8_t*>(stParameter.uwId34091);
  for (std::size_t i = 0; i < sizeof stParameter.uwId34091; ++i) p[i] = i < bytes.size() ? bytes[i] : 0;
}

// The parameters the option's start-up reads: bit 16 of ID 32901, the
// limits and the list of ID 34091 (then params' own).
inline void StartParams(const std::vector<std::uint8_t>& list, const std::function<void()>& params = {}) {
  ErrorInit();
  stParameter.ulId32901 |= 1u << 16;
  stParameter.swId82 = 2000;
  stParameter.swId83 = -2000;
  stParameter.ulId110 = 136526;
  stParameter.uwId111 = 5454;
  stParameter.uwId32771 = 1000;
  stParameter.uwId114 = 1000;
  stParameter.uwId32999 = 1000;
  stParameter.ulId113 = 60000000;
  auto& w = stParameter.uwId32798;
  w[5] = w[8] = w[11] = 1000;  // temperature reductions from 100 degrees
  w[6] = w[9] = w[12] = 1200;
  w[3] = 900;  // charge voltage 9000 (upper), lower 8000
  w[7] = 800;
  PlaceList(list);
  if (params) params();
}
// The option bound and reset (end of a drive initialisation), on the chip's core.
inline void StartOption() {
  OptBaseInit();
  OptConnect();
  OptReset();
}

struct VehicleChip {
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "none"};
  sim::CanBus bus{s};
  std::array<sim::CortexM4::Handler, 98> table{};
  std::unique_ptr<sim::CarController> car;
  static inline std::function<void()> body;
  static inline bool done = false;

  VehicleChip() {
    sim::RestoreImage("ctlfw");
    chip.can1.Connect(&bus);
    bus.Attach(&chip.can1, "drive");
  }
  // Runs fn on the chip's core until it returns.
  void Run(std::function<void()> fn, sim::Time limit = sim::Seconds(30)) {
    body = std::move(fn);
    done = false;
    table[1] = [] {
      body();
      done = true;
      for (;;) Platform_WaitHook();
    };
    chip.cpu.SetVectorTable(table.data());
    chip.cpu.Reset();
    const sim::Time end = s.Now() + limit;
    while (!done && s.Now() < end) s.RunFor(sim::Us(100));
  }
  // Binds the option (start-up) and resets it (end of a drive initialisation) with bit 16 set.
  void Start(const std::vector<std::uint8_t>& list, const std::function<void()>& params = {}) {
    StartParams(list, params);
    Run(StartOption);
  }
  // The P1 words sysfw multiplexes into the second service block: status with
  // bit 13 and both P1 bits, so the torque limits pass.
  static void P1Ready(bool ready = true) {
    SC1_Ctrl.uwReserve[4] = 4;
    const UNS32 v = ready ? (1u << 13) | (3u << 16) : 0;
    SC1_Ctrl.uwReserve[5] = UNS16(v);
    SC1_Ctrl.uwReserve[6] = UNS16(v >> 16);
  }
  // The option's slices for ms milliseconds: four 250 us cycles and one 1 ms cycle each.
  void Cycles(unsigned ms, const std::function<void(unsigned)>& each = {}) {
    Run([ms, &each] {
      for (unsigned t = 0; t < ms; ++t) {
        for (int q = 0; q < 4; ++q) {
          OptDoStep250us();
          if (q == 3) OptDoStep1ms();
          for (int k = 0; k < 125; ++k) Platform_LoopPass();
        }
        if (each) each(t);
      }
    });
  }
  void AttachCar(const std::vector<std::uint8_t>& list) {
    car = std::make_unique<sim::CarController>(s, bus, *sim::ParseCanDescription(list));
  }
  // The drive FIFO's entries of module 40 as (code, info 1).
  std::vector<std::pair<SGN32, SGN32>> DriveErrors() const {
    std::vector<std::pair<SGN32, SGN32>> v;
    for (UNS16 i = 0; i < ErrorFifo.uwWrCnt; ++i)
      if (ErrorFifo.List[i].uwModul == SONDER_FKT) v.push_back({ErrorFifo.List[i].slCode, ErrorFifo.List[i].slInfo1});
    return v;
  }
};

}  // namespace vehicle_test
