// The interpolator module: its jobs (control, status and subscription,
// variant), Init with the address bindings and the registration of its step
// functions, the parameter Updates, and the step functions of its three
// variants that run the active profile generator and fill the setpoint ring.
#include "Global/Ipo/Ipo.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"

namespace sysfw {

// The one record of the module. Jobs and step functions both work on it, and the binding table
// below points into it, so it has to stay at a fixed address.
ST_IPO_MODUL stIpo;
// 1 or 5. Both step functions stay registered with the Service module and this value decides which
// of them does the work; the jerk step also hands it on with its setpoint.
UNS16 uwIpoTimeslot = 1;

namespace {

typedef void (*PF_IPO_INTEGRATION)(ST_IPO_MODUL* pst);
void PosIpo_DoActionJ(ST_IPO_MODUL* pst);
void PosIpo_DoActionA(ST_IPO_MODUL* pst);
// Has to match hCurrIpo, since jobs command the generator through hCurrIpo while the cycle runs
// the one built into this function. IpoSetVariant changes both.
PF_IPO_INTEGRATION pfSelectIpoIntegration = PosIpo_DoActionJ;
// Gives puwIpoPhase a target when no generator phase is selected, because the step functions
// dereference that pointer without a test.
UNS16 uwDummyPhase = 0;
// The position a quick-stopped jerk move stands at (see PosIpo_DoActionJ).
BOOLEAN boHoldStop = 0;
SGN32 slHoldStop = 0;

ST_IPO_MODUL& M(ST_MODUL_DATA* pst) { return *ModulRecord<ST_IPO_MODUL>(pst); }
ST_MESSAGE_IPO* In(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_IPO*>(pst->pstMessageIn); }
ST_MESSAGE_IPO* Out(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_IPO*>(pst->pstMessageOut); }
UNS32 MyBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

// ---- tables ----

// Addresses bound at Init (both published by the SystemCommand module).
struct ST_IPO_BIND {
  UNS16 uwCode;
  void** ppvAdresse;
};
constexpr UNS16 IPO_ID_CONTROL_WORD = 40000, IPO_ID_RING = 40002;
// Init requests these one after the other and stores each address through ppvAdresse; code 0 ends
// the list, so a new binding goes before the last entry.
const ST_IPO_BIND stIpoData[] = {
    {IPO_ID_CONTROL_WORD, reinterpret_cast<void**>(&stIpo.pulSpValid)},
    {IPO_ID_RING, reinterpret_cast<void**>(&stIpo.pslReferencePosVal)},
    {0, nullptr},
};

// Each number listed here needs its case in Update, which answers any other number with
// MODUL_ERROR.
constexpr UNS32 aulIpoParameterIn[] = {IdS(82),  IdS(83), IdS(116), IdS(117), IdS(121),
                                       IdS(122), IdP(32), IdP(185), IdS(296), IdS(348)};
ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;
constexpr UNS32 IPO_CODE_ACTIVE = 33035;

// Fills the tables and hangs them into the module entry. The entry keeps pointers to them, which
// is why they are file-level objects and the local astPara is copied rather than referenced.
void FirstCall(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  stParameterIn.uwCnt = sizeof aulIpoParameterIn / sizeof aulIpoParameterIn[0];
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) stParameterIn.ulParameterNr[0][i] = aulIpoParameterIn[i];
  ST_PROT_ZONE_PARAMS& z = m.stProtZone;
  const ST_MODUL_PARA astPara[] = {
      {{40006}, 1, 0, &z.uwCommonTorqueLimitPos},
      {{40007}, 1, 0, &z.swCommonTorqueLimitNeg},
      {{40038}, 1, 0, &m.uwIpoPhase},
      {{9216}, 2, 0, &z.slProtZoneLeftBorder},
      {{9217}, 2, 0, &z.slProtZoneRightBorder},
      {{9218}, 2, 0, &z.ulProtZoneProfileVelocityPos},
      {{9219}, 2, 0, &z.ulProtZoneProfileVelocityNeg},
      {{9220}, 1, 0, &z.uwProtZoneTorqueLimitPos},
      {{9221}, 1, 0, &z.uwProtZoneTorqueLimitNeg},
      {{9222}, 2, 0, &z.slIpoTestAddPos},
  };
  stModulParameter.uwCnt = sizeof astPara / sizeof astPara[0];
  for (UNS32 i = 0; i < stModulParameter.uwCnt; i++) stModulParameter.stModulPara[0][i] = astPara[i];
  stModulMessage.uwCnt = 1;
  stModulMessage.stModulMessage[0][0] = {IPO_CODE_ACTIVE, STATUS_INT_IPO_RUNNING, 2, 0, &stApi.ulStatusInt};
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
  pst->pstMyEntry->pstParameterOut = &stModulParameter;
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
  m.puwIpoPhase = &uwDummyPhase;
}

// ---- Init ----

bool SendGetAddress(ST_MODUL_DATA* pst, UNS16 uwCode) {
  // Posts one address request to the DataBase module; the answer comes to this module's box and is
  // read in STEP_BIND. False means no message memory or a refused post, and Init reports both as
  // MODUL_ALLOC_FREE.
  ST_IPO_MODUL& m = M(pst);
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_DTH));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), m.pstDbEntry->ulModulNumber, MyBox(pst), 0, 16,
                  DTH_GET_ADDRESS, 0);
  pstMsg->unDth.stGetAddress = {0, 0, {uwCode}};
  return QDX_PostMessage(QDX_BoxToClient(m.pstDbEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// Registers one step function with the Service module: period 1000 takes the 1 ms function, any
// other the 5 ms one. The module record goes along, and the step functions cast their argument
// back to it.
bool SendSetTsFunc(ST_MODUL_DATA* pst, UNS32 ulPeriod) {
  ST_IPO_MODUL& m = M(pst);
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SERVICE*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SERVICE), &ubErr));
  if (pstMsg == nullptr) return false;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), m.pstServiceEntry->ulModulNumber, MyBox(pst), 0, 20,
                  SERVICE_SET_TS_FUNC, 0);
  pstMsg->unData.stSetTsFunc = {ulPeriod, ulPeriod == 1000 ? PosIpo_DoAction1ms : PosIpo_DoAction5ms, &m};
  return QDX_PostMessage(QDX_BoxToClient(m.pstServiceEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// The step goes back to 0, so another Init request starts from the beginning. The code reaches the
// requester only if there is an answer message.
SGN16 InitFail(ST_MODUL_DATA* pst, SGN16 swCode) {
  pst->uwZustand1 = 0;
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Connects each handle with its method table, instance and I/O and selects the 1 ms jerk variant.
// It must run before the step functions are registered, since their cycles call the generators
// through these handles.
void SetUpGenerators(ST_IPO_MODUL& m) {
  m.stIntRampIpo.Ipo = {&g_stIntRampCalcMethods, &m.stIntRampIpo.IntRamp, &m.stIntRampIpo.stIntRampIO};
  m.stJerkIpo.Ipo = {&g_stIpoJerkCalcMethods, &m.stJerkIpo.stJerkIpoInst, &m.stJerkIpo.stJerkIpoIO};
  m.stIntRampIpo.Ipo.Do->Initialize(&m.stIntRampIpo.Ipo);
  m.stJerkIpo.Ipo.Do->Initialize(&m.stJerkIpo.Ipo);
  uwIpoTimeslot = 1;
  m.hCurrIpo = &m.stJerkIpo.Ipo;
  m.puwIpoPhase = &uwDummyPhase;
  m.uwVariant = EN_IPO_VARIANT_1MS_J;
}

// One message exchange per call: the address bindings, then the two step
// functions through the Service module.
SGN16 Init(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  constexpr UNS16 STEP_START = 0, STEP_BIND = 1, STEP_TS_1MS = 2, STEP_TS_5MS = 3;
  switch (pst->uwZustand1) {
    case STEP_START: {
      ST_IPO_SYNC& r = stApi.stIpoSync;
      // All four pointers on the first entry; IpoSetVariant later spreads them for the jerk
      // variants.
      r.pslFifoIn = r.pslFifoOut = r.pslFifoSync = r.pslFifoEnd = &r.slIpoPosition[0];
      ST_PROT_ZONE_PARAMS& z = m.stProtZone;
      z.ulProtZoneProfileVelocityPos = z.ulProtZoneProfileVelocityNeg = 0;
      z.slProtZoneLeftBorder = z.slProtZoneRightBorder = 0;
      z.slIpoTestAddPos = 0;
      z.boInProtZoneStatus = 0;
      z.uwProtZoneTorqueLimitPos = z.uwProtZoneTorqueLimitNeg = 0;
      QDX_FreeMessage(&pst->pstMessageIn);
      m.pstDbEntry = QDX_GetModulDirEntry(pst->pstModulDir, "DataBase");
      m.pstServiceEntry = QDX_GetModulDirEntry(pst->pstModulDir, "Service");
      if (m.pstDbEntry == nullptr || m.pstServiceEntry == nullptr) return InitFail(pst, MODUL_NO_ENTRY);
      m.uwIdx = 0;
      if (!SendGetAddress(pst, stIpoData[0].uwCode)) return InitFail(pst, MODUL_ALLOC_FREE);
      pst->uwZustand1 = STEP_BIND;
      return MODUL_STEP_BUSY;
    }
    case STEP_BIND: {
      auto* pstAns = reinterpret_cast<ST_MESSAGE_DTH*>(pst->pstMessageIn);
      // The answer is taken over here: the pointer is cleared, the needed values are copied, and
      // only then is the message freed. Nothing may read pstAns after that.
      pst->pstMessageIn = nullptr;
      const bool boFromDb = pstAns->stKopf.ulServerModul == m.pstDbEntry->ulModulNumber;
      const SGN16 swResult = pstAns->stJob.swAttribut;
      void* pvAddress = pstAns->unDth.stGetAddressRet.pvAddress;
      UNS08 ubErr = 0;
      QDX_MemFree(pstAns, &ubErr);
      if (!boFromDb) return InitFail(pst, MODUL_AUFTRAG_ERR);
      // A busy DataBase is asked again for the same code, as uwIdx has not moved; there is no
      // limit on the repeats.
      if (swResult == MODUL_BESETZT) {
        if (!SendGetAddress(pst, stIpoData[m.uwIdx].uwCode)) return InitFail(pst, MODUL_ALLOC_FREE);
        return MODUL_STEP_BUSY;
      }
      // Without the address (nothing published) the steps could not run.
      if (swResult < 0 || pvAddress == nullptr) return InitFail(pst, MODUL_AUFTRAG_ERR);
      *stIpoData[m.uwIdx].ppvAdresse = pvAddress;
      m.uwIdx++;
      if (stIpoData[m.uwIdx].uwCode != 0) {
        if (!SendGetAddress(pst, stIpoData[m.uwIdx].uwCode)) return InitFail(pst, MODUL_ALLOC_FREE);
        return MODUL_STEP_BUSY;
      }
      // Reached once the last address is stored. Only now may the steps be registered, because
      // they read the control word and the reference position through these pointers.
      SetUpGenerators(m);
      if (!SendSetTsFunc(pst, 1000)) return InitFail(pst, MODUL_ALLOC_FREE);
      pst->uwZustand1 = STEP_TS_1MS;
      return MODUL_STEP_BUSY;
    }
    case STEP_TS_1MS:
    case STEP_TS_5MS: {
      ST_MESSAGE_DEFAULT* pstAns = pst->pstMessageIn;
      pst->pstMessageIn = nullptr;
      const bool boFromService = pstAns->stKopf.ulServerModul == m.pstServiceEntry->ulModulNumber;
      const SGN16 swResult = pstAns->stJob.swAttribut;
      QDX_FreeMessage(&pstAns);
      // The period follows from the step, so a busy answer repeats the registration that was
      // refused.
      const UNS32 ulPeriod = pst->uwZustand1 == STEP_TS_1MS ? 1000 : 5000;
      if (!boFromService) return InitFail(pst, MODUL_AUFTRAG_ERR);
      if (swResult == MODUL_BESETZT) {
        if (!SendSetTsFunc(pst, ulPeriod)) return InitFail(pst, MODUL_ALLOC_FREE);
        return MODUL_STEP_BUSY;
      }
      if (swResult < 0) return InitFail(pst, MODUL_AUFTRAG_ERR);
      if (pst->uwZustand1 == STEP_TS_1MS) {
        if (!SendSetTsFunc(pst, 5000)) return InitFail(pst, MODUL_ALLOC_FREE);
        pst->uwZustand1 = STEP_TS_5MS;
        return MODUL_STEP_BUSY;
      }
      pst->uwZustand1 = 0;
      // Set only when both step functions are registered.
      pst->boModulInit = 1;
      return MODUL_STEP_DONE;
    }
    default: QDX_FreeMessage(&pst->pstMessageIn); return InitFail(pst, MODUL_DEFAULT);
  }
}

// ---- jobs ----

SGN32 CurrentStatus(const ST_IPO_MODUL& m) { return m.hCurrIpo != nullptr ? m.hCurrIpo->Do->GetStatus(m.hCurrIpo) : 0; }

SGN16 IpoControl(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  // A copy, because the message is freed before the command is carried out.
  const ST_IPO_CONTROL c = In(pst)->unData.stIpoControl;
  QDX_FreeMessage(&pst->pstMessageIn);
  ST_IPO_HANDLE* h = m.hCurrIpo;
  if (h != nullptr) {
    // One command per message: quick stop goes before halt and halt before start, whatever other
    // bits are set.
    if (c.uwControl & IPO_CONTROL_QUICKSTOP) {
      h->Do->QuickStop(h);
    } else if (c.uwControl & IPO_CONTROL_HALT) {
      h->Do->Halt(h);
    } else if (c.uwControl & IPO_CONTROL_START) {
      // Fields not set below stay 0. Goals come from the message, but zone and encoder resolution
      // from the module's parameters, so a parameter change reaches the generator only with the
      // next start.
      ST_IPO_IFACE_UPDATE u{};
      u.GoalPos = c.slEndPosition;
      u.GoalSpeed = c.slSpeed;
      u.GoalAccel = static_cast<SGN32>(c.ulAccel);
      u.GoalDecel = c.slDecel;
      u.GoalJerk = static_cast<SGN32>(c.ulJerk);
      u.IncrementsPerRevolution = static_cast<SGN32>(m.ulEncRes);
      u.ProtPosLeft = m.stProtZone.slProtZoneLeftBorder;
      u.ProtPosRight = m.stProtZone.slProtZoneRightBorder;
      u.ProtSpeedPos = static_cast<SGN32>(m.stProtZone.ulProtZoneProfileVelocityPos);
      u.ProtSpeedNeg = static_cast<SGN32>(m.stProtZone.ulProtZoneProfileVelocityNeg);
      u.ProtAddPos = m.stProtZone.slIpoTestAddPos;
      u.InitialPos = c.slRefPos;
      u.boNoRef = c.enControl == EN_IPO_CONTROL_EXT_FLAG_REF_UNUSED;
      // The result is not passed on; a start the generator does not take is counted.
      const SGN32 slResult = h->Do->Update(h, &u);
      if (slResult == EN_IPO_IFACE_UPDATE_RESULT_REJECTED_NEW_LOST ||
          slResult == EN_IPO_IFACE_UPDATE_RESULT_REJECTED_ASSERT_FAILED)
        m.stCounters.ulStartsRejected++;
    }
  }
  // Read back right after the command. IntRampUpdate, for one, sets its status to active at once,
  // so the bit is set without waiting for a cycle.
  if (CurrentStatus(m) & IPO_STATUS_ACTIVE)
    QDX_SetStatusInt(STATUS_INT_IPO_RUNNING);
  else
    QDX_ClrStatusInt(STATUS_INT_IPO_RUNNING);
  return MODUL_STEP_DONE;
}

SGN16 IpoStatus(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  const ST_MESSAGE_IPO* pstReq = In(pst);
  const UNS16 uwControl = pstReq->unData.stIpoStatus.uwControl;
  const SGN32 slStatus = CurrentStatus(m);
  // 2 subscribes the sender, 1 only asks and leaves a subscription as it is, any other value
  // cancels it. There is room for one subscriber, so a new one replaces the last. The status
  // answered now is stored, and only a later change is reported.
  if (uwControl == 2) {
    m.pvClient = pstReq->stKopf.ulClientModul;
    m.uwClientInstance = pstReq->stKopf.uwMessageNr;
    m.uwActStatus = static_cast<UNS16>(slStatus);
  } else if (uwControl != 1) {
    m.pvClient = 0;
    m.uwClientInstance = 0;
    m.uwActStatus = 0;
  }
  QDX_FreeMessage(&pst->pstMessageIn);
  if (ST_MESSAGE_IPO* pstAns = Out(pst)) {
    pstAns->stJob.ulLen = 12;
    pstAns->unData.stIpoStatusRet = {static_cast<UNS16>(slStatus), 0};
  }
  return MODUL_STEP_DONE;
}

SGN16 IpoSetVariant(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  // Only the low byte counts: 257 (0x0101) selects variant 1.
  const UNS08 ubVariant = static_cast<UNS08>(In(pst)->unData.stIpoVariant.uwVariant & 0xFF);
  // Every value but 1 and 2 selects variant 0.
  UNS16 uwVariant = EN_IPO_VARIANT_1MS_J;
  if (ubVariant == EN_IPO_VARIANT_5MS_J || ubVariant == EN_IPO_VARIANT_1MS_A) uwVariant = ubVariant;
  // The old generator is disabled while hCurrIpo still points to it; the new one is enabled after
  // the switch is complete.
  if (m.hCurrIpo != nullptr) m.hCurrIpo->Do->Disable(m.hCurrIpo);
  ST_IPO_SYNC& r = stApi.stIpoSync;
  r.boIpoSync = 0;
  r.pslFifoIn = r.pslFifoOut = &r.slIpoPosition[0];
  // A held stop position belongs to the mode being left and must not feed the next one.
  boHoldStop = 0;
  if (uwVariant == EN_IPO_VARIANT_1MS_A) {
    uwIpoTimeslot = 1;
    // The acceleration variant leaves the ring collapsed on its first entry; the jerk variants set
    // the sync point at entry 3 and the end at entry 10.
    r.pslFifoSync = r.pslFifoEnd = &r.slIpoPosition[0];
    pfSelectIpoIntegration = PosIpo_DoActionA;
    m.puwIpoPhase = &uwDummyPhase;
    m.hCurrIpo = &m.stIntRampIpo.Ipo;
  } else {
    uwIpoTimeslot = uwVariant == EN_IPO_VARIANT_5MS_J ? 5 : 1;
    r.pslFifoSync = &r.slIpoPosition[3];
    r.pslFifoEnd = &r.slIpoPosition[10];
    // Goes with the time slot: 50 for the 5 ms slot, 10 for the 1 ms slot. Both have to change
    // together.
    m.stJerkIpo.stJerkIpoInst.uiCycleReduced = uwVariant == EN_IPO_VARIANT_5MS_J ? 50 : 10;
    pfSelectIpoIntegration = PosIpo_DoActionJ;
    m.puwIpoPhase = &m.stJerkIpo.stJerkIpoInst.uiIpoPhase;
    m.hCurrIpo = &m.stJerkIpo.Ipo;
  }
  m.uwVariant = uwVariant;
  m.hCurrIpo->Do->Enable(m.hCurrIpo);
  QDX_FreeMessage(&pst->pstMessageIn);
  return MODUL_STEP_DONE;
}

// Resolution for the unit conversion in the generators. An external encoder is scaled by the gear
// in integers: 4096 × 3 / 2 gives 6144, and 1000 × 1 / 3 gives 333.
UNS32 EncRes(const ST_IPO_MODUL& m) {
  if (!m.boExtEnc) return m.ulMotEncRes;
  // S-0-0121 is at least 1 in the database; before its first Update it is 0 here.
  const UNS32 ulGearIn = m.ulGearIn != 0 ? m.ulGearIn : 1;
  return m.ulExtEncRes * m.ulGearOut / ulGearIn;
}

SGN16 Update(ST_MODUL_DATA* pst) {
  ST_IPO_MODUL& m = M(pst);
  const auto* pstUpd = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst->pstMessageIn);
  // The skeleton runs Update only with its message.
  const UNS32 ulNr = pstUpd->stUpdate.unParameterNr;  // NOLINT(clang-analyzer-core.NullDereference)
  const UN_UPDATE_DATUM v = pstUpd->stUpdate.unData;
  QDX_FreeMessage(&pst->pstMessageIn);
  // Cleared by the parameters that do not affect the encoder. All others lead to a fresh ulEncRes
  // at the end, so the order in which resolution, gear and encoder choice arrive does not matter.
  bool boEnc = true;
  switch (ulNr) {
    case IdS(82):
      m.stProtZone.uwCommonTorqueLimitPos = v.uwData[0];
      boEnc = false;
      break;
    case IdS(83):
      m.stProtZone.swCommonTorqueLimitNeg = v.swData[0];
      boEnc = false;
      break;
    // Percent to 1/256: only the low 16 bits of the product count (100 % gives 256).
    case IdS(296):
      // 50 gives 12800 / 100 = 128. From 256 on the product no longer fits: 300 gives 76800, cut
      // to 11264, and so 112.
      m.uwVelFeedForwardGain = static_cast<UNS16>(static_cast<UNS16>(v.ulData * 256u) / 100);
      boEnc = false;
      break;
    case IdS(348):
      m.uwAccelFeedForwardGain = static_cast<UNS16>(static_cast<UNS16>(v.ulData * 256u) / 100);
      boEnc = false;
      break;
    case IdS(116): m.ulMotEncRes = v.ulData; break;
    case IdS(117): m.ulExtEncRes = v.ulData; break;
    case IdS(121): m.ulGearIn = v.ulData; break;
    case IdS(122): m.ulGearOut = v.ulData; break;
    case IdP(32): m.boExtEnc = (v.ulData & 0x4000u) != 0; break;
    case IdP(185): m.boExtEnc = (v.uwData[0] & 0xF000u) != 0; break;
    default:
      if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = MODUL_ERROR;
      return MODUL_STEP_ERROR;
  }
  if (boEnc) m.ulEncRes = EncRes(m);
  return MODUL_STEP_DONE;
}

// Counts each request and its result for the report.
template <SGN16 (*Job)(ST_MODUL_DATA*)>
SGN16 Counted(ST_MODUL_DATA* pst) {
  ST_IPO_COUNTERS& c = M(pst).stCounters;
  // The number is noted on the first call, as the job frees its request and the later calls of
  // Init carry answers from other modules.
  if (pst->uwZustand1 == 0 && pst->pstMessageIn != nullptr) c.swRunJob = pst->pstMessageIn->stJob.swJob;
  const SGN16 swStep = Job(pst);
  // Busy steps are not counted, so Init with its several calls counts as one job. A failure
  // without an answer message is recorded as -1.
  if (swStep != MODUL_STEP_BUSY) {
    c.ulJobs++;
    c.swLastJob = c.swRunJob;
    c.swLastResult =
        swStep == MODUL_STEP_DONE ? 0 : (pst->pstMessageOut != nullptr ? pst->pstMessageOut->stJob.swAttribut : -1);
  }
  return swStep;
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_UPDATE, Counted<Update>},           {MODUL_INIT, Counted<Init>},
    {IPO_SET_CONTROL, Counted<IpoControl>},    {IPO_GET_STATUS, Counted<IpoStatus>},
    {IPO_SET_VARIANT, Counted<IpoSetVariant>},
};
constexpr ST_MODUL_DEF stDef = {
    "Ipo", sizeof(ST_MESSAGE_IPO), nullptr, 0, astJobs, sizeof astJobs / sizeof astJobs[0], FirstCall, nullptr};

// ---- steps ----

// Sends the generator's status to the subscriber when it changed; without
// message memory it tries again at the next step.
void iCheckIpoStatus(ST_IPO_MODUL& m) {
  if (m.pvClient == 0 || m.hCurrIpo == nullptr) return;
  const UNS16 uwStatus = static_cast<UNS16>(CurrentStatus(m));
  // uwActStatus is shared with IpoStatus, which stores the status it has just answered, so the
  // subscriber is not told the same status twice.
  if (uwStatus == m.uwActStatus) return;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_IPO*>(QDX_MemAlloc(sizeof(ST_MESSAGE_IPO), &ubErr));
  if (pstMsg == nullptr) return;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_IPO));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), IPO_MODUL_NR, m.pvClient, m.uwClientInstance, 12,
                  IPO_GET_STATUS, 0);
  pstMsg->unData.stIpoStatusRet = {uwStatus, 0};
  QDX_PostMessage(m.pvClient, pstMsg);
  m.uwActStatus = uwStatus;
}

