// Formal parameters of the DataBase module: values it serves itself (service
// command, server commands, temporary mode, parameter sets, load defaults,
// checksum, product code, routing, memory monitor, motor data), values of
// the communication variables, and the generic path through the RAM table's
// callbacks, the modules' published values and status bits, and last the
// control processor through the SystemCommand module.
//
// A special read or write that fails (no memory, a refused or foreign
// answer, a refusing callback) answers -12; a busy answer (-1) is repeated.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Secure.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

// Reads and writes the parameters whose value does not simply lie in the RAM table.
// iReadFormalData and iWriteFormalData first try a communication variable, then a switch over the
// identifiers with their own handling, and last the generic path. An access that needs another
// module sends a message, returns 1 and is called again for the answer, with uwZustand2 of the
// client's instance as the step. Long-running commands instead keep a status word that the client
// reads back through the same identifier.
ST_DB2_VERW stDb2Verw;
ST_DTH_GDB stDthGdb;

// Layout of the motor data block: identifier, bytes, and 1 where the value is held in reduced
// 16-bit form. The order is the layout itself, as iDbMotorData finds a value by adding up the
// lengths of the rows before it, and BuildMotorBlock writes the rows in this order. 0xFFFF ends
// the table.
const LIST_DTH_MDB stListMdb[] = {
    {IdP(76), 4, 0},   {IdP(1392), 14, 0}, {IdP(1393), 2, 0}, {IdP(1394), 4, 0}, {IdS(100), 2, 0},  {IdS(101), 2, 0},
    {IdS(102), 2, 0},  {IdS(104), 2, 0},   {IdS(109), 2, 1},  {IdS(111), 2, 1},  {IdP(0), 2, 0},    {IdP(1), 2, 1},
    {IdP(2), 2, 1},    {IdP(3), 2, 0},     {IdP(4), 2, 1},    {IdP(6), 2, 0},    {IdP(7), 2, 0},    {IdP(8), 2, 0},
    {IdP(185), 2, 0},  {IdP(1277), 2, 0},  {IdP(1278), 2, 0}, {IdP(1282), 2, 0}, {IdP(1284), 2, 0}, {IdP(1328), 2, 1},
    {IdP(1380), 2, 0}, {IdP(1381), 2, 0},  {IdP(1383), 2, 0}, {IdP(1384), 2, 0}, {IdP(1396), 2, 0}, {IdP(1397), 2, 0},
    {IdP(1398), 2, 0}, {IdP(1399), 2, 0},  {IdP(1400), 2, 0}, {IdP(1385), 2, 1}, {IdP(1409), 2, 0}, {IdP(1410), 2, 0},
    {IdP(1411), 2, 0}, {IdP(1412), 2, 0},  {0xFFFF, 0, 0},
};

namespace {

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

// The code that arms the one-time write-protection exception (a setting of
// the build; in every variant's code list).
constexpr UNS16 SERVICE_WRITE_PROTECT_ONCE = 47213;
constexpr UNS16 SERVICE_READ_MDB = 32;
constexpr UNS16 SERVICE_WRITE_MDB = 7095;

// Service codes accepted per hardware, each list closed by 0. InList stops at the 0, so code 0
// itself is not accepted.
constexpr UNS16 uwServiceKommandos_N74[] = {48, 49, SERVICE_WRITE_PROTECT_ONCE, 3431, 32486, 57599, 0};
constexpr UNS16 uwServiceKommandos_N74B[] = {48,   49,    60837, 60838, SERVICE_WRITE_PROTECT_ONCE,
                                             3431, 32486, 57599, 4096,  0};
constexpr UNS16 uwServiceKommandos_N75[] = {1,
                                            16,
                                            18,
                                            19,
                                            20,
                                            32,
                                            33,
                                            48,
                                            49,
                                            82,
                                            83,
                                            7095,
                                            60834,
                                            60835,
                                            60837,
                                            60838,
                                            60841,
                                            60845,
                                            SERVICE_WRITE_PROTECT_ONCE,
                                            3431,
                                            32486,
                                            57599,
                                            4096,
                                            0};
constexpr UNS16 uwServiceKommandos_N76[] = {1,
                                            16,
                                            18,
                                            19,
                                            20,
                                            32,
                                            33,
                                            48,
                                            49,
                                            82,
                                            83,
                                            7095,
                                            60834,
                                            60835,
                                            60837,
                                            60838,
                                            60841,
                                            60845,
                                            SERVICE_WRITE_PROTECT_ONCE,
                                            3431,
                                            32486,
                                            57599,
                                            4096,
                                            8192,
                                            0};

const UNS16* ServiceCodes() {
  // The hardware codes do not follow the order of the lists: 3 belongs to N74B. An unknown code
  // gives a null pointer, which InList treats as an empty list, so every service code is refused.
  switch (stApi.uwHardwareCode) {
    case 0: return uwServiceKommandos_N74;
    case 1: return uwServiceKommandos_N75;
    case 2: return uwServiceKommandos_N76;
    case 3: return uwServiceKommandos_N74B;
    default: return nullptr;
  }
}

bool InList(const UNS16* puwList, UNS16 uwCode) {
  for (; puwList != nullptr && *puwList != 0; ++puwList) {
    if (*puwList == uwCode) return true;
  }
  return false;
}

// Low byte first and read byte by byte, so p needs no alignment: 0x0E, 0x00 gives 14.
UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }

// The answer the instance waits for: its attribute, or a failure code when
// another module sent it. Busy answers give MODUL_BESETZT.
bool Answer(ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswResult) {
  // The message is still held after this; the caller has to release it with DthFreeIn before it
  // sends again.
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(pstFrom);
  if (pst == nullptr) return false;
  *pswResult = pst->stJob.swAttribut;
  return true;
}

// ---- SystemCommand: parameters of the control processor ----

ST_MESSAGE_DEFAULT* SysRequest(SGN16 swJob, UNS32 ulLen) {
  return DthNewRequest(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, ulLen, swJob);
}
ST_DTH_SYS_PAYLOAD* SysPayload(ST_MESSAGE_DEFAULT* pst) {
  return reinterpret_cast<ST_DTH_SYS_PAYLOAD*>(DthPayload(pst));
}

