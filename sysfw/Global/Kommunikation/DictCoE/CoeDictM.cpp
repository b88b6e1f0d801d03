/*
 * Reads and writes the values behind the CoE object dictionary, one request at a time, as a module
 * of the QDX module system. CoeReadDataIF and CoeWriteDataIF take the one busy flag, copy the job
 * into stDictCoeM and let ReadRequest or WriteRequest look up the row: a value in local memory is
 * finished within the call, one in the parameter database is posted as a job to the module's own
 * box. The job steps then exchange tagged messages with the database, keep their place in
 * uwStateRdData or uwStateWrData and return MODUL_STEP_BUSY while they wait. An accepted request
 * ends in EndRead or EndWrite, which release the busy flag and call the callback. Init has to find
 * the database and SystemGraph first, as the requests to them fail without their directory
 * entries.
 */
#include "Global/Kommunikation/DictCoE/CoeDictM.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

// The one instance of the module's state. Its busy flag guards the job copies, the step states and
// the work buffer below together, so a read and a write cannot overlap either.
ST_DICTCOEM stDictCoeM;

namespace {

// The SDO abort code for a general error, used where no more specific code fits.
constexpr UNS32 ABORT_GENERAL = 0x08000000;
// The element of a parameter that holds its value. Requests to the database ask for this element,
// and the read and write jobs check that the answer names it too.
constexpr UNS16 ELEMENT_VALUE = 7;
constexpr UNS32 ID_SW_VERSION = 30;  // S-0-0030
constexpr UNS32 ID_DEVICE_EEPROM = IdP(1292);
// A command parameter: CoeRestore writes 1 to start it, polls its status and writes 0 to end it.
constexpr UNS32 ID_LOAD_DEFAULTS = 262;  // S-0-0262

// The list images of writes and the merged list of a list-element write.
UNS08 ubWork[COE_SDO_DATA_MAX];
UNS32 ulWorkLen;
// Points either into ubWork or straight at the caller's pvSrc, without a copy, so the caller's
// buffer has to stay valid until the write callback has come.
const UNS08* pubWrValue;  // what job 3 writes, and its length
UNS32 ulWrValueLen;
// Set by Deliver and CoeReadDataCompl; EndRead turns it into DICT_JOBRES_REQSIZE_SHORT and clears
// it, so it cannot leak into the next read.
bool boTooLong;  // the read result passed 65,536 bytes

ST_DICTCOEM& M() { return stDictCoeM; }
UNS32 MyBox() { return QDX_BoxToClient(M().stModul.pstMyEntry->pvMessageBox); }

// The first info word groups the causes: 1 no memory for a message, 10 a message that could not be
// posted, 72 a type or an answer that does not fit, with a number for the place in the second
// word.
void Error(UNS32 ulInfo1, UNS32 ulInfo2, UNS32 ulInfo3 = 0, UNS32 ulInfo4 = 0) {
  QDX_SetError(ERR_SRC_BUS, 13, ERR_CLASS_BUS_CONFIG, ulInfo1, ulInfo2, ulInfo3, ulInfo4);
}

// Bytes of one value of a data type; 0 for types without a fixed size.
UNS16 ConvCanTypeToSize(UNS16 uwType, UNS16* puwBytes) {
  switch (uwType) {
    case COE_INTEGER8:
    case COE_UNSIGNED8: *puwBytes = 1; return 0;
    case COE_INTEGER16:
    case COE_UNSIGNED16: *puwBytes = 2; return 0;
    case COE_INTEGER32:
    case COE_UNSIGNED32:
    case COE_REAL32: *puwBytes = 4; return 0;
    // The size is set to 0 as well, because several callers ignore the return value and use the
    // size directly.
    default: *puwBytes = 0; return 2;
  }
}

// The parameter number of a row or sub-index: bits 12-14 name the parameter set.
void ByNumber(ST_COE_DATA& d, UNS16 uwIdn) {
  // Bit 15, which marks a P parameter, stays in the number and bits 12-14 are cut out. Example:
  // 0xA123 gives number 0x8123 in parameter set 2.
  d.uwParType = 0;
  d.unParam.ulIdNr = static_cast<UNS32>(uwIdn & 0x8FFF);
  d.uwParSet = static_cast<UNS16>((uwIdn >> 12) & 7);
  d.uwElem = ELEMENT_VALUE;
}
// For values without a parameter number: uwParType 1 says that unParam holds an index and a
// sub-index instead.
void ByCoeAddress(ST_COE_DATA& d, UNS16 uwIndex, UNS16 uwSub) {
  d.uwParType = 1;
  d.unParam.stCanNr.Index = uwIndex;
  d.unParam.stCanNr.Subindex = uwSub;
  d.uwParSet = 0;
  d.uwElem = ELEMENT_VALUE;
}

// ---- the busy flag, completions ----

bool TakeBusy() {
  // Test and set have to happen under the scheduler lock. Without it two tasks could both see the
  // flag free and overwrite each other's job.
  OSSchedLock();
  const bool boFree = !M().boBusy;
  if (boFree) M().boBusy = 1;
  OSSchedUnlock();
  return boFree;
}

// Ends the read in progress, whether it was finished in the call or by a job step. slResult and
// ulCode are brought into agreement here: a code other than 0 never leaves with DICT_JOBRES_RDY or
// with a byte count.
void EndRead(SGN32 slResult, UNS32 ulCode) {
  ST_DICT_READ_JOB& j = M().stRdDataJob;
  j.slResult = boTooLong ? DICT_JOBRES_REQSIZE_SHORT : slResult;
  j.slErrorCode = static_cast<SGN32>(ulCode);
  if (ulCode != 0 && j.slResult == DICT_JOBRES_RDY) j.slResult = DICT_JOBRES_ERR;
  if (ulCode != 0) j.ulActBytesRead = 0;
  boTooLong = false;
  M().uwStateRdData = 0;
  M().ulReads++;
  // The pointer is fetched before the busy flag falls, because the next accepted read replaces it.
  // The flag falls before the call, so the callback can already start another request.
  const PFUNC_DICT_READ_CALLBACK pf = M().pfDictRdCallback;
  M().boBusy = 0;
  if (pf != nullptr) (void)pf(&j);
}

// Ends the write in progress; the result follows from the code alone, 0 being success. On an error
// the byte count is reported as 0, even if a complete write had already stored some entries.
void EndWrite(UNS32 ulCode) {
  ST_DICT_WRITE_JOB& j = M().stWrDataJob;
  j.slResult = ulCode == 0 ? DICT_JOBRES_RDY : DICT_JOBRES_ERR;
  j.slErrorCode = static_cast<SGN32>(ulCode);
  if (ulCode != 0) j.ulActBytesWritten = 0;
  M().uwStateWrData = 0;
  M().uwStoreRestoreSubind = 0;
  M().ulWrites++;
  const PFUNC_DICT_WRITE_CALLBACK pf = M().pfDictWrCallback;
  M().boBusy = 0;
  if (pf != nullptr) (void)pf(&j);
}

// Delivers a read result: at pvDest, or in the transfer buffer when longer.
UNS32 Deliver(const UNS08* pub, UNS32 ulLen, bool boPrefixCount = false, UNS16 uwCount = 0) {
  ST_DICT_READ_JOB& j = M().stRdDataJob;
  // The count in front is a 16-bit word. Three 2-byte entries with the count make 8 bytes.
  const UNS32 ulTotal = ulLen + (boPrefixCount ? 2u : 0u);
  // Fails only when the result fits neither the caller's buffer nor the transfer buffer. With
  // ulSize 4 a result of 10 bytes is no error; it goes to stCoeTransfer.
  if (ulTotal > j.ulSize && ulTotal > COE_SDO_DATA_MAX) {
    boTooLong = true;
    return ABORT_GENERAL;
  }
  UNS08* pubDest = ulTotal > j.ulSize ? stCoeTransfer.ubData : static_cast<UNS08*>(j.pvDest);
  if (boPrefixCount) {
    WriteWord(pubDest, uwCount);
    pubDest += 2;
  }
  if (ulLen) std::memmove(pubDest, pub, ulLen);
  // Counts the prefix too. A figure above j.ulSize means that the data are in stCoeTransfer.ubData
  // and not at pvDest.
  j.ulActBytesRead = ulTotal;
  return 0;
}

// Hands the request from the caller's context to the module's own steps. On false no step will
// run, so the caller has to end the request itself.
bool PostJob(SGN16 swJob, const ST_COE_DATA& d) {
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_COE*>(QDX_MemAlloc(sizeof(ST_MESSAGE_COE), &ubErr));
  if (p == nullptr) {
    Error(1, 0);
    return false;
  }
  std::memset(p, 0, sizeof *p);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), M().stModul.pstMyEntry->ulModulNumber, 0, 0, 20, swJob,
                  MODUL_NO_ANSWER);
  p->stKopf.ulVersion = 256;
  p->stCoeData = d;
  if (QDX_PostMessage(MyBox(), p) != OS_NO_ERR) {
    Error(10, 0);
    return false;
  }
  return true;
}

// ---- local values ----

UNS32 LocalAddress(const ST_COE_DICTIONARY& d, UNS16 uwSub, UNS16 uwBytes, UNS08** ppub) {
  // Finds the memory of one entry. Sub-index 0 stands for the start of the data, as a VAR needs
  // it. Array entries lie back to back from sub-index 1, so sub-index 3 of a 4-byte type is at
  // offset 8; record entries are found through their offset in the C structure.
  auto* pub = static_cast<UNS08*>(d.pvData);
  if (uwSub == 0) {
    *ppub = pub;
    return 0;
  }
  if (d.uwObjType == COE_OBJ_RECORD) {
    UNS32 ulOff = 0;
    if (CoeGetOffsetInRecord(d.uwDataType, uwSub, &ulOff) != 0) return 0x06040043;
    *ppub = pub + ulOff;
    return 0;
  }
  *ppub = pub + static_cast<UNS32>(uwSub - 1) * uwBytes;
  return 0;
}

