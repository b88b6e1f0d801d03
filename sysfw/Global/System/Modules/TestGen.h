// Module "TestGen": the test signal generator. A tool writes a configuration
// list (P-0-1276) and commands (P-0-1275); the generator writes a rectangle,
// trapezoid, sine or sum of sines every 250 µs into the torque, speed or
// position setpoint, or holds the torque or speed setpoint inside a band.
#pragma once
#include <cstddef>

#include "common/types.h"

namespace sysfw {

constexpr UNS32 ID_TG_COMMAND = 34043;  // P-0-1275
constexpr UNS32 ID_TG_CONFIG = 34044;   // P-0-1276

// Configuration list of P-0-1276 as the database carries it.
struct ST_ID_CFG {
  UNS16 uwActLen;
  UNS16 uwMaxLen;
  UNS16 uwType;
  UNS16 uwDest;
  UNS32 ulTh;
  UNS32 ulTl;
  UNS16 uwFreq;
  UNS16 uwPer;
  UNS32 ulTr;
  UNS32 ulTf;
  SGN32 slAh;
  SGN32 slAl;
  UNS32 pslAdr;  // address of the target word of destination 32
};
static_assert(sizeof(ST_ID_CFG) == 40 && offsetof(ST_ID_CFG, slAh) == 28 && offsetof(ST_ID_CFG, pslAdr) == 36);

// Commands and status bits.
enum EN_TG_COMMAND : UNS08 {
  TG_CMD_NONE = 0,
  TG_CMD_INIT = 1,
  TG_CMD_START = 2,
  TG_CMD_HALT = 4,
  TG_CMD_END = 8,
  TG_CMD_STOP = 16
};
constexpr UNS16 TG_ST_INIT = 0x01, TG_ST_RUN = 0x02, TG_ST_HALT = 0x04, TG_ST_DONE = 0x08, TG_ST_ERROR = 0x10,
                TG_ST_READY = 0x20;

// Destinations and signal types.
constexpr UNS08 TG_DEST_TORQUE = 1, TG_DEST_SPEED = 2, TG_DEST_POSITION = 4, TG_DEST_LIMIT_TORQUE = 8,
                TG_DEST_LIMIT_SPEED = 16, TG_DEST_ADDRESS = 32;
constexpr UNS08 TG_TYPE_RECT = 1, TG_TYPE_SINE = 2, TG_TYPE_SINE_SUM = 3;

constexpr UNS32 TG_TABLE = 4000;  // entries of the signal table
constexpr UNS32 TG_SINE_ENTRIES = 600;

typedef void (*PF_TESTGEN)();

struct ST_TESTGEN {
  UNS08 ubType;
  UNS08 ubDest;
  SGN32* pslAdr;
  SGN32 slAmplH;
  SGN32 slAmplL;
  UNS32 ulTh;
  UNS32 ulTl;
  UNS16 uwFreq;
  UNS16 uwPer;
  UNS32 ulTr;
  UNS32 ulTf;
  UNS16 uwFreqH;
  UNS16 uwFreqL;
  UNS16 uwFreqCnt;
  SGN32 slSteadyComponent;
  UNS16 uwActPeriod;
  SGN32 slRiseFactor;
  SGN32 slFallFactor;
  UNS16 uwStatus;
  UNS08 ubError;
  PF_TESTGEN pfTestGen;
  UNS32 ulTimeCnt;
  UNS32 ulStepSine;
  UNS16 uwSineSumInitCnt;
  UNS16 uwiFreqStep;
  UNS08 ubTgState;
  UNS08 ubTgState1;
  SGN32 slTgResult;
  UNS32 ulThCalc;
  UNS32 ulTlCalc;
  UNS32 ulActTable;
  UNS32 ulNext;
  UNS32 ulOpMode;
  UNS08 ubCommand;
  SGN32* pslCalcTable;
  UNS32 ulTCalc;
  SGN32 slOffset;
  BOOLEAN bQRF1;
  BOOLEAN bMerk;
};
extern ST_TESTGEN stTg;
extern SGN32 AllocBlk[TG_TABLE];
extern const SGN16 SINTAB[162];

// ---- waveforms (preparation in the background, generators every 250 µs) ----
// Results of a preparation.
constexpr SGN16 TG_PREP_DONE = 1, TG_PREP_AGAIN = 0, TG_PREP_ABORT = -1;
SGN16 iTgPrepareRect();
SGN16 iTgPrepareSine();
SGN16 iTgPrepareSineSum();
// A Q15 sample scaled to the amplitude slAmplH.
SGN32 iTgScale(SGN32 slSample);
// The interpolated Q15 sine at a 16-bit phase.
SGN16 iTgSineSample(UNS16 uwPhase);
void iTgRectangle();
void iTgTrapez();
void iTgSinus();
void iTgSineSum();
void iTgLimit();
void iCall_ret();
void iTgMoveResult();
void iTgSetError(UNS08 ubError);

void QDX_TestGen(void* pvModulDir);

// What the report shows of the generator.
struct ST_TESTGEN_STATE {
  BOOLEAN boInit;
  UNS16 uwStatus;
  UNS08 ubError;
  UNS08 ubCommand;
  UNS08 ubType;
  UNS08 ubDest;
  UNS16 uwActPeriod;
  SGN32 slTgResult;
};
void TestGenState(ST_TESTGEN_STATE* pst);

}  // namespace sysfw