// Sends job 4 (read) or 5 (write) for the identifier: false without memory.
bool SendSysParameter(bool boWrite, SGN32 slValue) {
  ST_DB_AUFTRAG& a = Auftrag();
  // Lengths count 8 bytes of job words and 4 for the identifier and uwTemp, which makes 12; a
  // write adds the 4-byte value and comes to 16.
  ST_MESSAGE_DEFAULT* pst = SysRequest(boWrite ? SYS_WRITE_PARAMETER : SYS_READ_PARAMETER, boWrite ? 16 : 12);
  if (pst == nullptr) return false;
  ST_DTH_SYS_PAYLOAD* p = SysPayload(pst);
  p->uwParameterNr = static_cast<UNS16>(a.unParameterNr.ulIdNr);
  p->uwTemp = 0;
  p->unData.slData = slValue;
  return DthSend(stDth.pstSysEntry, pst);
}

// ---- generic path ----

// Where a formal parameter's value lives: RAM entry, published variable,
// published status bit, or the control processor.
UNS16 GenericWrite() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const SGN32 v = a.unData.slData;
  // The places are tried in a fixed order and the first that knows the identifier takes the value.
  // Only the control processor needs a second call; the other places finish here and leave the
  // step at 0.
  if (in.uwZustand2 == 0) {
    const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
    if (k != DTH_NOT_FOUND) {
      ST_DTH_DATASET& d = stDthPar.stParBlk[k];
      // A registered write function replaces the store: slData stays untouched, and keeping the
      // value is the module's business.
      if (d.pfWrFunc != nullptr) {
        UN_DTH_DATUM unV;
        unV.slData = v;
        return d.pfWrFunc(&a.unParameterNr, a.uwParameterSatz, &unV) == 0 ? 0 : DTH_ACC_FAILED;
      }
      d.slData[0] = v;
      return 0;
    }
    if (ST_MODUL_PARA* p = DthFindPublished(0, a.unParameterNr)) {
      if (p->uwTyp == 1)
        *static_cast<UNS16*>(p->pvAdresse) = static_cast<UNS16>(v);
      else
        *static_cast<SGN32*>(p->pvAdresse) = v;
      return 0;
    }
    if (ST_MODUL_MESSAGE* m = DthFindPublishedBit(0, a.unParameterNr.ulIdNr)) {
      // ulBitNr is a mask, not a bit position. With mask 0x0004 a word 0x0011 becomes 0x0015 for
      // any value other than 0, and 0 turns it back into 0x0011; the neighbouring bits stay.
      if (m->uwLen == 1) {
        auto* puw = static_cast<UNS16*>(m->pvAdresse);
        *puw = static_cast<UNS16>(v != 0 ? (*puw | m->ulBitNr) : (*puw & ~m->ulBitNr));
      } else {
        auto* pul = static_cast<UNS32*>(m->pvAdresse);
        *pul = v != 0 ? (*pul | m->ulBitNr) : (*pul & ~m->ulBitNr);
      }
      return 0;
    }
    if (!SendSysParameter(true, v)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  SGN16 r = 0;
  if (!Answer(stDth.pstSysEntry, &r)) return DTH_ACC_FAILED;
  DthFreeIn();
  // A busy answer sends the same write again and keeps the step at 1, so the next call again waits
  // for an answer.
  if (r == MODUL_BESETZT) return SendSysParameter(true, v) ? 1 : DTH_ACC_FAILED;
  return r >= 0 ? 0 : DTH_ACC_FAILED;
}

// Formal parameters that no module of this system holds and the control
// processor does not have: the catalogue gives them for the kind of drive,
// and the bus option, when it runs, publishes those of the bus (they are
// found first then). A read answers the description's default.
constexpr UNS32 aulHeldByNone[] = {
    IdS(6),   IdS(7),   IdS(11),  IdS(12),  IdS(13),  IdS(28),  IdS(29),  IdS(89),  IdS(96),  IdS(97),  IdS(98),
    IdS(99),  IdS(108), IdS(129), IdS(134), IdS(135), IdS(144), IdS(148), IdS(149), IdS(170), IdS(181), IdS(182),
    IdS(185), IdS(186), IdS(191), IdS(193), IdS(216), IdS(258), IdS(259), IdS(260), IdS(263), IdS(264), IdS(305),
    IdS(307), IdS(359), IdS(430), IdS(437), IdS(447), IdP(53),  IdP(114), IdP(170), IdP(173), IdP(228), IdP(1493)};

bool HeldByNone(UNS32 ulIdNr) {
  for (const UNS32 ul : aulHeldByNone)
    if (ul == ulIdNr) return true;
  return false;
}

SGN32 DescriptionDefault(UNS32 ulIdNr) {
  // An identifier the catalogue does not know gives 0.
  const UNS16 i = DthGetParameterIndex(ulIdNr);
  if (i == DTH_NOT_FOUND) return 0;
  const NORMBLK& nb = DthNb(i);
  const SGN32 sl = nb.u_dat.sl_datum;
  // A 2-byte value in the low half, the high half 0.
  return nb.sl_attribut.b_laenge() == LAENGE_2 ? static_cast<SGN32>(sl & 0xFFFF) : sl;
}

UNS16 GenericRead() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand2 == 0) {
    // Zeroed first because a read function or a 16-bit source may fill only part of the value.
    a.punData->ulData = 0;
    const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
    if (k != DTH_NOT_FOUND) {
      ST_DTH_DATASET& d = stDthPar.stParBlk[k];
      if (d.pfRdFunc != nullptr) {
        if (d.pfRdFunc(&a.unParameterNr, a.uwParameterSatz, a.punData) != 0) return DTH_ACC_FAILED;
      } else {
        a.punData->slData = d.slData[0];
      }
      return 0;
    }
    if (const ST_MODUL_PARA* p = DthFindPublished(0, a.unParameterNr)) {
      if (p->uwTyp == 1)
        a.punData->ulData = *static_cast<const UNS16*>(p->pvAdresse);
      else
        a.punData->slData = *static_cast<const SGN32*>(p->pvAdresse);
      return 0;
    }
    if (const ST_MODUL_MESSAGE* m = DthFindPublishedBit(0, a.unParameterNr.ulIdNr)) {
      const UNS32 w =
          m->uwLen == 1 ? *static_cast<const UNS16*>(m->pvAdresse) : *static_cast<const UNS32*>(m->pvAdresse);
      // The answer is 0 or 1 whatever the position of the bit in the word.
      a.punData->ulData = (w & m->ulBitNr) != 0 ? 1u : 0u;
      return 0;
    }
    // Asked only after the published values, so a running option that publishes the identifier
    // wins over the default, and before the request to the control processor, which does not know
    // it.
    if (HeldByNone(a.unParameterNr.ulIdNr)) {
      a.punData->slData = DescriptionDefault(a.unParameterNr.ulIdNr);
      return 0;
    }
    if (!SendSysParameter(false, 0)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  // Value and attribute must be taken out before DthFreeIn releases the message.
  const SGN32 v = SysPayload(pst)->unData.slData;
  DthFreeIn();
  if (r == MODUL_BESETZT) return SendSysParameter(false, 0) ? 1 : DTH_ACC_FAILED;
  if (r < 0) return DTH_ACC_FAILED;
  a.punData->slData = v;
  return 0;
}

// ---- DataBaseServer relays ----

UNS16* ServerStatus(UNS32 ulIdNr) {
  // Both callers with other identifiers excluded by their switch labels use the pointer unchecked,
  // so an identifier added there needs its status word here.
  switch (ulIdNr) {
    case IdP(136): return &stDb2Verw.uwZustandRf;
    case IdP(145): return &stDb2Verw.uwZustandErrReset;
    case IdP(962): return &stDb2Verw.uwZustandSysStart;
    case IdP(964): return &stDb2Verw.uwZustandSysReset;
    default: return nullptr;
  }
}

// A bare job to the DataBaseServer, no answer wanted; the status word shows
// its progress. A request while the status word is 7 sends nothing.
void ServerRequest(UNS16* puwStatus, SGN16 swJob) {
  if (*puwStatus == DTH_URLADEN_RUNNING) return;
  *puwStatus = DTH_URLADEN_RUNNING;
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, swJob);
  if (pst == nullptr) {
    *puwStatus = DTH_URLADEN_ERROR;
    return;
  }
  // No answer is requested, so the client's instance does not wait; the outcome shows only in the
  // status word.
  pst->stJob.swAttribut = MODUL_NO_ANSWER;
  if (!DthSend(stDth.pstServerEntry, pst)) *puwStatus = DTH_URLADEN_ERROR;
}

