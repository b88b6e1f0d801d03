// Drive initialisation: the records the slices share, the start-up wiring
// of every control system's inputs, the step machine that turns the
// parameters into the systems' working data after each download, the I2t
// models and the current-controller self-tuning.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct ST_GLOBDAT {
  void (*pfPosition1)(EncBaseData_t*);
  void (*pfPosition2)(EncBaseData_t*);
  void (*pfPositionSLS)(EncBaseData_t*);
  void (*pfAdaptLs)();
  UNS16 uwConfZaehl;
  UNS16 uwPwmStatus;
  UNS16 uwFloatFlag;  // 1 while the drive initialisation runs
  UNS16 uwListId;     // list sysfw fetches after Q_CMD_REQ
  void (*pfPosition3)(EncBaseData_t*);
  SGN16 swIu, swIv, swIw;   // phase currents of this 62.5 us step
  SGN16 swIqAnz, swIqHold;  // displayed torque current (mean of two steps)
  SGN16 swIsqRef, swIsdRef;
  UNS16 uwDzReglerStat;  // bit 0 integrators held, 3 one-shot reset, 4 ramp to 0, 5 ramp held, 7 ramp from observer
  SGN32 slNist[2];       // speed actual values, 0.0001 rpm
  UNS16 uwDiwAnz[2];     // |speed| >> 14
  UNS16 uwModeChCtrl;    // container switches requested from the slices (bits 0-3) and position bits
  UNS16 uwIsqNorm;       // rated torque current x 1024 / 1000
  UNS16 uwKpFakt;        // speed-gain norm
  UNS16 uwHlFlag;
  UNS16 uwPoweron;    // 1 once the first initialisation has completed
  UNS16 uwDzlNenn;    // nominal speed >> 14
  UNS16 uwSRParStat;  // signature of PWM frequency and motor current
  UNS16 uwCntHold;
  UNS16 uwMod103;    // modulo positioning
  UNS16 uwPargeber;  // encoder flags
  UNS16 uwPargeber2;
  UNS16 uwLiwGeber[2];
  UNS16 uwParallelAkt;
  UNS16 uwAktBa;
  UNS16 uwBaSteuer;
  UNS16 uwControlAlt;
  UNS16 uwHwCode;  // hardware code from sysfw (command case 23)
};
extern ST_GLOBDAT stGlobDat;

struct ST_LAGEDAT {
  UNS16 uwControl;        // low half of the control word
  UNS16 uwControlFlanke;  // bits that changed since the last 250 us step
  SGN32 slLrdiff;         // position difference of the position loop
  UNS16 uwTrigger;
  UNS16 uwTriggQuit;
  UNS16 uwLrSchalter;
  SGN16 swZaehlSync;
  UNS16 uwLrSwg;
  SGN32 slXs2pi;
  SGN32 slXiAdd;
  UNS32 ulDzGrenz;
  // Absolute encoders: offset of the position counter, its value kept from
  // power-on, the last position of the FPGA-read kind.
  SGN32 slCountAdd;
  SGN32 slCountAddMerk;
  SGN64 sdiPosAlt;
};
extern ST_LAGEDAT stLageDat;

// Where the speed and torque limits of the service block are read from.
struct LimitsItem {
  SGN32* pslNlimPos;
  SGN32* pslNlimNeg;
  SGN16* pswTorqLimPos;
  SGN16* pswTorqLimNeg;
};
extern LimitsItem Limits;

struct ST_LEISTUNG {
  UNS32 ulKp;
  UNS32 ulSkalPowerEl;
  // The power display (1 ms): the filtered voltage references and the
  // internal electrical power (voltage x current >> 16).
  SGN16 swUdFilt, swUqFilt;
  SGN32 slUdInt, slUqInt;
  SGN16 swPint;
};
extern ST_LEISTUNG stLeistung;

struct ST_MOMENT {
  UNS16 uwKm;
  UNS16 uwKMiw;
  SGN16 swA2Filt;  // filtered torque current (analog torque-limit source)
  // The torque display (1 ms): torque from current, its moving sum over the
  // last four quarters (ring of five), or its first-order filter.
  SGN16 swMiw;
  UNS16 uwFiltCount;
  SGN16 swMiwRing[5];
  SGN32 slMiwRingSum;
  SGN16 swAnzMiw;
  SGN32 slMiwSum;
};
extern ST_MOMENT stMoment;

struct ST_I2TCHECK {
  UNS16 uwInull, uwInMot;
  SGN16 swIdiff;
  SGN32 slSum, slWarn, slError;
  UNS32 ulDivAnz;
};
struct ST_I2TCHECKU {
  SGN32 slInenn2, slInenn;
  SGN16 swIdiff;
  SGN32 slSum, slWarn, slError;
  UNS32 ulDivAnz;
  UNS16 uwDcFakt, uwFreqMin;
};
struct ST_I2TCHECKE {
  UNS16 Param34193, Param34194, Param34195, Param34196, Param34197, uwTest;
  SGN32 slInenn2;
  SGN16 swIdiff;
  SGN32 slSum, slWarn, slError;
  UNS32 ulDivAnz;
};
extern ST_I2TCHECK stI2tCheck;
extern ST_I2TCHECKU stI2tCheckU;
extern ST_I2TCHECKE stI2tCheckE;

extern UNS16 uwService;        // step of InitAntrieb (0 = start)
extern UNS32 uwTestWarteZeit;  // start tick of the encoder wait

UNS16 InitAntrieb();
void InitModulInput();
void InitModulInputOpt();
void InitMotormodel(UNS16 uwId32953);
UNS16 TestId32953();
void CheckPolar();
void InitNmax();
void InitI2t();
void InitI2tU();
void SetSwq();
UNS16 Stromreglerabgleich();

// A pair of limits as the drive takes it: a positive limit below 0 or a
// negative one above 0 counts as 0. 0 = taken as sent, 1 = taken with such
// a limit set to 0, 2 = out of order (positive below negative, nothing
// taken). With 1 and 2 the caller flags its order bit.
template <typename T>
UNS16 LimitPair(T pos, T neg, T* p, T* n) {
  if (pos < neg) return 2;
  *p = pos < 0 ? T(0) : pos;
  *n = neg > 0 ? T(0) : neg;
  return (pos < 0 || neg > 0) ? 1 : 0;
}

}  // namespace ctlfw
