// A Hiperface encoder's answers as ctlfw's driver reads them on USART3, at
// 9600 baud 8E1 through the RS-485 transceiver: the input sets the encoder's
// type and memory codes, a line fault, the motor type label in its data
// fields, further fields, and answers replaced outright (any length, the
// checksum made to fit or left as given). The driver runs its
// initialisation (type label, serial number, free memory, data block),
// position reads, a data-block read and the type-label chart over the
// label's fields.
//
// The chip is made once (tests/fuzz/ctl_chip.h); its set-up starts the
// initialisation and takes the snapshot once the driver's 1.3 s power-up
// wait is over (it reads nothing of the line; the encoder, powered that
// long, is past its own 500 ms). Each input stops the line as the
// initialisation's first step does, restores the snapshot, puts its encoder
// on the line and lets the initialisation go on from its first command.
//
// Input layout:
//   0   u8  type code
//   1   u8  memory code
//   2   u8  line fault (b % 6: none, checksum, parity, silence, error echo, slow start)
//   3   u8  bit 0: the motor type label in the fields; bits 4-7: the label field with a bad CRC (0: none)
//   4.. records, at most 32:
//       tag u8: bit 0 clear: a data field: number (tag >> 4), size code (tag >> 1 & 7), 16 data bytes
//               bit 0 set: an answer replaced: its number u8, length u8 and that many bytes;
//                          with bit 1 set the last byte becomes the checksum of the others
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/HiperfaceDrv.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/parts/encoder_hiperface.h"
#include "tests/encoder/slot_job.h"
#include "tests/fuzz/ctl_chip.h"

