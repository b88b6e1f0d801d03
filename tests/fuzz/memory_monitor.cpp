// The memory monitor as a bus master reaches it through the SoE service
// channel of a drive in PreOp (no login): the address in P-0-1378, then a
// read or a write of the 16-bit word at it in P-0-1379, each an SoE write or
// read with the length the input gives. The input is a sequence of records,
// 7 bytes each (at most 32):
//   0     u8   bit 0: P-0-1379 written (else read); bit 1: the address kept
//              (no P-0-1378 write); bits 2-4: bytes of the P-0-1378 write
//              (4 is its size; 0-7 taken, shorter ones cut the address, longer
//              ones padded with zeros); bits 5-6: bytes of the P-0-1379 write
//              (0, 2, 4 or 6); bit 7: P-0-1378 read back after it is written
//   1..4  u32  the address (little-endian)
//   5..6  u16  the word a write puts there
// Records follow while the input has used less than 10 ms of board time: an
// access of the device EEPROM is served at once (its module's 100 ms slot
// function is run once more when a request waits for it), one of the
// parameter EEPROM waits for the I2C driver. Each input starts from address 0 (an
// SoE write of P-0-1378), so that it does not depend on the one before it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/fuzz/ecat_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSoe = 5;                      // mailbox type
constexpr std::uint16_t kAddressIdn = 0x8000 | 1378;  // P-0-1378
constexpr std::uint16_t kDataIdn = 0x8000 | 1379;     // P-0-1379
constexpr std::uint8_t kRead = 0x01, kWrite = 0x03;   // SoE opcodes
constexpr std::uint8_t kValue = 0x40;                 // the element: the value
constexpr std::size_t kRecordBytes = 7, kMaxRecords = 32;

// An SoE request on the value of an IDN with `data` behind its header.
Bytes Request(std::uint8_t opcode, std::uint16_t idn, const Bytes& data = {}) {
  Bytes m{opcode, kValue, std::uint8_t(idn), std::uint8_t(idn >> 8)};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// The first `n` bytes of a little-endian value, zeros behind its own bytes.
Bytes Le(std::uint32_t v, std::size_t n) {
  Bytes b(n, 0);
  for (std::size_t i = 0; i < n && i < 4; ++i) b[i] = std::uint8_t(v >> (8 * i));
  return b;
}

void Record(const std::uint8_t* r) {
  const std::uint8_t op = r[0];
  const std::uint32_t address =
      std::uint32_t(r[1]) | std::uint32_t(r[2]) << 8 | std::uint32_t(r[3]) << 16 | std::uint32_t(r[4]) << 24;
  const std::uint16_t word = std::uint16_t(r[5] | r[6] << 8);
  if ((op & 0x02) == 0) {
    fuzz_ecat::Exchange(kSoe, Request(kWrite, kAddressIdn, Le(address, (op >> 2) & 7)));
    if ((op & 0x80) != 0) fuzz_ecat::Exchange(kSoe, Request(kRead, kAddressIdn));
  }
  if ((op & 0x01) != 0)
    fuzz_ecat::Exchange(kSoe, Request(kWrite, kDataIdn, Le(word, 2 * ((op >> 5) & 3))));
  else
    fuzz_ecat::Exchange(kSoe, Request(kRead, kDataIdn));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  // The device EEPROM's module answers from its copy in its 100 ms slot.
  fuzz_ecat::ServeSlotModules({"GeraeteSeep"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] {
    fuzz_ecat::ResetMailboxes();
    fuzz_ecat::Exchange(kSoe, Request(kWrite, kAddressIdn, Le(0, 4)));
    const sim::Time end = fuzz_ecat::g_board->sched.Now() + sim::Ms(10);
    for (std::size_t at = 0, n = 0;
         at + kRecordBytes <= size && n < kMaxRecords && fuzz_ecat::g_board->sched.Now() < end; at += kRecordBytes, ++n)
      Record(data + at);
  });
  return 0;
}
