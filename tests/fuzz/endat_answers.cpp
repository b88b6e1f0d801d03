// An EnDat encoder's answers as ctlfw's driver reads them on SPI3: the input
// sets the encoder's resolution, a line fault and words of its memory areas
// (the manufacturer parameters the driver's initialisation reads: position
// bits, encoder type, periods, steps per turn and turns, serial number, OEM
// sections), so the encoder answers with correct CRCs whatever it claims.
// The driver runs its initialisation dialogue, cyclic position frames and a
// single position read on the simulated STM32F4, bit by bit on the line.
//
// The chip is made once (tests/fuzz/ctl_chip.h); its set-up starts the
// initialisation and takes the snapshot once the encoder's 1.2 s power-up
// is over (it reads nothing of the line). Each input stops the line as a
// failure does, restores the snapshot, puts its encoder on the line and lets
// the initialisation go on from its first parameter command.
//
// Input layout:
//   0   u8  steps per turn 2^(1 + b % 30)
//   1   u8  turns told apart 2^(b % 17) (0: singleturn)
//   2   u8  line fault (b % 7: none, crc, crc-always, error-bit, no-answer, late-start, wrong-echo)
//   3.. 4-byte patches: area selection code, word, value (u16 little-endian); at most 64
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "sim/parts/encoder_endat.h"
#include "tests/encoder/endat_chip.h"
#include "tests/fuzz/ctl_chip.h"

namespace {

using namespace ctlfw;

// The 1 ms slice and the 100 ms tick as endat_chip::Run counts them.
int g_ms1 = 0, g_ms1AtSnapshot = 0;
std::unique_ptr<sim::EndatEncoder> g_peer;

ENC_KOMST& Monitor() { return st_e_komst[KOMST_MONITOR]; }

// The line command in flight waits for the 1 ms slice: its answer (or the
// power-on's end) is taken only there, and the passes in between read no
// register and change nothing.
bool WaitsForSlice() {
  const UNS16 cmd = st_e_cmd.uw_command;
  const bool param = cmd != ENDAT_POS && cmd != ENDAT_POWER_ON;
  return st_endatkomst.ub_hscode == HS_POSTED && TI_Endat.uwReady == 0 &&
         ((cmd == ENDAT_POWER_ON && stEndatDrv.uwState == 2) || (param && stEndatDrv.uwState == 1));
}

// Beyond that, the slice has taken the frame and found no answer, and no
// position frames run: nothing but the 100 ms tick changes anything until
// the command's time-out.
bool WaitsForTimeOut() {
  return WaitsForSlice() && st_e_cmd.uw_command != ENDAT_POWER_ON && pfEndatDataTrans == EndatEmpty &&
         pfEndatPosTrans == EndatEmpty && TI_Endat.uwZyklAkt == 0;
}

// The background loop and the 1 ms slice until `done` holds after a pass
// (at most `ms` milliseconds). Where the driver only waits for the next
// slice the rest of the millisecond passes in one step; where it only waits
// for its time-out the milliseconds up to the next tick pass without board
// time (the line is at rest, the encoder past its recovery).
template <class Done>
void RunUntil(int ms, Done done) {
  sim::Scheduler& s = fuzz_ctl::g->s;
  for (int i = 0; i < ms; ++i) {
    const sim::Time end = s.Now() + sim::Ms(1);
    pfEndatDataTrans();
    if (++g_ms1 % 100 == 0) uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
    while (s.Now() < end) {
      EndatInterface();
      EndatCmdInterface();
      if (done()) return;
      if (WaitsForTimeOut()) {
        const int skip = std::min(ms - 1 - i, 99 - g_ms1 % 100);
        i += skip;
        g_ms1 += skip;
        break;
      }
      if (WaitsForSlice()) {
        fuzz_ctl::g->chip.cpu.Advance(end - s.Now());
        break;
      }
      Platform_LoopPass();
    }
  }
}

// A job in the monitor slot until it is answered (at most limitMs).
void Slot(UNS08 job, void* blk, int limitMs) {
  ctlfw_test::PostJob(Monitor(), job, blk, limitMs, [] { RunUntil(1, [] { return false; }); });
}

void Make(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3, kPatchBytes = 4, kMaxPatches = 64;
  constexpr sim::EndatFault kFaults[] = {
      sim::EndatFault::None,     sim::EndatFault::CrcOnce,   sim::EndatFault::CrcAlways, sim::EndatFault::ErrorBit,
      sim::EndatFault::NoAnswer, sim::EndatFault::LateStart, sim::EndatFault::WrongEcho};
  sim::EndatConfig cfg;
  cfg.singleBits = 1 + data[0] % 30;
  cfg.multiBits = data[1] % 17;
  const double turns = 3.25;
  g_peer = std::make_unique<sim::EndatEncoder>(cfg, [turns](sim::Time) { return turns * 2 * M_PI; });
  g_peer->SetFault(kFaults[data[2] % 7]);
  for (std::size_t at = kHead, n = 0; at + kPatchBytes <= size && n < kMaxPatches; at += kPatchBytes, ++n)
    g_peer->Area(data[at])[data[at + 1]] = static_cast<std::uint16_t>(data[at + 2] | (data[at + 3] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ctl::Up(
      endat_chip::SetHandlers,
      [] {
        endat_chip::Start();
        // The 62.5 us slice's interrupt and its converter trigger requests
        // off: the driver uses neither (its position frames start from TIM9,
        // which TIM3's update still restarts).
        stm32f4::TIM3()->DIER &= ~(stm32f4::TIM_DIER_UIE | stm32f4::TIM_DIER_CC1DE | stm32f4::TIM_DIER_CC2DE);
        // The initialisation posted, run through the power-up.
        ENC_KOMST& k = Monitor();
        k.ub_auft = AWG_INIT;
        k.puw_blkadr = nullptr;
        k.ub_ercode = k.ub_info = 0;
        k.ub_hscode = HS_POSTED;
        KomstPosted();
        RunUntil(3000, [] { return st_e_main.ub_zstd == 2; });
        if (st_e_main.ub_zstd != 2) __builtin_trap();
        g_ms1AtSnapshot = g_ms1;
      },
      sim::Seconds(4));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3;
  if (size < kHead) return 0;
  fuzz_ctl::Run(
      [=] {
        // The line stopped as a failure stops it, at rest beyond the encoder's
        // recovery time; then the driver as the power-up left it.
        sim::Stm32Chip& chip = fuzz_ctl::g->chip;
        EndatFpgaReset();
        for (int i = 0; i < 4; ++i) Platform_LoopPass();
        chip.spi3.Attach(nullptr);
        fuzz_ctl::g_snapshot.Restore();
        g_ms1 = g_ms1AtSnapshot;
        Make(data, size);
        chip.spi3.Attach(g_peer.get());
        // The initialisation goes on, then the cyclic frames and a position read.
        ENC_KOMST& k = Monitor();
        RunUntil(3000, [&k] { return k.ub_hscode != HS_POSTED; });
        k.ub_hscode = HS_IDLE;
        RunUntil(5, [] { return false; });
        UNS64 pos = 0;
        Slot(AWG_POS, &pos, 100);
      },
      sim::Seconds(10));
  return 0;
}
