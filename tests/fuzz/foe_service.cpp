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

#include "platform/rcx/rX.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kFoe = 4;  // mailbox type
constexpr std::uint8_t kBusy = 6;
// A packet sent again at most this often, 1 ms apart, while the drive is busy.
constexpr int kMostRetries = 400;

// Writes one mailbox and takes its answer; sends it again a tick later while
// the answer is busy.
void Exchange(const std::vector<std::uint8_t>& packet) {
  for (int n = 0; n < kMostRetries; ++n) {
    bool busy = false;
    fuzz_ecat::Exchange(kFoe, packet,
                        [&busy](const sim::EcatMaster::Mailbox& a) { busy = !a.data.empty() && a.data[0] == kBusy; });
    if (!busy) return;
    rX_SysSleepTask(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] {
    fuzz_ecat::ResetMailboxes();
    Exchange({5, 0, 0, 0, 0, 0});  // the master's error 0
    fuzz_ecat::ForEachMailbox(data, size, Exchange);
  });
  return 0;
}
