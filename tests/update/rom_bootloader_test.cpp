// The STM32 system-memory bootloader model and the flash behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "sim/parts/ctl_flash.h"
#include "sim/stm32/flash_memory.h"
#include "sim/stm32/rom_bootloader.h"

namespace {

using sim::Stm32FlashMemory;
using sim::Stm32RomBootloader;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t A = Stm32RomBootloader::kAck, N = Stm32RomBootloader::kNack;

// Drives the bootloader model without a clock or a serial line. Its callbacks collect the answer
// in out, queue timed work in pending and note jumps and resets, so a test decides when an erase
// or a program operation ends.
struct Boot : ::testing::Test {
  Stm32FlashMemory flash;
  Bytes out;
  // Sum of the durations the model asked for; nothing waits for them. Tests set it to 0 before an
  // operation they want to measure alone.
  sim::Time busy = 0;
  std::vector<std::function<void()>> pending;
  std::uint32_t wentTo = 0;
  int resets = 0;
  // Declared last: it refers to flash, and its callbacks use the members above, which must be
  // constructed before it and outlive it.
  Stm32RomBootloader boot{flash,
                          {[this](std::uint8_t c) { out.push_back(c); },
                           [this](sim::Time dt, std::function<void()> fn) {
                             busy += dt;
                             pending.push_back(std::move(fn));
                           },
                           [this](std::uint32_t a) { wentTo = a; }, [this] { ++resets; }}};

