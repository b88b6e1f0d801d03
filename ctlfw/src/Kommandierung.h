// Command channel: the server of the command block (parameter and list
// access, service commands, mode change, memory monitor, scope set-up, error
// read-out, hardware requests), the error reset, the multiturn referencing,
// the hand-over to a boot monitor, the version identification and the
// clearing of the service list. All of it runs in the 1 ms slice.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_MONITOR {
  UNS16 uwKmdCase;  // the case being served, or a wait state
  UNS16 uwId;       // uwPara of the job
  UNS16 uwFlCase;   // error reset
  UNS16 uwHlCase;   // run-up
  UNS16 uwRefCase;  // multiturn referencing
  UNS16 uwBaFlag;   // 1 after a completed mode change
};
extern ST_MONITOR stMonitor;

// Case numbers of CMD_Ctrl.uwCmd bits 0-14 (READ_ERR is the error FIFO's).
constexpr UNS16 READ_PARA = 1, WRITE_PARA = 2, READ_LIST = 3, WRITE_LIST = 4, READ_PARA_TEMP = 5, WRITE_PARA_TEMP = 6,
                SERVICE_CMD = 7, RESERVE = 8, BA_CHANGE = 9, MONITOR_READ = 10, MONITOR_WRITE = 11, SET_KONFIG = 12,
                SET_OSZI = 14, SET_OSZI_FAST = 15, TRIG_SYNC_WERTE = 16, READ_SYNC_WERTE = 17, SET_ADC = 18,
                INIT_AWG = 19, INIT_AWGPOS = 20, RESET_CUR_CTRL = 21, SET_FLASH_MODE = 22, SET_HW_CODE = 23,
                GET_CMD = 24, LAST_KMD = 24;
// Internal states.
constexpr UNS16 KMD_IDLE = 0, KMD_ANSWER = 25, KMD_RELEASE = 26, WAIT_SWG1 = 100, WAIT_SWG2 = 101,
                WAIT_TRIGG_QUIT = 102, WAIT_PARA_TEMP = 200, WAIT_HW_CODE = 201;

// Service commands of case 7.
constexpr UNS16 MITTPOS = 16, NEUPOS = 18, GET_GEBERAUFLOESUNG = 19, GET_GEBERPOSITION = 20, BREMSE_LOESEN = 48,
                BREMSE_SETZEN = 49, ENCODER_5V_ON = 80, ENCODER_5V_OFF = 81, ENCODER_8V_ON = 82, ENCODER_8V_OFF = 83,
                ENC_SEARCH = 4096, ENC_DSL_DIAG = 8192, NULLPOS = 60834, ABGLEICH_SYNC = 60835,
                AUSRICHTEN_ROTOR = 60837, SET_ID32959 = 60838, ENDATKONFORM = 60841, SWK_REPEAT = 60845;

// Results of polled operations.
constexpr UNS16 CMD_DONE = 0, CMD_BUSY = 1, CMD_FAILED = 2;

// Request to hand over to the boot monitor (set by case 22).
extern BOOLEAN boStartFlash;
// 42000: 1 while an error reset is acknowledged.
extern UNS16 uwGlobalDummy;

// The boot monitor's record: a marker word, the name "spimon" behind it,
// the entry function 16 bytes after the marker.
constexpr UNS32 BOOT_MONITOR_MARKER = 0x5AC3A53Cu;
constexpr UNS32 BOOT_MONITOR_HANDOVER = 0x464C5348u;  // second word of the hand-over record
typedef void (*PF_BOOT_MONITOR)(UNS32* pulHandOver);

void Kommandierung();
void FehlerLoeschen();
void RefMultiturn(UNS16 Inst);
void StartFlash();
UNS16 WriteListe();
UNS16 ReadListe();
void SetVersionsKennung();
void ClearId32919();

}  // namespace ctlfw
