// The controller-enable sequence (module InverterOnGraph, 5 ms time slot).
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr SGN16 RGRAPH_INVERTER_ON = 1;
constexpr SGN16 RGRAPH_INVERTER_OFF = 2;
// InverterOn refused: the system is not ready, or the DC link is not.
constexpr SGN16 RGRAPH_ERR_NOT_READY = -13, RGRAPH_ERR_NO_DC = -14;

void QDX_InverterOnGraph(void* pvModulDir);

// For the report and tests.
struct ST_RF_COUNTERS {
  UNS32 ulOnSequences;
  UNS32 ulOffSequences;
  UNS32 ulOnFailures;
  UNS32 ulOffFailures;
  UNS32 ulRequestsDuringSequence;
  UNS32 ulOffWaitLimited;  // off sequences that went on without the setpoint flag
  SGN16 swLastUpdate;      // result of the last Update job
};
struct ST_RF_STATE {
  UNS16 uwStatus;   // bit 0x100: enable on (33031)
  UNS16 uwControl;  // bit 0x100: enable requested (33032)
  UNS16 uwActClient;
  UNS16 uwMaskOn;
  UNS16 uwMaskOff;
  UNS16 uwJob;  // running sequence: 1 on, 2 off, 0 none
  UNS16 uwStep;
  BOOLEAN boFanOn;
  void* pvFieldbusBox;  // the learned fieldbus source
  ST_RF_COUNTERS stCounters;
};
ST_RF_STATE RGraphState();

}  // namespace sysfw
