// The command front end on the board with a command server of the test:
// the requests it builds from its parameters, the follow-ups of its
// requester, the server's errors, and what comes while a job is forwarded.
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommando/Command.h"
#include "tests/motion/motion_rig.h"

namespace motion_test {
namespace {

using namespace sysfw;

// Tests the front end by posting jobs to the "Command" box and inspecting what reaches a replaced
// "CommandServer". Up() must run first in a test, because it installs that server and waits for
// the front end's initialisation. Parameters are fed in with Update(); Job() waits for the answer,
// while Send() only posts, so that further messages can arrive during a job. The members hold and
// serverCode decide how the server replies, Last() shows the newest forwarded request and
// Answers() what came back to the client.
class CmdFront : public MotionRig {
 protected:
  void Up() {
    ASSERT_TRUE(Start([this] {
      server = &db_test::ReplaceModule("CommandServer");
      server->handler = [this](const std::vector<std::uint8_t>& q) {
        // A module update is answered 0 whatever hold and serverCode say, so those two affect the
        // forwarded jobs only and an update gets its reply even while a job is kept open.
        if (static_cast<std::int16_t>(Get16(q, 24)) == MODUL_UPDATE) return db_test::TestReply{0};
        return db_test::TestReply{hold ? db_test::kHold : serverCode};
      };
    }));
    Run(20);
    ASSERT_EQ(stCmd.ModulData.boModulInit, 1u);
  }
  // The length 8 counts from offset 20, where the length field itself lies, so it covers the
  // header up to offset 28; 36 is the size of the buffer. The operation mode goes into the 16-bit
  // word at offset 28.
  sim::DbAnswer Job(std::int16_t job, std::uint16_t operationMode = 0, std::uint32_t ticks = 2000) {
    auto m = Msg(job, 8, 36);
    Put16(m, 28, operationMode);
    return client->Request("Command", m, ticks);
  }
  // Posts from within the client's context and enters the client's box as sender, so the answer
  // lands where Answers() looks for it. Two calls in a row therefore count as coming from the same
  // requester, which the follow-up tests depend on.
  void Send(std::int16_t job, std::uint16_t messageNr = 1) {
    auto m = Msg(job, 8, 36, 0, messageNr);
    client->Call([&] {
      UNS08 err = 0;
      void* p = QDX_MemAlloc(36, &err);
      std::memcpy(p, m.data(), 36);
      auto* h = static_cast<ST_MESSAGE_DEFAULT*>(p);
      h->stKopf.ulServerModul = CMD_MODUL_NR;
      h->stKopf.ulClientModul = client->Box();
      QDX_PostMessage(db_test::BoxOf("Command"), p);
    });
  }
  // Hands one parameter straight to the front end, the identifier at offset 32 and the value at
  // 44, without writing it to the database. The length 28 ends just behind the value: 20 + 28 =
  // 48.
  sim::DbAnswer Update(UNS32 id, UNS32 value) {
    auto m = Msg(MODUL_UPDATE, 28, 60);
    Put32(m, 32, id);
    Put32(m, 44, value);
    return client->Request("Command", m);
  }
  // Needs at least one recorded request, since back() on an empty container is undefined.
  const std::vector<std::uint8_t>& Last() const { return server->requests.back(); }
  // Takes the waiting messages out of the client's box and keeps those whose server field at
  // offset 4 names the front end. Each call thus gives only the answers since the previous one,
  // and messages from other modules are dropped.
  std::vector<std::vector<std::uint8_t>> Answers() {
    std::vector<std::vector<std::uint8_t>> v;
    for (auto& m : Drain())
      if (Get32(m, 4) == CMD_MODUL_NR) v.push_back(m);
    return v;
  }

