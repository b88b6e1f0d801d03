// Configured values and scope channels of the SystemCommand module: the
// control processor copies chosen parameters into words of its status
// blocks every 250 µs; each word has a slot here that the actual-value copy
// scales, and the client reads the slot's value at the address it was given.
#include <cstring>

#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

namespace {
constexpr UNS16 B16 = 1, B32 = 2;
constexpr UNS16 P(UNS32 n) { return static_cast<UNS16>(IdP(n)); }
constexpr UNS16 S(UNS32 n) { return static_cast<UNS16>(IdS(n)); }
}  // namespace

// Searched in this order.
const ST_CONFIG_MESSAGE stConfigMessage[SYS_CONFIG_IDS + 1] = {
    {S(53), B32, EN_SCAL_POSITION_IST},
    {S(156), B32, EN_SCAL_SPEED_IST},
    {S(189), B32, EN_SCAL_POSITION_IST},
    {P(42), B16, EN_SCAL_NO},
    {P(55), B32, EN_SCAL_NO},
    {P(56), B32, EN_SCAL_POSITION_IST},
    {P(58), B32, EN_SCAL_POSITION_IST},
    {P(59), B16, EN_SCAL_CURRENT_OLD},
    {P(60), B32, EN_SCAL_CURRENT_PHASE_OLD},
    {P(61), B32, EN_SCAL_CURRENT_PHASE_OLD},
    {P(62), B32, EN_SCAL_CURRENT_PHASE_OLD},
    {P(63), B16, EN_SCAL_NO},
    {P(64), B16, EN_SCAL_SIGNAL},
    {P(65), B16, EN_SCAL_SIGNAL},
    {P(66), B16, EN_SCAL_CURRENT_OLD},
    {P(129), B16, EN_SCAL_ANALOG_VOLTAGE},
    {P(130), B16, EN_SCAL_ANALOG_VOLTAGE},
    {P(146), B32, EN_SCAL_SPEED_IST},
    {P(147), B16, EN_SCAL_TORQUE_IST},
    {P(330), B32, EN_SCAL_NO},
    {P(332), B32, EN_SCAL_POWER},
    {P(333), B16, EN_SCAL_NO},
    {P(334), B16, EN_SCAL_NO},
    {P(345), B16, EN_SCAL_TORQUE_CONTROL},
    {P(348), B16, EN_SCAL_NO},
    {P(349), B16, EN_SCAL_NO},
    {P(403), B32, EN_SCAL_NO},
    {P(404), B32, EN_SCAL_NO},
    {P(408), B32, EN_SCAL_NO},
    {P(409), B32, EN_SCAL_NO},
    {P(410), B32, EN_SCAL_NO},
    {P(411), B32, EN_SCAL_NO},
    {P(412), B32, EN_SCAL_NO},
    {P(413), B32, EN_SCAL_CURRENT_AB},
    {P(414), B32, EN_SCAL_CURRENT_AB},
    {P(415), B16, EN_SCAL_VOLTAGE_AB},
    {P(416), B16, EN_SCAL_VOLTAGE_AB},
    {P(417), B32, EN_SCAL_CURRENT},
    {P(418), B32, EN_SCAL_CURRENT},
    {P(419), B32, EN_SCAL_CURRENT_PHASE},
    {P(420), B32, EN_SCAL_CURRENT_PHASE},
    {P(421), B32, EN_SCAL_CURRENT_PHASE},
    {P(1351), B32, EN_SCAL_NO},
    {P(1429), B16, EN_SCAL_NO},
    {P(1444), B16, EN_SCAL_VOLTAGE},
    {P(1445), B16, EN_SCAL_VOLTAGE},
    {P(1431), B32, EN_SCAL_POWER},
    {P(1447), B16, EN_SCAL_NO},
    {P(1449), B32, EN_SCAL_NO},
    {P(1450), B32, EN_SCAL_NO},
    {P(1451), B32, EN_SCAL_NO},
    {P(1452), B32, EN_SCAL_NO},
    {P(1463), B16, EN_SCAL_VOLTAGE},
    {P(1464), B16, EN_SCAL_VOLTAGE},
    {P(1476), B16, EN_SCAL_NO},
    {P(1531), B32, EN_SCAL_SPEED_IST},
    {P(1532), B32, EN_SCAL_SPEED_IST},
    {P(1533), B16, EN_SCAL_TORQUE_IST},
    {P(1534), B16, EN_SCAL_TORQUE_IST},
    {0, 0, 0},
};

