// The SystemCommand module's frame: its data, the published tables, the
// dispatcher with its job table, control and status bits, the setpoint
// event, the 500 µs division warning, and the binding to the database (Init
// and Update).
#include "Global/System/Modules/SystemCommand.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Timeout.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

// One call of the dispatcher does a bounded piece of work: while idle it lets the push machine go
// first, otherwise it admits a single message, copies its payload to unSysRequest and runs the
// first step of the job found in the table. A step that answers busy is entered again at the next
// call, with its position held in the state words of stSyst, until EndJob answers and clears them.
// Init must greet the control processor before most jobs are admitted; it then fills limits and
// initial values from the database and binds addresses. Later Updates change the same rows and
// forward values over the SPI command block.
ST_SYST stSyst;
ST_SYS_COUNTERS stSysCounters;
// Payload of the admitted request, zero-padded by TakeRequest. It outlives the message itself, so
// a step can free pstMessageIn and still read its parameters here.
UN_MESSAGE_SYST unSysRequest;
// Target of both stSonder1 rows while the service bit is clear, so the same send loop in SysUpdate
// transmits this word instead of the module's values.
UNS32 ulDummy;
// Status bits looked up in the database during Init. BuildTables enters just the codes; address,
// length and bit mask arrive later in InitTakeAddress.
ST_MODUL_MESSAGE_OUT stMonitorMessage;

