/*
 * Passes bytes between the tool and the kernel's FIFOs, one per character time. Each direction has
 * one event that arms itself again while bytes wait; a nonzero event number means it is pending
 * and keeps a second from being started.
 */
#include "sim/netx/usbio.h"

namespace sim {

// The events' handlers use this object, so none may outlive it.
NetxSerialPort::~NetxSerialPort() {
  if (m_rxEvent) m_sched.Cancel(m_rxEvent);
  if (m_txEvent) m_sched.Cancel(m_txEvent);
}

void NetxSerialPort::Configure(std::uint32_t baud) {
  // At 19200 baud this is about 521 us; a baud of 0 keeps the previous time.
  if (baud) m_charTime = Time(kTicksPerSecond * 10 / baud);
  ResetPort();
}

void NetxSerialPort::ResetPort() {
  m_rx.clear();
  m_tx.clear();
  m_overrun = false;
}

bool NetxSerialPort::Receive(std::uint8_t* p, std::size_t n, std::size_t* taken) {
  *taken = 0;
  // Bytes already received are withheld too, until ResetPort discards them.
  if (m_overrun) return false;
  while (*taken < n && !m_rx.empty()) {
    p[(*taken)++] = m_rx.front();
    m_rx.pop_front();
  }
  return true;
}

std::size_t NetxSerialPort::Send(const std::uint8_t* p, std::size_t n) {
  std::size_t k = 0;
  while (k < n && m_tx.size() < kTxFifo) m_tx.push_back(p[k++]);
  ArmTx();
  return k;
}

void NetxSerialPort::ToolWrite(const std::vector<std::uint8_t>& bytes) {
  m_wireIn.insert(m_wireIn.end(), bytes.begin(), bytes.end());
  ArmRx();
}

void NetxSerialPort::ArmRx() {
  if (m_rxEvent || m_wireIn.empty()) return;
  m_rxEvent = m_sched.After(m_charTime, [this] {
    m_rxEvent = 0;
    const std::uint8_t b = m_wireIn.front();
    m_wireIn.pop_front();
    ++bytesIn;
    // With the port or its receiver off, the byte still leaves the wire and is counted, but is
    // dropped.
    if (m_enabled && m_rxOn) {
      if (m_rx.size() >= kRxFifo) {
        m_overrun = true;
        ++overruns;
      } else {
        m_rx.push_back(b);
      }
    }
    ArmRx();
  });
}

void NetxSerialPort::ArmTx() {
  if (m_txEvent || m_tx.empty() || !m_enabled) return;
  m_txEvent = m_sched.After(m_charTime, [this] {
    m_txEvent = 0;
    const std::uint8_t b = m_tx.front();
    m_tx.pop_front();
    ++bytesOut;
    if (onToolReceive) onToolReceive(b);
    ArmTx();
  });
}

}  // namespace sim
