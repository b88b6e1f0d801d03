// The shared state record stApi: what many parts of the firmware read every
// cycle. One static record, cleared at start-up; each part writes its own
// members, several set and clear bits of ulStatusInt.
#pragma once
#include "common/types.h"

namespace sysfw {

// The torque and speed limits have separate positive and negative members, so a permitted range
// need not be symmetric about zero.
struct ST_SOLLIST {
  BOOLEAN boSWG;
  SGN16 swTorqLimPos;
  SGN16 swTorqLimNeg;
  SGN16 swTorqLimPosMirror;
  SGN16 swTorqLimNegMirror;
  UNS16 uwTorqueMax;
  SGN16 swTorqAct;
  SGN16 swTorqSet;
  SGN16 swTorqAdd;
  SGN16 swTorqueInt;
  SGN16 swTorquePara;
  SGN16 swParallelISQ;
  SGN16 swParallelISD;
  SGN16 swParallelAngel;
  SGN32 slXset;
  SGN32 slAccSet;
  SGN32 slXsetInt;
  SGN32 slNset;
  SGN32 slNsetAdd;
  SGN32 slNsetInt;
  SGN32 slNsetPara;
  SGN32 slXsetSIWL;
  SGN32 slXact;
  SGN32 slXact2pi;
  SGN32 slNact;
  SGN32 slNlimPos;
  SGN32 slNlimNeg;
  SGN32 slPositionJerk;
  SGN32 slTargetPosition;
  SGN32 slPositionVelocity;
  SGN32 slPositionAcceleration;
  SGN32 slPositionDeceleration;
};

// pubCamSrc refers to a byte kept elsewhere. It is null in the cleared record and has to be set
// before anything is read through it.
struct ST_CAM_TYP {
  UNS08 ubCamBitMask;
  UNS16 uwCheckFlanke;
  UNS08* pubCamSrc;
};
struct ST_CAM {
  UNS16 uwOld;
  UNS16 uwCam;
  UNS16 uwHomingTyp;
  ST_CAM_TYP stCamTyp[3];
};

// The counts are unsigned 16 bit and wrap from 65535 to 0. A difference taken across the wrap is
// right only when cut back to 16 bits: 0x0002 minus 0xFFFE gives 4 as UNS16, but -65532 as int.
struct ST_MESS {
  UNS16 uwCopyMessage32;
  UNS16 uwRefCount1;
  UNS16 uwActCount1;
  UNS16 uwRefCount2;
  UNS16 uwActCount2;
  UNS16 uwQuadrantMerker;
};

struct ST_IO_HW {
  BOOLEAN boAE1_PLUS;
  BOOLEAN boAE1_MINUS;
  UNS16 uwEaInMask;
  UNS16 uwEaOutMask;
  UNS16 uwLimitSwitchPos;
  UNS16 uwLimitSwitchNeg;
  UNS16 uwSetpointStopPos;
  UNS16 uwSetpointStopNeg;
};

// The four pointers start null, and copying the record copies the pointers, not the values behind
// them. slIpoPosition takes the indexes 0 to 9.
struct ST_IPO_SYNC {
  BOOLEAN boIpoSync;
  BOOLEAN bo;
  UNS16 uwIpoSyncCnt;
  SGN32* pslFifoSync;
  SGN32* pslFifoIn;
  SGN32* pslFifoOut;
  SGN32* pslFifoEnd;
  SGN32 slIpoPositionAct;
  SGN32 slIpoPosition[10];
};

// ulDiv has two readings: a 3 divides by 3 as divisor, but by 8 as shift count, so it must be read
// together with the form of its record. A cleared record holds 0 there and cannot serve as a
// divisor until it is filled.
struct ST_SCALING {
  BOOLEAN boScaling;
  BOOLEAN boMulShift;
  UNS32 ulMul;
  UNS32 ulDiv;  // divisor, or shift count in the shift form
  UNS64 udMul;
  SGN32 slOffset;
  SGN16 swScalFactor;
  UNS16 uwKomma;
  UNS16 uwUnit;
};

// EN_SCAL_MAX sizes stApi.stScaling, which gives the valid indexes 0 to 21. A new kind needs its
// number below EN_SCAL_MAX, and that value raised with it.
enum EN_SCAL : UNS16 {
  EN_SCAL_NO = 0,
  EN_SCAL_POSITION_SOLL = 1,
  EN_SCAL_POSITION_IST = 2,
  EN_SCAL_SPEED_IPO_SOLL = 3,
  EN_SCAL_SPEED_IPO_IST = 4,
  EN_SCAL_SPEED_SOLL = 5,
  EN_SCAL_SPEED_IST = 6,
  EN_SCAL_TORQUE_SOLL = 7,
  EN_SCAL_TORQUE_IST = 8,
  EN_SCAL_ANALOG_VOLTAGE = 9,
  EN_SCAL_VOLTAGE = 10,
  EN_SCAL_VOLTAGE_AB = 11,
  EN_SCAL_CURRENT_OLD = 12,
  EN_SCAL_CURRENT_PHASE_OLD = 13,
  EN_SCAL_CURRENT_AB = 14,
  EN_SCAL_SIGNAL = 15,
  EN_SCAL_TORQUE_CONTROL = 16,
  EN_SCAL_CURRENT = 17,
  EN_SCAL_CURRENT_PHASE = 18,
  EN_SCAL_ACCEL_SOLL = 19,
  EN_SCAL_ACCEL_IST = 20,
  EN_SCAL_POWER = 21,
  EN_SCAL_MAX = 22,
};

// Three views of the same 256 bytes: uwData[1] covers ubData[2] and ubData[3]. A change to one
// array length must be matched in the others.
union UN_KOMM_IMAGE {
  UNS08 ubData[256];
  UNS16 uwData[128];
  UNS32 ulData[64];
};
// OutVar lies at offset 0 and InVar at offset 256; the size check below catches a changed image
// length, but not a swap of the two.
struct ST_KOMMVAR {
  UN_KOMM_IMAGE OutVar;
  UN_KOMM_IMAGE InVar;
};
static_assert(sizeof(ST_KOMMVAR) == 512);
extern ST_KOMMVAR stKommVar;

typedef void (*PF_OPT_HOOK)(void* pvArg);

// The hooks and pstKommVar are null in the cleared record, so each needs a valid value before its
// first use.
struct ST_API {
  BOOLEAN boBusSynchron;
  BOOLEAN boBusSetPoint;
  BOOLEAN boDataExchange;
  BOOLEAN boOperational;
  BOOLEAN boDivWarn;
  BOOLEAN boDivWarnSollIst;
  UNS08 ubMonVersion[4];
  UNS16 uwMotionSync;
  UNS16 uwPgtCycle;
  UNS16 uwPgtActValCpyCnt;
  UNS16 uwPgtCopyIst;
  UNS16 uwPgtCntInt;
  UNS16 uwAccCycle;
  UNS16 uwBusTyp;
  UNS16 uwAddressSwitch;
  UNS16 uwRealTimeBits;
  UNS16 uwMaskRealTimeBits;
  UNS16 uwHardwareCode;
  UNS16 uwHwRev;
  UNS16 uwAbsEncoderTyp;
  UNS16 uwMacAddress[4];
  UNS16 uwHardwareVersion;
  UNS32 ulSerialNumber;
  UNS32 ulProductCode;
  UNS32 ulPgtCompSwitch;
  UNS32 ulStatusInt;
  ST_SOLLIST stSollIst;
  ST_CAM stCam;
  ST_MESS stMess;
  ST_IO_HW stIo;
  ST_IPO_SYNC stIpoSync;
  ST_KOMMVAR* pstKommVar;
  ST_SCALING stScaling[EN_SCAL_MAX];
  PF_OPT_HOOK pfOptInit;
  PF_OPT_HOOK pfOptCopySoll;
  PF_OPT_HOOK pfOptCopyIst;
  UNS32 ulVaranLicenseNr;  // licence number of the VARAN client, kept by the bus option
};
extern ST_API stApi;

// Values of uwMotionSync.
constexpr UNS16 MOTION_SYNC_NONE = 0;
constexpr UNS16 MOTION_SYNC_LOCKED = 1;
constexpr UNS16 MOTION_SYNC_FLASH = 2;
// Compare it as unsigned: uwMotionSync holding this value reads as 65535, not as -1.
constexpr UNS16 MOTION_SYNC_NO_CTL = 0xFFFF;

// Bits of ulStatusInt.
constexpr UNS32 STATUS_INT_MODULES_INIT = 0x00000001;
// Each value is a single bit of a word with several writers, so set it with OR and clear it with
// AND of the complement; a plain assignment would wipe the others' bits.
constexpr UNS32 STATUS_INT_SYSTEM_START = 0x00000002;
constexpr UNS32 STATUS_INT_BUS_OPTION = 0x00000004;
constexpr UNS32 STATUS_INT_REFERENCE = 0x00000008;
constexpr UNS32 STATUS_INT_CMD_SERVER = 0x00000010;
constexpr UNS32 STATUS_INT_IPO_RUNNING = 0x00000020;
constexpr UNS32 STATUS_INT_SPI_RUNNING = 0x00000080;
constexpr UNS32 STATUS_INT_DB_CHECK = 0x00000100;
constexpr UNS32 STATUS_INT_HW_SYS_INIT = 0x00000800;
constexpr UNS32 STATUS_INT_DC_LINK = 0x00001000;
constexpr UNS32 STATUS_INT_SETUP = 0x00002000;
constexpr UNS32 STATUS_INT_SEEP_READ = 0x00004000;
constexpr UNS32 STATUS_INT_CAM = 0x00008000;
constexpr UNS32 STATUS_INT_LIMIT_POS = 0x00010000;
constexpr UNS32 STATUS_INT_LIMIT_NEG = 0x00020000;
constexpr UNS32 STATUS_INT_SEQUENCE = 0x00040000;
constexpr UNS32 STATUS_INT_FILE_ACCESS = 0x00080000;
constexpr UNS32 STATUS_INT_FILE_WRITTEN = 0x00100000;

}  // namespace sysfw
