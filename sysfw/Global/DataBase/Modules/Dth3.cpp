// The DataBaseService module: one service command at a time. A code either
// runs a function of this module (over as many messages as it needs: the
// function returns done, again or an error) or goes to the control
// processor, whose answer comes to a private queue, followed by the
// re-initialisation the code needs. The result goes to the DataBase's
// service status word for a command sent without answer, else into the
// answer.
#include "Global/DataBase/Modules/Dth3.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Setup.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"

namespace sysfw {

// All state kept between messages is here: the step of the command, the step inside a function
// (uwZustand2), the block and pair buffers with their positions, and the module entries found by
// Init.
ST_DTH3 stDth3;

namespace {

constexpr SGN16 SYS_SERVICE_JOB = 31;
constexpr UNS32 DTH3_ANSWER_BYTES = sizeof(ST_MESSAGE_DEFAULT);
// Room for the largest block behind the two number words that SendBlock puts in front of it.
constexpr UNS32 DTH3_LIST_MESSAGE_BYTES = sizeof(ST_MESSAGE_DEFAULT) + 4 + 2 * ADB_WORDS;
// One fixed size for every element job, large enough for a list value that fills a whole block.
constexpr UNS32 DTH3_ELEMENT_MESSAGE_BYTES = sizeof(ST_MESSAGE_DTH) + 2 * ADB_WORDS;
constexpr UNS16 ADB_KEY = 0x5105;

// Steps of DbService (uwZustand1).
enum : UNS16 {
  // The steps run in this order for code 60838, which needs them all; other codes enter further
  // down or finish at once. SVC_FUNCTION stands apart and repeats until the function is done.
  SVC_START = 0,
  SVC_FUNCTION = 1,
  SVC_READ_SET = 2,
  SVC_WRITE_OFFSET = 3,
  SVC_DRIVE_OFF = 4,
  SVC_SYSTEM_INIT = 5,
};

ST_MODUL_DATA* M() { return &stDth3.stModul; }
UNS32 MyBox() { return QDX_BoxToClient(M()->pstMyEntry->pvMessageBox); }
UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }

// A request of ulBytes to a module, answered to ulBox; null without memory or module.
ST_MESSAGE_DEFAULT* Request(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob, UNS32 ulBox) {
  if (pstTo == nullptr) return nullptr;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulBytes, &ubErr));
  if (pst == nullptr) return nullptr;
  // Cleared because callers fill in only the fields they need; SendElement, for example, leaves
  // the parameter type at 0.
  std::memset(pst, 0, ulBytes);
  QDX_FillRequest(pst, pstTo->ulModulNumber, ulBox, 0, ulLen, swJob, 0);
  return pst;
}
UNS08* Payload(ST_MESSAGE_DEFAULT* pst) { return reinterpret_cast<UNS08*>(pst) + sizeof(ST_MESSAGE_DEFAULT); }
bool Post(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) {
  // A null from Request may be passed straight in: the first test stops before pstTo is read, so a
  // missing module and missing memory both come back as false.
  return pst != nullptr && QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) == OS_NO_ERR;
}

// The answer the running step waits for: its attribute when pstFrom sent
// it, else MODUL_AUFTRAG_ERR (a message from elsewhere is dropped).
SGN16 AnswerFrom(const ST_MODUL_DIRECTORY_ENTRY* pstFrom) {
  ST_MESSAGE_DEFAULT* pst = M()->pstMessageIn;
  if (pst == nullptr || pstFrom == nullptr || pst->stKopf.ulServerModul != pstFrom->ulModulNumber) {
    QDX_FreeMessage(&M()->pstMessageIn);
    return MODUL_AUFTRAG_ERR;
  }
  // The message stays in pstMessageIn so that its data can still be read; the caller has to free
  // it.
  return pst->stJob.swAttribut;
}

// An element job to the DataBase: element 7 of a number and set; a write
// carries ulBytes of value.
bool SendElement(SGN16 swJob, UNS32 ulIdNr, UNS16 uwSet, const void* pvValue, UNS32 ulBytes) {
  const bool boWrite = swJob == DTH_WRITE_ELEMENT || swJob == DTH_WRITE_DATA_INT;
  ST_MESSAGE_DEFAULT* pst =
      Request(stDth3.pstDbEntry, DTH3_ELEMENT_MESSAGE_BYTES, boWrite ? 20 + ulBytes : 20, swJob, MyBox());
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  p->unDth.stReadElement.unParameterNr.ulIdNr = ulIdNr;
  p->unDth.stReadElement.uwParSetNr = uwSet;
  p->unDth.stReadElement.uwElementNr = 7;
  if (boWrite) std::memcpy(&p->unDth.stWriteElement.unData, pvValue, ulBytes);
  return Post(stDth3.pstDbEntry, pst);
}

// ---- the drive data block ----

// The parameter an entry or pair names: its variant description, null when
// it is unknown or not stored in RAM.
const NORMBLK* StoredParameter(UNS32 ulIdNr) {
  const UNS16 i = DthGetParameterIndex(ulIdNr);
  // The number must be known and also have a place in RAM. The kind is then checked as well, so
  // callers deal with just two forms, a RAM scalar and a RAM list.
  if (i == DTH_NOT_FOUND || DthRamIndex(ulIdNr) == DTH_NOT_FOUND) return nullptr;
  const NORMBLK& nb = stDth3.pstNormBlk[i];
  const UNS32 t = nb.st_manag.b_idtyp();
  return t == IDTYP_RAM || t == IDTYP_RAM_LISTE ? &nb : nullptr;
}

