// The fieldbus application records shared by the EtherCAT slave (SoE and
// CoE) and the VARAN client: the Sercos application record stSc, the
// EtherCAT globals stEtcGlob, the carrier selector eEthType and the flags.
// All static, zeroed at start; the comments name who writes each group.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Optionen/OptIf.h"
#include "common/types.h"

namespace sysfw {

extern BOOLEAN boFSoE;       // a safety product's slave information image was chosen
extern UNS08 boSegmentSend;  // an SoE read response is being sent in fragments
extern UNS16 g_usAlStatus;   // the AL state as the device loop last read it (low 4 bits)

// ---- the cyclic copy lists (built at PreOp to SafeOp, walked by the hooks) ----
constexpr UNS16 CYCLIC_COPY_MAX = 82;
constexpr UNS16 CYCLIC_SOE_WORDS = 80;
constexpr UNS16 CYCLIC_VRN_WORDS = 17;
constexpr UNS16 CYCLIC_COE_BYTES = 82;
struct ST_CYCLIC_COPY {
  UNS16 uwAtCnt;
  UNS16 uwMdtCnt;
  UNS16* puwArrAtSource[CYCLIC_COPY_MAX];
  UNS16* puwArrMdtDest[CYCLIC_COPY_MAX];
  UNS08* pubArrAtSource[CYCLIC_COPY_MAX];
  UNS08* pubArrMdtDest[CYCLIC_COPY_MAX];
};

struct ST_ERROR {
  UNS16 uwConfigErr;
};

// S-0-0016 / S-0-0024 as the drive keeps them: lengths in bytes with the 4-byte head.
struct LIST_ID_W_EXT {
  UNS16 uwActLength;
  UNS16 uwMaxLength;
  UNS16 uwID[41];
};
static_assert(sizeof(LIST_ID_W_EXT) == 86);
struct LIST_ID187_W {
  UNS16 uwActLength;
  UNS16 uwMaxLength;
  UNS16 uwID[500];
};
typedef LIST_ID187_W LIST_ID188_W;
static_assert(sizeof(LIST_ID187_W) == 1004);

struct ST_SOE_DTH_ID {
  UNS16 uwSercTime;               // S-0-0002 at start-up (µs)
  UNS16 uwSercTimeCurr;           // S-0-0002 read again at PreOp to SafeOp
  UNS16 uwTelType;                // S-0-0015
  LIST_ID_W_EXT stConfigListAT;   // S-0-0016
  LIST_ID_W_EXT stConfigListMDT;  // S-0-0024
  UNS16 uwC2DMask;                // S-0-0097
  UNS16 uwC3DMask;                // S-0-0098
  UNS16 uwNodeId;                 // station alias
  UNS16 uwBusModeAttr;            // P-0-1258
  UNS16 uwBusFail;                // P-0-1259
  LIST_ID187_W stIdAt;            // S-0-0187
  LIST_ID188_W stIdMdt;           // S-0-0188
};

struct ST_SOE_FORMAL_ID {
  UNS16 uwC1D;
  UNS16 uwC2D;
  UNS16 uwC3D;
  LISTE_2B st_fehldat_phase2;  // S-0-0021
  LISTE_2B st_fehldat_phase3;  // S-0-0022
  LISTE_2B st_fehldat_phase4;  // S-0-0023
  UNS16 uwMstErrCnt;           // S-0-0028
  UNS16 uwMdtErrCnt;           // S-0-0029
  UNS32 ulBipolLimVel;         // S-0-0091
  UNS16 uwBipolLimTorq;        // S-0-0092
  UNS16 uwManC1D;
  UNS16 uwMdtControlWord;  // S-0-0134
  UNS16 uwAtStatusWord;    // S-0-0135
  UNS16 uwSignalStatus;
  UNS16 uwManC2D;
  UNS16 uwManC3D;
};

// Procedure commands, in the order of the command table (SoE_CmdM).
enum EN_SOE_CMD : UNS16 {
  SOE_CMD_RESET_C1D = 0,     // S-0-0099
  SOE_CMD_HOMING,            // S-0-0148
  SOE_CMD_POSIT_DRV_STOP,    // S-0-0149
  SOE_CMD_PROBING_CYCLE,     // S-0-0170
  SOE_CMD_CANCEL_REF_POINT,  // S-0-0191
  SOE_CMD_PAR_SET,           // S-0-0216
  SOE_CMD_LOAD_WORK_MEM,     // S-0-0263
  SOE_CMD_BACKUP_WORK_MEM,   // S-0-0264
  SOE_CMD_SELECT_BACKUP,     // S-0-0293
  SOE_CMD_SET_ABS_POS,       // S-0-0447
  SOE_CMDS,
};
// States of a command.
enum E_PROC_CMD_STATE : UNS16 {
  CMD_NOTSET = 0,
  CMD_SET = 1,
  CMD_SET_ENABLED = 2,
  CMD_SET_ENABLED_INT = 3,
  CMD_CHANGE_OP_MODE = 4,
  CMD_SET_ENABLED_RDY = 5,
};
struct ST_SOE_COMMAND_ID {
  UNS16 uwStatus;        // acknowledgement: bit 0 set, 1 enabled, 2 in progress, 3 error, 8 invalid data
  UNS16 uwControl;       // the value last written (bit 0 set, bit 1 enable)
  UNS16 uwState;         // E_PROC_CMD_STATE
  UNS16 uwSubState;      // step of a command with two jobs
  TSOEMBX_CMD stSoeMbx;  // head of the master's last SoE write to the command
  BOOLEAN boCancelEn;
  BOOLEAN boIntrEn;
  BOOLEAN boSoeWrite;  // the write in flight came over SoE (its head is in stSoeMbx)
  BOOLEAN boNotify;    // the running command was started over SoE: notify its end
};
// Procedure commands: the running command, the axis owner, the records and
// the change bit of the status word.
struct ST_SOE_COMMANDS {
  UNS16 uwIdStarted;        // IDN of the command written last, 0 when its job step has ended
  UNS16 uwHomingIdStarted;  // 148 or 149 while homing or positive stop owns the axis
  ST_SOE_COMMAND_ID astCmd[SOE_CMDS];
  BOOLEAN boAtCB;
};

struct ST_SOE_ERR_REQ {
  UNS16 uwErrClass;
  UNS08 ubErrNr;
  UNS16 uwInfo1;
  UNS16 uwInfo2;
  UNS16 uwInfo3;
  BOOLEAN boErrReq;
};

struct ST_SIGNAL_BIT {
  void* pvData;
  UNS16 uwType;
  UNS32 ulBitNr;
};
struct ST_C3D_BITS {
  ST_SIGNAL_BIT stBit[17];
};
struct ST_REALTIME_BIT {
  UNS16 uwSignalId;
  void* pvData;
  UNS16 uwType;
  UNS32 ulBitNr;
};

struct ST_BIPOL_ID {
  BOOLEAN boVelocity;
  BOOLEAN boTorque;
  SGN32* pslVelPosLim;
  SGN32* pslVelNegLim;
  SGN16* pswTorqPosLim;
  SGN16* pswTorqNegLim;
};

struct ST_SC {
  ST_ERROR stError;
  ST_CYCLIC_COPY stCyclicCopy;
  BOOLEAN boToggleStart;
  UNS16 uwToggleExp;
  ST_SOE_DTH_ID stSoeDthId;
  ST_SOE_FORMAL_ID stSoeFormalId;
  ST_SOE_COMMANDS stSoeCommands;
  ST_SOE_ERR_REQ stSoeErrReq;
  ST_C3D_BITS stC3DBits;
  ST_SIGNAL_BIT stScStatusBits[16];
  ST_REALTIME_BIT stScRtStatBits[2];
  ST_REALTIME_BIT stScRtCtrlBits[2];
  ST_BIPOL_ID stBipolarId;
};
extern ST_SC stSc;

struct ETC_GLOB {
  UNS16 uwInputByteSize;
  UNS16 uwOutputByteSize;
  UNS16 uwSyncLostCnt;
  UNS16 usAlStatusSave;
  UNS16 uwRequestToOpStartTime;
  UNS16 uwRequestToOpCounter;
  UNS16 uwSyncDelay;
  UNS16 uwTelMissCount;
  UNS16 uwId28Cnt;
  UNS16 uwId29Cnt;
  BOOLEAN boMstCnt;
  BOOLEAN boRequestToOp;
  BOOLEAN boInputEvent;
  BOOLEAN boOutputEvent;
  BOOLEAN bEcatOutputUpdateRunning;
  BOOLEAN bEcatInputUpdateRunning;
  BOOLEAN boCheckLost;
  BOOLEAN boCheckLostByRF;
  BOOLEAN boCheckLostForceDown;
  BOOLEAN boBusfailSpec;
  BOOLEAN boBusForcedDown;
  UNS16 uwCheckLostNmb;
};
extern ETC_GLOB stEtcGlob;

// AL states and status bits.
constexpr UNS16 AL_STATE_INIT = 1;
constexpr UNS16 AL_STATE_PREOP = 2;
constexpr UNS16 AL_STATE_BOOT = 3;
constexpr UNS16 AL_STATE_SAFEOP = 4;
constexpr UNS16 AL_STATE_OP = 8;
constexpr UNS16 AL_STATE_MASK = 0x0F;
constexpr UNS16 AL_STATE_ERROR = 0x10;

// Bus-level carriers.
inline bool EthIsEcat() { return eEthType == ETHER_SOE || eEthType == ETHER_COE; }
inline bool EthIsSercos() { return eEthType == ETHER_SOE || eEthType == ETHER_VRN; }

}  // namespace sysfw
