// Address binding and callbacks of the DataBase module: the address of a
// value for cyclic access (a communication variable, a module's published
// value or status bit, or a configured slot of the SystemCommand module for
// a value the control processor holds), its release, the registration of a
// module's read and write functions, and the tables the module publishes.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

namespace {

// The directory entry receives the addresses of these two tables, so they have static storage and
// stay valid after DthPublishTables returns.
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;

ST_DTH_INSTANCE& Inst() { return DthInst(); }

// The lookup number: the alias (an identifier) when the number has one.
struct ST_BIND_NR {
  UNS16 uwParameterTyp;
  UN_PARAMETER_NR unNr;
  bool boAlias;
};
// An alias is itself an identifier, so the type becomes 0 whatever type was asked for; without an
// alias, type and number pass through unchanged. Callers must go on with the returned pair, not
// with the request's.
ST_BIND_NR WithAlias(UNS16 uwParameterTyp, UN_PARAMETER_NR unNr) {
  UN_PARAMETER_NR unAlias;
  if (DthGetAliasIdn(&unNr, &unAlias, uwParameterTyp)) return {0, unAlias, true};
  return {uwParameterTyp, unNr, false};
}

// A communication variable: 0 not one, 1 bound (address set), 2 one without table entry.
UNS16 KommVariable(const ST_BIND_NR& b, void** ppvAddress, UNS16* puwLen) {
  // The table given through stApi takes precedence; stKommVar serves when none is set.
  ST_KOMMVAR* pst = stApi.pstKommVar != nullptr ? stApi.pstKommVar : &stKommVar;
  const UNS32 ulEntry = DthIsKommVariable(&b.unNr, b.uwParameterTyp, ppvAddress, pst);
  if (ulEntry == 0) return 0;
  const UNS16 i = DthGetParameterIndex(ulEntry);
  // Without a table entry there is no attribute to take the length from, so both callers refuse
  // the job even though the variable was recognised.
  if (i == DTH_NOT_FOUND) return 2;
  if (puwLen != nullptr) *puwLen = static_cast<UNS16>(DthNb(i).sl_attribut.b_laenge());
  return 1;
}

// Setting the step back to 0 lets the next job begin in GetAddressStart instead of waiting for an
// answer that belongs to this one.
SGN16 BindFail(SGN16 swCode) {
  ++stDth.stCounters.ulBindFailed;
  Inst().uwZustand1 = 0;
  return DthJobFail(swCode);
}

SGN16 BindDone() {
  ++stDth.stCounters.ulBindOk;
  Inst().uwZustand1 = 0;
  DthFreeIn();
  return MODUL_STEP_DONE;
}

// The SystemCommand job for a value of the control processor.
SGN16 KonfigJob(UNS16 uwTyp) {
  // Only 2 and 3 select the oscilloscope jobs; every other type, 0 included, gets a message slot.
  return uwTyp == 2 ? SYS_SET_KONFIG_OSZI : uwTyp == 3 ? SYS_SET_KONFIG_OSZI_FAST : SYS_SET_KONFIG_MESSAGE;
}

// False means that no request message was to be had or that sending failed; the callers then end
// the job instead of going to the answer step.
bool SendKonfig(SGN16 swJob, UNS32 ulIdNr) {
  ST_MESSAGE_DEFAULT* pst =
      DthNewRequest(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, swJob == SYS_CLR_KONFIG_MESSAGE ? 20 : 16, swJob);
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_DTH_KONFIG_RET*>(DthPayload(pst));
  p->unParameterNr = ulIdNr;
  return DthSend(stDth.pstSysEntry, pst);
}

}  // namespace

// ---------------------------------------------------------------------------
// Published tables
// ---------------------------------------------------------------------------

