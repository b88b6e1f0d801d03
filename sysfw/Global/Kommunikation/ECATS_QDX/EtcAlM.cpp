/*
 * Runs the slave's state machine between Init, PreOp, Boot, SafeOp and Op for EtherCAT and VARAN.
 * ETC_ALEventCheck polls for a request of the master and posts it to the task QDX_ETC_AlM, where
 * AlControlCommon does the simple transitions at once. PreOp to SafeOp is a chain of database
 * requests: each answer re-enters the chain at the step in stEtcAlM.uwClient1 and fills the
 * pointer lists in stSc.stCyclicCopy. SafeOp to Op is a wait that the check itself advances. The
 * module must finish its Init, itself a chain of requests, before events are taken.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

using namespace netx51;

// Holds the progress of both request chains between messages. uwTag identifies the one request in
// flight, uwRdIdCnt and uwRdIdNmb are the cursor and end of whichever list is being walked, and
// uwClient1 selects the handler for the next answer.
ST_ETC_ALM stEtcAlM;
ST_ETC_ALM_COUNT stEtcAlMCount;

// Three parallel columns: identifier, size, destination. Size 1 means a single word; any other
// size is the destination's limit in bytes including the 4-byte list header, so 86 leaves room for
// (86 - 4) / 2 = 41 identifiers and 1004 for 500. NextConfigRead counts to 8, so a new row must be
// added there too.
constinit const ST_ETC_RD_ID stEtcRdId = {
    {2, 15, 16, 24, 97, 98, 187, 188},
    {1, 1, 86, 86, 1, 1, 1004, 1004},
    {&stSc.stSoeDthId.uwSercTimeCurr, &stSc.stSoeDthId.uwTelType, &stSc.stSoeDthId.stConfigListAT,
     &stSc.stSoeDthId.stConfigListMDT, &stSc.stSoeDthId.uwC2DMask, &stSc.stSoeDthId.uwC3DMask, &stSc.stSoeDthId.stIdAt,
     &stSc.stSoeDthId.stIdMdt},
};

namespace {

// Both tables are static because the module's directory entry keeps pointers to them after
// FirstCall has returned.
ST_MODUL_PARA_OUT stAlMParameterOut;
ST_MODUL_PARA_IN stAlMParameterIn;

// Lists that ETC_AlM answers itself.
struct ST_LIST4 {
  // Lengths in bytes that include these two words themselves: four identifiers give 4 + 4 * 2 =
  // 12.
  UNS16 uwAct, uwMax;
  UNS16 uwId[4];
};
constexpr ST_LIST4 st_betrdat_phase2 = {12, 12, {2, 6, 15, 89}};
// An empty list still consists of its header, hence length 4.
constexpr ST_LIST4 st_betrdat_phase3 = {4, 4, {}};
constexpr ST_LIST4 st_kommandoliste = {12, 12, {99, 148, 170, 216}};
struct ST_TEXT8 {
  UNS16 uwAct, uwMax;
  char c[8];
};
constexpr ST_TEXT8 stSercosVersion = {12, 12, {'V', '0', '1', '.', '0', '2', 0, 0}};
// Init registers iSoeAlRdParameter for each of these numbers, so each one needs a case in that
// function.
constexpr UNS16 auwOwnLists[] = {18, 19, 21, 22, 23, 25, 143};
// The order is fixed by BipolSet, BipolBound and BipolWanted: index 0 and 1 are the velocity pair,
// 2 and 3 the torque pair.
constexpr UNS16 auwBipolIds[] = {38, 39, 82, 83};

// Init states.
constexpr UNS16 INIT_FCT = 2, INIT_ADDR = 3, INIT_SERC_TIME = 4;
// Steps of the AL job.
constexpr UNS16 STEP_IDLE = 0, STEP_DIAG = 2, STEP_RDID = 3, STEP_AT = 5, STEP_MDT = 7, STEP_BIPOL = 8;

ESC_HANDLE Esc() { return g_hInterface; }
// The client address put into this module's requests. The task compares the client of an incoming
// message with it to tell an answer to itself from a job for the module.
UNS32 MyBox() { return QDX_BoxToClient(stEtcAlM.stModul.pstMyEntry->pvMessageBox); }

// A handle that was not set is skipped, so the transitions can call this without testing each sync
// manager first.
void DisableSm(ESC_SM_HANDLE h) {
  if (h != nullptr) Esc_SetSyncManDisByAl(h, 1);
}
void EnableSm(ESC_SM_HANDLE h) {
  if (h != nullptr) Esc_SetSyncManDisByAl(h, 0);
}

// ---- requests to the partners ----
ST_MESSAGE_DTH* NewDth(SGN16 swJob, UNS32 ulLen, UNS32 ulExtra = 0) {
  // A fresh tag per request makes the answer to any earlier request stale. Zero is skipped, so
  // 0xFFFF is followed by 1; the unanswered write in AlControlToSafeOp_B uses tag 0 and therefore
  // cannot be mistaken for the request in flight.
  stEtcAlM.uwTag = static_cast<UNS16>(stEtcAlM.uwTag + 1);
  if (stEtcAlM.uwTag == 0) stEtcAlM.uwTag = 1;
  return EtcNewDthRequest(stEtcAlM.pstDbEntry, MyBox(), stEtcAlM.uwTag, swJob, ulLen, ulExtra);
}
// False means that no message could be allocated or posted. No answer will come then, so the
// caller must end its chain instead of waiting.
bool SendRead(UNS32 ulId, UNS16 uwSet, UNS16 uwElement) {
  ST_MESSAGE_DTH* p = NewDth(DTH_READ_ELEMENT, 20);
  if (p == nullptr) return false;
  p->unDth.stReadElement = {0, 0, {ulId}, uwSet, uwElement};
  return EtcPost(stEtcAlM.pstDbEntry, p);
}
bool SendGetAddress(UNS16 uwParType, UNS32 ulNr) {
  ST_MESSAGE_DTH* p = NewDth(DTH_GET_ADDRESS, 16);
  if (p == nullptr) return false;
  p->unDth.stGetAddress = {uwParType, 0, {ulNr}};
  return EtcPost(stEtcAlM.pstDbEntry, p);
}
bool SendSetFct(UNS32 ulId) {
  ST_MESSAGE_DTH* p = NewDth(DTH_SET_FCT_POINTER, 24);
  if (p == nullptr) return false;
  // Makes iSoeAlRdParameter the read function of the identifier; the write function stays empty.
  p->unDth.stSetFctPointer = {0, 0, {ulId}, nullptr, iSoeAlRdParameter};
  return EtcPost(stEtcAlM.pstDbEntry, p);
}
bool SendDiagReset() {
  stEtcAlM.uwTag = static_cast<UNS16>(stEtcAlM.uwTag + 1);
  if (stEtcAlM.uwTag == 0) stEtcAlM.uwTag = 1;
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (p == nullptr) return false;
  QDX_FillRequest(p, stEtcAlM.pstDiagEntry->ulModulNumber, MyBox(), ETC_MSG_INSTANCE, MODUL_JOB_LEN, DIAG_ERR_RESET, 0);
  // The reset goes to another partner than the database but shares the same tag counter, so
  // AlJobAnswer can match its answer in the same way.
  p->stKopf.uwFlowControl = stEtcAlM.uwTag;
  return EtcPost(stEtcAlM.pstDiagEntry, p);
}

// ---- the AL job's endings ----
// A refusal of the job (n, a, b) with AL code c.
SGN16 JobError(UNS08 ubNr, UNS16 uwA, UNS16 uwB, UNS16 uwCode) {
  // The status code is written before the error flag appears in the status, so a master that sees
  // the flag finds the matching code. usAlStatusSave is the status from before the transition, so
  // a refused SafeOp request leaves PreOp with the error flag. Going idle turns answers that are
  // still on their way into stale ones.
  SoE_ErrReq(256, ubNr, uwA, uwB, 0);
  Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
  EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
  stEtcAlMCount.ulRefusals++;
  stEtcAlM.uwClient1 = STEP_IDLE;
  return MODUL_STEP_ERROR;
}
// Ends the job without touching the AL registers; callers use it where the status has been written
// elsewhere, for example inside AlControlToSafeOp_A and AlControlToSafeOp_B.
SGN16 JobEnd(SGN16 swResult) {
  stEtcAlM.uwClient1 = STEP_IDLE;
  return swResult;
}

// ---- the steps ----
SGN16 NextConfigRead();
SGN16 NextAtEntry();
SGN16 NextMdtEntry();
SGN16 NextBipolar();
SGN16 FinishLists();

// With CoE the object dictionary supplies the mapping, so the eight database reads are left out
// and the input list starts directly. With the other buses the lists must first be read by
// NextConfigRead.
SGN16 StartConfig() {
  if (eEthType == ETHER_COE) {
    // Static because the entries are read one by one over many later messages through pstMapCoe.
    // The same buffer is filled again with the output mapping once the inputs are done.
    static ST_COE_MAP stMap;
    stEtcAlM.pstMapCoe = &stMap;
    UNS16 uwIndex = 0;
    if (MakeCoeMapping(MAPPING_TXPDO, &stMap, &uwIndex) != 0) {
      SoE_ErrReq(256, 12, 17, uwIndex, 1);
      EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0x0024);
      EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
      stEtcAlMCount.ulRefusals++;
      return JobEnd(MODUL_STEP_ERROR);
    }
    if (!AlControlToSafeOp_A(Esc())) return JobEnd(MODUL_STEP_ERROR);
    SoE_ClearListId21_23();
    // The copy list is emptied only after the checks have passed, and before the first Append,
    // which writes at this count.
    stSc.stCyclicCopy.uwAtCnt = 0;
    stEtcGlob.uwInputByteSize = 0;
    stEtcAlM.uwIdErrCnt = 0;
    stEtcAlM.uwIdErrCntMdt = 0;
    stEtcAlM.uwRdIdNmb = stMap.uwEntries;
    stEtcAlM.uwRdIdCnt = 0;
    return NextAtEntry();
  }
  stEtcAlM.uwRdIdCnt = 0;
  return NextConfigRead();
}

// Sends one read and returns; OnConfigRead stores the answer, advances the cursor and calls this
// again. After the eighth value the job moves on to the inputs.
SGN16 NextConfigRead() {
  ST_ETC_ALM& m = stEtcAlM;
  if (m.uwRdIdCnt >= 8) {
    // This has to follow the reads, because the check looks at uwTelType, which the read of
    // identifier 15 has just stored.
    if (!AlControlToSafeOp_A(Esc())) return JobEnd(MODUL_STEP_ERROR);
    SoE_ClearListId21_23();
    stSc.stCyclicCopy.uwAtCnt = 0;
    stEtcGlob.uwInputByteSize = 0;
    m.uwIdErrCnt = 0;
    m.uwIdErrCntMdt = 0;
    const LIST_ID_W_EXT& l = stSc.stSoeDthId.stConfigListAT;
    // From byte length to number of entries: 12 gives (12 - 4) / 2 = 4. A length below the header
    // counts as empty, since the subtraction would otherwise go below zero.
    m.uwRdIdNmb = static_cast<UNS16>(l.uwActLength >= 4 ? (l.uwActLength - 4) / 2 : 0);
    m.uwRdIdCnt = 0;
    return NextAtEntry();
  }
  if (!SendRead(stEtcRdId.uwID[m.uwRdIdCnt], 0, 7)) return JobError(12, 83, 3, 0x0001);
  m.uwClient1 = STEP_RDID;
  return MODUL_STEP_BUSY;
}

SGN16 OnConfigRead(ST_MESSAGE_DTH* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  const UNS16 uwId = stEtcRdId.uwID[m.uwRdIdCnt];
  // A busy partner gets the same request again, with a new tag and an unchanged cursor. The task
  // has already waited a millisecond before this point.
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!SendRead(uwId, 0, 7)) return JobError(12, 83, 3, 0x0001);
    return MODUL_STEP_BUSY;
  }
  if (pst->stJob.swAttribut < 0) return JobEnd(MODUL_STEP_ERROR);
  const UNS16 uwSize = stEtcRdId.uwSize[m.uwRdIdCnt];
  void* pvDest = stEtcRdId.puwRdIdDest[m.uwRdIdCnt];
  const auto* pub = reinterpret_cast<const UNS08*>(&pst->unDth.stReadElementRet.unData);
  if (uwSize == 1) {
    std::memcpy(pvDest, pub, 2);
  } else {
    // The first word of a list is its current length in bytes, header included. It is compared
    // with the destination's size before the copy, as a longer list would run over the fields
    // behind it.
    const UNS16 uwCur = ReadWord(pub);
    if (uwCur > uwSize) return JobError(12, 84, uwId, 0x0001);
    // At least the 4 header bytes are copied, so a list that reports less than that still replaces
    // the old header.
    std::memcpy(pvDest, pub, uwCur < 4 ? 4 : uwCur);
  }
  m.uwRdIdCnt++;
  return NextConfigRead();
}

// Records a single bad entry without ending the job. The walk goes on, so the error list collects
// the failing identifiers of both directions, and FinishLists refuses the transition on the two
// counters.
void EntryError(UNS16 uwInfo, UNS16 uwIdn, bool boInput) {
  SoE_ErrReq(256, 12, uwInfo, 0, 0);
  SoE_FillListId21(uwIdn);
  if (boInput)
    stEtcAlM.uwIdErrCnt++;
  else
    stEtcAlM.uwIdErrCntMdt++;
  Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
}

// The entry's identifier (SoE: the IDN of the list; CoE: from the map).
bool EntryOf(bool boInput, UNS16 k, UNS16* puwParType, UNS32* pulNr, UNS16* puwIdn, UNS16* puwBits) {
  if (eEthType == ETHER_COE) {
    // The map delivers the size in bits; the callers divide it by 8, so 16 bits become the 2 bytes
    // that Append expects.
    const ST_COE_MAP_ENTRY& e = stEtcAlM.pstMapCoe->stMapEntry[k];
    *puwParType = e.uwParType;
    *pulNr = e.unParam;
    *puwIdn = static_cast<UNS16>(e.uwParType == 0 ? e.unParam : e.unParam & 0xFFFF);
    *puwBits = e.uwSize;
    return true;
  }
  // The lookup number drops bits 12 to 14 of the list entry, while the full entry is kept for the
  // mappable check: 0x3123 is looked up as 0x0123 and 0x8123 stays as it is. The size is left at 0
  // because Append compares it for CoE alone.
  const LIST_ID_W_EXT& l = boInput ? stSc.stSoeDthId.stConfigListAT : stSc.stSoeDthId.stConfigListMDT;
  *puwParType = 0;
  *puwIdn = l.uwID[k];
  *pulNr = l.uwID[k] & 0x8FFFu;
  *puwBits = 0;
  return true;
}

// Walks the input list from the cursor. Entries that may not be mapped are noted and skipped
// within the loop; the first valid one sends a request and leaves, and OnAtAddress resumes here.
// When the list is through, the output list is prepared and started.
SGN16 NextAtEntry() {
  ST_ETC_ALM& m = stEtcAlM;
  while (m.uwRdIdCnt < m.uwRdIdNmb) {
    UNS16 uwParType = 0, uwIdn = 0, uwBits = 0;
    UNS32 ulNr = 0;
    EntryOf(true, m.uwRdIdCnt, &uwParType, &ulNr, &uwIdn, &uwBits);
    // CoE entries are not checked against the mappable list stIdAt, since their mapping comes from
    // MakeCoeMapping.
    if (eEthType != ETHER_COE && !IdAtMappable(uwIdn)) {
      SoE_ErrReq(256, 12, 17, uwIdn, 0);
      SoE_FillListId21(uwIdn);
      m.uwIdErrCnt++;
      Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
      m.uwRdIdCnt++;
      continue;
    }
    // Kept so that a busy answer can repeat the request and an error can name the entry.
    m.ulId = ulNr;
    m.uwParType = uwParType;
    m.uwCurSize = static_cast<UNS16>(uwBits / 8);
    if (!SendGetAddress(uwParType, ulNr)) return JobError(12, 83, 5, 0x0001);
    m.uwClient1 = STEP_AT;
    return MODUL_STEP_BUSY;
  }
  // The copy list counts bytes for CoE and 16-bit words otherwise, so 12 words give 24 input
  // bytes. CheckSmSettingsProcessData compares this with the length the master configured.
  stEtcGlob.uwInputByteSize =
      static_cast<UNS16>(eEthType == ETHER_COE ? stSc.stCyclicCopy.uwAtCnt : 2 * stSc.stCyclicCopy.uwAtCnt);
  // The output list.
  if (eEthType == ETHER_COE) {
    UNS16 uwIndex = 0;
    // Overwrites the input mapping in the shared buffer, which is no longer needed: the inputs now
    // exist as pointers in the copy list.
    if (MakeCoeMapping(MAPPING_RXPDO, m.pstMapCoe, &uwIndex) != 0) {
      SoE_ErrReq(256, 12, 20, uwIndex, 1);
      EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0x0025);
      EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
      stEtcAlMCount.ulRefusals++;
      return JobEnd(MODUL_STEP_ERROR);
    }
    m.uwRdIdNmb = m.pstMapCoe->uwEntries;
  } else {
    const LIST_ID_W_EXT& l = stSc.stSoeDthId.stConfigListMDT;
    m.uwRdIdNmb = static_cast<UNS16>(l.uwActLength >= 4 ? (l.uwActLength - 4) / 2 : 0);
  }
  stSc.stCyclicCopy.uwMdtCnt = 0;
  stEtcGlob.uwOutputByteSize = 0;
  // Takes back only the two marks for velocity and torque, since the new output list may not carry
  // them. Limit addresses that are already bound are kept.
  ClearBipolar(0);
  m.uwRdIdCnt = 0;
  return NextMdtEntry();
}

// Appends an address answer to a copy list; the entry error's info or 0.
UNS16 Append(bool boInput, const ST_GET_ADDRESS_RET& r) {
  // An entry becomes one pointer per byte (CoE) or per word (other buses), so the list is flat and
  // needs no sizes. The room is checked before the first pointer is stored; an entry is therefore
  // added whole or not at all.
  ST_CYCLIC_COPY& c = stSc.stCyclicCopy;
  UNS16& uwCnt = boInput ? c.uwAtCnt : c.uwMdtCnt;
  if (r.pvAddress == nullptr) return boInput ? 17 : 20;
  if (eEthType == ETHER_COE) {
    // The data type's size must equal the mapped size. A 4-byte object mapped with 16 bits has
    // uwCurSize 2 and is refused with 6, as the bytes after it would otherwise shift.
    const UNS16 n = ConvCoeTypeToSize(r.uwLen);
    if (n == 0 || n != stEtcAlM.uwCurSize) return 6;
    if (uwCnt + n > CYCLIC_COE_BYTES) return boInput ? 15 : 10;
    for (UNS16 k = 0; k < n; k++) {
      UNS08* p = static_cast<UNS08*>(r.pvAddress) + k;
      if (boInput)
        c.pubArrAtSource[uwCnt++] = p;
      else
        c.pubArrMdtDest[uwCnt++] = p;
    }
    return 0;
  }
  const UNS16 n = ConvSercosTypeToSize(r.uwLen);
  if (n == 0) return 6;
  // The limit counts words here, unlike the CoE branch, and depends on the bus.
  const UNS16 uwMax = eEthType == ETHER_VRN ? CYCLIC_VRN_WORDS : CYCLIC_SOE_WORDS;
  if (uwCnt + n > uwMax) return boInput ? 15 : 10;
  for (UNS16 k = 0; k < n; k++) {
    UNS16* p = static_cast<UNS16*>(r.pvAddress) + k;
    if (boInput)
      c.puwArrAtSource[uwCnt++] = p;
    else
      c.puwArrMdtDest[uwCnt++] = p;
  }
  return 0;
}

SGN16 OnAtAddress(ST_MESSAGE_DTH* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!SendGetAddress(m.uwParType, m.ulId)) return JobError(12, 83, 5, 0x0001);
    return MODUL_STEP_BUSY;
  }
  // A failed lookup ends the whole job, while an answer that Append cannot use counts as an entry
  // error and the walk continues.
  if (pst->stJob.swAttribut < 0) return JobError(12, 81, static_cast<UNS16>(m.ulId), 0x0001);
  const UNS16 uwErr = Append(true, pst->unDth.stGetAddressRet);
  if (uwErr != 0) EntryError(uwErr, static_cast<UNS16>(m.ulId), true);
  m.uwRdIdCnt++;
  return NextAtEntry();
}

// The counterpart of NextAtEntry for the outputs, resumed by OnMdtAddress. After the last entry it
// goes on to the bipolar limits instead of finishing directly.
SGN16 NextMdtEntry() {
  ST_ETC_ALM& m = stEtcAlM;
  ST_CYCLIC_COPY& c = stSc.stCyclicCopy;
  while (m.uwRdIdCnt < m.uwRdIdNmb) {
    UNS16 uwParType = 0, uwIdn = 0, uwBits = 0;
    UNS32 ulNr = 0;
    EntryOf(false, m.uwRdIdCnt, &uwParType, &ulNr, &uwIdn, &uwBits);
    if (eEthType != ETHER_COE && (ulNr == 91 || ulNr == 92)) {
      // The bipolar limits are bound without the database.
      ST_GET_ADDRESS_RET r{};
      // Both limits live in this module's own data, so the answer the database would give is built
      // by hand. The type codes 2 and 1 are the ones FirstCall publishes for the same two fields.
      r.pvAddress = ulNr == 91 ? static_cast<void*>(&stSc.stSoeFormalId.ulBipolLimVel)
                               : static_cast<void*>(&stSc.stSoeFormalId.uwBipolLimTorq);
      r.uwLen = ulNr == 91 ? 2 : 1;
      // The mark is set only after the limit has found its place in the list, because it makes
      // NextBipolar look up the two target words.
      const UNS16 uwErr = Append(false, r);
      if (uwErr != 0)
        EntryError(uwErr, uwIdn, false);
      else if (ulNr == 91)
        stSc.stBipolarId.boVelocity = 1;
      else
        stSc.stBipolarId.boTorque = 1;
      m.uwRdIdCnt++;
      continue;
    }
    if (eEthType != ETHER_COE && !IdMdtMappable(uwIdn)) {
      SoE_ErrReq(256, 12, 20, uwIdn, 0);
      SoE_FillListId21(uwIdn);
      m.uwIdErrCntMdt++;
      Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
      m.uwRdIdCnt++;
      continue;
    }
    m.ulId = ulNr;
    m.uwParType = uwParType;
    m.uwCurSize = static_cast<UNS16>(uwBits / 8);
    if (!SendGetAddress(uwParType, ulNr)) return JobError(12, 83, 7, 0x0001);
    m.uwClient1 = STEP_MDT;
    return MODUL_STEP_BUSY;
  }
  // As for the inputs: bytes for CoE, words times two otherwise.
  stEtcGlob.uwOutputByteSize = static_cast<UNS16>(eEthType == ETHER_COE ? c.uwMdtCnt : 2 * c.uwMdtCnt);
  m.uwBipolCnt = 0;
  return NextBipolar();
}

// The limit words S-0-0091/92 are copied to. SystemCommand refuses their
// lookup while its link is down, which is usually so at the Init: the
// limits that the output data carries and that are still unbound are bound
// here. One that cannot be bound is an entry error of its IDN.
bool BipolBound(UNS16 k) {
  const ST_BIPOL_ID& b = stSc.stBipolarId;
  const void* const apv[4] = {b.pslVelPosLim, b.pslVelNegLim, b.pswTorqPosLim, b.pswTorqNegLim};
  return apv[k] != nullptr;
}
bool BipolWanted(UNS16 k) { return k < 2 ? stSc.stBipolarId.boVelocity != 0 : stSc.stBipolarId.boTorque != 0; }
// The case numbers follow auwBipolIds. A null address leaves the limit unbound, which BipolBound
// reports.
void BipolSet(UNS16 k, void* pv) {
  ST_BIPOL_ID& b = stSc.stBipolarId;
  switch (k) {
    case 0: b.pslVelPosLim = static_cast<SGN32*>(pv); break;
    case 1: b.pslVelNegLim = static_cast<SGN32*>(pv); break;
    case 2: b.pswTorqPosLim = static_cast<SGN16*>(pv); break;
    default: b.pswTorqNegLim = static_cast<SGN16*>(pv); break;
  }
}

// Moves past limits that the output data do not carry and past those already bound, during Init or
// by an earlier job. If none is left, the lists are finished without any further request.
SGN16 NextBipolar() {
  ST_ETC_ALM& m = stEtcAlM;
  while (m.uwBipolCnt < 4 && (!BipolWanted(m.uwBipolCnt) || BipolBound(m.uwBipolCnt))) m.uwBipolCnt++;
  if (m.uwBipolCnt >= 4) return FinishLists();
  if (!SendGetAddress(0, auwBipolIds[m.uwBipolCnt])) return JobError(12, 83, 7, 0x0001);
  m.uwClient1 = STEP_BIPOL;
  return MODUL_STEP_BUSY;
}

SGN16 OnBipolAddress(ST_MESSAGE_DTH* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!SendGetAddress(0, auwBipolIds[m.uwBipolCnt])) return JobError(12, 83, 7, 0x0001);
    return MODUL_STEP_BUSY;
  }
  // A refused lookup and a null address are treated alike: an entry error instead of the immediate
  // end that OnAtAddress and OnMdtAddress choose for a refusal.
  void* pv = pst->stJob.swAttribut < 0 ? nullptr : pst->unDth.stGetAddressRet.pvAddress;
  if (pv == nullptr) {
    const UNS16 uwIdn = m.uwBipolCnt < 2 ? 91 : 92;
    EntryError(20, uwIdn, false);
    // The other word of the pair is not asked for again.
    m.uwBipolCnt = static_cast<UNS16>(m.uwBipolCnt < 2 ? 2 : 4);
    return NextBipolar();
  }
  BipolSet(m.uwBipolCnt, pv);
  m.uwBipolCnt++;
  return NextBipolar();
}

SGN16 OnMdtAddress(ST_MESSAGE_DTH* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!SendGetAddress(m.uwParType, m.ulId)) return JobError(12, 83, 7, 0x0001);
    return MODUL_STEP_BUSY;
  }
  if (pst->stJob.swAttribut < 0) return JobError(12, 82, static_cast<UNS16>(m.ulId), 0x0001);
  const UNS16 uwErr = Append(false, pst->unDth.stGetAddressRet);
  if (uwErr != 0) EntryError(uwErr, static_cast<UNS16>(m.ulId), false);
  m.uwRdIdCnt++;
  return NextMdtEntry();
}

SGN16 FinishLists() {
  ST_ETC_ALM& m = stEtcAlM;
  // An entry that failed refuses the transition: SafeOp with parts of the
  // configured data missing would exchange data the master did not ask for.
  if (m.uwIdErrCnt != 0 || m.uwIdErrCntMdt != 0) {
    // If both directions have errors, the code for the inputs is the one reported.
    const UNS16 uwCode = m.uwIdErrCnt != 0 ? 0x0024 : 0x0025;
    Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
    EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
    EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
    stEtcAlMCount.ulRefusals++;
    return JobEnd(MODUL_STEP_ERROR);
  }
  // AlControlToSafeOp_B writes the new status or the refusal itself, so only the job's result
  // remains to be set.
  const UNS08 ubOk = AlControlToSafeOp_B(Esc());
  return JobEnd(ubOk ? MODUL_STEP_DONE : MODUL_STEP_ERROR);
}

// Step 1 of the AL job, for each new event.
SGN16 AlEventStart() {
  ST_ETC_ALM& m = stEtcAlM;
  // A new event restarts the job: an answer to the earlier sequence that
  // comes later no longer matches the request in flight.
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  m.uwClient1 = STEP_IDLE;
  stEtcAlMCount.ulEvents++;
  // The two results that need more work are Op (from SafeOp) and SafeOp (from PreOp). Op only
  // starts the wait that ETC_ALEventCheck advances; SafeOp starts the request chain with the reset
  // of the diagnostic module.
  const UNS16 uwResult = AlControlCommon(Esc());
  if (uwResult == AL_STATE_OP) {
    AlControlToOpReq();
    return MODUL_STEP_DONE;
  }
  if (uwResult == AL_STATE_INIT) {
    // Back in Init the mailbox is off, so a segmented transfer and the mailbox module's routing
    // are dropped.
    boSegmentSend = 0;
    if (m.pstMbxEntry != nullptr) QDX_ResetRouting(m.pstMbxEntry->ulModulNumber, 0);
    return MODUL_STEP_DONE;
  }
  if (uwResult != AL_STATE_SAFEOP) return MODUL_STEP_DONE;
  if (!SendDiagReset()) return JobError(13, 1, 100, 0x0001);
  m.uwClient1 = STEP_DIAG;
  return MODUL_STEP_BUSY;
}

SGN16 OnDiagAnswer(ST_MESSAGE_DEFAULT* pst) {
  // The partner is checked here because AlJobAnswer leaves this step out of its comparison with
  // the database.
  if (pst->stKopf.ulServerModul != stEtcAlM.pstDiagEntry->ulModulNumber) return JobError(13, 44, 258, 0x0001);
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!SendDiagReset()) return JobError(13, 1, 100, 0x0001);
    return MODUL_STEP_BUSY;
  }
  if (pst->stJob.swAttribut < 0) return JobError(13, 44, 2, 0x0001);
  return StartConfig();
}

// An answer to this module's box while the AL job waits.
void AlJobAnswer(ST_MESSAGE_DEFAULT* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  // Filters out answers that come after the job has ended or was restarted by a new event. Without
  // the tag, a late address could be appended for the wrong entry.
  if (m.uwClient1 == STEP_IDLE || EtcTagOf(pst) != m.uwTag) {
    stEtcAlMCount.ulStaleAnswers++;
    QDX_FreeMessage(&pst);
    return;
  }
  auto* pstDth = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  if (m.uwClient1 != STEP_DIAG && pst->stKopf.ulServerModul != m.pstDbEntry->ulModulNumber) {
    stEtcAlMCount.ulStaleAnswers++;
    QDX_FreeMessage(&pst);
    return;
  }
  // The handlers read the message but do not keep it; it is freed once, below. Their results are
  // not needed here, since progress is held in uwClient1 and refusals are already in the AL
  // registers.
  switch (m.uwClient1) {
    case STEP_DIAG: OnDiagAnswer(pst); break;
    case STEP_RDID: OnConfigRead(pstDth); break;
    case STEP_AT: OnAtAddress(pstDth); break;
    case STEP_MDT: OnMdtAddress(pstDth); break;
    case STEP_BIPOL: OnBipolAddress(pstDth); break;
    default: break;
  }
  QDX_FreeMessage(&pst);
}

// ---- Init ----
SGN16 InitFail(SGN16 swCode) {
  // The kept answer is detached before it is sent, so a later failure cannot send it twice. State
  // 0 lets the module accept a new Init and sends later answers to the AL job's path again.
  ST_MESSAGE_DEFAULT* pst = stEtcAlM.pstInitAnswer;
  stEtcAlM.pstInitAnswer = nullptr;
  stEtcAlM.uwInitState = 0;
  if (pst != nullptr)
    QDX_ModulSendAnswer(pst, MODUL_STEP_ERROR, stEtcAlM.stModul.ulStartTime, 0, &stEtcAlM.stModul.ulMaxTime);
  (void)swCode;
  return MODUL_STEP_ERROR;
}

// Builds the request from the state and index alone, which is why the same call serves both the
// next step and the repetition after a busy answer.
bool InitSend() {
  ST_ETC_ALM& m = stEtcAlM;
  switch (m.uwInitState) {
    case INIT_FCT: return SendSetFct(auwOwnLists[m.uwIdCnt]);
    case INIT_ADDR: return SendGetAddress(0, auwBipolIds[m.uwIdCnt]);
    case INIT_SERC_TIME: return SendRead(2, 0, 7);
    default: return false;
  }
}

void InitFailWith(SGN16 swCode) {
  if (stEtcAlM.pstInitAnswer != nullptr) stEtcAlM.pstInitAnswer->stJob.swAttribut = swCode;
  InitFail(swCode);
}

void InitStart(ST_MESSAGE_DEFAULT* pstReq) {
  ST_ETC_ALM& m = stEtcAlM;
  // The answer is created now because the task frees the request as soon as this returns, while
  // the Init ends many messages later.
  m.pstInitAnswer = QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_DEFAULT));
  m.stModul.ulStartTime = QDX_GetTimeUs();
  boBusInitialized = 0;
  switch (stApi.uwBusTyp) {
    case 0: eEthType = ETHER_SOE; break;
    case 1: eEthType = ETHER_VRN; break;
    case 2: eEthType = ETHER_COE; break;
    default:
      // An unknown bus type is reported but does not stop the Init; the module then runs as SoE.
      eEthType = ETHER_SOE;
      SoE_ErrReq(256, 16, 14, stApi.uwBusTyp, 0);
      break;
  }
  m.pstDbEntry = QDX_GetModulDirEntry(m.stModul.pstModulDir, "DataBase");
  m.pstDiagEntry = QDX_GetModulDirEntry(m.stModul.pstModulDir, "Diagnostic");
  m.pstMbxEntry = QDX_GetModulDirEntry(m.stModul.pstModulDir, "ETC_MbxM");
  // The mailbox module is not required: its entry is tested for null where it is used.
  if (m.pstDbEntry == nullptr || m.pstDiagEntry == nullptr) {
    InitFailWith(MODUL_NO_ENTRY);
    return;
  }
  m.uwInitState = INIT_FCT;
  m.uwIdCnt = 0;
  if (!InitSend()) InitFailWith(MODUL_ALLOC_FREE);
}

void InitAnswer(ST_MESSAGE_DEFAULT* pst) {
  ST_ETC_ALM& m = stEtcAlM;
  auto* pstDth = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  if (EtcTagOf(pst) != m.uwTag) {
    stEtcAlMCount.ulStaleAnswers++;
    return;
  }
  // Every request of the Init goes to the database, so a matching tag from another server ends the
  // Init.
  if (pst->stKopf.ulServerModul != m.pstDbEntry->ulModulNumber) {
    InitFailWith(MODUL_AUFTRAG_ERR);
    return;
  }
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    if (!InitSend()) InitFailWith(MODUL_ALLOC_FREE);
    return;
  }
  // The bipolar limits S-0-0038/39/82/83 are words that SystemCommand
  // sends to the control processor; it refuses their lookup while its link
  // is down. Such a limit stays unbound here and the AL job binds it when
  // the output data carry S-0-0091 or S-0-0092: the Init goes on.
  if (pst->stJob.swAttribut < 0 && m.uwInitState != INIT_ADDR) {
    InitFailWith(MODUL_AUFTRAG_ERR);
    return;
  }
  switch (m.uwInitState) {
    case INIT_FCT:
      // After the seventh list the limits follow. All four addresses are cleared first, so one
      // whose lookup is refused remains null and is recognised as unbound later.
      if (++m.uwIdCnt >= sizeof auwOwnLists / sizeof auwOwnLists[0]) {
        ClearBipolar(1);
        m.uwInitState = INIT_ADDR;
        m.uwIdCnt = 0;
      }
      break;
    case INIT_ADDR: {
      if (pst->stJob.swAttribut >= 0) BipolSet(m.uwIdCnt, pstDth->unDth.stGetAddressRet.pvAddress);
      if (++m.uwIdCnt >= 4) m.uwInitState = INIT_SERC_TIME;
      break;
    }
    case INIT_SERC_TIME: {
      // The cycle time at start. AlControlToSafeOp_B compares it with the current one for VARAN
      // and with the SYNC0 cycle for CoE.
      std::memcpy(&stSc.stSoeDthId.uwSercTime, &pstDth->unDth.stReadElementRet.unData, 2);
      ST_MESSAGE_DEFAULT* pstAns = m.pstInitAnswer;
      m.pstInitAnswer = nullptr;
      m.uwInitState = 0;
      // From here on the task and ETC_ALEventCheck accept AL events.
      m.stModul.boModulInit = 1;
      if (pstAns != nullptr)
        QDX_ModulSendAnswer(pstAns, MODUL_STEP_DONE, m.stModul.ulStartTime, 0, &m.stModul.ulMaxTime);
      return;
    }
    default: return;
  }
  // The state or index has moved on above, so this sends the following request of the chain.
  if (!InitSend()) InitFailWith(MODUL_ALLOC_FREE);
}

// ---- Update ----
void Update(ST_MESSAGE_DEFAULT* pstReq) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstReq);
  const ST_MODUL_UPDATE& u = pst->stUpdate;
  // The positive limits 38 and 82 are taken over as the values of 91 and 92, so these two follow a
  // change of the parameter.
  if (u.unParameterNr == 38)
    stSc.stSoeFormalId.ulBipolLimVel = u.unData.ulData;
  else if (u.unParameterNr == 82)
    stSc.stSoeFormalId.uwBipolLimTorq = u.unData.uwData[0];
}

void FirstCall(ST_MODUL_DATA* pstModul) {
  // The fields published to the other modules: identifier, type code and address. The count is
  // taken from the array, so a row can be added without changing a number.
  struct ROW {
    UNS32 ulId;
    UNS16 uwTyp;
    void* pv;
  };
  const ROW astRows[] = {
      {28, 1, &stSc.stSoeFormalId.uwMstErrCnt},       {29, 1, &stSc.stSoeFormalId.uwMdtErrCnt},
      {91, 2, &stSc.stSoeFormalId.ulBipolLimVel},     {92, 1, &stSc.stSoeFormalId.uwBipolLimTorq},
      {134, 1, &stSc.stSoeFormalId.uwMdtControlWord}, {135, 1, &stSc.stSoeFormalId.uwAtStatusWord},
  };
  stAlMParameterOut.uwCnt = sizeof astRows / sizeof astRows[0];
  for (UNS32 i = 0; i < stAlMParameterOut.uwCnt; i++) {
    stAlMParameterOut.stModulPara[0][i] = {{astRows[i].ulId}, astRows[i].uwTyp, 0, astRows[i].pv};
  }
  pstModul->pstMyEntry->pstParameterOut = &stAlMParameterOut;
  // Subscribes to the two parameters that Update evaluates.
  stAlMParameterIn.uwCnt = 2;
  stAlMParameterIn.ulParameterNr[0][0] = 38;
  stAlMParameterIn.ulParameterNr[0][1] = 82;
  pstModul->pstMyEntry->pstParameterIn = &stAlMParameterIn;
}

void Answer(ST_MESSAGE_DEFAULT* pstReq, SGN16 swResult) {
  // A client that asked for no answer gets none, and without memory the answer is left out as
  // well; the job itself has been done by then.
  if (pstReq->stJob.swAttribut == MODUL_NO_ANSWER) return;
  ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_DEFAULT));
  if (pstAns == nullptr) return;
  pstAns->stJob.swAttribut = swResult;
  QDX_PostMessage(pstAns->stKopf.ulClientModul, pstAns);
}

}  // namespace

// ---- the module task ----
void QDX_ETC_AlM(void* pvModulDir) {
  ST_ETC_ALM& m = stEtcAlM;
  // Runs once. The directory entry that MyBox and the message loop use must exist before the first
  // message is taken.
  if (!m.stModul.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &m.stModul, "ETC_AlM")) return;
    FirstCall(&m.stModul);
  }
  auto* pvBox = static_cast<OS_EVENT*>(m.stModul.pstMyEntry->pvMessageBox);
  for (;;) {
    UNS08 ubErr = 0;
    // Timeout 0 waits without limit, so the task uses no time between messages.
    auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
    if (pst == nullptr) continue;
    if (pst->stKopf.ulClientModul == MyBox()) {
      // An answer to one of this module's requests. A busy partner is asked
      // again a millisecond later, so that one that stays busy (the
      // database while the EEPROM is written) does not hold the processor.
      if (pst->stJob.swAttribut == MODUL_BESETZT) OSTimeDly(1);
      // Init and AL job share the box and the tag counter; the Init state decides who gets the
      // answer. InitAnswer leaves the message to be freed here, AlJobAnswer frees it itself.
      if (m.uwInitState != 0) {
        InitAnswer(pst);
        QDX_FreeMessage(&pst);
      } else {
        AlJobAnswer(pst);
      }
      continue;
    }
    if (pst->stKopf.ulServerModul != m.stModul.pstMyEntry->ulModulNumber) {
      QDX_ModulReject(pst, MODUL_AUFTRAG_ERR);
      continue;
    }
    switch (pst->stJob.swJob) {
      case MODUL_INIT:
        // Only one Init can be pending, since there is one place for its answer.
        if (m.uwInitState != 0) {
          QDX_ModulReject(pst, MODUL_BESETZT);
          continue;
        }
        InitStart(pst);
        QDX_FreeMessage(&pst);
        break;
      case MODUL_UPDATE:
        // Taken at once, also while the AL job waits for the database.
        Update(pst);
        Answer(pst, MODUL_AUFTRAG_OK);
        QDX_FreeMessage(&pst);
        break;
      case ETC_ALM_AL_EVENT:
        // The event carries no data of interest, because AlControlCommon reads the request from
        // the register. Events that come before the Init is complete are dropped.
        QDX_FreeMessage(&pst);
        if (m.stModul.boModulInit) AlEventStart();
        break;
      default: QDX_ModulReject(pst, MODUL_AUFTRAG_ERR); break;
    }
  }
}

// ---- the AL registers ----
UNS16 EtcReadAl(UNS16 uwReg) {
  // VARAN has its own register access; the other buses use the EtherCAT controller.
  if (eEthType == ETHER_VRN) return Vrn_ReadReg(uwReg);
  return Esc_ReadRegWord(g_hInterface, uwReg);
}
void EtcWriteAl(UNS16 uwReg, UNS16 uwValue) {
  if (eEthType == ETHER_VRN) {
    Vrn_WriteReg(uwReg, uwValue);
    return;
  }
  if (uwReg == ESC_REG_AL_STATUS) {
    // The old state is read before it is overwritten. Only the state bits are compared, so setting
    // or clearing the error flag alone does not count as a transition.
    const UNS16 uwOld = Esc_ReadRegWord(g_hInterface, ESC_REG_AL_STATUS);
    if ((uwOld & AL_STATE_MASK) != (uwValue & AL_STATE_MASK)) stEtcAlMCount.ulTransitions++;
  }
  Esc_WriteRegWord(g_hInterface, uwReg, uwValue);
}

// ---- AL control ----
UNS16 AlControlCommon(ESC_HANDLE hInterface) {
  (void)hInterface;
  const bool boEcat = EthIsEcat();
  // A new request ends a pending wait for Op (SafeOp to Op sets it again).
  stEtcGlob.boRequestToOp = 0;
  const UNS16 uwControl = EtcReadAl(ESC_REG_AL_CONTROL);
  UNS16 uwStatus = EtcReadAl(ESC_REG_AL_STATUS);
  const UNS16 uwReq = uwControl & AL_STATE_MASK;
  const UNS16 uwCur = uwStatus & AL_STATE_MASK;
  bool boTransition = true;
  // The master acknowledges an error by setting the error bit in its request. The status is then
  // cleared and the request goes on as a normal transition.
  if (uwControl & AL_STATE_ERROR) {
    if (uwStatus & AL_STATE_ERROR) {
      uwStatus &= static_cast<UNS16>(~AL_STATE_ERROR);
      EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0);
      Esc_SetErrorLed(ECAT_ESM_LED_OFF);
    }
  } else if (uwStatus & AL_STATE_ERROR) {
    // Without an acknowledgement only Init is accepted while the error flag stands; any other
    // request is ignored and the status stays as it was.
    if (uwReq == AL_STATE_INIT) {
      uwStatus &= static_cast<UNS16>(~AL_STATE_ERROR);
      EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0);
      if (boEcat) Esc_SetErrorLed(ECAT_ESM_LED_OFF);
    } else {
      boTransition = false;
    }
  }
  // Also covers a bare acknowledgement: the state remains and the status is written back, now
  // without the flag.
  if (!boTransition || uwReq == uwCur) {
    EtcWriteAl(ESC_REG_AL_STATUS, uwStatus);
    return 0;
  }
  UNS16 uwCode = 0;
  UNS16 uwNewState = uwCur;
  UNS16 uwResult = uwReq;
  // A value that is no state keeps the current one and sets the error flag below.
  if (uwReq != 1 && uwReq != 2 && uwReq != 3 && uwReq != 4 && uwReq != 8) {
    uwCode = 0x0012;
    Esc_SetErrorLed(ECAT_ESM_LED_SINGLE_FLASH);
  } else {
    // The requested state is in the upper digit, the current one in the lower: 0x21 is Init to
    // PreOp, 0x84 is SafeOp to Op.
    const UNS16 uwTrans = static_cast<UNS16>((uwReq << 4) | uwCur);
    switch (uwTrans) {
      case 0x21:
        if (!SoE_ServSetModuleEntry()) {
          uwCode = 0x0001;
          break;
        }
        if (boEcat) {
          uwCode = CheckSmSettingsMailbox(g_hInterface);
          if (uwCode != 0) break;
          uwNewState = AL_STATE_PREOP;
          // The mailbox is reset before its two sync managers are enabled, so the master's first
          // message meets a cleared mailbox.
          MailboxReset();
          EnableSm(g_hSyncMan0);
          EnableSm(g_hSyncMan1);
        } else {
          uwNewState = AL_STATE_PREOP;
        }
        break;
      case 0x31:
        if (boEcat) {
          if (CheckSmSettingsMailbox(g_hInterface) == 0) {
            uwNewState = AL_STATE_BOOT;
            MailboxReset();
            EnableSm(g_hSyncMan0);
            EnableSm(g_hSyncMan1);
          } else {
            uwCode = 0x0015;
          }
        } else {
          uwNewState = AL_STATE_BOOT;
        }
        break;
      case 0x12:
      case 0x13:
        if (boEcat) {
          DisableSm(g_hSyncMan0);
          DisableSm(g_hSyncMan1);
        }
        uwNewState = AL_STATE_INIT;
        // Leaving Boot with one of these status bits set restarts the system. The function returns
        // before the Init status is written.
        if (uwTrans == 0x13 && (stApi.ulStatusInt & 0x180000u)) {
          QDX_ClrStatusInt(0x180000u);
          NX51_INTPHY_Init(0);
          QDX_SystemReset();
          return 0;
        }
        break;
      case 0x18:
      case 0x14:
        // Each part is stopped in the order outputs, process data sync managers, inputs, mailbox.
        // From SafeOp the outputs are not running, so that first step is left out.
        if (uwTrans == 0x18) StopOutputHandler();
        if (boEcat) {
          DisableSm(g_hSyncMan2);
          DisableSm(g_hSyncMan3);
        }
        StopInputHandler();
        if (boEcat) {
          DisableSm(g_hSyncMan0);
          DisableSm(g_hSyncMan1);
        }
        uwNewState = AL_STATE_INIT;
        break;
      case 0x28:
      case 0x24:
        if (uwTrans == 0x28) StopOutputHandler();
        if (boEcat) {
          DisableSm(g_hSyncMan2);
          DisableSm(g_hSyncMan3);
        }
        StopInputHandler();
        uwNewState = AL_STATE_PREOP;
        break;
      case 0x48:
        StopOutputHandler();
        uwNewState = AL_STATE_SAFEOP;
        // Result 0 keeps AlEventStart from taking this for PreOp to SafeOp and building the copy
        // lists again.
        uwResult = 0;
        break;
      case 0x42:
      // These two transitions are not completed here and the status register is left untouched.
      // The status is saved because later refusals write it back with the error flag, and the
      // caller continues according to the returned state.
      case 0x84: stEtcGlob.usAlStatusSave = uwStatus; return uwReq;
      default:
        uwCode = 0x0011;
        Esc_SetErrorLed(ECAT_ESM_LED_SINGLE_FLASH);
        uwResult = 0;
        break;
    }
  }
  // A refused transition has uwNewState still at the old state, so the master reads that state
  // together with the error flag.
  uwStatus = static_cast<UNS16>((uwStatus & ~AL_STATE_MASK) | uwNewState);
  if (!(uwStatus & AL_STATE_ERROR)) EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
  if (uwCode != 0) {
    uwStatus |= AL_STATE_ERROR;
    stEtcAlMCount.ulRefusals++;
    SoE_ConvertAlStatusCodeToErrReq(uwCode);
  }
  EtcWriteAl(ESC_REG_AL_STATUS, uwStatus);
  return uwResult;
}

// The checks that are possible before the copy lists exist. It returns 1 without writing any
// register; a refusal writes code and status itself, so the caller has only to end its job.
UNS08 AlControlToSafeOp_A(ESC_HANDLE hInterface) {
  UNS16 uwCode = 0;
  if (eEthType == ETHER_SOE && stSc.stSoeDthId.uwTelType != 7) uwCode = 0x002B;
  if (uwCode == 0 && EthIsEcat()) {
    uwCode = CheckSmSettingsMailbox(hInterface);
    if (uwCode == 0) {
      const UNS32 ulDiv = Esc_ReadRegWord(hInterface, ESC_REG_WDG_DIVIDER);
      // The watchdog divider counts 40 ns ticks less 2, so the unit comes out in steps of 10 ns.
      // Divider 2498 gives 4 * 2500 = 10000, that is 100 us; a time of 1000 then gives 10000000,
      // or 100 ms, which is just accepted for the process data. Their range is 1 to 100 ms, the
      // PDI needs at least 10 ms, and 0 (watchdog off) passes for both.
      const UNS32 ulUnit = 4u * (ulDiv + 2u);
      const UNS32 ulPdi = ulUnit * Esc_ReadRegWord(hInterface, ESC_REG_WDG_TIME_PDI);
      const UNS32 ulPd = ulUnit * Esc_ReadRegWord(hInterface, ESC_REG_WDG_TIME_PD);
      if (!(ulPdi == 0 || ulPdi >= 1000000u) || !(ulPd == 0 || (ulPd >= 100000u && ulPd <= 10000000u))) {
        uwCode = 0x001F;
      }
    }
  }
  // Comes last because it works on the telegram lists, which is pointless if an earlier check has
  // refused.
  if (uwCode == 0 && EthIsSercos()) uwCode = SoE_ExpandAtMdt();
  if (uwCode == 0) return 1;
  EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
  EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
  SoE_ConvertAlStatusCodeToErrReq(uwCode);
  Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  stEtcAlMCount.ulRefusals++;
  return 0;
}

// The checks that need the finished copy lists, above all the comparison of their byte sizes with
// the sync managers. Only when each check has passed are the process data enabled and SafeOp
// shown.
UNS08 AlControlToSafeOp_B(ESC_HANDLE hInterface) {
  UNS16 uwCode = 0;
  if (EthIsEcat()) {
    FSoE_RtDataInit(stSc.stCyclicCopy.uwAtCnt);
    uwCode = CheckSmSettingsProcessData(hInterface);
    if (uwCode == 0) {
      const UNS16 uwSync = CoE_UpdateSyncParams();
      if (uwSync != 0) {
        uwCode = uwSync;
        const UNS32 ulSync0 = Esc_ReadRegDWord(hInterface, ESC_REG_SYNC0_CYCLE);
        // The register holds nanoseconds, so 2000 us matches 2000000. A differing cycle is sent to
        // the database as identifier 2 in microseconds, with no answer requested, so the running
        // job is not disturbed. This transition is still refused with the code from the sync
        // check.
        if (eEthType == ETHER_COE && ulSync0 != 1000u * stSc.stSoeDthId.uwSercTime && ulSync0 != 0 &&
            stEtcAlM.pstDbEntry != nullptr) {
          // The drive adopts the master's cycle for its next start.
          ST_MESSAGE_DTH* p =
              EtcNewDthRequest(stEtcAlM.pstDbEntry, MODUL_NO_CLIENT, 0, DTH_WRITE_ELEMENT, 22, 0, MODUL_NO_ANSWER);
          if (p != nullptr) {
            p->unDth.stWriteElement.stReq = {0, 0, {2}, 0, 7};
            p->unDth.stWriteElement.unData.uwData = static_cast<UNS16>(ulSync0 / 1000u);
            EtcPost(stEtcAlM.pstDbEntry, p);
          }
        }
      }
    }
  }
  // VARAN refuses when the cycle time read for this job differs from the one stored at Init.
  if (uwCode == 0 && eEthType == ETHER_VRN && stSc.stSoeDthId.uwSercTime != stSc.stSoeDthId.uwSercTimeCurr) {
    uwCode = 0x0036;
  }
  if (uwCode == 0 && EthIsEcat()) {
    uwCode = Esc_CheckIsoPdiConfig(hInterface);
    if (uwCode == 0) {
      EnableSm(g_hSyncMan2);
      EnableSm(g_hSyncMan3);
    }
  }
  if (uwCode == 0) {
    // The inputs run before the master can read SafeOp, so they are being updated by the time it
    // relies on them.
    StartInputHandler();
    EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0);
    EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>((stEtcGlob.usAlStatusSave & ~AL_STATE_MASK) | AL_STATE_SAFEOP));
    return 1;
  }
  EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
  SoE_ConvertAlStatusCodeToErrReq(uwCode);
  Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(stEtcGlob.usAlStatusSave | AL_STATE_ERROR));
  stEtcAlMCount.ulRefusals++;
  return 0;
}

// Only prepares the wait: the status keeps showing SafeOp until AlControlToOpProceed has seen a
// stable synchronisation.
void AlControlToOpReq() {
  stSc.stSoeFormalId.uwMdtErrCnt = 0;
  stEtcGlob.uwRequestToOpCounter = 0;
  stEtcGlob.uwSyncDelay = 0;
  stEtcGlob.uwTelMissCount = 0;
  stEtcGlob.uwRequestToOpStartTime = QDX_GetTime05();
  // Set after the counter and start time, because ETC_ALEventCheck polls this flag and would
  // otherwise judge the new wait by old values.
  stEtcGlob.boRequestToOp = 1;
  if (EthIsEcat()) EnableSm(g_hSyncMan2);
}

// Called on each 10 ms check during the wait. It returns 1 when the wait is over, whether Op was
// reached or the time ran out, and 0 to go on waiting.
UNS08 AlControlToOpProceed(ESC_HANDLE hInterface) {
  (void)hInterface;
  ETC_GLOB& g = stEtcGlob;
  if (stApi.boBusSynchron) {
    // Ten checks in a row must find the bus synchronous, about 100 ms; a single miss starts the
    // count again.
    if (++g.uwRequestToOpCounter >= 10) {
      g.uwRequestToOpStartTime = QDX_GetTime05();
      g.uwSyncDelay = g.uwRequestToOpStartTime;
      EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0);
      EtcWriteAl(ESC_REG_AL_STATUS, AL_STATE_OP);
      StartOutputHandler();
      return 1;
    }
  } else {
    g.uwRequestToOpCounter = 0;
  }
  // The 16-bit difference stays right when the timer wraps: start 65000 and now 500 give 1036.
  if (static_cast<UNS16>(QDX_GetTime05() - g.uwRequestToOpStartTime) > 20000) {
    EtcWriteAl(ESC_REG_AL_STATUS_CODE, 0x001A);
    EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(g.usAlStatusSave | AL_STATE_ERROR));
    SoE_ConvertAlStatusCodeToErrReq(0x001A);
    Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
    stEtcAlMCount.ulRefusals++;
    return 1;
  }
  return 0;
}

// Lowers the state without a request of the master and returns 1 if it did. From Op with SafeOp
// wanted, the outputs stop and SafeOp is shown with the error flag; a state equal to the wanted
// one is written again with flag and code.
UNS08 SoE_ForceDownAlState(UNS16 uwState, UNS16 uwCode) {
  // The state bits are compared: a state already lowered with the error
  // flag (PreOp or Init with error) is not raised to uwState.
  const UNS16 uwCur = EtcReadAl(ESC_REG_AL_STATUS) & AL_STATE_MASK;
  const UNS16 uwWanted = uwState & AL_STATE_MASK;
  // Boot needs its own test, because its value 3 lies between PreOp and SafeOp and would pass as
  // higher than PreOp.
  if (uwCur < uwWanted || uwCur == AL_STATE_BOOT) return 0;
  // Whatever the lower state does not run stops.
  if (uwWanted < AL_STATE_OP) StopOutputHandler();
  if (uwWanted < AL_STATE_SAFEOP) {
    if (EthIsEcat()) {
      DisableSm(g_hSyncMan2);
      DisableSm(g_hSyncMan3);
    }
    StopInputHandler();
  }
  if (uwWanted < AL_STATE_PREOP && EthIsEcat()) {
    DisableSm(g_hSyncMan0);
    DisableSm(g_hSyncMan1);
  }
  EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwCode);
  EtcWriteAl(ESC_REG_AL_STATUS, static_cast<UNS16>(uwWanted | AL_STATE_ERROR));
  stEtcGlob.boBusForcedDown = 1;
  stEtcAlMCount.ulForcedDown++;
  return 1;
}

// ---- sync-manager checks ----
namespace {
struct ST_SM_REGS {
  UNS16 uwStart, uwLen;
  UNS08 ubCtrl, ubAct;
};
ST_SM_REGS ReadSm(ESC_HANDLE h, UNS32 n) {
  // Start address, length, control and activation lie at offsets 0, 2, 4 and 6 of the sync
  // manager's registers.
  const UNS16 a = EscSmReg(n);
  return {Esc_ReadRegWord(h, a), Esc_ReadRegWord(h, static_cast<UNS16>(a + 2)),
          Esc_ReadRegByte(h, static_cast<UNS16>(a + 4)), Esc_ReadRegByte(h, static_cast<UNS16>(a + 6))};
}
void SmEmergency(ESC_HANDLE h, UNS08 ub0, UNS16 uw1, UNS16 uw2) {
  if (eEthType != ETHER_COE) return;
  // The data bytes are a number for the failed check, 8 to 10 for sync manager 2 and 12 to 14 for
  // 3, and two words with the low byte first: 0x0123 is sent as 23 01.
  UNS08 ab[5] = {ub0, static_cast<UNS08>(uw1), static_cast<UNS08>(uw1 >> 8), static_cast<UNS08>(uw2),
                 static_cast<UNS08>(uw2 >> 8)};
  CoE_Send_Emergency(h, 0xA000, 0, ab);
}
}  // namespace

UNS16 CheckSmSettingsMailbox(ESC_HANDLE hInterface) {
  const ST_SM_REGS s0 = ReadSm(hInterface, 0), s1 = ReadSm(hInterface, 1);
  // The mask 0x4F keeps mode, direction and the watchdog bit and ignores the interrupt bits: 0x26
  // passes as 0x06, the mailbox written by the master, and 0x22 as 0x02, the one it reads.
  const bool boOk = s0.uwStart == g_usEXPECTED_RX_MAILBOX_PHYS_START_ADDR && s0.uwLen == g_usEXPECTED_RX_MAILBOX_SIZE &&
                    (s0.ubCtrl & 0x4F) == 0x06 && (s0.ubAct & 1) &&
                    s1.uwStart == g_usEXPECTED_TX_MAILBOX_PHYS_START_ADDR && s1.uwLen == g_usEXPECTED_TX_MAILBOX_SIZE &&
                    (s1.ubCtrl & 0x4F) == 0x02 && (s1.ubAct & 1);
  if (boOk) return 0;
  Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  return 0x0016;
}

UNS16 CheckSmSettingsProcessData(ESC_HANDLE hInterface) {
  // Inputs are checked before outputs, so an input fault is reported when both are wrong. Where a
  // direction has no process data, its sync manager must be inactive.
  const ST_SM_REGS s3 = ReadSm(hInterface, 3), s2 = ReadSm(hInterface, 2);
  if (g_usMAX_TX_PDO_SIZE != 0) {
    // The FSoE part and the cyclic data share one sync manager: 8 and 12 bytes require a length of
    // 20.
    const UNS16 uwLen = static_cast<UNS16>(stFsoeCyclicCopy.uwFsoeAtLength + stEtcGlob.uwInputByteSize);
    if (s3.uwLen != uwLen) {
      SmEmergency(hInterface, 12, 0, g_usMAX_TX_PDO_SIZE);
      return 0x001E;
    }
    if (s3.uwStart != g_usEXPECTED_TX_PDO_PHYS_START_ADDR) {
      SmEmergency(hInterface, 13, g_usEXPECTED_TX_PDO_PHYS_START_ADDR, g_usEXPECTED_TX_PDO_PHYS_START_ADDR);
      return 0x001E;
    }
    if ((s3.ubCtrl & 0x4F) != 0 || !(s3.ubAct & 1)) {
      SmEmergency(hInterface, 14, 0x20, 1);
      return 0x001E;
    }
  } else if (s3.ubAct & 1) {
    SmEmergency(hInterface, 14, 0, 0);
    return 0x001E;
  }
  if (g_usMAX_RX_PDO_SIZE != 0) {
    const UNS16 uwLen = static_cast<UNS16>(stFsoeCyclicCopy.uwFsoeMdtLength + stEtcGlob.uwOutputByteSize);
    if (s2.uwLen != uwLen) {
      SmEmergency(hInterface, 8, 0, g_usMAX_RX_PDO_SIZE);
      return 0x001D;
    }
    if (s2.uwStart != g_usEXPECTED_RX_PDO_PHYS_START_ADDR) {
      SmEmergency(hInterface, 9, g_usEXPECTED_RX_PDO_PHYS_START_ADDR, g_usEXPECTED_RX_PDO_PHYS_START_ADDR);
      return 0x001D;
    }
    // Unlike the inputs, the mask leaves out bit 6, so the master may have the watchdog on or off:
    // 0x24 and 0x64 both pass.
    if ((s2.ubCtrl & 0x0F) != 0x04 || !(s2.ubAct & 1)) {
      SmEmergency(hInterface, 10, 0x24, 1);
      return 0x001D;
    }
  } else if (s2.ubAct & 1) {
    SmEmergency(hInterface, 10, 0, 0);
    return 0x001D;
  }
  return 0;
}

// Repeats the checks after the master has changed a sync manager in a running state. A mailbox
// fault falls back to Init, a process data fault to PreOp, each with the error flag and the code
// of the check.
void SmChangedEvent() {
  const UNS16 uwStatus = EtcReadAl(ESC_REG_AL_STATUS);
  const UNS16 uwState = uwStatus & AL_STATE_MASK;
  UNS16 uwMbx = 0, uwPd = 0;
  if (uwState == AL_STATE_SAFEOP || uwState == AL_STATE_OP) {
    uwMbx = CheckSmSettingsMailbox(g_hInterface);
    if (uwMbx == 0) uwPd = CheckSmSettingsProcessData(g_hInterface);
  } else if (uwState == AL_STATE_PREOP) {
    uwMbx = CheckSmSettingsMailbox(g_hInterface);
  }
  // With the flag already set, the first error remains the one reported; in Init there is nothing
  // to stop.
  if ((uwStatus & AL_STATE_ERROR) || uwState == AL_STATE_INIT) return;
  if (uwMbx != 0) {
    // Init runs neither mailbox nor process data.
    StopOutputHandler();
    StopInputHandler();
    for (ESC_SM_HANDLE h : {g_hSyncMan0, g_hSyncMan1, g_hSyncMan2, g_hSyncMan3}) DisableSm(h);
    EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwMbx);
    EtcWriteAl(ESC_REG_AL_STATUS, AL_STATE_INIT | AL_STATE_ERROR);
    g_usAlStatus = AL_STATE_INIT;
    Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  } else if (uwPd != 0) {
    StopOutputHandler();
    StopInputHandler();
    DisableSm(g_hSyncMan2);
    DisableSm(g_hSyncMan3);
    EtcWriteAl(ESC_REG_AL_STATUS_CODE, uwPd);
    EtcWriteAl(ESC_REG_AL_STATUS, AL_STATE_PREOP | AL_STATE_ERROR);
    g_usAlStatus = AL_STATE_PREOP;
    Esc_SetErrorLed(ECAT_ESM_LED_BLINKING);
  }
}

// The flag and the data exchange mode change together, here and in StopOutputHandler.
void StartOutputHandler() {
  stEtcGlob.bEcatOutputUpdateRunning = 1;
  QDX_SetDataExchangeMode(1);
}
void StopOutputHandler() {
  stEtcGlob.bEcatOutputUpdateRunning = 0;
  QDX_SetDataExchangeMode(0);
}
void StartInputHandler() { stEtcGlob.bEcatInputUpdateRunning = 1; }
void StopInputHandler() { stEtcGlob.bEcatInputUpdateRunning = 0; }

namespace {
UNS08 InList(const LIST_ID187_W& l, UNS16 uwIdn) {
  // Must precede the subtraction, which is unsigned and would wrap to a huge count. The loop is
  // also bounded by 500, the number of entries in a list of 1004 bytes.
  if (l.uwActLength < 4) return 0;
  const UNS32 n = (l.uwActLength - 4u) / 2u;
  for (UNS32 i = 0; i < n && i < 500; i++) {
    if (l.uwID[i] == uwIdn) return 1;
  }
  return 0;
}
}  // namespace
UNS08 IdAtMappable(UNS16 uwIdn) { return InList(stSc.stSoeDthId.stIdAt, uwIdn); }
UNS08 IdMdtMappable(UNS16 uwIdn) { return InList(stSc.stSoeDthId.stIdMdt, uwIdn); }

// With 0 only the marks of the current output list are taken back, as at each new configuration;
// with 1 the addresses go too, as during Init.
void ClearBipolar(BOOLEAN boAll) {
  ST_BIPOL_ID& b = stSc.stBipolarId;
  b.boVelocity = 0;
  b.boTorque = 0;
  if (boAll) {
    b.pslVelPosLim = nullptr;
    b.pslVelNegLim = nullptr;
    b.pswTorqPosLim = nullptr;
    b.pswTorqNegLim = nullptr;
  }
}

// The read function registered for the numbers in auwOwnLists. It copies the list with its 4-byte
// header to pvData, which must have room for the full length. For any other number it returns 2
// and leaves pvData untouched.
SGN16 iSoeAlRdParameter(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData) {
  (void)uwSet;
  const void* pv = nullptr;
  UNS32 ulLen = 0;
  switch (punNr->ulIdNr) {
    case 18:
      pv = &st_betrdat_phase2;
      ulLen = st_betrdat_phase2.uwAct;
      break;
    case 19:
      pv = &st_betrdat_phase3;
      ulLen = 4;
      break;
    case 21:
      pv = &stSc.stSoeFormalId.st_fehldat_phase2;
      // The error lists change at run time, so the length is taken from the list itself on each
      // read.
      ulLen = stSc.stSoeFormalId.st_fehldat_phase2.uw_plistlae;
      break;
    case 22:
      pv = &stSc.stSoeFormalId.st_fehldat_phase3;
      ulLen = stSc.stSoeFormalId.st_fehldat_phase3.uw_plistlae;
      break;
    case 23:
      pv = &stSc.stSoeFormalId.st_fehldat_phase4;
      ulLen = stSc.stSoeFormalId.st_fehldat_phase4.uw_plistlae;
      break;
    case 25:
      pv = &st_kommandoliste;
      ulLen = st_kommandoliste.uwAct;
      break;
    case 143:
      pv = &stSercosVersion;
      ulLen = stSercosVersion.uwAct;
      break;
    default: return 2;
  }
  std::memcpy(pvData, pv, ulLen);
  return 0;
}

// ---- the 10 ms check ----
void ETC_ALEventCheck(void*) {
  ST_ETC_ALM& m = stEtcAlM;
  if (!m.stModul.boModulInit || m.stModul.pstMyEntry == nullptr) return;
  // During a firmware update over another bus, requests of the master are left waiting and the
  // wait for Op stands still.
  if (enFwUpdBusId != FW_UPD_NONE && enFwUpdBusId != FW_UPD_EC_VN) return;
  bool boEvent = false;
  if (EthIsEcat())
    boEvent = HasAlControlEvent() != 0;
  else if (eEthType == ETHER_VRN)
    boEvent = (stSc.stSoeFormalId.uwAtStatusWord & 0xE000) && Vrn_AlControlEvent();
  if (boEvent) {
    UNS08 ubErr = 0;
    auto* p = static_cast<ST_MESSAGE_ETC_AL_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_ETC_AL_EVENT), &ubErr));
    if (p == nullptr) {
      SoE_ErrReq(256, 13, 1, 0, 0);
      return;
    }
    std::memset(p, 0, sizeof *p);
    // Client 0 keeps the task from taking the event for an answer to one of its own requests, and
    // no reply is wanted.
    QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), m.stModul.pstMyEntry->ulModulNumber, 0, 1, 48,
                    ETC_ALM_AL_EVENT, MODUL_NO_ANSWER);
    // After a successful post the message belongs to the task, which frees it; if the queue
    // refuses it, it must be freed here.
    if (OSQPost(m.stModul.pstMyEntry->pvMessageBox, p) != OS_NO_ERR) {
      UNS08 ubFree = 0;
      QDX_MemFree(p, &ubFree);
      SoE_ErrReq(256, 13, 10, 0, 0);
    }
    // The wait for Op is not advanced in this call, because the new request ends or replaces it in
    // AlControlCommon.
    return;
  }
  if (stEtcGlob.boRequestToOp && AlControlToOpProceed(g_hInterface)) {
    stEtcGlob.boRequestToOp = 0;
    Vrn_ClearAlControlFlag();
  }
}

}  // namespace sysfw