// One local value into pvDest.
UNS32 CoeDictReadData(UNS08* pubDest, UNS32* pulBytes, const ST_COE_DICTIONARY& d, UNS16 uwSub, UNS16 uwType) {
  *pulBytes = 0;
  // The length counts the terminating zero, so a text of three characters gives 4 bytes. The copy
  // has no bound here: pubDest must hold the whole text, which is why ReadRequest passes strings
  // to Deliver directly.
  if (uwType == COE_VISIBLE_STRING) {
    if (uwSub != 0) return ABORT_GENERAL;
    const char* pc = static_cast<const char*>(d.pvData);
    const UNS32 ulLen = static_cast<UNS32>(std::strlen(pc)) + 1;
    std::memcpy(pubDest, pc, ulLen);
    *pulBytes = ulLen;
    return 0;
  }
  if (uwType == COE_DOMAIN) return ABORT_GENERAL;
  UNS16 uwBytes = 0;
  (void)ConvCanTypeToSize(uwType, &uwBytes);
  UNS08* pub = nullptr;
  const UNS32 ul = LocalAddress(d, uwSub, uwBytes, &pub);
  if (ul != 0) return ul;
  std::memcpy(pubDest, pub, uwBytes);
  *pulBytes = uwBytes;
  return 0;
}

// Gives an abort code for a type without a fixed size. A record's uwDataType is its record type
// and fails here as well, so the list calculations that use this work for arrays only.
UNS32 ElementSize(const ST_COE_DICTIONARY& d, UNS16* puwBytes) {
  return ConvCanTypeToSize(d.uwDataType, puwBytes) != 0 ? 0x06040043 : 0;
}

// Complete access to local data. The current count uwSubInd decides how many entries are sent, not
// the maximum; the count itself is put in front when uwFrom is 0.
UNS32 CoeDictReadDataCompl(const ST_COE_DICTIONARY& d, UNS16 uwFrom) {
  const ST_SUBIND_INFO& s = *d.pstSubIndInfo;
  UNS32 ulLen = 0;
  if (d.uwObjType == COE_OBJ_RECORD) {
    if (CoeGetRecordSize(d.uwDataType, &ulLen) != 0) return 0x06040043;
  } else {
    UNS16 uwBytes = 0;
    if (ElementSize(d, &uwBytes) != 0) return 0x06040043;
    ulLen = static_cast<UNS32>(uwBytes) * s.uwSubInd;
  }
  if (d.uwObjType == COE_OBJ_RECORD) {
    // Entry by entry: the record's C layout may have padding.
    UNS08 ab[64] = {};
    // Entries are packed without gaps: a u32 followed by a u16 takes 6 bytes here, where the C
    // structure usually takes 8.
    UNS32 ulAt = 0;
    for (UNS16 k = 1; k <= s.uwSubInd && ulAt < sizeof ab; k++) {
      UNS16 uwType = 0;
      UNS32 ulN = 0;
      if (CoeGetRecordDataType(d.uwDataType, k, &uwType) != 0) return 0x06040043;
      const UNS32 ul = CoeDictReadData(ab + ulAt, &ulN, d, k, uwType);
      if (ul != 0) return ul;
      ulAt += ulN;
    }
    return Deliver(ab, ulAt, uwFrom == 0, s.uwSubInd);
  }
  // Array entries have no gaps between them, so the memory can be sent in one piece.
  return Deliver(static_cast<const UNS08*>(d.pvData), ulLen, uwFrom == 0, s.uwSubInd);
}

// ---- the read request ----

// 0: finished (code in *pulCode); 1: a job was posted.
int ReadRequest(UNS32* pulCode) {
  ST_DICTCOEM& m = M();
  ST_DICT_READ_JOB& j = m.stRdDataJob;
  // The low half is the index and the high half the sub-index: 0x00021018 is sub-index 2 of
  // 0x1018.
  const UNS16 uwIndex = static_cast<UNS16>(j.ulIdentifier);
  const UNS16 uwSub = static_cast<UNS16>(j.ulIdentifier >> 16);
  UNS16 uwRow = 0;
  *pulCode = 0;
  // The comma form used in this function stores the code and returns 0, which means finished.
  if (!CoeDictGetOffset(uwIndex, &uwRow)) return *pulCode = 0x06020000, 0;
  const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
  // The low four bits of the AL status are the EtherCAT state; bit 4 is the error indication and
  // must not disturb the comparison.
  const UNS16 uwAl = g_usAlStatus & 0x0F;
  ST_COE_DATA c{};
  SGN16 swJob = COE_DTH_RD_DATA;
  UNS16 uwReadType = d.uwDataType;
  if (uwSub > 0) {
    if (d.uwObjType == COE_OBJ_VAR || d.uwObjType == COE_OBJ_DEFTYPE) return *pulCode = 0x06090011, 0;
    if ((d.uwObjType != COE_OBJ_ARRAY && d.uwObjType != COE_OBJ_RECORD) || d.pstSubIndInfo == nullptr)
      return *pulCode = 0x06040043, 0;
    const ST_SUBIND_INFO& s = *d.pstSubIndInfo;
    // Checked against the maximum, not the current count, so an entry past the count can still be
    // read.
    if (uwSub > s.uwSubIndMax) return *pulCode = 0x06090011, 0;
    if ((*pulCode = CheckAccessAndBusState(1, s.uwAccessSubInd, uwAl)) != 0) return 0;
    // Complete access can begin only at sub-index 0 or 1.
    if (j.boComplAcc && uwSub != 1) return *pulCode = 0x06040043, 0;
    // The source of an entry is chosen in this order: local memory, one list parameter for the
    // whole object, a parameter of its own for the sub-index, and last the CoE address.
    if (d.pvData != nullptr) {
      if (j.boComplAcc) return *pulCode = CoeDictReadDataCompl(d, 1), 0;
      UNS16 uwType = d.uwDataType;
      if (d.uwObjType == COE_OBJ_RECORD && CoeGetRecordDataType(d.uwDataType, uwSub, &uwType) != 0)
        return *pulCode = 0x06040043, 0;
      UNS08 ab[8] = {};
      UNS32 ulN = 0;
      if ((*pulCode = CoeDictReadData(ab, &ulN, d, uwSub, uwType)) != 0) return 0;
      *pulCode = Deliver(ab, ulN);
      return 0;
    }
    if (d.uwQdxIdn != 0) {
      UNS16 uwBytes = 0;
      if (ElementSize(d, &uwBytes) != 0) return *pulCode = 0x06040043, 0;
      j.boArray = 1;
      // The 4 skips the list head of two 16-bit words. Sub-index 3 of a 2-byte array is at (3 - 1)
      // * 2 + 4 = 8. For a single entry the offset is therefore never 0, and CoeReadData uses 0 to
      // recognise sub-index 0.
      j.ulOffset = j.boComplAcc ? 0 : static_cast<UNS32>(uwSub - 1) * uwBytes + 4;
      ByNumber(c, d.uwQdxIdn);
    } else if (j.boComplAcc) {
      // From sub-index 1 an empty object has nothing to send and aborts; from sub-index 0 it is
      // answered below with a count of 0.
      if (s.uwSubInd == 0) return *pulCode = 0x06040047, 0;
      // Prepares CoeReadDataCompl: uwSubIndCompl tells whether the count goes in front, and a
      // uwSubIndComplCnt of 0 marks its first run.
      m.pstDictIndCompl = &d;
      m.uwSubIndCompl = 1;
      m.uwSubIndComplCnt = 0;
      swJob = COE_DTH_RD_DATA_COMPL;
    } else if (s.puwId != nullptr && s.puwId[uwSub - 1] != 0) {
      ByNumber(c, s.puwId[uwSub - 1]);
    } else {
      ByCoeAddress(c, uwIndex, uwSub);
    }
    if (d.uwObjType == COE_OBJ_RECORD && CoeGetRecordDataType(d.uwDataType, uwSub, &uwReadType) != 0)
      return *pulCode = 0x06040043, 0;
  } else {
    if ((*pulCode = CheckAccessAndBusState(1, d.uwAccess, uwAl)) != 0) return 0;
    if (d.uwObjType == COE_OBJ_VAR || d.uwObjType == COE_OBJ_DEFTYPE) {
      if (d.uwQdxIdn != 0) {
        ByNumber(c, d.uwQdxIdn);
      } else if (d.pvData != nullptr) {
        UNS08 ab[64] = {};
        UNS32 ulN = 0;
        // Sent from where it is, because a text may be longer than the local buffer.
        if (d.uwDataType == COE_VISIBLE_STRING) {
          const char* pc = static_cast<const char*>(d.pvData);
          return *pulCode = Deliver(reinterpret_cast<const UNS08*>(pc), static_cast<UNS32>(std::strlen(pc)) + 1), 0;
        }
        if ((*pulCode = CoeDictReadData(ab, &ulN, d, 0, d.uwDataType)) != 0) return 0;
        return *pulCode = Deliver(ab, ulN), 0;
      } else {
        ByCoeAddress(c, uwIndex, 0);
      }
    } else if (d.uwObjType == COE_OBJ_ARRAY || d.uwObjType == COE_OBJ_RECORD) {
      const ST_SUBIND_INFO* s = d.pstSubIndInfo;
      if (d.uwQdxIdn != 0) {
        // Sub-index 0 of a list parameter is not stored anywhere here. With offset 0 CoeReadData
        // works it out from the length of the list.
        j.boArray = 1;
        j.ulOffset = 0;
        ByNumber(c, d.uwQdxIdn);
      } else if (!j.boComplAcc) {
        // A plain read of sub-index 0 gives the count as one byte, while complete access gives it
        // as a 16-bit word.
        const UNS08 ub = s != nullptr ? static_cast<UNS08>(s->uwSubInd) : 0;
        return *pulCode = Deliver(&ub, 1), 0;
      } else if (d.pvData != nullptr && s != nullptr) {
        return *pulCode = CoeDictReadDataCompl(d, 0), 0;
      } else if (s != nullptr && s->uwSubInd != 0) {
        m.pstDictIndCompl = &d;
        m.uwSubIndCompl = 0;
        m.uwSubIndComplCnt = 0;
        swJob = COE_DTH_RD_DATA_COMPL;
      } else {
        // The count word 0 with no entries after it.
        const UNS08 ab[2] = {0, 0};
        return *pulCode = Deliver(ab, 2), 0;
      }
    } else {
      return *pulCode = 0x06040043, 0;
    }
  }
  // The size of one value, as the database answer must bring it.
  if (uwReadType == COE_VISIBLE_STRING || uwReadType == COE_DOMAIN) {
    // 0 equals none of the fixed answer sizes 1, 2 and 4, so CoeReadData accepts only a list
    // answer for such a value.
    m.uwExpectedRdSize = 0;
  } else {
    UNS16 uwBytes = 0;
    if (ConvCanTypeToSize(uwReadType, &uwBytes) != 0) {
      Error(72, 1);
      return *pulCode = ABORT_GENERAL, 0;
    }
    m.uwExpectedRdSize = uwBytes;
  }
  // The request and the state have to be in place before the post, since the module can run the
  // job as soon as the message is in its box.
  m.stRdData = c;
  m.uwStateRdData = 1;
  if (!PostJob(swJob, c)) return *pulCode = ABORT_GENERAL, 0;
  return 1;
}