// Words of an entry's value in the block at word w (a list: its length word
// first); 0 when it has none.
UNS16 EntryWords(const NORMBLK& nb, UNS16 w) {
  // The length word counts bytes including itself and is rounded up to whole words: 7 bytes take 4
  // words. A length word of 0 gives 0, which ReadAdbEntry refuses.
  if (nb.st_manag.b_idtyp() == IDTYP_RAM_LISTE) return static_cast<UNS16>((stDth3.auwBlock[w] + 1u) / 2u);
  return nb.sl_attribut.b_laenge() == LAENGE_2 ? 1 : 2;
}

// iReadAdb step 3: the entry at uwWordIdx to the database.
SGN16 ReadAdbEntry() {
  ST_DTH3& d = stDth3;
  const UNS16 w = d.uwWordIdx;
  const UNS16 uwEntry = d.auwBlock[w];
  // A number word of 0 marks the end of the entries. The block buffer is cleared before it is
  // filled, so unused words read as such an end.
  if (uwEntry == 0) return DTH3_DONE;
  const UNS16 uwSet = DthSetFromListWord(uwEntry);
  if (uwSet > 3) return DTH3_ERR_SET;
  const UNS32 ulIdNr = DthIdFromListWord(uwEntry);
  const UNS16 i = DthGetParameterIndex(ulIdNr);
  if (i == DTH_NOT_FOUND) {
    QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 32, 1, 0, 0);
    return DTH3_ERR_PARAMETER;
  }
  const NORMBLK* nb = StoredParameter(ulIdNr);
  if (nb == nullptr) {
    QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 32, 3, 0, 0);
    return DTH3_ERR_PARAMETER;
  }
  // The value must lie inside the block read.
  const UNS16 uwWords = EntryWords(*nb, static_cast<UNS16>(w + 1));
  // Number word and value together must end within uwBlockWords. With 128 words, a 2-word value
  // may have its number word at 125 at the latest.
  if (w + 1u + uwWords > d.uwBlockWords || uwWords == 0) return DTH3_ERR_REFUSED;
  // The block holds internal values: written as such, not scaled again.
  const UNS32 ulBytes = nb->st_manag.b_idtyp() == IDTYP_RAM_LISTE ? d.auwBlock[w + 1] : 2u * uwWords;
  if (!SendElement(DTH_WRITE_DATA_INT, ulIdNr, uwSet, &d.auwBlock[w + 1], ulBytes)) return DTH3_ERR_MEMORY;
  // DTH3_AGAIN means that a request is under way. uwWordIdx still points at this entry, so a busy
  // answer can call this function again unchanged.
  d.ulIdNr = ulIdNr;
  return DTH3_AGAIN;
}

// The list P-0-0074 of the database: the pairs found, written as set 0.
SGN16 WritePairs() {
  ST_DTH3& d = stDth3;
  // The list starts with its length in bytes and its maximum, 4 bytes together, and each pair adds
  // 4: three pairs give 16.
  d.auwPairs[0] = static_cast<UNS16>(4 + 4 * d.uwPairIdx);
  d.auwPairs[1] = ADB_PAIRS_LIST_MAX;
  return SendElement(DTH_WRITE_ELEMENT, IdP(74), 0, d.auwPairs, d.auwPairs[0]) ? DTH3_AGAIN : DTH3_ERR_MEMORY;
}

bool SendListRead(UNS32 ulIdNr) {
  ST_MESSAGE_DEFAULT* pst = Request(stDth3.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 12, SYS_READ_LIST, MyBox());
  if (pst == nullptr) return false;
  std::memcpy(Payload(pst), &ulIdNr, 4);
  return Post(stDth3.pstSysEntry, pst);
}

// Steps of iReadAdb, kept in uwZustand2: request the block, receive and check it, write its
// entries one by one, then write the list of pairs.
enum : UNS16 { ADB_SEND = 0, ADB_LIST = 1, ADB_ENTRY = 2, ADB_PAIRS = 3 };