namespace {

using namespace ctlfw;
using Bytes = std::vector<std::uint8_t>;

struct Replaced {
  std::uint64_t number;
  Bytes bytes;
};

// The line as tests/encoder/hiperface_line.h joins it: the chip's USART3 and
// the encoder through the transceiver (PD14 high: the chip drives the line,
// low: the encoder does), the encoder powered from PD13; the background loop
// with the driver's service and the 500 us and 100 ms ticks.
std::unique_ptr<sim::HiperfaceEncoder> g_peer;
sim::Time g_next05 = 0;
int g_ticks05 = 0;
// The 100 ms tick's phase at the snapshot.
int g_ticks05AtSnapshot = 0;

sim::Stm32Chip& Chip() { return fuzz_ctl::g->chip; }
bool Driving() { return Chip().gpio[3]->Mode(14) == 1 && Chip().gpio[3]->Output(14); }
bool Connected(int pin) { return Chip().gpio[3]->Mode(pin) == 2 && Chip().gpio[3]->AltFunction(pin) == 7; }

// While a line transaction only waits (its pause between frames, the
// characters going out, the answer's latency, its characters coming in),
// a pass changes nothing until a character is on its way or the 500 us
// tick reaches the end of the wait: the tick it waits for (kNoTick: none,
// only the line), or false when it does not just wait.
constexpr UNS16 kNoTick = 0;
bool Waits(UNS16& ticks) {
  const SINCOS_DAT& d = stSincos;
  const UNS16 elapsed = static_cast<UNS16>(uw_tktzlr05 - d.uw_timeout);
  auto until = [&](UNS16 n) { ticks = elapsed < n ? static_cast<UNS16>(n - elapsed) : kNoTick; };
  switch (d.uw_Zustand) {
    case 1: until(SINCOS_PAUSE_TICKS + 1); return true;
    case 3: ticks = kNoTick; return true;
    case 4: until(SINCOS_ANSWER_WAIT_TICKS + 1); return true;
    case 5:
    case 40: until(SINCOS_TOUT_TICKS); return true;
    default: return false;
  }
}

// The background loop until `done` holds after a pass (at most ms
// milliseconds). The passes of a wait that see nothing new are taken in one
// step, up to the last one before the next event on the timeline or the
// tick the wait ends on: the same passes at the same instants.
template <class Done>
void RunUntil(int ms, Done done) {
  sim::Scheduler& s = fuzz_ctl::g->s;
  sim::Cpu& cpu = fuzz_ctl::g->chip.cpu;
  const sim::Time end = s.Now() + sim::Ms(ms);
  while (s.Now() < end) {
    while (s.Now() >= g_next05) {
      uw_tktzlr05 = static_cast<UNS16>(uw_tktzlr05 + 1);
      if (++g_ticks05 % 200 == 0) uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
      g_next05 += sim::Us(500);
    }
    if (g_peer) g_peer->Supply(Chip().gpio[3]->Mode(13) == 1 && Chip().gpio[3]->Output(13));
    HiperInterface();
    if (done()) return;
    UNS16 ticks = 0;
    if (Waits(ticks)) {
      sim::Time limit = std::min(end, s.NextDue());
      if (ticks != kNoTick) limit = std::min(limit, g_next05 + (ticks - 1) * sim::Us(500));
      const sim::Time pass = cpu.loopPassCost;
      if (limit > s.Now() + pass) cpu.Advance((limit - s.Now() - 1) / pass * pass);
    }
    Platform_LoopPass();
  }
}
void Run(int ms) {
  RunUntil(ms, [] { return false; });
}

// A job in the monitor slot until it is answered or limitMs passed.
void Slot(UNS08 job, void* blk, int limitMs) {
  ctlfw_test::PostJob(st_s_komst[KOMST_MONITOR], job, blk, limitMs, [] { Run(1); });
}

void SetUp() {
  RCCInit();
  GPIOInit();
  DmaInit();
  PreInitHifaceDrv(stm32f4::USART3(), &stm32f4::DMA1()->S[1], &stm32f4::DMA1()->S[3]);
  uwEncoderDrivers = UNS16(uwEncoderDrivers | (1u << AWG_TYP_HIPERFACE));
  Chip().usart3.onTransmit = [](const sim::UartChar& c) {
    if (g_peer && Driving() && Connected(8)) g_peer->Receive(c);
  };
  // The initialisation posted, run through the power-up wait.
  ENC_KOMST& k = st_s_komst[KOMST_MONITOR];
  k.ub_auft = AWG_INIT;
  k.puw_blkadr = nullptr;
  k.ub_ercode = k.ub_info = 0;
  k.ub_hscode = HS_POSTED;
  KomstPosted();
  RunUntil(3000, [] { return st_s_main.ub_zstd == 2; });
  if (st_s_main.ub_zstd != 2) __builtin_trap();
  g_ticks05AtSnapshot = g_ticks05;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ctl::Up([](std::array<sim::CortexM4::Handler, 98>&) {}, SetUp, sim::Seconds(4));
  // At 9600 baud a character takes 1.15 ms: the loop looks 200 us apart.
  fuzz_ctl::g->chip.cpu.loopPassCost = sim::Us(200);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 4, kFieldBytes = 16;
  constexpr int kMaxRecords = 32;
  constexpr sim::HiperfaceFault kFaults[] = {sim::HiperfaceFault::None,      sim::HiperfaceFault::Checksum,
                                             sim::HiperfaceFault::Parity,    sim::HiperfaceFault::Silence,
                                             sim::HiperfaceFault::ErrorEcho, sim::HiperfaceFault::SlowStart};
  if (size < kHead) return 0;
  sim::HiperfaceConfig cfg;
  cfg.typeCode = data[0];
  cfg.memoryCode = data[1];
  // Powered for the driver's power-up wait, beyond its own time.
  cfg.powerUp = 0;
  const double turns = 7.3;
  auto peer = std::make_unique<sim::HiperfaceEncoder>(
      fuzz_ctl::g->s, cfg, [turns](sim::Time) { return turns * 2 * M_PI; },
      [](const sim::UartChar& c) {
        if (!Driving() && Connected(9)) Chip().usart3.Receive(c);
      });
  peer->SetFault(kFaults[data[2] % 6]);
  if ((data[3] & 1) != 0) sim::HiperfaceMotorLabel(*peer, (data[3] >> 4) % 12);

  std::vector<Replaced> replaced;
  std::size_t at = kHead;
  for (int n = 0; n < kMaxRecords && at < size; ++n) {
    const std::uint8_t tag = data[at++];
    if ((tag & 1) == 0) {
      if (at + kFieldBytes > size) break;
      peer->Create(tag >> 4, (tag >> 1) & 7, Bytes(data + at, data + at + kFieldBytes));
      at += kFieldBytes;
      continue;
    }
    if (at + 2 > size) break;
    Replaced r{data[at], {}};
    const std::size_t len = std::min<std::size_t>(data[at + 1], size - at - 2);
    r.bytes.assign(data + at + 2, data + at + 2 + len);
    at += 2 + len;
    if ((tag & 2) != 0 && !r.bytes.empty()) {
      std::uint8_t x = 0;
      for (std::size_t i = 0; i + 1 < r.bytes.size(); ++i) x ^= r.bytes[i];
      r.bytes.back() = x;
    }
    replaced.push_back(std::move(r));
  }
  peer->rewrite = [replaced = std::move(replaced)](std::uint64_t number, Bytes& a) {
    for (const Replaced& r : replaced)
      if (r.number == number) a = r.bytes;
  };

  fuzz_ctl::Run(
      [&peer] {
        // The line stopped and reset as the initialisation's first step does,
        // at rest beyond two characters; then the driver as the power-up left it.
        AwgInitHiperface();
        g_peer.reset();
        Run(3);
        fuzz_ctl::g_snapshot.Restore();
        g_next05 = fuzz_ctl::g->s.Now();
        g_ticks05 = g_ticks05AtSnapshot;
        g_peer = std::move(peer);
        // The initialisation goes on, then position and block reads.
        ENC_KOMST& k = st_s_komst[KOMST_MONITOR];
        RunUntil(4000, [] { return st_s_komst[KOMST_MONITOR].ub_hscode != HS_POSTED; });
        k.ub_hscode = HS_IDLE;
        UNS64 pos = 0;
        Slot(AWG_POS, &pos, 200);
        Slot(AWG_POS, &pos, 200);
        UNS16 words[4] = {};
        ST_G_BLK b{.ul_address = GDB_POSKORR, .puw_data = words, .uw_size = 4, .uw_offset = 0, .uw_feld = 0};
        Slot(AWG_RD_BLK, &b, 1000);
        // The type-label chart over the label's fields.
        ClearMotorList();
        ClearUserList();
        EncMem = {};
        EncMem.uwStart = 1;
        for (int i = 0; i < 8000 && EncMem.uwStart != 0 && EncMem.uwStart != 3; ++i) {
          EncTypeLableDoStep();
          Run(1);
        }
      },
      sim::Seconds(30));
  return 0;
}