// Maps a requested identifier to the one the control processor is asked for. A length of 1 marks a
// 16-bit raw value, which is why 413 and 414 map to themselves: the configuration table lists them
// with 32 bits. The zero row ends the search.
const ST_CONFIG_ALIAS stConfigAlias[8] = {
    {IdP(413), IdP(413), 1}, {IdP(414), IdP(414), 1}, {IdP(417), IdP(59), 1}, {IdP(418), IdP(66), 1},
    {IdP(419), IdP(60), 2},  {IdP(420), IdP(61), 2},  {IdP(421), IdP(62), 2}, {0, 0, 0},
};

// Compares the full 32 bits, so an identifier above 65535 finds no row instead of matching by its
// low half.
const ST_CONFIG_MESSAGE* SysFindConfig(UNS32 ulIdNr) {
  for (const ST_CONFIG_MESSAGE* pst = stConfigMessage; pst->uwCode != 0; pst++) {
    if (pst->uwCode == ulIdNr) return pst;
  }
  return nullptr;
}

// A null result means that the identifier is requested as it is.
const ST_CONFIG_ALIAS* SysFindAlias(UNS32 ulIdNr) {
  for (const ST_CONFIG_ALIAS* pst = stConfigAlias; pst->ulIdNrIn != 0; pst++) {
    if (pst->ulIdNrIn == ulIdNr) return pst;
  }
  return nullptr;
}

