// Partners of a module under test in the small kernel: every directory
// entry served here has its box emptied every millisecond by one task of
// the test (priority 19) and each request answered as its handler says, so a
// module's requests to the database, SystemCommand, the EEPROM module and
// others are answered as those modules' Parts say.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Global/System/Modules/Modul.h"
#include "platform/rcx/rX.h"

namespace kern_test {

struct Reply {
  SGN16 code = 0;
  std::vector<std::uint8_t> payload;  // behind the head and job words
  bool hold = false;                  // no answer now (Release later)
  std::uint32_t size = 0;             // bytes of the answer message (0: head and payload)
};
// A request (its bytes from the head on) and its answer.
using Handler = std::function<Reply(const std::vector<std::uint8_t>& request)>;

struct Partner {
  Handler handler;
  std::vector<std::vector<std::uint8_t>> requests;  // every request taken (answers to it excluded)
  std::vector<sysfw::ST_MESSAGE_DEFAULT*> held;
  std::size_t Count(SGN16 job) const;
};

// Serves the named entry's box from now on (starts the partner task on its
// first call); returns the partner to look at its requests.
Partner& Serve(const char* name, Handler handler);
// Answers the oldest held request of the named partner.
void Release(const char* name, SGN16 code, const std::vector<std::uint8_t>& payload = {});
// Starts the firmware's time counters from a task of the test: every 1 ms
// two 0.5 ms steps and a 1 ms step, every 100 ms a 100 ms step, and the
// Timeout module's slot when bTimeout.
void StartClock(bool boTimeout);
// Forgets every partner (the kernel's end).
void ClearPartners();

// Lets the other tasks run for ms milliseconds.
inline void Settle(UNS32 ms = 2) { rX_SysSleepTask(ms); }

// Bytes of a message.
std::uint16_t Get16(const std::vector<std::uint8_t>& m, std::size_t o);
std::uint32_t Get32(const std::vector<std::uint8_t>& m, std::size_t o);
void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v);
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v);
inline SGN16 JobOf(const std::vector<std::uint8_t>& m) { return static_cast<SGN16>(Get16(m, 24)); }

// A database partner: element reads and writes of a value store, address
// lookups of published values and codes, the check and the system update.
struct DbStore {
  std::map<std::uint64_t, std::uint32_t> values;                // (identifier << 8 | set) -> value
  std::map<std::uint32_t, void*> addresses;                     // identifier or code -> address
  std::map<std::uint32_t, std::uint32_t> masks;                 // code -> bit mask (status codes)
  std::map<std::uint32_t, std::vector<std::uint16_t>> lists;    // list identifiers: the words behind the head
  std::vector<std::pair<std::uint32_t, std::uint16_t>> writes;  // (identifier, set) of every write taken
  std::map<std::uint32_t, SGN16> refuse;                        // identifier -> answer code of its reads and writes
  SGN16 checkResult = 0;                                        // DTH_CHECK_DATABASE
  std::uint32_t checkUpdate = 0;                                // DTH_CHECK_UPDATE's data word
  int busy = 0;                                                 // this many requests answered -1 first
  std::uint32_t Value(std::uint32_t id, std::uint16_t set = 0) const;
  void Set(std::uint32_t id, std::uint32_t v, std::uint16_t set = 0) { values[(std::uint64_t(id) << 8) | set] = v; }
};
Reply DbAnswer(DbStore& db, const std::vector<std::uint8_t>& request);

// A parameter-EEPROM partner ("I2c" jobs 1 and 2) on a 64 KB image.
Reply I2cAnswer(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& request);

}  // namespace kern_test
