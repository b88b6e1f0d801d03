// A client of sysfw's message protocol on the board: a task on the netX
// that runs functions for the host (tests, the runner, benchmarks), and the
// DataBase element jobs built on it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Board;

struct DbAnswer {
  bool answered = false;
  int code = 0;                       // swAttribut of the answer
  std::uint32_t attribute = 0;        // unAttribut of an element answer
  std::int32_t value = 0;             // unData as a 32-bit word
  std::uint32_t len = 0;              // ulLen of the answer
  std::string text;                   // unData as a zero-terminated text (names, unit texts)
  std::vector<std::uint8_t> message;  // the whole answer (ulLen + 20 bytes)
};

class SysfwClient {
 public:
  explicit SysfwClient(Board& b, std::uint32_t priority = 20);
  // Runs fn inside the client task; the board runs until fn has returned.
  // False when it did not return within timeout; a function the task had
  // already begun is still run to its end before Call returns, as it uses
  // the caller's frame.
  bool Call(const std::function<void()>& fn, Time timeout = Seconds(30));
  // Starts fn inside the client task and returns at once; Idle() is true
  // again once fn has returned.
  void Post(std::function<void()> fn);
  bool Idle() const { return m_done && !m_fn; }

  // One request to a module of the directory and its answer. msg holds the
  // whole request; head fields ulClientModul and (when 0) ulServerModul are
  // filled in. ticks: how long to wait for the answer (ms).
  DbAnswer Request(const char* module, std::vector<std::uint8_t> msg, std::uint32_t ticks = 20000);

  // DataBase element jobs (job 2/3, or 15/16 unscaled).
  DbAnswer Read(std::uint32_t id, std::uint16_t element = 7, std::uint16_t set = 0, std::int16_t job = 2,
                std::uint16_t messageNr = 1);
  DbAnswer Write(std::uint32_t id, std::int32_t value, std::uint16_t bytes = 4, std::uint16_t set = 0,
                 std::int16_t job = 3, std::uint16_t element = 7, std::uint16_t messageNr = 1);
  // A DataBase job without payload (e.g. 11, DTH_CHECK_DATABASE).
  DbAnswer Job(std::int16_t job, std::uint32_t ulLen = 8);

  // The client's reply box as the firmware sees it.
  std::uint32_t Box() const { return m_box; }
  // When set, requests name this box as theirs (a module's box whose
  // module passes the answers on to the client's box).
  std::uint32_t replyBox = 0;

 private:
  static void TaskEntry(void* self);
  void Loop();
  void Ensure();
  Board& m_board;
  std::uint32_t m_prio;
  const void* m_kernel = nullptr;
  std::uint32_t m_box = 0;
  void* m_queue[16] = {};
  std::function<void()> m_fn;
  bool m_done = true;
  bool m_running = false;
  // How long a begun function may overrun its caller's time-out.
  static constexpr Time kLateLimit = Seconds(120);
};

}  // namespace sim
