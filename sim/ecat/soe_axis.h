// The drive as a bus master sees it through its Sercos profile, on EtherCAT
// (SoE) and on VARAN: the set-up the master runs in PreOp over the mailbox,
// the telegrams' layout, the control word of each cycle and the setpoints
// and actual values in them.
//
// The set-up reads the attributes (length, decimals) of the setpoints
// S-0-0036, S-0-0047, S-0-0080 and of the actual values S-0-0040, S-0-0051,
// S-0-0084, optionally the lists the drive allows in its telegrams (S-0-0187,
// S-0-0188), the cycle S-0-0002, the encoder resolution S-0-0116 and the
// operation modes P-0-0032..39 (which of them runs speed, position and
// torque from the bus); then it writes S-0-0015 = 7, S-0-0016 (actual
// values) and S-0-0024 (setpoints). S-0-0134 and S-0-0135 lead the
// telegrams; the sizes follow from the lists.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/tools/move_plan.h"
#include "sim/util/json.h"

namespace sim {

class SoeAxis {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // An answer: the SoE header and data (fragments joined), nullopt for an
  // error answer or none.
  using Answer = std::function<void(const std::optional<Bytes>&)>;
  // Puts an SoE request (header and data) into the master's mailbox queue;
  // an empty request is a marker whose answer comes when it is reached.
  using Post = std::function<void(Bytes request, Answer done)>;

  // Queues the set-up; done once the lists are written.
  void SetUp(const Post& post, bool allowedLists, std::function<void()> done);

  // The next control word from the status word seen: a fixed word
  // (--ecat-control, --varan-control) or the move's command. Bit 14 (drive
  // enable) goes out once S-0-0135 shows the drive ready (bits 14-15 not
  // 00), bit 15 (drive ON) once bit 14 went out and the DC link is ready (10
  // or 11), the other bits at once; a move sends bit 13 (no halt) and the
  // operation mode in bits 8, 9 and 11, and keeps bit 14 after a stop.
  std::uint16_t Control(const MoveCommand* c, std::uint16_t fixed);
  // The setpoints into the output image (the control word at byte 0 is the
  // caller's), and the actual values out of the input image.
  void Outputs(Bytes& out, const MoveCommand& c) const;
  MoveActual Actual(const Bytes& in, const MoveCommand& c, bool op) const;
  // Changes of S-0-0135's ready bits and operation mode, for the report.
  void Seen(std::uint16_t status, double t);
  void Report(Json& j) const;

  std::size_t outBytes = 2, inBytes = 2;
  std::uint16_t cycleUs = 1000;
  double incPerRev = 65536;
  std::uint16_t status = 0, controlSent = 0;

 private:
  struct Entry {
    std::uint16_t idn = 0;
    std::size_t offset = 0, bytes = 0;
    int decimals = 0;
  };
  void Lists(const Post& post, const std::function<void()>& done);
  const Entry* Find(const std::vector<Entry>& list, std::uint16_t idn) const;
  double Read(const Bytes& in, std::uint16_t idn) const;
  int ModeOf(MoveMode m) const { return m_modeOf[int(m)]; }
  std::vector<Entry> m_out, m_in;
  std::vector<std::uint16_t> m_allowedAt, m_allowedMdt;
  std::uint32_t m_opModes[8] = {};
  bool m_opModesRead[8] = {};
  int m_modeOf[3] = {0, 1, 2};  // the operation mode (0-7) for speed, position, torque
  Json m_seen = Json::array();
  std::uint16_t m_seenKey = 0xFFFF;
};

}  // namespace sim
