/*
 * Opens a pseudo-terminal master, sends each byte from the port straight to it, and polls it for
 * the tool's bytes.
 */
#include "sim/rigs/serial_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sim {

SerialPty::SerialPty(Scheduler& s, NetxSerialPort& port) : m_sched(s), m_port(port) {
  m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return;
  }
  if (const char* n = ptsname(m_fd)) m_name = n;
  termios t{};
  if (tcgetattr(m_fd, &t) == 0) {
    // Raw mode keeps the terminal from echoing or translating bytes on their way.
    cfmakeraw(&t);
    tcsetattr(m_fd, TCSANOW, &t);
  }
  m_port.onToolReceive = [this](std::uint8_t b) {
    if (m_fd >= 0) (void)!write(m_fd, &b, 1);
  };
  m_event = m_sched.After(Ms(1), [this] { Poll(); });
}

SerialPty::~SerialPty() {
  if (m_event) m_sched.Cancel(m_event);
  // The handler and the pending event both hold this, so neither may outlast the object.
  m_port.onToolReceive = nullptr;
  if (m_fd >= 0) close(m_fd);
}

void SerialPty::Poll() {
  std::uint8_t buf[512];
  const ssize_t n = read(m_fd, buf, sizeof buf);
  if (n > 0) m_port.ToolWrite(std::vector<std::uint8_t>(buf, buf + n));
  m_event = m_sched.After(Ms(1), [this] { Poll(); });
}

}  // namespace sim
