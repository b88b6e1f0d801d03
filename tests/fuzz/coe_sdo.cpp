// The CoE SDO server as a master reaches it on a drive with the CoE bus: the
// input is a sequence of CoE mailboxes, each a 2-byte little-endian length
// (cut to 774) and that many bytes of mailbox data (CoE header, SDO or SDO
// information header, data), so that segmented transfers and the state they
// leave are reached. Each mailbox is written into the receive mailbox with
// the length in its header, and the drive's answers are read until none
// follows. An input begins with an SDO abort request, which ends any transfer
// the one before left open.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace {

// Made once and never destroyed (see ecat_mailbox.cpp).
sim::Board* g_board = nullptr;
sim::EcatMaster* g_master = nullptr;

void Up() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.stateDir = "";
  cfg.busOption = true;
  cfg.identity.busType = 2;
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  g_master = new sim::EcatMaster(g_board->sched, *g_board->netx->esc);
  g_master->wait = [](sim::Time t) { g_board->RunFor(t); };
  if (!g_board->RunUntil(
          [] {
            return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit && sysfw::stDictCoeM.stModul.boModulInit;
          },
          sim::Seconds(20)) ||
      g_master->Scan() != 1)
    __builtin_trap();
  g_master->ConfigureMailboxes();
  if (g_master->RequestState(2) != 2) __builtin_trap();
}

void Send(const std::vector<std::uint8_t>& data) {
  (void)g_master->MbxWrite(3, data);
  sim::EcatMaster::Mailbox a;
  // The answer within 200 ms (a database job, a store); further ones follow at once.
  for (int i = 0; i < 16 && g_master->MbxRead(a, i == 0 ? sim::Ms(200) : sim::Ms(5)); ++i) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sysfw::MailboxReset();
  Send({0x00, 0x20, 0x80, 0, 0, 0, 0, 0, 0, 0});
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
