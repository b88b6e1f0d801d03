// Hardware and plausibility checks: the 1 ms and 5 ms check functions the
// slices call once the drive is initialised. Every check has an enable bit;
// one that fires reports once and clears its bit until the error reset.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_HWCHECK {
  void (*pfHwc1)();
  void (*pfHwc5)();
  UNS16 uwErrorSW5;
  UNS16 uwHwc1;
  UNS16 uwHwc1_2;
  UNS16 uwHwc5;
  UNS16 uwHwc5_2;
  UNS16 uwSwc1;
  UNS16 uwErrorHW;   // encoder and FPGA flags
  UNS16 uwErrorSW1;  // plausibility errors of parameters and limits
  UNS16 uwErrorSW1_250;
  // Speed thresholds of the monitoring (speed >> 14).
  UNS16 uwNmax;
  UNS16 uwNx;
  UNS16 uwFmax;
  UNS16 uwTrpzMerker;  // active calls of the trip-zone input
  UNS16 uwSwc5;
  // Overspeed: grace counts; bit 0 of uwGbWechsel: the encoder changed,
  // grant two counts.
  UNS16 uwNmaxCnt, uwNxCnt, uwGbWechsel;
  // Temperature supervision.
  SGN16 swItkMax;
  UNS16 uwZstWarn, uwZstWarn2, uwErrorNr, uwWarnTime, uwWarnTime2, uwTimeValue;
  UNS16 uwIgbtTempActiv;  // 1: the junction model runs
  UNS32 ulHwStatFilt;     // CMD_BTM and CMD_BTW, filtered
  UNS16 uwBtmZaehl, uwBtwZaehl;
  UNS16 uwTzFlag, uwSperrZaehler, uwWdhZaehler;
  UNS16 uwGbFehler;           // 1 after an encoder error
  UNS16 uwFpgaStatus;         // the encoder FPGA's status word (bits 0-1: fault)
  UNS16 uwTestCrcZaehlerAbs;  // FPGA states with bit 1 clear, not taken as faults
};

extern ST_HWCHECK stHwCheck;

// Enable bits of uwHwc5 and uwHwc1: the enable inputs and the link-alive
// check; the slow gate-driver feedback check.
constexpr UNS16 HWC_EF = 0x2000, HWC_HDXSTATE = 0x4000;
// uwHwc5: the power-stage fault inputs; uwHwc5_2: the trip zone and the
// report of the fast gate-driver trip.
constexpr UNS16 HWC_BVS = 0x0001, HWC_BPH = 0x0002, HWC_BZO = 0x0004, HWC_TRPZ = 0x0800, HWC2_HDX = 0x0400;
// uwHwc5: the motor and power-stage I2t, overspeed, power-stage temperature.
constexpr UNS16 HWC_I2TM_WARN = 0x0020, HWC_I2TM_ERR = 0x0040, HWC_I2TU_WARN = 0x0080, HWC_I2TU_ERR = 0x0100,
                HWC_NMAX = 0x0200, HWC_NX = 0x0400, HWC_ITK = 0x0800;
// uwHwc5_2: motor temperature warning and error, the third I2t, the motor
// sensor's sources.
constexpr UNS16 HWC2_ITE_WARN = 0x0001, HWC2_ITE_ERR = 0x0002, HWC2_I2TE_WARN = 0x0004, HWC2_I2TE_ERR = 0x0008,
                HWC2_TEMP_SENSOR = 0x0020, HWC2_BTM = 0x0040, HWC2_TEMP_ANALOG = 0x0080;
// uwHwc1: limit switches, the junction model, the encoder flags, the
// following error.
constexpr UNS16 HWC1_STOP = 0x0001, HWC1_IGBT = 0x0002, HWC1_ENC = 0x0008, HWC1_ENC2 = 0x0010, HWC1_ENC_SIGNAL = 0x0040,
                HWC1_FPGA = 0x0080, HWC1_LRDIFF = 0x0200, HWC1_ENC_FPGA2 = 0x1000;
// Bit of RT_Stat.uwRealTimeBits: the motor I2t above its warning level.
constexpr UNS16 I2T_MOTOR = 0x4000;

// Bits of uwErrorSW1.
constexpr UNS16 ERRSW1_KP = 0x0001, ERRSW1_KI = 0x0002, ERRSW1_TORQUE_LIM = 0x0004, ERRSW1_SETVAL_VEL = 0x0008,
                ERRSW1_SETVAL_ACC = 0x0010, ERRSW1_POS_INC = 0x0020, ERRSW1_SPEED_LIM = 0x0040,
                ERRSW1_FRIC_LIM = 0x0080;

// Checks off: both check functions become CallRet.
void RetHwCheck();
void SetHwCheck();
// The 1 ms checks: encoder flags, the junction model, software checks.
void HwCheck1();
// The 5 ms checks: armed at their first call, each fault reported once until
// the error reset.
void HwCheck5();
// The power-stage fault inputs (PB6 auxiliary supply, PB7 DC-link
// over-voltage, PB8 phase fault, PE15 over-current).
void BvsError();
void BzoError();
void BphError();
void TripzoneError();
// A set source bit sets the target at once; a clear one clears it after
// uwKonst further calls.
void BinFilter(const UNS32* pulQuelle, UNS32* pulZiel, UNS32 ulBitNr, UNS16 uwKonst, UNS16* puwFiltZaehl);
// The set-point check's constants from the acceleration and speed limits.
void InitSetValChk();

}  // namespace ctlfw