namespace {

// The status-block words of the slots.
const void* KonfigWord(UNS16 i) {
  // Slot 0 sits on the 16-bit word and the others on 32-bit words, so SysSetKonfigMessage offers
  // slot 0 only to values of length 1. Callers keep i below SYS_KONFIG_SLOTS.
  ST_SPI_SC1_STAT& s = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
  const void* apv[SYS_KONFIG_SLOTS] = {&s.uwKonfig0, &s.ulKonfig0, &s.ulKonfig1, &s.ulKonfig2, &s.ulKonfig3};
  return apv[i];
}
const void* OsziWord(UNS16 i) {
  ST_SPI_SC1_STAT& s1 = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
  ST_SPI_SC2_STAT& s2 = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unStat.stSc2;
  // Slot i sends its code in uwData[i] and reads its value from entry i here, so the two orders
  // belong together.
  const void* apv[SYS_OSZI_SLOTS] = {&s1.ulOszi1, &s1.ulOszi2, &s2.ulOszi3, &s2.ulOszi4,
                                     &s2.ulOszi5, &s2.ulOszi6, &s2.ulOszi7, &s2.ulOszi8};
  return apv[i];
}
// The fast layout: each channel is a pair of words carrying four 16-bit samples.
const void* FastWord(UNS16 i) { return OsziWord(static_cast<UNS16>(2 * i)); }

void FreeSlot(ST_MESSAGE& st) {
  // Code 0 is what marks a slot as free, both for the searches and for iScalingConfigMessage,
  // which then leaves it alone.
  st.uwCode = 0;
  st.uwLen = 0;
  st.boStrom = 0;
  st.pvIn = nullptr;
  st.slRest = 0;
  st.slIn[0] = st.slIn[1] = 0;
  st.pstScaling = &stApi.stScaling[EN_SCAL_NO];
}

// The identifier the control processor is asked for, and whether its raw
// value is a 16-bit current.
struct ST_ALIASED {
  UNS16 uwCode;
  BOOLEAN boStrom;
};
// For P 417 this gives the code of P 59 with boStrom 1; an identifier without an alias passes
// through with boStrom 0.
ST_ALIASED Aliased(UNS32 ulIdNr) {
  if (const ST_CONFIG_ALIAS* pst = SysFindAlias(ulIdNr)) {
    return {static_cast<UNS16>(pst->ulIdNrOut), pst->uwLen == 1 ? 1u : 0u};
  }
  return {static_cast<UNS16>(ulIdNr), 0};
}

// A slot that already carries the value as the request would configure it.
bool Holds(const ST_MESSAGE& st, const ST_ALIASED& a, const ST_CONFIG_MESSAGE* pstRow) {
  // The code alone is not enough: P 417 and P 59 both ask for the code of P 59, but differ in
  // boStrom and scaling and so need separate slots. Without a table row the scaling is not
  // compared.
  return st.uwCode != 0 && st.uwCode == a.uwCode && st.boStrom == a.boStrom &&
         (pstRow == nullptr || st.pstScaling == &stApi.stScaling[pstRow->uwScal]);
}

// Starts with remainder 0 so that nothing from the slot's former value enters the first division.
// The output reads 0 until the next scaling pass, and pvIn may be null when the caller sets it
// later.
void Take(ST_MESSAGE& st, const ST_ALIASED& a, const ST_CONFIG_MESSAGE& stRow, const void* pvIn) {
  st.uwCode = a.uwCode;
  st.uwLen = stRow.uwLen;
  st.boStrom = a.boStrom;
  st.pstScaling = &stApi.stScaling[stRow.uwScal];
  st.pvIn = pvIn;
  st.slRest = 0;
  st.slIn[0] = st.slIn[1] = 0;
}

void Answer(ST_SYST* pst, const void* pvAddress, UNS16 uwLen, const ST_SCALING* pstScaling) {
  ST_MESSAGE_SYST* pstOut = SysOut(pst);
  ST_SET_KONFIG_MESSAGE_RET& a = pstOut->unData.stSetKonfigMessageRet;
  // The request is read from unSysRequest, which the callers still use after SysFreeIn has given
  // up the input message.
  a.uwParameterTyp = unSysRequest.stSetKonfigMessage.uwParameterTyp;
  a.uwVariant = unSysRequest.stSetKonfigMessage.uwVariant;
  a.unParameterNr = unSysRequest.stSetKonfigMessage.unParameterNr;
  a.pvAddress = const_cast<void*>(pvAddress);
  a.uwLen = uwLen;
  a.uwReserve2 = 0;
  const bool boScal = pstScaling != nullptr && pstScaling->boScaling;
  // Unscaled values are reported with divisor 0 and multiplier 1.
  a.ulDiv = boScal ? pstScaling->ulDiv : 0;
  a.udMul = boScal ? pstScaling->udMul : 1;
  pstOut->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_SET_KONFIG_MESSAGE_RET);
}

// The client gets the address of the row's own variable, so no slot is used and no command is
// sent.
void AnswerRow(ST_SYST* pst, const ST_MODUL_PARA& stRow) { Answer(pst, stRow.pvAdresse, stRow.uwTyp, nullptr); }

// Sends the slot codes with a configuration case: uwData[0..n-1].
void SendCodes(UNS16 uwCase, UNS16 uwPara, const ST_MESSAGE* pstSlots, UNS16 n, bool boZero) {
  // The complete slot list goes out each time, not just the changed entry. Clearing the parameters
  // first means that entries from n upward are sent as 0.
  SysCmdSet(uwCase, uwPara);
  ST_SPI_CMD_BLK& c = SysCmdCtrl();
  std::memset(&c.unPara, 0, sizeof c.unPara);
  for (UNS16 i = 0; i < n; i++) c.unPara.uwData[i] = boZero ? 0 : pstSlots[i].uwCode;
}

