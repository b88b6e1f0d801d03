// The EtherCAT bus option's cyclic hooks with 80-word lists, for
// tools/bench_ecat_hooks.sh: the whole board (factory-new) and the master
// peer, the AT list S-0-0135 + 39 x S-0-0051 + S-0-0135 and the MDT list
// S-0-0134 + 39 x S-0-0047 + S-0-0134 (80 words each, the most the drive
// takes) written over SoE, SafeOp and Op with SYNC0 at 1 ms, then one LRW
// each millisecond; callgrind counts the host instructions of the output
// hook (SoE_Cyclic, pfOptCopySoll) and the input hook (SoE_CopyAT_Later,
// pfOptCopyIst) from Op on. Argument: milliseconds of cycling in Op (default
// 2000). Prints the cycles (one call of each hook) and copies in Op, which
// the script divides by.
#include <cstdio>
#include "sim/report/probe.h"
#include <cstdlib>
#include <tuple>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"
#include "platform/netx51/regs.h"
#include "sim/bench/bench_ecat_start.h"

#include <valgrind/callgrind.h>

namespace {

// An SoE write of a value or a list (flags: write request of the value); the
// error code of the answer (0 done, 0xFFFF no answer).
int SoeWrite(sim::EcatMaster& m, std::uint16_t idn, const std::vector<std::uint16_t>& words, bool list) {
  std::vector<std::uint8_t> d = {0x03, 0x40, std::uint8_t(idn), std::uint8_t(idn >> 8)};
  auto put = [&](std::uint16_t w) {
    d.push_back(std::uint8_t(w));
    d.push_back(std::uint8_t(w >> 8));
  };
  if (list) {
    put(std::uint16_t(2 * words.size()));
    put(std::uint16_t(2 * words.size()));
  }
  for (std::uint16_t w : words) put(w);
  sim::EcatMaster::Mailbox a;
  if (!m.MbxWrite(5, d) || !m.MbxRead(a, sim::Ms(500)) || a.type != 5 || a.data.size() < 4) return 0xFFFF;
  return (a.data[0] & 0x10) ? (a.data.size() >= 6 ? a.data[4] | a.data[5] << 8 : 0xFFFF) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int ms = argc > 1 ? std::atoi(argv[1]) : 2000;
  sim::EcatBenchRig rig;
  sim::Board& b = rig.board;
  sim::EcatMaster& m = rig.master;
  if (!sim::StartEcatDrive(
          b, m, "ecat-bench",
          [] {
            return sim::probe::sys::uwStart == 3 && sim::probe::sys::stEtcAlM.stModul.boModulInit &&
                   sim::probe::sys::stSyst.boModulInit && sim::probe::sys::stSyst.boP2OK &&
                   sim::probe::sys::stDth.stModul.boModulInit &&
                   sim::probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING &&
                   (sim::probe::sys::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
          },
          2))
    return 1;
  std::vector<std::uint16_t> at(39, 51), mdt(39, 47);
  at.push_back(135);
  mdt.push_back(134);
  for (const auto& [idn, words, list] :
       {std::tuple{15, std::vector<std::uint16_t>{7}, false}, std::tuple{16, at, true}, std::tuple{24, mdt, true}}) {
    if (const int code = SoeWrite(m, std::uint16_t(idn), words, list); code != 0) {
      std::fprintf(stderr, "ecat-bench: S-0-%04d refused: 0x%04X\n", idn, unsigned(code));
      return 1;
    }
  }
  m.ConfigureProcessData(160, 160);
  m.ConfigureDc(1'000'000);
  if (m.RequestState(4, sim::Seconds(5)) != 4) {
    std::fprintf(stderr, "ecat-bench: SafeOp refused, code 0x%04X\n", unsigned(m.AlStatusCode()));
    b.RunFor(sim::Ms(100));
    const sysfw::ST_SOE_ERR_COUNT& c = sim::probe::sys::stSoeErrCount;
    for (std::uint32_t i = c.ulPosted > 4 ? c.ulPosted - 4 : 0; i < c.ulPosted; ++i) {
      const sysfw::ST_SOE_ERR_RECORD& r = c.astPosted[i % sysfw::SOE_ERR_RECORDS];
      std::fprintf(stderr, "  error request (%u, %u, %u, %u, %u)\n", unsigned(r.uwErrClass), unsigned(r.uwErrNr),
                   unsigned(r.uwInfo1), unsigned(r.uwInfo2), unsigned(r.uwInfo3));
    }
    return 1;
  }
  m.Wr16(0x0120, 8);
  const std::vector<std::uint8_t> out(160, 0);
  for (int i = 0; i < 4000 && m.AlStatus() != 8; ++i) {
    m.Cycle(out);
    b.RunFor(sim::Ms(1));
  }
  if (m.AlStatus() != 8) {
    std::fprintf(stderr, "ecat-bench: Op not reached, code 0x%04X\n", unsigned(m.AlStatusCode()));
    return 1;
  }
  // From here on callgrind counts the hooks' costs; each 250 us cycle (a
  // system-timer interrupt) runs each hook once.
  CALLGRIND_ZERO_STATS;
  const std::uint64_t cycles0 = b.netx->cpu.LineEntries(int(netx51::NX51_IRQ_GPIO_COUNTER0));
  const sysfw::ST_CYCLIC_COUNT before = sim::probe::sys::stCyclicCount;
  for (int i = 0; i < ms; ++i) {
    m.Cycle(out);
    b.RunFor(sim::Ms(1));
  }
  const sysfw::ST_CYCLIC_COPY& c = sim::probe::sys::stSc.stCyclicCopy;
  std::printf("mdt_words %u\nat_words %u\nal_status %u\n", unsigned(c.uwMdtCnt), unsigned(c.uwAtCnt),
              unsigned(m.AlStatus()));
  const unsigned cycles = unsigned(b.netx->cpu.LineEntries(int(netx51::NX51_IRQ_GPIO_COUNTER0)) - cycles0);
  std::printf("soll_calls %u\nist_calls %u\nmdt_copies %u\nat_copies %u\n", cycles, cycles,
              unsigned(sim::probe::sys::stCyclicCount.ulMdtCopies - before.ulMdtCopies),
              unsigned(sim::probe::sys::stCyclicCount.ulAtCopies - before.ulAtCopies));

  std::fflush(stdout);
  std::_Exit(0);
}