// Code 33: the drive data block from the encoder memory into the database.
SGN16 iReadAdb() {
  ST_DTH3& d = stDth3;
  const ST_DTH_GDB& g = stDthGdb;
  switch (d.uwZustand2) {
    case ADB_SEND:
      if (g.uwEncoder == 0) {
        QDX_SetError(ERR_SRC_AW, 6, WARNING_AW_MODUL, 4, 0, 0, 0);
        return DTH3_ERR_NO_BLOCK;
      }
      // The block is 6 bytes longer than uwLenAdb, so the limit is set 6 below the buffer size to
      // make the later copy fit.
      if (g.uwLenAdb == 0 || g.uwLenAdb > 2 * ADB_WORDS - 6) {
        QDX_SetError(ERR_SRC_AW, 6, WARNING_AW_MODUL, 10, 0, 0, 0);
        return DTH3_ERR_NO_BLOCK;
      }
      if (!SendListRead(IdP(74))) return DTH3_ERR_MEMORY;
      d.uwZustand2 = ADB_LIST;
      return DTH3_AGAIN;
    case ADB_LIST: {
      const SGN16 r = AnswerFrom(d.pstSysEntry);
      if (r == MODUL_BESETZT) {
        QDX_FreeMessage(&M()->pstMessageIn);
        // Going back to the first step repeats its checks and sends the request again. The call
        // returns right after that, so the recursion is one level deep.
        d.uwZustand2 = ADB_SEND;
        return iReadAdb();
      }
      if (r < 0) {
        QDX_FreeMessage(&M()->pstMessageIn);
        return DTH3_ERR_REFUSED;
      }
      ST_MESSAGE_DEFAULT* pst = M()->pstMessageIn;
      const UNS08* pubList = Payload(pst) + 4;
      const UNS16 uwLen = Rd16(pubList);
      // SystemCommand counts the list's bytes in the job length (not the
      // number word in front of it).
      const UNS32 ulCarried = pst->stJob.ulLen > MODUL_JOB_LEN ? pst->stJob.ulLen - MODUL_JOB_LEN : 0;
      // Tested first for at least 6 so that the subtraction cannot wrap. The stated length must
      // cover the block expected and must also have really arrived in the message.
      if (uwLen < 6 || uwLen - 6u < g.uwLenAdb || uwLen > ulCarried) {
        QDX_FreeMessage(&M()->pstMessageIn);
        return DTH3_ERR_REFUSED;
      }
      UNS16 uwSum = 0;
      // A 16-bit sum that wraps at 65536, over the words from the first entry to the end of the
      // list; an odd last byte is not counted. SendBlock stores its counterpart in word 4, at byte
      // 8.
      for (UNS32 o = 2 * ADB_FIRST_ENTRY; o + 1 < uwLen; o += 2) uwSum = static_cast<UNS16>(uwSum + Rd16(pubList + o));
      if (uwSum != Rd16(pubList + 8)) {
        QDX_FreeMessage(&M()->pstMessageIn);
        QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 11, 0, 0, 0);
        return DTH3_ERR_REFUSED;
      }
      // With uwLenAdb at 250 this gives 128 words.
      d.uwBlockWords = static_cast<UNS16>((6 + g.uwLenAdb) / 2);
      std::memset(d.auwBlock, 0, sizeof d.auwBlock);
      std::memcpy(d.auwBlock, pubList, 2u * d.uwBlockWords);
      QDX_FreeMessage(&M()->pstMessageIn);
      d.uwWordIdx = ADB_FIRST_ENTRY;
      d.uwPairIdx = 0;
      d.uwZustand2 = ADB_ENTRY;
      const SGN16 e = ReadAdbEntry();
      // DTH3_DONE at this point means that the very first number word was 0; the pair list is then
      // written with no pairs.
      if (e != DTH3_DONE) return e;
      d.uwZustand2 = ADB_PAIRS;
      return WritePairs();
    }
    case ADB_ENTRY: {
      const SGN16 r = AnswerFrom(d.pstDbEntry);
      QDX_FreeMessage(&M()->pstMessageIn);
      if (r == MODUL_BESETZT) return ReadAdbEntry();
      if (r < 0) {
        QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 31, 1, 0, 0);
        return DTH3_ERR_REFUSED;
      }
      const UNS16 w = d.uwWordIdx;
      const UNS16 uwEntry = d.auwBlock[w];
      // A pair is noted only after the DataBase has accepted the value. Once the pair list is
      // full, further entries are still written but no longer listed.
      if (d.uwPairIdx < ADB_PAIRS_MAX) {
        d.auwPairs[2 + 2 * d.uwPairIdx] = static_cast<UNS16>(uwEntry & 0x8FFFu);
        d.auwPairs[3 + 2 * d.uwPairIdx] = DthSetFromListWord(uwEntry);
        ++d.uwPairIdx;
      }
      const NORMBLK* nb = StoredParameter(DthIdFromListWord(uwEntry));
      if (nb == nullptr) return DTH3_ERR_PARAMETER;
      d.uwWordIdx = static_cast<UNS16>(w + 1 + EntryWords(*nb, static_cast<UNS16>(w + 1)));
      SGN16 e = DTH3_DONE;
      // The end is measured with uwLenAdb, three words short of the block: at 250, word 124 may
      // still start an entry and word 125 may not.
      if (2u * d.uwWordIdx < g.uwLenAdb) e = ReadAdbEntry();
      if (e != DTH3_DONE) return e;
      d.uwZustand2 = ADB_PAIRS;
      return WritePairs();
    }
    case ADB_PAIRS: {
      const SGN16 r = AnswerFrom(d.pstDbEntry);
      QDX_FreeMessage(&M()->pstMessageIn);
      if (r == MODUL_BESETZT) return WritePairs();
      if (r < 0) {
        QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 31, 2, 0, 0);
        return DTH3_ERR_REFUSED;
      }
      return DTH3_DONE;
    }
    default: return DTH3_ERR_STEP;
  }
}

// The block size in words for the encoder memory found; 0 for another kind.
UNS16 AdbWords() {
  const ST_DTH_GDB& g = stDthGdb;
  // Only kind 1 depends on the memory size: up to 128 it gets the small block.
  if (g.uwEncoder == 1) return g.uwMaxMemLen <= 128 ? ADB_WORDS_SMALL : ADB_WORDS;
  if (g.uwEncoder == 2 || g.uwEncoder == 3) return ADB_WORDS;
  return 0;
}