  // Sends bytes, completes any erase or program at once, returns the answer.
  Bytes Send(const Bytes& in) {
    out.clear();
    // All bytes go in before any queued work runs. A frame that starts an erase must therefore be
    // the last one in the call, since characters during an erase are lost.
    for (std::uint8_t c : in) boot.Receive(c);
    while (!pending.empty()) {
      // Taken out of the queue before it runs, because the function may queue more work and so
      // move the vector's elements under it.
      auto fn = std::move(pending.front());
      pending.erase(pending.begin());
      fn();
    }
    return out;
  }
  // Needed before the first command and again after every reset of the chip. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void Sync() { ASSERT_EQ(Send({0x7F}), Bytes{A}); }
  // A command is sent with its complement: 0x02 goes out as 02 FD.
  static Bytes Cmd(std::uint8_t c) { return {c, static_cast<std::uint8_t>(~c)}; }
  // Highest byte first, then the XOR of the four: 0x0804'0000 becomes 08 04 00 00 0C.
  static Bytes Addr(std::uint32_t a) {
    Bytes b{static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    return b;
  }
  // Write Memory of data at a: the whole dialogue's answer.
  Bytes Write(std::uint32_t a, const Bytes& data) {
    Bytes in = Cmd(0x31);
    for (auto c : Addr(a)) in.push_back(c);
    // The count is sent as length minus one, so 256 bytes fit as 255. Data must hold 1 to 256
    // bytes; an empty one would announce 256. The checksum covers the count too: for 1, 2, 3, 4 it
    // is 3^1^2^3^4 = 7.
    auto n = static_cast<std::uint8_t>(data.size() - 1);
    in.push_back(n);
    std::uint8_t x = n;
    for (auto c : data) {
      in.push_back(c);
      x ^= c;
    }
    in.push_back(x);
    return Send(in);
  }
  Bytes Read(std::uint32_t a, std::size_t len) {
    Bytes in = Cmd(0x11);
    for (auto c : Addr(a)) in.push_back(c);
    in.push_back(static_cast<std::uint8_t>(len - 1));
    // The length is guarded by its complement, not by an XOR over the frame as in Write.
    in.push_back(static_cast<std::uint8_t>(~(len - 1)));
    Bytes r = Send(in);
    // One acknowledge each for command, address and length precede the data. Any other answer
    // gives an empty result, which no comparison with expected bytes matches. The size is tested
    // first, so the three accesses stay in range.
    if (r.size() != 3 + len || r[0] != A || r[1] != A || r[2] != A) return {};
    return Bytes(r.begin() + 3, r.end());
  }
  // Count minus one and the sector numbers take two bytes each, high byte first: {1, 5} gives 00
  // 01 00 01 00 05 and the checksum 05. The list must not be empty: its count would wrap to 0xFFFF
  // with checksum 0x00, which is the mass erase.
  Bytes EraseSectors(const std::vector<std::uint16_t>& s) {
    Bytes in = Cmd(0x44);
    Bytes body{static_cast<std::uint8_t>((s.size() - 1) >> 8), static_cast<std::uint8_t>(s.size() - 1)};
    for (auto n : s) {
      body.push_back(static_cast<std::uint8_t>(n >> 8));
      body.push_back(static_cast<std::uint8_t>(n));
    }
    std::uint8_t x = 0;
    for (auto c : body) x ^= c;
    body.push_back(x);
    in.insert(in.end(), body.begin(), body.end());
    return Send(in);
  }
};

TEST_F(Boot, AnswersNothingBeforeTheSyncAndTheIdentityAfterIt) {
  EXPECT_EQ(Send(Cmd(0x02)), Bytes{});
  Sync();
  // Get: count, version 0x31, the command codes with Extended Erase at index 6.
  Bytes get = Send(Cmd(0x00));
  // Acknowledge, count, version, 11 command codes, acknowledge: 15 bytes. The count is one less
  // than the 12 bytes it announces, and the codes start at index 3.
  ASSERT_EQ(get.size(), 15u);
  EXPECT_EQ(get[0], A);
  EXPECT_EQ(get[1], 11);
  EXPECT_EQ(get[2], 0x31);
  EXPECT_EQ(get[3 + 6], 0x44);
  EXPECT_EQ(get.back(), A);
  EXPECT_EQ(Send(Cmd(0x01)), (Bytes{A, 0x31, 0x00, 0x00, A}));
  // The 0x01 is again a count minus one; the two bytes of the identity, 0x0413, follow.
  EXPECT_EQ(Send(Cmd(0x02)), (Bytes{A, 0x01, 0x04, 0x13, A}));
}

TEST_F(Boot, RefusesBadFramesAndAddresses) {
  Sync();
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"wrong complement", {0x00, 0x00}},
      {"unknown command (Erase)", Cmd(0x43)},
      {"address checksum",
       [] {
         Bytes b = Cmd(0x11);
         Bytes a = Addr(0x0800'0000);
         // Element 4 is the checksum, so the address itself stays valid and only the check can
         // refuse it.
         a[4] ^= 1;
         b.insert(b.end(), a.begin(), a.end());
         return b;
       }()},
      {"read outside the memories",
       [] {
         Bytes b = Cmd(0x11);
         Bytes a = Addr(0x0900'0000);
         b.insert(b.end(), a.begin(), a.end());
         return b;
       }()},
      {"write into the bootloader's RAM",
       [] {
         Bytes b = Cmd(0x31);
         Bytes a = Addr(0x2000'0100);
         b.insert(b.end(), a.begin(), a.end());
         return b;
       }()},
      {"go outside",
       [] {
         Bytes b = Cmd(0x21);
         Bytes a = Addr(0x0400'0000);
         b.insert(b.end(), a.begin(), a.end());
         return b;
       }()},
  };
  for (const Case& c : cases) {
    Bytes r = Send(c.in);
    ASSERT_FALSE(r.empty()) << c.what;
    // Only the last byte is compared: a bad address is refused after the command was already
    // acknowledged, a bad command at once.
    EXPECT_EQ(r.back(), N) << c.what;
    // The next command is taken as usual.
    EXPECT_EQ(Send(Cmd(0x01)).front(), A) << c.what;
  }
  // A character with a parity error in a frame refuses the command.
  boot.Receive(0x11);
  out.clear();
  boot.Receive(0xEE, true);
  EXPECT_EQ(out, Bytes{N});
}

TEST_F(Boot, WritesClearBitsOnlyAndReadsBack) {
  Sync();
  const std::uint32_t a = Stm32FlashMemory::kBase + 0x4'0000;  // sector 6, erased in a new part
  flash.EraseSector(6);
  EXPECT_EQ(Write(a, {0xF0, 0x0F, 0x55, 0xAA}), (Bytes{A, A, A}));
  EXPECT_EQ(Read(a, 4), (Bytes{0xF0, 0x0F, 0x55, 0xAA}));
  // Programming again ANDs: no bit returns to 1.
  EXPECT_EQ(Write(a, {0x0F, 0xFF, 0xFF, 0x00}), (Bytes{A, A, A}));
  // Byte by byte: F0&0F = 00, 0F&FF = 0F, 55&FF = 55, AA&00 = 00.
  EXPECT_EQ(Read(a, 4), (Bytes{0x00, 0x0F, 0x55, 0x00}));
  // Two writes of one word each. Reads take no time here, and the erase above was called on the
  // flash directly, past the callback that counts.
  EXPECT_EQ(busy, 2 * Stm32FlashMemory::kWordProgram);
  // A data checksum off by one is refused and nothing is written.
  Bytes in = Cmd(0x31);
  for (auto c : Addr(a + 8)) in.push_back(c);
  // The right checksum would be 7; 8 is sent.
  in.insert(in.end(), {3, 1, 2, 3, 4, static_cast<std::uint8_t>((3 ^ 1 ^ 2 ^ 3 ^ 4) + 1)});
  EXPECT_EQ(Send(in).back(), N);
  EXPECT_EQ(Read(a + 8, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // 256 bytes in one frame.
  Bytes big(256);
  // The odd factor gives 256 different values, so a byte lost, doubled or misplaced shows in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Write(a + 0x100, big), (Bytes{A, A, A}));
  EXPECT_EQ(Read(a + 0x100, 256), big);
}

TEST_F(Boot, ErasesListedSectorsOrAllWithTheirTimes) {
  Sync();
  // Zeros go into sector 1 (from 0x4000) and sector 5 (from 0x2'0000) first, as otherwise the 0xFF
  // read back would not prove an erase.
  ASSERT_EQ(Write(Stm32FlashMemory::kBase + 0x4000, {0, 0, 0, 0}), (Bytes{A, A, A}));
  ASSERT_EQ(Write(Stm32FlashMemory::kBase + 0x2'0000, {0, 0, 0, 0}), (Bytes{A, A, A}));
  busy = 0;
  EXPECT_EQ(EraseSectors({1, 5}), (Bytes{A, A}));
  // The sectors are erased one after the other, so their times add up: one of 16 KB and one of 128
  // KB.
  EXPECT_EQ(busy, Stm32FlashMemory::kErase16k + Stm32FlashMemory::kErase128k);
  EXPECT_EQ(Read(Stm32FlashMemory::kBase + 0x4000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Read(Stm32FlashMemory::kBase + 0x2'0000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The sectors run from 0 to 11, so 12 is the first number out of range.
  EXPECT_EQ(EraseSectors({12}).back(), N);
  // Mass erase: 0xFFFF and its checksum 0x00; the bank erases are refused.
  busy = 0;
  Bytes mass = Cmd(0x44);
  mass.insert(mass.end(), {0xFF, 0xFF, 0x00});
  EXPECT_EQ(Send(mass), (Bytes{A, A}));
  EXPECT_EQ(busy, Stm32FlashMemory::kMassErase);
  Bytes bank = Cmd(0x44);
  // The checksum is right, 0xFF ^ 0xFE = 0x01, so it is the code 0xFFFE itself that is refused.
  bank.insert(bank.end(), {0xFF, 0xFE, 0x01});
  EXPECT_EQ(Send(bank).back(), N);
}

TEST_F(Boot, ProtectionRefusesWritesUntilLifted) {
  Sync();
  Bytes wp = Cmd(0x63);
  // Count minus one, sector 2, checksum. Sector numbers take one byte here, unlike the two of the
  // Extended Erase.
  wp.insert(wp.end(), {0, 2, 0 ^ 2});
  EXPECT_EQ(Send(wp), (Bytes{A, A}));
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(flash.SectorWriteProtected(2));
  Sync();  // the chip restarted into the bootloader
  EXPECT_EQ(Write(Stm32FlashMemory::kBase + 0x8000, {1, 2, 3, 4}).back(), N);
  EXPECT_EQ(EraseSectors({2}).back(), N);
  EXPECT_EQ(Send(Cmd(0x73)), (Bytes{A, A}));
  // Lifting the protection restarts the chip as setting it did, so the next command needs a new
  // sync.
  Sync();
  EXPECT_EQ(Write(Stm32FlashMemory::kBase + 0x8000, {1, 2, 3, 4}), (Bytes{A, A, A}));

  // Read protection: memory commands refused, the identity still given;
  // lifting it erases the whole flash.
  EXPECT_EQ(Send(Cmd(0x82)), (Bytes{A, A}));
  Sync();
  // Refused at the command itself, before any address is sent: the answer is a single byte.
  EXPECT_EQ(Send(Cmd(0x11)), Bytes{N});
  EXPECT_EQ(Send(Cmd(0x31)), Bytes{N});
  EXPECT_EQ(Send(Cmd(0x02)).front(), A);
  busy = 0;
  EXPECT_EQ(Send(Cmd(0x92)), (Bytes{A, A}));
  EXPECT_EQ(busy, Stm32FlashMemory::kMassErase);
  EXPECT_FALSE(flash.ReadProtected());
  // The word written above, 0x0403'0201, is gone with the rest of the flash.
  EXPECT_EQ(flash.Word(Stm32FlashMemory::kBase + 0x8000), 0xFFFF'FFFFu);
}

TEST_F(Boot, GoHandsOverAndCharactersDuringAnEraseAreLost) {
  Sync();
  Bytes mass = Cmd(0x44);
  mass.insert(mass.end(), {0xFF, 0xFF, 0x00});
  out.clear();
  // Not through Send, which would finish the erase at once; here the model has to stay busy.
  for (auto c : mass) boot.Receive(c);
  EXPECT_TRUE(boot.Busy());
  boot.Receive(0x00);
  EXPECT_EQ(boot.lost, 1u);
  pending.front()();
  // The entry has run but is still queued; without this the next Send would run it a second time.
  pending.clear();
  EXPECT_EQ(out, (Bytes{A, A}));
  Bytes go = Cmd(0x21);
  for (auto c : Addr(Stm32FlashMemory::kBase)) go.push_back(c);
  EXPECT_EQ(Send(go), (Bytes{A, A}));
  // The callback gets the address as sent, not the entry point stored in the vector table there.
  EXPECT_EQ(wentTo, Stm32FlashMemory::kBase);
  EXPECT_EQ(Send(Cmd(0x00)), Bytes{});
}

TEST(CtlFlash, VectorTablePlausibility) {
  struct Case {
    std::uint32_t sp, reset;
    bool ok;
  } cases[] = {
      {0x2001'0000, 0x0800'0201, true},  {0x1001'0000, 0x0800'0201, true},   // SRAM or CCM stack
      {0xFFFF'FFFF, 0xFFFF'FFFF, false},                                     // erased
      {0x2001'0002, 0x0800'0201, false}, {0x3000'0000, 0x0800'0201, false},  // misaligned, not RAM
      {0x2001'0000, 0x0800'0200, false}, {0x2001'0000, 0x0810'0001, false},  // ARM state, outside
      {0x2001'0000, 0x0800'0001, false},                                     // into the vector table
  };
  for (const Case& c : cases) {
    // A new flash for each case, since programming only clears bits and would mix one case's words
    // into the next.
    Stm32FlashMemory f;
    // Little-endian, as the core reads them: first the initial stack pointer, then the reset
    // vector, whose bit 0 must be set for Thumb state.
    const std::uint8_t w[8] = {static_cast<std::uint8_t>(c.sp),          static_cast<std::uint8_t>(c.sp >> 8),
                               static_cast<std::uint8_t>(c.sp >> 16),    static_cast<std::uint8_t>(c.sp >> 24),
                               static_cast<std::uint8_t>(c.reset),       static_cast<std::uint8_t>(c.reset >> 8),
                               static_cast<std::uint8_t>(c.reset >> 16), static_cast<std::uint8_t>(c.reset >> 24)};
    f.Program(Stm32FlashMemory::kBase, w);
    EXPECT_EQ(f.VectorTableProblem().empty(), c.ok) << std::hex << c.sp << " " << c.reset;
  }
  Stm32FlashMemory f;
  f.Load(sim::CtlFactoryImage());
  EXPECT_EQ(f.VectorTableProblem(), "");
  EXPECT_EQ(f.Word(Stm32FlashMemory::kBase + sim::kCtlVersionWordOffset), sim::CtlBuildVersionWord());
}

TEST(CtlFlash, StateFolderKeepsTheFlashAndRefusesAForeignImage) {
  namespace fs = std::filesystem;
  // The process number keeps test runs in parallel out of each other's folder; a leftover of an
  // earlier run is removed first.
  const fs::path dir = fs::temp_directory_path() / ("ctl_flash_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Stm32FlashMemory f;
    sim::CtlFlashStore store(f, dir.string(), false);
    EXPECT_EQ(store.Flash().source, sim::ImageSource::kFactoryNew);
    // Sector 11 begins at 0xE'0000. Erased first, it takes the four bytes exactly as given.
    f.EraseSector(11);
    const std::uint8_t w[4] = {1, 2, 3, 4};
    f.Program(Stm32FlashMemory::kBase + 0xE'0000, w);
    EXPECT_EQ(store.Save(), "");
  }
  {
    Stm32FlashMemory f;
    sim::CtlFlashStore store(f, dir.string(), false);
    EXPECT_EQ(store.Flash().source, sim::ImageSource::kStateFolder);
    // A new flash and a new store, so the word can come only from the saved file; bytes 1, 2, 3, 4
    // read as a little-endian word.
    EXPECT_EQ(f.Word(Stm32FlashMemory::kBase + 0xE'0000), 0x0403'0201u);
    EXPECT_EQ(f.Word(Stm32FlashMemory::kBase + sim::kCtlVersionWordOffset), sim::CtlBuildVersionWord());
  }
  // A file of another size: refused, left as it is, never written over.
  fs::resize_file(dir / sim::kCtlFlashFile, 1000);
  {
    Stm32FlashMemory f;
    sim::CtlFlashStore store(f, dir.string(), false);
    EXPECT_TRUE(store.Refused());
    EXPECT_NE(store.Flash().message.find("1000 bytes"), std::string::npos) << store.Flash().message;
    // Changes the flash, so that a save would have something different to write.
    f.MassErase();
    // Save reports no error though it leaves the refused file alone; only Refused() tells the two
    // apart. The file's size below shows that nothing was written.
    EXPECT_EQ(store.Save(), "");
  }
  EXPECT_EQ(fs::file_size(dir / sim::kCtlFlashFile), 1000u);
  fs::remove_all(dir);
}

}  // namespace