namespace {

// Scratch answer for jobs whose sender wants none.
ST_MESSAGE_SYST stScratchAnswer;

// ---- published tables ----

constinit ST_MODUL_PARA_IN stParameterIn = [] {
  ST_MODUL_PARA_IN st{};
  const UNS32 aul[] = {
#include "Global/System/Modules/SysParameterIn.inc"
  };
  static_assert(sizeof(aul) / sizeof(aul[0]) == 214);
  st.uwCnt = static_cast<UNS16>(sizeof(aul) / sizeof(aul[0]));
  // Both type rows receive the same identifiers, so InParameterIn gives the same result for
  // parameter type 0 and type 1.
  for (UNS32 i = 0; i < st.uwCnt; i++) st.ulParameterNr[0][i] = st.ulParameterNr[1][i] = aul[i];
  return st;
}();

// Row 0 is filled by Para and counted in uwCnt; row 1 is filled by ParaCoe with a row number of
// its own. The two rows are not index-aligned.
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;

// Limits and gains read at Init and set by Update; scope words answered from
// the status blocks. End rows have identifier 0.
ST_MODUL_PARA stSetScX[8];
// Eight data rows plus the end row, which FindRow needs to stop.
ST_MODUL_PARA stSetOsc[9];
ST_MODUL_PARA stInitValue[2];
// S-0-0136 and S-0-0137 as sent to the control processor: the module's
// values while P-0-0173 bit 0x20 is set, else the zero word.
ST_MODUL_PARA stSonder1[3];

// Parameters whose Update carries a whole list. SysUpdate sends these through SpiWriteList instead
// of the command block; the closing 0 is a filler that InUpdateListe skips.
constexpr UNS16 uwUpdateListe[10] = {static_cast<UNS16>(IdP(30)),   static_cast<UNS16>(IdP(148)),
                                     static_cast<UNS16>(IdP(1292)), static_cast<UNS16>(IdP(1293)),
                                     static_cast<UNS16>(IdP(1322)), static_cast<UNS16>(IdP(1323)),
                                     static_cast<UNS16>(IdP(1406)), static_cast<UNS16>(IdP(1470)),
                                     static_cast<UNS16>(IdP(1517)), 0};

// Bit of P-0-0173 that decides whether S-0-0136 and S-0-0137 reach the control processor with
// their real values or as zero.
constexpr UNS32 SERCOS_SERVICE_ACC = 0x20;
constexpr UNS16 MASK_REAL_TIME_BITS = 0xF99E;
constexpr UNS32 OPERATION_MODE_FIXED = 0x003C0043;
constexpr UNS16 INIT_HANDSHAKE_TIMEOUT = 10;  // 1 s in 100 ms ticks

// Appends at uwCnt, so the table must be cleared before the first call and the array must have
// room for each appended row. Type 1 marks a 16-bit word and type 2 a 32-bit one.
void Para(ST_MODUL_PARA_OUT& st, UNS32 ulId, UNS16 uwTyp, void* pv) {
  st.stModulPara[0][st.uwCnt] = {{ulId}, uwTyp, 0, pv};
  st.uwCnt++;
}
// Takes the row from the caller and leaves uwCnt alone, because that counter belongs to row 0:
// after BuildTables it is 33, while row 1 holds 23 objects.
void ParaCoe(UNS16 uwRow, UNS16 uwIndex, UNS16 uwSub, UNS16 uwTyp, void* pv) {
  UN_PARAMETER_NR un{};
  un.stCanNr.Index = uwIndex;
  un.stCanNr.Subindex = uwSub;
  stModulParameter.stModulPara[1][uwRow] = {un, uwTyp, 0, pv};
}
// Appends one message row. ulBit is a mask, not a bit number, applied to the word at pv; uwLen is
// 1 for a 16-bit word and 2 for a 32-bit word.
void Msg(UNS32 ulCode, UNS32 ulBit, UNS16 uwLen, void* pv) {
  ST_MODUL_MESSAGE& st = stModulMessage.stModulMessage[0][stModulMessage.uwCnt++];
  st = {ulCode, ulBit, uwLen, 0, pv};
}

// The tables point into stApi, the link blocks and the module data, so they
// are filled at the first call.
void BuildTables(ST_SYST* pst) {
  ST_SOLLIST& si = stApi.stSollIst;
  ST_SPI_RT_CTRL& rtc = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unCtrl.stRt;
  ST_SPI_RT_STAT& rts = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
  ST_SPI_SC2_CTRL& sc2 = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unCtrl.stSc2;
  ST_SPI_SC1_STAT& sc1s = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
  ST_SPI_SC2_STAT& sc2s = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unStat.stSc2;

  ST_MODUL_PARA_OUT& p = stModulParameter;
  // Clearing also sets uwCnt to 0, which Para uses as its write position. Without it a second fill
  // would append behind the first.
  p = {};
  Para(p, IdS(36), 2, &si.slNset);
  Para(p, IdS(37), 2, &si.slNsetAdd);
  Para(p, IdS(40), 2, &si.slNact);
  Para(p, IdS(47), 2, &si.slXset);
  Para(p, IdS(51), 2, &si.slXact);
  Para(p, IdS(80), 1, &si.swTorqSet);
  Para(p, IdS(81), 1, &si.swTorqAdd);
  Para(p, IdS(84), 1, &si.swTorqAct);
  Para(p, IdS(194), 2, &si.slAccSet);
  Para(p, IdP(67), 1, &si.swTorqueInt);
  Para(p, IdP(68), 1, &sc1s.uwDcVoltage);
  Para(p, IdP(123), 2, &si.slNsetInt);
  Para(p, IdP(128), 2, &si.slXsetInt);
  Para(p, IdP(336), 2, &si.slXact2pi);
  Para(p, IdP(1143), 2, &si.slXsetSIWL);
  Para(p, IdP(1306), 1, &stApi.stMess.uwRefCount1);
  Para(p, IdP(1307), 1, &stApi.stMess.uwActCount1);
  Para(p, IdP(1308), 1, &stApi.stMess.uwRefCount2);
  Para(p, IdP(1309), 1, &stApi.stMess.uwActCount2);
  Para(p, IdP(1513), 1, &si.swParallelISQ);
  Para(p, IdP(1514), 1, &si.swParallelISD);
  Para(p, IdP(1515), 1, &si.swParallelAngel);
  Para(p, IdP(7232), 2, &rtc.ulControl);
  Para(p, IdP(7233), 2, &rts.slNact);
  Para(p, IdP(7234), 2, &stApi.stIpoSync.slIpoPosition[0]);
  Para(p, IdP(7235), 2, &rts.ulUsrSwq2);
  Para(p, IdP(7236), 2, &rts.slXact);
  // The link's values for the touch probes (their position sources).
  Para(p, 40003, 2, &rts.ulUsrSwq2);
  Para(p, 40004, 2, &rts.slXact);
  Para(p, IdP(7237), 1, &pst->stSysCopy.uwAktBa);
  Para(p, IdP(7240), 2, &rtc.slXset);
  Para(p, IdP(7241), 2, &rtc.slNset);
  Para(p, IdP(7242), 2, &rts.ulState);
  // Row 1: CoE objects (23 rows).
  UNS16 r = 0;
  ParaCoe(r++, 0x204A, 0, 1, &stApi.uwRealTimeBits);
  ParaCoe(r++, 0x2050, 0, 2, &rts.ulUsrSwq1);
  ParaCoe(r++, 0x2050, 1, 2, &rts.ulUsrSwq1);
  ParaCoe(r++, 0x2050, 2, 2, &rts.ulUsrSwq2);
  ParaCoe(r++, 0x20C2, 0, 2, &si.slAccSet);
  ParaCoe(r++, 0x2281, 1, 1, &stApi.stMess.uwRefCount1);
  ParaCoe(r++, 0x2281, 2, 1, &stApi.stMess.uwActCount1);
  ParaCoe(r++, 0x2281, 3, 1, &stApi.stMess.uwRefCount2);
  ParaCoe(r++, 0x2281, 4, 1, &stApi.stMess.uwActCount2);
  ParaCoe(r++, 0x2264, 0, 2, &si.slXact2pi);
  ParaCoe(r++, 0x2310, 0, 1, &sc1s.uwDcVoltage);
  ParaCoe(r++, 0x2337, 0, 1, &si.swParallelISQ);
  ParaCoe(r++, 0x2338, 0, 1, &si.swParallelISD);
  ParaCoe(r++, 0x2339, 0, 1, &si.swParallelAngel);
  ParaCoe(r++, 0x607A, 0, 2, &si.slXset);
  ParaCoe(r++, 0x6064, 0, 2, &si.slXact);
  ParaCoe(r++, 0x6077, 0, 1, &si.swTorqAct);
  ParaCoe(r++, 0x60FF, 0, 2, &si.slNset);
  ParaCoe(r++, 0x60FC, 0, 2, &rtc.slXset);
  ParaCoe(r++, 0x606C, 0, 2, &si.slNact);
  ParaCoe(r++, 0x6071, 0, 1, &si.swTorqSet);
  ParaCoe(r++, 0x60B1, 0, 2, &si.slNsetAdd);
  ParaCoe(r++, 0x60B2, 0, 1, &si.swTorqAdd);

  // Resets the count that Msg appends at, as for the parameter table above.
  stModulMessage = {};
  Msg(308, 0x200, 1, &stApi.uwRealTimeBits);
  // Code and mask advance together: i = 3 gives message 333 on mask 0x8, and i = 7 gives message
  // 337 on mask 0x80.
  for (UNS32 i = 0; i < 8; i++) Msg(330 + i, 1u << i, 1, &stApi.uwRealTimeBits);
  Msg(33013, 0x100, 1, &stApi.uwRealTimeBits);
  Msg(33014, 0x400, 1, &stApi.uwRealTimeBits);
  Msg(33015, 0x8000, 1, &stApi.uwRealTimeBits);
  Msg(33048, 0x2000, 1, &stApi.uwRealTimeBits);
  for (UNS32 i = 0; i < 10; i++) Msg(33062 + i, 1u << i, 1, &pst->stSysCopy.uwAktBaBits);
  Msg(33131, 0x10000, 2, &rts.ulState);
  Msg(33132, 0x20000, 2, &rts.ulState);
  Msg(33142, 0x400000, 2, &rts.ulState);
  // The mask is shifted as an unsigned value because the last one reaches the top bit: i = 7 gives
  // message 33928 on 0x80000000.
  for (UNS32 i = 0; i < 8; i++) Msg(33921 + i, 0x1000000u << i, 2, &rts.ulState);

  stMonitorMessage = {};
  // InitAskAddress uses this count as its end condition, so it must match the number of codes
  // entered below.
  stMonitorMessage.uwCnt = 2;
  stMonitorMessage.stModulMessage[0][0].ulCode = 33031;
  stMonitorMessage.stModulMessage[0][1].ulCode = 33032;

  // The limits live in stApi.stSollIst and the three gains directly in the SC2 control block. The
  // order is also the order in which Init reads them, and the row with identifier 0 ends both that
  // read loop and FindRow.
  const ST_MODUL_PARA astSetScX[8] = {{{IdS(38)}, 2, 0, &si.slNlimPos},    {{IdS(39)}, 2, 0, &si.slNlimNeg},
                                      {{IdS(82)}, 1, 0, &si.swTorqLimPos}, {{IdS(83)}, 1, 0, &si.swTorqLimNeg},
                                      {{IdS(100)}, 1, 0, &sc2.uwKp},       {{IdS(101)}, 1, 0, &sc2.uwTn},
                                      {{IdS(102)}, 1, 0, &sc2.uwTd},       {{0}, 0, 0, nullptr}};
  std::memcpy(stSetScX, astSetScX, sizeof stSetScX);
  // The eight words are spread over two status blocks, the first two in SC1 and the rest in SC2;
  // the pointer array lets the next loop map P-0-1505 to P-0-1512 onto them in sequence.
  UNS32* apulOszi[8] = {&sc1s.ulOszi1, &sc1s.ulOszi2, &sc2s.ulOszi3, &sc2s.ulOszi4,
                        &sc2s.ulOszi5, &sc2s.ulOszi6, &sc2s.ulOszi7, &sc2s.ulOszi8};
  for (UNS32 i = 0; i < 8; i++) stSetOsc[i] = {{IdP(1505 + i)}, 2, 0, apulOszi[i]};
  stSetOsc[8] = {};
  stInitValue[0] = {{IdP(32)}, 2, 0, &pst->stSysCopy.ulOperationMode[0]};
  stInitValue[1] = {};
  // Both rows begin on the zero word; an Update of P-0-0173 repoints them according to its service
  // bit.
  stSonder1[0] = {{IdS(136)}, 2, 0, &ulDummy};
  stSonder1[1] = {{IdS(137)}, 2, 0, &ulDummy};
  stSonder1[2] = {};
}

// Linear search up to the row with identifier 0. A table without that end row would be read past
// its end; an empty table, with just the end row, gives nullptr.
const ST_MODUL_PARA* FindRow(const ST_MODUL_PARA* pst, UNS32 ulIdNr) {
  for (; pst->unParameterNr.ulIdNr != 0; pst++) {
    if (pst->unParameterNr.ulIdNr == ulIdNr) return pst;
  }
  return nullptr;
}

// Type 1 keeps the low 16 bits only, so a caller whose value may exceed that range has to clamp it
// first, as SysUpdate does for the torque limits. Other types write the full 32 bits.
void StoreRow(const ST_MODUL_PARA& st, SGN32 slValue) {
  if (st.uwTyp == 1)
    *static_cast<SGN16*>(st.pvAdresse) = static_cast<SGN16>(slValue);
  else
    *static_cast<SGN32*>(st.pvAdresse) = slValue;
}
// Counterpart of StoreRow: a 16-bit word is read as signed, so a stored 0xFFFF comes back as -1.
SGN32 LoadRow(const ST_MODUL_PARA& st) {
  return st.uwTyp == 1 ? *static_cast<const SGN16*>(st.pvAdresse) : *static_cast<const SGN32*>(st.pvAdresse);
}

// Tells whether the block exchange runs. Init, Update and the admission of requests all depend on
// it.
bool LinkRunning() { return (stApi.ulStatusInt & STATUS_INT_SPI_RUNNING) != 0; }

// ---- job table ----

struct ST_SYS_JOB {
  SGN16 swJob;
  PF_SYS_STEP pfStep;
};
constexpr ST_SYS_JOB astSysJobs[] = {
    {SYS_COMMAND, SysCommand},
    {SYS_SYSTEM_START, SysSystemStart},
    {SYS_CHANGE_OPERATION_MODE, SysChangeOperationMode},
    {SYS_READ_PARAMETER, SysReadParameter},
    {SYS_WRITE_PARAMETER, SysWriteParameter},
    {SYS_ERROR_RESET, SysErrorReset},
    {SYS_SET_CONTROL_BITS, SysSetControlBits},
    {SYS_CLR_CONTROL_BITS, SysClrControlBits},
    {SYS_GET_STATUS_BITS, SysGetStatusBits},
    {SYS_READ_ERROR_FIFO, SysReadErrorFifo},
    {SYS_TRIGGER_SYNC_VALUE, SysTriggerSyncValue},
    {SYS_READ_SYNC_VALUE, SysReadSyncValue},
    {SYS_SET_KONFIG_MESSAGE, SysSetKonfigMessage},
    {SYS_CLR_KONFIG_MESSAGE, SysClrKonfigMessage},
    {SYS_GET_KONFIG_MESSAGE, SysGetKonfigMessage},
    {SYS_SET_KONFIG_OSZI, SysSetKonfigOszi},
    {SYS_CLR_KONFIG_OSZI, SysClrKonfigOszi},
    {SYS_READ_MONITOR, SysReadMonitor},
    {SYS_WRITE_MONITOR, SysWriteMonitor},
    {SYS_SET_FLASH_MODE, SysSetFlashMode},
    {SYS_ABS_ENC_INIT, SysAbsEncInit},
    {SYS_READ_LIST, SysReadList},
    {SYS_WRITE_ED_BLOCK, SysWriteEdBlock},
    {SYS_SET_POSITION, SysSetPosition},
    {SYS_WRITE_LIST, SysWriteList},
    {SYS_GET_POSITION, SysGetPosition},
    {SYS_SERVICE, SysService},
    {SYS_GET_VERSION, SysGetVersion},
    {SYS_SET_KONFIG_OSZI_FAST, SysSetKonfigOsziFast},
    {MODUL_INIT, SysInit},
    {MODUL_UPDATE, SysUpdate},
};

SGN16 SysSetEvent(ST_SYST* pst);
SGN16 SysClrEvent(ST_SYST* pst);

// The two event jobs are tested before the table because they have no row in it. A job number
// found in neither place gives nullptr, which TakeRequest passes on as an unknown job.
PF_SYS_STEP FindJob(SGN16 swJob) {
  if (swJob == MODUL_SET_EVENT) return SysSetEvent;
  if (swJob == MODUL_CLR_EVENT) return SysClrEvent;
  for (const ST_SYS_JOB& st : astSysJobs) {
    if (st.swJob == swJob) return st.pfStep;
  }
  return nullptr;
}

// Size of the answer block to allocate. Two jobs return more than the common message holds and
// need their own size; a new job with a long answer must be added here.
UNS32 AnswerSize(SGN16 swJob) {
  if (swJob == SYS_GET_KONFIG_MESSAGE) return SYS_ANSWER_JOB17;
  if (swJob == SYS_READ_LIST) return SYS_ANSWER_LIST;
  return sizeof(ST_MESSAGE_SYST);
}

// Dispatcher error: the request goes back with the code, or is freed.
void Refuse(ST_MESSAGE_DEFAULT* pstMsg, SGN16 swCode) {
  stSysCounters.ulRefused++;
  QDX_ModulReject(pstMsg, swCode);
}

// Single exit of a job. It releases the request if the step has not done so, answers or just
// measures the run time when no answer is wanted, and resets the state words so the next
// dispatcher call finds the module idle.
void EndJob(ST_SYST* pst, SGN16 swResult) {
  SysFreeIn(pst);
  if (swResult != MODUL_STEP_DONE) stSysCounters.ulFailed++;
  if (pst->pstMessageOut != nullptr) {
    ST_MESSAGE_DEFAULT* pstOut = reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst->pstMessageOut);
    QDX_ModulSendAnswer(pstOut, swResult, pst->ulStartTime, pst->ulTimeout, &pst->ulMaxTime);
    if (swResult == MODUL_STEP_DONE && pstOut->stJob.swAttribut == MODUL_TIMEOUT) stSysCounters.ulTimeouts++;
    pst->pstMessageOut = nullptr;
  } else if (swResult == MODUL_STEP_DONE) {
    // Without an answer there is no call to QDX_ModulSendAnswer, which is handed ulMaxTime, so the
    // longest run time is updated here.
    const UNS32 ulElapsed = QDX_ElapsedUs(pst->ulStartTime, QDX_GetTimeUs());
    if (ulElapsed > pst->ulMaxTime) pst->ulMaxTime = ulElapsed;
  }
  // State 0 means idle. The sub-states must return to 0 as well, because multi-step jobs start at
  // their state 0.
  pst->uwZustand0 = 0;
  pst->uwZustand1 = 0;
  pst->uwZustand2 = 0;
  pst->pfFunc = nullptr;
}