void DthPublishTables(ST_MODUL_DIRECTORY_ENTRY* pstEntry) {
  constexpr UNS32 ID_SERVICE_STATUS = 40011, ID_SERVICE_ARG = 40012;
  stModulParameter.uwCnt = 2;
  // Both rows get the same two entries, so the values are found under parameter type 0 as well as
  // 1. The entries hold addresses of the live fields, not copies.
  for (UNS32 r = 0; r < 2; ++r) {
    stModulParameter.stModulPara[r][0] = {{ID_SERVICE_STATUS}, 1, 0, &stDth.stDthService.uwStatus};
    stModulParameter.stModulPara[r][1] = {{ID_SERVICE_ARG}, 2, 0, &stDth.stDthService.slService};
  }
  // Parameter set 0 to 3 active.
  stModulMessage.uwCnt = 4;
  // Only row 0 is filled, one mask per set on the same word: set 2 has code 33060 and mask 4. Row
  // 1 stays zero and cannot match, because DthFindPublishedBit rejects code 0.
  for (UNS32 s = 0; s < 4; ++s) {
    stModulMessage.stModulMessage[0][s] = {33058 + s, 1u << s, 1, 0, &stDth.uwBitMaskParSet};
  }
  pstEntry->pstParameterOut = &stModulParameter;
  pstEntry->pstMessageOut = &stModulMessage;
}

// The parameter type is the row index, hence the refusal above 1. Modules are searched in
// directory order and the first match wins, so a number published twice resolves to the earlier
// module.
ST_MODUL_PARA* DthFindPublished(UNS16 uwParameterTyp, UN_PARAMETER_NR unNr) {
  ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  if (pstDir == nullptr || uwParameterTyp > 1 || unNr.ulIdNr == 0) return nullptr;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; ++i) {
    ST_MODUL_PARA_OUT* p = pstDir->stModulEntry[i].pstParameterOut;
    if (p == nullptr) continue;
    // The fixed limit of 50 bounds the scan whatever count the module has entered.
    for (UNS32 j = 0; j < p->uwCnt && j < 50; ++j) {
      if (p->stModulPara[uwParameterTyp][j].unParameterNr.ulIdNr == unNr.ulIdNr)
        return &p->stModulPara[uwParameterTyp][j];
    }
  }
  return nullptr;
}

