// The 16 constant slave information images (generated from SiiImages.txt by
// tools/gen_sii.py) and their product codes.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS32 SII_IMAGES = 16;
constexpr UNS32 SII_IMAGE_SIZE = 8192;
struct ST_SII_IMAGE_ROW {
  UNS32 ulProductCode;
  UNS32 ulImage;   // row of aubSiiImages
  BOOLEAN boFSoE;  // a safety product's image
  const char* cName;
};
extern const UNS08 aubSiiImages[SII_IMAGES][SII_IMAGE_SIZE];
extern const ST_SII_IMAGE_ROW astSiiImageRows[SII_IMAGES];
// The maker's EtherCAT vendor number (a build setting).
extern const UNS32 ulEcatVendorId;

}  // namespace sysfw