void WriteServerCommand(UNS32 ulIdNr, SGN32 v) {
  UNS16* puw = ServerStatus(ulIdNr);
  // P-0-0136 knows two commands, 1 for on and 0 for off. For the other three, 1 starts the job and
  // 0 only clears the status word. Other values have no effect, and the write is answered with
  // success in each case.
  if (ulIdNr == IdP(136)) {
    if (v == 1)
      ServerRequest(puw, DTH2_RF_ON);
    else if (v == 0)
      ServerRequest(puw, DTH2_RF_OFF);
    return;
  }
  if (v == 0) {
    *puw = 0;
    return;
  }
  if (v != 1) return;
  const SGN16 swJob = ulIdNr == IdP(145)   ? DTH2_ERROR_RESET
                      : ulIdNr == IdP(962) ? DTH2_SYSTEM_START
                                           : DTH2_SYSTEM_RESET;
  ServerRequest(puw, swJob);
}

// ---- load defaults (S-0-0262) ----

UNS16 WriteLoadDefaults(SGN32 v) {
  // 0 puts the status back to idle, but not while loading runs. Only 1 and 3 start the loading;
  // other values are accepted without effect.
  if (v == 0) {
    if (stDbUrladen.uwZustand != DTH_URLADEN_RUNNING) stDbUrladen.uwZustand = DTH_URLADEN_IDLE;
    return 0;
  }
  if (v != 1 && v != 3) return 0;
  if (stDbUrladen.uwZustand == DTH_URLADEN_RUNNING) return DTH_ACC_FAILED;
  // The record of the last run is cleared only after the running check above, otherwise a second
  // start would wipe the progress of the first.
  stDbUrladen = ST_DB_URLADEN{};
  boDbUrladenAtStart = 0;
  ST_MESSAGE_DEFAULT* pst =
      DthNewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, DTH2_INIT_DATABASE);
  if (pst == nullptr) {
    stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
    return DTH_ACC_FAILED;
  }
  pst->stJob.swAttribut = MODUL_NO_ANSWER;
  // Set before the send, so that a second start is refused from now on; a failed send replaces it
  // with the error state.
  stDbUrladen.uwZustand = DTH_URLADEN_RUNNING;
  if (!DthSend(stDth.pstServerEntry, pst)) {
    stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
    return DTH_ACC_FAILED;
  }
  return 0;
}

// ---- routing address (P-0-0176) ----

ST_DTH_ROUTING_CLIENT* RoutingEntry(UNS32 ulClient, UNS16 uwInstance) {
  for (ST_DTH_ROUTING_CLIENT& c : stDth.stDthRouting.stClient) {
    // A client is told apart by module and instance, so two instances of one module have separate
    // addresses. Free slots have a null module and are skipped.
    if (c.pvClientModul != nullptr && QDX_BoxToClient(c.pvClientModul) == ulClient &&
        c.uwClientInstance == uwInstance) {
      return &c;
    }
  }
  return nullptr;
}

