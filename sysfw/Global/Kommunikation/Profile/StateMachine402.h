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
#include "Global/System/Modules/QdxOs.h"
#include "common/types.h"

namespace sysfw {

// Power states under the statusword mask 0x6F.
constexpr UNS16 STM402_MASK = 0x6F;
constexpr UNS16 STM402_NOT_READY = 0x00, STM402_SWITCH_ON_DISABLED = 0x40, STM402_READY = 0x21,
                STM402_SWITCHED_ON = 0x23, STM402_ENABLED = 0x27, STM402_QUICK_STOP = 0x07,
                STM402_FAULT_REACTION = 0x0F, STM402_FAULT = 0x08;

struct ST_STM402_MODUL;
typedef SGN16 (*PF_STM402)(ST_STM402_MODUL* pst);
// A mode function: 1 idle, 2 busy.
constexpr UNS16 STM402_OPMODE_IDLE = 1, STM402_OPMODE_BUSY = 2;
typedef UNS16 (*PF_STM402_OPMODE)(ST_STM402_MODUL* pst);

struct ST_STM402 {
  BOOLEAN boTemp;  // S-0-0269 has been set to 1 (done once)
  BOOLEAN boCheckSbm;
  BOOLEAN boForceOpModeChange;
  UNS16 uwStmControl;         // 0x6040
  UNS16 uwStmControlOld;      // bits 0-3 and 7 after each finished transition
  UNS16 uwStmState;           // 0x6041
  SGN08 ubOpModeNew;          // 0x6060
  SGN08 ubOpModeAct;          // 0x6061
  UNS16 uwOpModeState;        // 1 idle, 2 busy
  BOOLEAN boPvModeSet;        // profile velocity must first switch the drive's mode
  BOOLEAN boCsvModeSet;       // so must cyclic velocity
  BOOLEAN boPosRel;           // the last positioning job was relative
  BOOLEAN boOverride;         // a new set-point waits for the running job's end
  UNS08 enStmZustand0;        // 0 no control function, 1 one runs
  UNS08 enStmZustand1;        // its step; 100 aborts into the fault reaction
  UNS08 enOpModeZustand0;     // step of the mode function
  UNS08 enOpModeZustand2;     // step of the deceleration write
  UNS08 enOpModeZustand3;     // step of the parameter write
  UNS08 enOpModeZustandHalt;  // step of the halt
  UNS08 enHoldZustand;        // step of the hold before profile position or homing
  UNS08 enFaultActiveZustand;
  UNS08 enFaultResetZustand;                                   // step of the fault-reset handshake
  UNS08 ubHomeMethode;                                         // 0x6098
  UNS16 uwDataLen;                                             // the pending write: 1 16 bits, 2 32 bits
  UNS16 uwIpoVariant;                                          // P-0-0402
  UNS16 uwTorqueLimitPos, uwTorqueLimitPosOld;                 // 0x60E0
  UNS16 uwTorqueLimitNeg, uwTorqueLimitNegOld;                 // 0x60E1, a magnitude
  UNS32 ulIdNr;                                                // the pending write's parameter
  SGN32 slHomeOffset;                                          // 0x607C
  UNS32 ulProfileVelocity, ulPosProfileAcc, ulPosProfileDecc;  // 0x6081, 0x6083, 0x6084
  UNS32 ulPosProfileAccOld, ulPosProfileDeccOld;               // as last written
  UNS32 ulNmax;                                                // S-0-0113
  UNS32 ulRfDeccAct;                                           // P-0-0014 as last updated
  UNS32 ulHaltDecc;                                            // P-0-0014 during a halt
  UNS32 ulDcVoltage;                                           // 0x6079, mV
  UNS32 ulJerk;                                                // P-0-0188
  UNS32 ulCamSpeed, ulHomingSpeed;                             // 0x6099:1 (switch), :2 (zero)
  UNS32 ulHomingAcc;                                           // 0x609A, S-0-0042
  UNS32 ulProfileVelocityOld;                                  // of the last positioning job
  SGN32 slTargetPositionOld;                                   // of the last positioning job
  UNS32 ulDigitalInput;                                        // 0x60FD
  SGN32 slWriteValue;                                          // the value of the pending write
  PF_STM402 pfStmStateFunc;
  PF_STM402 pfStmControlFunc;
  PF_STM402_OPMODE pfOpModeFunc;
};

// One touch probe: the accepted function bits (bit 0 enabled, bit 2
// zero-pulse trigger, bits 4/5 the edges), its source and edge counters.
struct ST_TOUCH_PROBE_CHANNEL {
  UNS16 enControl;                                   // step of its mode function
  UNS16 uwTouchFuncOld;                              // accepted function bits
  UNS16 uwMessChannel;                               // channel number
  UNS16 uwMessControlNew;                            // the probe-control bits (S-0-0169) this probe needs
  SGN16 swTouchSrc;                                  // 0x60D0:1 / :2, stored only
  UNS16 uwTouchPosEdgeCnt, uwTouchNegEdgeCnt;        // 0x60D5/0x60D6, 0x60D7/0x60D8
  UNS16 uwTouchPosEdgeCntOld, uwTouchNegEdgeCntOld;  // the measurement counter last seen
  SGN32 slModuloPosLimit, slModuloNegLimit;          // the zero-pulse window
  OS_EVENT* pQueueTouch;                             // answers to its requests
  void* apvQueueTouch[1];
  UNS16 (*pfTpModeFunc)(ST_STM402_MODUL* pst, UNS16 uwCh);  // its mode function or none
  UNS16 uwFuncRefused;  // 0x100 | the function byte last refused (reported once), 0 none
};
struct ST_TOUCH_PROBE {
  UNS16 uwTouchFunc;    // 0x60B8: low byte probe 1, high byte probe 2
  UNS16 uwTouchStat;    // 0x60B9
  UNS16 uwMessControl;  // S-0-0169 as updated
  UNS16 uwId76;         // S-0-0076
  UNS16 uwId32953;      // P-0-0185
  UNS32 ulId32800;      // P-0-0032
  UNS32 ulMessage32;    // P-0-0180
  UNS32 ulId116;        // S-0-0116, the encoder increments per revolution
  ST_TOUCH_PROBE_CHANNEL stTouchProbeChannel[2];
};

// The digital outputs (0x60FE) and the holding brake.
struct ST_DIGITAL_IO {
  BOOLEAN boBrakeErr;           // a brake error is latched until an error reset
  UNS16 uwBrakeMode;            // bit 0 of P-0-1350: the master drives the brake
  UNS16 uwAdrOutputPort3;       // P-0-0096
  UNS32 ulDigitalOutput;        // 0x60FE:1
  UNS32 ulDigitalOutputMask;    // 0x60FE:2
  UNS32 ulDigitalOutputIntern;  // the binary output word written
  UNS32 ulBrakeOutputPin;       // P-0-0099
};

// The factor group: a quantity's notation (power of ten) and dimension
// index, as the master wrote them and as last accepted.
struct ST_INDEX_VALUE {
  SGN08 sbNotation;
  UNS08 ubDimension;
};
struct ST_INDEX {
  ST_INDEX_VALUE stIndexValue;     // 0x6089/0x608A, 0x608B/0x608C, 0x608D/0x608E
  ST_INDEX_VALUE stIndexValueOld;  // last accepted
  BOOLEAN bWicht_Vorzug;           // the drive uses its preferred scaling
};
struct ST_FACTOR_GROUP {
  ST_INDEX stPosition, stVelocity, stAcceleration;
  UNS32 ulEncoderIncrements;        // 0x608F:1, 0x6090:1
  UNS32 ulMotorRevolutions;         // 0x608F:2, 0x6090:2, always 1
  UNS32 ulMotorShaftRevolutions;    // 0x6091:1
  UNS32 ulDrivingShaftRevolutions;  // 0x6091:2, 0x6092:2
  UNS32 ulFeed;                     // 0x6092:1
  UNS08 ubPolarity;                 // 0x607E: bit 7 position, bit 6 velocity
  UNS08 ubPolarityOld;
  UNS32 ulEncoderIncrementsOld, ulMotorRevolutionsOld, ulMotorShaftRevolutionsOld, ulDrivingShaftRevolutionsOld,
      ulFeedOld;
  SGN08 sbID46, sbID78, sbID79, sbID162;           // the drive's notations
  UNS32 ulEncoderIncrIntern, ulEncoderIncrExtern;  // S-0-0116, S-0-0117
  UNS16 uwZustand0;                                // step of the 10 ms write sequence
  UNS16 uwDataLen;                                 // the pending write: 1 16 bits, 2 32 bits
  UNS08 ubWriteStep;                               // step of that write
  UNS32 ulData;                                    // its value
  UNS32 ulIdNr;                                    // its parameter
  OS_EVENT* pQueueFactor;                          // answers to its writes
  void* apvQueueFactor[2];
};

// A status bit bound at start: address, width and mask of the bit.
struct ST_STM402_BIT {
  UNS32 ulCode;
  void* pvAddress;
  UNS16 uwLen;
  UNS32 ulBitNr;
};
// A parameter bound at start: its address and length code (1 16 bits, else 32).
struct ST_STM402_PARA {
  UNS32 ulIdNr;
  void* pvAddress;
  UNS16 uwLen;
};
enum : UNS16 {
  EN_STM402_TARGET_POSITION,
  EN_STM402_TORQUE_LIMIT_POS,
  EN_STM402_TORQUE_LIMIT_NEG,
  EN_STM402_DC_VOLTAGE,
  EN_STM402_INPUT,
  EN_STM402_TP_ENABLE_1,  // S-0-0405, S-0-0406
  EN_STM402_TP_ENABLE_2,
  EN_STM402_TP_STATUS,  // S-0-0179
  EN_STM402_TP_POS_1,   // S-0-0130 .. S-0-0133
  EN_STM402_TP_NEG_1,
  EN_STM402_TP_POS_2,
  EN_STM402_TP_NEG_2,
  EN_STM402_TP_COUNT_1,  // 40013, 40014
  EN_STM402_TP_COUNT_2,
  EN_STM402_OUTPUT,          // P-0-1352
  EN_STM402_RAMP_LIMIT_POS,  // 40006, 40007: the acceleration-ramp interpolator's torque limits
  EN_STM402_RAMP_LIMIT_NEG,
  EN_STM402_PARAS
};
enum : UNS16 {
  EN_STM402_SBM,
  EN_STM402_QUE,
  EN_STM402_QRF,
  EN_STM402_WARN,
  EN_STM402_NREACHED,
  EN_STM402_NZERO,
  EN_STM402_BITS
};

struct ST_STM402_MODUL {
  ST_MODUL_DATA stModul;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstMessEntry;
  OS_EVENT* pQueueOpMode;   // answers to the mode functions' requests
  OS_EVENT* pQueueControl;  // answers to the control functions' requests
  void* apvQueueOpMode[2];
  void* apvQueueControl[2];
  UNS16 uwInitStep;
  UNS16 uwInitRow;
  UNS16 uwTag;
  BOOLEAN boSlotOn;  // the 1 ms function is registered
  ST_STM402_BIT astBit[EN_STM402_BITS];
  ST_STM402_PARA astPara[EN_STM402_PARAS];
  ST_STM402 stStm402;
  ST_TOUCH_PROBE stTouchProbe;
  // What the machine did (for the board's report and tests).
  UNS32 ulInverterOn, ulInverterOff, ulFaultResets, ulFaults;
  BOOLEAN boSlot250On;  // the 250 us function is registered
  ST_FACTOR_GROUP stFactorGroup;
  BOOLEAN boSlot10On;  // the 10 ms function is registered
  ST_DIGITAL_IO stDigitalIo;
  OS_EVENT* pQueueFault;  // answers to the fault resets
  void* apvQueueFault[2];
  UNS32 ulFaultResetAnswers;  // fault resets answered (busy ones asked again)
  UNS32 ulSteps1ms;           // calls of the 1 ms function
};
extern ST_STM402_MODUL stStm402Modul;

void QDX_StateMachine402(void* pvModulDir);
// The deceleration of a halt from the maximum speed and the profile
// deceleration (0x6084): (ulNmax x 1000) / (ulDecc x 60), computed in 64
// bits and saturated to 32 bits; 0 when either is 0 (the halt ends at once).
UNS32 Stm402HaltDecc(UNS32 ulNmax, UNS32 ulDecc);
void iStm1ms(void* pvData);
void iStm250(void* pvData);
void iStm10ms(void* pvData);

}  // namespace sysfw