// Busy leaves the state untouched, so the same function is called again next time. A step that
// returns MODUL_STEP_ERROR has to put its code in the answer first, usually through SysFail; a
// result outside the three known ones is answered with MODUL_DEFAULT.
void RunStep(ST_SYST* pst) {
  const SGN16 swResult = pst->pfFunc(pst);
  if (swResult == MODUL_STEP_BUSY) return;
  if (swResult == MODUL_STEP_DONE) {
    EndJob(pst, MODUL_STEP_DONE);
  } else if (swResult == MODUL_STEP_ERROR) {
    EndJob(pst, MODUL_STEP_ERROR);
  } else {
    SysOut(pst)->stJob.swAttribut = MODUL_DEFAULT;
    EndJob(pst, MODUL_STEP_ERROR);
  }
}

// One message taken while idle. Before the control processor answered the
// Init handshake only Init, Update, flash mode and the ED block are taken.
void TakeRequest(ST_SYST* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  const SGN16 swJob = pstMsg->stJob.swJob;
  // These jobs pass without a running link. Init has to be among them, since it is the job that
  // sets boP2OK and so opens the module for the others.
  const bool boOpen =
      swJob == MODUL_INIT || swJob == MODUL_UPDATE || swJob == SYS_SET_FLASH_MODE || swJob == SYS_WRITE_ED_BLOCK;
  const PF_SYS_STEP pfStep = FindJob(swJob);
  // The admission rules are handed over as data: identity, the answer still held, the code to
  // refuse with, whether the job is known and the answer size. Refuse is the callback that counts
  // and rejects.
  const ST_MODUL_ADMIT stAdmit = {
      .ulMyBox = SysMyBox(pst),
      .ulMyNumber = pst->pstMyEntry->ulModulNumber,
      .pstHeld = reinterpret_cast<const ST_MESSAGE_DEFAULT*>(pst->pstMessageOut),
      .swRefuse = boOpen || (LinkRunning() && pst->boP2OK) ? MODUL_AUFTRAG_OK : MODUL_ERROR,
      .boKnownJob = pfStep != nullptr,
      .boAlwaysAnswer = false,
      .ulAnswerSize = AnswerSize(swJob),
      .pfReject = Refuse,
  };
  ST_MESSAGE_DEFAULT* pstNew = nullptr;
  if (!QDX_ModulAdmit(pstMsg, stAdmit, &pstNew)) return;
  auto* pstAnswer = reinterpret_cast<ST_MESSAGE_SYST*>(pstNew);
  stSysCounters.ulJobs++;
  pst->swQuit = pstMsg->stJob.swAttribut;
  pst->pstMessageIn = reinterpret_cast<ST_MESSAGE_SYST*>(pstMsg);
  pst->pstMessageOut = pstAnswer;
  // Cleared before the copy so that a short request leaves zeros in the remaining fields instead
  // of values from the previous job.
  std::memset(&unSysRequest, 0, sizeof unSysRequest);
  // A length below MODUL_JOB_LEN counts as no payload; the plain unsigned subtraction would wrap
  // to a huge number. The copy is also capped at the size of unSysRequest.
  const UNS32 ulPayload = pstMsg->stJob.ulLen > MODUL_JOB_LEN ? pstMsg->stJob.ulLen - MODUL_JOB_LEN : 0;
  std::memcpy(&unSysRequest, &pst->pstMessageIn->unData,
              ulPayload < sizeof unSysRequest ? ulPayload : sizeof unSysRequest);
  // A job without an answer writes its result here through SysOut, so the leftovers of the
  // previous one are removed.
  stScratchAnswer = {};
  pst->pfFunc = pfStep;
  pst->ulStartTime = QDX_GetTimeUs();
  pst->ulTimeout = pstMsg->stKopf.ulTimeout;
  pst->uwZustand1 = 0;
  pst->uwZustand2 = 0;
  // Set after the other fields are in place; QDX_SystemCommand reads the value 1 as proof that a
  // request was admitted.
  pst->uwZustand0 = 1;
}

