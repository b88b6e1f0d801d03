// The car's controller on the vehicle CAN bus. It reads the same
// description the drive is given (the bytes of list ID 34091: a full
// description or the built-in one with its overrides), packs its own
// messages (the drive's RX messages) from values set by application or
// parameter identifier, sends them every period (10 ms unless set), decodes
// the drive's messages, and misbehaves on request: wrong lengths, unknown
// identifiers, frozen counters, bad checksums, bad inverted copies, silence.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/can/can_node.h"

namespace sim {

// The drive's built-in description as a list image (header, then description).
const std::vector<std::uint8_t>& CanBuiltInDescription();

struct CanSignalDesc {
  std::uint8_t source = 2;  // 0 drive parameter, 2 application identifier
  std::uint16_t id = 0;
  std::uint8_t length = 0, offset = 0, attr = 0;
};
struct CanMessageDesc {
  std::uint16_t id = 0, time = 0;  // cycle (drive TX) or time-out (drive RX) in ms
  std::uint8_t dlc = 0, attr = 0;
  std::vector<CanSignalDesc> signals;
};
struct CanDescription {
  std::vector<CanMessageDesc> tx, rx;  // as the drive sees them
  std::uint16_t kbit = 0;
};
// Parses a list image as the car's tools do; nullopt with a reason when it is not one.
std::optional<CanDescription> ParseCanDescription(const std::vector<std::uint8_t>& list, std::string* why = nullptr);

class CarController {
 public:
  CarController(Scheduler& s, CanBus& bus, const CanDescription& d, std::string name = "car");
  // Values of the car's outgoing signals by identifier (application IDs; the
  // counter and checksum are the packer's). Values as on the wire, before
  // the drive's converters: a speed in rpm for ID 6, the car's control word for ID 4.
  void Set(std::uint16_t id, std::int64_t value) { m_values[id] = value; }
  std::int64_t Value(std::uint16_t id) const;
  void Start(Time period = Ms(10));
  void Stop();
  void SetPeriod(Time period) { m_period = period; }

  // Faults of the next frames (count 0: until cleared).
  enum class Fault { None, ShortDlc, UnknownId, FrozenCounter, BadChecksum, BadInverse };
  void Inject(Fault f, unsigned frames = 1) {
    m_fault = f;
    m_faultFrames = frames;
  }

  // The drive's frames, decoded by application identifier.
  struct Decoded {
    Time at;
    CanFrame f;
    std::map<std::uint16_t, std::int64_t> values;
  };
  std::vector<Decoded> fromDrive;
  // Every frame the car put on the bus, with the time its transmission completed.
  std::vector<CanPeerNode::Rx> sent;
  std::map<std::uint32_t, std::uint64_t> framesById;  // frames seen on the bus, both directions

  CanPeerNode node;
  const CanDescription& Description() const { return m_desc; }

  // Packs one of the car's messages (the drive's RX message k) with the counter given.
  CanFrame Pack(const CanMessageDesc& m, std::uint8_t counter) const;

 private:
  void Tick();
  void Decode(Time at, const CanFrame& f);
  Scheduler& m_sched;
  CanDescription m_desc;
  std::map<std::uint16_t, std::int64_t> m_values;
  Time m_period = Ms(10);
  bool m_running = false;
  Scheduler::EventId m_event = 0;
  std::vector<std::uint8_t> m_counter;
  Fault m_fault = Fault::None;
  unsigned m_faultFrames = 0;
};

}  // namespace sim