// ---- database dialogue ----

bool SendDth(SGN16 swJob, const ST_COE_DATA& d, UNS32 ulData, const void* pvData) {
  // Sends one element request to the database. pvData is copied into the message, so it need not
  // outlive the call.
  ST_DICTCOEM& m = M();
  if (m.pstDbEntry == nullptr) return false;
  // Each request gets a new tag, by which TakeAnswer drops late answers. 0 is skipped when the
  // counter wraps: 65535 is followed by 1.
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  const UNS32 ulExtra = swJob == DTH_WRITE_ELEMENT ? ulData : 0;
  // The length is 20 without a payload and grows with it, to 24 for a 4-byte value. The payload
  // itself begins at byte 40 of the message.
  const UNS32 ulLen = swJob == DTH_WRITE_ELEMENT ? 20 + ulData : 20;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(m.pstDbEntry, MyBox(), m.uwTag, swJob, ulLen, ulExtra);
  if (p == nullptr) {
    Error(1, 0);
    return false;
  }
  p->unDth.stReadElement.uwParameterTyp = d.uwParType;
  p->unDth.stReadElement.unParameterNr = d.unParam;
  p->unDth.stReadElement.uwParSetNr = d.uwParSet;
  p->unDth.stReadElement.uwElementNr = ELEMENT_VALUE;
  if (ulExtra) std::memcpy(reinterpret_cast<UNS08*>(p) + 40, pvData, ulData);
  if (!EtcPost(m.pstDbEntry, p)) {
    Error(10, 0);
    return false;
  }
  return true;
}

// A job without payload (store, restore) to the database or SystemGraph.
bool SendPlain(ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob) {
  // Uses the same tag counter as SendDth, so TakeAnswer can match answers from both partners in
  // the same way.
  ST_DICTCOEM& m = M();
  if (pstTo == nullptr) return false;
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(pstTo, MyBox(), m.uwTag, swJob, 8);
  if (p == nullptr) {
    Error(1, 0);
    return false;
  }
  if (!EtcPost(pstTo, p)) {
    Error(10, 0);
    return false;
  }
  return true;
}

// WAIT leaves nothing to look at: no message came, or it was an old one and has been freed. With
// the other results the message still belongs to the step, which has to free it after reading what
// it needs.
enum class Ans { WAIT, OTHER, BUSY, ERR, ELEM, OK };
// Sorts the message the step got: an answer from `pstFrom` to the request
// in flight, or something to free and wait on.
Ans TakeAnswer(ST_MODUL_DATA* pstModul, ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswResult,
               const ST_MESSAGE_DTH** ppst) {
  ST_MESSAGE_DEFAULT* pst = pstModul->pstMessageIn;
  if (pst == nullptr) return Ans::WAIT;
  if (EtcTagOf(pst) != M().uwTag) {
    // A late answer to an earlier request.
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return Ans::WAIT;
  }
  *ppst = reinterpret_cast<const ST_MESSAGE_DTH*>(pst);
  *pswResult = pst->stJob.swAttribut;
  // The tag fits but the sender does not. ppst and pswResult are already set at this point, so the
  // step can refer to the message in every case but WAIT.
  if (pst->stKopf.ulServerModul != pstFrom->ulModulNumber) return Ans::OTHER;
  // Tested ahead of the general error check, so that a busy partner leads to a repeat and not to
  // an abort.
  if (*pswResult == MODUL_BESETZT) return Ans::BUSY;
  if (*pswResult < 0) return Ans::ERR;
  return Ans::OK;
}

// ---- job 1: one value from the database ----

SGN16 CoeReadData(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  ST_DICT_READ_JOB& j = m.stRdDataJob;
  // On the first run the incoming message is the module's own job from PostJob. It is freed before
  // the request goes out; from then on the incoming messages are answers.
  if (m.uwStateRdData == 1) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    if (!SendDth(DTH_READ_ELEMENT, m.stRdData, 0, nullptr))
      return EndRead(DICT_JOBRES_ERR, ABORT_GENERAL), MODUL_STEP_DONE;
    m.uwStateRdData = 2;
    return MODUL_STEP_BUSY;
  }
  if (m.uwStateRdData != 2) return EndRead(DICT_JOBRES_ERR, ABORT_GENERAL), MODUL_STEP_DONE;
  SGN16 sw = 0;
  const ST_MESSAGE_DTH* a = nullptr;
  const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
  if (e == Ans::WAIT) return MODUL_STEP_BUSY;
  UNS32 ulCode = 0;
  const auto& r = a->unDth.stReadElementRet;
  const UNS32 ulPar = r.stReq.unParameterNr.ulIdNr & 0xFFFF;
  if (e == Ans::OTHER) {
    Error(72, 2);
    ulCode = ABORT_GENERAL;
  } else if (e == Ans::BUSY) {
    // The database is busy: the same request goes out again with a new tag, and the state stays at
    // waiting.
    QDX_FreeMessage(&pstModul->pstMessageIn);
    if (!SendDth(DTH_READ_ELEMENT, m.stRdData, 0, nullptr))
      return EndRead(DICT_JOBRES_ERR, ABORT_GENERAL), MODUL_STEP_DONE;
    return MODUL_STEP_BUSY;
  } else if (e == Ans::ERR) {
    ulCode = DthErrToAbortcode(sw);
  } else if (r.stReq.uwElementNr != ELEMENT_VALUE) {
    Error(72, 3, ulPar, r.stReq.uwElementNr);
    ulCode = ABORT_GENERAL;
  } else {
    const UNS32 ulLc = r.unAttribut.b_laenge();
    const auto* pub = reinterpret_cast<const UNS08*>(&r.unData);
    if (!j.boArray) {
      if (ulLc <= 2) {
        // Length codes 0, 1 and 2 stand for 1, 2 and 4 bytes. The size must be that of the
        // object's type: an UNSIGNED16 whose parameter brings 4 bytes is refused and not cut.
        const UNS16 uwN = ulLc == 0 ? 1 : ulLc == 1 ? 2 : 4;
        if (uwN != m.uwExpectedRdSize) {
          Error(72, 4, ulPar);
          ulCode = ABORT_GENERAL;
        } else {
          ulCode = Deliver(pub, uwN);
        }
      } else if (ulLc >= 4 && ulLc <= 6) {
        // The first word of a list is its length in bytes with the 4-byte head, so anything below
        // 4 is invalid.
        const UNS16 uwL = ReadWord(pub);
        if (uwL < 4) {
          Error(72, 4, ulPar);
          ulCode = ABORT_GENERAL;
        } else if (r.unAttribut.b_typ() == TYP_TEXT && (r.unAttribut.ul & 0x00800000u) == 0) {
          if (uwL == 4) {
            // An empty text is still sent as one byte, the terminating zero.
            const UNS08 ub = 0;
            ulCode = Deliver(&ub, 1);
          } else {
            ulCode = Deliver(pub + 4, uwL - 4u);
          }
        } else {
          // A u32 with the data length in place of the list head.
          UNS08* pubHead = const_cast<UNS08*>(pub);
          // Changed within the received message, which is freed only after Deliver has copied it.
          // A list of length 10 becomes the length 6 and 6 data bytes, 10 bytes in all;
          // WriteRequest expects a DOMAIN in the same form.
          WriteDblWord(pubHead, uwL - 4u);
          ulCode = Deliver(pubHead, uwL);
        }
      } else {
        Error(72, 5, ulPar);
        ulCode = ABORT_GENERAL;
      }
    } else {
      const UNS16 uwL = ulLc >= 4 && ulLc <= 6 ? ReadWord(pub) : 0;
      if (uwL < 4 || m.uwExpectedRdSize == 0) {
        Error(72, 4, ulPar);
        ulCode = ABORT_GENERAL;
      } else {
        // Number of entries now in the list: length 10 with 2-byte entries gives (10 - 4) / 2 = 3.
        const UNS16 n = static_cast<UNS16>((uwL - 4) / m.uwExpectedRdSize);
        const UNS16 uwSub = static_cast<UNS16>(j.ulIdentifier >> 16);
        if (!j.boComplAcc && j.ulOffset != 0) {
          const UNS08 abZero[4] = {};
          // An entry past the end of the list but within the object's maximum reads as 0. With 3
          // entries present, sub-index 4 gives zeros and no abort.
          ulCode = uwSub > n ? Deliver(abZero, m.uwExpectedRdSize) : Deliver(pub + j.ulOffset, m.uwExpectedRdSize);
        } else if (!j.boComplAcc) {
          // Offset 0 without complete access means that sub-index 0, the count, was asked for.
          const UNS08 ub = static_cast<UNS08>(n);
          ulCode = Deliver(&ub, 1);
        } else {
          // The entries without the list head; the count goes in front only if the access began at
          // sub-index 0.
          ulCode = Deliver(pub + 4, uwL - 4u, uwSub == 0, n);
        }
      }
    }
  }
  // Must come after Deliver, because the data pointer leads into this message.
  QDX_FreeMessage(&pstModul->pstMessageIn);
  EndRead(ulCode == 0 ? DICT_JOBRES_RDY : DICT_JOBRES_ERR, ulCode);
  return MODUL_STEP_DONE;
}

// ---- job 2: complete read of an array of separate parameters ----

void ComplSubData(ST_COE_DATA& c) {
  // Addresses the entry that uwSubIndComplCnt stands at, for both complete jobs. The counter runs
  // from 1, hence the k - 1 in the table; a 0 there means that the entry has no parameter number
  // and goes by its CoE address.
  const ST_COE_DICTIONARY& d = *M().pstDictIndCompl;
  const UNS16 k = M().uwSubIndComplCnt;
  const UNS16* puw = d.pstSubIndInfo->puwId;
  if (puw != nullptr && puw[k - 1] != 0)
    ByNumber(c, puw[k - 1]);
  else
    ByCoeAddress(c, d.uwIndex, k);
}

