/*
 * Gives the Diagnostic module scripted partners and drives it by messages. Serve registers the
 * handlers, which answer from the fields of DiagEnv, so a test steers the module by changing those
 * fields between jobs. Init must come before other jobs, as it registers the partners and sends
 * MODUL_INIT.
 */
#include "tests/kern/diag_env.h"

#include <cstring>

namespace kern_test {

using namespace sysfw;

// The database entries point into this object and the handlers capture it, so it must stay at its
// address while the partners answer.
void DiagEnv::Serve() {
  db.addresses[33029] = &uwReady;
  db.addresses[33030] = &uwDcReady;
  db.addresses[33031] = &uwRfOn;
  db.addresses[33032] = &uwRfRequested;
  db.masks[33029] = 1;
  db.masks[33030] = 1;
  db.masks[33031] = 0x100;
  db.masks[33032] = 0x100;
  db.addresses[40005] = &uwBa;
  db.addresses[40008] = &slXset;
  db.addresses[40009] = &slNset;
  db.addresses[40010] = &ulState;
  pDb = &kern_test::Serve("DataBase", [this](const std::vector<std::uint8_t>& rq) { return DbAnswer(db, rq); });
  pI2c = &kern_test::Serve("I2c", [this](const std::vector<std::uint8_t>& rq) { return I2cAnswer(eeprom, rq); });
  pBstd = &kern_test::Serve("BetrStdZaehler", [this](const std::vector<std::uint8_t>&) {
    Reply r;
    // The defaults, 12 and 345678 ms, appear in a history line as 12: 5:45.
    Put32(r.payload, 0, ulHours);
    Put32(r.payload, 4, ulMs);
    return r;
  });
  pSeep = &kern_test::Serve("GeraeteSeep", [](const std::vector<std::uint8_t>&) { return Reply{}; });
  pSys = &kern_test::Serve("SystemCommand", [this](const std::vector<std::uint8_t>& rq) {
    Reply r;
    switch (JobOf(rq)) {
      case 12: {
        // An empty ctlFifo answers with 0xFFFFFFFF in the first word.
        std::array<UNS32, 6> e = {0xFFFFFFFFu, 0, 0, 0, 0, 0};
        if (!ctlFifo.empty()) {
          e = ctlFifo.front();
          ctlFifo.pop_front();
        }
        for (int k = 0; k < 6; ++k) Put32(r.payload, 4 * k, e[k]);
        r.size = 60;
        return r;
      }
      case 8:
        r.code = swSysReset;
        r.hold = boHoldSysReset;
        return r;
      // Bits accumulate over all requests until a test clears the field.
      case 9: ulControlSet |= Get32(rq, 28); return r;
      case 10: ulControlCleared |= Get32(rq, 28); return r;
      default: return r;
    }
  });
  pRgraph = &kern_test::Serve("InverterOnGraph", [](const std::vector<std::uint8_t>&) { return Reply{}; });
  pSgraph = &kern_test::Serve("SystemGraph", [](const std::vector<std::uint8_t>&) { return Reply{}; });
  pCmd = &kern_test::Serve("CommandServer", [](const std::vector<std::uint8_t>&) { return Reply{}; });
}

// Returns the first message to arrive, which for DIAG_ERR_RESET can be the reset event ahead of
// the answer. The caller frees it.
ST_MESSAGE_DIAGNOSTIC* DiagJob(SGN16 swJob, UNS32 ulLen, UNS32 ticks) {
  auto* r = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", swJob, 0, sizeof(ST_MESSAGE_DIAGNOSTIC), ulLen);
  Post("Diagnostic", r);
  return reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(Receive(ticks));
}

void DiagEnv::Init(SGN16 want) {
  if (pDb == nullptr) Serve();
  ST_MESSAGE_DEFAULT* a = reinterpret_cast<ST_MESSAGE_DEFAULT*>(DiagJob(MODUL_INIT));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->stJob.swAttribut, want);
  Free(a);
}

std::vector<std::string> DiagEnv::History() {
  std::vector<std::string> v;
  ST_MESSAGE_DIAGNOSTIC* a = DiagJob(DIAG_READ_EVENT_STACK);
  if (a == nullptr) return v;
  EXPECT_EQ(a->stJob.swAttribut, 0);
  // Eight bytes precede the 64-byte lines: a length of 1288 gives 20.
  const UNS32 n = (a->stJob.ulLen - 8) / 64;
  for (UNS32 i = 0; i < n; ++i) {
    const UNS08* p = a->unData.stErrorEventString[i].ubData;
    // Exactly 18 bytes are taken, so the text after the time stamp starts at index 18.
    v.emplace_back(reinterpret_cast<const char*>(p), 18);
    v.back() += std::string(reinterpret_cast<const char*>(p + 18));
  }
  Free(a);
  return v;
}

}  // namespace kern_test
