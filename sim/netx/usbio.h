// The kernel UART "USBIO" of the netX 51 (the service tool's serial port):
// bytes move at the configured baud rate (10 bits each) between the tool's
// side and a 256-byte receive FIFO and a 64-byte transmit FIFO. A byte that
// finds the receive FIFO full is lost and marks an overrun, which the kernel
// reports until the UART is reset.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/core/scheduler.h"

namespace sim {

class NetxSerialPort {
 public:
  static constexpr std::size_t kRxFifo = 256;
  static constexpr std::size_t kTxFifo = 64;
  explicit NetxSerialPort(Scheduler& s) : m_sched(s) {}
  ~NetxSerialPort();

  // ---- the kernel's side ----
  void Configure(std::uint32_t baud);
  void Enable(bool on) { m_enabled = on; }
  void EnableReceiver(bool on) { m_rxOn = on; }
  // Takes up to n received bytes; false when an overrun is pending.
  bool Receive(std::uint8_t* p, std::size_t n, std::size_t* taken);
  // Queues up to n bytes for sending; returns how many were taken.
  std::size_t Send(const std::uint8_t* p, std::size_t n);
  void ResetPort();

  // ---- the tool's side ----
  // Bytes the tool sends; they arrive one per character time.
  void ToolWrite(const std::vector<std::uint8_t>& bytes);
  // Called for every byte the port sends, when it has left the wire.
  std::function<void(std::uint8_t)> onToolReceive;
  bool ToolIdle() const { return m_wireIn.empty(); }
  Time CharTime() const { return m_charTime; }
  std::uint64_t overruns = 0, bytesIn = 0, bytesOut = 0;

 private:
  void ArmRx();
  void ArmTx();
  Scheduler& m_sched;
  Time m_charTime = Us(521);  // 19200 baud
  bool m_enabled = false, m_rxOn = false, m_overrun = false;
  std::deque<std::uint8_t> m_wireIn, m_rx, m_tx;
  Scheduler::EventId m_rxEvent = 0, m_txEvent = 0;
};

}  // namespace sim