// The slot this job assigned (freed again when the command fails).
ST_MESSAGE* pstAssigned;

// Polls the running command: 1 means still busy, 0 done, and anything else failed. A failure frees
// the newly assigned slot, so the table does not keep a value the control processor refused.
// Forgetting pstAssigned at the end keeps a later job from freeing a slot that is in use.
SGN16 PollCodes(ST_SYST* pst) {
  const UNS16 uwRes = SysCmdStep();
  if (uwRes == 1) return MODUL_STEP_BUSY;
  if (uwRes != 0) {
    if (pstAssigned != nullptr) FreeSlot(*pstAssigned);
    pstAssigned = nullptr;
    return SysFail(pst, MODUL_ERROR);
  }
  pstAssigned = nullptr;
  return MODUL_STEP_DONE;
}

}  // namespace

void SysKonfigInit(ST_SYST* pst) {
  // Goes through FreeSlot so that pstScaling points to the EN_SCAL_NO entry from the start.
  for (UNS16 i = 0; i < SYS_KONFIG_SLOTS; i++) FreeSlot(pst->stMessage[i]);
  for (UNS16 i = 0; i < SYS_OSZI_SLOTS; i++) FreeSlot(pst->stOscMess[i]);
  FreeSlot(pst->stRtData[0]);
}

SGN32 SysScaleConfigValue(UNS32 ulIdNr, UNS32 ulRaw, BOOLEAN* pboScaled, BOOLEAN* pbo16Bit) {
  const ST_CONFIG_MESSAGE* pstRow = SysFindConfig(ulIdNr);
  *pboScaled = 0;
  *pbo16Bit = 0;
  // Identifiers without a usable row come back raw with both flags 0.
  if (pstRow == nullptr || pstRow->uwLen == 0) return static_cast<SGN32>(ulRaw);
  // A temporary slot runs the same scaling as the cyclic copy without touching the remainder of a
  // live slot. It points at the parameter ulRaw, so it must not outlive this call.
  ST_MESSAGE st{};
  Take(st, Aliased(ulIdNr), *pstRow, &ulRaw);
  iScalingConfigMessage(&st);
  *pboScaled = 1;
  *pbo16Bit = pstRow->uwLen == 1 ? 1 : 0;
  return st.slIn[0];
}

// Runs as a job in steps: the first call picks a slot and sends the command, and later calls only
// poll while uwZustand1 is 1.
SGN16 SysSetKonfigMessage(ST_SYST* pst) {
  if (pst->uwZustand1 == 1) return PollCodes(pst);
  SysFreeIn(pst);
  pstAssigned = nullptr;
  const UNS32 ulId = unSysRequest.stSetKonfigMessage.unParameterNr;
  // Values that already have a variable of their own are answered first, which saves the few slots
  // for the rest.
  if (const ST_MODUL_PARA* pstRow = SysFindSetScX(ulId)) {
    AnswerRow(pst, *pstRow);
    return MODUL_STEP_DONE;
  }
  if (const ST_MODUL_PARA* pstRow = SysFindSetOsc(ulId)) {
    AnswerRow(pst, *pstRow);
    return MODUL_STEP_DONE;
  }
  const ST_ALIASED a = Aliased(ulId);
  const ST_CONFIG_MESSAGE* pstRow = SysFindConfig(ulId);
  // A value that is already configured is shared: the client gets the existing address and no
  // command goes out.
  for (ST_MESSAGE& st : pst->stMessage) {
    if (Holds(st, a, pstRow)) {
      Answer(pst, &st.slIn[0], st.uwLen, st.pstScaling);
      return MODUL_STEP_DONE;
    }
  }
  if (pstRow == nullptr || pstRow->uwLen == 0) return SysFail(pst, SysErrCode(SYS_ERR_NO_MESSAGE));
  ST_MESSAGE* pstSlot = nullptr;
  // A 16-bit value takes slot 0 if it is free, keeping the 32-bit words for values that need them.
  // Otherwise it goes into the first free slot from 1 on, where 32-bit values start as well.
  if (pst->stMessage[0].uwCode == 0 && pstRow->uwLen == 1) pstSlot = &pst->stMessage[0];
  for (UNS16 i = 1; pstSlot == nullptr && i < SYS_KONFIG_SLOTS; i++) {
    if (pst->stMessage[i].uwCode == 0) pstSlot = &pst->stMessage[i];
  }
  if (pstSlot == nullptr) return SysFail(pst, SysErrCode(SYS_ERR_MAX_CONFIG));
  // The pointer difference is the slot index, which selects the matching status word.
  Take(*pstSlot, a, *pstRow, KonfigWord(static_cast<UNS16>(pstSlot - pst->stMessage)));
  pstAssigned = pstSlot;
  // The answer is filled in before the command has finished, but the job reports done only after
  // PollCodes sees success; a failure goes through SysFail instead.
  Answer(pst, &pstSlot->slIn[0], pstSlot->uwLen, pstSlot->pstScaling);
  SendCodes(P2_SET_KONFIG, 0, pst->stMessage, SYS_KONFIG_SLOTS, false);
  pst->uwZustand1 = 1;
  return PollCodes(pst);
}

