// The Diagnostic module in the small kernel with its partners answering:
// the database binds the status codes and values it asks for to words of
// the test, the EEPROM module keeps an image, the operating-hours counter
// gives its time, GeraeteSeep counts, SystemCommand answers its jobs and
// the sequences record what they are sent.
#pragma once
#include <array>
#include <deque>
#include <string>

#include "Global/System/Modules/DiagIntern.h"
#include "kern_fixture.h"
#include "tests/kern/partners.h"

namespace kern_test {

struct DiagEnv {
  // Bound by the Init job.
  UNS16 uwReady = 0, uwDcReady = 0, uwRfOn = 0, uwRfRequested = 0;
  UNS16 uwBa = 0;
  SGN32 slXset = 0, slNset = 0;
  UNS32 ulState = 0;
  DbStore db;
  std::vector<std::uint8_t> eeprom = std::vector<std::uint8_t>(65536, 0xFF);
  UNS32 ulHours = 12, ulMs = 345678;
  // Entries of ctlfw's error FIFO that SystemCommand's job 12 hands out.
  std::deque<std::array<UNS32, 6>> ctlFifo;
  SGN16 swSysReset = 0;  // answer of SYS_ERROR_RESET
  bool boHoldSysReset = false;
  UNS32 ulControlSet = 0, ulControlCleared = 0;  // bits of SystemCommand jobs 9 and 10
  Partner* pDb = nullptr;
  Partner* pSys = nullptr;
  Partner* pRgraph = nullptr;
  Partner* pSgraph = nullptr;
  Partner* pI2c = nullptr;
  Partner* pSeep = nullptr;
  Partner* pCmd = nullptr;
  Partner* pBstd = nullptr;

  void Serve();
  // Sends MODUL_INIT and expects its answer.
  void Init(SGN16 want = 0);
  // The history as job 5 returns it.
  std::vector<std::string> History();
};

// The answer of a request to the Diagnostic module (nullptr after a while).
sysfw::ST_MESSAGE_DIAGNOSTIC* DiagJob(SGN16 swJob, UNS32 ulLen = 8, UNS32 ticks = 500);

}  // namespace kern_test
