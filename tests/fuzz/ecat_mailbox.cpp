// The EtherCAT mailbox as a master reaches it: the input is the mailbox the
// master writes into the receive mailbox (sync manager 0): the 6-byte header
// (length, address, channel and priority, type and counter) and the data,
// cut or padded with zeros to the mailbox's 780 bytes. The board runs sysfw
// with the bus option; the master on its EtherCAT port has brought the drive
// to PreOp once per process. Each input is written with one FPWR datagram and
// the drive's answers are taken until it is quiet, so that the next input
// finds the send queue empty.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

// Without ctlfw the start waits out its 5 s for the run-up.
bool Ready() { return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit; }

}  // namespace

// The board's start, before the first input (outside the fuzzer's time limit per input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  fuzz_ecat::Up(cfg, Ready, sim::Seconds(20));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> m(sim::EcatMaster::kMbxOut.length, 0);
  std::copy(data, data + std::min(size, m.size()), m.begin());
  fuzz_ecat::Run([&m] {
    fuzz_ecat::ResetMailboxes();
    // A drive whose receive mailbox is still full takes nothing (working counter 0).
    fuzz_ecat::g_master->Write(sim::EcatMaster::FPWR, fuzz_ecat::g_master->station, sim::EcatMaster::kMbxOut.start, m);
    fuzz_ecat::Settle();
  });
  return 0;
}