void FirstCall(ST_SYST* pst, ST_MODUL_DIRECTORY* pstDir) {
  // If the directory has no such entry yet, boInit stays clear and the dispatcher tries again at
  // its next call.
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
  if (pstEntry == nullptr) return;
  pst->pstModulDir = pstDir;
  pst->pstMyEntry = pstEntry;
  // The tables have to be filled before their addresses are published in the directory entry
  // below.
  BuildTables(pst);
  SysKonfigInit(pst);
  pstEntry->pvModulData = pst;
  pstEntry->pstParameterIn = &stParameterIn;
  pstEntry->pstParameterOut = &stModulParameter;
  pstEntry->pstMessageOut = &stModulMessage;
  pstEntry->uwComInstance = 3;
  pst->boInit = 1;
}

// ---- events ----

SGN16 SysSetEvent(ST_SYST* pst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pst->pstMessageIn);
  const SGN32 sl = QDX_SetEvent(pst->stModulEvent, pstReq->stEventData.ulEvent, SYS_EVENTS,
                                pstReq->stKopf.ulClientModul, pstReq->stKopf.uwMessageNr);
  SysFreeIn(pst);
  if (sl < 0) return SysFail(pst, SysErrCode(SYS_ERR_MAX_EVENT_CLIENTS));
  // iCheckObserve does nothing while no client is registered, so the ramp has to be calculated now
  // that one may have joined.
  iCheckObserve(pst);
  return MODUL_STEP_DONE;
}

SGN16 SysClrEvent(ST_SYST* pst) {
  const ST_MESSAGE_EVENT* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pst->pstMessageIn);
  const SGN32 sl = QDX_ClrEvent(pst->stModulEvent, pstReq->stEventData.ulEvent, SYS_EVENTS,
                                pstReq->stKopf.ulClientModul, pstReq->stKopf.uwMessageNr);
  SysFreeIn(pst);
  return sl < 0 ? SysFail(pst, SysErrCode(SYS_ERR_MAX_EVENT_CLIENTS)) : MODUL_STEP_DONE;
}

}  // namespace

// ---- shared helpers ----

ST_MESSAGE_SYST* SysOut(ST_SYST* pst) { return pst->pstMessageOut != nullptr ? pst->pstMessageOut : &stScratchAnswer; }
// Lets a step find out whether a real answer block exists, since SysOut returns a usable block in
// both cases.
bool SysAnswerWanted(const ST_SYST* pst) { return pst->pstMessageOut != nullptr; }

// Clearing the pointer makes a repeated call harmless: steps free the request as early as they
// can, and EndJob calls this again for those that did not.
void SysFreeIn(ST_SYST* pst) {
  if (pst->pstMessageIn != nullptr) {
    UNS08 ubErr = 0;
    QDX_MemFree(pst->pstMessageIn, &ubErr);
    pst->pstMessageIn = nullptr;
  }
}

// Stores the code in the answer and returns the result to hand on, so a step can end with "return
// SysFail(...)". RunStep then finishes the job through EndJob.
SGN16 SysFail(ST_SYST* pst, SGN16 swCode) {
  SysOut(pst)->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// The module's own mailbox in the form used as a client number; it serves as reply address and to
// recognise answers to its own requests.
UNS32 SysMyBox(const ST_SYST* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

// Handles one message that arrives while a job is running. Control-bit jobs are carried out at
// once, other requests are answered busy or, if no answer is wanted, queued again for later. The
// function takes over the message: it is posted or freed here, and the caller must not touch it
// afterwards.
void SysServeWhileRunning(ST_SYST* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  const UNS32 ulMyBox = SysMyBox(pst);
  // An answer carries this module's box as client and some other module as server. It goes back
  // into the queue because only the waiting step knows what to do with it.
  if (pstMsg->stKopf.ulClientModul == ulMyBox && pstMsg->stKopf.ulServerModul != pst->pstMyEntry->ulModulNumber) {
    // An answer to one of the module's requests: it stays for the step that waits for it.
    if (QDX_PostMessage(ulMyBox, pstMsg) != OS_NO_ERR) stSysCounters.ulRefused++;
    return;
  }
  bool boExecuted = false;
  if (pstMsg->stKopf.ulServerModul == pst->pstMyEntry->ulModulNumber) {
    const auto* pstReq = reinterpret_cast<const ST_MESSAGE_SYST*>(pstMsg);
    if (pstMsg->stJob.swJob == SYS_SET_CONTROL_BITS) {
      iSetControlBits(pst, pstReq->unData.stControlBits.ulControl);
      boExecuted = true;
    } else if (pstMsg->stJob.swJob == SYS_CLR_CONTROL_BITS) {
      // The request names the bits to clear, while iClrControlBits expects the bits to keep, hence
      // the inversion.
      iClrControlBits(pst, ~pstReq->unData.stControlBits.ulControl);
      boExecuted = true;
    }
  } else if (pst->pstTimeout == nullptr || pstMsg->stKopf.ulServerModul != pst->pstTimeout->ulModulNumber) {
    // Addressed to some other module: not for us.
    UNS08 ubErr = 0;
    QDX_MemFree(pstMsg, &ubErr);
    return;
  }
  if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER) {
    if (!boExecuted) stSysCounters.ulRefused++;
    // The request block itself becomes the answer: the result replaces the attribute, the length
    // shrinks to the job header, and it returns to its sender.
    pstMsg->stJob.swAttribut = boExecuted ? MODUL_AUFTRAG_OK : MODUL_BESETZT;
    pstMsg->stJob.ulLen = MODUL_JOB_LEN;
    QDX_PostMessage(pstMsg->stKopf.ulClientModul, pstMsg);
  } else if (boExecuted) {
    UNS08 ubErr = 0;
    QDX_MemFree(pstMsg, &ubErr);
  } else {
    // Served after the running job.
    QDX_PostMessage(ulMyBox, pstMsg);
  }
}

// Polls the mailbox once without waiting. nullptr means either that nothing was there or that the
// message was another request, now served; the caller stays busy and asks again. A returned answer
// belongs to the caller, who must free it.
ST_MESSAGE_DEFAULT* SysTakeAnswer(ST_SYST* pst) {
  auto* pvBox = static_cast<OS_EVENT*>(pst->pstMyEntry->pvMessageBox);
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pvBox));
  if (pstMsg == nullptr) return nullptr;
  if (pstMsg->stKopf.ulClientModul == SysMyBox(pst) && pstMsg->stKopf.ulServerModul != pst->pstMyEntry->ulModulNumber) {
    return pstMsg;
  }
  SysServeWhileRunning(pst, pstMsg);
  return nullptr;
}

ST_SPI_CMD_BLK& SysCmdCtrl() { return stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unCtrl.stCmd; }
const ST_SPI_CMD_BLK& SysCmdStat() { return stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unStat.stCmd; }