// iWriteAdb step 2: appends the pairs of P-0-0074 from uwPairIdx on until
// one needs a list value read from the database (DTH3_AGAIN) or all are
// appended (DTH3_DONE).
SGN16 AppendPairs() {
  ST_DTH3& d = stDth3;
  const UNS16 n = d.uwBlockWords;
  // iWriteAdb has already brought the length to at least 4 and to a multiple of 4, so this neither
  // wraps nor leaves a rest: 16 bytes are 3 pairs.
  const UNS16 uwPairs = static_cast<UNS16>((d.auwPairs[0] - 4u) / 4u);
  // An entry is read back only while its number word lies before the
  // reading side's end (three words before the block's end).
  const UNS16 uwLastStart = static_cast<UNS16>(n - 3);
  for (; d.uwPairIdx < uwPairs; ++d.uwPairIdx) {
    const UNS16 uwNr = d.auwPairs[2 + 2 * d.uwPairIdx];
    const UNS16 uwSet = d.auwPairs[3 + 2 * d.uwPairIdx];
    const UNS32 ulIdNr = DthIdFromListWord(uwNr);
    const NORMBLK* nb = StoredParameter(ulIdNr);
    // Bits 12 to 14 of the number must be free, because the set is put there when the entry is
    // stored.
    if (uwSet > 3 || nb == nullptr || (uwNr & 0x7000u) != 0) return DTH3_ERR_PARAMETER;
    if (d.uwWordIdx >= uwLastStart) return DTH3_ERR_NO_BLOCK;
    if (nb->st_manag.b_idtyp() == IDTYP_RAM_LISTE) {
      d.ulIdNr = ulIdNr;
      // The pair index stays on this list. The WADB_LIST_VALUE step appends the value, moves the
      // index on and then calls this function again for the rest.
      return SendElement(DTH_READ_ELEMENT, ulIdNr, uwSet, nullptr, 0) ? DTH3_AGAIN : DTH3_ERR_MEMORY;
    }
    const UNS16 uwWords = nb->sl_attribut.b_laenge() == LAENGE_2 ? 1 : 2;
    // At least one word must stay free behind the value. As the block was cleared, it is 0 and
    // ends the entries for the reader: in 14 words, a 2-word value may start at 10 and leaves word
    // 13.
    if (d.uwWordIdx + 1u + uwWords >= n) return DTH3_ERR_NO_BLOCK;
    const SGN32* pv = DthRamValue(ulIdNr, uwSet);
    const UNS32 v = pv != nullptr ? static_cast<UNS32>(*pv) : 0u;
    // Number and set share one word, so 0x8123 in set 2 is stored as 0xA123. The value follows
    // with its low word first.
    d.auwBlock[d.uwWordIdx++] = static_cast<UNS16>(uwNr | (uwSet << 12));
    d.auwBlock[d.uwWordIdx++] = static_cast<UNS16>(v);
    if (uwWords == 2) d.auwBlock[d.uwWordIdx++] = static_cast<UNS16>(v >> 16);
  }
  return DTH3_DONE;
}

// iWriteAdb step 3: the block completed and sent.
SGN16 SendBlock() {
  ST_DTH3& d = stDth3;
  const UNS16 n = d.uwBlockWords;
  UNS16 uwSum = 0;
  // The sum covers every word from the first entry to the end of the block, the unused zeros
  // included. It leaves out the head, which is therefore filled in afterwards.
  for (UNS16 i = ADB_FIRST_ENTRY; i < n; ++i) uwSum = static_cast<UNS16>(uwSum + d.auwBlock[i]);
  // The length in bytes stands in both words: 256 for 128 words.
  d.auwBlock[0] = d.auwBlock[1] = static_cast<UNS16>(2 * n);
  d.auwBlock[2] = ADB_KEY;
  d.auwBlock[3] = 0;
  d.auwBlock[4] = uwSum;
  ST_MESSAGE_DEFAULT* pst = Request(d.pstSysEntry, DTH3_LIST_MESSAGE_BYTES, 2u * (n + 6u), SYS_WRITE_LIST, MyBox());
  if (pst == nullptr) return DTH3_ERR_MEMORY;
  auto* puw = reinterpret_cast<UNS16*>(Payload(pst));
  puw[0] = static_cast<UNS16>(IdP(74));
  puw[1] = 0;
  std::memcpy(puw + 2, d.auwBlock, 2u * n);
  return Post(d.pstSysEntry, pst) ? DTH3_AGAIN : DTH3_ERR_MEMORY;
}

// Steps of iWriteAdb in uwZustand2. WADB_LIST_VALUE comes round once for each list among the pairs
// and is skipped when there are none.
enum : UNS16 { WADB_START = 0, WADB_PAIRS = 1, WADB_LIST_VALUE = 2, WADB_SENT = 3 };