// Same search as DthFindPublished, over the status bit tables and by code.
ST_MODUL_MESSAGE* DthFindPublishedBit(UNS16 uwParameterTyp, UNS32 ulCode) {
  ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  if (pstDir == nullptr || uwParameterTyp > 1 || ulCode == 0) return nullptr;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; ++i) {
    ST_MODUL_MESSAGE_OUT* p = pstDir->stModulEntry[i].pstMessageOut;
    if (p == nullptr) continue;
    for (UNS32 j = 0; j < p->uwCnt && j < 50; ++j) {
      if (p->stModulMessage[uwParameterTyp][j].ulCode == ulCode) return &p->stModulMessage[uwParameterTyp][j];
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// DTH_GET_ADDRESS
// ---------------------------------------------------------------------------

namespace {

// Steps 1 to 7: the answer from what sysfw itself holds; SystemCommand is
// asked when nothing does.
SGN16 GetAddressStart() {
  ST_DTH_INSTANCE& in = Inst();
  // A copy, because the message is released by DthFreeIn below while the request type is still
  // needed at the end.
  const ST_GET_ADDRESS rq = DthIn()->unDth.stGetAddress;
  // Without an output message the results go into this local, so the branches below can write
  // through ret unchecked.
  ST_GET_ADDRESS_RET dummy{};
  ST_GET_ADDRESS_RET& ret = DthOut() != nullptr ? DthOut()->unDth.stGetAddressRet : dummy;
  // The answer is preset with a null address; each branch below overwrites only the fields it
  // knows.
  ret = ST_GET_ADDRESS_RET{rq.uwParameterTyp, rq.uwTyp, rq.unParameterNr, nullptr, 1, 0, 1, 0, 1};
  if (DthOut() != nullptr) DthOut()->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_GET_ADDRESS_RET);
  const ST_BIND_NR b = WithAlias(rq.uwParameterTyp, rq.unParameterNr);
  // Number and request type are kept in the instance, since GetAddressAnswer may have to send the
  // same job again after the request is gone.
  in.stDbAuftrag = ST_DB_AUFTRAG{};
  in.stDbAuftrag.unParameterNr = b.unNr;
  in.stDbAuftrag.uwListIdx = rq.uwTyp;
  DthFreeIn();
  // Number 0 is bound to a dummy word, so the client gets a usable address and the job succeeds.
  if (b.unNr.ulIdNr == 0) {
    ret.pvAddress = &stDth.uwDummy;
    return BindDone();
  }
  void* pv = nullptr;
  UNS16 uwLen = 1;
  // The order decides which source wins: communication variable, published value, status bit, then
  // SystemCommand.
  switch (KommVariable(b, &pv, &uwLen)) {
    case 1:
      ret.pvAddress = pv;
      ret.uwLen = uwLen;
      return BindDone();
    case 2: return BindFail(DthAnswerCode(DTH_ACC_UNKNOWN));
    default: break;
  }
  if (const ST_MODUL_PARA* p = DthFindPublished(b.uwParameterTyp, b.unNr)) {
    ret.pvAddress = p->pvAdresse;
    // The published entry's type is handed out as the length; the service argument above, for
    // example, gives 2.
    ret.uwLen = p->uwTyp;
    return BindDone();
  }
  if (b.uwParameterTyp == 0) {
    if (const ST_MODUL_MESSAGE* m = DthFindPublishedBit(0, b.unNr.ulIdNr)) {
      ret.pvAddress = m->pvAdresse;
      ret.uwLen = m->uwLen;
      ret.ulBitNr = m->ulBitNr;
      // Type 1 marks the answer as a bit, to be read with ulBitNr; for this module's own entries
      // that is a mask, such as 8 for parameter set 3.
      ret.uwTyp = 1;
      return BindDone();
    }
  }
  // A request of type 1 ends here, as does a number that is no identifier even after the alias
  // lookup; neither is forwarded.
  if (rq.uwTyp == 1 || b.uwParameterTyp != 0) return BindFail(DthAnswerCode(DTH_ACC_UNKNOWN));
  // Held by the control processor: a configured slot of SystemCommand.
  if (!SendKonfig(KonfigJob(rq.uwTyp), b.unNr.ulIdNr)) return BindFail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
  // The step advances only once the request is out, so the next call looks for its answer.
  in.uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

SGN16 GetAddressAnswer() {
  ST_DTH_INSTANCE& in = Inst();
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return BindFail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
  const SGN16 r = pst->stJob.swAttribut;
  // Result and payload are copied before DthFreeIn gives the message back.
  const ST_DTH_KONFIG_RET k = *reinterpret_cast<const ST_DTH_KONFIG_RET*>(DthPayload(pst));
  DthFreeIn();
  // SystemCommand was busy: the same job is sent again from the stored number and type, and the
  // step stays at 1.
  if (r == MODUL_BESETZT) {
    if (!SendKonfig(KonfigJob(in.stDbAuftrag.uwListIdx), in.stDbAuftrag.unParameterNr.ulIdNr)) {
      return BindFail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
    }
    return MODUL_STEP_BUSY;
  }
  if (r < 0) return BindFail(DthAnswerCode(DTH_ACC_UNKNOWN));
  // The other fields keep what GetAddressStart preset in the same output message.
  if (ST_MESSAGE_DTH* pstOut = DthOut()) {
    ST_GET_ADDRESS_RET& ret = pstOut->unDth.stGetAddressRet;
    ret.pvAddress = k.pvAddress;
    ret.uwLen = k.uwLen;
    ret.ulDiv = k.ulDiv;
    ret.udMul = k.udMul;
  }
  return BindDone();
}

}  // namespace

SGN16 GetAddress(ST_MODUL_DATA*) {
  switch (Inst().uwZustand1) {
    case 0: return GetAddressStart();
    case 1: return GetAddressAnswer();
    default: return BindFail(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// DTH_CLR_ADDRESS
// ---------------------------------------------------------------------------

SGN16 ClrAddress(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  // Resets the step as BindFail does, but leaves the bind counters alone.
  auto fail = [&](SGN16 c) {
    in.uwZustand1 = 0;
    return DthJobFail(c);
  };
  if (in.uwZustand1 == 0) {
    const ST_CLR_ADDRESS rq = DthIn()->unDth.stClrAddress;
    const ST_BIND_NR b = WithAlias(rq.uwParameterTyp, rq.unParameterNr);
    in.stDbAuftrag = ST_DB_AUFTRAG{};
    in.stDbAuftrag.unParameterNr = b.unNr;
    DthFreeIn();
    void* pv = nullptr;
    switch (KommVariable(b, &pv, nullptr)) {
      // Binding a communication variable or a published value reserved nothing, so there is
      // nothing to give back. Only a slot configured in SystemCommand needs the second step.
      case 1: return MODUL_STEP_DONE;
      case 2: return fail(DthAnswerCode(DTH_ACC_UNKNOWN));
      default: break;
    }
    if (DthFindPublished(b.uwParameterTyp, b.unNr) != nullptr) return MODUL_STEP_DONE;
    if (b.uwParameterTyp == 0 && DthFindPublishedBit(0, b.unNr.ulIdNr) != nullptr) return MODUL_STEP_DONE;
    if (rq.uwTyp == 1 || b.uwParameterTyp != 0) return fail(DthAnswerCode(DTH_ACC_UNKNOWN));
    if (!SendKonfig(SYS_CLR_KONFIG_MESSAGE, b.unNr.ulIdNr)) return fail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
    in.uwZustand1 = 1;
    return MODUL_STEP_BUSY;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return fail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
  const SGN16 r = pst->stJob.swAttribut;
  DthFreeIn();
  // Busy again means a repeat with the stored number, without leaving step 1.
  if (r == MODUL_BESETZT) {
    if (!SendKonfig(SYS_CLR_KONFIG_MESSAGE, in.stDbAuftrag.unParameterNr.ulIdNr)) {
      return fail(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
    }
    return MODUL_STEP_BUSY;
  }
  if (r < 0) return fail(DthAnswerCode(DTH_ACC_UNKNOWN));
  in.uwZustand1 = 0;
  return MODUL_STEP_DONE;
}

// ---------------------------------------------------------------------------
// DTH_SET_FCT_POINTER
// ---------------------------------------------------------------------------

SGN16 SetFctPointer(ST_MODUL_DATA*) {
  const ST_SET_FCT_POINTER rq = DthIn()->unDth.stSetFctPointer;
  // Functions called in the database's task are registered only by the
  // firmware's own modules, never from outside.
  if (!DthIsOwnModule(Inst().ulClientModul)) return DthJobFail(MODUL_AUFTRAG_ERR);
  if (ST_MESSAGE_DTH* pstOut = DthOut()) {
    pstOut->unDth.stSetFctPointerRet = {rq.uwParameterTyp, 0, rq.unParameterNr};
    pstOut->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_SET_FCT_POINTER_RET);
  }
  // An identifier is taken as it stands, without alias lookup. Any other type must have an alias
  // to become type 0, otherwise the next lines answer -17.
  const ST_BIND_NR b =
      rq.uwParameterTyp == 0 ? ST_BIND_NR{0, rq.unParameterNr, false} : WithAlias(rq.uwParameterTyp, rq.unParameterNr);
  const UNS16 i = b.uwParameterTyp == 0 ? DthGetParameterIndex(b.unNr.ulIdNr) : DTH_NOT_FOUND;
  if (i == DTH_NOT_FOUND) return DthJobFail(DthAnswerCode(DTH_ACC_UNKNOWN));
  // A dataset that already exists for the number is reused; a new one is appended only when there
  // is none.
  UNS16 k = DthRamIndex(b.unNr.ulIdNr);
  if (k == DTH_NOT_FOUND) {
    // A full table gives the same answer as an unknown number, -(10 + 7) = -17.
    if (stDthPar.uwEntryCnt >= DTH_PAR_ENTRIES) return DthJobFail(DthAnswerCode(DTH_ACC_UNKNOWN));
    k = stDthPar.uwEntryCnt++;
    stDthPar.stParBlk[k] = ST_DTH_DATASET{};
    stDthPar.stParBlk[k].stDbVerw.ulParameterNr = b.unNr.ulIdNr;
    stDthPar.stParBlk[k].uwNormBlkIdx = i;
  }
  // Both pointers are replaced together, so registering again with one of them null drops the
  // function set before.
  stDthPar.stParBlk[k].pfWrFunc = rq.pfWrFunc;
  stDthPar.stParBlk[k].pfRdFunc = rq.pfRdFunc;
  ++stDth.stCounters.ulFctPointers;
  DthFreeIn();
  return MODUL_STEP_DONE;
}

}  // namespace sysfw
