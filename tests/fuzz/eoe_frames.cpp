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

#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

constexpr std::uint8_t kEoe = 2;  // mailbox type
// A frame answered in two fragments, a Set IP result after the EEPROM.
constexpr int kMostAnswers = 8;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  if (!fuzz_ecat::g_board->RunUntil([] { return sysfw::stEthSupp.stModul.boModulInit != 0; }, sim::Seconds(2)))
    __builtin_trap();
  // Set IP Parameter: address and mask flagged, every field in its place
  // (MAC, address, mask, gateway, DNS server little-endian, DNS name).
  std::vector<std::uint8_t> setIp = {0x02, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  setIp.insert(setIp.end(), 6, 0);
  setIp.insert(setIp.end(), {10, 0, 7, 10, 0, 255, 255, 255});
  setIp.insert(setIp.end(), 4 + 4 + 32, 0);
  (void)fuzz_ecat::g_master->MbxWrite(kEoe, setIp);
  // Storing the addresses takes about a second.
  fuzz_ecat::Drain(sim::Seconds(3), kMostAnswers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sysfw::MailboxReset();
  fuzz_ecat::Sequence(kEoe, data, size, kMostAnswers);
  return 0;
}
