// The parameter tool of the board: lists the running variant's parameters
// and writes values, through the DataBase message protocol from a client
// task on the netX, the way a commissioning tool on the bus sees the drive.
// drive-sim's --params and --set, the tests and the database bench use it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Board;
class SysfwClient;

// "S-0-0015" is 15, "P-0-0100" is 32768 + 100; the middle digit is the
// parameter set (S-2-0036: set 2 of S-0-0036).
struct ParamId {
  std::uint32_t id = 0;
  std::uint16_t set = 0;
};
std::optional<ParamId> ParseParamId(std::string_view text);
// Why text is no identifier ("" when it is one); a set above 3 is named as a
// missing parameter set.
std::string ParamIdError(std::string_view text);
// An "ID=VALUE" assignment as drive-sim checks it before the board runs: the
// identifier, and a value that is a decimal number or a 0x / 0b bit pattern.
// "" when it can be sent, else why not.
std::string CheckAssignment(std::string_view assignment);
std::string ParamIdText(std::uint32_t id, std::uint16_t set = 0);

// Attribute word fields (Sercos attribute, as element 3 answers it).
struct ParamAttribute {
  std::uint32_t word = 0;
  unsigned Length() const { return (word >> 16) & 7u; }  // 1: 2 bytes, 2: 4, 3: 8, 4-6: lists
  unsigned Type() const { return (word >> 20) & 15u; }   // 0 bin, 1 u, 2 s, 3 hex, 4 text, 6 float
  unsigned Decimals() const { return (word >> 24) & 15u; }
  bool IsList() const { return Length() >= 4; }
  unsigned Bytes() const { return Length() == 1 ? 2u : 4u; }
};

// A value as the bus carries it, shown with the attribute's decimals and type.
std::string FormatParamValue(std::int32_t raw, ParamAttribute a);
// A list value (its 4-byte head of current and maximum length in bytes, then the elements).
std::string FormatParamList(const std::uint8_t* list, std::size_t bytes, ParamAttribute a);
// A value typed by a user, in bus units: decimals are scaled by the
// attribute's decimal places ("1.5" with 1 decimal is 15), 0x and 0b
// prefixes are taken for any integer type. Error text when it cannot be
// written exactly (too many decimals, outside the 2- or 4-byte range).
struct ParsedValue {
  std::int32_t raw = 0;
  std::string error;
};
ParsedValue ParseParamValue(std::string_view text, ParamAttribute a);

// One row of the parameter table.
struct ParamRow {
  std::uint32_t id = 0;
  std::string name, value, unit;
  ParamAttribute attribute;
  std::uint16_t manag = 0;  // management word (element 9)
  int code = 0;             // answer code of the value read
  bool Writable() const { return (manag >> 12) & 1u; }
  bool Hidden() const { return (manag >> 11) & 1u; }
};

// Outcome of a write: the answer code (0 done) and its text, or a text of
// why nothing was sent (code kNotSent).
struct ParamWriteResult {
  static constexpr int kNotSent = 1;
  int code = 0;
  std::string text;
  std::string readBack;  // the value read after a write answered 0
  // The write answered 0 and a read gives back what was written.
  bool readBackEqual = false;
};

class ParamClient {
 public:
  ParamClient(Board& board, SysfwClient& client);
  // Runs the board until the database has done its start-up and any default
  // image it writes is stored. False when that did not happen within timeout.
  bool WaitForStartUp(Time timeout = Seconds(30));
  // The identifiers of the running variant: the list S-0-0017 when the
  // database serves it, else the variant's own table.
  std::vector<std::uint32_t> Identifiers();
  // Name, attribute, value, unit and management word of every parameter (set 0).
  std::vector<ParamRow> ReadAll();
  // One "ID=VALUE" assignment through job 3 (the value in bus units).
  ParamWriteResult Set(std::string_view assignment);

  // Element reads and writes inside the client task, for callers that run
  // many of them in one SysfwClient::Call (the bench). Answer code, value
  // or text in *out.
  struct Answer {
    int code = -999;  // -999: no answer
    std::uint32_t attribute = 0;
    std::int32_t value = 0;
    std::vector<std::uint8_t> data;  // what follows the attribute (value, text or list)
  };
  Answer ReadInTask(std::uint32_t id, std::uint16_t element, std::uint16_t set = 0, std::int16_t job = 2);
  Answer WriteInTask(std::uint32_t id, std::int32_t value, std::uint16_t bytes, std::uint16_t set = 0,
                     std::int16_t job = 3);
  // A list parameter written whole (job 3, element 7): list holds its head
  // (current and maximum length in bytes) and its elements.
  Answer WriteListInTask(std::uint32_t id, const std::vector<std::uint8_t>& list, std::uint16_t set = 0);
  // A DataBase job without payload (e.g. 17, the store of a CoE drive's values).
  Answer JobInTask(std::int16_t job);

 private:
  Answer Exchange(std::vector<std::uint8_t> msg);
  ParamRow ReadRowInTask(std::uint32_t id);
  Board& m_board;
  SysfwClient& m_client;
};

// The table --params prints.
void PrintParamTable(std::FILE* out, const std::vector<ParamRow>& rows);
// German text of a database answer code, trailing blanks removed.
std::string ParamAnswerText(int code);

// drive-sim's --set and --params on a powered board: waits for the database,
// applies the assignments in order (the first refusal stops, and is printed
// with its code and text on stderr), then prints the table on stdout. 0 when
// all went through, 1 on a refusal or a value that reads back otherwise than
// written, 2 when nothing could be sent (no database on the board, a value
// that cannot be written exactly), kParamsInterrupted when the run was asked
// to end meanwhile. client must outlive the board's run: its task stays in
// the kernel.
constexpr int kParamsInterrupted = 3;
int RunParamOptions(Board& board, SysfwClient& client, const std::vector<std::string>& assignments, bool listParams);

}  // namespace sim