// Code 1: the drive data block from the parameters P-0-0074 names into the
// encoder memory.
SGN16 iWriteAdb() {
  ST_DTH3& d = stDth3;
  switch (d.uwZustand2) {
    case WADB_START:
      if (!SendElement(DTH_READ_ELEMENT, IdP(74), 0, nullptr, 0)) return DTH3_ERR_MEMORY;
      d.uwZustand2 = WADB_PAIRS;
      return DTH3_AGAIN;
    case WADB_PAIRS: {
      const SGN16 r = AnswerFrom(d.pstDbEntry);
      if (r == MODUL_BESETZT) {
        QDX_FreeMessage(&M()->pstMessageIn);
        d.uwZustand2 = WADB_START;
        return iWriteAdb();
      }
      if (r < 0) {
        QDX_FreeMessage(&M()->pstMessageIn);
        return DTH3_ERR_REFUSED;
      }
      const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(M()->pstMessageIn);
      const auto* pub = reinterpret_cast<const UNS08*>(&p->unDth.stReadElementRet.unData);
      UNS16 uwLen = Rd16(pub);
      // A length that cannot be right is treated as an empty list, which leads to a block without
      // entries.
      if (uwLen < 4 || uwLen > ADB_PAIRS_LIST_MAX) uwLen = 4;
      // Rounded down to whole pairs: 14 bytes become 12, and the half pair is dropped.
      uwLen = static_cast<UNS16>(uwLen & ~3u);
      std::memset(d.auwPairs, 0, sizeof d.auwPairs);
      std::memcpy(d.auwPairs, pub, uwLen);
      d.auwPairs[0] = uwLen;
      QDX_FreeMessage(&M()->pstMessageIn);
      // The size depends on the encoder memory; with an unknown kind the command ends before
      // anything is sent to it.
      d.uwBlockWords = AdbWords();
      if (d.uwBlockWords == 0) return DTH3_ERR_NO_BLOCK;
      std::memset(d.auwBlock, 0, sizeof d.auwBlock);
      d.uwWordIdx = ADB_FIRST_ENTRY;
      d.uwPairIdx = 0;
      // Leaves the switch for the common end below, which appends pairs until another list must be
      // read or the block can be sent.
      break;
    }
    case WADB_LIST_VALUE: {
      const SGN16 r = AnswerFrom(d.pstDbEntry);
      if (r < 0) {
        QDX_FreeMessage(&M()->pstMessageIn);
        // Busy is among the negative codes, so it is sorted out here, and the same list is
        // requested once more.
        if (r != MODUL_BESETZT) return DTH3_ERR_REFUSED;
        const UNS16 uwSet = d.auwPairs[3 + 2 * d.uwPairIdx];
        return SendElement(DTH_READ_ELEMENT, d.ulIdNr, uwSet, nullptr, 0) ? DTH3_AGAIN : DTH3_ERR_MEMORY;
      }
      const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(M()->pstMessageIn);
      const auto* pub = reinterpret_cast<const UNS08*>(&p->unDth.stReadElementRet.unData);
      const UNS16 uwLen = Rd16(pub);
      const UNS16 uwWords = static_cast<UNS16>((uwLen + 1u) / 2u);
      // A list needs at least its two head words. The size test uses the same limit as AppendPairs
      // and keeps one word free behind the value.
      if (uwLen < 4 || d.uwWordIdx + 1u + uwWords >= d.uwBlockWords) {
        QDX_FreeMessage(&M()->pstMessageIn);
        return DTH3_ERR_NO_BLOCK;
      }
      const UNS16 uwNr = d.auwPairs[2 + 2 * d.uwPairIdx];
      const UNS16 uwSet = d.auwPairs[3 + 2 * d.uwPairIdx];
      d.auwBlock[d.uwWordIdx++] = static_cast<UNS16>(uwNr | (uwSet << 12));
      // Only the exact bytes are copied while the position moves by whole words. After an odd
      // length the last byte keeps the 0 it was cleared to.
      std::memcpy(&d.auwBlock[d.uwWordIdx], pub, uwLen);
      d.uwWordIdx = static_cast<UNS16>(d.uwWordIdx + uwWords);
      QDX_FreeMessage(&M()->pstMessageIn);
      ++d.uwPairIdx;
      break;
    }
    case WADB_SENT: {
      const SGN16 r = AnswerFrom(d.pstSysEntry);
      QDX_FreeMessage(&M()->pstMessageIn);
      return r >= 0 ? DTH3_DONE : DTH3_ERR_REFUSED;
    }
    default: return DTH3_ERR_STEP;
  }
  const SGN16 e = AppendPairs();
  if (e == DTH3_AGAIN) {
    // The step is set after the request has gone out, so that the next message is taken as the
    // value of the list at uwPairIdx.
    d.uwZustand2 = WADB_LIST_VALUE;
    return e;
  }
  if (e != DTH3_DONE) return e;
  d.uwZustand2 = WADB_SENT;
  return SendBlock();
}

// ---- setup mode and moving the drive ----

// One job to a module, finished on its answer.
SGN16 OneJob(ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, const void* pvPayload, UNS32 ulPayload) {
  ST_DTH3& d = stDth3;
  if (pstTo == nullptr) return DTH3_ERR_REFUSED;
  // The second call takes the answer. A busy answer falls through to the sending part below, which
  // builds the same job anew.
  if (d.uwZustand2 == 1) {
    const SGN16 r = AnswerFrom(pstTo);
    QDX_FreeMessage(&M()->pstMessageIn);
    if (r >= 0) return DTH3_DONE;
    if (r != MODUL_BESETZT) return DTH3_ERR_REFUSED;
  } else if (d.uwZustand2 != 0) {
    return DTH3_ERR_STEP;
  }
  // The message has 8 bytes of room behind its head, so a payload must not be longer than that.
  ST_MESSAGE_DEFAULT* pst = Request(pstTo, sizeof(ST_MESSAGE_DEFAULT) + 8, MODUL_JOB_LEN + ulPayload, swJob, MyBox());
  if (pst == nullptr) return DTH3_ERR_MEMORY;
  if (pvPayload != nullptr) std::memcpy(Payload(pst), pvPayload, ulPayload);
  if (!Post(pstTo, pst)) return DTH3_ERR_MEMORY;
  d.uwZustand2 = 1;
  return DTH3_AGAIN;
}

