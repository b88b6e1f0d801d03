// Module "Measure": the two touch probes. The netX's capture unit latches
// the edge time; the drive position at the edge is interpolated between the
// two 250 µs position samples that enclose it.
#pragma once
#include "common/types.h"

namespace sysfw {

enum EN_MEASURE_JOB : SGN16 { MEASURE_START = 1, MEASURE_STOP = 2 };
constexpr SGN16 MEASURE_FAULT_TYP = -10;
constexpr SGN16 MEASURE_CONFIG = -11;

// Called by the 250 µs system-timer interrupt before it changes the half of
// the measuring counter: the position samples of both measuring systems.
void MesstasterGetPositions();
void QDX_Measure(void* pvModulDir);

// What the report shows of the probes.
struct ST_MEASURE_STATE {
  BOOLEAN boInit;
  UNS16 uwMessStatus;  // S-0-0179
  UNS16 uwMessControl;
  UNS16 auwMessCounter[2];
  UNS16 auwZustand[2];
  SGN32 aslMess[4];   // S-0-0130 .. S-0-0133
  UNS32 aulLatch[2];  // the last captured counter values
};
void MeasureState(ST_MEASURE_STATE* pst);

}  // namespace sysfw