void WriteRouting(UNS16 uwSet, SGN32 v) {
  ST_DTH_ROUTING& r = stDth.stDthRouting;
  const UNS32 ulClient = Inst().ulClientModul;
  const UNS16 uwInstance = stDth.stModulInstance[Inst().uwIndex].uwClientInstance;
  const UNS16 uwAddr = static_cast<UNS16>(v & 0xFF);
  // The trace keeps the last ten writes as a ring, index 9 being followed by 0. It is filled
  // before the checks, so it also shows writes that are refused below.
  r.stDthRoutingTrace[r.uwTraceIdx] = {ulClient, uwSet, uwAddr};
  r.uwTraceIdx = static_cast<UNS16>((r.uwTraceIdx + 1) % 10);
  if (r.uwAdrIdx == 0) r.uwAdrIdx = DthRamIndex(IdP(1255));
  ST_DTH_ROUTING_CLIENT* c = RoutingEntry(ulClient, uwInstance);
  if (c == nullptr) {
    // A new entry needs set 0 or 1 and fewer than nine entries in use; otherwise the write has no
    // effect, though the client gets no error. Set 1 creates the entry with boLong set.
    if (uwSet > 1 || r.uwCnt >= 9) return;  // refused
    for (ST_DTH_ROUTING_CLIENT& f : r.stClient) {
      if (f.pvClientModul == nullptr) {
        f = {uwSet == 1, QDX_ClientToBox(ulClient), uwInstance, uwAddr};
        ++r.uwCnt;
        return;
      }
    }
    return;
  }
  // An entry without boLong follows each new address, and set 1 with a new address turns it into a
  // long one. Repeating its own address with set 2 releases it.
  if (!c->boLong) {
    if (c->uwAddress != uwAddr) {
      c->uwAddress = uwAddr;
      if (uwSet == 1) c->boLong = 1;
    } else if (uwSet == 2) {
      *c = ST_DTH_ROUTING_CLIENT{};
      --r.uwCnt;
    }
    return;
  }
  // A long entry is fixed: with address 5 held, writing 7 changes nothing with any set, and only
  // set 2 with address 5 releases it.
  if (uwSet == 2 && c->uwAddress == uwAddr) {
    *c = ST_DTH_ROUTING_CLIENT{};
    --r.uwCnt;
  }
}

UNS16 ReadRouting() {
  const ST_DTH_ROUTING_CLIENT* c =
      RoutingEntry(Inst().ulClientModul, stDth.stModulInstance[Inst().uwIndex].uwClientInstance);
  // A client without an entry reads address 0.
  return c != nullptr ? c->uwAddress : 0;
}

// ---- the safety card (P-0-0432) ----

constexpr SGN16 SAFE_READ_PARA = 4;
constexpr SGN16 SAFE_WRITE_PARA = 5;

bool SendSafe(bool boWrite, SGN32 v) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSafeEntry, sizeof(ST_MESSAGE_DTH), boWrite ? 16 : 12,
                                          boWrite ? SAFE_WRITE_PARA : SAFE_READ_PARA);
  if (pst == nullptr) return false;
  auto* puw = reinterpret_cast<UNS16*>(DthPayload(pst));
  puw[0] = a.uwParameterSatz == 0 ? 3 : 4;  // processor P3 for set 0, P4 for set 1
  puw[1] = 0;
  puw[2] = static_cast<UNS16>(a.unParameterNr.ulIdNr);
  puw[3] = 0;
  // The value lies at byte 8 of the payload, behind the four words; SafeAccess takes it from the
  // same place in the answer.
  std::memcpy(puw + 4, &v, 4);
  return DthSend(stDth.pstSafeEntry, pst);
}

UNS16 SafeAccess(bool boWrite) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  if (!boWrite) a.punData->ulData = 0;
  // Without the module, or with another set: no effect.
  if (stDth.pstSafeEntry == nullptr || a.uwParameterSatz > 1) return 0;
  if (in.uwZustand2 == 0) {
    if (!SendSafe(boWrite, a.unData.slData)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSafeEntry);
  if (pst == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  SGN32 v = 0;
  // Copied before DthFreeIn, and used only when the attribute below shows success.
  std::memcpy(&v, DthPayload(pst) + 8, 4);
  DthFreeIn();
  if (r == MODUL_BESETZT) return SendSafe(boWrite, a.unData.slData) ? 1 : DTH_ACC_FAILED;
  if (r < 0) return DTH_ACC_FAILED;
  if (!boWrite) a.punData->slData = v;
  return 0;
}

// ---- GeraeteSeep: operating hours ----

UNS16 ReadOperatingHours() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand2 == 0) {
    ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSeepEntry, GSEEP_MESSAGE_BYTES, 8, GSEEP_BETRIEBSSTUNDEN);
    if (pst == nullptr || !DthSend(stDth.pstSeepEntry, pst)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSeepEntry);
  if (pst == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  UNS32 ul = 0;
  std::memcpy(&ul, DthPayload(pst), 4);
  DthFreeIn();
  if (r == MODUL_BESETZT) {
    // Back at step 0 the nested call just sends a new request and returns, so a busy answer nests
    // one level at most.
    in.uwZustand2 = 0;
    return ReadOperatingHours();
  }
  if (r < 0) return DTH_ACC_FAILED;
  a.punData->ulData = ul;
  return 0;
}

// ---- parameter checksum (S-0-0326) ----

// The backup list's identifiers (writable stored parameters), sorted.
UNS16 BackupIds(UNS16* puwIds, UNS16 uwMax) {
  const LISTE_2B& l = *stDth.pstParameterListe;
  UNS16 n = 0;
  for (UNS32 i = 0; i < DthParameterCount(l) && n < uwMax; ++i) {
    const NORMBLK& nb = stDth.pstNormBlk[i];
    const UNS32 t = nb.st_manag.b_idtyp();
    // Only writable RAM scalars and RAM lists count, so a read-only or formal parameter does not
    // influence the checksum.
    if (nb.st_manag.b_schreiben() && (t == IDTYP_RAM || t == IDTYP_RAM_LISTE)) puwIds[n++] = l.uw_listele[i];
  }
  // The checksum depends on the sequence of the bytes; sorting makes it independent of the order
  // of the catalogue.
  QDX_Sort16(puwIds, n);
  return n;
}