// Prepares code and parameter number only. The caller fills unPara afterwards and before the first
// SysCmdStep, which hands the block to the link.
void SysCmdSet(UNS16 uwCase, UNS16 uwPara) {
  ST_SPI_CMD_BLK& c = SysCmdCtrl();
  c.uwCmd = static_cast<UNS16>(uwCase & CMD_CODE_MASK);
  c.uwPara = uwPara;
}

// Drives the exchange by one step: 1 means still running, so call again; 0 is success and 2
// failure. Counters move only on these final results, so polling does not inflate them.
UNS16 SysCmdStep() {
  const UNS16 uwRes = SpiSetCmdBlock(SPI_CHANNEL_CTL);
  if (uwRes == 0)
    stSysCounters.ulCmdBlocks++;
  else if (uwRes == 2)
    stSysCounters.ulCmdFailed++;
  return uwRes;
}

namespace {
// Common sender for element reads and address lookups, which share one request layout. A lookup
// passes its type in the second word, and its length is 16 instead of 20 because set and element
// are not used.
bool SendDth(ST_SYST* pst, SGN16 swJob, UNS32 ulLen, UNS16 uw0, UNS16 uw1, UNS32 ulIdNr, UNS16 uwSet, UNS16 uwElement,
             UNS32 ulReplyBox) {
  if (pst->pstDbEntry == nullptr) return false;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof *pstMsg);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstDbEntry->ulModulNumber, ulReplyBox, 0, ulLen,
                  swJob, 0);
  ST_READ_ELEMENT& r = pstMsg->unDth.stReadElement;
  r.uwParameterTyp = uw0;
  r.uwReserve = uw1;
  r.unParameterNr.ulIdNr = ulIdNr;
  r.uwParSetNr = uwSet;
  r.uwElementNr = uwElement;
  return QDX_PostMessage(QDX_BoxToClient(pst->pstDbEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}
}  // namespace

bool SysSendDthRead(ST_SYST* pst, UNS32 ulIdNr, UNS16 uwElement, UNS32 ulReplyBox) {
  return SendDth(pst, DTH_READ_ELEMENT, 20, 0, 0, ulIdNr, 0, uwElement, ulReplyBox);
}
bool SysSendDthAddress(ST_SYST* pst, UNS32 ulIdNr, UNS16 uwTyp, UNS32 ulReplyBox) {
  return SendDth(pst, DTH_GET_ADDRESS, 16, 0, uwTyp, ulIdNr, 0, 0, ulReplyBox);
}

// Converts a limit with the multiply-and-shift factors of the uwIstKind entry, but only if scaling
// is switched on for the uwSollKind entry; the result is clamped in either case. The 64-bit
// intermediate keeps the 32-bit product from overflowing.
SGN32 SysLimitToBus(SGN32 slValue, UNS16 uwSollKind, UNS16 uwIstKind, SGN32 slMin, SGN32 slMax) {
  SGN64 sd = slValue;
  if (stApi.stScaling[uwSollKind].boScaling) {
    const ST_SCALING& s = stApi.stScaling[uwIstKind];
    sd = static_cast<SGN64>(slValue) * static_cast<SGN64>(s.ulMul);
    // The right shift rounds towards minus infinity; the offset corrects this for negative values.
    // With factor 3, shift 1 and offset 1, 5 gives 15 >> 1 = 7 and -5 gives (-15 + 1) >> 1 = -7;
    // without the offset it would be -8.
    if (sd < 0) sd += s.slOffset;
    sd >>= (s.ulDiv & 63u);
  }
  if (sd < slMin) return slMin;
  if (sd > slMax) return slMax;
  return static_cast<SGN32>(sd);
}

// Identifier 0 marks the end row, so it can never name a real entry.
const ST_MODUL_PARA* SysFindSetScX(UNS32 ulIdNr) { return ulIdNr == 0 ? nullptr : FindRow(stSetScX, ulIdNr); }
const ST_MODUL_PARA* SysFindSetOsc(UNS32 ulIdNr) { return ulIdNr == 0 ? nullptr : FindRow(stSetOsc, ulIdNr); }

// ---- control and status bits ----

void iSetControlBits(ST_SYST* pst, UNS32 ulMask) {
  if (ulMask & CMD_SWG) {
    pst->stSysCopy.boSWG = 1;
    ulMask &= ~CMD_SWG;
  }
  QDX_SetRtControl(ulMask);
}

// Takes the bits to keep, the inverse of iSetControlBits. For a keep mask of 0xFFFFFFFB only bit
// 0x4 is cleared. CMD_SWG is put back into the mask after its flag is cleared, so the control word
// is not touched for it.
void iClrControlBits(ST_SYST* pst, UNS32 ulKeepMask) {
  if (!(ulKeepMask & CMD_SWG)) {
    pst->stSysCopy.boSWG = 0;
    ulKeepMask |= CMD_SWG;
  }
  QDX_ClrRtControl(~ulKeepMask);
}

// Returns 1 as soon as one of the masked bits is set: mask 0x300 with state 0x100 gives 1. It does
// not test whether all of them are set.
UNS16 iGetStatusBits(UNS32 ulMask) {
  return (stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.ulState & ulMask) != 0 ? 1 : 0;
}

// Drops the division remainders carried between cycles. With boAll it covers the real-time
// remainders and the configured entries of both message tables, where code 0 marks a free entry;
// otherwise it depends on the requested operation mode in unSysRequest.
void SystemClrReste(ST_SYST* pst, BOOLEAN boAll) {
  if (boAll) {
    pst->slDivResteRt[0] = pst->slDivResteRt[1] = pst->slDivResteRt[2] = 0;
    for (ST_MESSAGE& st : pst->stMessage) {
      if (st.uwCode != 0) st.slRest = 0;
    }
    for (ST_MESSAGE& st : pst->stOscMess) {
      if (st.uwCode != 0) st.slRest = 0;
    }
    return;
  }
  // An operation-mode change: the kind of the requested mode word.
  const UNS16 uwIdx = unSysRequest.stOperationMode.uwOperationMode;
  // The low four bits of the mode word are its kind. An index beyond the table gives kind 0
  // instead of a read outside the array.
  const UNS16 uwKind =
      uwIdx < SYS_OPERATION_MODES ? static_cast<UNS16>(pst->stSysCopy.ulOperationMode[uwIdx] & 0xFu) : 0;
  if (uwKind == BA_TORQUE || uwKind == BA_SPEED || uwKind == BA_CURRENT) pst->slDivResteRt[0] = 0;
}

// Derives the ramp per cycle from encoder resolution, deceleration and cycle time. It must run
// again whenever one of these changes, which is why SysUpdate calls it after storing S-0-0002,
// S-0-0116 or S-0-0137.
void iCheckObserve(ST_SYST* pst) {
  if (pst->stModulEvent[0].uwCnt == 0) return;
  ST_OBSERVE_SETPOINT& o = pst->stObserveSetpoint;
  SGN64 q = (static_cast<SGN64>(pst->ulGeberaufloesung) * pst->slDec) / 1000;
  if (q == 0) q = -1;
  // The sign is turned because a negative deceleration is expected. Resolution 1000000 and slDec
  // -1000000 give q = -1000000000; with a cycle of 2000 the ramp is 2000. Zero or negative results
  // are raised to 1, so the ramp always moves.
  const SGN64 r = -(q * pst->uwSyncZyklus) / 1000000000LL;
  o.slRamp = r < 1 ? 1 : (r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<SGN32>(r));
  if (o.uwBusFailCnt == 0) o.uwBusFailCnt = 1;
  // A new ramp also restarts the count of failures seen so far.
  o.uwBusFailCntAct = 0;
}

// Runs from the 500 µs time slot that InitStart registers. boDivWarn acts as a latch: other code
// sets it, and the slot reports the warning and clears it, so one setting gives one report.
void iSyst500us(void* pvSyst) {
  auto* pst = static_cast<ST_SYST*>(pvSyst);
  if (!pst->boDivWarn) return;
  stApi.boDivWarnSollIst = 1;
  stApi.boDivWarn = 1;
  QDX_SetError(ERR_SRC_BAV, 150, WARNING_AZ_MODUL, 1, 0, 0, 0);
  pst->boDivWarn = 0;
}

