// Ethernet over the mailbox as a master reaches it on a drive in PreOp: the
// input is a sequence of EoE mailboxes, each a 2-byte little-endian length
// (cut to the mailbox's 774 data bytes) and that many bytes of EoE data (the
// two header words: type, port, last fragment, fragment number, size or
// offset, frame number; then a fragment of an Ethernet frame or a Set IP
// Parameter request), so that the fragment assembly, the drive's IP stack
// and the services behind it (the device scan and set-IP datagrams on UDP
// 40000, the framed message service on TCP 50001) are reached. The drive
// has 10.7.0.10/24, set once per process by the master's Set IP Parameter.
#include <cstdint>
#include <vector>

#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kEoe = 2;  // mailbox type

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  fuzz_ecat::SetIp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] {
    fuzz_ecat::ResetMailboxes();
    fuzz_ecat::Sequence(kEoe, data, size);
  });
  return 0;
}
