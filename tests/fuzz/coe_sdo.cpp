// The CoE SDO server as a master reaches it on a drive with the CoE bus: the
// input is a sequence of CoE mailboxes, each a 2-byte little-endian length
// (cut to 774) and that many bytes of mailbox data (CoE header, SDO or SDO
// information header, data), so that segmented transfers and the state they
// leave are reached. Each mailbox is written into the receive mailbox with
// the length in its header, and the drive's answers are taken until it is
// quiet. An input begins with an SDO abort request, which ends any transfer
// the one before left open.
#include <cstdint>

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kCoe = 3;  // mailbox type

// Without ctlfw the start waits out its 5 s for the run-up.
bool Ready() {
  return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit && sysfw::stDictCoeM.stModul.boModulInit;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.identity.busType = 2;
  fuzz_ecat::Up(cfg, Ready, sim::Seconds(20));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] {
    fuzz_ecat::ResetMailboxes();
    fuzz_ecat::Exchange(kCoe, {0x00, 0x20, 0x80, 0, 0, 0, 0, 0, 0, 0});  // an SDO abort
    fuzz_ecat::Sequence(kCoe, data, size);
  });
  return 0;
}