// ---- Init ----

namespace {

// Steps of Init (uwZustand1). The answer of a read or a lookup is taken in
// the step after its request.
enum : UNS16 {
  // Must stay 0, because TakeRequest clears uwZustand1 for each new job. Each step that takes an
  // answer must also directly follow its request step, since the code moves between them by adding
  // or subtracting 1.
  INIT_START = 0,
  INIT_GREETING = 1,     // the control processor greeted with the hardware code
  INIT_READ_LIMITS = 2,  // the limit rows read from the database
  INIT_TAKE_LIMIT = 3,
  INIT_ASK_BIN_INPUT = 5,  // the address of the binary-input word
  INIT_TAKE_BIN_INPUT = 6,
  INIT_READ_VALUES = 7,  // the initial values read from the database
  INIT_TAKE_VALUE = 8,
  INIT_ASK_BITS = 9,  // the addresses of the monitored status bits
  INIT_TAKE_BITS = 10,
};

SGN16 InitGreeting(ST_SYST* pst);
SGN16 InitReadRow(ST_SYST* pst);
SGN16 InitAskAddress(ST_SYST* pst);

// The modules it talks to, its 500 us slot, the fixed words; without the
// block exchange there is no control processor and Init ends here.
SGN16 InitStart(ST_SYST* pst) {
  SysFreeIn(pst);
  pst->pstDbEntry = QDX_GetModulDirEntry(pst->pstModulDir, "DataBase");
  pst->pstTimeout = QDX_GetModulDirEntry(pst->pstModulDir, "Timeout");
  pst->pstSeepEntry = QDX_GetModulDirEntry(pst->pstModulDir, "GeraeteSeep");
  if (pst->pstDbEntry == nullptr || pst->pstTimeout == nullptr || pst->pstSeepEntry == nullptr) {
    return SysFail(pst, MODUL_NO_ENTRY);
  }
  if (QDX_SetTimeSlotSystem(iSyst500us, pst, TS_500US) != 0) return SysFail(pst, MODUL_AUFTRAG_ERR);
  stApi.uwMaskRealTimeBits = MASK_REAL_TIME_BITS;
  QDX_SetRtControl(CMD_STOP_POS | CMD_STOP_NEG);
  // Entries 0 to 9 are the modes P-0-0032 to P-0-0041, which SysUpdate can change; those from 10
  // on have no parameter and get a fixed word.
  for (UNS16 i = 10; i < SYS_OPERATION_MODES; i++) pst->stSysCopy.ulOperationMode[i] = OPERATION_MODE_FIXED;
  if (!LinkRunning()) {
    pst->boModulInit = 1;
    return MODUL_STEP_DONE;
  }
  SysCmdSet(P2_SET_HW_CODE, 0);
  SysCmdCtrl().unPara.uwData[0] = stApi.uwHardwareCode;
  // Start of the greeting timeout, taken before the first exchange step.
  pst->uwTimeout = QDX_GetTime100();
  pst->uwZustand1 = INIT_GREETING;
  return InitGreeting(pst);
}

SGN16 InitGreeting(ST_SYST* pst) {
  const UNS16 uwRes = SysCmdStep();
  if (uwRes == 1) {
    // Every module's Init is awaited in turn at start-up: a control
    // processor that does not answer the greeting must not hold the
    // start for the command block's two minutes. It is taken as absent:
    // Init ends, boP2OK stays clear.
    if (static_cast<UNS16>(QDX_GetTime100() - pst->uwTimeout) <= INIT_HANDSHAKE_TIMEOUT) return MODUL_STEP_BUSY;
    // Abandons the unfinished exchange: command code, state and error flag are reset, so the next
    // user of the command block does not continue the greeting.
    SysCmdCtrl().uwCmd = 0;
    stSpiCmd[SPI_CHANNEL_CTL].uwCmdZustand = 0;
    stSpiCmd[SPI_CHANNEL_CTL].boErr = 0;
    stSysCounters.ulCmdFailed++;
    pst->boModulInit = 1;
    return SysFail(pst, MODUL_ERROR);
  }
  if (uwRes != 0) return SysFail(pst, MODUL_ERROR);
  // From here on TakeRequest admits the remaining jobs and SysUpdate forwards values.
  pst->boP2OK = 1;
  pst->uwListIdx = 0;
  pst->uwZustand1 = INIT_READ_LIMITS;
  return InitReadRow(pst);
}

// Expects the number of the request step, not of the take step; InitTakeRow therefore subtracts 1
// before calling it.
const ST_MODUL_PARA* InitRows(UNS16 uwRead) { return uwRead == INIT_READ_LIMITS ? stSetScX : stInitValue; }

// The read of the row at uwListIdx: the limit rows, or the initial values.
SGN16 InitReadRow(ST_SYST* pst) {
  const ST_MODUL_PARA* pstRows = InitRows(pst->uwZustand1);
  // The first row is requested without a check for the end row, so both tables need at least one
  // data row.
  if (!SysSendDthRead(pst, pstRows[pst->uwListIdx].unParameterNr.ulIdNr, 7, SysMyBox(pst))) {
    return SysFail(pst, MODUL_AUFTRAG_ERR);
  }
  pst->uwZustand1 = static_cast<UNS16>(pst->uwZustand1 + 1);
  return MODUL_STEP_BUSY;
}

// After the limit rows: the SC2 block goes out once with them, and the push
// machine gets its private queue.
SGN16 InitLimitsRead(ST_SYST* pst) {
  // Sent only after the last limit row was taken, because the gains are stored straight into this
  // block.
  SpiSetBlock(2, &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2]);
  pst->stP2Ctrl.pQueue = OSQCreate(pst->stP2Ctrl.Queue, 1);
  if (pst->stP2Ctrl.pQueue == nullptr) return SysFail(pst, MODUL_ERROR);
  pst->uwZustand1 = INIT_ASK_BIN_INPUT;
  return InitAskAddress(pst);
}

SGN16 InitTakeRow(ST_SYST* pst) {
  ST_MESSAGE_DEFAULT* pstAns = SysTakeAnswer(pst);
  if (pstAns == nullptr) return MODUL_STEP_BUSY;
  const auto* pstDth = reinterpret_cast<const ST_MESSAGE_DTH*>(pstAns);
  // Result, sender and value are read out here because the message is gone after the free below.
  const SGN16 swResult = pstAns->stJob.swAttribut;
  const bool boFromDb = pstAns->stKopf.ulServerModul == pst->pstDbEntry->ulModulNumber;
  const SGN32 slValue = pstDth->unDth.stReadElementRet.unData.slData;
  UNS08 ubErr = 0;
  QDX_MemFree(pstAns, &ubErr);
  const UNS16 uwRead = static_cast<UNS16>(pst->uwZustand1 - 1);
  // A busy database is no refusal: the state returns to the request step with the same index, and
  // the row is asked again.
  if (boFromDb && swResult == MODUL_BESETZT) {
    pst->uwZustand1 = uwRead;
    return MODUL_STEP_BUSY;
  }
  const ST_MODUL_PARA* pstRows = InitRows(uwRead);
  // A value the database refuses keeps its old content; Init goes on
  // and answers -4 at its end.
  if (!boFromDb || swResult < 0)
    pst->uwZustand3 = 1;
  else
    StoreRow(pstRows[pst->uwListIdx], slValue);
  // Advances after a refused row too, so one bad value does not stop the rows behind it.
  pst->uwListIdx++;
  if (pstRows[pst->uwListIdx].unParameterNr.ulIdNr != 0) {
    pst->uwZustand1 = uwRead;
    return MODUL_STEP_BUSY;
  }
  pst->uwListIdx = 0;
  if (uwRead == INIT_READ_VALUES) {
    pst->uwZustand1 = INIT_ASK_BITS;
    return MODUL_STEP_BUSY;
  }
  return InitLimitsRead(pst);
}

