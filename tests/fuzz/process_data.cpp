// The process-data mapping as a master configures it: the input is the
// telegram type S-0-0015, the configuration lists S-0-0016 (inputs) and
// S-0-0024 (outputs) with their heads as the master writes them, and the
// process-data lengths of sync managers 2 and 3. The board (both programs,
// the bus option) is in PreOp; each input writes the values through the
// DataBase (a list the drive holds already is not stored again; the
// outputs' list first, then the inputs' list and the telegram type, the
// order in which the drive refuses them most often), asks for SafeOp (where
// the drive maps the lists onto its copy tables), cycles twice and goes back
// to PreOp; an input whose value the DataBase refuses ends at that write.
// The input runs in the harness task (tests/fuzz/ecat_harness.h): the AL
// check takes the master's request at once, SystemCommand's slot function
// runs at each look while the AL job's error reset waits for it, the board's
// time passes only for the cycles
// and where the drive waits (the EEPROM's write cycles of a stored value,
// the control processor's answer to the error reset).
//
// Input layout (little-endian, short inputs padded with zeros):
//   0      u16  S-0-0015
//   2      u16  output bytes of sync manager 2 (taken modulo 64)
//   4      u16  input bytes of sync manager 3 (taken modulo 64)
//   6      u8   number of words of S-0-0016 n (modulo 48)
//   7..    n+2 words: S-0-0016 head (actual, maximum length) and IDs
//   ..     u8   number of words of S-0-0024 m (modulo 48), then m+2 words
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"
#include "platform/rcx/rX.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

using fuzz_ecat::g_board;
using fuzz_ecat::g_master;

struct Reader {
  const std::uint8_t* p;
  std::size_t n, i = 0;
  std::uint8_t U8() { return i < n ? p[i++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    return std::uint16_t(lo | (U8() << 8));
  }
};

void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) {
  m[o] = std::uint8_t(v);
  m[o + 1] = std::uint8_t(v >> 8);
}

// A DataBase element job (element 7) from the harness task; its answer.
std::vector<std::uint8_t> Element(std::int16_t job, std::uint32_t id, const std::vector<std::uint16_t>& words) {
  const std::size_t bytes = 2 * words.size();
  std::vector<std::uint8_t> m(std::max<std::size_t>(108, 40 + bytes), 0);
  Put16(m, 0, 256);
  Put16(m, 12, 1);
  Put16(m, 20, std::uint16_t(20 + bytes));
  Put16(m, 24, std::uint16_t(job));
  Put16(m, 32, std::uint16_t(id));
  Put16(m, 34, std::uint16_t(id >> 16));
  Put16(m, 38, 7);
  for (std::size_t k = 0; k < words.size(); ++k) Put16(m, 40 + 2 * k, words[k]);
  // The answer whole: a list's head and up to 48 IDs.
  const auto a = fuzz_netx::Request("DataBase", m, 20000, 256);
  // The DataBase answers every job; one left unanswered is a fault of the
  // drive, reported here rather than as the fuzzer's time-out.
  if (!a) {
    std::fprintf(stderr, "process_data: no answer to job %d of ID %u within 20 s (at %.3f s)\n", job, id,
                 sim::ToSeconds(g_board->sched.Now()));
    std::fprintf(stderr, "uwStart %u boSysStart %d i2c job %u drv %u/%u dev %u err %d\n", sysfw::uwStart,
                 sysfw::stDth.boSysStart, sysfw::stParameter.uwJobNr, sysfw::stDrvI2cVerw.uwZustand0,
                 sysfw::stDrvI2cVerw.uwZustand1, sysfw::stDrvI2cVerw.uwDevice, sysfw::stDrvI2cVerw.boErr);
    for (const auto& in : sysfw::stDth.stInstance)
      std::fprintf(stderr, "instance: state %u/%u/%u/%u job %d client %08x\n", in.uwZustand0, in.uwZustand1,
                   in.uwZustand2, in.uwZustand3, in.swJob, in.ulClientModul);
    __builtin_trap();
  }
  return *a;
}

// A write (job 3) of `words` as they stand (for a list the first two words
// are its head), again while the DataBase is busy; its answer's attribute.
int Write(std::uint32_t id, const std::vector<std::uint16_t>& words) {
  int code = sysfw::MODUL_BESETZT;
  for (int t = 0; t < 20 && code == sysfw::MODUL_BESETZT; ++t) {
    code = fuzz_netx::Attribute(Element(3, id, words));
    if (code == sysfw::MODUL_BESETZT) rX_SysSleepTask(20);
  }
  return code;
}

