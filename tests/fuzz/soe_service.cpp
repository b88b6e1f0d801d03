// The SoE service channel as a master reaches it on a drive with the SoE bus:
// the input is a sequence of SoE mailboxes, each a 2-byte little-endian length
// (cut to the mailbox's 774 data bytes) and that many bytes of mailbox data
// (the SoE header: opcode, flags and element bits, the IDN or the count of
// fragments still to come; then the data), so that fragmented writes and
// reads and the collection they leave are reached. Each mailbox is written
// into the receive mailbox with the length in its header, and the drive's
// answers (read fragments among them) are read until none follows. An input
// begins with a plain read, which ends any collection the one before left.
#include <cstdint>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kSoe = 5;  // mailbox type
// Read fragments follow one a ms.
constexpr int kMostAnswers = 128;

// Without ctlfw the start waits out its 5 s for the run-up; the database
// serves once its start-up load is through.
bool Ready() {
  return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit &&
         sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  fuzz_ecat::Up(cfg, Ready, sim::Seconds(20));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sysfw::MailboxReset();
  fuzz_ecat::Exchange(kSoe, {0x01, 0x40, 0x0F, 0x00}, kMostAnswers);  // read S-0-0015's value
  fuzz_ecat::Sequence(kSoe, data, size, kMostAnswers);
  return 0;
}