// Address lookups: the binary-input word, then the monitored bits; after
// the last bit Init ends (-4 when a value was refused).
SGN16 InitAskAddress(ST_SYST* pst) {
  // One function serves both lookups; the state tells whether it asks for the binary-input word or
  // for the monitored bit at uwListIdx.
  const bool boBits = pst->uwZustand1 == INIT_ASK_BITS;
  if (boBits && pst->uwListIdx >= stMonitorMessage.uwCnt) {
    pst->boModulInit = 1;
    if (pst->uwZustand3 != 0) {
      // EndJob does not reset this word, so it is cleared here to keep an old refusal from failing
      // the next Init.
      pst->uwZustand3 = 0;
      return SysFail(pst, MODUL_AUFTRAG_ERR);
    }
    return MODUL_STEP_DONE;
  }
  const UNS32 ulId = boBits ? stMonitorMessage.stModulMessage[0][pst->uwListIdx].ulCode : IdP(1332);
  if (!SysSendDthAddress(pst, ulId, boBits ? 1 : 0, SysMyBox(pst))) return SysFail(pst, MODUL_AUFTRAG_ERR);
  pst->uwZustand1 = static_cast<UNS16>(pst->uwZustand1 + 1);
  return MODUL_STEP_BUSY;
}

SGN16 InitTakeAddress(ST_SYST* pst) {
  ST_MESSAGE_DEFAULT* pstAns = SysTakeAnswer(pst);
  if (pstAns == nullptr) return MODUL_STEP_BUSY;
  const bool boBits = pst->uwZustand1 == INIT_TAKE_BITS;
  const SGN16 swResult = pstAns->stJob.swAttribut;
  const bool boFromDb = pstAns->stKopf.ulServerModul == pst->pstDbEntry->ulModulNumber;
  // Answer of the lookup: pvAddress at byte 36, uwLen at 40, ulBitNr at 44.
  const UNS08* pub = reinterpret_cast<const UNS08*>(pstAns);
  // These defaults remain if the answer is too short to hold the three fields; the null address
  // then leaves the value unbound.
  void* pvAddress = nullptr;
  UNS16 uwLen = 0;
  UNS32 ulBitNr = 0;
  if (pstAns->stJob.ulLen >= 8 + 20) {
    std::memcpy(&pvAddress, pub + 36, sizeof pvAddress);
    std::memcpy(&uwLen, pub + 40, sizeof uwLen);
    std::memcpy(&ulBitNr, pub + 44, sizeof ulBitNr);
  }
  UNS08 ubErr = 0;
  QDX_MemFree(pstAns, &ubErr);
  if (!boFromDb) return SysFail(pst, MODUL_AUFTRAG_ERR);
  if (swResult == MODUL_BESETZT) {
    pst->uwZustand1 = static_cast<UNS16>(pst->uwZustand1 - 1);
    return MODUL_STEP_BUSY;
  }
  // A lookup the database refuses leaves the value unbound (read as 0).
  const bool boBound = swResult >= 0 && pvAddress != nullptr;
  if (!boBits) {
    pst->stSysCopy.puwBinInp = boBound ? static_cast<const UNS16*>(pvAddress) : nullptr;
    pst->uwZustand1 = INIT_READ_VALUES;
    pst->uwListIdx = 0;
    return MODUL_STEP_BUSY;
  }
  ST_MODUL_MESSAGE& stRow = stMonitorMessage.stModulMessage[0][pst->uwListIdx];
  // Users of this row must expect a null address. Length and mask are stored regardless, but they
  // have a meaning only together with an address.
  stRow.pvAdresse = boBound ? pvAddress : nullptr;
  stRow.uwLen = uwLen;
  stRow.ulBitNr = ulBitNr;
  pst->uwListIdx++;
  pst->uwZustand1 = INIT_ASK_BITS;
  return MODUL_STEP_BUSY;
}

}  // namespace

SGN16 SysInit(ST_SYST* pst) {
  // Re-entered on each dispatcher call until Init ends; uwZustand1 selects the step. Several steps
  // call the next one directly, so one call may pass through more than one state.
  switch (pst->uwZustand1) {
    case INIT_START: return InitStart(pst);
    case INIT_GREETING: return InitGreeting(pst);
    case INIT_READ_LIMITS:
    case INIT_READ_VALUES: return InitReadRow(pst);
    case INIT_TAKE_LIMIT:
    case INIT_TAKE_VALUE: return InitTakeRow(pst);
    case INIT_ASK_BIN_INPUT:
    case INIT_ASK_BITS: return InitAskAddress(pst);
    case INIT_TAKE_BIN_INPUT:
    case INIT_TAKE_BITS: return InitTakeAddress(pst);
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- Update ----

namespace {
bool InParameterIn(UNS16 uwTyp, UNS32 ulIdNr) {
  // The type is used as a row index below, and only rows 0 and 1 are filled.
  if (uwTyp > 1) return false;
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) {
    if (stParameterIn.ulParameterNr[uwTyp][i] == ulIdNr) return true;
  }
  return false;
}
bool InUpdateListe(UNS32 ulIdNr) {
  for (const UNS16 uw : uwUpdateListe) {
    if (uw != 0 && uw == ulIdNr) return true;
  }
  return false;
}
const ST_MESSAGE_UPDATE* UpdateReq(const ST_SYST* pst) {
  return reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst->pstMessageIn);
}
// Bytes of the pool block that holds the message, from its value on. A
// list Update keeps the length of a scalar one (48) and carries its list
// behind it in a block of the large pool: the block bounds the list.
UNS32 UpdateRoom(const ST_MESSAGE_UPDATE* pstMsg) {
  // The heap is found by comparing the address with each pool's range, start included and end
  // excluded. The offset of the value is subtracted from the block size: for a 1024-byte block and
  // offset 40, 984 bytes remain. An address in no pool gives 0, so a list is refused.
  const auto* pub = reinterpret_cast<const UNS08*>(pstMsg);
  const UNS32 ulOffset = static_cast<UNS32>(reinterpret_cast<const UNS08*>(&pstMsg->stUpdate.unData) - pub);
  for (UNS32 i = 0; i < stQdxHeap.uwHeapCnt && i < QDX_HEAPS; i++) {
    const ST_SYSTEM_HEAP& h = stQdxHeap.stSystemHeap[i];
    if (pub < h.pvMemStart || pub >= h.pvMemEnd) continue;
    return h.ulBlockSize > ulOffset ? h.ulBlockSize - ulOffset : 0;
  }
  return 0;
}
// The value of a scalar Update. A temporary write carries a 2-byte value
// in the low word only: a signed one is sign-extended by its attribute, so
// that a negative value stays negative.
SGN32 UpdateValue(const ST_MODUL_UPDATE& u) {
  // A 2-byte value 0xFFFE becomes -2 if the attribute says signed and 65534 otherwise. Upper bits
  // are ignored for that length; other lengths use all 32 bits.
  const ATTRIBUT at{u.unAttribut};
  if (at.b_laenge() != LAENGE_2) return u.unData.slData;
  const UNS32 ul = u.unData.ulData & 0xFFFFu;
  return at.b_typ() == TYP_SIGNED ? SGN32(SGN16(ul)) : SGN32(ul);
}
}  // namespace

