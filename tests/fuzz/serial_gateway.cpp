// The serial gateway as a service tool reaches it: the input is what the
// tool writes on the drive's serial port (frames with their escapes, or any
// bytes), sent over the netX UART model of a board running sysfw (without
// the control processor), which then runs until the gateway has answered
// and is idle again (tests/fuzz/serial_harness.h). Frames the gateway
// forwards reach their module, the DataBase protocol among them, and their
// answers go back over the port. The board is started once per process; a
// frame left open at the end of an input is closed with an end byte, so that
// the next input starts afresh.
#include <cstdint>
#include <vector>

#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#include "tests/fuzz/serial_harness.h"

namespace {

// An answer of a whole receive buffer (a few KB) leaves within this many ticks.
constexpr int kMostTicks = 400;
// An addressee that does not answer costs 100 ms, not the minute a tool waits.
constexpr UNS32 kAnswerMs = 100;

}  // namespace

// The board's start, before the first input (outside the fuzzer's time limit per input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_serial::Up({}, {}, kAnswerMs);
  fuzz_serial::g_board->netx->usbio.onToolReceive = [](std::uint8_t) {};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_serial::Run([=] {
    fuzz_serial::Send(data, size);
    fuzz_serial::Settle(kMostTicks);
    if (sysfw::stExtBusModul.st_ext_bus.uwRecStand != 0) {
      const std::uint8_t end = sysfw::EXTBUS_END;
      fuzz_serial::Send(&end, 1);
      fuzz_serial::Settle(kMostTicks);
    }
  });
  return 0;
}
