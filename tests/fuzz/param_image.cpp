// The parameter EEPROM's image as the DataBase takes it at start-up: the
// input is the image area as read from the device (shorter input reads as
// erased cells behind it), checked for the board variant its signification
// names (every variant that shares it; a foreign one when none does), then
// loaded as stored, or migrated into the running layout, loaded and rebuilt
// from the RAM table for the rewrite, as the start-up job does. The RAM
// table is emptied again after each variant (the restore writes nothing else).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"

using namespace sysfw;

namespace {

void Restore(const ST_DTH_VARIANT& v, UNS16 uwSig, const UNS08* pubImg) {
  pstDthActive = &v;
  static std::vector<UNS08> neu(DTH_IMAGE_BYTES);
  switch (DthCheckImage(v, uwSig, pubImg)) {
    case EnDthImage::Valid: DthLoadImage(v, pubImg); break;
    case EnDthImage::Migrate:
      if (iDbPrepareInitFor(v, uwSig, neu.data(), DTH_IMAGE_BYTES) == 0 &&
          DthMigrateImage(v, pubImg, neu.data()) == 0 && DthLoadImage(v, neu.data()) == 0) {
        DthImageFromRam(v, uwSig, DTH_STATUS_DEFAULTS, neu.data(), DTH_IMAGE_BYTES);
      }
      break;
    default: break;  // blank, damaged or foreign: the stored bytes are not used
  }
  DthClearRamTable();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The image in a block of its own size, as the EEPROM read delivers it.
  std::vector<UNS08> img(DTH_IMAGE_BYTES, 0xFF);
  if (size != 0) std::memcpy(img.data(), data, std::min<std::size_t>(size, DTH_IMAGE_BYTES));
  const UNS16 uwSig = static_cast<UNS16>(img[0] | (img[1] << 8));
  bool boAny = false;
  for (UNS32 k = 0; k < DTH_VARIANT_COUNT; ++k) {
    const UNS16 uwHw = k == 0 ? 0 : k == 1 ? 3 : k == 2 ? 1 : 2;  // N74, N74B, N75, N76, N77
    const UNS16 uwVarSig = DthSignifikanzOf(uwHw);
    if ((uwVarSig >> 8) != (uwSig >> 8)) continue;
    boAny = true;
    Restore(stDthVariants[k], uwVarSig, img.data());
  }
  if (!boAny) Restore(stDthVariants[static_cast<UNS32>(EnDthVariant::N75)], DthSignifikanzOf(1), img.data());
  pstDthActive = nullptr;
  return 0;
}
