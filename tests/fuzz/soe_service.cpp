// The SoE service channel as a master reaches it on a drive with the SoE bus:
// the input is a sequence of SoE mailboxes, each a 2-byte little-endian length
// (cut to the mailbox's 774 data bytes) and that many bytes of mailbox data
// (the SoE header: opcode, flags and element bits, the IDN or the count of
// fragments still to come; then the data), so that fragmented writes and
// reads and the collection they leave are reached. Each mailbox is written
// into the receive mailbox with the length in its header, and the drive's
// answers (read fragments among them) are read until none follows. An input
// begins with a plain read, which ends any collection the one before left.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace {

// Made once and never destroyed (see ecat_mailbox.cpp).
sim::Board* g_board = nullptr;
sim::EcatMaster* g_master = nullptr;

constexpr std::uint8_t kSoe = 5;  // mailbox type

void Up() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.stateDir = "";
  cfg.busOption = true;
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  g_master = new sim::EcatMaster(g_board->sched, *g_board->netx->esc);
  g_master->wait = [](sim::Time t) { g_board->RunFor(t); };
  // Without ctlfw the start waits out its 5 s for the run-up; the database
  // serves once its start-up load is through.
  if (!g_board->RunUntil(
          [] {
            return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit &&
                   sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING;
          },
          sim::Seconds(20)) ||
      g_master->Scan() != 1)
    __builtin_trap();
  g_master->ConfigureMailboxes();
  if (g_master->RequestState(2) != 2) __builtin_trap();
}

void Send(const std::vector<std::uint8_t>& data) {
  (void)g_master->MbxWrite(kSoe, data);
  sim::EcatMaster::Mailbox a;
  // The answer within 200 ms (a database job); read fragments follow one a ms.
  for (int i = 0; i < 128 && g_master->MbxRead(a, i == 0 ? sim::Ms(200) : sim::Ms(5)); ++i) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sysfw::MailboxReset();
  Send({0x01, 0x40, 0x0F, 0x00});  // read S-0-0015's value
  std::size_t at = 0;
  for (int n = 0; n < 32 && at + 2 <= size; ++n) {
    std::size_t len = std::size_t(data[at] | data[at + 1] << 8);
    at += 2;
    len = std::min({len, std::size_t(sysfw::MBX_DATA_SIZE), size - at});
    Send(std::vector<std::uint8_t>(data + at, data + at + len));
    at += len;
  }
  return 0;
}
