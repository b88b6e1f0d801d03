// The system start sequence (module SystemGraph, job 1 SystemInit).
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr SGN16 SGRAPH_SYSTEM_INIT = 1;

// What the last run of SystemInit did, for the report: the steps it entered
// with their times since the run's start, its result, when the system was
// first reported ready (ms of GetTimems, 0 = not yet).
constexpr UNS32 SGRAPH_TRACE_STEPS = 16;
struct ST_SGRAPH_TRACE_STEP {
  UNS16 uwStep;  // 0xFFFF: the end of the run
  UNS32 ulTimeUs;
};
// Each write of the parameter check since power-up, with the run it came in
// (ulRuns before that run's end): the sensor voltages, the encoder
// resolution, the service code and the ratings.
constexpr UNS32 SGRAPH_TRACE_WRITES = 12;
struct ST_SGRAPH_TRACE_WRITE {
  UNS32 ulRun;
  UNS32 ulId;
  UNS32 ulValue;
  UNS16 uwSet;
};
struct ST_SGRAPH_TRACE {
  UNS32 ulRuns;
  UNS32 ulStartMs;
  UNS32 ulReadyMs;
  SGN16 swResult;
  UNS16 uwSteps;
  ST_SGRAPH_TRACE_STEP astStep[SGRAPH_TRACE_STEPS];
  UNS16 uwWrites;  // every write counted; the list keeps the first SGRAPH_TRACE_WRITES
  ST_SGRAPH_TRACE_WRITE astWrite[SGRAPH_TRACE_WRITES];
};

void QDX_SystemGraph(void* pvModulDir);
const ST_SGRAPH_TRACE& SGraphTrace();
// Bit 0: system ready.
UNS16 SGraphStatus();
// The running step and sub-step (both 0 while idle).
UNS32 SGraphStep();

}  // namespace sysfw
