// An SSI encoder's frames as ctlfw's driver clocks them in on SPI3: the
// encoder answers every frame (a frame begins at the first clock after the
// line rested longer than the monoflop time) with the next 32 bits of the
// input, most significant bit first, whatever they say of position, status
// and parity; after the last word it begins again. The driver runs its
// cyclic frames in the TIM9 interrupt and the jobs of its monitor slot.
//
// The chip is made once (tests/fuzz/ctl_chip.h), its snapshot taken behind
// the start-up; each input stops the line as a failure does, restores it and
// starts the driver on its encoder.
//
// Input layout: 32-bit big-endian words, one a frame, at most 256.
#include <cstdint>
#include <memory>
#include <vector>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "tests/encoder/endat_chip.h"
#include "tests/encoder/slot_job.h"
#include "tests/fuzz/ctl_chip.h"

namespace {

// The encoder is called for every bit the driver clocks: without the
// fuzzer's hooks, which followed the model's own branches (the same for
// every input) and cost more than the driver's frames.
class Frames : public sim::SyncSerialPeer {
 public:
  explicit Frames(std::vector<std::uint32_t> words) : m_words(std::move(words)) {}
  FUZZ_CTL_UNCOVERED bool Clock(sim::Time t, bool) override {
    if (m_last == sim::kNever || t - m_last > sim::Us(15)) {
      m_word = m_words[m_next];
      m_next = (m_next + 1) % m_words.size();
      m_bit = 0;
    }
    m_last = t;
    const bool out = m_bit < 32 && ((m_word >> (31 - m_bit)) & 1u) != 0;
    ++m_bit;
    return out;
  }

 private:
  std::vector<std::uint32_t> m_words;
  std::size_t m_next = 0;
  sim::Time m_last = sim::kNever;
  std::uint32_t m_word = 0;
  int m_bit = 0;
};
std::unique_ptr<Frames> g_peer;

void Run(int ms) {
  sim::Scheduler& s = fuzz_ctl::g->s;
  const sim::Time end = s.Now() + sim::Ms(ms);
  while (s.Now() < end) {
    ctlfw::SsiInterface();
    Platform_LoopPass();
  }
}

// A job in the monitor slot until it is answered or limitMs passed.
void Slot(UNS08 job, void* blk, int limitMs) {
  ctlfw_test::PostJob(ctlfw::stSsiKomst[ctlfw::KOMST_MONITOR], job, blk, limitMs, [] { Run(1); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ctl::Up(endat_chip::SetHandlers, endat_chip::Start, sim::Seconds(1));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxWords = 256;
  std::vector<std::uint32_t> words;
  for (std::size_t at = 0; at + 4 <= size && words.size() < kMaxWords; at += 4)
    words.push_back(std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                    std::uint32_t(data[at + 2]) << 8 | data[at + 3]);
  if (words.empty()) return 0;
  fuzz_ctl::Run(
      [&words] {
        using namespace ctlfw;
        sim::Stm32Chip& chip = fuzz_ctl::g->chip;
        // The line stopped as a failure stops it and at rest; the program as
        // the start-up left it.
        EndatFpgaReset();
        for (int i = 0; i < 4; ++i) Platform_LoopPass();
        chip.spi3.Attach(nullptr);
        fuzz_ctl::g_snapshot.Restore();
        g_peer = std::make_unique<Frames>(std::move(words));
        chip.spi3.Attach(g_peer.get());
        SsiAwgInit(&stEncBaseData_X131);
        Run(20);
        UNS64 pos = 0;
        Slot(AWG_POS, &pos, 100);
        Slot(AWG_INIT, nullptr, 100);
        Run(10);
      },
      sim::Seconds(2));
  return 0;
}