UNS16 ParameterChecksum() {
  // Static to keep the large list off the stack. It is filled anew by each call, so two calls must
  // not overlap.
  static UNS16 uwIds[DTH_MAX_LIST_ELEMENTS];
  const UNS16 n = BackupIds(uwIds, DTH_MAX_LIST_ELEMENTS);
  UNS16 crc = 0;
  for (UNS16 j = 0; j < n; ++j) {
    const UNS32 id = DthIdFromListWord(uwIds[j]);
    const UNS16 k = DthRamIndex(id);
    // One identifier without a RAM entry makes the whole result 0, not a checksum over the rest.
    if (k == DTH_NOT_FOUND) return 0;
    const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    const NORMBLK& nb = stDth.pstNormBlk[d.uwNormBlkIdx];
    const UNS32 sets = DthSetCount(nb);
    const UNS32 len = nb.sl_attribut.b_laenge();
    for (UNS32 s = 0; s < sets; ++s) {
      // Scalars enter with their exact width, so a 2-byte parameter adds only its low half in
      // memory; other lengths are lists and are taken from pvListe, where a set without a list
      // adds nothing.
      if (len >= LAENGE_2 && len <= LAENGE_8) {
        const UNS32 bytes = len == LAENGE_2 ? 2u : len == LAENGE_4 ? 4u : 8u;
        QDX_Checksum(reinterpret_cast<const UNS08*>(&d.slData[s]), bytes, &crc);
      } else if (d.pvListe[s] != nullptr) {
        const auto* pub = static_cast<const UNS08*>(d.pvListe[s]);
        UNS16 cur = Rd16(pub);
        const UNS16 mx = DthListMaxLen(id);
        // The list starts with its current length in bytes, head included. A length below 4 or
        // above the maximum counts as an empty list, so only the 4-byte head enters the checksum.
        if (cur < 4 || cur > mx) cur = 4;
        QDX_Checksum(pub, cur, &crc);
      }
    }
  }
  return crc;
}

// ---- DC-link voltage (P-0-0068) ----

bool ReadDcVoltage(UNS32* pulValue) {
  const SGN32* p133 = DthRamValue(IdP(133), 0);
  if (p133 == nullptr) {
    *pulValue = 0;
    return true;
  }
  // Bit 15 of P-0-0133 selects the calculated value. When it is clear, false sends the caller to
  // the generic read.
  if (!(static_cast<UNS32>(*p133) & 0x8000u)) return false;
  // Scaled by 2.7215 with an offset of 2048: a reading of 1000 gives 2721 + 2048 = 4769, and
  // without the status structure the result is 2048. The product fits 32 bits even for 65535.
  const UNS32 u = pstSC1Stat != nullptr ? pstSC1Stat->uwDcVoltage : 0;
  *pulValue = static_cast<UNS16>(u * 27215u / 10000u + 2048u);
  return true;
}

// ---- service command (P-0-0075) ----

// The text of P-0-1392 padded with blanks to its maximum, and the words of
// the motor data block behind the list head; false when a row has no value.
bool BuildMotorBlock(const UNS08* pub1392, UNS16 uwKey, UNS16* puwList, UNS16* puwWords) {
  // Words 0 to 4 are the head, and all rows after the first need 44 words, which fills 49 exactly.
  // With key 0xA105 the limit of 45 cuts off the last four rows, P-0-1409 to P-0-1412, of one word
  // each.
  const UNS16 uwLimit = uwKey == 0xA105 ? 45 : 49;
  UNS16 w = 5;
  // The first row, P-0-0076, is skipped: its four bytes are words 3 and 4, which are filled at the
  // end with 0 and the sum.
  for (const LIST_DTH_MDB* r = &stListMdb[1]; r->uwIdNr != 0xFFFF && w < uwLimit; ++r) {
    UNS08 ub[16] = {};
    if (r->uwIdNr == IdP(1392)) {
      std::memcpy(ub, pub1392, 14);
      UNS16 cur = Rd16(ub);
      // The text has a 4-byte head, so a length of 9 means five characters and bytes 9 to 13
      // become blanks. An invalid length is taken as an empty text and gives ten blanks.
      // Afterwards the head always states the full 14 bytes.
      if (cur < 4 || cur > 14) cur = 4;
      for (UNS16 c = cur; c < 14; ++c) ub[c] = ' ';
      ub[0] = 14;
      ub[1] = 0;
      ub[2] = 14;
      ub[3] = 0;
    } else {
      const UNS16 k = DthRamIndex(r->uwIdNr);
      if (k == DTH_NOT_FOUND) return false;
      SGN32 v = stDthPar.stParBlk[k].slData[0];
      if (r->uwTyp == 1) v = DthReduceMdbData(static_cast<UNS32>(v));
      std::memcpy(ub, &v, 4);
    }
    const UNS16 uwRowWords = static_cast<UNS16>((r->uwDataLen + 1) / 2);
    for (UNS16 i = 0; i < uwRowWords && w < uwLimit; ++i) puwList[w++] = Rd16(ub + 2 * i);
  }
  UNS16 sum = 0;
  // The sum runs over the data words only, without the head, and wraps at 16 bits. It must be
  // formed after all rows are in place.
  for (UNS16 i = 5; i < w; ++i) sum = static_cast<UNS16>(sum + puwList[i]);
  // Both length words count bytes and include the head, so a full block of 49 words gives 98.
  puwList[0] = static_cast<UNS16>(2 * w);
  puwList[1] = static_cast<UNS16>(2 * w);
  puwList[2] = uwKey;
  puwList[3] = 0;
  puwList[4] = sum;
  *puwWords = w;
  return true;
}

constexpr UNS16 MDB_LIST_WORDS = 49;
constexpr UNS32 MDB_MESSAGE_BYTES = sizeof(ST_MESSAGE_DEFAULT) + 4 + 2 * MDB_LIST_WORDS;

