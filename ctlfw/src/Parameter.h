// The drive's own parameters, one member per identifier (width prefix and
// number: S-0-n is n, P-0-n is 32768 + n); lists as their header words
// (current and maximum length in bytes) followed by the elements, so that
// element k of a list is index k of its array. The power-unit data and the
// display values live in records of their own.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_PARAMETER {
  UNS16 uwId2;       // link cycle time, us
  SGN32 slId38;      // speed limits
  SGN32 slId39;
  UNS16 uwId43;      // speed polarity
  SGN32 slId49;      // software end positions
  SGN32 slId50;
  SGN32 slId52;      // reference positions 1 and 2
  SGN32 slId54;
  UNS16 uwId55;      // position polarity
  SGN32 slId57;      // in-position window
  UNS16 uwId76;      // position scaling type (bit 7 modulo)
  SGN16 swId82;      // torque limits, 0.1 % of the rated torque
  SGN16 swId83;
  UNS16 uwId85;      // torque polarity
  SGN32 slId103;     // modulo value
  UNS16 uwId104;     // position loop Kv, 0.01
  UNS16 uwId109;     // motor peak current, 0.01 A
  UNS32 ulId110;     // inverter peak current, 0.01 A (16384 internally)
  UNS16 uwId111;     // motor nominal current, 0.01 A
  UNS32 ulId112;     // inverter nominal current, 0.01 A
  UNS32 ulId113;     // maximum speed, 0.0001 rpm
  UNS16 uwId114;     // motor overload limit, %
  UNS16 uwId115;     // position feedback type
  UNS32 ulId116;     // motor encoder resolution
  UNS32 ulId117;     // external encoder resolution
  UNS16 uwId121;     // load gear
  UNS16 uwId122;
  SGN32 slId124;     // speed windows, 0.0001 rpm
  SGN32 slId125;
  UNS32 ulId136;     // acceleration limits of the setpoint supervision
  SGN32 slId137;
  UNS16 uwId147;     // homing
  SGN32 slId150;
  SGN32 slId151;
  SGN32 slId157;
  SGN32 slId159;     // excessive following distance
  UNS16 uwId209;     // speed-controller adaptation
  UNS16 uwId210;
  UNS16 uwId211;
  UNS16 uwId212;
  SGN32 slId228;
  UNS16 uwId296;     // velocity and acceleration feed-forward weights
  UNS16 uwId348;
  UNS16 uwId392;     // speed feedback filter
  UNS16 uwId32768;   // P-0-0000 nominal motor voltage
  UNS16 uwId32769;   // P-0-0001 magnetising currents, 0.01 A
  UNS16 uwId32770;
  UNS16 uwId32771;   // P-0-0003 nominal torque, 0.1 Nm
  UNS32 ulId32772;   // P-0-0004 nominal speed, 0.0001 rpm
  UNS32 ulId32773;   // P-0-0005 service bits
  UNS16 uwId32774;   // P-0-0006 rotor time constant
  UNS16 uwId32775;   // P-0-0007 pole number
  UNS16 uwId32776;   // P-0-0008 sine periods
  UNS16 uwId32777;   // P-0-0009 analog torque scale
  SGN32 slId32778;   // P-0-0010 analog speed scale
  SGN32 slId32779;   // P-0-0011 analog speed offset
  UNS16 uwId32780;   // P-0-0012..14 ramps, 0.1 ms
  UNS16 uwId32781;
  UNS16 uwId32782;
  UNS32 ulId32800;   // P-0-0032..41 operation-mode words
  UNS32 ulId32801;
  UNS32 ulId32802;
  UNS32 ulId32803;
  UNS32 ulId32804;
  UNS32 ulId32805;
  UNS32 ulId32806;
  UNS32 ulId32807;
  UNS32 ulId32808;
  UNS32 ulId32809;
  UNS32 ulId32892;   // P-0-0124/0125 pulse gear divisor and multiplier
  SGN32 slId32893;
  UNS16 uwId32894;   // P-0-0126 position command filter
  UNS32 ulId32901;   // P-0-0133 global service bits
  UNS16 uwId32916[12];  // P-0-0148 cyclic filter list
  UNS16 uwId32920;   // P-0-0152 overload time motor
  SGN32 slId32922;   // P-0-0154 residual distance erase window
  UNS16 uwId32926;   // P-0-0158 homing cycle
  UNS16 uwId32928;   // P-0-0160/0161 speed filter times
  UNS16 uwId32929;
  UNS16 uwId32932;   // P-0-0164/0165 notch
  UNS16 uwId32933;
  UNS16 uwId32935;   // P-0-0167 voltage at standstill
  SGN32 slId32952;   // P-0-0184 sync speed window
  UNS16 uwId32953;   // P-0-0185 encoder type
  UNS16 uwId32959;   // P-0-0191 resolver offset
  UNS16 uwId32960;   // P-0-0192/0193 encoder gear
  UNS16 uwId32961;
  UNS16 uwId32990;   // P-0-0222 zero-pulse shift
  UNS16 uwId32991;   // P-0-0223 soft start
  UNS16 uwId32992;   // P-0-0224/0225 dead-time compensation
  UNS16 uwId32993;
  SGN32 slId32994;   // P-0-0226 input modulo
  UNS16 uwId32999;   // P-0-0231 inverter overload limit
  UNS16 uwId33141;   // P-0-0373 U/f input filter
  UNS16 uwId33174;   // P-0-0406 damping factor position
  UNS16 uwId33190;   // P-0-0422..0424 feed-forward
  UNS16 uwId33191;
  UNS16 uwId33192;
  SGN16 swId34037;   // P-0-1269/1270 analog input offsets
  SGN16 swId34038;
  UNS16 uwId34045;   // P-0-1277/1278 inductances
  UNS16 uwId34046;
  UNS16 uwId34048;   // P-0-1280 PWM frequency, kHz
  UNS16 uwId34049;   // P-0-1281..1284 current-controller gains
  UNS16 uwId34050;
  UNS16 uwId34051;
  UNS16 uwId34052;
  UNS16 uwId34090[34];  // P-0-1322 user list 2
  UNS16 uwId34094;   // P-0-1326
  UNS16 uwId34096;   // P-0-1328 standstill current
  UNS16 uwId34118;   // P-0-1350 brake mode
  UNS16 uwId34148;   // P-0-1380/1381 voltage controller
  UNS16 uwId34149;
  UNS16 uwId34151;   // P-0-1383/1384 current gains
  UNS16 uwId34152;
  UNS16 uwId34160[7];   // P-0-1392
  UNS16 uwId34164;   // P-0-1396 resistance
  UNS16 uwId34167;   // P-0-1399 inductance
  UNS16 uwId34168;   // P-0-1400 time at motor peak current
  UNS16 uwId34177;   // P-0-1409..1412 current-gain adaptation
  UNS16 uwId34178;
  UNS16 uwId34179;
  UNS16 uwId34180;
  UNS16 uwId34182;   // P-0-1414 limit of the position increment
  UNS16 uwId34184;   // P-0-1416 dead-time compensation of the PWM
  UNS16 uwId34186;   // P-0-1418..1420 inductances
  UNS16 uwId34187;
  UNS16 uwId34188;
  UNS16 uwId34189;   // P-0-1421 bit list sensorless
  UNS16 uwId34190;   // P-0-1422 test-signal switch
  UNS16 uwId34193;   // P-0-1425..1429 external component
  UNS16 uwId34194;
  UNS16 uwId34195;
  UNS16 uwId34196;
  UNS16 uwId34197;
  UNS16 uwId34221;   // P-0-1453..1457 load model
  UNS16 uwId34222;
  SGN16 swId34223;
  UNS32 ulId34224;
  UNS32 ulId34225;
  UNS16 uwId34227;   // P-0-1459 cyclic filter switch
  UNS16 uwId34233;   // P-0-1465..1467 motor constants
  UNS16 uwId34234;
  UNS16 uwId34235;
  SGN32 slId34238[19];  // P-0-1470 float list of the biquad sections
  UNS16 uwId34239;   // P-0-1471
  UNS16 uwId34243;   // P-0-1475 commutation offset
  UNS16 uwId34246;   // P-0-1478..1481 state controller times
  UNS16 uwId34247;
  UNS16 uwId34248;
  UNS16 uwId34249;
  UNS16 uwId34265;   // P-0-1497 encoder ratio
  UNS16 uwId34266;   // P-0-1498 voltage reserve
  SGN16 swId34285[259];  // P-0-1517 learned torque table
  UNS16 uwId34286;   // P-0-1518
  UNS16 uwId34297;   // P-0-1529 second encoder kinds
  UNS16 uwId34298;   // P-0-1530 torque feedback filter
  // Standstill limits of the torque limitation (P-0-0537..0539).
  UNS32 ulMotionSerSw;
  SGN16 swVarTorqLimP;
  SGN16 swVarTorqLimN;
  UNS16 uwVarTorqLimT;
};

extern ST_PARAMETER stParameter;

// The power unit's data (P-0-1292, the device EEPROM image, and P-0-1293,
// the stored current-controller tuning).
struct ST_DEVICE_PAR {
  UNS16 uwId34060[2 + 64];
  UNS16 uwId34061[2 + 8];
};
extern ST_DEVICE_PAR DevicePar;

// Word n of the power unit's data list (the device EEPROM image).
inline UNS16 PowerUnitWord(int n) { return DevicePar.uwId34060[2 + n]; }

// Display values computed by ctlfw.
struct ST_FORMAL_PAR {
  SGN32 slId53;      // S-0-0053 position of the second encoder
  SGN32 slId173;     // S-0-0173/0174 reference marks
  SGN32 slId174;
  UNS32 ulId378;
  SGN32 slId32914;   // P-0-0146 speed feed-forward
  SGN16 swId32915;   // P-0-0147 torque feed-forward, per mille
  UNS32 ulId34070;   // P-0-1302 distance cam to zero pulse
  SGN32 slId34299;   // P-0-1531..1534 speed-loop display
  SGN32 slId34300;
  SGN16 swId34301;
  SGN16 swId34302;
};
extern ST_FORMAL_PAR FormalPar;

}  // namespace ctlfw
