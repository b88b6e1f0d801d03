// EnDat interface, protocol level: the framework's command slots served in
// the background loop (position, initialisation with the parameter
// read-out, zero-point offset, memory blocks, reset), each line command
// through one internal slot to the line level (EndatDrvCyclic); the
// position record the evaluations read; the DMA buffers of SPI3.
#pragma once
#include "Encoder/src/AbsGeber.h"
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

// Mode commands (bits 13-8 the mode, 7-0 address or area) and internal codes.
constexpr UNS16 ENDAT_POS = 0x0700, ENDAT_SELECT = 0x0E00, ENDAT_WR_PAR = 0x1C00, ENDAT_RD_PAR = 0x2300,
                ENDAT_RESET = 0x2A00, ENDAT_CYCLE_POS_ON = 0x7F01, ENDAT_CYCLE_POS_OFF = 0x7F02,
                ENDAT_POWER_ON = 0xFF00;
constexpr UNS16 ENDAT_SET_SYS1 = 0x0EA1, ENDAT_SET_SYS2 = 0x0EA3, ENDAT_SET_SYS3 = 0x0EA5, ENDAT_SET_OPER = 0x0EA7,
                ENDAT_SET_OEM1 = 0x0EA9, ENDAT_SET_STAT = 0x0EB9;
// Dead time of the analogue combination (32768 = one 62.5 us tick), for EndatTotzeitKomp.
constexpr UNS16 EF_VORSTEUER_ANALOG = 1048;
// Slot error codes of this driver beside the framework's.
constexpr UNS16 ENDAT_ERR_ECHO = 5, ENDAT_ERR_WR_SYS = 16, ENDAT_ERR_ADR = 17, ENDAT_ERR_OEM = 18,
                ENDAT_ERR_OEM_IDX = 19;

struct ST_ENDAT_DRV {
  UNS16 uwState, uwErr, uwInfo, uwTime;
};
extern ST_ENDAT_DRV stEndatDrv;
struct ST_E_MAIN {
  UNS08 ub_komst;  // slot being served
  UNS08 ub_zstd;   // its step
  UNS16 ub_pos;
  UNS16 uw_tmp;
  UNS16 uw_feld;  // area selected last
  ST_KOMST_IDLE stIdle;
};
extern ST_E_MAIN st_e_main;
struct ST_E_CMD {
  UNS16 uw_command;
  UNS16* puw_data;
};
extern ST_E_CMD st_e_cmd;
extern ENC_KOMST st_endatkomst;

struct ST_ENDAT {
  UNS16 uw_faktor[2];
  FLOAT64 f_mul[2];
  UNS16 uw_analog_dif[2];
  UNS16 uw_offset_a[2];
  SGN32 sl_offset_g[2];
  SGN32 slOffset;
  UNS16 uwOffsetAnalog;
  UNS16 uw_quadrant;
  UNS16 uw_analogwinkel;
  UNS32 ul_mpp;
  UNS16 uwPhiAnalog;
  UNS16 uwPhiKommAkt;  // values latched at the sampling instant by the sin/cos evaluation
  SGN16 swSinAkt, swCosAkt;
  SGN32 slCount;
  SGN32 slXiAkt;
  UNS16 uw_posbits, uw_gebererr, uw_data, ub_job;
  UNS16 uwZykStop;
  SGN32* pSysLiwBildung_Xi;
  SGN64 slPQOffset;
  UNS32 ulEnKomShift;
  UNS32 ulEnPosOld;
};
extern ST_ENDAT st_endat;

// Position record of the data line.
struct ST_ENDAT_RX_DATA {
  UNS16 uwCmd, uwData4, uwData3, uwData2, uwData1, uwData0;
};
// Status bits in uwData1.
constexpr UNS16 EN1_Alarm = 0x0001, EN1_Crc = 0x0002;
// Null until a line level fills it.
extern ST_ENDAT_RX_DATA* pstEndatRxData;

extern UNS16 uwEndatRx[5];
extern UNS16 uwEndatTx[5];
extern void (*pfEndatPosTrans)();
extern void (*pfEndatDataTrans)();

struct EncConfigData_t;

void InitEndat();
// The combination of the digital position with the analogue angle, for the
// position (index 0) and the commutation (index 1).
void InitEndatAnalogKom(EncConfigData_t* pEncConfig);
void InitEndatAnalogLiw(EncConfigData_t* pEncConfig);
// 0 done, 2 error: *puli_pos combined with the latched analogue angle.
UNS16 AbsPosMitAnalog(UNS32* puli_pos, UNS16 uwi_kom);
// 1 busy, 0 done: a digital position latched with the analogue signals.
UNS16 GetEndatDigitalAnalog(EncBaseData_t* pEncBase, UNS32* pul_data);
void EndatTotzeitKomp(const EncBaseData_t* pEncBase, UNS16 uwTotzeit, UNS32* pulData);
// The zero-point offset rounded to a whole signal period: 1 busy, 0 done, 2 error.
UNS16 SetOffsetEndatKonform();
// Background passes: true when the pass did anything but count itself as idle.
bool EndatInterface();
// Idle passes after an idle one that the loop took in one step: each counts itself.
void EndatIdlePasses(UNS64 n);
bool EndatCmdInterface();
// One command on the line: 1 busy, 0 done, 2 error (stEndatDrv.uwErr, uwInfo).
UNS16 EndatDrv(UNS16 uwcmd, UNS16* puwData);
// The EnDat area and word of an encoder-memory address: 0 or an error code.
UNS16 GetEndatAdr(UNS32 ulAdr, UNS16* puwFeld, UNS16* puwWort);
void EndatSetOemMemVar(EncBaseData_t* pEncBase);
void EndatInitPosBits(const EncBaseData_t* pEncBase);

}  // namespace ctlfw