UNS32 CtlState() { return stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.ulState; }

void PosIpo_DoActionJ(ST_IPO_MODUL* pst) {
  ST_IPO_MODUL& m = *pst;
  ST_IPO_HANDLE* h = &m.stJerkIpo.Ipo;
  ST_IPO_IFACE_IO& io = m.stJerkIpo.stJerkIpoIO;
  const bool sv = (*m.pulSpValid & CMD_SWG) != 0;
  io.stIn.boOutOfControl = 0;
  io.stIn.boSetpointValid = sv;
  // Saved first, because Action overwrites the status and the change across this one cycle is
  // needed below.
  const SGN32 slLast = io.stOut.Status;
  // While a move is active or ready the generator goes on from its own last output. Otherwise it
  // starts from the held stop position or, without one, from the reference position.
  const bool boOwn = (slLast & (IPO_STATUS_ACTIVE | IPO_STATUS_READY)) != 0 && sv;
  // A quick-stopped move stands where it stopped: the ring's first entry may
  // hold a position up to nine steps old until the next change of mode.
  io.stIn.slSystemPosition = boOwn ? io.stOut.IsPos : (boHoldStop && sv ? slHoldStop : *m.pslReferencePosVal);
  // The generator runs only when the command is valid and the controller state shows Q_SWG as
  // well. Until then the output follows the reference position, so the move starts from there
  // without a jump.
  if (sv && (CtlState() & Q_SWG)) {
    h->Do->Action(h);
    // Active before and disabled after the same cycle marks the quick stop; the position reached
    // is kept until the generator reports another status or the setpoint becomes invalid.
    if ((slLast & IPO_STATUS_ACTIVE) && io.stOut.Status == IPO_STATUS_DISABLED) {
      boHoldStop = 1;
      slHoldStop = io.stOut.IsPos;
    } else if (io.stOut.Status != IPO_STATUS_DISABLED) {
      boHoldStop = 0;
    }
  } else {
    io.stOut.IsPos = *m.pslReferencePosVal;
    boHoldStop = 0;
  }
  QDX_SetIpoSetpoint(io.stOut.IsPos, io.stOut.IsPosOld, uwIpoTimeslot);
  // Only after the setpoint call, which needs the old and the new position side by side.
  io.stOut.IsPosOld = io.stOut.IsPos;
  iCheckIpoStatus(m);
}

