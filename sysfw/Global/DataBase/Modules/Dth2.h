// The parameter image in the EEPROM: header, directory and value area, the
// default image, the checks a stored image must pass, the migration into the
// running variant's layout and the load into the RAM value table.
#pragma once
#include <cstddef>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

// EEPROM map
constexpr UNS32 DTH_IMAGE_BYTES = 27648;  // 0x0000..0x6BFF, mirrored in RAM
constexpr UNS32 DTH_DIR_START = 0x0010;
constexpr UNS32 DTH_VALUE_START = 0x2000;
constexpr UNS32 DTH_PAGE_SUMS = 0x6C00;  // one u16 per 64-byte page of the image
constexpr UNS32 DTH_PAGE_BYTES = 64;
constexpr UNS32 DTH_EVENT_STACK = 0x7000;
constexpr UNS32 DTH_LIST_33202 = 0x7400;  // P-0-0434
constexpr UNS32 DTH_LIST_33204 = 0x7700;  // P-0-0436
constexpr UNS32 DTH_LIST_34036 = 0x8000;  // P-0-1268
// Marks a complete image (the builder writes it, the restore and the page
// check compare against it).
constexpr UNS16 DTH_IMAGE_IDENTIFICATION = 0x5A3C;
// Marks a header invalidated while the image behind it is rewritten: a
// start that finds it loads the defaults (the body may be a mix).
constexpr UNS16 DTH_IMAGE_INVALIDATED = 0xC3A5;
// The validity marker at the start of the P-0-0434 area (shared with the
// safety card module, which writes the list there).
constexpr UNS32 DTH_SAFETY_LIST_MARKER = 0x53414645u;  // "EFAS"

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

// The header written over a valid one before the image behind it is rewritten.
ST_DB_DIR DthInvalidatedHeader(UNS16 uwSignification);

// ---- the DataBaseServer module ----
enum EN_DTH2_JOB : SGN16 {
  DTH2_INIT_DATABASE = 1,
  DTH2_SYSTEM_START = 2,
  DTH2_SYSTEM_RESET = 3,
  DTH2_ERROR_RESET = 4,
  DTH2_RD_TRANSFERLIST = 5,
  DTH2_WR_TRANSFERLIST = 6,
  DTH2_EXPAND_DATABASE = 7,
  DTH2_RF_ON = 8,
  DTH2_RF_OFF = 9,
  DTH2_RD_REMPARAMSLIST = 10,
  DTH2_WR_REMPARAMSLIST = 11,
  DTH2_PREPARE_DATABASE = 12,
};
constexpr UNS32 DTH2_MODUL_NR = 5;

// Status words of the commands the DataBaseServer relays: 0 idle, 7
// running, 3 done, 15 failed (read as P-0-0145, P-0-0962, P-0-0964, P-0-0136).
struct ST_DB2_VERW {
  UNS16 uwZustandErrReset;
  UNS16 uwZustandSysStart;
  UNS16 uwZustandSysReset;
  UNS16 uwZustandRf;
};
extern ST_DB2_VERW stDb2Verw;

// The ID-transfer block (P-0-1285): what the list holds, kept current by
// every RAM write. It has room for the worst case of every variant (one
// entry per set of every writable RAM scalar, placeholders and the other
// transferable parameters), so it never fills.
constexpr UNS32 DTH_ID_BLOCK = 1400;
struct ST_IDBLK {
  UNS16 uwId;         // number | set << 12
  UNS16 uwParBlkIdx;  // stDthPar index, 0xFFFF when no RAM scalar
  UNS08 ubAttribut;   // 0 placeholder, 1-254 length code, 255 removed
  UNS08 ubReserve;
};
struct ST_FASTIDTRANSFER {
  BOOLEAN boAktiv;
  UNS16 uwAnzBlk;
  UNS16 uwListIdx;
  UNS16 uwBlkIdx;
  UNS16 uwLastId;
  UNS16 uwLastParIdx;
  SGN32 slLastData;
  ST_MESSAGE_DEFAULT* pstMessage;
  ST_IDBLK stIdBlk[DTH_ID_BLOCK];
};
extern ST_FASTIDTRANSFER stIdTransfer;

// The parameter-set block (P-0-0177): every stored writable parameter in all its sets.
constexpr UNS32 DTH_REM_BLOCK = 1000;
struct ST_EXTIDBLK {
  UNS32 ulId;  // number | set << 12
  UNS08 ubAttribut;
  UNS08 ubReserve;
};
struct ST_REMIDTRANSFER {
  SGN16 swErr;
  UNS16 uwAnzBlk;
  UNS16 uwListIdx;
  UNS16 uwBlkIdx;
  ST_MESSAGE_DEFAULT* pstMessage;
  ST_EXTIDBLK stExtIdBlk[DTH_REM_BLOCK];
};
extern ST_REMIDTRANSFER stRemIdTransfer;
// Whether a parameter of the running variant travels in P-0-1285 (not one
// of the never-transferred numbers, no procedure command).
bool DthIsTransferable(UNS32 ulIdNr);
// The head word of both transfer lists.
constexpr UNS32 DTH_TRANSFER_MAX = 16384;

// The motor data block: its rows, and the encoder data the system start
// check takes from the encoder initialisation.
struct LIST_DTH_MDB {
  UNS16 uwIdNr;
  UNS16 uwDataLen;  // bytes in the block
  UNS16 uwTyp;      // 1 = packed motor data number
};
extern const LIST_DTH_MDB stListMdb[];
struct ST_DTH_GDB {
  BOOLEAN boInit;
  UNS16 uwEncIdx;
  UNS16 uwEncoder;
  UNS16 uwEncoderConf;
  UNS16 uwEncTyp;
  UNS16 uwMaxMemLen;
  UNS16 uwLenMdb;
  UNS16 uwLenAdb;
  UNS16 uwMdbKey;
  UNS16 uwAdbKey;
  UNS32 ulMdbChecksum;
  UNS32 ulAdbChecksum;
  UNS16 uwListIdx;   // the motor data block's row being taken
  UNS16 uwListLen;   // its bytes taken, from the block's head on
  UNS16 uwMdbWords;  // the block being written to the encoder memory
  UNS16 auwMdbList[49];
};
extern ST_DTH_GDB stDthGdb;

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
// Set while the load is the start's own write of the default image on a
// board without a valid one (no client asked for it, none has state to keep).
extern BOOLEAN boDbUrladenAtStart;

// The default image of the running variant (signature of its hardware code).
SGN16 iDbPrepareInit(UNS08* pubBuf, UNS16 uwArraySize);

}  // namespace sysfw