SGN16 iSetupOn() { return OneJob(stDth3.pstSetupEntry, SETUP_ON, nullptr, 0); }
SGN16 iSetupOff() { return OneJob(stDth3.pstSetupEntry, SETUP_OFF, nullptr, 0); }

SGN16 iMoveDrive() {
  // Checked only before the job is sent; on the later call uwZustand2 is 1 and the answer is taken
  // whatever the setup state is by then.
  if (stDth3.uwZustand2 == 0 && (stDth3.pstCmdEntry == nullptr || !(stApi.ulStatusInt & STATUS_INT_SETUP)))
    return DTH3_ERR_REFUSED;
  const SGN32 slSpeed = stDth3.stDthService.slService;
  // A local variable will do here because OneJob copies it into the message before it returns.
  return OneJob(stDth3.pstCmdEntry, CMD_SPEED_CONTROL, &slSpeed, 4);
}

// ---- the service command ----

// Ends the command: the status word (no answer wanted) or the answer's attribute.
SGN16 Finish(SGN16 swCode) {
  ST_MODUL_DATA* m = M();
  QDX_FreeMessage(&m->pstMessageIn);
  m->uwZustand1 = SVC_START;
  // Both step counters go back to 0, so a command that broke off halfway does not affect the next
  // one.
  stDth3.uwZustand2 = 0;
  if (m->pstMessageOut == nullptr) {
    // The address of the status word was fetched by Dth3Init; without one, the result is not
    // reported.
    if (auto* puw = static_cast<UNS16*>(stDth3.stSysData[0].pvAdresse)) {
      *puw = swCode >= 0 ? DTH_URLADEN_DONE : DTH_URLADEN_ERROR;
    }
    return MODUL_STEP_DONE;
  }
  if (swCode >= 0) return MODUL_STEP_DONE;
  m->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// A forwarded code to the control processor; the answer on the private
// queue, the result into slResult. 0 or the error.
SGN16 Forward(UNS16 uwCode) {
  ST_DTH3& d = stDth3;
  // The loop sends the request again for as long as the control processor answers busy.
  for (;;) {
    ST_MESSAGE_DEFAULT* pst =
        Request(d.pstSysEntry, DTH_SYS_MESSAGE_BYTES, MODUL_JOB_LEN + 8, SYS_SERVICE_JOB, QDX_BoxToClient(d.pQueue));
    if (pst == nullptr) return DTH3_ERR_MEMORY;
    auto* p = reinterpret_cast<ST_SET_SERVICE_KDO*>(Payload(pst));
    p->uwMode = uwCode;
    // Only code 18 passes on the value that came with the command; the other codes carry 0.
    p->slService = uwCode == 18 ? d.stDthService.slService : 0;
    if (!Post(d.pstSysEntry, pst)) return DTH3_ERR_MEMORY;
    UNS08 ubErr = 0;
    // A timeout of 0 waits without limit, so the module takes no other message until the answer is
    // in its private queue.
    auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(d.pQueue, 0, &ubErr));
    if (pstAns == nullptr || ubErr != OS_NO_ERR) return DTH3_ERR_KERNEL;
    const bool boFromSys = pstAns->stKopf.ulServerModul == d.pstSysEntry->ulModulNumber;
    const SGN16 r = pstAns->stJob.swAttribut;
    // Copied out before the answer is freed; AfterForward and SendOffset use it from slResult
    // later.
    d.slResult = reinterpret_cast<ST_SET_SERVICE_KDO*>(Payload(pstAns))->slService;
    QDX_FreeMessage(&pstAns);
    if (!boFromSys) return DTH3_ERR_REFUSED;
    if (r == MODUL_BESETZT) continue;
    return r < 0 ? DTH3_ERR_REFUSED : DTH3_DONE;
  }
}

SGN16 SendSystemInit() {
  ST_DTH3& d = stDth3;
  ST_MESSAGE_DEFAULT* pst =
      Request(d.pstSgraphEntry, sizeof(ST_MESSAGE_DEFAULT), MODUL_JOB_LEN, SGRAPH_SYSTEM_INIT, MyBox());
  if (!Post(d.pstSgraphEntry, pst)) return Finish(DTH3_ERR_MEMORY);
  M()->uwZustand1 = SVC_SYSTEM_INIT;
  return MODUL_STEP_BUSY;
}

SGN16 SendDriveOff() {
  ST_DTH3& d = stDth3;
  // This module is optional at Init, so its entry is tested here before it is used.
  if (d.pstRgraphEntry == nullptr) return Finish(DTH3_ERR_REFUSED);
  ST_MESSAGE_DEFAULT* pst =
      Request(d.pstRgraphEntry, sizeof(ST_MESSAGE_DEFAULT), MODUL_JOB_LEN, RGRAPH_INVERTER_OFF, MyBox());
  if (!Post(d.pstRgraphEntry, pst)) return Finish(DTH3_ERR_MEMORY);
  M()->uwZustand1 = SVC_DRIVE_OFF;
  return MODUL_STEP_BUSY;
}