SGN16 SysUpdate(ST_SYST* pst) {
  switch (pst->uwZustand1) {
    case 0: {
      // Without the block exchange, or without a control processor that
      // answered the greeting, there is nobody to forward to.
      if (!LinkRunning() || !pst->boP2OK) {
        SysFreeIn(pst);
        return MODUL_STEP_DONE;
      }
      const ST_MODUL_UPDATE& u = UpdateReq(pst)->stUpdate;
      const UNS32 ulId = u.unParameterNr;
      const SGN32 slValue = UpdateValue(u);
      if (!InParameterIn(u.uwParameterTyp, ulId)) {
        SysFreeIn(pst);
        return SysFail(pst, MODUL_AUFTRAG_ERR);
      }
      pst->uwIdNr = static_cast<UNS16>(ulId);
      pst->boTemp = u.uwTemp == 1 ? 1 : 0;
      if (InUpdateListe(ulId)) {
        // The list travels whole; it must lie within the message's block.
        const UNS16 uwLen = u.unData.uwData[0];
        if (uwLen < 4 || uwLen > UpdateRoom(UpdateReq(pst)) || (uwLen & 1u)) {
          SysFreeIn(pst);
          return SysFail(pst, MODUL_AUFTRAG_ERR);
        }
        // The request is kept, unlike on the scalar path, because the list is sent straight out of
        // the message over several calls. State 3 frees it when the transfer has ended.
        pst->uwZustand1 = 3;
        return SysUpdate(pst);
      }
      SysFreeIn(pst);
      if (ulId == IdS(2)) pst->uwSyncZyklus = static_cast<UNS16>(slValue);
      if (ulId == IdS(116)) pst->ulGeberaufloesung = static_cast<UNS32>(slValue);
      if (ulId == IdP(1258)) {
        if (u.uwParSet != 1) return MODUL_STEP_DONE;
        pst->stObserveSetpoint.uwBusFailCnt = static_cast<UNS16>(slValue & 0xFF);
        iCheckObserve(pst);
        return MODUL_STEP_DONE;
      }
      if (ulId == IdP(173)) {
        // The rows are repointed before state 2 starts, since that state reads the values through
        // them. P-0-0173 itself is not forwarded; its effect is to send S-0-0136 and S-0-0137
        // again, real or as zero.
        pst->ulSercosService = static_cast<UNS32>(slValue);
        const bool boAcc = (pst->ulSercosService & SERCOS_SERVICE_ACC) != 0;
        stSonder1[0].pvAdresse = boAcc ? static_cast<void*>(&pst->ulAcc) : &ulDummy;
        stSonder1[1].pvAdresse = boAcc ? static_cast<void*>(&pst->slDec) : &ulDummy;
        pst->pstSonder = stSonder1;
        pst->uwZustand1 = 2;
        return SysUpdate(pst);
      }
      if (const ST_MODUL_PARA* pstRow = SysFindSetScX(ulId)) {
        if (ulId == IdS(82) || ulId == IdS(83)) {
          // The row is 16 bits wide, so the converted limit is clamped to that range before
          // StoreRow cuts it. Only the local copy is converted; the control processor gets the
          // value as it came.
          StoreRow(*pstRow, SysLimitToBus(slValue, EN_SCAL_TORQUE_SOLL, EN_SCAL_TORQUE_IST, -32768, 32767));
        } else if (ulId == IdS(38) || ulId == IdS(39)) {
          StoreRow(*pstRow, SysLimitToBus(slValue, EN_SCAL_SPEED_SOLL, EN_SCAL_SPEED_IST,
                                          static_cast<SGN32>(0x80000000u), 0x7FFFFFFF));
        } else {
          StoreRow(*pstRow, slValue);
        }
      }
      if (ulId >= IdP(32) && ulId <= IdP(41)) {
        // The identifier gives the index: P-0-0035 lands in entry 3. boBaUpdate marks that a mode
        // word has changed.
        pst->stSysCopy.ulOperationMode[ulId - IdP(32)] = static_cast<UNS32>(slValue);
        pst->boBaUpdate = 1;
      }
      SGN32 slSend = slValue;
      if (ulId == IdS(136)) pst->ulAcc = static_cast<UNS32>(slValue);
      if (ulId == IdS(137)) pst->slDec = slValue;
      // The real values stay stored in ulAcc and slDec even when zero is sent, so a later Update
      // of P-0-0173 can send them without a new write.
      if ((ulId == IdS(136) || ulId == IdS(137)) && !(pst->ulSercosService & SERCOS_SERVICE_ACC)) slSend = 0;
      if (ulId == IdS(2) || ulId == IdS(116) || ulId == IdS(137)) iCheckObserve(pst);
      SysCmdSet(pst->boTemp ? P2_WRITE_PARA_TEMP : P2_WRITE_PARA, pst->uwIdNr);
      SysCmdCtrl().unPara.ulData[0] = static_cast<UNS32>(slSend);
      // Setting the state before falling through lets later calls resume at the exchange without
      // handling the request a second time.
      pst->uwZustand1 = 1;
      [[fallthrough]];
    }
    case 1: {
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      return uwRes == 0 ? MODUL_STEP_DONE : SysFail(pst, MODUL_AUFTRAG_ERR);
    }
    case 2: {
      // P-0-0173: S-0-0136 and S-0-0137 from the addresses it selected.
      if (pst->uwZustand2 == 0) {
        // The row with identifier 0 ends the pair and with it the job.
        if (pst->pstSonder == nullptr || pst->pstSonder->unParameterNr.ulIdNr == 0) {
          pst->pstSonder = nullptr;
          return MODUL_STEP_DONE;
        }
        SysCmdSet(pst->boTemp ? P2_WRITE_PARA_TEMP : P2_WRITE_PARA,
                  static_cast<UNS16>(pst->pstSonder->unParameterNr.ulIdNr));
        SysCmdCtrl().unPara.ulData[0] = static_cast<UNS32>(LoadRow(*pst->pstSonder));
        // Marks the command as prepared, so calls during the exchange only poll it and do not fill
        // the block anew.
        pst->uwZustand2 = 1;
      }
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      pst->uwZustand2 = 0;
      if (uwRes != 0) {
        pst->pstSonder = nullptr;
        return SysFail(pst, MODUL_AUFTRAG_ERR);
      }
      // Moves to the next row and re-enters at once. The recursion is short: it ends at the end
      // row or as soon as an exchange is busy.
      pst->pstSonder++;
      return SysUpdate(pst);
    }
    case 3: {
      auto* puwList = const_cast<UNS16*>(&UpdateReq(pst)->stUpdate.unData.uwData[0]);
      // Here 1 also means still running; the message must stay allocated until another result
      // comes, as the list pointer leads into it.
      const UNS16 uwRes = SpiWriteList(SPI_CHANNEL_CTL, pst->uwIdNr, puwList);
      if (uwRes == 1) return MODUL_STEP_BUSY;
      SysFreeIn(pst);
      if (uwRes == 0)
        stSysCounters.ulCmdBlocks++;
      else
        stSysCounters.ulCmdFailed++;
      return uwRes == 0 ? MODUL_STEP_DONE : SysFail(pst, MODUL_AUFTRAG_ERR);
    }
    default: SysFreeIn(pst); return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- dispatcher ----

void QDX_SystemCommand(void* pvModulDir) {
  ST_SYST* pst = &stSyst;
  // Runs on each call, before the test for a running job, so event handling continues while a job
  // is busy.
  QDX_CheckEvent(pst->stModulEvent, SYS_MODUL_NR, SYS_EVENTS, 0);
  if (!pst->boInit) {
    FirstCall(pst, static_cast<ST_MODUL_DIRECTORY*>(pvModulDir));
    if (!pst->boInit) return;
  }
  auto* pvBox = static_cast<OS_EVENT*>(pst->pstMyEntry->pvMessageBox);
  if (pst->uwZustand0 == 0) {
    // The push machine is served only while no job runs. If it reports work, no request is taken
    // in this call, so the two do not use the link at the same time.
    if (SysP2Push(pst)) return;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pvBox));
    if (pstMsg == nullptr) return;
    TakeRequest(pst, pstMsg);
    if (pst->uwZustand0 != 1) return;
  } else if (pst->uwZustand0 != 1) {
    SysFreeIn(pst);
    SysOut(pst)->stJob.swAttribut = MODUL_DEFAULT;
    EndJob(pst, MODUL_STEP_ERROR);
    return;
  }
  RunStep(pst);
  // A job that finished in this step leaves the mailbox for the next call. Only a job still
  // running looks at one more message, so that control bits do not wait for its end.
  if (pst->uwZustand0 != 1) return;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pvBox));
  if (pstMsg != nullptr) SysServeWhileRunning(pst, pstMsg);
}

}  // namespace sysfw
