// The EtherCAT mailbox as a master reaches it: the input is the mailbox the
// master writes into the receive mailbox (sync manager 0): the 6-byte header
// (length, address, channel and priority, type and counter) and the data,
// cut or padded with zeros to the mailbox's 780 bytes. The board runs sysfw
// with the bus option; the master on its EtherCAT port has brought the drive
// to PreOp once per process. Each input is written with one FPWR datagram and
// the drive's answers are read until none follows, so that the next input
// finds the send queue empty.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace {

// Made once and never destroyed: the process ends with the board still
// running (its models outlive the static objects they refer to).
sim::Board* g_board = nullptr;
sim::EcatMaster* g_master = nullptr;

void Up() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.stateDir = "";
  cfg.busOption = true;
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  g_master = new sim::EcatMaster(g_board->sched, *g_board->netx->esc);
  g_master->wait = [](sim::Time t) { g_board->RunFor(t); };
  // Without ctlfw the start waits out its 5 s for the run-up.
  if (!g_board->RunUntil([] { return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit; }, sim::Seconds(20)) ||
      g_master->Scan() != 1)
    __builtin_trap();
  g_master->ConfigureMailboxes();
  if (g_master->RequestState(2) != 2) __builtin_trap();
}

}  // namespace

// The board's start, before the first input (outside the fuzzer's time limit per input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> m(sim::EcatMaster::kMbxOut.length, 0);
  std::copy(data, data + std::min(size, m.size()), m.begin());
  // Each input meets the mailboxes as the change to PreOp leaves them (no
  // counter taken yet, nothing queued), so that it does not depend on the one
  // before it; the board is stopped between inputs.
  sysfw::MailboxReset();
  // A drive whose receive mailbox is still full takes nothing (working counter 0).
  g_master->Write(sim::EcatMaster::FPWR, g_master->station, sim::EcatMaster::kMbxOut.start, m);
  sim::EcatMaster::Mailbox a;
  // The answer within 20 ms; a further one follows at once or not at all.
  for (int i = 0; i < 16 && g_master->MbxRead(a, i == 0 ? sim::Ms(20) : sim::Ms(5)); ++i) {}
  return 0;
}