// Fetches the entries one after another, one request each, and appends them to the destination.
// After an answer it calls itself once to send the next request and then returns to wait, so the
// calls do not pile up with the number of entries.
SGN16 CoeReadDataCompl(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  ST_DICT_READ_JOB& j = m.stRdDataJob;
  const ST_COE_DICTIONARY& d = *m.pstDictIndCompl;
  const UNS16 n = d.pstSubIndInfo->uwSubInd;
  if (m.uwSubIndComplCnt == 0) {
    // The job message: the count first when the access begins at sub-index 0.
    QDX_FreeMessage(&pstModul->pstMessageIn);
    // The whole size is checked before the first request, so the later copies need no check. Five
    // 2-byte entries with the count take 12 bytes.
    const UNS32 ulTotal = static_cast<UNS32>(n) * m.uwExpectedRdSize + (m.uwSubIndCompl == 0 ? 2u : 0u);
    if (ulTotal > j.ulSize && ulTotal > COE_SDO_DATA_MAX) {
      boTooLong = true;
      return EndRead(DICT_JOBRES_REQSIZE_SHORT, ABORT_GENERAL), MODUL_STEP_DONE;
    }
    m.pubComplDest = ulTotal > j.ulSize ? stCoeTransfer.ubData : static_cast<UNS08*>(j.pvDest);
    j.ulActBytesRead = 0;
    if (m.uwSubIndCompl == 0) {
      WriteWord(m.pubComplDest, n);
      j.ulActBytesRead = 2;
    }
    // Leaves 0 so that this preparation runs only once for each job.
    m.uwSubIndComplCnt = 1;
  }
  if (m.uwStateRdData == 1) {
    ComplSubData(m.stRdData);
    if (!SendDth(DTH_READ_ELEMENT, m.stRdData, 0, nullptr))
      return EndRead(DICT_JOBRES_ERR, ABORT_GENERAL), MODUL_STEP_DONE;
    m.uwStateRdData = 2;
    return MODUL_STEP_BUSY;
  }
  SGN16 sw = 0;
  const ST_MESSAGE_DTH* a = nullptr;
  const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
  if (e == Ans::WAIT) return MODUL_STEP_BUSY;
  UNS32 ulCode = 0;
  const auto& r = a->unDth.stReadElementRet;
  const UNS32 ulPar = r.stReq.unParameterNr.ulIdNr & 0xFFFF;
  if (e == Ans::BUSY) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    // Back to sending with the counter unchanged, so the same entry is asked for again.
    m.uwStateRdData = 1;
    return CoeReadDataCompl(pstModul);
  }
  if (e == Ans::OTHER) {
    Error(72, 6);
    ulCode = ABORT_GENERAL;
  } else if (e == Ans::ERR) {
    ulCode = DthErrToAbortcode(sw);
  } else if (r.stReq.uwElementNr != ELEMENT_VALUE) {
    Error(72, 7, ulPar, r.stReq.uwElementNr);
    ulCode = ABORT_GENERAL;
  } else {
    const UNS32 ulLc = r.unAttribut.b_laenge();
    const UNS16 uwN = ulLc == 0 ? 1 : ulLc == 1 ? 2 : ulLc == 2 ? 4 : 0;
    if (uwN == 0 || uwN != m.uwExpectedRdSize) {
      Error(72, 8, ulPar);
      ulCode = ABORT_GENERAL;
    } else {
      // The bytes read so far are also the place of the next entry, past the count word if there
      // is one.
      const UNS32 ulAt = j.ulActBytesRead;
      std::memcpy(m.pubComplDest + ulAt, &r.unData, uwN);
      j.ulActBytesRead = ulAt + uwN;
    }
  }
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // The first failing entry ends the whole read. EndRead then reports 0 bytes, although earlier
  // entries are already in the buffer.
  if (ulCode != 0 || m.uwSubIndComplCnt >= n) {
    m.uwSubIndComplCnt = 0;
    EndRead(ulCode == 0 ? DICT_JOBRES_RDY : DICT_JOBRES_ERR, ulCode);
    return MODUL_STEP_DONE;
  }
  m.uwSubIndComplCnt++;
  m.uwStateRdData = 1;
  return CoeReadDataCompl(pstModul);
}

// ---- local writes ----

bool IsPdoObject(UNS16 uwIndex) {
  // The mapping of the two PDOs and their assignment. CoeDictWriteData and CoeDictWriteDataCompl
  // protect these against changes while their count is not 0.
  return uwIndex == 0x1600 || uwIndex == 0x1A00 || uwIndex == 0x1C12 || uwIndex == 0x1C13;
}

// A value v for entry s of a PDO mapping object names a mappable value.
bool Mappable(UNS16 uwPdo, UNS32 v) {
  UNS16 uwRow = 0;
  // A mapping entry holds the index in the upper 16 bits, then 8 bits of sub-index and 8 bits of
  // length in bits. Example: 0x60400010 is 0x6040, sub-index 0, 16 bits.
  if (!CoeDictGetOffset(static_cast<UNS16>(v >> 16), &uwRow)) return false;
  const ST_COE_DICTIONARY& o = stCoeDictInfo.pstDict[uwRow];
  if (o.uwObjType == COE_OBJ_RECORD) return false;
  UNS16 uwBits = 0;
  // The length in the entry has to be exactly that of the object's type; part of a value cannot be
  // mapped.
  if (CoeConvTypeToSize(o.uwDataType, &uwBits) != 0 || uwBits != (v & 0xFF)) return false;
  const UNS16 uwSub = static_cast<UNS16>((v >> 8) & 0xFF);
  UNS16 uwAcc = 0;
  if (o.uwObjType == COE_OBJ_VAR) {
    if (uwSub != 0) return false;
    uwAcc = o.uwAccess;
  } else if (o.uwObjType == COE_OBJ_ARRAY && o.pstSubIndInfo != nullptr) {
    if (uwSub < 1 || uwSub > o.pstSubIndInfo->uwSubIndMax) return false;
    uwAcc = o.pstSubIndInfo->uwAccessSubInd;
  } else {
    return false;
  }
  // The RxPDO object 0x1600 needs COE_RXMAP, the TxPDO object 0x1A00 needs COE_TXMAP. For an array
  // it is the access of the sub-indexes that counts, not that of sub-index 0.
  return (uwAcc & (uwPdo == 0x1600 ? COE_RXMAP : COE_TXMAP)) != 0;
}

// Writes one value into local memory. The caller has already matched the size of the source to the
// type, as no length is passed here. Texts and domains are refused.
UNS32 CoeDictWriteData(const UNS08* pubSrc, const ST_COE_DICTIONARY& d, UNS16 uwSub, UNS16 uwType) {
  if (uwType == COE_VISIBLE_STRING || uwType == COE_DOMAIN) return ABORT_GENERAL;
  UNS16 uwBytes = 0;
  (void)ConvCanTypeToSize(uwType, &uwBytes);
  if (uwSub != 0 && IsPdoObject(d.uwIndex)) {
    const ST_SUBIND_INFO& s = *d.pstSubIndInfo;
    UNS32 v = 0, now = 0;
    std::memcpy(&v, pubSrc, uwBytes);
    // The present entry is needed for comparison: while the count is not 0, writing the same value
    // again to an entry within the count passes, and a different value is refused.
    std::memcpy(&now, static_cast<const UNS08*>(d.pvData) + (uwSub - 1u) * uwBytes, uwBytes);
    // Entries change only after sub-index 0 has been set to 0.
    if (s.uwSubInd != 0 && (uwSub > s.uwSubInd || v != now)) return 0x06010003;
    // 0 clears an entry and needs no check. Otherwise a mapping entry must name a mappable object,
    // and an assignment takes only the one PDO of its direction: 0x1600 in 0x1C12, 0x1A00 in
    // 0x1C13.
    if (v != 0) {
      if (d.uwIndex == 0x1600 || d.uwIndex == 0x1A00) {
        if (!Mappable(d.uwIndex, v)) return 0x06040041;
      } else if (v != (d.uwIndex == 0x1C12 ? 0x1600u : 0x1A00u)) {
        return 0x06040043;
      }
    }
  }
  UNS08* pub = nullptr;
  const UNS32 ul = LocalAddress(d, uwSub, uwBytes, &pub);
  if (ul != 0) return ul;
  std::memcpy(pub, pubSrc, uwBytes);
  return 0;
}

// Counterpart of CoeDictReadDataCompl. With uwFrom 0 the source begins with a 16-bit count, which
// becomes the new sub-index 0; with uwFrom 1 the count stays as it is.
UNS32 CoeDictWriteDataCompl(const UNS08* pubSrc, UNS32 ulSize, const ST_COE_DICTIONARY& d, UNS16 uwFrom) {
  ST_SUBIND_INFO& s = *d.pstSubIndInfo;
  UNS16 c = 0;
  if (uwFrom == 0) {
    if (ulSize < 2) return 0x06040043;
    c = ReadWord(pubSrc);
    if (c > s.uwSubIndMax) return 0x06090031;
    pubSrc += 2;
    ulSize -= 2;
  }
  if (d.uwObjType == COE_OBJ_RECORD) {
    UNS32 ulRec = 0;
    // A record is taken only as a whole, whatever the count says. Its packed entries are then
    // spread over the offsets of the C structure.
    if (CoeGetRecordSize(d.uwDataType, &ulRec) != 0 || ulRec != ulSize) return 0x06040043;
    UNS32 ulAt = 0;
    for (UNS16 k = 1; k <= s.uwSubIndMax; k++) {
      UNS16 uwType = 0, uwBytes = 0;
      if (CoeGetRecordDataType(d.uwDataType, k, &uwType) != 0) return 0x06040043;
      (void)ConvCanTypeToSize(uwType, &uwBytes);
      UNS08* pub = nullptr;
      if (LocalAddress(d, k, uwBytes, &pub) != 0) return 0x06040043;
      std::memcpy(pub, pubSrc + ulAt, uwBytes);
      ulAt += uwBytes;
    }
    if (uwFrom == 0) s.uwSubInd = c;
    return 0;
  }
  UNS16 uwBytes = 0;
  if (ElementSize(d, &uwBytes) != 0 || ulSize % uwBytes != 0) return 0x06040043;
  const UNS32 ulN = ulSize / uwBytes;
  if (uwFrom == 1) {
    if (ulN > s.uwSubIndMax) return 0x06040043;
    // With a count other than 0 the write passes only if it repeats the present content exactly.
    // The size is compared first, so the memory comparison stays within the entries in use.
    if (IsPdoObject(d.uwIndex) && s.uwSubInd != 0 && (ulN != s.uwSubInd || std::memcmp(pubSrc, d.pvData, ulSize) != 0))
      return 0x06010003;
  } else if (ulSize != 0 && ulSize != static_cast<UNS32>(c) * uwBytes) {
    return 0x06040043;
  }
  // A write of the count word alone arrives here with ulSize 0: the count changes, the entries
  // stay and the copy moves nothing.
  if (uwFrom == 0) s.uwSubInd = c;
  std::memcpy(d.pvData, pubSrc, ulSize);
  return 0;
}

