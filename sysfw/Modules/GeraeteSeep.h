// Device EEPROM module GeraeteSeep: reads the power unit's 128-byte device
// EEPROM once at Init into RAM, checks its checksum, answers reads from the
// RAM image and writes words with the device's write-protect sequence.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Modules/HwAbstraction.h"
#include "common/types.h"

namespace sysfw {

// The device EEPROM image (64 words).
struct SEP {
  // The areas follow each other without a gap: words 0 to 37 first manufacturer data, 38 checksum,
  // 39 to 50 second manufacturer data, 51 to 58 fault counters, 59 to 63 operating hours.
  UNS16 s[64];
};
// Init reads sizeof(SEP) bytes straight into this struct, so it must match the device's size
// exactly.
static_assert(sizeof(SEP) == 128);
constexpr UNS16 SEEP_WORDS = 64;
constexpr UNS16 SEEP_OFFSET_HERSTELLER = 0;
// Only the words below this one are summed, so counters and hours can change without a new
// checksum.
constexpr UNS16 SEEP_OFFSET_CHECKSUMME = 38;
constexpr UNS16 SEEP_OFFSET_HERSTELLER2 = 39;
constexpr UNS16 SEEP_OFFSET_STOERSTATISTIK = 51;
constexpr UNS16 SEEP_OFFSET_BETRIEBSSTUNDEN = 59;
constexpr UNS16 SEEP_STOERZAEHLER = 8;

// Jobs.
constexpr SGN16 SEEP_PRUEFE_CHECKSUMME = 1;
constexpr SGN16 SEEP_LESE_ALLES = 2;
constexpr SGN16 SEEP_LESE_EINTRAG = 3;
constexpr SGN16 SEEP_LESE_HERST_INFOS = 4;
constexpr SGN16 SEEP_SCHREIBE_HERST_INFOS = 5;
constexpr SGN16 SEEP_LESE_STOERSTATISTIK = 6;
constexpr SGN16 SEEP_ERHOEHE_STOERZAEHLER_JOB = 7;
constexpr SGN16 SEEP_LESE_BETRIEBSSTUNDEN = 8;
constexpr SGN16 SEEP_ERHOEHE_BETRIEBSSTUNDEN = 9;
constexpr SGN16 SEEP_SCHREIBE_EINTRAG = 10;
// The answer code for job 10; it is not a job of its own.
constexpr SGN16 SEEP_SCHREIBE_EINTRAG_QUIT = 11;
constexpr SGN16 SEEP_LESE_HERST_INFOS2 = 12;
constexpr SGN16 SEEP_SCHREIBE_HERST_INFOS2 = 13;
// Given both for an index above 63 and for a write that failed.
constexpr SGN16 SEEP_ERR_SCHREIBE_EINTRAG = -12;

struct ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_HERST_INFO {
  UNS16 uwQdxInfo[39];
};
struct ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_HERST_INFO_2 {
  // Twelve words are moved, to or from words 39 to 50; word 51 is already the first fault counter.
  UNS16 uwQdxInfo2[13];
};
struct ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_STOERZAEHLER {
  // 0 to 7; a higher number is refused.
  UNS16 uwDisturbNr;
  UNS16 uwReserve;
};
struct ST_MESSAGE_SEEP_AUFTRAG_LESE_EINTRAG {
  UNS16 uwIndex;
  UNS16 uwReserve;
};
struct ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_EINTRAG {
  UNS16 uwIndex;
  UNS16 uwDatum;
};
struct ST_MESSAGE_SEEP_QUIT_LESE_EINTRAG {
  UNS16 uwSeepValue;
  UNS16 uwReserve;
};
struct ST_MESSAGE_SEEP_QUIT_LESE_BETRIEBSSTUNDENZAEHLER {
  UNS32 ulHoursRunMeter;
};
struct ST_MESSAGE_SEEP_QUIT_LESE_STOERSTATISTIK {
  // The first eight slots carry the counters, the rest are set to 0.
  UNS16 uwDisturbStatistics[16];
};
struct ST_MESSAGE_SEEP_QUIT_LESE_HERST_INFO {
  UNS16 uwQdxInfo[39];
};
struct ST_MESSAGE_SEEP_QUIT_LESE_HERST_INFO_2 {
  UNS16 uwQdxInfo2[13];
};

// Requests and answers share this space; the full image is the largest member and sets the size.
union UN_MESSAGE_SEEP {
  SEP stSeep;
  ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_HERST_INFO stSchreibeHerstInfo;
  ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_HERST_INFO_2 stSchreibeHerstInfo2;
  ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_STOERZAEHLER stSchreibeStoerzaehler;
  ST_MESSAGE_SEEP_AUFTRAG_LESE_EINTRAG stLeseEintrag;
  ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_EINTRAG stSchreibeEintrag;
  ST_MESSAGE_SEEP_QUIT_LESE_EINTRAG stQuitLeseEintrag;
  ST_MESSAGE_SEEP_QUIT_LESE_BETRIEBSSTUNDENZAEHLER stQuitBetriebsstunden;
  ST_MESSAGE_SEEP_QUIT_LESE_STOERSTATISTIK stQuitStoerstatistik;
  ST_MESSAGE_SEEP_QUIT_LESE_HERST_INFO stQuitHerstInfo;
  ST_MESSAGE_SEEP_QUIT_LESE_HERST_INFO_2 stQuitHerstInfo2;
};
static_assert(sizeof(UN_MESSAGE_SEEP) == 128);

struct ST_MESSAGE_SEEP {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_SEEP unData;
};
// 28 bytes of header and job data come before the 128-byte payload.
static_assert(sizeof(ST_MESSAGE_SEEP) == 156);

struct ST_GERAETESEEP {
  // The module skeleton is given this member, and the jobs find the whole record through it.
  ST_MODUL_DATA stModul;
  BOOLEAN boErr;  // the image is not valid
  UNS16 uwHerstellerInfoOffset;
  UNS16 uwHerstellerInfoOffset2;
  UNS16 uwStoerstatisticStrukturOffset;
  UNS16 uwStoerzaehlerWertOffset;
  UNS16 uwBetriebsstundenzaehlerOffset1;
  UNS16 uwOffsetChecksumme1;
  UNS16 uwChecksumme;
  UNS16 uwZustandLeseAllesAusSeep;
  // State of the write sequence; each write job sets it to 0 before its first step.
  UNS16 uwZustandSeepSchreibeEintrag;
  UNS16 uwZustandSeepSchreibeHerstellerInfos;
  UNS16 uwZustandSeepSchreibeHerstellerInfos2;
  UNS16 uwZustandSeepSchreibeBetriebsstdZaehler;
  // The value being written; the driver is given its address, so it must not change while a write
  // runs.
  UNS16 uwDatum;
  UNS16 uwDevice;
  UNS32 ulTempVarOffset;  // which hours word is incremented
  UNS32 ulIndex;          // word being written
  // When the last driver operation finished; the settling time counts from here.
  UNS32 ulSeepWriteWaitTime1;
  UNS32 ulSeepWriteWaitTime2;
  UNS32 ulTmpCounter;
  UNS32 ulTempCalc;
  // Position within the block, from 0 to uwBlockCount - 1 while its words are written.
  UNS32 ulIndexCounter;
  ST_HW_IF* pstHwIf;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  // Filled at Init, then changed only by confirmed writes.
  SEP stSeepRamAbbild;
  // A block write: its words and where they go.
  UNS16 auwBlock[39];
  UNS16 uwBlockFirst;
  UNS16 uwBlockCount;
  // Chooses the source of a write: auwBlock when set, otherwise uwDatum and ulIndex.
  BOOLEAN boBlock;
};
extern ST_GERAETESEEP stGeraeteSeep;

void QDX_GeraeteSeep(void* pvModulDir);
// Sum of words 0 .. 37 against word 38.
BOOLEAN iSeepPruefeChecksumme(const SEP& stImage);

}  // namespace sysfw