SGN16 SendReadSet() {
  if (!SendElement(DTH_READ_ELEMENT, IdS(254), 0, nullptr, 0)) return Finish(DTH3_ERR_MEMORY);
  M()->uwZustand1 = SVC_READ_SET;
  return MODUL_STEP_BUSY;
}

SGN16 SendOffset() {
  const SGN32 v = stDth3.slResult;
  // Uses the set stored by AfterReadSet and the result stored by Forward, so both must have run
  // before this step.
  if (!SendElement(DTH_WRITE_ELEMENT, IdP(191), stDth3.uwActParSet, &v, 4)) return Finish(DTH3_ERR_MEMORY);
  M()->uwZustand1 = SVC_WRITE_OFFSET;
  return MODUL_STEP_BUSY;
}

// Steps 3 to 7 after the control processor's answer.
SGN16 AfterForward(UNS16 uwCode) {
  ST_DTH3& d = stDth3;
  // This first switch only changes the internal status for certain codes; the next step of every
  // code is chosen by the second one.
  switch (uwCode) {
    case 16:
    case 17:
    case 18:
    case 60834:
    case 60835:
    case 60838:
    case 60841: QDX_ChangeStatusInt(STATUS_INT_DB_CHECK, STATUS_INT_REFERENCE); break;
    default: break;
  }
  switch (uwCode) {
    case 19:
    case 20:
      if (void* pv = d.stSysData[1].pvAdresse) {
        // The type word from Init decides the width: 1 stores the low 16 bits of the result,
        // anything else the full 32.
        if (d.stSysData[1].uwTyp == 1)
          *static_cast<UNS16*>(pv) = static_cast<UNS16>(d.slResult);
        else
          *static_cast<SGN32*>(pv) = d.slResult;
      }
      return Finish(DTH3_DONE);
    case 48:
    case 49:
    case 80:
    case 81:
    case 82:
    case 83:
    case 60841: return Finish(DTH3_DONE);
    // The longest way: read the active set, write the offset into it, switch the drive off and
    // initialise the system. Code 60835 joins at the switching off.
    case 60838: return SendReadSet();
    case 60835: return SendDriveOff();
    // Codes not named above, 16 to 18 and 60834 among them, go straight to the system
    // initialisation.
    default: return SendSystemInit();
  }
}

// The answer of a step after the forwarded code: -1 sends again.
SGN16 StepAnswer(const ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16 (*pfResend)(), SGN16 (*pfNext)()) {
  const SGN16 r = AnswerFrom(pstFrom);
  if (r == MODUL_BESETZT) {
    QDX_FreeMessage(&M()->pstMessageIn);
    return pfResend();
  }
  if (r < 0) return Finish(DTH3_ERR_REFUSED);
  // On success the message is still held, because AfterReadSet needs its data; each follow-up
  // function has to see that it is freed.
  return pfNext();
}

SGN16 AfterReadSet() {
  const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(M()->pstMessageIn);
  // The mask keeps the set within 0 to 3. It must be read before the message is freed.
  stDth3.uwActParSet = static_cast<UNS16>(p->unDth.stReadElementRet.unData.uwData & 3u);
  QDX_FreeMessage(&M()->pstMessageIn);
  return SendOffset();
}
SGN16 AfterOffset() {
  QDX_FreeMessage(&M()->pstMessageIn);
  return SendDriveOff();
}
SGN16 AfterDriveOff() {
  QDX_FreeMessage(&M()->pstMessageIn);
  return SendSystemInit();
}
SGN16 AfterSystemInit() { return Finish(DTH3_DONE); }

SGN16 RunFunction() {
  const SGN16 r = stDth3.pfFuncInt();
  // A positive result means that the function has sent a request and waits; 0 or a negative code
  // ends the command.
  if (r > 0) return MODUL_STEP_BUSY;
  return Finish(r);
}

SGN16 DbService(ST_MODUL_DATA* m) {
  ST_DTH3& d = stDth3;
  switch (m->uwZustand1) {
    case SVC_START: {
      const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(m->pstMessageIn);
      // Mode and value are copied because the request is freed at once, while functions and later
      // steps still need them.
      d.stDthService.uwMode = p->unDth.stSetServiceKdo.uwMode;
      d.stDthService.slService = p->unDth.stSetServiceKdo.slService;
      QDX_FreeMessage(&m->pstMessageIn);
      d.uwZustand2 = 0;
      d.pfFuncInt = nullptr;
      switch (d.stDthService.uwMode) {
        case SERVICE_WRITE_ADB: d.pfFuncInt = iWriteAdb; break;
        case SERVICE_READ_ADB: d.pfFuncInt = iReadAdb; break;
        case SERVICE_SETUP_ON: d.pfFuncInt = iSetupOn; break;
        case SERVICE_SETUP_OFF: d.pfFuncInt = iSetupOff; break;
        case SERVICE_MOVE_DRIVE: d.pfFuncInt = iMoveDrive; break;
        case SERVICE_CLR_I2C_ERROR: Drv_I2cClrError(); return Finish(DTH3_DONE);
        default: {
          const SGN16 r = Forward(d.stDthService.uwMode);
          // Forward has already waited for its answer, so the follow-up steps are chosen within
          // this same call.
          if (r != DTH3_DONE) return Finish(r);
          return AfterForward(d.stDthService.uwMode);
        }
      }
      // Set before the function runs: it may finish at once, and Finish then puts the step back to
      // the start. Setting it afterwards would leave the module waiting in SVC_FUNCTION.
      m->uwZustand1 = SVC_FUNCTION;
      return RunFunction();
    }
    case SVC_FUNCTION: return RunFunction();
    case SVC_READ_SET: return StepAnswer(d.pstDbEntry, SendReadSet, AfterReadSet);
    case SVC_WRITE_OFFSET: return StepAnswer(d.pstDbEntry, SendOffset, AfterOffset);
    case SVC_DRIVE_OFF: return StepAnswer(d.pstRgraphEntry, SendDriveOff, AfterDriveOff);
    case SVC_SYSTEM_INIT: return StepAnswer(d.pstSgraphEntry, SendSystemInit, AfterSystemInit);
    default: return Finish(DTH3_ERR_STEP);
  }
}