// ---- the write request ----

void SetWrValue(const UNS08* pub, UNS32 ulLen) {
  pubWrValue = pub;
  ulWrValueLen = ulLen;
}
// The list image {u16 total, u16 total, data} in the work buffer.
void ListImage(const UNS08* pubData, UNS32 ulData) {
  // The total includes the 4-byte head, and length and maximum get the same value: 6 data bytes
  // give the head 10, 10.
  const UNS16 uwTotal = static_cast<UNS16>(ulData + 4);
  WriteWord(ubWork, uwTotal);
  WriteWord(ubWork + 2, uwTotal);
  std::memcpy(ubWork + 4, pubData, ulData);
  ulWorkLen = ulData + 4;
  SetWrValue(ubWork, ulWorkLen);
}

UNS32 StoreRestoreStart(const ST_COE_DICTIONARY& d, UNS16 uwSub, const UNS08* pubSrc, SGN16* pswJob) {
  const bool boStore = d.uwIndex == 0x1010;
  // Compared byte by byte as text. The caller has already made sure that the source has the size
  // of the entry's type.
  if (std::memcmp(pubSrc, boStore ? "save" : "load", 4) != 0) return 0x08000020;
  const UNS32* pul = static_cast<const UNS32*>(d.pvData);
  // Bit 0 of the entry's own value tells whether this store or restore is offered.
  if ((pul[uwSub - 1] & 1) == 0) return 0x06060000;
  // Kept for CoeStore and CoeRestore, which choose their steps by it; EndWrite clears it.
  M().uwStoreRestoreSubind = uwSub;
  *pswJob = boStore ? COE_STORE : COE_RESTORE;
  return 0;
}

// Returns 0 when the write is finished, with its code in pulCode, and 1 when a job was posted.
// Access, AL state and size are checked before local memory changes or a message goes out.
int WriteRequest(UNS32* pulCode) {
  ST_DICTCOEM& m = M();
  ST_DICT_WRITE_JOB& j = m.stWrDataJob;
  const UNS16 uwIndex = static_cast<UNS16>(j.ulIdentifier);
  const UNS16 uwSub = static_cast<UNS16>(j.ulIdentifier >> 16);
  const auto* pubSrc = static_cast<const UNS08*>(j.pvSrc);
  UNS16 uwRow = 0;
  *pulCode = 0;
  if (!CoeDictGetOffset(uwIndex, &uwRow)) return *pulCode = 0x06020000, 0;
  const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
  const UNS16 uwAl = g_usAlStatus & 0x0F;
  ST_COE_DATA c{};
  SGN16 swJob = COE_DTH_WR_DATA;
  // The default is to send the caller's bytes as they are; the list forms below replace this with
  // an image in ubWork.
  SetWrValue(pubSrc, j.ulSize);
  // Finishes within the call; on success the whole source counts as written.
  auto done = [&](UNS32 ul) {
    *pulCode = ul;
    if (ul == 0) j.ulActBytesWritten = j.ulSize;
    return 0;
  };
  if (uwSub > 0) {
    if (d.uwObjType == COE_OBJ_VAR) return done(0x06090011);
    if ((d.uwObjType != COE_OBJ_ARRAY && d.uwObjType != COE_OBJ_RECORD) || d.pstSubIndInfo == nullptr)
      return done(0x06040043);
    const ST_SUBIND_INFO& s = *d.pstSubIndInfo;
    if (uwSub > s.uwSubIndMax) return done(0x06090011);
    if (j.boComplAcc && uwSub != 1) return done(0x06040043);
    if (UNS32 ul = CheckAccessAndBusState(2, s.uwAccessSubInd, uwAl)) return done(ul);
    if (j.boComplAcc) {
      if (d.pvData != nullptr) return done(CoeDictWriteDataCompl(pubSrc, j.ulSize, d, 1));
      if (d.uwQdxIdn == 0) {
        m.pstDictIndCompl = &d;
        m.uwSubIndCompl = 1;
        swJob = COE_DTH_WR_DATA_COMPL;
      } else {
        UNS16 uwBytes = 0;
        if (ElementSize(d, &uwBytes) != 0 || j.ulSize % uwBytes != 0) return done(0x06040043);
        if (j.ulSize / uwBytes > s.uwSubIndMax) return done(0x06090030);
        // All entries are replaced at once, so the list need not be read first and boArray stays
        // 0.
        ListImage(pubSrc, j.ulSize);
        ByNumber(c, d.uwQdxIdn);
      }
    } else {
      UNS16 uwType = d.uwDataType, uwBytes = 0;
      if (d.uwObjType == COE_OBJ_RECORD && CoeGetRecordDataType(d.uwDataType, uwSub, &uwType) != 0)
        return done(0x06040043);
      if (ConvCanTypeToSize(uwType, &uwBytes) != 0) return done(0x06040043);
      // The size must match exactly: too long and too short have abort codes of their own, and
      // nothing is cut or filled up.
      if (j.ulSize > uwBytes) return done(0x06070012);
      if (j.ulSize < uwBytes) return done(0x06070013);
      if (d.pvData != nullptr) {
        // 0x1010 and 0x1011 are not overwritten by a write. Their value says what is offered, and
        // the text written to them only starts a job.
        if (d.uwIndex != 0x1010 && d.uwIndex != 0x1011) return done(CoeDictWriteData(pubSrc, d, uwSub, uwType));
        if (UNS32 ul = StoreRestoreStart(d, uwSub, pubSrc, &swJob)) return done(ul);
        ByCoeAddress(c, uwIndex, uwSub);
      } else if (d.uwQdxIdn == 0) {
        if (s.puwId != nullptr && s.puwId[uwSub - 1] != 0)
          ByNumber(c, s.puwId[uwSub - 1]);
        else
          ByCoeAddress(c, uwIndex, uwSub);
      } else {
        // The database takes the list only as a whole, so job 3 reads it, changes this one entry
        // and writes it back. Sub-index 2 of a 4-byte type is at offset 8.
        j.boArray = 1;
        j.ulOffset = static_cast<UNS32>(uwSub - 1) * uwBytes + 4;
        ByNumber(c, d.uwQdxIdn);
      }
    }
  } else {
    if (UNS32 ul = CheckAccessAndBusState(2, d.uwAccess, uwAl)) return done(ul);
    if (d.uwObjType == COE_OBJ_VAR) {
      if (d.uwDataType == COE_VISIBLE_STRING) {
        // With the 4-byte head 65531 makes 65535, the largest length that the 16-bit head can
        // hold.
        if (j.ulSize > 65531) return done(0x06070012);
        ListImage(pubSrc, j.ulSize);
      } else if (d.uwDataType == COE_DOMAIN) {
        if (j.ulSize <= 3) return done(0x06070013);
        // A DOMAIN begins with its data length as a u32. For 6 data bytes the source must have
        // exactly 10.
        const UNS32 ulD = ReadDblWord(pubSrc);
        if (ulD > COE_SDO_DATA_MAX - 4) return done(0x06070012);
        if (ulD + 4 != j.ulSize) return done(0x06040043);
        ListImage(pubSrc + 4, ulD);
      } else {
        UNS16 uwBytes = 0;
        if (ConvCanTypeToSize(d.uwDataType, &uwBytes) != 0) return done(0x06040043);
        if (j.ulSize > uwBytes) return done(0x06070012);
        if (j.ulSize < uwBytes) return done(0x06070013);
      }
      if (d.uwQdxIdn == 0 && d.pvData != nullptr) return done(CoeDictWriteData(pubSrc, d, 0, d.uwDataType));
      if (d.uwQdxIdn == 0)
        ByCoeAddress(c, uwIndex, 0);
      else
        ByNumber(c, d.uwQdxIdn);
    } else if (d.uwObjType == COE_OBJ_ARRAY || d.uwObjType == COE_OBJ_RECORD) {
      if (d.pstSubIndInfo == nullptr) return done(0x06040043);
      ST_SUBIND_INFO& s = *d.pstSubIndInfo;
      if (!j.boComplAcc) {
        if (j.ulSize != 1) return done(0x06070010);
        const UNS16 uwC = pubSrc[0];
        if (uwC > s.uwSubIndMax) return done(0x06090031);
        // The error history can only be emptied, by writing 0 to its count.
        if (uwIndex == 0x1003 && uwC != 0) return done(0x06090030);
        // Without a list parameter the count is kept here, even if the entries are parameters of
        // their own.
        if (d.uwQdxIdn == 0) {
          s.uwSubInd = uwC;
          return done(0);
        }
        UNS16 uwBytes = 0;
        if (ElementSize(d, &uwBytes) != 0) return done(0x06040043);
        j.boArray = 1;
        j.ulOffset = 0;
        // Only the head is prepared: a count of 3 with 2-byte entries gives the length 10. Job 3
        // takes the new length from it and the maximum from the list it reads.
        WriteWord(ubWork, static_cast<UNS16>(uwC * uwBytes + 4));
        WriteWord(ubWork + 2, static_cast<UNS16>(s.uwSubIndMax * uwBytes + 4));
        ulWorkLen = 4;
        SetWrValue(ubWork, 4);
        ByNumber(c, d.uwQdxIdn);
      } else {
        // A write of the count word alone needs only the access of sub-index 0; as soon as entries
        // follow, the access of the sub-indexes must allow it too.
        if (j.ulSize > 2)
          if (UNS32 ul = CheckAccessAndBusState(2, s.uwAccessSubInd, uwAl)) return done(ul);
        if (d.pvData != nullptr) return done(CoeDictWriteDataCompl(pubSrc, j.ulSize, d, 0));
        if (d.uwQdxIdn == 0) {
          m.pstDictIndCompl = &d;
          m.uwSubIndCompl = 0;
          swJob = COE_DTH_WR_DATA_COMPL;
        } else {
          if (j.ulSize < 2) return done(0x06040043);
          const UNS16 uwC = ReadWord(pubSrc);
          if (uwC > s.uwSubIndMax) return done(0x06090030);
          UNS16 uwBytes = 0;
          if (ElementSize(d, &uwBytes) != 0) return done(0x06040043);
          if ((j.ulSize - 2) % uwBytes != 0 || j.ulSize - 2 != static_cast<UNS32>(uwC) * uwBytes)
            return done(0x06040043);
          ListImage(pubSrc + 2, j.ulSize - 2);
          ByNumber(c, d.uwQdxIdn);
        }
      }
    } else {
      return done(0x06040043);
    }
  }
  m.stWrData = c;
  // Set before the post for the same reason as in ReadRequest: the step may run at once.
  m.uwStateWrData = 0;
  if (!PostJob(swJob, c)) return done(ABORT_GENERAL);
  return 1;
}

