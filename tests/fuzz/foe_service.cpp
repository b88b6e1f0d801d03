// File access over the mailbox as a master reaches it on a drive in PreOp:
// the input is a sequence of FoE mailboxes, each a 2-byte little-endian
// length (cut to the mailbox's 774 data bytes) and that many bytes of FoE
// data (op code, a reserved byte, the password, packet number or error code,
// then the file name or the data), so that reads answered in packets, writes
// of the parameter file into the database, the master's errors and busy
// answers and the refusals are reached. The harness is the master: a busy
// answer is waited out and the packet sent again, as the protocol asks. An
// input begins with the master's error, which ends any transfer the one
// before left open.
#include <cstdint>
#include <vector>

#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kFoe = 4;  // mailbox type
constexpr std::uint8_t kBusy = 6;
// A packet sent again at most this often, 1 ms apart, while the drive is busy.
constexpr int kMostRetries = 400;

// Writes one mailbox and reads its answer (within 200 ms: a database job);
// sends it again while the answer is busy.
void Exchange(const std::vector<std::uint8_t>& packet) {
  for (int n = 0; n < kMostRetries; ++n) {
    (void)fuzz_ecat::g_master->MbxWrite(kFoe, packet);
    sim::EcatMaster::Mailbox a;
    if (!fuzz_ecat::g_master->MbxRead(a, sim::Ms(200))) return;
    if (a.data.empty() || a.data[0] != kBusy) return;
    fuzz_ecat::g_board->RunFor(sim::Ms(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sysfw::MailboxReset();
  Exchange({5, 0, 0, 0, 0, 0});  // the master's error 0
  fuzz_ecat::ForEachMailbox(data, size, Exchange);
  return 0;
}
