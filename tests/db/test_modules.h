// Modules of a test in place of modules of the directory: they answer their
// Init job, hand every other request to the test's handler and answer with
// what it gives, and pass answers that come to their box on to the test's
// client task, so that the client's requests carry the box of a module of
// the firmware. A slot module takes its messages in its time slot, a task
// module in its own task.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "Global/System/Modules/Modul.h"

namespace db_test {

struct TestReply {
  int code = 0;                       // the answer's attribute; kHold keeps the request unanswered
  std::vector<std::uint8_t> payload;  // behind the job words
  std::uint32_t bytes = 60;           // size of the answer block
  bool reject = false;                // the request itself comes back with `code`, as a busy module's does
};
constexpr int kHold = 0x7FFF;

struct TestModule {
  // Called with each request (not Init): its bytes from the head on.
  std::function<TestReply(const std::vector<std::uint8_t>& request)> handler;
  std::vector<std::vector<std::uint8_t>> requests;  // every request taken, head and job words first
  std::vector<sysfw::ST_MESSAGE_DEFAULT*> held;     // requests kept by kHold
  std::uint32_t forwardTo = 0;                      // a box that gets the answers to this module's box
  sysfw::ST_MODUL_DATA record{};
  // Answers a held request (the oldest) now.
  void Release(int code, const std::vector<std::uint8_t>& payload = {});
  std::int16_t Job(std::size_t i) const;  // swJob of request i
};

// Puts a test module in place of the named directory entry's module (after
// power-on, before the start task runs). At most eight at a time.
TestModule& ReplaceModule(const char* name);
// The box of a directory entry.
std::uint32_t BoxOf(const char* name);
// Forgets every test module (a board's destruction).
void ClearTestModules();

// Bytes of a message.
std::uint16_t Get16(const std::vector<std::uint8_t>& m, std::size_t o);
std::uint32_t Get32(const std::vector<std::uint8_t>& m, std::size_t o);
void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v);
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v);

}  // namespace db_test
