// The CiA 402 device control of the CoE bus (module "StateMachine402"): the
// controlword from the master runs the power state machine, which switches
// the controller enable through the InverterOnGraph and the fault reset
// through the Diagnostic module, and reports the statusword. The objects it
// serves lie in its own record; their addresses are published in the CoE
// half of its output parameters, so that PDO entries and SDO accesses reach
// them directly. The device control runs in the 1 ms time slot.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

// Power states under the statusword mask 0x6F.
constexpr UNS16 STM402_MASK = 0x6F;
constexpr UNS16 STM402_NOT_READY = 0x00, STM402_SWITCH_ON_DISABLED = 0x40, STM402_READY = 0x21,
                STM402_SWITCHED_ON = 0x23, STM402_ENABLED = 0x27, STM402_QUICK_STOP = 0x07,
                STM402_FAULT_REACTION = 0x0F, STM402_FAULT = 0x08;

struct ST_STM402_MODUL;
typedef SGN16 (*PF_STM402)(ST_STM402_MODUL* pst);

struct ST_STM402 {
  BOOLEAN boTemp;  // S-0-0269 has been set to 1 (done once)
  BOOLEAN boCheckSbm;
  BOOLEAN boForceOpModeChange;
  UNS16 uwStmControl;     // 0x6040
  UNS16 uwStmControlOld;  // bits 0-3 and 7 after each finished transition
  UNS16 uwStmState;       // 0x6041
  SGN08 ubOpModeNew;      // 0x6060
  SGN08 ubOpModeAct;      // 0x6061
  UNS16 uwOpModeState;    // 1 idle, 2 busy
  UNS08 enStmZustand0;    // 0 no control function, 1 one runs
  UNS08 enStmZustand1;    // its step; 100 aborts into the fault reaction
  UNS08 enFaultActiveZustand;
  UNS08 ubHomeMethode;                                         // 0x6098
  SGN32 slHomeOffset;                                          // 0x607C
  UNS32 ulProfileVelocity, ulPosProfileAcc, ulPosProfileDecc;  // 0x6081, 0x6083, 0x6084
  UNS32 ulDcVoltage;                                           // 0x6079, mV
  UNS32 ulDigitalInput;                                        // 0x60FD
  PF_STM402 pfStmStateFunc;
  PF_STM402 pfStmControlFunc;
};

// A status bit bound at start: address, width and mask of the bit.
struct ST_STM402_BIT {
  UNS32 ulCode;
  void* pvAddress;
  UNS16 uwLen;
  UNS32 ulBitNr;
};
enum : UNS16 { EN_STM402_SBM, EN_STM402_QUE, EN_STM402_QRF, EN_STM402_WARN, EN_STM402_BITS };

struct ST_STM402_MODUL {
  ST_MODUL_DATA stModul;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  UNS16 uwInitStep;
  UNS16 uwInitRow;
  UNS16 uwTag;
  BOOLEAN boSlotOn;  // the 1 ms function is registered
  ST_STM402_BIT astBit[EN_STM402_BITS];
  ST_STM402 stStm402;
  // What the machine did (for the board's report and tests).
  UNS32 ulInverterOn, ulInverterOff, ulFaultResets, ulFaults;
};
extern ST_STM402_MODUL stStm402Modul;

void QDX_StateMachine402(void* pvModulDir);
// The deceleration of a halt from the maximum speed and the profile
// deceleration (0x6084): (ulNmax x 1000) / (ulDecc x 60), computed in 64
// bits and saturated to 32 bits; 0 when either is 0 (the halt ends at once).
UNS32 Stm402HaltDecc(UNS32 ulNmax, UNS32 ulDecc);
void iStm1ms(void* pvData);

}  // namespace sysfw