SGN16 SysClrKonfigMessage(ST_SYST* pst) {
  if (pst->uwZustand1 == 1) {
    const UNS16 uwRes = SysCmdStep();
    if (uwRes == 1) return MODUL_STEP_BUSY;
    return uwRes == 0 ? MODUL_STEP_DONE : SysFail(pst, MODUL_ERROR);
  }
  SysFreeIn(pst);
  const ST_CLR_KONFIG_MESSAGE& r = unSysRequest.stClrKonfigMessage;
  // These identifiers never took a slot in SysSetKonfigMessage, so clearing them succeeds with
  // nothing to do.
  if (SysFindSetScX(r.unParameterNr) != nullptr || SysFindSetOsc(r.unParameterNr) != nullptr) return MODUL_STEP_DONE;
  const UNS16 uwCode = Aliased(r.unParameterNr).uwCode;
  // Slot 0 is not released by this job.
  ST_MESSAGE* pstSlot = nullptr;
  for (UNS16 i = 1; pstSlot == nullptr && i < SYS_KONFIG_SLOTS; i++) {
    ST_MESSAGE& st = pst->stMessage[i];
    if (st.uwCode == 0) continue;
    // A slot is found by its code after aliasing or by address, either the output handed to the
    // client or the source word. A null address is left out of the comparison.
    if (st.uwCode == uwCode || (r.pvAddress != nullptr && (r.pvAddress == st.pvIn || r.pvAddress == &st.slIn[0]))) {
      pstSlot = &st;
    }
  }
  if (pstSlot == nullptr) return SysFail(pst, SysErrCode(SYS_ERR_NO_MESSAGE));
  // Freed before the codes are sent, so this entry goes out as 0 while the other slots keep their
  // positions.
  FreeSlot(*pstSlot);
  SendCodes(P2_SET_KONFIG, 0, pst->stMessage, SYS_KONFIG_SLOTS, false);
  pst->uwZustand1 = 1;
  // Calls itself once; with uwZustand1 at 1 this enters the polling branch.
  return SysClrKonfigMessage(pst);
}

const UNS16* SysFastGroup(UNS16 uwGroup) {
  // Returns the start of the group's four 16-bit samples, or null for a group outside the fast
  // layout.
  return uwGroup < SYS_OSZI_FAST_SLOTS ? static_cast<const UNS16*>(FastWord(uwGroup)) : nullptr;
}