  // Set by the start callback in Up(); null before that.
  db_test::TestModule* server = nullptr;
  bool hold = false;
  // Has an effect only while hold is false.
  int serverCode = 0;
};

TEST_F(CmdFront, EachJobBecomesTheServersRequestFromTheParameters) {
  Up();
  // The values differ from one another so that a swapped parameter shows up in the request. -500u
  // wraps to the bit pattern of the signed value -500, which is how the relative distance travels.
  const std::pair<UNS32, UNS32> values[] = {
      {IdS(36), 5000},  {IdS(41), 700},   {IdS(42), 9000},   {IdS(52), 1111},    {IdS(80), 250},    {IdS(136), 3000},
      {IdS(137), 4000}, {IdS(147), 0x21}, {IdS(150), 77},    {IdS(153), 123456}, {IdS(180), -500u}, {IdS(222), 6000},
      {IdS(530), 400},  {IdP(156), 0x10}, {IdP(158), 0x200}, {IdP(172), 800},    {IdP(173), 0},     {IdP(188), 0x10014},
  };
  for (const auto& [id, v] : values) ASSERT_EQ(Update(id, v).code, 0) << id;
  struct Row {
    std::int16_t job;
    std::int16_t sent;
    UNS32 len;
    std::vector<std::pair<std::size_t, UNS32>> fields;  // offset, 32-bit value
  };
  // The codes ending in 0 go out under the plain code with setpoint 0. The two positioning rows
  // differ at offset 32 only: 123456 from S-0-0153 or -500 from S-0-0180. Homing packs two 16-bit
  // words into offset 28, S-0-0147 low and P-0-0158 high. P-0-0188 is set to 0x10014 but must
  // arrive as 0x14.
  const Row rows[] = {
      {CMD_TORQUE_CONTROL, 3, 12, {{28, 250}}},
      {CMD_TORQUE_CONTROL0, 3, 12, {{28, 0}}},
      {CMD_SPEED_CONTROL, 5, 12, {{28, 5000}}},
      {CMD_SPEED_CONTROL0, 5, 12, {{28, 0}}},
      {CMD_POSITION_ABSOLUT, 8, 28, {{28, 6000}, {32, 123456}, {36, 3000}, {40, 4000}, {44, 0x14}}},
      {CMD_POSITION_RELATIV, 9, 28, {{28, 6000}, {32, -500u}, {36, 3000}, {40, 4000}, {44, 0x14}}},
      {CMD_HOME,
       7,
       48,
       {{28, 0x21 | (0x200u << 16)},
        {32, 400},
        {36, 123456},
        {40, 700},
        {44, 800},
        {48, 77},
        {52, 1111},
        {56, 3000},
        {60, 4000},
        {64, 0x14}}},
      {CMD_CHANGE_OPERATION_MODE, 2, 16, {{28, 6}}},
      {CMD_ABORT, 1, 8, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.job);
    // Mode 6 is passed with each job, yet only the operation mode row expects it at offset 28; the
    // others must fill that place from the parameters.
    ASSERT_EQ(Job(r.job, 6).code, 0);
    EXPECT_EQ(static_cast<std::int16_t>(Get16(Last(), 24)), r.sent);
    EXPECT_EQ(Get32(Last(), 20), r.len);
    // The front end enters its own box as client, so the server's reply comes back to it and not
    // to the requester.
    EXPECT_EQ(Get32(Last(), 8), db_test::BoxOf("Command"));
    for (const auto& [o, v] : r.fields) EXPECT_EQ(Get32(Last(), o), v) << o;
  }
  // P-0-0173 bit 0x20: the homing acceleration and its negative.
  ASSERT_EQ(Update(IdP(173), 0x20).code, 0);
  ASSERT_EQ(Job(CMD_HOME).code, 0);
  // With the bit set, S-0-0042 (9000) replaces the 3000 and 4000 of S-0-0136 and S-0-0137 seen in
  // the table above.
  EXPECT_EQ(Get32(Last(), 56), 9000u);
  EXPECT_EQ(static_cast<SGN32>(Get32(Last(), 60)), -9000);
  // Codes outside the table.
  for (std::int16_t job : {0, 10, 11, 14, -3}) EXPECT_EQ(Job(job).code, -4) << job;
}

TEST_F(CmdFront, TheServersErrorIsRelayedUnchanged) {
  Up();
  serverCode = -33;
  EXPECT_EQ(Job(CMD_POSITION_ABSOLUT).code, -33);
  serverCode = -13;
  EXPECT_EQ(Job(CMD_HOME).code, -13);
}

TEST_F(CmdFront, FollowUpsOfTheRequesterAreForwarded) {
  Up();
  ASSERT_EQ(Update(IdS(36), 5000).code, 0);
  // Holding the reply keeps the first job open; otherwise the next messages would start jobs of
  // their own instead of being follow-ups.
  hold = true;
  Send(CMD_SPEED_CONTROL);
  Run(10);
  ASSERT_EQ(server->requests.size(), 1u);
  // Code 6 from the same requester: a new speed request with setpoint 0, no answer of its own.
  Send(CMD_SPEED_CONTROL0);
  Run(10);
  ASSERT_EQ(server->requests.size(), 2u);
  EXPECT_EQ(Get16(Last(), 24), CMD_SPEED_CONTROL);
  EXPECT_EQ(Get32(Last(), 28), 0u);
  // An abort goes to the server as code 1.
  Send(CMD_ABORT);
  Run(10);
  ASSERT_EQ(server->requests.size(), 3u);
  EXPECT_EQ(Get16(Last(), 24), CMD_ABORT);
  EXPECT_TRUE(Answers().empty());
  // Three requests are held by now, but a single released reply must be enough for the one answer.
  client->Call([&] { server->Release(0); });
  Run(10);
  const auto a = Answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(Get16(a[0], 26), 0);
  client->Call([&] {
    while (!server->held.empty()) server->Release(0);
  });
}

// A follow-up goes out in its own layout, whatever job it interrupts: the server reads
// the payload by the code it receives. An abort of a positioning job keeps that job's form.
TEST_F(CmdFront, AFollowUpIsSentInTheLayoutOfItsOwnCode) {
  Up();
  const std::pair<UNS32, UNS32> values[] = {
      {IdS(36), 5000},   {IdS(41), 700},  {IdS(52), 1111},    {IdS(80), 250},    {IdS(136), 3000}, {IdS(137), 4000},
      {IdS(147), 0x21},  {IdS(150), 77},  {IdS(153), 123456}, {IdS(180), -500u}, {IdS(222), 6000}, {IdS(530), 400},
      {IdP(158), 0x200}, {IdP(172), 800}, {IdP(173), 0},      {IdP(188), 0x14},
  };
  for (const auto& [id, v] : values) ASSERT_EQ(Update(id, v).code, 0) << id;
  using Fields = std::vector<std::pair<std::size_t, UNS32>>;
  const Fields speed = {{28, 5000}};
  const Fields speed0 = {{28, 0}};
  const Fields home = {{28, 0x21 | (0x200u << 16)},
                       {32, 400},
                       {36, 123456},
                       {40, 700},
                       {44, 800},
                       {48, 77},
                       {52, 1111},
                       {56, 3000},
                       {60, 4000},
                       {64, 0x14}};
  const Fields absolut = {{28, 6000}, {32, 123456}, {36, 3000}, {40, 4000}, {44, 0x14}};
  const Fields relativ = {{28, 6000}, {32, -500u}, {36, 3000}, {40, 4000}, {44, 0x14}};
  struct Row {
    std::int16_t running;
    std::int16_t followUp;
    std::int16_t sent;
    UNS32 len;
    const Fields* fields;
  };
  const Fields none;
  // Each of these eight jobs is interrupted by four follow-ups, which gives 32 rows.
  const std::int16_t kinds[] = {CMD_CHANGE_OPERATION_MODE, CMD_TORQUE_CONTROL,  CMD_TORQUE_CONTROL0,
                                CMD_SPEED_CONTROL,         CMD_SPEED_CONTROL0,  CMD_HOME,
                                CMD_POSITION_ABSOLUT,      CMD_POSITION_RELATIV};
  std::vector<Row> rows;
  for (std::int16_t run : kinds) {
    const bool positioning = run == CMD_POSITION_ABSOLUT || run == CMD_POSITION_RELATIV;
    // An abort during CMD_POSITION_ABSOLUT goes out with code 1 but length 28 and the absolute
    // move's fields; during CMD_HOME it is the bare header of length 8 with no fields to check.
    rows.push_back({run, CMD_ABORT, CMD_ABORT, positioning ? 28u : 8u,
                    positioning ? (run == CMD_POSITION_ABSOLUT ? &absolut : &relativ) : &none});
    rows.push_back({run, CMD_SPEED_CONTROL, CMD_SPEED_CONTROL, 12, &speed});
    rows.push_back({run, CMD_SPEED_CONTROL0, CMD_SPEED_CONTROL, 12, &speed0});
    rows.push_back({run, CMD_HOME, CMD_HOME, 48, &home});
  }
  hold = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.running << " -> " << r.followUp);
    // The requests of earlier rows stay recorded, so each row counts from here: one for the
    // running job and one for its follow-up.
    const std::size_t before = server->requests.size();
    Send(r.running);
    Run(10);
    Send(r.followUp);
    Run(10);
    ASSERT_EQ(server->requests.size(), before + 2);
    EXPECT_EQ(static_cast<std::int16_t>(Get16(Last(), 24)), r.sent);
    EXPECT_EQ(Get32(Last(), 20), r.len);
    for (const auto& [o, v] : *r.fields) EXPECT_EQ(Get32(Last(), o), v) << o;
    // Every held reply must be released before the next row, or its first Send() would meet a job
    // still running and be taken as a follow-up.
    client->Call([&] {
      while (!server->held.empty()) server->Release(0);
    });
    Run(10);
    const auto a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(Get16(a[0], 26), 0);
  }
}

