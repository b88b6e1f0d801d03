// An SSI encoder's frames as ctlfw's driver clocks them in on SPI3: the
// encoder answers every frame (a frame begins at the first clock after the
// line rested longer than the monoflop time) with the next 32 bits of the
// input, most significant bit first, whatever they say of position, status
// and parity; after the last word it begins again. The driver runs its
// cyclic frames in the TIM9 interrupt and the jobs of its monitor slot.
//
// Input layout: 32-bit big-endian words, one a frame, at most 256.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "platform/wait.h"
#include "sim/core/image.h"
#include "sim/stm32/spi_master.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/endat_chip.h"
#include "tests/encoder/slot_job.h"

namespace {

class Frames : public sim::SyncSerialPeer {
 public:
  explicit Frames(std::vector<std::uint32_t> words) : m_words(std::move(words)) {}
  bool Clock(sim::Time t, bool) override {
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

void Run(sim::Scheduler& s, int ms) {
  const sim::Time end = s.Now() + sim::Ms(ms);
  while (s.Now() < end) {
    ctlfw::SsiInterface();
    Platform_LoopPass();
  }
}

// A job in the monitor slot until it is answered or limitMs passed.
void Slot(sim::Scheduler& s, UNS08 job, void* blk, int limitMs) {
  ctlfw_test::PostJob(ctlfw::stSsiKomst[ctlfw::KOMST_MONITOR], job, blk, limitMs, [&s] { Run(s, 1); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxWords = 256;
  std::vector<std::uint32_t> words;
  for (std::size_t at = 0; at + 4 <= size && words.size() < kMaxWords; at += 4)
    words.push_back(std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                    std::uint32_t(data[at + 2]) << 8 | data[at + 3]);
  if (words.empty()) return 0;
  sim::RestoreImage("ctlfw");
  sim::Scheduler s;
  sim::Stm32Chip chip(s, "ctlfw");
  Frames peer(std::move(words));
  chip.spi3.Attach(&peer);
  std::array<sim::CortexM4::Handler, 98> table{};
  endat_chip::SetHandlers(table);
  ctlfw_test::RunOnChip(
      s, chip, table,
      [&s] {
        using namespace ctlfw;
        endat_chip::Start();
        SsiAwgInit(&stEncBaseData_X131);
        Run(s, 20);
        UNS64 pos = 0;
        Slot(s, AWG_POS, &pos, 100);
        Slot(s, AWG_INIT, nullptr, 100);
        Run(s, 10);
      },
      sim::Seconds(2));
  chip.spi3.Attach(nullptr);
  return 0;
}
