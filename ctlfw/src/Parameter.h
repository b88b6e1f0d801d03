// The drive's own parameters: the records whose members the access table
// names (generated from src/AccessTbl.txt, one member per row, named by width
// prefix and number) and the single variables it reaches by ctlfw's own
// identifiers.
#pragma once
#include "common/types.h"
#include "src/AccessTblRecords.h"

namespace ctlfw {

extern UNS32 ulControlMaster;   // 42001
extern UNS16 uwBioControl;      // 42004
extern UNS16 uwBioState;        // 42005
extern UNS16 uwRtCntCtl;        // 42006
extern UNS16 uwRtCntStat;       // 42007
extern SGN16 swDs402OpMoCtrl;   // 46060: operation mode in the manner of CiA 402
extern SGN16 swDs402OpMoState;  // 46061

// Element n of the power unit's data P-0-1292: the list as it stands,
// elements 0 and 1 its two lengths, element n the device EEPROM's word n - 2.
inline UNS16 PowerUnitWord(int n) { return DevicePar.uwId34060[n]; }
// Element n of the power unit's second list P-0-1293 (the stored
// current-controller tuning and the thermal model's nodes), counted the same
// way: elements 0 and 1 its lengths, element n the device EEPROM's word 37 + n.
inline UNS16 StoredTuningWord(int n) { return DevicePar.uwId34061[n]; }

}  // namespace ctlfw