// Whether the drive holds the list `words` would leave, read back (a RAM
// read: no board time): the write would store it again, as a list write
// stores even an equal list, and cost an EEPROM write for nothing. The write
// keeps the list's current length in bytes (its first word, head included)
// of the words that came and puts the drive's maximum in the second word; a
// length the DataBase refuses, or one past the words, is never taken as
// held. A scalar is left to the DataBase (it stores only a changed value).
bool Holds(std::uint32_t id, const std::vector<std::uint16_t>& words) {
  if (words.size() < 2) return false;
  const std::vector<std::uint8_t> a = Element(2, id, {});
  constexpr std::size_t at = 44;  // the value: the list's head, then its IDs
  if (fuzz_netx::Attribute(a) != 0 || a.size() < at + 4) return false;
  const std::size_t cur = words[0], held = a[at] | a[at + 1] << 8, most = a[at + 2] | a[at + 3] << 8;
  if (cur < 4 || cur > most || cur > 2 * words.size() || held != cur || a.size() < at + cur) return false;
  for (std::size_t b = 4; b < cur; ++b) {
    if (a[at + b] != std::uint8_t(words[b / 2] >> (8 * (b % 2)))) return false;
  }
  return true;
}

// The input's value written (or held already); false where the DataBase
// refuses it (or stays busy). The input ends there, as a master ends its
// start-up at a refused write: the drive goes to SafeOp only with values
// all of which are the input's own, whatever the inputs before it left.
bool Set(std::uint32_t id, const std::vector<std::uint16_t>& words) {
  return Holds(id, words) || Write(id, words) == 0;
}

std::vector<std::uint16_t> List(Reader& r) {
  std::vector<std::uint16_t> w(2 + r.U8() % 48);
  for (auto& v : w) v = r.U16();
  return w;
}

// Back to PreOp with any refusal acknowledged.
void ToPreOp() {
  for (int t = 0; t < 3 && (g_master->AlStatus() & 0x1F) != 2; ++t) {
    const std::uint16_t st = g_master->AlStatus();
    fuzz_ecat::RequestState(std::uint16_t((st & 0x10) != 0 ? ((st & 0x0F) | 0x10) : 2));
    if ((g_master->AlStatus() & 0x1F) != 2) fuzz_ecat::RequestState(2);
  }
  // A drive that cannot be brought back to PreOp is stuck.
  if ((g_master->AlStatus() & 0x1F) != 2) __builtin_trap();
}

// The start over and its writes through SystemCommand done (the addresses
// of the mapped parameters come from ctlfw's tables).
bool Ready() {
  using namespace sysfw;
  return uwStart == 3 && stEtcAlM.stModul.boModulInit && stSyst.boModulInit && stSyst.boP2OK &&
         stDth.stModul.boModulInit && stDbUrladen.uwZustand != DTH_URLADEN_RUNNING &&
         (stApi.ulStatusInt & STATUS_INT_MODULES_INIT) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::Up(sim::BoardConfig{}, Ready, sim::Seconds(30));
  // The error reset that the change to SafeOp asks for goes through
  // SystemCommand's 1 ms slot.
  fuzz_ecat::ServeSlotModules({"SystemCommand"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const std::uint16_t telType = r.U16();
  const std::uint16_t outBytes = r.U16() % 64;
  const std::uint16_t inBytes = r.U16() % 64;
  const std::vector<std::uint16_t> at = List(r);
  const std::vector<std::uint16_t> mdt = List(r);
  fuzz_ecat::Run([&] {
    const bool ok = Set(24, mdt) && Set(16, at) && Set(15, {telType});
    if (!ok) return;
    g_master->ConfigureProcessData(outBytes, inBytes);
    g_master->ConfigureDc(1'000'000, 0x03, 0);
    const std::uint16_t st = fuzz_ecat::RequestState(4);
    if ((st & 0x1F) == 4) {
      std::vector<std::uint8_t> out(g_master->outBytes, 0x5A);
      for (int k = 0; k < 2; ++k) {
        g_master->Cycle(out);
        rX_SysSleepTask(1);
      }
    }
    ToPreOp();
  });
  return 0;
}
