// What the serial fuzz targets share: a board running sysfw (without the
// control processor) started once per process, and the service tool's side
// of the drive's serial port.
//
// An input runs in the harness task (tests/fuzz/netx_task.h). The tool's bytes come in pieces of what its 230400 baud bring in the gateway's
// 5 ms poll; the line itself is fast (a piece is across in about a
// microsecond), and the task runs the gateway's two slot functions (the UART
// poll and the scan that forwards a frame and sends the answer) once more
// after each piece and until the gateway is quiet again. Board time passes in
// ticks only while an addressee works on a frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#include "platform/rcx/rX.h"
#include "platform/wait.h"
#include "sim/board/board.h"
#include "tests/fuzz/netx_task.h"

namespace fuzz_serial {

using fuzz_netx::g_board;
using fuzz_netx::Run;

// 115 bytes in 5 ms at 230400 baud; the line 10 ns a byte.
constexpr std::size_t kPiece = 115;
constexpr std::uint32_t kBaud = 1'000'000'000;

// Nothing to forward, answer or send (a frame may be open in the receiver;
// a rejected one is skipped until its error reply is out).
inline bool GatewayQuiet() {
  constexpr UNS16 kRejected = 1000;
  const sysfw::ST_EXT_BUS& b = sysfw::stExtBusModul.st_ext_bus;
  return b.uwMessStatus == 0 && b.uwScanStand == 0 && b.uwRecStand != kRejected;
}

// Powers the board on and waits for the start and the gateway (its USB
// connect delay over); a board that gets nowhere traps. `cfg` says what else
// the board carries, `setUp` changes its models before the power comes on;
// `answerMs`, when not 0, is how long the gateway waits for an addressee's
// answer (the firmware's own wait is the minute a tool waits).
inline void Up(sim::BoardConfig cfg, const std::function<void(sim::Board&)>& setUp = {}, UNS32 answerMs = 0) {
  cfg.withStm = false;
  cfg.stateDir = "";
  g_board = new sim::Board(cfg);
  if (setUp) setUp(*g_board);
  g_board->PowerOn();
  sysfw::stExtBusModul.ulAnswerTimeoutMs = answerMs;
  if (!g_board->RunUntil(
          [] {
            return sysfw::uwStart == 3 && sysfw::stExtBusModul.stModul.boModulInit &&
                   sysfw::stExtBusModul.uwTimeLoop == 0;
          },
          sim::Seconds(20), sim::Ms(1)))
    __builtin_trap();
  g_board->netx->usbio.Configure(kBaud);
  fuzz_netx::StartTask();
}

// The gateway's 5 ms and 10 ms slot functions once more, now; the modules
// a forwarded frame woke run when the lock ends.
inline void Pass() {
  rX_SysLockScheduler();
  sysfw::SeriPolling(&sysfw::stExtBusModul);
  sysfw::ExtBusScan(&sysfw::stExtBusModul);
  rX_SysUnlockScheduler();
}

// Lets the bytes on the line arrive, and those in the transmit FIFO (64)
// leave: a few microseconds of wait-hook passes.
inline void Line() {
  sim::NetxSerialPort& port = g_board->netx->usbio;
  do {
    for (int i = 0; i < 4; ++i) Platform_WaitHook();
  } while (!port.ToolIdle());
}

// Passes until the gateway is quiet, the line idle and no byte leaves the
// port any more; a tick between passes while an addressee works on a frame
// (at most `ticks` of them). `done` ends the wait early (an answer the tool
// waits for).
inline void Settle(int ticks, const std::function<bool()>& done = {}) {
  sim::NetxSerialPort& port = g_board->netx->usbio;
  for (int t = 0, passes = 0; t <= ticks; ++passes) {
    const std::uint64_t out = port.bytesOut;
    Pass();
    Line();
    if (done && done()) return;
    const sysfw::ST_EXT_BUS& b = sysfw::stExtBusModul.st_ext_bus;
    if (GatewayQuiet() && port.bytesOut == out) return;
    // Forwarded and its answer not there yet (or an answer that does not
    // leave: the UART refuses it), the board's time goes on.
    if (b.uwScanStand == 1 || (b.uwMessStatus != 0 && b.uwScanStand == 0) || passes % 64 == 63) {
      rX_SysSleepTask(1);
      ++t;
    }
  }
}

// The tool's bytes in pieces, each polled once it has arrived.
inline void Send(const std::uint8_t* data, std::size_t size) {
  sim::NetxSerialPort& port = g_board->netx->usbio;
  for (std::size_t at = 0; at < size; at += kPiece) {
    port.ToolWrite(std::vector<std::uint8_t>(data + at, data + std::min(size, at + kPiece)));
    Line();
    Pass();
  }
}

}  // namespace fuzz_serial
