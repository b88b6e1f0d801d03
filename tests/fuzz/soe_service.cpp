// The SoE service channel as a master reaches it on a drive with the SoE bus:
// the input is a sequence of SoE mailboxes, each a 2-byte little-endian length
// (cut to the mailbox's 774 data bytes) and that many bytes of mailbox data
// (the SoE header: opcode, flags and element bits, the IDN or the count of
// fragments still to come; then the data), so that fragmented writes and
// reads and the collection they leave are reached. Each mailbox is written
// into the receive mailbox with the length in its header, and the drive's
// answers (read fragments among them) are taken until it is quiet. An input
// begins with a plain read, which ends any collection the one before left.
#include <cstdint>

#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kSoe = 5;  // mailbox type

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] {
    fuzz_ecat::ResetMailboxes();
    fuzz_ecat::Exchange(kSoe, {0x01, 0x40, 0x0F, 0x00});  // read S-0-0015's value
    fuzz_ecat::Sequence(kSoe, data, size);
  });
  return 0;
}