// Code 07095: the motor data block from the RAM values into the encoder
// memory, as list P-0-0073 of the control processor (steps in uwZustandService).
void WriteMotorBlock() {
  // Steps in uwZustandService: 0 requests the part number from the EEPROM, 1 takes it and builds
  // the block, 2 sends the list, 3 waits for its answer. Step 2 does not wait: steps 1 and 3 set
  // it and fall through to the send in the same call.
  ST_DTH_INSTANCE& in = Inst();
  ST_DTH_SERVICE& s = stDth.stDthService;
  auto fail = [&s, &in] {
    s.uwStatus = DTH_URLADEN_ERROR;
    in.uwZustandService = 0;
  };
  if (in.uwZustandService == 1) {
    // The stored part number.
    ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
    if (pst == nullptr) return fail();
    const SGN16 r = pst->stJob.swAttribut;
    if (r == MODUL_BESETZT) {
      DthFreeIn();
      // A busy EEPROM starts over; the nested call runs step 0, which sends the read again and
      // returns.
      in.uwZustandService = 0;
      return WriteMotorBlock();
    }
    if (r < 0) {
      DthFreeIn();
      return fail();
    }
    // The key depends on the encoder and its memory: encoder 1 with up to 128 gives 0xA105, with
    // more 0xA106, and encoders 2 and 3 give 0xA106. For another encoder it stays 0 and the
    // command fails.
    UNS16 uwKey = 0;
    if (stDthGdb.uwEncoder == 1)
      uwKey = stDthGdb.uwMaxMemLen <= 128 ? 0xA105 : 0xA106;
    else if (stDthGdb.uwEncoder == 2 || stDthGdb.uwEncoder == 3)
      uwKey = 0xA106;
    UNS16 auwList[MDB_LIST_WORDS] = {};
    UNS16 uwWords = 0;
    const bool ok = uwKey != 0 &&
                    BuildMotorBlock(reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData, uwKey, auwList, &uwWords);
    DthFreeIn();
    if (!ok) return fail();
    // Kept outside the message and this call, so that a busy answer in step 3 can send the block
    // again without reading the part number anew.
    std::memcpy(stDthGdb.auwMdbList, auwList, sizeof(auwList));
    stDthGdb.uwMdbWords = uwWords;
    in.uwZustandService = 2;
  } else if (in.uwZustandService == 3) {
    ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
    if (pst == nullptr) return fail();
    const SGN16 r = pst->stJob.swAttribut;
    DthFreeIn();
    if (r >= 0) {
      s.uwStatus = DTH_URLADEN_DONE;
      in.uwZustandService = 0;
      return;
    }
    if (r != MODUL_BESETZT) return fail();
    in.uwZustandService = 2;
  }
  if (in.uwZustandService == 0) {
    const UNS16 k = DthRamIndex(IdP(1392));
    if (k == DTH_NOT_FOUND || !DthSendI2cRead(stDthPar.stParBlk[k].stDbVerw.ulOffset, 14)) return fail();
    in.uwZustandService = 1;
    return;
  }
  // Step 2: the list to the control processor, sized for the block.
  const UNS32 ulBytes = 2u * stDthGdb.uwMdbWords;
  // The length is 8 bytes of job words, 4 for the identifier and the list itself: 110 bytes for a
  // full block of 49 words.
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSysEntry, MDB_MESSAGE_BYTES, 8 + 4 + ulBytes, SYS_WRITE_LIST);
  if (pst == nullptr) return fail();
  auto* puw = reinterpret_cast<UNS16*>(DthPayload(pst));
  puw[0] = static_cast<UNS16>(IdP(73));
  puw[1] = 0;
  std::memcpy(puw + 2, stDthGdb.auwMdbList, ulBytes);
  if (!DthSend(stDth.pstSysEntry, pst)) return fail();
  in.uwZustandService = 3;
}

// The code to DataBaseService (no answer awaited).
void SendServiceCode(UNS16 uwCode) {
  ST_DTH_SERVICE& s = stDth.stDthService;
  s.uwStatus = DTH_URLADEN_RUNNING;
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstServiceEntry, sizeof(ST_MESSAGE_DTH), 16, DTH3_SERVICE);
  if (pst == nullptr) {
    s.uwStatus = DTH_URLADEN_ERROR;
    return;
  }
  pst->stJob.swAttribut = MODUL_NO_ANSWER;
  auto* p = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  // The code goes out with the value last written to P-0-0174, so a client has to write that
  // parameter before the code.
  p->unDth.stSetServiceKdo = {uwCode, 0, s.slService};
  if (!DthSend(stDth.pstServiceEntry, pst)) s.uwStatus = DTH_URLADEN_ERROR;
}

UNS16 WriteService(SGN32 v) {
  ST_DTH_INSTANCE& in = Inst();
  ST_DTH_SERVICE& s = stDth.stDthService;
  if (in.uwZustand2 == 0) {
    // A command written while one runs is refused; the running one goes on.
    if (s.uwStatus == DTH_URLADEN_RUNNING) return DTH_ACC_FAILED;
    const UNS16 uwCode = static_cast<UNS16>(v);
    // An unknown code shows in the status only; the write itself is answered with success.
    if (!InList(ServiceCodes(), uwCode)) {
      s.uwStatus = DTH_URLADEN_ERROR;
      return 0;
    }
    s.uwMode = uwCode;
    switch (uwCode) {
      case SERVICE_WRITE_PROTECT_ONCE:
        // The exception is armed in this client's instance alone. WriteStart hands it to the write
        // check and takes back what the check leaves of it.
        in.boNoWriteProtect = 1;
        s.uwStatus = DTH_URLADEN_DONE;
        return 0;
      case SERVICE_READ_MDB:
        s.uwStatus = DTH_URLADEN_RUNNING;
        // Each missing condition raises its own warning, so both can appear, before the common
        // check below ends the command.
        if (stDthGdb.uwEncoder == 0) QDX_SetError(ERR_SRC_AW, 6, WARNING_AW_MODUL, 4, 0, 0, 0);
        if (stDthGdb.uwLenMdb == 0) QDX_SetError(ERR_SRC_AW, 6, WARNING_AW_MODUL, 13, 0, 0, 0);
        if (stDthGdb.uwEncoder == 0 || stDthGdb.uwLenMdb == 0) {
          s.uwStatus = DTH_URLADEN_ERROR;
          return 0;
        }
        in.uwZustand4 = 0;
        // Step 2 leads to iReadMdb below and step 1 to WriteMotorBlock; the command then runs on
        // in this same call.
        in.uwZustand2 = 2;
        break;
      case SERVICE_WRITE_MDB:
        s.uwStatus = DTH_URLADEN_RUNNING;
        in.uwZustandService = 0;
        in.uwZustand2 = 1;
        break;
      default: SendServiceCode(uwCode); return 0;
    }
  }
  // Codes 32 and 07095 run over several messages in this client's instance.
  if (in.uwZustand2 == 2) {
    const UNS16 r = iReadMdb(&stDth);
    if (r == MDB_BUSY) return 1;
    s.uwStatus = r == MDB_DONE ? DTH_URLADEN_DONE : DTH_URLADEN_ERROR;
  } else {
    WriteMotorBlock();
  }
  // The status word decides: while it says running, 1 brings the job back here for the next
  // message. Step 0 is restored only at the end, so that the next write is read as a new command.
  if (s.uwStatus == DTH_URLADEN_RUNNING) return 1;
  in.uwZustand2 = 0;
  return 0;
}

