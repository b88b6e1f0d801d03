// Register layer: what an access by a processor's code does around the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/reg.h"
#include "platform/wait.h"
#include "sim/core/bus.h"
#include "sim/netx/chip.h"

namespace sim {
namespace {

// Registers whose accesses raise interrupt lines: a read at 0 raises line 5,
// a write at 4 line 6, a read at 8 line 7; 12 is a plain word.
class RaisingDevice : public Device {
 public:
  explicit RaisingDevice(NetxCpu& cpu) : m_cpu(cpu) {}
  std::uint32_t Read(std::uint32_t off) override {
    if (off == 0) m_cpu.SetLineLevel(5, true);
    if (off == 8) m_cpu.SetLineLevel(7, true);
    return off == 12 ? plain : 0x100 + off;
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    if (off == 4) m_cpu.SetLineLevel(6, true);
    if (off == 12) plain = v;
  }
  std::uint32_t plain = 0;

 private:
  NetxCpu& m_cpu;
};

TEST(Bus, AnInterruptAnAccessRaisesIsTakenBeforeTheCodeGoesOnAndAHandlersFirstWritePaysItsCost) {
  Scheduler s;
  NetxChip chip(s, "none");
  NetxCpu& cpu = chip.cpu;
  RaisingDevice dev(cpu);
  constexpr std::uint32_t kBase = 0x7F000000u;
  cpu.GetBus().Map(kBase, 16, &dev, "raising");
  // What happened, with its instant in µs after the first access.
  std::vector<std::string> log;
  Time t0 = 0;
  auto at = [&](const std::string& what) { log.push_back(what + " " + std::to_string((s.Now() - t0) / Us(1))); };
  const std::uint64_t accessesBefore = cpu.regAccesses.Count();
  chip.PowerOn([&] {
    auto reg = [&](std::uint32_t off) { return static_cast<platform::Reg32*>(cpu.GetBus().HostAddress(kBase + off)); };
    cpu.SetLineHandler(
        5,
        [&] {
          cpu.SetLineLevel(5, false);
          at("irq5");
        },
        20);
    cpu.SetLineHandler(
        6,
        [&] {
          cpu.SetLineLevel(6, false);
          at("irq6 entered");
          *reg(12) = 7;  // the handler's cost falls after its first write
          at("irq6 wrote");
        },
        21);
    cpu.SetLineHandler(
        7,
        [&] {
          cpu.SetLineLevel(7, false);
          at("irq7");
        },
        22);
    cpu.SetLineCost(6, Us(5));
    cpu.EnableLine(5, true);
    cpu.EnableLine(6, true);
    t0 = s.Now();
    const std::uint32_t v = *reg(0);
    at("read " + std::to_string(v));
    *reg(4) = 1;
    at("wrote");
    const std::uint32_t masked = *reg(8);  // line 7 is not enabled yet
    at("read " + std::to_string(masked));
    cpu.EnableLine(7, true);  // taken at the next access, not here
    at("enabled");
    at("plain " + std::to_string(*reg(12)));
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Us(40));
  // Entering an IRQ handler takes 2 µs (NetxCpu::irqEntry).
  const std::vector<std::string> want = {"irq5 2",     "read 256 2", "irq6 entered 4", "irq6 wrote 9", "wrote 9",
                                         "read 264 9", "enabled 9",  "irq7 11",        "plain 7 11"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(cpu.regAccesses.Count() - accessesBefore, 5u);
  EXPECT_EQ(cpu.regAccesses.last.value, 7u);
  EXPECT_EQ(cpu.regAccesses.last.cell, Bus::RegisterOf(cpu.GetBus().HostAddress(kBase + 12)));
}

// Two words, the one at 4 a plain cell where plain is set; the model counts
// the accesses it takes.
class PlainDevice : public Device {
 public:
  explicit PlainDevice(bool plain) : m_plain(plain) {}
  std::uint32_t Read(std::uint32_t off) override {
    ++calls;
    return words[off / 4];
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    ++calls;
    words[off / 4] = v;
  }
  const std::uint32_t* PlainRead(std::uint32_t off) const override { return m_plain && off == 4 ? &words[1] : nullptr; }
  std::uint32_t* PlainWrite(std::uint32_t off) override { return m_plain && off == 4 ? &words[1] : nullptr; }
  std::uint32_t words[2] = {};
  int calls = 0;

 private:
  bool m_plain;
};

TEST(Bus, APlainCellIsItsWordAndItsAccessesCountAndShowInTheTraceAsAnyOther) {
  constexpr std::uint32_t kBase = 0x7D000000u;
  struct Run {
    std::vector<std::uint32_t> seen;
    std::uint64_t accesses = 0, hash = 0;
    int modelCalls = 0;
    std::uint32_t word = 0, lastValue = 0;
    bool lastIsThePlainCell = false;
  };
  std::vector<std::uint64_t> hashes;
  for (const bool traced : {false, true}) {
    auto run = [&](bool plain) {
      Run r;
      Scheduler s;
      NetxChip chip(s, "none");
      PlainDevice dev(plain);
      Bus& bus = chip.cpu.GetBus();
      bus.Map(kBase, 8, &dev, "plain");
      Scheduler::KeepTrace(traced);  // the mapped entry points swapped
      const std::uint64_t before = chip.cpu.regAccesses.Count();
      chip.PowerOn([&] {
        auto reg = [&](std::uint32_t off) { return static_cast<platform::Reg32*>(bus.HostAddress(kBase + off)); };
        *reg(4) = 5;
        r.seen.push_back(*reg(4));
        *reg(0) = 9;
        *reg(4) = *reg(0) + 1;
        r.seen.push_back(*reg(4));
        for (;;) Platform_LoopPass();
      });
      s.RunFor(Us(10));
      Scheduler::KeepTrace(false);
      r.accesses = chip.cpu.regAccesses.Count() - before;
      r.hash = s.TraceHash();
      r.modelCalls = dev.calls;
      r.word = dev.words[1];
      r.lastValue = chip.cpu.regAccesses.last.value;
      r.lastIsThePlainCell = chip.cpu.regAccesses.last.cell == Bus::RegisterOf(bus.HostAddress(kBase + 4));
      return r;
    };
    const Run plain = run(true), modelled = run(false);
    SCOPED_TRACE(traced ? "traced" : "not traced");
    EXPECT_EQ(plain.seen, (std::vector<std::uint32_t>{5, 10}));
    EXPECT_EQ(plain.seen, modelled.seen);
    EXPECT_EQ(plain.modelCalls, 2);  // only the word at 0
    EXPECT_EQ(modelled.modelCalls, 6);
    EXPECT_EQ(plain.word, 10u);
    EXPECT_EQ(plain.accesses, 6u);
    EXPECT_EQ(modelled.accesses, 6u);
    EXPECT_EQ(plain.hash, modelled.hash);
    EXPECT_TRUE(plain.lastIsThePlainCell);
    EXPECT_EQ(plain.lastValue, 10u);
    hashes.push_back(plain.hash);
  }
  EXPECT_NE(hashes[0], hashes[1]);  // the traced run mixed the accesses in
}

// A register that reads its tag.
class TaggedDevice : public Device {
 public:
  explicit TaggedDevice(std::uint32_t tag) : m_tag(tag) {}
  std::uint32_t Read(std::uint32_t) override { return m_tag; }
  void Write(std::uint32_t, std::uint32_t) override {}

 private:
  std::uint32_t m_tag;
};

constexpr std::uint32_t kTaggedBase = 0x7E000000u;
// One call site of the register layer: it remembers the address it resolved.
[[gnu::noinline]] std::uint32_t ReadTagged() { return *platform::Periph<kTaggedBase, platform::Reg32>(); }

TEST(Bus, ACallSitesRememberedAddressFollowsANewBoardInTheOldOnesPlaceAndAProcessorMovedToAnotherBus) {
  // Both boards in the same storage: the second's processor has the first's address.
  std::optional<Scheduler> s;
  std::optional<NetxChip> chip;
  std::vector<std::uint32_t> seen;
  for (std::uint32_t tag : {1u, 2u}) {
    chip.reset();
    s.reset();
    s.emplace();
    chip.emplace(*s, "none");
    TaggedDevice dev(tag);
    chip->cpu.GetBus().Map(kTaggedBase, 16, &dev, "tagged");
    // Another bus, mapped before the call site resolves on this board.
    TaggedDevice moved(tag + 10);
    Bus other(chip->cpu);
    other.Map(kTaggedBase, 16, &moved, "moved");
    chip->PowerOn([&] {
      seen.push_back(ReadTagged());
      chip->cpu.SetBus(&other);
      seen.push_back(ReadTagged());
      chip->cpu.SetBus(&chip->bus);
      seen.push_back(ReadTagged());
      for (;;) Platform_LoopPass();
    });
    s->RunFor(Us(10));
    chip.reset();
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 11, 1, 2, 12, 2}));
}

}  // namespace
}  // namespace sim
