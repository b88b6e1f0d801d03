// The power unit's device EEPROM as sysfw takes it at start-up: the input
// is the device's content (64 words, little-endian; shorter input leaves
// the rest erased), put into the EEPROM model behind the link's SPI unit of
// a board running sysfw (without the control processor). The board powers
// on, GeraeteSeep reads and checks the image at its Init and then answers
// the jobs that work on the content: the checksum, the operating hours (the
// sum of five words) and the fault counters. (Counting the hours up waits
// for a link that does not run here; half a second per input for one word.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Modules/GeraeteSeep.h"
#include "sim/board/board.h"
#include "sim/board/sysfw_client.h"
#include "sim/core/image.h"

using namespace sysfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    sim::BoardConfig cfg;
    cfg.withStm = false;
    cfg.stateDir = "";
    sim::Board board(cfg);
    auto& words = board.link->eeprom.words;
    words.fill(0xFFFF);
    if (size != 0) std::memcpy(words.data(), data, std::min(size, sizeof words));
    board.PowerOn();
    sim::SysfwClient client(board);
    // The read at GeraeteSeep's Init, checksum checked (taken or refused).
    if (board.RunUntil([] { return stGeraeteSeep.stModul.boModulInit != 0 || stGeraeteSeep.boErr != 0; },
                       sim::Seconds(5), sim::Ms(1))) {
      for (SGN16 job : {SEEP_PRUEFE_CHECKSUMME, SEEP_LESE_BETRIEBSSTUNDEN, SEEP_LESE_STOERSTATISTIK}) {
        ST_MESSAGE_SEEP m{};
        m.stKopf.ulVersion = 256;
        m.stKopf.uwMessageNr = 1;
        m.stJob.ulLen = 12;
        m.stJob.swJob = job;
        std::vector<std::uint8_t> v(sizeof m);
        std::memcpy(v.data(), &m, sizeof m);
        client.Request("GeraeteSeep", v, 500);
      }
    }
  }
  // The next input finds the program's globals at their power-on values.
  sim::RestoreImage("sysfw");
  return 0;
}