// ---- motor data held in the encoder memory (P-0-1393, P-0-1394) ----

UNS16 MotorDataEntry() {
  ST_DB_AUFTRAG& a = Auftrag();
  // Creates the RAM entry at first use by appending to the table. DTH_NOT_FOUND comes back only
  // when the table is full, which callers must check before using the index.
  UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  if (k == DTH_NOT_FOUND && stDthPar.uwEntryCnt < DTH_PAR_ENTRIES) {
    k = stDthPar.uwEntryCnt++;
    stDthPar.stParBlk[k] = ST_DTH_DATASET{};
    stDthPar.stParBlk[k].stDbVerw.ulParameterNr = a.unParameterNr.ulIdNr;
    stDthPar.stParBlk[k].uwNormBlkIdx = a.uwNormBlkIdx;
  }
  return k;
}

bool SendMotorList() {
  ST_MESSAGE_DEFAULT* pst = SysRequest(SYS_READ_LIST, 12);
  if (pst == nullptr) return false;
  SysPayload(pst)->uwParameterNr = static_cast<UNS16>(IdP(73));
  return DthSend(stDth.pstSysEntry, pst);
}

UNS16 iDbMotorData(bool boWrite) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  const bool bo2 = nb.sl_attribut.b_laenge() == LAENGE_2;
  if (boWrite) {
    const UNS16 k = MotorDataEntry();
    if (k == DTH_NOT_FOUND) return DTH_ACC_FAILED;
    // Only the RAM entry changes here, nothing is sent. A 2-byte value is stored with its sign:
    // 0xFFFE becomes -2.
    stDthPar.stParBlk[k].slData[0] = bo2 ? SGN32(SGN16(a.unData.slData & 0xFFFF)) : a.unData.slData;
    return 0;
  }
  if (in.uwZustand2 == 0) {
    a.punData->ulData = 0;
    if (stDthGdb.uwEncoder == 0 || stDthGdb.uwLenMdb == 0) return 0;
    const UNS16 k = MotorDataEntry();
    if (k == DTH_NOT_FOUND) return DTH_ACC_FAILED;
    const SGN32 v = stDthPar.stParBlk[k].slData[0];
    // The RAM entry serves as a cache in which 0 means not read yet. A value that really is 0 is
    // therefore requested again by each read.
    if (v != 0) {
      a.punData->ulData = bo2 ? (static_cast<UNS32>(v) & 0xFFFFu) : static_cast<UNS32>(v);
      return 0;
    }
    if (!SendMotorList()) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  if (r == MODUL_BESETZT) {
    DthFreeIn();
    return SendMotorList() ? 1 : DTH_ACC_FAILED;
  }
  // The payload begins with four bytes for identifier and uwTemp; the list with its own length
  // word follows.
  const UNS08* pubList = DthPayload(pst) + 4;
  const UNS16 uwLen = Rd16(pubList);
  // Data starts at byte 6 of the list. For P-0-1393 the rows before it add 4 and 14, so its two
  // bytes lie at offset 24, and P-0-1394 follows at 26.
  UNS32 off = 6;
  const LIST_DTH_MDB* row = stListMdb;
  for (; row->uwIdNr != 0xFFFF && row->uwIdNr != a.unParameterNr.ulIdNr; ++row) off += row->uwDataLen;
  // Everything is checked before the copy: a good answer, a list at least as long as the motor
  // data block, a known row, and a value that ends within the list and within the largest block.
  const bool ok = r >= 0 && uwLen >= 6 && uwLen - 6 >= stDthGdb.uwLenMdb && row->uwIdNr != 0xFFFF &&
                  off + row->uwDataLen <= uwLen && off + row->uwDataLen <= 2 * MDB_LIST_WORDS + 6;
  UNS32 v = 0;
  if (ok) {
    std::memcpy(&v, pubList + off, row->uwDataLen);
    if (row->uwTyp == 1) v = DthExpandMdbData(static_cast<UNS16>(v));
  }
  DthFreeIn();
  if (!ok) return DTH_ACC_FAILED;
  a.punData->ulData = v;
  const UNS16 k = MotorDataEntry();
  // Fills the cache, so that a further read of a value other than 0 needs no message.
  if (k != DTH_NOT_FOUND) stDthPar.stParBlk[k].slData[0] = static_cast<SGN32>(v);
  return 0;
}

// ---- communication variables ----

bool KommVariable(void** ppv) {
  // Without variables from the application interface the module's own stKommVar is used.
  ST_KOMMVAR* pst = stApi.pstKommVar != nullptr ? stApi.pstKommVar : &stKommVar;
  return DthIsKommVariable(&Auftrag().unParameterNr, 0, ppv, pst) != 0 && *ppv != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The product code (P-0-1438; also the start-up's)
// ---------------------------------------------------------------------------

UNS16 iDbId34206(ST_DTH*, UNS32* pulCode) {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand2 == 0) {
    ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSeepEntry, GSEEP_MESSAGE_BYTES, 164, GSEEP_HERSTELLER_INFOS);
    if (pst == nullptr || !DthSend(stDth.pstSeepEntry, pst)) return DTH_ACC_NOT_ALLOWED;
    in.uwZustand2 = 1;
    return 1;
  }
  // Reset before the answer is judged, as each way out below ends the exchange. A busy answer is
  // negative too and counts as a failure here; it is not repeated.
  in.uwZustand2 = 0;
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSeepEntry);
  if (pst == nullptr) return DTH_ACC_NOT_ALLOWED;
  if (pst->stJob.swAttribut < 0) {
    DthFreeIn();
    return DTH_ACC_NOT_ALLOWED;
  }
  UNS32 base = 0;
  switch (stApi.uwHardwareCode) {
    case 0: base = 0x800; break;
    case 1: base = 0x900; break;
    case 3: base = 0xA00; break;
    case 2: base = 0xC00; break;
    default: DthFreeIn(); return DTH_ACC_NOT_ALLOWED;
  }
  const UNS08* pub = DthPayload(pst);
  // Three characters and a closing zero, copied out so that the message can be released before the
  // comparison.
  const char c[4] = {static_cast<char>(pub[0]), static_cast<char>(pub[1]), static_cast<char>(pub[2]), 0};
  DthFreeIn();
  // This maker text has a fixed code without bus or safety bits: hardware 1 gives 0x4000903.
  // Otherwise the bits add up, for example hardware 0 with ending 5 on CoE gives 0x20805.
  if (std::strcmp(c, "WYN") == 0) {
    *pulCode = base | 0x4000003u;
    return 0;
  }
  UNS32 code = base | (std::strcmp(c, "VJD") == 0 ? 5u : 3u);
  if (stApi.uwBusTyp == BUS_TYP_COE) code |= 0x20000u;
  if (stApi.uwBusTyp == BUS_TYP_VARAN) code |= 0x40000u;
  if (HW_IsSafetyCard()) code |= 0x1000000u;
  *pulCode = code;
  return 0;
}

