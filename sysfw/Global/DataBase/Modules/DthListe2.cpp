// Handlers of single list parameters: lists computed when read (version
// text, identifier lists), fetched from another module (diagnosis, device
// EEPROM, error stack, event trace, motor data), or kept in reserved areas
// of the parameter EEPROM (safety parameters and password, P-0-1268).
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "Global/DataBase/Modules/DthListe.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

ST_ID30 stId30 = {24, 24, "XXX 211 1951       "};

namespace {

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }
UNS08* Data() { return reinterpret_cast<UNS08*>(Auftrag().punData); }
bool Write() { return Auftrag().uwReadWrite != 0; }

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
void Wr16(UNS08* p, UNS16 v) {
  p[0] = UNS08(v);
  p[1] = UNS08(v >> 8);
}

// A write of a list that only reads: refused -23, or ignored (answer 0).
UNS16 ReadOnly() {
  DthFreeIn();
  return DTH_ACC_PROTECTED;
}
UNS16 Ignored() {
  DthFreeIn();
  return 0;
}

// Bytes of an answer's data behind its job words.
UNS32 AnswerData(const ST_MESSAGE_DEFAULT* pst) {
  return pst->stJob.ulLen > MODUL_JOB_LEN ? pst->stJob.ulLen - MODUL_JOB_LEN : 0;
}

// A list of bytes taken from an answer: {4 + n, max, bytes}, n cut to the list and the room.
void BytesList(const UNS08* pub, UNS32 n, UNS16 uwMax) {
  const UNS32 ulRoom = Auftrag().ulRoom;
  if (n > uwMax - 4u) n = uwMax - 4u;
  if (n + 4 > ulRoom) n = ulRoom >= 4 ? ulRoom - 4 : 0;
  std::memmove(Data() + 4, pub, n);
  DthListHead(static_cast<UNS16>(4 + n), uwMax);
}

// A read of a GeraeteSeep block: cur and max, data taken from the answer.
UNS16 SeepList(SGN16 swJob, UNS32 ulLen, UNS16 uwLen, UNS32 ulBytes) {
  if (Write()) return Ignored();
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS16 n = DthAsk(stDth.pstSeepEntry, GSEEP_MESSAGE_BYTES, ulLen, swJob, nullptr, 0, DTH_ACC_NOT_ALLOWED,
                         DTH_ACC_NOT_ALLOWED, &pst);
  if (n != 0) return n;
  BytesList(DthPayload(pst), ulBytes, uwLen);
  DthListHead(uwLen, uwLen);
  DthFreeIn();
  return 0;
}

// The communication-variable identifiers of S-0-0187 and S-0-0188.
UNS32 AddKommVars(UNS16* puw, UNS32 n, UNS32 ulMax) {
  constexpr UNS16 ranges[][2] = {{1536, 1599}, {1792, 1855}, {2048, 2111}, {2304, 2367},
                                 {2560, 2591}, {2688, 2719}, {2816, 2847}, {2944, 2975}};
  for (const auto& r : ranges) {
    for (UNS32 p = r[0]; p <= r[1] && n < ulMax; ++p) puw[n++] = static_cast<UNS16>(IdP(p));
  }
  return n;
}

// A parameter of the variant that is write-protected (one look-up).
bool ReadOnlyInVariant(UNS32 id) {
  const UNS16 i = DthGetParameterIndex(id);
  return i != DTH_NOT_FOUND && !DthNb(i).st_manag.b_schreiben();
}

constexpr UNS32 ID_LIST_MAX = 1200;
UNS16 uwIds[ID_LIST_MAX];

// The variant's parameters that pass a test, as a sorted identifier list.
template <typename F>
UNS16 VariantIds(F pick) {
  const LISTE_2B& l = *stDth.pstParameterListe;
  UNS32 n = 0;
  for (UNS32 i = 0; i < DthParameterCount(l) && n < ID_LIST_MAX; ++i) {
    if (pick(DthNb(static_cast<UNS16>(i)))) uwIds[n++] = l.uw_listele[i];
  }
  DthIdList(uwIds, n);
  return 0;
}

