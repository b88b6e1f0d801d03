// The serial gateway as a service tool reaches it: the input is what the
// tool writes on the drive's serial port (frames with their escapes, or any
// bytes), sent over the netX UART model of a board running sysfw (without
// the control processor), which then runs until the gateway has answered
// and is idle again. Frames the gateway forwards reach their module, the
// DataBase protocol among them, and their answers go back over the port.
// The board is started once per process; a frame left open at the end of an
// input is closed with an end byte, so that the next input starts afresh.
#include <cstdint>
#include <vector>

#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#include "sim/board/board.h"

using namespace sysfw;

namespace {

// Made once and never destroyed: the process ends with the board still
// running (its models outlive the static objects they refer to).
sim::Board* g_board = nullptr;

// Nothing to forward, answer or send (a frame may be open in the receiver;
// a rejected one is skipped until its error reply is out).
bool GatewayQuiet() {
  constexpr UNS16 kRejected = 1000;
  const ST_EXT_BUS& b = stExtBusModul.st_ext_bus;
  return b.uwMessStatus == 0 && b.uwScanStand == 0 && b.uwRecStand != kRejected;
}

void Up() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.stateDir = "";
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  // An addressee that does not answer costs a second, not the minute a tool waits.
  stExtBusModul.ulAnswerTimeoutMs = 1000;
  if (!g_board->RunUntil([] { return uwStart == 3; }, sim::Seconds(20), sim::Ms(1))) __builtin_trap();
  // A faster line than the tool's usual one; the gateway polls the UART every
  // 5 ms, which takes what arrives in that time at this rate.
  g_board->netx->usbio.Configure(230400);
  g_board->netx->usbio.onToolReceive = [](std::uint8_t) {};
}

// Runs until the tool's bytes are on the wire and the gateway has been quiet
// for longer than its UART poll (5 ms) and its scan (10 ms) take to see them.
void Settle(sim::Time limit) {
  sim::NetxSerialPort& port = g_board->netx->usbio;
  int idleMs = 0;
  g_board->RunUntil(
      [&] {
        idleMs = port.ToolIdle() && GatewayQuiet() ? idleMs + 1 : 0;
        return idleMs > 30;
      },
      limit, sim::Ms(1));
}

}  // namespace

// The board's start, before the first input (outside the fuzzer's time limit per input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::NetxSerialPort& port = g_board->netx->usbio;
  port.ToolWrite(std::vector<std::uint8_t>(data, data + size));
  // An addressee that does not answer holds the gateway for its 1 s time-out.
  Settle(port.CharTime() * sim::Time(size) + sim::Ms(1500));
  if (stExtBusModul.st_ext_bus.uwRecStand != 0) {
    port.ToolWrite({EXTBUS_END});
    Settle(sim::Ms(1500));
  }
  return 0;
}