// ---- Init and Update ----

constexpr ST_MODUL_PARA stDth3SysParaData[2] = {{{40011}, 1, 0, nullptr}, {{40012}, 2, 0, nullptr}};

// Puts the step back to 0 so that another Init starts from the beginning; boModulInit is not set
// on this path.
SGN16 InitFail(SGN16 swCode) {
  ST_MODUL_DATA* m = M();
  QDX_FreeMessage(&m->pstMessageIn);
  m->uwZustand1 = 0;
  if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

bool SendGetAddress() {
  ST_DTH3& d = stDth3;
  ST_MESSAGE_DEFAULT* pst = Request(d.pstDbEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN + 8, DTH_GET_ADDRESS, MyBox());
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  // uwIndex selects which of the two parameters is asked for; the answer is stored under the same
  // index.
  p->unDth.stGetAddress.unParameterNr = d.stSysData[d.uwIndex].unParameterNr;
  return Post(d.pstDbEntry, pst);
}

SGN16 Dth3Init(ST_MODUL_DATA* m) {
  ST_DTH3& d = stDth3;
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    const ST_DTH_VARIANT* v = DthGetDataBase();
    if (v == nullptr) return InitFail(DTH3_ERR_INIT);
    d.pstNormBlk = v->pstNormBlk;
    ST_MODUL_DIRECTORY* pstDir = m->pstModulDir;
    d.pstDbEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
    d.pstSgraphEntry = QDX_GetModulDirEntry(pstDir, "SystemGraph");
    d.pstSysEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
    if (d.pstDbEntry == nullptr || d.pstSgraphEntry == nullptr || d.pstSysEntry == nullptr)
      return InitFail(DTH3_ERR_MODULE);
    // The queue is created once and kept when Init runs again. One slot is enough, since Forward
    // has a single request under way.
    if (d.pQueue == nullptr) d.pQueue = OSQCreate(d.Queue, 1);
    if (d.pQueue == nullptr) return InitFail(DTH3_ERR_INIT);
    // These three may be missing without stopping Init; the commands that need them are refused
    // instead.
    d.pstSetupEntry = QDX_GetModulDirEntry(pstDir, "Setup");
    d.pstCmdEntry = QDX_GetModulDirEntry(pstDir, "Command");
    d.pstRgraphEntry = QDX_GetModulDirEntry(pstDir, "InverterOnGraph");
    // The constant table is copied because the addresses and lengths from the answers are written
    // into the entries.
    std::memcpy(d.stSysData, stDth3SysParaData, sizeof d.stSysData);
    d.uwIndex = 0;
  } else {
    const SGN16 r = AnswerFrom(d.pstDbEntry);
    if (r == MODUL_BESETZT) {
      // A busy answer leaves uwIndex alone and goes on to the sending below, which asks for the
      // same address again.
      QDX_FreeMessage(&m->pstMessageIn);
    } else if (r < 0) {
      return InitFail(DTH3_ERR_REFUSED);
    } else {
      const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(m->pstMessageIn);
      d.stSysData[d.uwIndex].pvAdresse = p->unDth.stGetAddressRet.pvAddress;
      d.stSysData[d.uwIndex].uwTyp = p->unDth.stGetAddressRet.uwLen;
      QDX_FreeMessage(&m->pstMessageIn);
      // After the first address the index moves to 1 and the second is requested; after the second
      // the module counts as initialised.
      if (++d.uwIndex >= 2) {
        m->uwZustand1 = 0;
        m->boModulInit = 1;
        return MODUL_STEP_DONE;
      }
    }
  }
  if (!SendGetAddress()) return InitFail(DTH3_ERR_MEMORY);
  m->uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

SGN16 Dth3Update(ST_MODUL_DATA* m) {
  // Nothing has to be refreshed; the request is only released.
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

ST_MODUL_WAITING stDth3Waiting;
constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Dth3Init}, {MODUL_UPDATE, Dth3Update}, {DTH3_SERVICE, DbService}};
// The 3 is the number of rows in astJobs, so the two must be changed together when a job is added.
constexpr ST_MODUL_DEF stDef = {"DataBaseService", DTH3_ANSWER_BYTES, nullptr,       0, astJobs, 3,
                                nullptr,           nullptr,           &stDth3Waiting};

}  // namespace

void QDX_DataBaseService(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stDth3.stModul, stDef); }

}  // namespace sysfw