SGN16 SysGetKonfigMessage(ST_SYST* pst) {
  SysFreeIn(pst);
  if (!SysAnswerWanted(pst)) return MODUL_STEP_DONE;
  // The answer message is allocated for every identifier (AnswerSize).
  auto* pstAns = reinterpret_cast<ST_GET_KONFIG_ANSWER*>(pst->pstMessageOut);
  // Counts only the real rows; the closing zero row of the table is not reported.
  pstAns->uwCnt = SYS_CONFIG_IDS;
  pstAns->uwReserve = 0;
  for (UNS32 i = 0; i < SYS_CONFIG_IDS; i++) pstAns->ulParameterNr[i] = stConfigMessage[i].uwCode;
  // The one extra unit of 4 bytes covers uwCnt and uwReserve in front of the identifiers.
  pstAns->stJob.ulLen = MODUL_JOB_LEN + 4 * (SYS_CONFIG_IDS + 1);
  return MODUL_STEP_DONE;
}

// Same stepping as SysSetKonfigMessage, but on the scope slots. Each way out other than busy
// leaves boOscFast at 0, so SysCopyIst scales these slots itself.
SGN16 SysSetKonfigOszi(ST_SYST* pst) {
  if (pst->uwZustand1 == 1) {
    const SGN16 sw = PollCodes(pst);
    if (sw != MODUL_STEP_BUSY) pst->boOscFast = 0;
    return sw;
  }
  SysFreeIn(pst);
  pstAssigned = nullptr;
  const UNS32 ulId = unSysRequest.stSetKonfigMessage.unParameterNr;
  const ST_ALIASED a = Aliased(ulId);
  const ST_CONFIG_MESSAGE* pstRow = SysFindConfig(ulId);
  // Scope slots are searched before the fixed variables here, the reverse of SysSetKonfigMessage.
  for (ST_MESSAGE& st : pst->stOscMess) {
    if (Holds(st, a, pstRow)) {
      Answer(pst, &st.slIn[0], st.uwLen, st.pstScaling);
      pst->boOscFast = 0;
      return MODUL_STEP_DONE;
    }
  }
  if (const ST_MODUL_PARA* pstSc = SysFindSetScX(ulId)) {
    AnswerRow(pst, *pstSc);
    pst->boOscFast = 0;
    return MODUL_STEP_DONE;
  }
  pst->boOscFast = 0;
  if (pstRow == nullptr || pstRow->uwLen == 0) return SysFail(pst, SysErrCode(SYS_ERR_NO_MESSAGE));
  ST_MESSAGE* pstSlot = nullptr;
  // No slot is set aside by length: a value of either width takes the first free one.
  for (UNS16 i = 0; pstSlot == nullptr && i < SYS_OSZI_SLOTS; i++) {
    if (pst->stOscMess[i].uwCode == 0) pstSlot = &pst->stOscMess[i];
  }
  if (pstSlot == nullptr) return SysFail(pst, SysErrCode(SYS_ERR_MAX_CONFIG));
  Take(*pstSlot, a, *pstRow, OsziWord(static_cast<UNS16>(pstSlot - pst->stOscMess)));
  pstAssigned = pstSlot;
  Answer(pst, &pstSlot->slIn[0], pstSlot->uwLen, pstSlot->pstScaling);
  SendCodes(P2_SET_OSZI, 0, pst->stOscMess, SYS_OSZI_SLOTS, false);
  pst->uwZustand1 = 1;
  return SysSetKonfigOszi(pst);
}