// ---- job 3: a value into the database ----

SGN16 CoeWriteData(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  ST_DICT_WRITE_JOB& j = m.stWrDataJob;
  // Ends the job with any code. Called with 0 it is also the way out on success.
  auto fail = [&](UNS32 ul) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    EndWrite(ul);
    return MODUL_STEP_DONE;
  };
  switch (m.uwStateWrData) {
    case 0:
      QDX_FreeMessage(&pstModul->pstMessageIn);
      // A change within a list goes through 1 and 2, which read the present list; other values are
      // sent at once by 3.
      m.uwStateWrData = j.boArray ? 1 : 3;
      return CoeWriteData(pstModul);
    case 1:
      if (!SendDth(DTH_READ_ELEMENT, m.stWrData, 0, nullptr)) return fail(ABORT_GENERAL);
      m.uwStateWrData = 2;
      return MODUL_STEP_BUSY;
    case 2: {
      SGN16 sw = 0;
      const ST_MESSAGE_DTH* a = nullptr;
      const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
      if (e == Ans::WAIT) return MODUL_STEP_BUSY;
      const auto& r = a->unDth.stReadElementRet;
      const UNS32 ulPar = r.stReq.unParameterNr.ulIdNr & 0xFFFF;
      if (e == Ans::OTHER) return Error(72, 9), fail(ABORT_GENERAL);
      if (e == Ans::BUSY) {
        QDX_FreeMessage(&pstModul->pstMessageIn);
        m.uwStateWrData = 1;
        return CoeWriteData(pstModul);
      }
      if (e == Ans::ERR) return fail(DthErrToAbortcode(sw));
      if (r.stReq.uwElementNr != ELEMENT_VALUE) return Error(72, 10, ulPar, r.stReq.uwElementNr), fail(ABORT_GENERAL);
      const auto* pub = reinterpret_cast<const UNS08*>(&r.unData);
      const UNS16 uwL = ReadWord(pub);
      const UNS16 uwMax = ReadWord(pub + 2);
      if (uwL < 4 || uwL > uwMax) return Error(72, 11, ulPar), fail(ABORT_GENERAL);
      // The list as it is, the rest up to its maximum zero, then the change.
      std::memset(ubWork + 4, 0, COE_SDO_DATA_MAX - 4);
      // The clearing above leaves out the first four bytes, since they may hold the head with the
      // new length from WriteRequest. They are saved before the list is copied over them.
      const UNS08 abHead[4] = {ubWork[0], ubWork[1], ubWork[2], ubWork[3]};
      std::memcpy(ubWork, pub, uwL);
      UNS32 ulNew = uwL;
      if (j.ulOffset != 0) {
        // An entry past the present end makes the list longer, up to its maximum. Example: length
        // 10, maximum 20, sub-index 5 of a 2-byte type: offset 12, new length 14, and the entry in
        // between reads 0.
        if (j.ulOffset + j.ulSize > uwMax) return fail(0x06090031);
        std::memcpy(ubWork + j.ulOffset, j.pvSrc, j.ulSize);
        if (j.ulOffset + j.ulSize > ulNew) ulNew = j.ulOffset + j.ulSize;
      } else {
        // A new count: a smaller one cuts the list, a larger one adds entries of 0.
        ulNew = ReadWord(abHead);
        if (ulNew > uwMax) return fail(0x06090031);
      }
      WriteWord(ubWork, static_cast<UNS16>(ulNew));
      WriteWord(ubWork + 2, uwMax);
      ulWorkLen = ulNew;
      SetWrValue(ubWork, ulNew);
      QDX_FreeMessage(&pstModul->pstMessageIn);
      m.uwStateWrData = 3;
      return CoeWriteData(pstModul);
    }
    case 3:
      QDX_FreeMessage(&pstModul->pstMessageIn);
      if (!SendDth(DTH_WRITE_ELEMENT, m.stWrData, ulWrValueLen, pubWrValue)) return fail(ABORT_GENERAL);
      m.uwStateWrData = 4;
      return MODUL_STEP_BUSY;
    case 4: {
      SGN16 sw = 0;
      const ST_MESSAGE_DTH* a = nullptr;
      const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
      if (e == Ans::WAIT) return MODUL_STEP_BUSY;
      if (e == Ans::OTHER) return Error(72, 12), fail(ABORT_GENERAL);
      if (e == Ans::BUSY) {
        // State 3 frees the message and sends the same value again.
        m.uwStateWrData = 3;
        return CoeWriteData(pstModul);
      }
      if (e == Ans::ERR) return fail(DthErrToAbortcode(sw));
      const auto& r = a->unDth.stWriteElementRet;
      if (r.uwElementNr != ELEMENT_VALUE)
        return Error(72, 13, r.unParameterNr.ulIdNr & 0xFFFF, r.uwElementNr), fail(ABORT_GENERAL);
      j.ulActBytesWritten = ulWrValueLen;
      return fail(0);
    }
    default: return fail(ABORT_GENERAL);
  }
}

// ---- job 4: complete write of an array of separate parameters ----

SGN16 CoeWriteDataCompl(ST_MODUL_DATA* pstModul) {
  // Writes the entries one after another, each as a request of its own. uwSubIndCompl 0 means that
  // the source begins with the count word.
  ST_DICTCOEM& m = M();
  ST_DICT_WRITE_JOB& j = m.stWrDataJob;
  const ST_COE_DICTIONARY& d = *m.pstDictIndCompl;
  ST_SUBIND_INFO& s = *d.pstSubIndInfo;
  const auto* pubSrc = static_cast<const UNS08*>(j.pvSrc);
  // What was written before a failure stays written.
  auto fail = [&](UNS32 ul) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    m.uwSubIndComplCnt = 0;
    EndWrite(ul);
    return MODUL_STEP_DONE;
  };
  switch (m.uwStateWrData) {
    // The sizes and the count are checked before the first request, so a badly formed write
    // changes nothing.
    case 0: {
      QDX_FreeMessage(&pstModul->pstMessageIn);
      UNS16 uwBytes = 0;
      if (ElementSize(d, &uwBytes) != 0) return fail(0x06040043);
      m.ulSubIndSize = uwBytes;
      j.ulActBytesWritten = 0;
      if (m.uwSubIndCompl == 1) {
        if (j.ulSize % uwBytes != 0) return fail(0x06040043);
        if (j.ulSize > static_cast<UNS32>(s.uwSubIndMax) * uwBytes) return fail(0x06090030);
        if (j.ulSize == 0) return fail(0);
      } else {
        if (j.ulSize < 2 || (j.ulSize - 2) % uwBytes != 0) return fail(0x06040043);
        const UNS16 c = ReadWord(pubSrc);
        if (c > s.uwSubIndMax) return fail(0x06090030);
        // The count word alone is settled here without the database, since these objects keep
        // their count locally.
        if (j.ulSize == 2) {
          s.uwSubInd = c;
          j.ulActBytesWritten = 2;
          return fail(0);
        }
        if (static_cast<UNS32>(c) * uwBytes != j.ulSize - 2) return fail(0x06040043);
        // ulActBytesWritten is also the read position in the source, so the entries begin after
        // the count word.
        j.ulActBytesWritten = 2;
      }
      m.uwSubIndComplCnt = 1;
      m.uwStateWrData = 1;
      [[fallthrough]];
    }
    case 1: {
      ComplSubData(m.stWrData);
      if (!SendDth(DTH_WRITE_ELEMENT, m.stWrData, m.ulSubIndSize, pubSrc + j.ulActBytesWritten))
        return fail(ABORT_GENERAL);
      m.uwStateWrData = 2;
      return MODUL_STEP_BUSY;
    }
    case 2: {
      SGN16 sw = 0;
      const ST_MESSAGE_DTH* a = nullptr;
      const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
      if (e == Ans::WAIT) return MODUL_STEP_BUSY;
      if (e == Ans::OTHER) return Error(72, 14), fail(ABORT_GENERAL);
      if (e == Ans::BUSY) {
        QDX_FreeMessage(&pstModul->pstMessageIn);
        // Neither the counter nor the position has moved, so the same entry is sent again.
        m.uwStateWrData = 1;
        return CoeWriteDataCompl(pstModul);
      }
      if (e == Ans::ERR) return fail(DthErrToAbortcode(sw));
      const auto& r = a->unDth.stWriteElementRet;
      if (r.uwElementNr != ELEMENT_VALUE)
        return Error(72, 15, r.unParameterNr.ulIdNr & 0xFFFF, r.uwElementNr), fail(ABORT_GENERAL);
      QDX_FreeMessage(&pstModul->pstMessageIn);
      j.ulActBytesWritten += m.ulSubIndSize;
      if (j.ulActBytesWritten >= j.ulSize) {
        // The count changes only after the last entry was accepted; a write that fails on the way
        // leaves the old one. An access from sub-index 1 does not touch it.
        if (m.uwSubIndCompl == 0) s.uwSubInd = m.uwSubIndComplCnt;
        return fail(0);
      }
      m.uwSubIndComplCnt++;
      m.uwStateWrData = 1;
      return CoeWriteDataCompl(pstModul);
    }
    default: return fail(ABORT_GENERAL);
  }
}

// ---- jobs 5 and 6: store and restore ----

