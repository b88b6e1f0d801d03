// The vehicle on the board: the car's controller on the drive's CAN bus,
// driven by a profile of commands over time, and the bus's log in
// can-utils' candump format (virtual time). The profile's description and
// settings go into the drive's lists P-0-1323 and P-0-0030 with P-0-0133
// bit 16 through the database, as the car's tools write them; the drive
// comes up through sysfw's parameter download and system start, and the
// car's control word enables it through sysfw's Application module; the
// profile's steps begin with the enable.
//
// Profile, one directive a line ('#' starts a comment):
//   description B0,B1,...     the bytes of P-0-1323 (default: the built-in description)
//   user-list W0,W1,...       elements of P-0-0030 (word 2 of the list is element 0)
//   period-ms N               the car's send period (default 10)
//   at SECONDS KEY=VALUE ...  from SECONDS after the drive's enable on
// Keys: control (ID 4, the car's control word), speed (ID 6, rpm), tpos,
// tneg (IDs 13, 14), torque (ID 17), id<N> (any application identifier),
// period-ms, fault=silent|resume|dlc4|unknown|freeze|badchk|badinv|
// unplug|plug|corrupt|clean|dominant|release|none.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/can/car_peer.h"
#include "sim/util/json.h"

namespace sim {

class Board;
class DefaultSetWriter;
class SysfwClient;

struct VehicleProfile {
  std::vector<std::uint8_t> description = {10, 0, 10, 0, 4, 0, 0, 0, 0, 0};
  std::vector<std::uint16_t> userList;
  Time period = Ms(10);
  struct Step {
    Time at = 0;
    std::vector<std::pair<std::uint16_t, std::int64_t>> values;
    std::string fault;
    Time period = 0;
  };
  std::vector<Step> steps;
};
std::optional<VehicleProfile> ParseVehicleProfile(const std::string& text, std::string* why);
std::optional<VehicleProfile> LoadVehicleProfile(const std::string& path, std::string* why);

// Writes every frame and error frame of a bus as candump -l lines.
class CanLog {
 public:
  CanLog(CanBus& bus, const std::string& path);
  bool Ok() const { return m_file != nullptr; }
  ~CanLog();
  std::uint64_t lines = 0;

 private:
  void Line(Time at, const char* text);
  std::FILE* m_file = nullptr;
  std::string m_name;
};
std::string CandumpLine(Time at, const std::string& iface, const CanFrame& f);

class VehicleRig {
 public:
  VehicleRig(Board& board, VehicleProfile profile);
  ~VehicleRig();
  // Brings the drive up as the car's tools do, through client (a tool's
  // task on the board, which must outlive the run): once the factory default
  // set (defaults, may be null) is in, P-0-0133 bit 16, P-0-0028 = 5 (the
  // enable through the Application module), the profile's description
  // (P-0-1323) and settings (P-0-0030) go into the database where they
  // differ, and a system reset (P-0-0964) brings them into force. The car's
  // drive-enable lines (binary inputs 1 and 2) are high from the start; the car's
  // controller sends once it hears the drive, asking for the enable with
  // all setpoints 0; the profile begins with the enable in the drive's
  // status word.
  void Start(SysfwClient& client, const DefaultSetWriter* defaults = nullptr);
  void Report(Json& j) const;
  std::unique_ptr<CarController> car;
  bool Begun() const { return m_begun; }
  Time ProfileStart() const { return m_begin; }
  // The instant of the profile's last step once it has begun, else kNever.
  Time ProfileEnd() const {
    return m_begun ? m_begin + (m_profile.steps.empty() ? 0 : m_profile.steps.back().at) : kNever;
  }
  // The car's tools could not bring the drive up: the profile never begins.
  bool Failed() const { return m_step == Step::kFailed; }

 private:
  enum class Step { kWaitDefaults, kConfigure, kReset, kWaitStart, kWaitDrive, kWaitEnable, kRunning, kFailed };
  void Watch();
  void Begin();
  void Apply(const VehicleProfile::Step& s);
  bool ConfigureInTask();
  bool Fail(std::string why);
  std::vector<std::uint8_t> UserListBytes() const;
  Board& m_board;
  VehicleProfile m_profile;
  SysfwClient* m_client = nullptr;
  const DefaultSetWriter* m_defaults = nullptr;
  Step m_step = Step::kWaitDefaults;
  std::uint64_t m_resetsBefore = 0;
  std::vector<std::string> m_written;
  bool m_systemReset = false;
  std::string m_error;
  Time m_driveHeard = kNever;
  Time m_begin = 0;  // the profile's time zero
  bool m_begun = false;
};

}  // namespace sim