SGN16 SysClrKonfigOszi(ST_SYST* pst) {
  if (pst->uwZustand1 == 0) {
    SysFreeIn(pst);
    // Clears the whole scope selection, whatever identifier was requested, and the slots stay free
    // even if the command then fails.
    for (ST_MESSAGE& st : pst->stOscMess) FreeSlot(st);
    // The command has to match the layout in use, so it is chosen before boOscFast is reset on the
    // next line.
    SendCodes(pst->boOscFast ? P2_SET_OSZI_FAST : P2_SET_OSZI, 0, pst->stOscMess, SYS_OSZI_SLOTS, true);
    pst->boOscFast = 0;
    pst->uwZustand1 = 1;
  }
  // Reached on the first call too, so the command is stepped right after it is set up.
  const UNS16 uwRes = SysCmdStep();
  if (uwRes == 1) return MODUL_STEP_BUSY;
  return uwRes == 0 ? MODUL_STEP_DONE : SysFail(pst, MODUL_ERROR);
}

SGN16 SysSetKonfigOsziFast(ST_SYST* pst) {
  if (pst->uwZustand1 == 1) {
    const SGN16 sw = PollCodes(pst);
    // The flag is set only once the control processor has accepted the layout, because it makes
    // SysCopyIst call FastSyncOszci instead of scaling each slot.
    if (sw == MODUL_STEP_DONE)
      pst->boOscFast = 1;
    else if (sw == MODUL_STEP_ERROR)
      pst->boOscFast = 0;
    return sw;
  }
  SysFreeIn(pst);
  pstAssigned = nullptr;
  pst->boOscFast = 0;
  const UNS16 uwVariant = unSysRequest.stSetKonfigMessage.uwVariant;
  const UNS32 ulId = unSysRequest.stSetKonfigMessage.unParameterNr;
  ST_MESSAGE* pstSlot = &pst->stOscMess[0];
  // Variants 0 to 2 configure one identifier in a slot. Higher variants take no slot, so
  // pstAssigned stays null and a failed command frees nothing.
  if (uwVariant < 3) {
    const ST_ALIASED a = Aliased(ulId);
    const ST_CONFIG_MESSAGE* pstRow = SysFindConfig(ulId);
    for (UNS16 i = 0; i < SYS_OSZI_FAST_SLOTS; i++) {
      if (Holds(pst->stOscMess[i], a, pstRow)) {
        // Fast mode hands out the address of the status word itself, not slIn[0], so the client
        // reads the samples as they arrive.
        Answer(pst, pst->stOscMess[i].pvIn, pst->stOscMess[i].uwLen, pst->stOscMess[i].pstScaling);
        pst->boOscFast = 1;
        return MODUL_STEP_DONE;
      }
    }
    if (pstRow == nullptr || pstRow->uwLen == 0) return SysFail(pst, SysErrCode(SYS_ERR_NO_MESSAGE));
    pstSlot = nullptr;
    for (UNS16 i = 0; pstSlot == nullptr && i < SYS_OSZI_FAST_SLOTS; i++) {
      if (pst->stOscMess[i].uwCode == 0) pstSlot = &pst->stOscMess[i];
    }
    if (pstSlot == nullptr) return SysFail(pst, SysErrCode(SYS_ERR_MAX_CONFIG));
    // The source is left null here because the loop below sets it for the fast slots together.
    Take(*pstSlot, a, *pstRow, nullptr);
    pstAssigned = pstSlot;
  }
  // Moves the fast slots from the normal layout to word pairs: slot 1 now reads from ulOszi3
  // instead of ulOszi2. This must happen before Answer, which passes pvIn on.
  for (UNS16 i = 0; i < SYS_OSZI_FAST_SLOTS; i++) pst->stOscMess[i].pvIn = FastWord(i);
  if (uwVariant < 3)
    Answer(pst, pstSlot->pvIn, pstSlot->uwLen, pstSlot->pstScaling);
  else
    Answer(pst, pstSlot->pvIn, 0, nullptr);
  // The variant goes out with the command, along with the codes of the fast slots only.
  SendCodes(P2_SET_OSZI_FAST, uwVariant, pst->stOscMess, SYS_OSZI_FAST_SLOTS, false);
  pst->uwZustand1 = 1;
  return SysSetKonfigOsziFast(pst);
}

}  // namespace sysfw
