// The power unit's device EEPROM as sysfw takes it at start-up: the input
// is the device's content (64 words, little-endian; shorter input leaves
// the rest erased), put into the EEPROM model behind the link's SPI unit of
// a board running sysfw (without the control processor). The board powers
// on, GeraeteSeep reads and checks the image, and then what a tool asks of
// it is read back: the DataBase lists of the device EEPROM's blocks
// (P-0-1292 to P-0-1294) and GeraeteSeep's read jobs (whole image,
// manufacturer data, fault counters, operating hours).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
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
    // The read at GeraeteSeep's Init, checksum checked (taken or refused),
    // and the DataBase started, which answers for the lists.
    if (board.RunUntil(
            [] {
              return (stGeraeteSeep.stModul.boModulInit != 0 || stGeraeteSeep.boErr != 0) &&
                     stDth.stModul.boModulInit != 0;
            },
            sim::Seconds(5), sim::Ms(1))) {
      for (UNS32 id : {IdP(1292), IdP(1293), IdP(1294)}) client.Read(id, 7, 0, 2);
      for (SGN16 job : {SEEP_LESE_ALLES, SEEP_LESE_HERST_INFOS, SEEP_LESE_HERST_INFOS2, SEEP_LESE_STOERSTATISTIK,
                        SEEP_LESE_BETRIEBSSTUNDEN, SEEP_PRUEFE_CHECKSUMME}) {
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
