/*
 * Carries error requests from fast callers to the Diagnostic module and drives the two state LEDs.
 * SoE_ErrReq only fills a single latch, and the handler called from SoE_Async empties it later, so
 * a caller never waits for the posting. AL status codes enter the same latch after translation by
 * a table. The LED function is separate: it derives RUN from the AL state and ERR from the pattern
 * last set.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"

#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysError.h"
#include "Modules/HwAbstraction.h"
#include "platform/netx51/asic.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/BlockTransfer.h"

namespace sysfw {

UNS32 g_ulErrLendCtrl;
UNS16 uwIndicatorCnt;
UNS16 uwStateLedCnt;
ST_SOE_ERR_COUNT stSoeErrCount;

// The first report wins. While it is pending, a further one is counted as dropped and gets 0; a
// stored one gets 1.
UNS08 SoE_ErrReq(UNS16 uwErrorClass, UNS08 ubErrorNr, UNS16 uwAddInfo1, UNS16 uwAddInfo2, UNS16 uwAddInfo3) {
  ST_SOE_ERR_REQ& r = stSc.stSoeErrReq;
  // Called from the 250 us hooks, slots and tasks: the test of the latch and
  // the storing of the report are one step with interrupts held off, so a
  // caller that comes in between cannot overwrite a report half-stored.
  const UNS32 ulSaved = netx51::NX51_IrqFiqLock();
  if (r.boErrReq) {
    stSoeErrCount.ulDropped++;
    netx51::NX51_IrqFiqRestore(ulSaved);
    return 0;
  }
  r.uwErrClass = uwErrorClass;
  r.ubErrNr = ubErrorNr;
  r.uwInfo1 = uwAddInfo1;
  r.uwInfo2 = uwAddInfo2;
  r.uwInfo3 = uwAddInfo3;
  __atomic_store_n(&r.boErrReq, 1u, __ATOMIC_RELEASE);
  stSoeErrCount.ulLatched++;
  netx51::NX51_IrqFiqRestore(ulSaved);
  return 1;
}

void SoE_ErrReqHandler() {
  ST_SOE_ERR_REQ& r = stSc.stSoeErrReq;
  if (!__atomic_load_n(&r.boErrReq, __ATOMIC_ACQUIRE)) return;
  // The latch is released after posting and recording, since both read its fields; released
  // earlier, a new request could overwrite them.
  QDX_SetError(SOE_ERR_SOURCE, r.ubErrNr, r.uwErrClass, r.uwInfo1, r.uwInfo2, r.uwInfo3, 0);
  // The ring index follows the running count: the 17th post (ulPosted 16) overwrites slot 0.
  stSoeErrCount.astPosted[stSoeErrCount.ulPosted % SOE_ERR_RECORDS] = {r.uwErrClass, r.ubErrNr, r.uwInfo1, r.uwInfo2,
                                                                       r.uwInfo3};
  stSoeErrCount.ulPosted++;
  __atomic_store_n(&r.boErrReq, 0u, __ATOMIC_RELEASE);
}

void SoE_ConvertAlStatusCodeToErrReq(UNS16 uwCode) {
  struct ROW {
    UNS16 uwCode;
    UNS08 ubNr;
    UNS16 uwInfo1, uwInfo2;
  };
  static constexpr ROW astRows[] = {
      {0x0011, 4, 0, 0},   {0x0012, 3, 0, 0},   {0x0013, 3, 1, 0},   {0x0016, 12, 29, 0}, {0x001A, 35, 2, 0},
      {0x001D, 12, 30, 0}, {0x001E, 12, 31, 0}, {0x0024, 12, 33, 0}, {0x0025, 12, 34, 0}, {0x0026, 12, 32, 0},
      {0x002B, 12, 5, 0},  {0x0030, 12, 32, 1}, {0x0036, 12, 27, 0}, {0x0037, 12, 27, 0},
  };
  bool boFound = false;
  for (const ROW& r : astRows) {
    if (r.uwCode == uwCode) {
      SoE_ErrReq(256, r.ubNr, r.uwInfo1, r.uwInfo2, 0);
      boFound = true;
      break;
    }
  }
  // A code without a row is still reported, with the code itself as information: 0x0017 gives
  // number 12 with 79, 0x0017 and the AL status.
  if (!boFound) SoE_ErrReq(256, 12, 79, uwCode, g_usAlStatus);
  if (eEthType == ETHER_VRN) Vrn_SetErrBit(1);
}

void Esc_SetErrorLed(UNS32 ulPattern) { g_ulErrLendCtrl = ulPattern; }

// Does nothing until the bus is initialized. A request latched before the handler's turn is posted
// in the same pass.
void SoE_Async(void*) {
  if (!boBusInitialized) return;
  SSC_SendTxMbxSegment();
  Coe_SendOdListSegment();
  EoE_IpApplication_ReqProcess();
  SoE_ErrReqHandler();
  stApi.boOperational = (g_usAlStatus & AL_STATE_MASK) == AL_STATE_OP ? 1 : 0;
}

void SoE_Indicator(void*) {
  uwIndicatorCnt++;
  // Every second call works, so a step lasts 200 ms and the six counter values make a 1.2 s
  // period.
  if (uwIndicatorCnt & 1) return;
  bool boRun = false;
  switch (g_usAlStatus & AL_STATE_MASK) {
    case AL_STATE_PREOP: boRun = (uwStateLedCnt & 1) == 0; break;
    case AL_STATE_SAFEOP: boRun = uwStateLedCnt == 0; break;
    case AL_STATE_OP: boRun = true; break;
    default: boRun = false; break;
  }
  if (boRun)
    QDX_ETC_SetLedRunOn();
  else
    QDX_ETC_SetLedRunOff();
  // The counter advances between RUN and ERR, so ERR is judged one step ahead and two blinking
  // LEDs light alternately.
  uwStateLedCnt = static_cast<UNS16>((uwStateLedCnt + 1) % 6);
  bool boErr = false;
  switch (g_ulErrLendCtrl) {
    case ECAT_ESM_LED_BLINKING: boErr = (uwStateLedCnt & 1) == 0; break;
    case ECAT_ESM_LED_SINGLE_FLASH: boErr = uwStateLedCnt == 0; break;
    // Lit in steps 0 and 2: 200 ms on, 200 ms off, 200 ms on, 600 ms off.
    case ECAT_ESM_LED_DOUBLE_FLASH: boErr = uwStateLedCnt == 0 || uwStateLedCnt == 2; break;
    default: boErr = false; break;
  }
  if (boErr)
    QDX_ETC_SetLedErrOn();
  else
    QDX_ETC_SetLedErrOff();
}

}  // namespace sysfw