// Set 2's text while the safety card is asked for its part.
ST_ID30 stId30Monitor;

// The part number of the variant (a setting of the build).
UNS32 PartNumber() {
  switch (stApi.uwHardwareCode) {
    case 0:
    case 3: return 274100;  // N74 and N74B
    case 1: return 275100;  // N75
    case 2: return HW_IsSafetyCard() ? 277100 : 276100;
    default: return 0;
  }
}

void Digits(UNS32 ulValue, char* pc, UNS16 uwCount) {
  SGN08 sb[12] = {};
  QDX_Convert2Ascii(&ulValue, sb, uwCount, 2, 0, 0);
  for (UNS16 i = 0; i < uwCount; ++i) pc[i] = static_cast<char>(sb[i]);
}

constexpr UNS32 DIAG_MESSAGE_BYTES = 1308;

}  // namespace

// S-0-0030 software version: a text of 20 characters by the requested set.
UNS16 iDbListe30(ST_DTH*) {
  if (Write()) return Ignored();
  ST_DB_AUFTRAG& a = Auftrag();
  ST_ID30 st = {24, 24, {}};
  std::memset(st.cText, ' ', sizeof(st.cText) - 1);
  ST_MESSAGE_DEFAULT* pst = nullptr;
  switch (a.uwParameterSatz) {
    case 0: {
      const UNS16 n = DthAsk(stDth.pstSeepEntry, GSEEP_MESSAGE_BYTES, 164, GSEEP_HERSTELLER_INFOS, nullptr, 0,
                             DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
      if (n != 0) return n;
      const UNS08* pub = DthPayload(pst);
      stId30.cText[0] = static_cast<char>(pub[0]);
      stId30.cText[1] = static_cast<char>(pub[1]);
      stId30.cText[2] = pub[2] >= 'A' && pub[2] <= 'Z' ? static_cast<char>(pub[2]) : ' ';
      DthFreeIn();
      Digits(PartNumber(), stId30.cText + 13, 6);
      st = stId30;
      break;
    }
    case 2: {
      // The boot monitor's version, then with the safety card P4's version
      // and part number behind an 'S'.
      ST_DTH_INSTANCE& in = Inst();
      if (in.uwZustand4 == 0) {
        const UNS16 n = DthAsk(stDth.pstSrvEntry, sizeof(ST_MESSAGE_SERVICE), 8, SERVICE_GET_MON_VERSION, nullptr, 0,
                               DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
        if (n != 0) return n;
        const auto* pc = reinterpret_cast<const char*>(DthPayload(pst));
        std::memcpy(st.cText, pc, 5);
        st.cText[5] = pc[6];
        st.cText[6] = pc[7];
        DthFreeIn();
        stId30Monitor = st;
        if (stDth.pstSafeEntry == nullptr) break;
        in.uwZustand4 = 1;
        pst = nullptr;
      }
      // A card that does not answer leaves the monitor's part alone (its
      // refusal comes back as 0 without an answer).
      const UNS16 n = DthAsk(stDth.pstSafeEntry, sizeof(ST_MESSAGE_SAFE), MODUL_JOB_LEN, SAFE_GET_VERSION, nullptr, 0,
                             0, DTH_ACC_NOT_ALLOWED, &pst);
      if (n != 0) return n;
      st = stId30Monitor;
      if (pst != nullptr) {
        ST_SAFE_GET_VERSION_RET v;
        std::memcpy(&v, DthPayload(pst) + offsetof(ST_SAFE_DATA, unSafe), sizeof v);
        DthFreeIn();
        st.cText[8] = 'S';
        Digits(v.uwVersion, st.cText + 10, 3);
        Digits(v.ulTeileNummer, st.cText + 14, 6);
      }
      break;
    }
    case 3: {
      const UNS16 n = DthAsk(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 8, SYS_GET_VERSION, nullptr, 0,
                             DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
      if (n != 0) return n;
      const UNS16 uwFpga = Rd16(DthPayload(pst)), uwP2 = Rd16(DthPayload(pst) + 2);
      DthFreeIn();
      std::memcpy(st.cText, "FPG", 3);
      st.cText[4] = '1';
      Digits(uwFpga, st.cText + 5, 2);
      st.cText[8] = 'P';
      st.cText[9] = '2';
      Digits(uwP2, st.cText + 11, 5);
      if (st.cText[11] == ' ') st.cText[11] = '0';
      break;
    }
    default: DthListHead(4, 24); return 0;
  }
  std::memcpy(Data(), &st, sizeof(st));
  DthListHead(24, 24);
  return 0;
}

// S-0-0095 diagnosis: the current errors as texts.
UNS16 iDbListe95(ST_DTH*) {
  if (Write()) return Ignored();
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS16 n = DthAsk(stDth.pstDiagEntry, DIAG_MESSAGE_BYTES, 1316, DIAG_READ_ERR_STRINGS, nullptr, 0,
                         DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
  if (n != 0) return n;
  BytesList(DthPayload(pst), AnswerData(pst), 1284);
  DthFreeIn();
  return 0;
}

// S-0-0140 inverter type: 12 bytes of the manufacturer data.
UNS16 iDbListe140(ST_DTH*) {
  if (Write()) return ReadOnly();
  return SeepList(GSEEP_HERSTELLER_INFOS, 164, 16, 12);
}

// S-0-0187 list of data AT: what the drive can send cyclically.
UNS16 iDbListe187(ST_DTH*) {
  if (Write()) return ReadOnly();
  ST_DB_AUFTRAG& a = Auftrag();
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS16 r = DthAsk(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 8, SYS_GET_KONFIG_MESSAGE, nullptr, 0,
                         DTH_ACC_FAILED, DTH_ACC_NOT_ALLOWED, &pst);
  if (r != 0) return r;
  UNS32 n = 0;
  auto add = [&](UNS32 id) {
    if (n < ID_LIST_MAX && ReadOnlyInVariant(id)) uwIds[n++] = static_cast<UNS16>(id);
  };
  const ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  const UNS16 uwRow = a.uwParameterTyp > 1 ? 0 : a.uwParameterTyp;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; ++i) {
    const ST_MODUL_PARA_OUT* p = pstDir->stModulEntry[i].pstParameterOut;
    for (UNS32 j = 0; p != nullptr && j < p->uwCnt && j < 50; ++j) add(p->stModulPara[uwRow][j].unParameterNr.ulIdNr);
  }
  const UNS08* pub = DthPayload(pst);
  UNS32 ulCount = 0;
  std::memcpy(&ulCount, pub, 4);
  const UNS32 ulFit = AnswerData(pst) >= 4 ? (AnswerData(pst) - 4) / 4 : 0;
  for (UNS32 i = 0; i < ulCount && i < ulFit; ++i) {
    UNS32 id = 0;
    std::memcpy(&id, pub + 4 + 4 * i, 4);
    add(id);
  }
  DthFreeIn();
  n = AddKommVars(uwIds, n, ID_LIST_MAX);
  constexpr UNS16 uwZusatzListeAT[] = {IdS(47),   IdP(1352), IdP(1505), IdP(1506), IdP(1507), IdP(1508), IdP(1509),
                                       IdP(1510), IdP(1511), IdP(1512), IdP(1513), IdP(1514), IdP(1515)};
  for (UNS16 id : uwZusatzListeAT) {
    if (n < ID_LIST_MAX) uwIds[n++] = id;
  }
  if (HW_IsSafetyCard()) {
    for (UNS16 id : {static_cast<UNS16>(IdP(443)), static_cast<UNS16>(IdP(445))}) {
      if (n < ID_LIST_MAX) uwIds[n++] = id;
    }
  }
  DthIdList(uwIds, n);
  return 0;
}

// S-0-0188 list of data MDT.
UNS16 iDbListe188(ST_DTH*) {
  if (Write()) return ReadOnly();
  constexpr UNS16 stMdtKonfigListe188[] = {IdS(36),  IdS(37),   IdS(38),   IdS(39),   IdS(47),   IdS(80),  IdS(81),
                                           IdS(82),  IdS(83),   IdS(91),   IdS(92),   IdS(100),  IdS(101), IdS(102),
                                           IdS(134), IdS(194),  IdP(442),  IdP(443),  IdP(444),  IdP(445), IdP(446),
                                           IdP(461), IdP(1332), IdP(1352), IdP(1513), IdP(1514), IdP(1515)};
  UNS32 n = 0;
  for (UNS16 id : stMdtKonfigListe188) uwIds[n++] = id;
  n = AddKommVars(uwIds, n, ID_LIST_MAX);
  DthIdList(uwIds, n);
  return 0;
}

// S-0-0192 backup data: every stored writable parameter.
UNS16 iDbListe192(ST_DTH*) {
  if (Write()) return ReadOnly();
  return VariantIds([](const NORMBLK& nb) {
    const UNS32 t = nb.st_manag.b_idtyp();
    return nb.st_manag.b_schreiben() && (t == IDTYP_RAM || t == IDTYP_RAM_LISTE);
  });
}

// S-0-0219 parameter set data: those with one value per set.
UNS16 iDbListe219(ST_DTH*) {
  if (Write()) return ReadOnly();
  return VariantIds([](const NORMBLK& nb) {
    const UNS32 t = nb.st_manag.b_idtyp();
    return nb.st_manag.b_schreiben() && !nb.st_manag.b_antrglob() && (t == IDTYP_RAM || t == IDTYP_RAM_LISTE);
  });
}

// S-0-0270 temporary parameter list, kept in one static block.
UNS16 iDbListe270(ST_DTH*) {
  constexpr UNS16 MAX270 = 404;
  alignas(4) static UNS08 ubList270[MAX270];
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  if (Write()) {
    const UNS16 uwCur = DthListCur(a.punData);
    if (k == DTH_NOT_FOUND) return ReadOnly();
    if (uwCur > MAX270) return (DthFreeIn(), DTH_ACC_TOO_BIG);
    if (uwCur < 4) return (DthFreeIn(), DTH_ACC_TOO_SMALL);
    std::memcpy(ubList270, a.punData, uwCur);
    Wr16(ubList270 + 2, MAX270);
    stDthPar.stParBlk[k].pvListe[0] = ubList270;
    DthFreeIn();
    return 0;
  }
  const void* pv = k != DTH_NOT_FOUND ? stDthPar.stParBlk[k].pvListe[0] : nullptr;
  if (pv != nullptr) {
    const UNS16 uwCur = DthListCur(pv);
    const UNS32 n = uwCur >= 4 && uwCur <= MAX270 ? (uwCur - 4u) / 2u : 0;
    std::memcpy(uwIds, static_cast<const UNS08*>(pv) + 4, 2 * n);
    DthIdList(uwIds, n);
    Wr16(Data() + 2, MAX270);
    return 0;
  }
  if (stApi.uwBusTyp == BUS_TYP_COE) {
    DthListHead(4, MAX270);
    return 0;
  }
  return VariantIds([](const NORMBLK& nb) { return !nb.st_manag.b_offline(); });
}

// S-0-0398 list of status bits: the codes the modules publish.
UNS16 iDbListe398(ST_DTH*) {
  if (Write()) return ReadOnly();
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS16 uwRow = a.uwParameterTyp > 1 ? 0 : a.uwParameterTyp;
  const ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  UNS32 n = 0;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; ++i) {
    const ST_MODUL_MESSAGE_OUT* p = pstDir->stModulEntry[i].pstMessageOut;
    for (UNS32 j = 0; p != nullptr && j < p->uwCnt && j < 50 && n < ID_LIST_MAX; ++j) {
      uwIds[n++] = static_cast<UNS16>(p->stModulMessage[uwRow][j].ulCode);
    }
  }
  DthIdList(uwIds, n);
  return 0;
}

// S-0-1019 MAC address.
UNS16 iDbListe1019(ST_DTH*) {
  if (Write()) return ReadOnly();
  std::memcpy(Data() + 4, stApi.uwMacAddress, 6);
  DthListHead(10, 10);
  return 0;
}

// P-0-0072 diagnostic list: the error stack as 28-byte elements.
UNS16 iDbListe32840(ST_DTH*) {
  if (Write()) return Ignored();
  constexpr UNS16 MAX72 = 1124;
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS16 n = DthAsk(stDth.pstDiagEntry, DIAG_MESSAGE_BYTES, 1316, DIAG_READ_ERR_STACK, nullptr, 0,
                         DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
  if (n != 0) return n;
  const UNS32 ulCount = AnswerData(pst) / sizeof(ST_ERROR_FIFO);
  UNS08* pub = Data() + 4;
  UNS32 e = 0;
  for (; e < ulCount && e < 40 && 4 + 28 * (e + 1) <= Auftrag().ulRoom; ++e) {
    ST_ERROR_FIFO f;
    std::memcpy(&f, DthPayload(pst) + sizeof(ST_ERROR_FIFO) * e, sizeof(f));
    UNS08* p = pub + 28 * e;
    Wr16(p, static_cast<UNS16>(f.ulAddress));
    Wr16(p + 2, static_cast<UNS16>(f.ulErrorNr));
    Wr16(p + 4, static_cast<UNS16>(f.ulModulNr));
    Wr16(p + 6, static_cast<UNS16>(f.ulErrorClass));
    const UNS32 w[5] = {f.ulErrorCode, f.ulInfo1, f.ulInfo2, f.ulInfo3, e + 1};
    std::memcpy(p + 8, w, sizeof(w));
  }
  DthFreeIn();
  DthListHead(static_cast<UNS16>(4 + 28 * e), MAX72);
  return 0;
}

// P-0-0073 encoder list motor: the identifiers of the motor data block.
UNS16 iDbListe32841(ST_DTH*) {
  if (Write()) return ReadOnly();
  UNS32 n = 0;
  uwIds[n++] = static_cast<UNS16>(IdP(1392));
  for (const LIST_DTH_MDB* r = &stListMdb[2]; r->uwIdNr != 0xFFFF; ++r) uwIds[n++] = r->uwIdNr;
  std::memcpy(Data() + 4, uwIds, 2 * n);
  DthListHead(static_cast<UNS16>(2 * (n + 2)), static_cast<UNS16>(2 * (n + 2)));
  return 0;
}

// P-0-0178 drive database file: served elsewhere; an empty list.
UNS16 iDbListe32946(ST_DTH*) {
  if (Write()) return Ignored();
  if (!DthBigAnswer()) return DTH_ACC_FAILED;
  DthListHead(4, 65534);
  return 0;
}

// P-0-0425: forwarded to a module this build does not start.
UNS16 iDbListe33193(ST_DTH*) {
  if (Write()) return Ignored();
  DthListHead(4, 32768);
  return 0;
}

// P-0-0434 safety parameters: EEPROM at 0x7400 behind the safety card's marker.
UNS16 iDbListe33202(ST_DTH*) {
  constexpr UNS16 MAX434 = 508;
  if (Write()) {
    // To the safety card module, which stores it; without it refused.
    if (stDth.pstSafeEntry == nullptr) {
      DthFreeIn();
      return DTH_ACC_FAILED;
    }
    ST_DB_AUFTRAG& a = Auftrag();
    const UNS16 uwCur = DthListCur(a.punData);
    const UNS16 uwHead[4] = {0, 0, 1, 0};
    UNS08 ub[8 + MAX434];
    std::memcpy(ub, uwHead, 8);
    std::memcpy(ub + 8, a.punData, uwCur <= MAX434 ? uwCur : MAX434);
    ST_MESSAGE_DEFAULT* pst = nullptr;
    const UNS16 n = DthAsk(stDth.pstSafeEntry, sizeof(ST_MESSAGE_DEFAULT) + 8 + uwCur + 64, uwCur + 16u, 7, ub,
                           8u + (uwCur <= MAX434 ? uwCur : MAX434), DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
    if (n == 1) DthKeepRequest();
    if (n != 0) return n;
    DthFreeIn();
    return 0;
  }
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const ST_I2C_DATA d = {1, 0, DTH_LIST_33202, MAX434, {}};
  const UNS16 n = DthAsk(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + MAX434, 12, I2C_READ, &d, 12, DTH_ACC_NOT_ALLOWED,
                         DTH_ACC_NOT_ALLOWED, &pst);
  if (n != 0) return n;
  const UNS08* pub = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
  UNS32 ulMarker = 0;
  std::memcpy(&ulMarker, pub, 4);
  const UNS16 uwCur = Rd16(pub + 4);
  if (ulMarker == DTH_SAFETY_LIST_MARKER && uwCur >= 4 && uwCur <= MAX434 - 4 && uwCur <= Auftrag().ulRoom) {
    std::memcpy(Data(), pub + 4, uwCur);
    DthListHead(uwCur, MAX434);
  } else {
    DthListHead(4, MAX434);
  }
  DthFreeIn();
  return 0;
}

// A list written whole into its own EEPROM area, in two calls: the checked list
// goes to the driver (answer 1, wait), then the driver's answer ends the write.
// With boRetryBusy a busy driver gets the list again.
static UNS16 WriteEepromList(UNS32 ulIndex, UNS16 uwMax, bool boRetryBusy) {
  auto* pubNew = reinterpret_cast<UNS08*>(Auftrag().punData);
  if (Inst().uwZustand3 == 0) {
    const UNS16 uwCur = DthListCur(pubNew);
    if (uwCur < 4) return (DthFreeIn(), DTH_ACC_TOO_SMALL);
    if (uwCur > uwMax) return (DthFreeIn(), DTH_ACC_TOO_BIG);
    Wr16(pubNew + 2, uwMax);
    DthKeepRequest();
    if (!DthSendI2cWrite(ulIndex, pubNew, uwCur)) return DTH_ACC_FAILED;
    Inst().uwZustand3 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  Inst().uwZustand3 = 0;
  if (pst == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  DthFreeIn();
  if (boRetryBusy && r == MODUL_BESETZT) {
    if (!DthSendI2cWrite(ulIndex, pubNew, DthListCur(pubNew))) return DTH_ACC_FAILED;
    Inst().uwZustand3 = 1;
    return 1;
  }
  return r >= 0 ? 0 : DTH_ACC_FAILED;
}

// P-0-0436 safety password: EEPROM at 0x7700.
UNS16 iDbListe33204(ST_DTH*) {
  constexpr UNS16 MAX436 = 28;
  if (Write()) return WriteEepromList(DTH_LIST_33204, MAX436, true);
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const ST_I2C_DATA d = {1, 0, DTH_LIST_33204, MAX436, {}};
  const UNS16 n =
      DthAsk(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + MAX436, 12, I2C_READ, &d, 12, DTH_ACC_FAILED, DTH_ACC_FAILED, &pst);
  if (n != 0) return n;
  const UNS08* pub = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
  UNS16 uwCur = Rd16(pub);
  if (uwCur < 4) uwCur = MAX436;
  if (uwCur > MAX436) uwCur = MAX436;
  std::memcpy(Data(), pub, uwCur);
  DthFreeIn();
  DthListHead(uwCur, MAX436);
  return 0;
}

// P-0-1268: EEPROM at 0x8000, set 0 only (in no variant's tables).
UNS16 iDbListe34036(ST_DTH*) {
  constexpr UNS16 MAX1268 = 16384;
  ST_DB_AUFTRAG& a = Auftrag();
  if (a.uwParameterSatz != 0) {
    if (Write()) return Ignored();
    DthListHead(4, MAX1268);
    return 0;
  }
  ST_MESSAGE_DEFAULT* pst = nullptr;
  if (Write()) return WriteEepromList(DTH_LIST_34036, MAX1268, false);
  if (Inst().uwZustand3 == 0 && !DthBigAnswer()) return DTH_ACC_FAILED;
  const ST_I2C_DATA d = {1, 0, DTH_LIST_34036, MAX1268, {}};
  const UNS16 n =
      DthAsk(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + MAX1268, 12, I2C_READ, &d, 12, DTH_ACC_FAILED, DTH_ACC_FAILED, &pst);
  if (n != 0) return n;
  const UNS08* pub = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
  const UNS16 uwCur = Rd16(pub);
  if (uwCur >= 4 && uwCur <= MAX1268 && uwCur <= a.ulRoom) {
    std::memcpy(Data(), pub, uwCur);
    DthListHead(uwCur, MAX1268);
  } else {
    DthListHead(4, MAX1268);
  }
  DthFreeIn();
  return 0;
}

// P-0-1292, P-0-1293, P-0-1294: blocks of the device EEPROM.
UNS16 iDbListe34060(ST_DTH*) { return SeepList(GSEEP_HERSTELLER_INFOS, 164, 82, 78); }
UNS16 iDbListe34061(ST_DTH*) { return SeepList(GSEEP_HERSTELLER_INFOS2, 164, 28, 24); }
UNS16 iDbListe34062(ST_DTH*) { return SeepList(GSEEP_STOERSTATISTIK, 136, 20, 16); }

// P-0-1320 event trace.
UNS16 iDbListe34088(ST_DTH*) {
  if (Write()) return Ignored();
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS16 n = DthAsk(stDth.pstDiagEntry, DIAG_MESSAGE_BYTES, 8, DIAG_READ_EVENT_STACK, nullptr, 0,
                         DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
  if (n != 0) return n;
  BytesList(DthPayload(pst), AnswerData(pst), 1284);
  DthFreeIn();
  return 0;
}

// P-0-1494 motor encoder database image: the motor data block decoded.
UNS16 iDbListe34262(ST_DTH*) {
  constexpr UNS16 MAX1494 = 106;
  if (Write()) return ReadOnly();
  if (stDthGdb.uwEncoder == 0 || stDthGdb.uwLenMdb == 0) {
    DthListHead(4, MAX1494);
    return 0;
  }
  ST_MESSAGE_DEFAULT* pst = nullptr;
  const UNS32 ulPayload = static_cast<UNS16>(IdP(73));
  const UNS16 n = DthAsk(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 12, SYS_READ_LIST, &ulPayload, 4, DTH_ACC_FAILED,
                         DTH_ACC_FAILED, &pst);
  if (n != 0) return n;
  const UNS08* pubList = DthPayload(pst) + 4;
  const UNS16 uwLen = Rd16(pubList);
  if (uwLen <= 4) {
    DthFreeIn();
    DthListHead(4, MAX1494);
    return 0;
  }
  if (uwLen < 6 || stDthGdb.uwLenMdb > uwLen - 6) {
    DthFreeIn();
    return DTH_ACC_FAILED;
  }
  UNS08* pub = Data() + 4;
  UNS32 ulOut = 0, w = 5;
  const UNS32 ulWords = uwLen / 2u;
  for (const LIST_DTH_MDB* r = &stListMdb[1]; r->uwIdNr != 0xFFFF && w < ulWords; ++r) {
    if (r->uwTyp == 1) {
      const UNS32 v = DthExpandMdbData(Rd16(pubList + 2 * w));
      if (ulOut + 4 > MAX1494 - 4u) break;
      std::memcpy(pub + ulOut, &v, 4);
      ulOut += 4;
    } else {
      const UNS32 c = r->uwDataLen;
      if (ulOut + c > MAX1494 - 4u || 2 * w + c > uwLen) break;
      std::memcpy(pub + ulOut, pubList + 2 * w, c);
      ulOut += c;
    }
    w += r->uwDataLen < 3 ? 1u : r->uwDataLen / 2u;
  }
  DthFreeIn();
  DthListHead(static_cast<UNS16>(4 + ulOut), MAX1494);
  return 0;
}

}  // namespace sysfw