// ---------------------------------------------------------------------------
// Access functions
// ---------------------------------------------------------------------------

UNS16 iWriteFormalData(ST_DTH* pstDth) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const UNS32 id = a.unParameterNr.ulIdNr;
  const SGN32 v = a.unData.slData;
  if (in.uwZustand2 == 0) {
    // Only in step 0 is the input still the client's request, and its value is already in
    // a.unData. In later steps the input is another module's answer, which the handler itself must
    // take.
    DthFreeIn();
    void* pv = nullptr;
    // A communication variable comes before the switch, so an identifier found there does not
    // reach its case below.
    if (KommVariable(&pv)) {
      if (DthNb(a.uwNormBlkIdx).sl_attribut.b_laenge() == LAENGE_2)
        *static_cast<UNS16*>(pv) = static_cast<UNS16>(v);
      else
        *static_cast<SGN32*>(pv) = v;
      return 0;
    }
  }
  switch (id) {
    case IdP(174): stDth.stDthService.slService = v; return 0;
    // Bit 0 alone counts, so 3 switches the mode on and 2 switches it off. A client's write over
    // CoE is answered with success but changes nothing.
    case IdS(269):
      // With CoE only the internal write switches the temporary mode.
      if (stApi.uwBusTyp != BUS_TYP_COE || in.swJob == DTH_WRITE_DATA_INT) in.boTemporaer = (v & 1) != 0;
      return 0;
    case IdS(217): stDth.uwParSetMirror = static_cast<UNS16>(v); return 0;
    case IdS(262): return WriteLoadDefaults(v);
    case IdS(138): return 0;
    case IdP(75): return WriteService(v);
    case IdP(136):
    case IdP(145):
    case IdP(962):
    case IdP(964): WriteServerCommand(id, v); return 0;
    case IdP(176): WriteRouting(a.uwParameterSatz, v); return 0;
    case IdP(432): return SafeAccess(true);
    case IdP(1378): *DthMonitorAddress(true) = static_cast<UNS32>(v); return 0;
    case IdP(1379): return iMonitor(pstDth);
    case IdP(1393):
    case IdP(1394): return iDbMotorData(true);
    default: return GenericWrite();
  }
}

UNS16 iReadFormalData(ST_DTH* pstDth) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  UN_DTH_DATUM& d = *a.punData;
  const UNS32 id = a.unParameterNr.ulIdNr;
  // The value is cleared and the communication variable tried at the start only; a repeated call
  // goes directly to the handler that is waiting for its answer.
  if (in.uwZustand2 == 0) {
    d.ulData = 0;
    void* pv = nullptr;
    if (KommVariable(&pv)) {
      if (DthNb(a.uwNormBlkIdx).sl_attribut.b_laenge() == LAENGE_2)
        d.ulData = *static_cast<const UNS16*>(pv);
      else
        d.slData = *static_cast<const SGN32*>(pv);
      return 0;
    }
  }
  switch (id) {
    case IdP(174): d.slData = stDth.stDthService.slService; return 0;
    case IdP(75): d.ulData = stDth.stDthService.uwStatus; return 0;
    case IdP(136):
    case IdP(145):
    case IdP(962):
    case IdP(964): d.ulData = *ServerStatus(id); return 0;
    case IdS(269): d.ulData = in.boTemporaer ? 1 : 0; return 0;
    case IdS(217): d.ulData = stDth.uwParSetMirror; return 0;
    case IdS(254): d.ulData = stDth.uwActParSet; return 0;
    case IdS(262): d.ulData = stDbUrladen.uwZustand; return 0;
    case IdS(47): d.slData = stApi.stSollIst.slXact; return 0;
    case IdS(138):
    case IdP(345):
    case IdP(346): d.ulData = 0; return 0;
    case IdS(326): d.ulData = ParameterChecksum(); return 0;
    case IdP(68): {
      UNS32 ul = 0;
      // With the selecting bit clear the value comes from the generic read, which may answer 1 and
      // continue here on the next call.
      if (!ReadDcVoltage(&ul)) return GenericRead();
      d.ulData = ul;
      return 0;
    }
    case IdP(176): d.ulData = ReadRouting(); return 0;
    case IdP(432): return SafeAccess(false);
    case IdP(1295): return ReadOperatingHours();
    case IdP(1378): d.ulData = *DthMonitorAddress(false); return 0;
    case IdP(1379): return iMonitor(pstDth);
    case IdP(1393):
    case IdP(1394): return iDbMotorData(false);
    case IdP(1438): {
      UNS32 ul = 0;
      // A failed read of the manufacturer information gives 0, no error.
      const UNS16 n = iDbId34206(pstDth, &ul);
      // Waiting has to be passed on before the result is judged, otherwise the first call would
      // already answer 0.
      if (n == 1) return 1;
      d.ulData = n == 0 ? ul : 0;
      return 0;
    }
    default: return GenericRead();
  }
}

}  // namespace sysfw
