// Parameter identifiers, descriptions and the RAM value table of the
// parameter database, and the lookups the database modules share.
//
// The attribute and management words are plain integers with accessors;
// their bit positions are those of the Sercos attribute word and of the
// drive's management words, so the words can go over the bus unchanged.
#pragma once
#include "common/types.h"

namespace sysfw {

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------

constexpr UNS32 DTH_P_BIT = 32768;  // P-0-n is 32768 + n
constexpr UNS32 IdS(UNS32 n) { return n; }
constexpr UNS32 IdP(UNS32 n) { return DTH_P_BIT + n; }

struct ST_CAN_NR {
  UNS16 Index;
  UNS16 Subindex;
};

union UN_PARAMETER_NR {
  UNS32 ulIdNr;
  ST_CAN_NR stCanNr;
};
static_assert(sizeof(UN_PARAMETER_NR) == 4);

// A value a module publishes for the address lookup: uwTyp 1 = 16-bit
// variable, 2 = 32-bit; row 0 of the table by identifier, row 1 by CoE number.
struct ST_MODUL_PARA {
  UN_PARAMETER_NR unParameterNr;
  UNS16 uwTyp;
  UNS16 uwReserve;
  void* pvAdresse;
};
static_assert(sizeof(ST_MODUL_PARA) == 12);
struct ST_MODUL_PARA_OUT {
  UNS16 uwCnt;
  ST_MODUL_PARA stModulPara[2][50];
};

// 16-bit identifier of the identifier lists: bit 15 P bit, bits 12-14 the
// parameter set, bits 0-11 the number.
constexpr UNS32 DthIdFromListWord(UNS16 uw) { return ((uw & 0x8000u) ? DTH_P_BIT : 0u) + (uw & 0x0FFFu); }
constexpr UNS16 DthSetFromListWord(UNS16 uw) { return static_cast<UNS16>((uw >> 12) & 7u); }

// ---------------------------------------------------------------------------
// Attribute word (Sercos)
// ---------------------------------------------------------------------------

namespace detail {
constexpr UNS32 Field(UNS32 w, unsigned pos, unsigned bits) { return (w >> pos) & ((1u << bits) - 1u); }
constexpr UNS32 WithField(UNS32 w, unsigned pos, unsigned bits, UNS32 v) {
  const UNS32 mask = ((1u << bits) - 1u) << pos;
  return (w & ~mask) | ((v << pos) & mask);
}
}  // namespace detail

// b_laenge codes
enum : UNS32 {
  LAENGE_2 = 1,
  LAENGE_4 = 2,
  LAENGE_8 = 3,
  LAENGE_LISTE_1 = 4,
  LAENGE_LISTE_2 = 5,
  LAENGE_LISTE_4 = 6,
};
// b_typ codes
enum : UNS32 {
  TYP_BINAER = 0,
  TYP_UNSIGNED = 1,
  TYP_SIGNED = 2,
  TYP_HEX = 3,
  TYP_TEXT = 4,
  TYP_FLOAT = 6,
};

struct ATTRIBUT {
  UNS32 ul;
  constexpr SGN16 sw_faktor() const { return static_cast<SGN16>(ul & 0xFFFFu); }
  constexpr UNS32 b_laenge() const { return detail::Field(ul, 16, 3); }
  constexpr UNS32 b_fkt() const { return detail::Field(ul, 19, 1); }
  constexpr UNS32 b_typ() const { return detail::Field(ul, 20, 4); }
  constexpr UNS32 b_komma() const { return detail::Field(ul, 24, 4); }
  constexpr UNS32 b_schreibschutz() const { return detail::Field(ul, 28, 3); }
  constexpr UNS32 b_rest() const { return detail::Field(ul, 31, 1); }
  constexpr void set_b_komma(UNS32 v) { ul = detail::WithField(ul, 24, 4, v); }
  constexpr void set_b_laenge(UNS32 v) { ul = detail::WithField(ul, 16, 3, v); }
  constexpr void set_b_schreibschutz(UNS32 v) { ul = detail::WithField(ul, 28, 3, v); }
  // Length of a scalar value in bytes (0 for a list).
  constexpr UNS32 Bytes() const {
    return b_laenge() == LAENGE_2 ? 2u : b_laenge() == LAENGE_4 ? 4u : b_laenge() == LAENGE_8 ? 8u : 0u;
  }
  constexpr bool IsList() const { return b_laenge() >= LAENGE_LISTE_1 || b_laenge() == 0; }
};
static_assert(sizeof(ATTRIBUT) == 4);

constexpr ATTRIBUT MakeAttribut(UNS32 laenge, UNS32 fkt, UNS32 typ, UNS32 komma) {
  return ATTRIBUT{1u | (laenge << 16) | (fkt << 19) | (typ << 20) | (komma << 24)};
}

// b_idtyp codes
enum : UNS32 {
  IDTYP_LISTE = 0,
  IDTYP_RAM = 1,
  IDTYP_FORMAL = 2,
  IDTYP_RAM_LISTE = 3,
};

struct MAN_BIT {
  UNS16 uw;
  constexpr UNS32 b_gruppen() const { return detail::Field(uw, 0, 5); }
  constexpr UNS32 b_kommas() const { return detail::Field(uw, 5, 3); }
  constexpr UNS32 b_einheit() const { return detail::Field(uw, 8, 1); }
  constexpr UNS32 b_minmax() const { return detail::Field(uw, 9, 1); }
  constexpr UNS32 b_offline() const { return detail::Field(uw, 10, 1); }
  constexpr UNS32 b_versteckt() const { return detail::Field(uw, 11, 1); }
  constexpr UNS32 b_schreiben() const { return detail::Field(uw, 12, 1); }
  constexpr UNS32 b_antrglob() const { return detail::Field(uw, 13, 1); }
  constexpr UNS32 b_idtyp() const { return detail::Field(uw, 14, 2); }
};
static_assert(sizeof(MAN_BIT) == 2);

constexpr MAN_BIT MakeManBit(UNS32 gruppen, UNS32 kommas, UNS32 einheit, UNS32 minmax, UNS32 offline, UNS32 versteckt,
                             UNS32 schreiben, UNS32 antrglob, UNS32 idtyp) {
  return MAN_BIT{static_cast<UNS16>(gruppen | (kommas << 5) | (einheit << 8) | (minmax << 9) | (offline << 10) |
                                    (versteckt << 11) | (schreiben << 12) | (antrglob << 13) | (idtyp << 14))};
}

// b_wicht codes
enum : UNS32 {
  WICHT_KEINE = 0,
  WICHT_LAGE = 1,
  WICHT_GESCHW = 2,
  WICHT_GESCHW_IPO = 3,
  WICHT_MOM = 4,
  WICHT_BESCHL = 5,
};

struct MAN_BIT_ERW {
  UNS16 uw;
  constexpr UNS32 b_wicht() const { return detail::Field(uw, 0, 3); }
  constexpr UNS32 b_instanz() const { return detail::Field(uw, 3, 1); }
  constexpr UNS32 b_komplex() const { return detail::Field(uw, 4, 1); }
};
static_assert(sizeof(MAN_BIT_ERW) == 2);

constexpr MAN_BIT_ERW MakeManBitErw(UNS32 wicht, UNS32 instanz, UNS32 komplex) {
  return MAN_BIT_ERW{static_cast<UNS16>(wicht | (instanz << 3) | (komplex << 4))};
}

union U_DAT {
  SGN32 sl_datum;
  SGN32* psl_datum;
};
static_assert(sizeof(U_DAT) == 4);

struct NORMBLK {
  ATTRIBUT sl_attribut;
  MAN_BIT st_manag;
  MAN_BIT_ERW st_manag_erw;
  UNS16 uw_eicode;
  SGN32 sl_mini;
  SGN32 sl_maxi;
  U_DAT u_dat;
};
static_assert(sizeof(NORMBLK) == 24);

// One value (drive-global) or four (one per parameter set): one value when
// b_antrglob is set and b_instanz clear. Tested on the word formed by the two
// management words, st_manag low and st_manag_erw high.
constexpr UNS32 DTH_ONE_VALUE_MASK = 0x00082000u;
constexpr UNS32 DTH_ONE_VALUE = 0x00002000u;
constexpr bool DthIsDriveGlobal(const NORMBLK& nb) {
  const UNS32 w = static_cast<UNS32>(nb.st_manag.uw) | (static_cast<UNS32>(nb.st_manag_erw.uw) << 16);
  return (w & DTH_ONE_VALUE_MASK) == DTH_ONE_VALUE;
}
constexpr UNS32 DthSetCount(const NORMBLK& nb) { return DthIsDriveGlobal(nb) ? 1u : 4u; }

constexpr UNS32 DTH_MAX_LIST_ELEMENTS = 700;

struct LISTE_2B {
  UNS16 uw_plistlae;
  UNS16 uw_mlistlae;
  UNS16 uw_listele[DTH_MAX_LIST_ELEMENTS];
};
static_assert(sizeof(LISTE_2B) == 4 + 2 * DTH_MAX_LIST_ELEMENTS);

// ---------------------------------------------------------------------------
// Product variants and their tables
// ---------------------------------------------------------------------------

enum class EnDthVariant : UNS16 { N74 = 0, N74B, N75, N76, N77, Count };
constexpr UNS32 DTH_VARIANT_COUNT = static_cast<UNS32>(EnDthVariant::Count);
constexpr UNS32 DTH_LANGUAGES = 3;  // 0 German, 1 English, 2 French
constexpr UNS32 DTH_NAME_MAX = 43;  // characters, without the terminating zero

// The three tables of one variant.
struct ST_DTH_VARIANT {
  const char* pcName;
  const LISTE_2B* pstParameterListe;
  const NORMBLK* pstNormBlk;
  const char* const* pcDbTxtTab;
};

// Generated from the catalogue data file.
extern const LISTE_2B stParameterListe_N74, stParameterListe_N74B, stParameterListe_N75, stParameterListe_N76,
    stParameterListe_N77;
extern const NORMBLK stNormBlk_N74[], stNormBlk_N74B[], stNormBlk_N75[], stNormBlk_N76[], stNormBlk_N77[];
extern const char* const pcDbTxtTab_N74[];
extern const char* const pcDbTxtTab_N74B[];
extern const char* const pcDbTxtTab_N75[];
extern const char* const pcDbTxtTab_N76[];
extern const char* const pcDbTxtTab_N77[];
extern const ST_DTH_VARIANT stDthVariants[DTH_VARIANT_COUNT];

constexpr UNS32 DthParameterCount(const LISTE_2B& l) { return (l.uw_plistlae - 4u) / 2u; }

// Variant by hardware code and safety card; Count for an unknown code.
constexpr EnDthVariant DthVariantOf(UNS16 uwHardwareCode, bool boSafetyCard) {
  switch (uwHardwareCode) {
    case 0: return EnDthVariant::N74;
    case 1: return EnDthVariant::N75;
    case 2: return boSafetyCard ? EnDthVariant::N77 : EnDthVariant::N76;
    case 3: return EnDthVariant::N74B;
    default: return EnDthVariant::Count;
  }
}
// Image signature of a hardware code: high byte the variant, low byte the layout generation.
constexpr UNS16 DTH_IMAGE_GENERATION = 0x17;
constexpr UNS16 DthSignifikanzOf(UNS16 uwHardwareCode) {
  switch (uwHardwareCode) {
    case 0: return 0xBA00 | DTH_IMAGE_GENERATION;
    case 1: return 0xCA00 | DTH_IMAGE_GENERATION;
    case 2: return 0xDA00 | DTH_IMAGE_GENERATION;
    case 3: return 0xFA00 | DTH_IMAGE_GENERATION;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Lookups over one variant's tables
// ---------------------------------------------------------------------------

constexpr UNS16 DTH_NOT_FOUND = 0xFFFF;

// Index of an identifier in a list of identifiers: first entry, last entry,
// then inwards from both ends.
UNS16 DthFindInList(const LISTE_2B& liste, UNS32 ulIdNr);

// ---------------------------------------------------------------------------
// Communication variables, aliases, CoE objects
// ---------------------------------------------------------------------------

// The communication variables address the process-data images of the bus
// option (stApi.pstKommVar): the output image at byte 0, the input image at
// byte 256, each readable as 8-, 16- or 32-bit words.
constexpr UNS32 DTH_KOMMVAR_OUT = 0;
constexpr UNS32 DTH_KOMMVAR_IN = 256;
constexpr UNS32 DTH_KOMMVAR_BYTES = 512;

// Table entry of a communication variable (0 when it is none) and the byte
// offset and width of the variable in the images.
struct ST_KOMMVAR_REF {
  UNS32 ulEntry;   // P-0-1536, P-0-2048, P-0-2560 or P-0-2816; 0 = none
  UNS32 ulOffset;  // byte offset from the start of the images
  UNS32 ulBytes;   // 2 or 4
};
ST_KOMMVAR_REF DthKommVarRef(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp);
// Table entry and address of the variable inside pvKommVar, or 0.
UNS32 DthIsKommVariable(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp, void** ppvAddress, void* pvKommVar);

struct ST_DB_ALIAS {
  UN_PARAMETER_NR unIdn;
  UN_PARAMETER_NR unIdnAlias;
};
extern const ST_DB_ALIAS stDbAlias[];
constexpr UNS32 DTH_MAP_PAIRS = 73;
extern const UNS32 ulMapTab[2 * DTH_MAP_PAIRS + 2];

UNS32 DthGetAliasIdn(const UN_PARAMETER_NR* punNr, UN_PARAMETER_NR* punAlias, UNS16 uwParameterTyp);

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

constexpr UNS32 DTH_UNIT_CODES = 58;
extern const char* const pcUnitTab[DTH_UNIT_CODES * DTH_LANGUAGES];

// ---------------------------------------------------------------------------
// Small helpers shared by the database modules
// ---------------------------------------------------------------------------

UNS32 DthExpandMdbData(UNS16 uwPacked);
UNS16 DthReduceMdbData(UNS32 ulValue);
UNS16 DthGdbTestAwgTyp(UNS16 uwEncoderCode);
UNS16 DthIsFastTransfer(UNS32 ulIdNr);

}  // namespace sysfw

namespace sysfw {

// ---------------------------------------------------------------------------
// RAM value table
// ---------------------------------------------------------------------------

struct ST_DB_VERW {
  UNS32 ulParameterNr;
  UNS16 uwIndex;
  UNS16 uwSubIndex;
  UNS32 ulOffset;  // EEPROM address of the first stored value
};
static_assert(sizeof(ST_DB_VERW) == 12);

// unControl bits
constexpr UNS32 DTH_CTRL_CHANGED = 1u << 0;
constexpr UNS32 DTH_CTRL_TEMP = 1u << 1;
constexpr UNS32 DTH_CTRL_PARSET_SHIFT = 2;  // 4 bits, mask of changed sets
constexpr UNS32 DTH_CTRL_PARSET_MASK = 0xFu << 2;
constexpr UNS32 DTH_CTRL_SETUP = 1u << 6;
constexpr UNS32 DTH_CTRL_SETUP_PARSET_SHIFT = 7;

union UN_DTH_CONTROL {
  UNS32 ul;
};

typedef SGN16 (*PF_DTH_ACCESS)(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);

struct ST_DTH_DATASET {
  ST_DB_VERW stDbVerw;
  UN_DTH_CONTROL unControl;
  UNS16 uwNormBlkIdx;
  SGN32 slData[4];
  SGN32 slDataTemp;
  SGN32 slDataSetup;
  PF_DTH_ACCESS pfWrFunc;
  PF_DTH_ACCESS pfRdFunc;
  void* pvListe[4];
  void* pvListeSetup;
  UNS32 ulChangeSeq;  // the database's change count at the entry's last change
};

constexpr UNS32 DTH_PAR_ENTRIES = 400;
struct ST_DTH_PAR {
  UNS16 uwEntryCnt;
  ST_DTH_DATASET stParBlk[DTH_PAR_ENTRIES];
};
extern ST_DTH_PAR stDthPar;

// The running variant's tables (set by the start-up, null before it).
extern const ST_DTH_VARIANT* pstDthActive;
// The description of a RAM entry in the running variant, or null.
const NORMBLK* DthRamNormBlk(UNS16 uwRamIdx);

// Index of the identifier in stDthPar, DTH_NOT_FOUND when it has no entry.
UNS16 DthRamIndex(UNS32 ulIdNr);
// The stored value of a parameter for a set (slData[0] for a drive-global one);
// null when it has no RAM entry.
SGN32* DthRamValue(UNS32 ulIdNr, UNS16 uwSet);

}  // namespace sysfw
