// The parameter image in the EEPROM: header, directory and value area, the
// default image, the checks a stored image must pass, the migration into the
// running variant's layout and the load into the RAM value table.
#pragma once
#include <cstddef>

#include "Global/DataBase/Modules/Dth1.h"

namespace sysfw {

// EEPROM map
constexpr UNS32 DTH_IMAGE_BYTES = 27648;      // 0x0000..0x6BFF, mirrored in RAM
constexpr UNS32 DTH_DIR_START = 0x0010;
constexpr UNS32 DTH_VALUE_START = 0x2000;
constexpr UNS32 DTH_PAGE_SUMS = 0x6C00;       // one u16 per 64-byte page of the image
constexpr UNS32 DTH_PAGE_BYTES = 64;
constexpr UNS32 DTH_EVENT_STACK = 0x7000;
constexpr UNS32 DTH_LIST_33202 = 0x7400;      // P-0-0434
constexpr UNS32 DTH_LIST_33204 = 0x7700;      // P-0-0436
constexpr UNS32 DTH_LIST_34036 = 0x8000;      // P-0-1268
// Marks a complete image (the builder writes it, the restore and the page
// check compare against it).
constexpr UNS16 DTH_IMAGE_IDENTIFICATION = 0x5A3C;

struct ST_DB_DIR {
  UNS16 uwSignification;
  UNS16 uwEntryCount;
  UNS32 ulNextOffset;
  UNS16 uwStatus;          // bit 0: defaults only, encoder data not yet taken
  UNS16 uwIdentification;  // DTH_IMAGE_IDENTIFICATION, or 0 after an expansion
  UNS16 uwReserve[2];
};
static_assert(sizeof(ST_DB_DIR) == 16);
static_assert(offsetof(ST_DB_DIR, ulNextOffset) == 4 && offsetof(ST_DB_DIR, uwStatus) == 8 &&
              offsetof(ST_DB_DIR, uwIdentification) == 10);

constexpr UNS16 DTH_STATUS_DEFAULTS = 1;

// Maximum length in bytes of a list parameter (list table), 0 when none.
UNS16 DthListMaxLen(UNS32 ulIdNr);
UNS32 DthGetListLen(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp);

// Whether a parameter is stored in the image, and the bytes it takes there.
bool DthIsStored(const NORMBLK& nb);
UNS32 DthStoredBytes(UNS32 ulIdNr, const NORMBLK& nb);

// The default image of a variant into buf (zeroed first). 0, -17 (a stored
// list without list-table row) or -10 (the value area would pass size).
SGN16 iDbPrepareInitFor(const ST_DTH_VARIANT& v, UNS16 uwSignification, UNS08* pubBuf, UNS32 ulSize);

enum class EnDthImage {
  Valid,    // this variant's layout: load it
  Migrate,  // same variant, other generation, expanded, or another directory: rebuild, keep the values
  Blank,    // an erased device: write the defaults
  Damaged,  // the header or directory does not hold: write the defaults, report it
  Foreign,  // another variant's image: database error
};
EnDthImage DthCheckImage(const ST_DTH_VARIANT& v, UNS16 uwSignification, const UNS08* pubImg);

// Copies the values of every parameter the two images share into the new
// image (built by iDbPrepareInitFor); the new image's status bit 0 is
// cleared. 0, or -12 when a list changed its maximum length.
SGN16 DthMigrateImage(const ST_DTH_VARIANT& v, const UNS08* pubOld, UNS08* pubNew);

// Loads a checked image into stDthPar. 0, or -17 (a directory entry the
// variant does not describe; a checked image has none).
SGN16 DthLoadImage(const ST_DTH_VARIANT& v, const UNS08* pubImg);
// The image of the RAM table in a variant's layout: its default image with
// every stored value taken from the RAM entry of the same parameter, and
// the given status word. 0, or the code of iDbPrepareInitFor.
SGN16 DthImageFromRam(const ST_DTH_VARIANT& v, UNS16 uwSignification, UNS16 uwStatus, UNS08* pubBuf, UNS32 ulSize);
// Frees the list copies of stDthPar (heap blocks) and empties it.
void DthClearRamTable();

// 16-bit byte sum of one 64-byte page.
UNS16 DthPageSum(const UNS08* pubPage);

// ---- the DataBaseServer module ----
constexpr SGN16 DTH2_INIT_DATABASE = 1;
constexpr SGN16 DTH2_PREPARE_DATABASE = 12;

// The image work record; uwZustand is also the acknowledgement of the
// load-defaults command: 0 idle, 7 running, 3 done, 15 error.
struct ST_DB_URLADEN {
  UNS16 uwZustand;
  UNS16 uwCnt;
  UNS16 uwEntryCnt;
  UNS16 uwParIdx;
  UNS16 uwListIdx;
  UNS16 uwMaxListLen;
  UNS32 ulParOffset;
  UNS32 ulData[4];
  ST_DB_VERW stDbVerw;
  ST_DB_DIR stDbDir;
  UNS08* pubArray;
};
constexpr UNS16 DTH_URLADEN_IDLE = 0;
constexpr UNS16 DTH_URLADEN_RUNNING = 7;
constexpr UNS16 DTH_URLADEN_DONE = 3;
constexpr UNS16 DTH_URLADEN_ERROR = 15;
extern ST_DB_URLADEN stDbUrladen;

// The default image of the running variant (signature of its hardware code).
SGN16 iDbPrepareInit(UNS08* pubBuf, UNS16 uwArraySize);

}  // namespace sysfw