SGN16 EndStoreRestore(ST_MODUL_DATA* pstModul, UNS32 ulCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  ST_DICT_WRITE_JOB& j = M().stWrDataJob;
  // The start text counts as fully written once the whole sequence has succeeded.
  if (ulCode == 0) j.ulActBytesWritten = j.ulSize;
  EndWrite(ulCode);
  return MODUL_STEP_DONE;
}

// States 1 and 3 send, 2 and 4 wait for the answer. Sub-index 6 uses the selective save, the other
// three the general one, and sub-index 5 then also has SystemGraph run its system init.
SGN16 CoeStore(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  const UNS16 s = m.uwStoreRestoreSubind;
  switch (m.uwStateWrData) {
    case 0:
      QDX_FreeMessage(&pstModul->pstMessageIn);
      m.ulStores++;
      if (s != 1 && s != 4 && s != 5 && s != 6) return EndStoreRestore(pstModul, 0x06060000);
      m.uwStateWrData = 1;
      [[fallthrough]];
    case 1:
      if (!SendPlain(m.pstDbEntry, s == 6 ? DTH_SELECT_SAVE_DATA : DTH_SAVE_WRITEABLE_DATA))
        return EndStoreRestore(pstModul, 0x06060000);
      m.uwStateWrData = 2;
      return MODUL_STEP_BUSY;
    case 2:
    case 4: {
      SGN16 sw = 0;
      const ST_MESSAGE_DTH* a = nullptr;
      const bool boDb = m.uwStateWrData == 2;
      const Ans e = TakeAnswer(pstModul, boDb ? m.pstDbEntry : m.pstSgraphEntry, &sw, &a);
      if (e == Ans::WAIT) return MODUL_STEP_BUSY;
      if (e == Ans::BUSY) {
        QDX_FreeMessage(&pstModul->pstMessageIn);
        // Returns to the state that sends, so the request is repeated to the same partner.
        m.uwStateWrData = boDb ? 1 : 3;
        return CoeStore(pstModul);
      }
      if (e != Ans::OK) return EndStoreRestore(pstModul, 0x06060000);
      QDX_FreeMessage(&pstModul->pstMessageIn);
      if (!boDb || s != 5) return EndStoreRestore(pstModul, 0);
      m.uwStateWrData = 3;
      [[fallthrough]];
    }
    case 3:
      if (!SendPlain(m.pstSgraphEntry, SGRAPH_SYSTEM_INIT)) return EndStoreRestore(pstModul, 0x06060000);
      m.uwStateWrData = 4;
      return MODUL_STEP_BUSY;
    default: return EndStoreRestore(pstModul, 0x06060000);
  }
}

// Writes the 2-byte value of the command parameter: 1 to start it, 0 to end it.
bool WriteLoadDefaults(UNS16 uwValue) {
  ST_COE_DATA c{};
  ByNumber(c, ID_LOAD_DEFAULTS);
  UNS08 ab[2];
  WriteWord(ab, uwValue);
  M().uwStoreRestoreDataWrite = uwValue;
  return SendDth(DTH_WRITE_ELEMENT, c, 2, ab);
}
// The value that comes back is the status of the command; CoeRestore evaluates it in state 4.
bool ReadLoadDefaults() {
  ST_COE_DATA c{};
  ByNumber(c, ID_LOAD_DEFAULTS);
  return SendDth(DTH_READ_ELEMENT, c, 0, nullptr);
}

// Restore steps: 1 write the command, 2 wait, 3 wait 50 ms and read the
// status, 4 wait, 5 send the restore job, 6 wait, 7 send SystemInit, 8 wait;
// 9 write 0 to the command and 10 wait for it.
// A load-defaults still running after this many reads (30 s) is given up:
// the module task, which serves no other request meanwhile, is free again.
constexpr UNS16 RESTORE_MAX_POLLS = 600;

// Sub-index 1 runs the load-defaults command through states 1 to 4, then 9 and 10; sub-index 5 has
// the database restore its data and then a system init run, through 5 to 8. Odd states send and
// the even state after them waits for the answer.
SGN16 CoeRestore(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  const UNS16 s = m.uwStoreRestoreSubind;
  for (;;) {
    switch (m.uwStateWrData) {
      case 0:
        QDX_FreeMessage(&pstModul->pstMessageIn);
        m.ulRestores++;
        if (s == 1)
          m.uwStateWrData = 1;
        else if (s == 5)
          m.uwStateWrData = 5;
        else
          return EndStoreRestore(pstModul, 0x06060000);
        continue;
      case 1:
        if (!WriteLoadDefaults(1)) return EndStoreRestore(pstModul, 0x06060000);
        m.uwStoreRestorePolls = 0;
        m.uwStateWrData = 2;
        return MODUL_STEP_BUSY;
      case 3:
        // The delay holds up the module task itself, so it sets the pace of the polling.
        OSTimeDly(50);
        m.uwStoreRestorePolls++;
        if (!ReadLoadDefaults()) return EndStoreRestore(pstModul, 0x06060000);
        m.uwStateWrData = 4;
        return MODUL_STEP_BUSY;
      case 5: {
        // No payload: the job goes with ulLen 8.
        if (!SendPlain(m.pstDbEntry, DTH_RESTORE_WRITEABLE_DATA)) return EndStoreRestore(pstModul, 0x06060000);
        m.uwStateWrData = 6;
        return MODUL_STEP_BUSY;
      }
      case 7:
        if (!SendPlain(m.pstSgraphEntry, SGRAPH_SYSTEM_INIT)) return EndStoreRestore(pstModul, 0x06060000);
        m.uwStateWrData = 8;
        return MODUL_STEP_BUSY;
      case 9:
        if (!WriteLoadDefaults(0)) return EndStoreRestore(pstModul, 0x06060000);
        m.uwStateWrData = 10;
        return MODUL_STEP_BUSY;
      case 2:
      case 4:
      case 6:
      case 8:
      case 10: {
        SGN16 sw = 0;
        const ST_MESSAGE_DTH* a = nullptr;
        const UNS16 st = m.uwStateWrData;
        const Ans e = TakeAnswer(pstModul, st == 8 ? m.pstSgraphEntry : m.pstDbEntry, &sw, &a);
        if (e == Ans::WAIT) return MODUL_STEP_BUSY;
        if (e == Ans::BUSY) {
          QDX_FreeMessage(&pstModul->pstMessageIn);
          // One back is the state that sent the request. From 4 this leads to 3, so the delay and
          // the poll count apply to the repeat as well.
          m.uwStateWrData = static_cast<UNS16>(st - 1);
          continue;
        }
        if (e != Ans::OK) return EndStoreRestore(pstModul, 0x06060000);
        // The restore job and the system init carry no element, so 6 and 8 are left out of this
        // check.
        if ((st == 2 || st == 4 || st == 10) && a->unDth.stReadElement.uwElementNr != ELEMENT_VALUE)
          return EndStoreRestore(pstModul, 0x06060000);
        if (st == 4) m.uwStoreRestoreDataRead = a->unDth.stReadElementRet.unData.uwData;
        QDX_FreeMessage(&pstModul->pstMessageIn);
        if (st == 2) {
          m.uwStateWrData = 3;
        } else if (st == 4) {
          // Bit 2 of the status means still running. After the last poll the sequence goes on to 9
          // all the same, so that the command is ended in either case.
          const bool boRunning = (m.uwStoreRestoreDataRead & 0x4) != 0;
          m.uwStateWrData = boRunning && m.uwStoreRestorePolls < RESTORE_MAX_POLLS ? 3 : 9;
        } else if (st == 10) {
          // The result comes from the last status read before the command was ended, and only 3
          // counts as success. A command given up while running still has bit 2 set, for example
          // 7, and so fails here.
          return EndStoreRestore(pstModul, m.uwStoreRestoreDataRead == 3 ? 0 : 0x06060000);
        } else if (st == 6) {
          m.uwStateWrData = 7;
        } else {
          return EndStoreRestore(pstModul, 0);
        }
        continue;
      }
      default: return EndStoreRestore(pstModul, 0x06060000);
    }
  }
}

// ---- job 7: index information ----

SGN16 CoeIndexInfo(ST_MODUL_DATA* pstModul) {
  // Tells which parameter number stands behind an index and sub-index. The request is copied
  // first, as its message is freed before the answer is filled.
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_COE_INDEXINFO*>(pstModul->pstMessageIn);
  auto* pstAns = reinterpret_cast<ST_MESSAGE_COE_INDEXINFO*>(pstModul->pstMessageOut);
  ST_COE_INDEXINFO i = pstReq->stCoeIndInfo;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  UNS16 uwRow = 0;
  // 2 stands until a number is found, and then becomes 0. Object type, data type and row are
  // filled in for any index in the dictionary, even if the result stays 2.
  i.uwResult = 2;
  i.uwID = 0;
  if (CoeDictGetOffset(i.uwIndex, &uwRow)) {
    const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
    i.uwObjType = d.uwObjType;
    i.uwDataType = d.uwDataType;
    i.pstDictInd = &d;
    // A variable gives its own number and an array entry the one from its table. An array kept as
    // one list parameter has no number for each entry and stays without a result.
    if (i.uwSubIndex == 0 && d.uwObjType == COE_OBJ_VAR && d.uwDataType != COE_DOMAIN && d.uwQdxIdn != 0) {
      i.uwResult = 0;
      i.uwID = d.uwQdxIdn;
    } else if (i.uwSubIndex > 0 && d.uwObjType == COE_OBJ_ARRAY && d.pstSubIndInfo != nullptr &&
               i.uwSubIndex <= d.pstSubIndInfo->uwSubIndMax && d.pstSubIndInfo->puwId != nullptr &&
               d.pstSubIndInfo->puwId[i.uwSubIndex - 1] != 0) {
      i.uwResult = 0;
      i.uwID = d.pstSubIndInfo->puwId[i.uwSubIndex - 1];
    }
  } else {
    i.uwObjType = 0;
    i.uwDataType = 0;
    i.pstDictInd = nullptr;
  }
  if (pstAns != nullptr) {
    // The length leaves out the first 20 bytes of the message.
    pstAns->stJob.ulLen = sizeof(ST_MESSAGE_COE_INDEXINFO) - 20;
    pstAns->stCoeIndInfo = i;
  }
  return MODUL_STEP_DONE;
}

// ---- Init and Update ----

SGN16 InitFail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  // The next init job starts from the beginning again.
  M().uwStateInit = 0;
  return MODUL_STEP_ERROR;
}