// What else comes while a job is forwarded: an unknown follow-up and another client's request
// come back busy and end the job with -10 / -4; the database's system update is answered and
// the parameter taken, the job goes on.
TEST_F(CmdFront, MessagesWhileAJobIsForwarded) {
  Up();
  hold = true;
  // An unknown follow-up of the requester.
  Send(CMD_POSITION_ABSOLUT);
  Run(10);
  // The same code is accepted as a job of its own, but not as a follow-up.
  Send(CMD_CHANGE_OPERATION_MODE);
  Run(10);
  auto a = Answers();
  // The refused message comes back first, then the end of the running job. Both arrive although
  // the server has released nothing, so the front end ends the job itself and is free for the next
  // Send().
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(Get16(a[0], 24), CMD_CHANGE_OPERATION_MODE);
  EXPECT_EQ(static_cast<SGN16>(Get16(a[0], 26)), -1);
  EXPECT_EQ(static_cast<SGN16>(Get16(a[1], 26)), CMD_ERR_FAULT_JOB);
  // Another client.
  Send(CMD_POSITION_ABSOLUT);
  Run(10);
  // A second client with its own box, so its busy answer does not mix with those that Answers()
  // collects.
  sim::SysfwClient other(*board, 21);
  const sim::DbAnswer busy = other.Request("Command", Msg(CMD_HOME, 8, 36), 100);
  Run(10);
  EXPECT_TRUE(busy.answered);
  EXPECT_EQ(busy.code, -1);
  a = Answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(static_cast<SGN16>(Get16(a[0], 26)), -4);
  // The system update.
  Send(CMD_POSITION_ABSOLUT);
  Run(10);
  ASSERT_EQ(client->Write(IdS(153), 424242).code, 0);
  const sim::DbAnswer u = client->Job(DTH_SYSTEM_UPDATE);
  EXPECT_TRUE(u.answered);
  EXPECT_EQ(u.code, 0);
  // The new end position is in place while the job is still open.
  EXPECT_EQ(stCmd.stCmdJob.slEndPosition, 424242);
  EXPECT_TRUE(Answers().empty());
  // This also releases the replies to the two jobs that have already ended; they must not produce
  // further answers, so exactly one is expected below.
  client->Call([&] {
    while (!server->held.empty()) server->Release(0);
  });
  Run(10);
  a = Answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(Get16(a[0], 26), 0);
}

}  // namespace
}  // namespace motion_test
