// A device on an SPI bus as the bus master sees it: while its chip select is
// active, bursts of bits are exchanged, most significant bit of each frame
// first. Bursts are passed as bytes in wire order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

class SpiPeer {
 public:
  virtual ~SpiPeer() = default;
  // The chip select changed (true = selected).
  virtual void Select(bool on) { (void)on; }
  // One burst: n bytes out on MOSI, n bytes back on MISO. sampleLate: the
  // master samples MISO on the clock edge on which the device shifts (the
  // device's new bit is seen in the same clock).
  virtual void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) = 0;
};

}  // namespace sim