// Reads two values from the database before the dictionary is set up: state 1 asks for the
// software version, 3 for the device EEPROM image, and 2 and 4 wait for the answers.
SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_DICTCOEM& m = M();
  ST_COE_DATA c{};
  switch (m.uwStateInit) {
    case 0:
      QDX_FreeMessage(&pstModul->pstMessageIn);
      CoeNamesInit();
      CoeDictReset();
      // A flag left from an earlier run would refuse each request from then on.
      m.boBusy = 0;
      m.pstDbEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
      m.pstSgraphEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "SystemGraph");
      if (m.pstDbEntry == nullptr || m.pstSgraphEntry == nullptr) return InitFail(pstModul, MODUL_NO_ENTRY);
      m.uwStateInit = 1;
      [[fallthrough]];
    case 1:
      ByNumber(c, ID_SW_VERSION);
      if (!SendDth(DTH_READ_ELEMENT, c, 0, nullptr)) return InitFail(pstModul, MODUL_ALLOC_FREE);
      m.uwStateInit = 2;
      return MODUL_STEP_BUSY;
    case 3:
      c.uwParType = 0;
      c.unParam.ulIdNr = ID_DEVICE_EEPROM;
      c.uwElem = ELEMENT_VALUE;
      if (!SendDth(DTH_READ_ELEMENT, c, 0, nullptr)) return InitFail(pstModul, MODUL_ALLOC_FREE);
      m.uwStateInit = 4;
      return MODUL_STEP_BUSY;
    case 2:
    case 4: {
      SGN16 sw = 0;
      const ST_MESSAGE_DTH* a = nullptr;
      const Ans e = TakeAnswer(pstModul, m.pstDbEntry, &sw, &a);
      if (e == Ans::WAIT) return MODUL_STEP_BUSY;
      if (e == Ans::OTHER) return InitFail(pstModul, MODUL_AUFTRAG_ERR);
      if (e == Ans::BUSY) {
        QDX_FreeMessage(&pstModul->pstMessageIn);
        // One back is the state that sent the request, so it goes out again.
        m.uwStateInit = static_cast<UNS16>(m.uwStateInit - 1);
        return Init(pstModul);
      }
      if (e == Ans::ERR) {
        SoE_ErrReq(256, 13, 40, 10, 30);
        return InitFail(pstModul, MODUL_AUFTRAG_ERR);
      }
      const auto* pub = reinterpret_cast<const UNS08*>(&a->unDth.stReadElementRet.unData);
      const UNS16 uwL = ReadWord(pub);
      if (m.uwStateInit == 2) {
        std::memset(strManSoftwareVersion, 0, sizeof strManSoftwareVersion);
        const UNS32 ulText = uwL > 4 ? uwL - 4u : 0u;
        // At most 19 characters are copied into the 20 bytes, so the cleared last byte always ends
        // the text. A zero in the data ends it sooner.
        for (UNS32 i = 0; i < ulText && i < sizeof strManSoftwareVersion - 1 && pub[4 + i] != 0; i++)
          strManSoftwareVersion[i] = static_cast<char>(pub[4 + i]);
        QDX_FreeMessage(&pstModul->pstMessageIn);
        m.uwStateInit = 3;
        return Init(pstModul);
      }
      // The serial number: bytes 22-25 of the device EEPROM image.
      const UNS32 ulSer = uwL >= 4 + 26 ? ReadDblWord(pub + 4 + 22) : 0;
      QDX_FreeMessage(&pstModul->pstMessageIn);
      // The serial number is 0 if the answer is shorter than 30 bytes, that is the 4-byte head and
      // 26 bytes of image.
      CoeDictInit(ulSer);
      m.uwStateInit = 0;
      pstModul->boModulInit = 1;
      return MODUL_STEP_DONE;
    }
    default: return InitFail(pstModul, MODUL_AUFTRAG_ERR);
  }
}

// There is no cyclic work; the message only has to be freed.
SGN16 Update(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}

// Leads each job code to its step function, which is called again with further messages until it
// no longer returns MODUL_STEP_BUSY. A new job needs a row here and, if its answer is larger than
// the default message, a case in AnswerSize.
constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init},
    {MODUL_UPDATE, Update},
    {COE_DTH_RD_DATA, CoeReadData},
    {COE_DTH_RD_DATA_COMPL, CoeReadDataCompl},
    {COE_DTH_WR_DATA, CoeWriteData},
    {COE_DTH_WR_DATA_COMPL, CoeWriteDataCompl},
    {COE_STORE, CoeStore},
    {COE_RESTORE, CoeRestore},
    {COE_INDEXINFO, CoeIndexInfo},
};

UNS32 AnswerSize(SGN16 swJob) {
  return swJob == COE_INDEXINFO ? sizeof(ST_MESSAGE_COE_INDEXINFO) : sizeof(ST_MESSAGE_DEFAULT);
}

}  // namespace

// uwKind 1 checks reading and 2 writing. The three write bits lie above the three read bits, in
// the order PreOp, SafeOp, Op. Example: COE_RW_PREOP is 0x000F; for a write (0x0F >> 3) & 7 leaves
// 1, so it passes in state 2 and gives 0x08000022 in state 8.
UNS32 CheckAccessAndBusState(UNS16 uwKind, UNS16 uwAccess, UNS16 uwAlState) {
  const UNS16 uwShift = uwKind == 1 ? 0 : uwKind == 2 ? 3 : 0xFFFF;
  if (uwShift == 0xFFFF) return ABORT_GENERAL;
  const UNS16 uwBits = static_cast<UNS16>((uwAccess >> uwShift) & 7);
  // No bit in any state means that the object is write-only or read-only as such, which has its
  // own abort code, apart from the one for a wrong state.
  if (uwBits == 0) return uwKind == 1 ? 0x06010001 : 0x06010002;
  switch (uwAlState) {
    case 2: return (uwBits & 1) ? 0 : 0x08000022;
    case 4: return (uwBits & 2) ? 0 : 0x08000022;
    case 8: return (uwBits & 4) ? 0 : 0x08000022;
    // The remaining AL states put no limit on an access that the object allows at all.
    default: return 0;
  }
}

// Turns the negative results of the database into SDO abort codes: -21 value too high, -22 value
// too low, -23 read-only. Results without a counterpart become the general error.
UNS32 DthErrToAbortcode(SGN16 swResult) {
  switch (swResult) {
    case -17:
    case -18:
    case -24: return 0x06040047;
    case -21: return 0x06090031;
    case -22: return 0x06090032;
    case -23: return 0x06010002;
    default: return ABORT_GENERAL;
  }
}

// Returns DICT_BUSY if a job was posted, and the callback then comes later from the module. With
// DICT_OK the callback has already been called, for a refused request too, so the outcome is in
// the job's slResult and not in the return value.
EN_DICT_RESULT CoeReadDataIF(void*, ST_DICT_READ_JOB* pstJob, PFUNC_DICT_READ_CALLBACK pfCallback) {
  ST_DICTCOEM& m = M();
  if (!TakeBusy()) {
    // The refusal is reported through a copy, because the shared job belongs to the request in
    // progress. The copy lives only as long as the callback runs.
    ST_DICT_READ_JOB stCopy = *pstJob;
    stCopy.slResult = DICT_JOBRES_BUSY;
    stCopy.slErrorCode = static_cast<SGN32>(ABORT_GENERAL);
    stCopy.ulActBytesRead = 0;
    m.ulRefused++;
    if (pfCallback != nullptr) (void)pfCallback(&stCopy);
    return DICT_OK;
  }
  // The structure is copied but the buffer behind pvDest is not, so that must stay valid until the
  // callback. The fields used internally are cleared, whatever the caller left in them.
  m.stRdDataJob = *pstJob;
  m.stRdDataJob.boArray = 0;
  m.stRdDataJob.ulOffset = 0;
  m.stRdDataJob.ulActBytesRead = 0;
  m.pfDictRdCallback = pfCallback;
  UNS32 ulCode = 0;
  if (m.stModul.pstMyEntry != nullptr && ReadRequest(&ulCode) == 1) return DICT_BUSY;
  // Without the module's directory entry there is no box to post to, so the request ends with the
  // general error.
  if (m.stModul.pstMyEntry == nullptr && ulCode == 0) ulCode = ABORT_GENERAL;
  EndRead(ulCode == 0 ? DICT_JOBRES_RDY : DICT_JOBRES_ERR, ulCode);
  return DICT_OK;
}

// Works like CoeReadDataIF and shares its busy flag, so a write is also refused while a read is
// running.
EN_DICT_RESULT CoeWriteDataIF(void*, ST_DICT_WRITE_JOB* pstJob, PFUNC_DICT_WRITE_CALLBACK pfCallback) {
  ST_DICTCOEM& m = M();
  if (!TakeBusy()) {
    ST_DICT_WRITE_JOB stCopy = *pstJob;
    stCopy.slResult = DICT_JOBRES_BUSY;
    stCopy.slErrorCode = static_cast<SGN32>(ABORT_GENERAL);
    stCopy.ulActBytesWritten = 0;
    m.ulRefused++;
    if (pfCallback != nullptr) (void)pfCallback(&stCopy);
    return DICT_OK;
  }
  m.stWrDataJob = *pstJob;
  m.stWrDataJob.boArray = 0;
  m.stWrDataJob.ulOffset = 0;
  m.stWrDataJob.ulActBytesWritten = 0;
  m.pfDictWrCallback = pfCallback;
  UNS32 ulCode = 0;
  if (m.stModul.pstMyEntry != nullptr && WriteRequest(&ulCode) == 1) return DICT_BUSY;
  if (m.stModul.pstMyEntry == nullptr && ulCode == 0) ulCode = ABORT_GENERAL;
  EndWrite(ulCode);
  return DICT_OK;
}

// Hands the module definition to the common skeleton. The definition is static and so outlives the
// call; the module data are part of stDictCoeM, where the interface functions find the directory
// entry.
void DictCoeM(void* pvModulDir) {
  static const ST_MODUL_DEF stDef = {"DictionaryCoeM", sizeof(ST_MESSAGE_DEFAULT),         AnswerSize, 0,
                                     astJobs,          sizeof astJobs / sizeof astJobs[0], nullptr,    nullptr};
  QDX_ModulSkeleton(pvModulDir, &stDictCoeM.stModul, stDef);
}

}  // namespace sysfw
