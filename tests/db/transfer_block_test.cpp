// The transfer blocks have room for every variant's worst case: the
// ID-transfer block for a placeholder of each never-transferred parameter,
// every set of the other transferable values and of every writable RAM
// scalar changed from its default; the parameter-set block for every set
// of every stored writable parameter.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"

namespace db_test {
namespace {

TEST(TransferBlocks, HoldEveryVariantsWorstCase) {
  for (unsigned vi = 0; vi < sysfw::DTH_VARIANT_COUNT; ++vi) {
    const sysfw::ST_DTH_VARIANT& v = sysfw::stDthVariants[vi];
    SCOPED_TRACE(v.pcName);
    unsigned ids = 0, rem = 0;
    for (unsigned i = 0; i < sysfw::DthParameterCount(*v.pstParameterListe); ++i) {
      const sysfw::NORMBLK& nb = v.pstNormBlk[i];
      const unsigned sets = sysfw::DthSetCount(nb);
      if (!sysfw::DthIsFastTransfer(v.pstParameterListe->uw_listele[i]) || nb.sl_attribut.b_fkt())
        ++ids;
      else if (nb.st_manag.b_schreiben())
        ids += sets;
      if (nb.st_manag.b_schreiben() && sysfw::DthIsStored(nb)) rem += sets;
    }
    EXPECT_LE(ids, sysfw::DTH_ID_BLOCK);
    EXPECT_LE(rem, sysfw::DTH_REM_BLOCK);
  }
}

}  // namespace
}  // namespace db_test