void PosIpo_DoActionA(ST_IPO_MODUL* pst) {
  ST_IPO_MODUL& m = *pst;
  ST_IPO_HANDLE* h = &m.stIntRampIpo.Ipo;
  ST_IPO_IFACE_IO& io = m.stIntRampIpo.stIntRampIO;
  const bool sv = (*m.pulSpValid & CMD_SWG) != 0 && (CtlState() & Q_SWG) != 0;
  ST_PROT_ZONE_PARAMS& z = m.stProtZone;
  ST_SOLLIST& si = stApi.stSollIst;
  const SGN32 x = si.slXact;
  // Both borders lie outside the zone, and equal borders switch it off. The torque limits are
  // written in every step, even without a valid setpoint.
  if (z.slProtZoneLeftBorder < z.slProtZoneRightBorder && z.slProtZoneLeftBorder < x && x < z.slProtZoneRightBorder) {
    z.boInProtZoneStatus = 1;
    si.swTorqLimPos = static_cast<SGN16>(z.uwProtZoneTorqueLimitPos);
    si.swTorqLimNeg = static_cast<SGN16>(-static_cast<SGN32>(z.uwProtZoneTorqueLimitNeg));
  } else {
    z.boInProtZoneStatus = 0;
    si.swTorqLimPos = static_cast<SGN16>(z.uwCommonTorqueLimitPos);
    si.swTorqLimNeg = z.swCommonTorqueLimitNeg;
  }
  // Reported only inside the zone and with this real-time bit set; IntRampAction then pulls a
  // setpoint that has run ahead back to the actual position.
  io.stIn.boOutOfControl = (stApi.uwRealTimeBits & 0x10) ? z.boInProtZoneStatus : 0;
  io.stIn.boSetpointValid = sv;
  io.stIn.slSystemPosition = *m.pslReferencePosVal;
  io.stIn.slActualPosition = x;
  if (sv) {
    const SGN32 slLast = io.stOut.Status;
    h->Do->Action(h);
    // The status before the cycle decides, so the cycle in which the move turns from active to
    // ready still puts out the goal position.
    if (slLast & IPO_STATUS_ACTIVE) {
      QDX_SetIpoSetpoint(io.stOut.IsPos, io.stOut.IsPosOld, 1);
      io.stOut.IsPosOld = io.stOut.IsPos;
      // A gain of 256 stands for 100 %. The shift comes first to keep the product small and costs
      // the low 8 bits: 10000000 >> 8 is 39062, and × 256 gives 9999872.
      si.slNsetAdd = static_cast<SGN32>(m.uwVelFeedForwardGain) * (io.stOut.IsSpeed >> 8);
      si.swTorqAdd = static_cast<SGN16>(static_cast<SGN32>(m.uwAccelFeedForwardGain) * (io.stOut.IsAccel >> 8));
    }
  } else {
    // Keeps the old position on the reference while the generator is idle, so the first difference
    // put out later does not reach back to an earlier move.
    io.stOut.IsPosOld = *m.pslReferencePosVal;
  }
  iCheckIpoStatus(m);
}

}  // namespace

void PosIpo_DoAction1ms(void* pvArg) {
  if (uwIpoTimeslot != 1) return;
  auto* pst = static_cast<ST_IPO_MODUL*>(pvArg);
  // Copies the phase into the record, whose field FirstCall published under 40038. This happens
  // before the integration, so the value shown is the phase the cycle started with.
  pst->uwIpoPhase = *pst->puwIpoPhase;
  pfSelectIpoIntegration(pst);
}

void PosIpo_DoAction5ms(void* pvArg) {
  // The counterpart of the 1 ms function; the time slot lets only one of the two through, so the
  // generator is not advanced twice.
  if (uwIpoTimeslot != 5) return;
  auto* pst = static_cast<ST_IPO_MODUL*>(pvArg);
  pst->uwIpoPhase = *pst->puwIpoPhase;
  pfSelectIpoIntegration(pst);
}

void QDX_Ipo(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stIpo.ModulData, stDef); }

}  // namespace sysfw
