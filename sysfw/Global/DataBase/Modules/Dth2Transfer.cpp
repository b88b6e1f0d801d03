// The transfer lists, built and taken apart by the DataBaseServer: the
// ID-transfer list P-0-1285 (the values that differ from their defaults and
// the other transferable values, in bus units) and the parameter-set list
// P-0-0177 (every stored writable value in all its sets, internal units,
// with a product code and a checksum). Each value is read or written as an
// element job of the DataBase module.
#include <cstring>

#include "Global/DataBase/Modules/Dth2Server.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

// The EtherCAT AL state, low 4 bits (the bus option's; 0 without it).
__attribute__((weak)) UNS16 g_usAlStatus = 0;

namespace {

// The bytes are put together low byte first, so 0x08 followed by 0x40 gives 0x4008. Going byte by
// byte also allows odd addresses, which occur as soon as an entry with a 3-byte head has been
// passed.
UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
// Each byte is widened to UNS32 before its shift; a top byte of 0x80 or more shifted by 24 as a
// plain int would run into the sign bit.
UNS32 Rd32(const UNS08* p) { return UNS32(p[0]) | (UNS32(p[1]) << 8) | (UNS32(p[2]) << 16) | (UNS32(p[3]) << 24); }
void Wr16(UNS08* p, UNS16 v) {
  p[0] = UNS08(v);
  p[1] = UNS08(v >> 8);
}
void Wr32(UNS08* p, UNS32 v) {
  for (int i = 0; i < 4; ++i) p[i] = UNS08(v >> (8 * i));
}

ST_MODUL_DATA* M() { return &stDth2.stModul; }
// The list being built in the answer, from the payload on.
UNS08* OutList() { return reinterpret_cast<UNS08*>(M()->pstMessageOut) + sizeof(ST_MESSAGE_DEFAULT); }
constexpr UNS32 OUT_ROOM = DTH2_BIG_BYTES - sizeof(ST_MESSAGE_DEFAULT);

// A value's length by its length code; for a list its first word (0 when
// the word itself does not fit).
UNS32 ValueLen(UNS08 ubCode, const UNS08* pubValue, UNS32 ulLeft) {
  if (ubCode == LAENGE_2) return 2;
  if (ubCode == LAENGE_4) return 4;
  // The length word of a list counts from itself on, so the result already includes these two
  // bytes. On the first pass over a received entry a result of 0 makes the caller end or fail the
  // list.
  return ulLeft >= 2 ? Rd16(pubValue) : 0;
}

// The parameter list and the description table share one index: the place found in the first is
// used directly in the second. An unknown number gives null, which callers must test before they
// use the description.
const NORMBLK* NormBlk(UNS32 ulIdNr) {
  const UNS16 i = DthFindInList(*stDth2.pstParameterListe, ulIdNr);
  return i == DTH_NOT_FOUND ? nullptr : &stDth2.pstNormBlk[i];
}

// An element job to the DataBase: read (job 2 or 15) or write (3 or 16) of
// element 7 of a number | set << 12; false without memory.
bool SendElement(SGN16 swJob, UNS32 ulEntry, const UNS08* pubValue, UNS32 ulValueLen) {
  const bool boWrite = swJob == DTH_WRITE_ELEMENT || swJob == DTH_WRITE_DATA_INT;
  // The job length grows with the value only for a write; a read carries just the 20 bytes that
  // address the element. The allocation follows the same rule, so the copy below has exactly its
  // room.
  ST_MESSAGE_DEFAULT* pst = Dth2Request(stDth2.pstDbEntry, sizeof(ST_MESSAGE_DTH) + (boWrite ? ulValueLen : 0),
                                        boWrite ? 20 + ulValueLen : 20, swJob);
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  p->unDth.stReadElement.uwParameterTyp = 0;
  // Bits 12 to 14 hold the set and are cut out of the number, while bit 15 stays part of it: entry
  // 0x9123 becomes number 0x8123 in set 1.
  p->unDth.stReadElement.unParameterNr.ulIdNr = ulEntry & 0x8FFFu;
  p->unDth.stReadElement.uwParSetNr = static_cast<UNS16>((ulEntry >> 12) & 7u);
  p->unDth.stReadElement.uwElementNr = 7;
  if (boWrite) std::memcpy(&p->unDth.stWriteElement.unData, pubValue, ulValueLen);
  return Dth2Send(stDth2.pstDbEntry, pst);
}

// The value of a DataBase read answer, 2, 4 or (a list) its first word of bytes.
const UNS08* ReadValue(UNS08 ubCode, UNS32* pulLen) {
  const auto* p = reinterpret_cast<const ST_MESSAGE_DTH*>(M()->pstMessageIn);
  const auto* pub = reinterpret_cast<const UNS08*>(&p->unDth.stReadElementRet.unData);
  *pulLen = ubCode == LAENGE_2 ? 2u : ubCode == LAENGE_4 ? 4u : Rd16(pub);
  // The pointer leads into the received message, so callers must copy the value out before they
  // free pstMessageIn.
  return pub;
}

// The checksum of a parameter-set list: CRC-16/KERMIT over its L bytes
// while the checksum word is 0; with CoE over the head words L - 4 and 0.
UNS16 RemChecksum(UNS08* pubList, UNS16 uwLen) {
  // Both head words are saved because CoE replaces them for the calculation only; they are put
  // back before the return. The checksum word is not restored and stays 0, so each caller has to
  // write it afterwards.
  const UNS16 uw0 = Rd16(pubList), uw1 = Rd16(pubList + 2);
  Wr16(pubList + 6, 0);
  if (stApi.uwBusTyp == BUS_TYP_COE) {
    // With CoE a list of 100 bytes is summed as if its first word were 96 and its second 0.
    // Building and verifying both come through here, so the two sides use the same rule.
    Wr16(pubList, static_cast<UNS16>(uwLen - 4));
    Wr16(pubList + 2, 0);
  }
  UNS16 crc = 0;
  // The sum runs over the whole list including its head, which is why the length word must be
  // final before this function is called.
  QDX_Checksum(pubList, uwLen, &crc);
  Wr16(pubList, uw0);
  Wr16(pubList + 2, uw1);
  return crc;
}

}  // namespace

// ---------------------------------------------------------------------------
// DTH2_RD_TRANSFERLIST
// ---------------------------------------------------------------------------

namespace {

// Shared by both list-reading jobs. The step goes back to 0 first, so that the next job starts
// with a new list and does not wait for an answer.
SGN16 TransferReadFail(SGN16 swCode) {
  M()->uwZustand1 = 0;
  return Dth2Fail(swCode);
}

// Writes the entries from uwBlkIdx until one needs the DataBase.
SGN16 TransferReadNext() {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  UNS08* pub = OutList();
  // Entries whose value is at hand are written within this loop. At the first one that needs a
  // message the function returns with uwBlkIdx still on it, and the answer step finds the entry by
  // that index.
  for (; t.uwBlkIdx < t.uwAnzBlk; ++t.uwBlkIdx) {
    const ST_IDBLK& e = t.stIdBlk[t.uwBlkIdx];
    // Attribute 255 leaves the entry out altogether, while attribute 0 further down puts number
    // and code into the list without a value, 3 bytes in all.
    if (e.ubAttribut == 255) continue;
    if (t.uwListIdx + 3u > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
    // Number and code are written ahead of the value, but uwListIdx moves on only once the value
    // is there. An entry given up later is therefore simply overwritten by the next one.
    Wr16(pub + t.uwListIdx, e.uwId);
    pub[t.uwListIdx + 2] = e.ubAttribut;
    if (e.ubAttribut == 0) {
      t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 3);
      continue;
    }
    const bool boScalar = e.ubAttribut == LAENGE_2 || e.ubAttribut == LAENGE_4;
    const UNS32 ulBytes = e.ubAttribut == LAENGE_2 ? 2 : 4;
    const UNS32 ulId = e.uwId & 0x8FFFu;
    const UNS16 uwSet = static_cast<UNS16>((e.uwId >> 12) & 7u);
    // An index of 0xFFFF means that the value has no place in the RAM table and must be requested.
    // Lists take the message path as well, whatever their index.
    if (boScalar && e.uwParBlkIdx != 0xFFFF) {
      // A RAM value, in bus units.
      const NORMBLK* nb = NormBlk(ulId);
      if (nb == nullptr || t.uwListIdx + 3u + ulBytes > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
      // A drive-global value is kept once, in slot 0, and is listed from there for whichever set
      // the entry names.
      UNS32 v = static_cast<UNS32>(stDthPar.stParBlk[e.uwParBlkIdx].slData[DthIsDriveGlobal(*nb) ? 0 : uwSet]);
      // The conversion works on the local copy v, so the stored internal value is left as it is.
      DthWichtung(&v, nb, 7, 1);
      std::memcpy(pub + t.uwListIdx + 3, &v, ulBytes);
      t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 3 + ulBytes);
      continue;
    }
    // This relies on the sets of one number following each other in the table: only the value read
    // last is kept. With b_instanz set the value may differ per set and is requested again.
    if (boScalar && ulId == t.uwLastId) {
      const NORMBLK* nb = NormBlk(ulId);
      if (nb != nullptr && !nb->st_manag_erw.b_instanz()) {
        // A value with one answer for all sets, read for the previous set.
        if (t.uwListIdx + 3u + ulBytes > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
        std::memcpy(pub + t.uwListIdx + 3, &t.slLastData, ulBytes);
        t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 3 + ulBytes);
        continue;
      }
    }
    // One request is outstanding at a time. The job returns busy, and ReadTransferList goes on
    // with this same entry when the answer arrives.
    if (!SendElement(DTH_READ_ELEMENT, e.uwId, nullptr, 0)) return TransferReadFail(MODUL_ALLOC_FREE);
    M()->uwZustand1 = 2;
    return MODUL_STEP_BUSY;
  }
  // The length word is filled in last because the size is known only now; it counts the 8 head
  // bytes too.
  Wr16(pub, t.uwListIdx);
  M()->pstMessageOut->stJob.ulLen += t.uwListIdx;
  M()->uwZustand1 = 0;
  return MODUL_STEP_DONE;
}

}  // namespace

// The first call builds the head and runs up to the first request; each later call takes one
// DataBase answer for the entry at uwBlkIdx and lets TransferReadNext go on from there.
SGN16 ReadTransferList(ST_MODUL_DATA* m) {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    // Without an answer message there is nowhere to build the list, so the job ends as done.
    if (m->pstMessageOut == nullptr) return MODUL_STEP_DONE;
    if (!Dth2BigAnswer()) return TransferReadFail(MODUL_ALLOC_FREE);
    UNS08* pub = OutList();
    // The head takes 8 bytes, and its length of 8 is what an empty list keeps. The entries start
    // right behind it.
    Wr16(pub, 8);
    Wr16(pub + 2, 0x4000);
    Wr16(pub + 4, 0x0100);
    Wr16(pub + 6, 0);
    t.uwListIdx = 8;
    t.uwBlkIdx = 0;
    // The remembered value is cleared so that nothing read for an earlier list can be reused in
    // this one.
    t.uwLastId = 0;
    t.slLastData = 0;
    m->uwZustand1 = 1;
    return TransferReadNext();
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(stDth2.pstDbEntry, &r)) return TransferReadFail(MODUL_AUFTRAG_ERR);
  const ST_IDBLK& e = t.stIdBlk[t.uwBlkIdx];
  // Busy is itself a negative code, so it has to be tested before the general r < 0. The head of
  // the entry is already in the list, and only the request is repeated.
  if (r == MODUL_BESETZT) {
    QDX_FreeMessage(&m->pstMessageIn);
    return SendElement(DTH_READ_ELEMENT, e.uwId, nullptr, 0) ? MODUL_STEP_BUSY : TransferReadFail(MODUL_ALLOC_FREE);
  }
  if (r == DthAnswerCode(DTH_ACC_FAILED)) {
    // A value that cannot be had now (its holder refused it): left out.
    QDX_FreeMessage(&m->pstMessageIn);
    // Only the table index moves. uwListIdx still points at the head written for this entry, and
    // the next entry takes its place.
    ++t.uwBlkIdx;
    return TransferReadNext();
  }
  if (r < 0) return TransferReadFail(MODUL_AUFTRAG_ERR);
  UNS32 ulLen = 0;
  const UNS08* pubValue = ReadValue(e.ubAttribut, &ulLen);
  if (t.uwListIdx + 3u + ulLen > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
  std::memcpy(OutList() + t.uwListIdx + 3, pubValue, ulLen);
  if (e.ubAttribut == LAENGE_2 || e.ubAttribut == LAENGE_4) {
    t.uwLastId = static_cast<UNS16>(e.uwId & 0x8FFFu);
    // Cleared first because a 2-byte value fills only part of slLastData. The copy must come
    // before the message is freed, as pubValue points into it.
    t.slLastData = 0;
    std::memcpy(&t.slLastData, pubValue, ulLen);
  }
  QDX_FreeMessage(&m->pstMessageIn);
  t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 3 + ulLen);
  ++t.uwBlkIdx;
  return TransferReadNext();
}

// ---------------------------------------------------------------------------
// DTH2_WR_TRANSFERLIST
// ---------------------------------------------------------------------------

namespace {

SGN16 TransferWriteEnd(SGN16 swCode) {
  // The kept request is freed on success and on failure alike, so any pointer from InList is
  // invalid from here on. Entries written before a failure are not taken back.
  QDX_FreeMessage(&stIdTransfer.pstMessage);
  M()->uwZustand1 = 0;
  if (swCode == 0) {
    QDX_FreeMessage(&M()->pstMessageIn);
    return MODUL_STEP_DONE;
  }
  return Dth2Fail(swCode);
}

const UNS08* InList() { return DthPayload(stIdTransfer.pstMessage); }

// Sends the entry at uwListIdx, or ends the job.
SGN16 TransferWriteNext() {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  const UNS08* pub = InList();
  const UNS16 uwLen = Rd16(pub);
  // Only an entry ending exactly at the length word ends the list well; one or two bytes left over
  // cannot hold an entry head and give an error.
  if (t.uwListIdx == uwLen) return TransferWriteEnd(0);
  if (t.uwListIdx + 3u > uwLen) return TransferWriteEnd(MODUL_ERROR);
  const UNS16 uwEntry = Rd16(pub + t.uwListIdx);
  const UNS08 ubCode = pub[t.uwListIdx + 2];
  // Placeholders and identifiers that are never transferred stop the write.
  if (ubCode == 0 || ubCode == 255 || !DthIsTransferable(uwEntry & 0x8FFFu)) return TransferWriteEnd(-20);
  // The test above keeps this from going below zero: with a length of 20 and an entry at 8, 9
  // bytes are left for its value.
  const UNS32 ulLeft = uwLen - t.uwListIdx - 3u;
  const UNS32 ulValue = ValueLen(ubCode, pub + t.uwListIdx + 3, ulLeft);
  // A value that runs past the list's length word is not sent.
  if (ulValue == 0 || ulValue > ulLeft) return TransferWriteEnd(MODUL_ERROR);
  if (!SendElement(DTH_WRITE_ELEMENT, uwEntry, pub + t.uwListIdx + 3, ulValue)) {
    return TransferWriteEnd(MODUL_ALLOC_FREE);
  }
  M()->uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

}  // namespace

SGN16 WriteTransferList(ST_MODUL_DATA* m) {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  if (m->uwZustand1 == 0) {
    // The request holds the list: kept to the end.
    t.pstMessage = m->pstMessageIn;
    // Taking the pointer out of pstMessageIn makes stIdTransfer the one owner of the list, and the
    // DataBase answers can arrive in pstMessageIn without touching it.
    m->pstMessageIn = nullptr;
    const UNS16 uwLen = Rd16(InList());
    if (uwLen > DTH_TRANSFER_MAX) return TransferWriteEnd(-21);
    // The job length is compared with MODUL_JOB_LEN before the subtraction, which would otherwise
    // wrap. The list must have its 8 head bytes and must lie wholly inside the message received.
    if (uwLen < 8 || t.pstMessage->stJob.ulLen < MODUL_JOB_LEN || uwLen > t.pstMessage->stJob.ulLen - MODUL_JOB_LEN) {
      return TransferWriteEnd(-20);
    }
    t.uwListIdx = 8;
    return TransferWriteNext();
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(stDth2.pstDbEntry, &r)) return TransferWriteEnd(MODUL_AUFTRAG_ERR);
  QDX_FreeMessage(&m->pstMessageIn);
  const UNS08* pub = InList();
  if (r == MODUL_BESETZT) return TransferWriteNext();
  // Here the first refusal ends the whole write, unlike the parameter-set list, which reports it
  // and carries on.
  if (r < 0) return TransferWriteEnd(MODUL_AUFTRAG_ERR);
  const UNS08 ubCode = pub[t.uwListIdx + 2];
  // The entry was checked against the list before it was sent, so its length is just worked out
  // again. A 2-byte value moves the position from 8 to 13.
  t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 3 + ValueLen(ubCode, pub + t.uwListIdx + 3, DTH_TRANSFER_MAX));
  return TransferWriteNext();
}

// ---------------------------------------------------------------------------
// DTH2_RD_REMPARAMSLIST
// ---------------------------------------------------------------------------

namespace {

SGN16 RemReadNext() {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  UNS08* pub = OutList();
  if (t.uwBlkIdx >= t.uwAnzBlk) {
    // The length goes in before the checksum is formed, because the checksum covers it.
    // RemChecksum leaves its own word at 0, and the result is stored there afterwards.
    Wr16(pub, t.uwListIdx);
    Wr16(pub + 6, RemChecksum(pub, t.uwListIdx));
    M()->pstMessageOut->stJob.ulLen += t.uwListIdx;
    M()->uwZustand1 = 0;
    return MODUL_STEP_DONE;
  }
  const ST_EXTIDBLK& e = t.stExtIdBlk[t.uwBlkIdx];
  if (t.uwListIdx + 5u > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
  // The number takes 4 bytes here, so an entry head is 5 bytes long and a 4-byte value makes an
  // entry of 9.
  Wr32(pub + t.uwListIdx, e.ulId);
  pub[t.uwListIdx + 4] = e.ubAttribut;
  if (!SendElement(DTH_READ_DATA_INT, e.ulId, nullptr, 0)) return TransferReadFail(MODUL_ALLOC_FREE);
  M()->uwZustand1 = 1;
  return MODUL_STEP_BUSY;
}

}  // namespace

SGN16 ReadRemParamsList(ST_MODUL_DATA* m) {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    if (m->pstMessageOut == nullptr) return MODUL_STEP_DONE;
    if (!Dth2BigAnswer()) return TransferReadFail(MODUL_ALLOC_FREE);
    UNS08* pub = OutList();
    Wr16(pub, 12);
    Wr16(pub + 2, 0x4000);
    Wr16(pub + 4, 0x0100);
    Wr16(pub + 6, 0);
    // Byte 1 of the product code is set to 0xFF, which the writing side accepts for any value of
    // that byte: 0x12345678 goes out as 0x1234FF78.
    Wr32(pub + 8, stApi.ulProductCode | 0xFF00u);
    t.uwListIdx = 12;
    t.uwBlkIdx = 0;
    return RemReadNext();
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(stDth2.pstDbEntry, &r)) return TransferReadFail(MODUL_AUFTRAG_ERR);
  const ST_EXTIDBLK& e = t.stExtIdBlk[t.uwBlkIdx];
  if (r == MODUL_BESETZT) {
    QDX_FreeMessage(&m->pstMessageIn);
    return SendElement(DTH_READ_DATA_INT, e.ulId, nullptr, 0) ? MODUL_STEP_BUSY : TransferReadFail(MODUL_ALLOC_FREE);
  }
  // A value that cannot be read fails the whole list; none is left out as in the ID-transfer list.
  if (r < 0) return TransferReadFail(MODUL_AUFTRAG_ERR);
  UNS32 ulLen = 0;
  const UNS08* pubValue = ReadValue(e.ubAttribut, &ulLen);
  if (t.uwListIdx + 5u + ulLen > DTH_TRANSFER_MAX) return TransferReadFail(MODUL_ERROR);
  std::memcpy(OutList() + t.uwListIdx + 5, pubValue, ulLen);
  QDX_FreeMessage(&m->pstMessageIn);
  t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 5 + ulLen);
  ++t.uwBlkIdx;
  return RemReadNext();
}

// ---------------------------------------------------------------------------
// DTH2_WR_REMPARAMSLIST
// ---------------------------------------------------------------------------

namespace {

// Values of uwZustand1 while a DataBase answer is awaited; 0 remains the start of the job. Without
// CoE only REM_ENTRY is used.
enum : UNS16 { REM_MODE_OFF = 1, REM_ENTRY = 2, REM_MODE_ON = 3 };

const UNS08* RemIn() { return DthPayload(stRemIdTransfer.pstMessage); }

// With CoE the entries are written with the ID memory mode off (stored
// permanently), and it is switched on again at the end.
bool SendMemoryMode(UNS16 uwMode) {
  const UNS08 ub[2] = {static_cast<UNS08>(uwMode), 0};
  return SendElement(DTH_WRITE_DATA_INT, IdS(269), ub, 2);
}

SGN16 RemWriteFinish() {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  QDX_FreeMessage(&t.pstMessage);
  M()->uwZustand1 = 0;
  if (t.swErr == 0) {
    QDX_FreeMessage(&M()->pstMessageIn);
    return MODUL_STEP_DONE;
  }
  return Dth2Fail(t.swErr);
}

SGN16 RemWriteEnd(SGN16 swErr) {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  // The first error is the one reported at the end; later ones do not replace it.
  if (swErr != 0 && t.swErr == 0) t.swErr = swErr;
  // The mode is switched on again after a failed entry too, but not while the switching off is
  // still the running step. The list is kept until that last answer.
  if (stApi.uwBusTyp == BUS_TYP_COE && M()->uwZustand1 != REM_MODE_OFF && t.pstMessage != nullptr) {
    if (SendMemoryMode(1)) {
      M()->uwZustand1 = REM_MODE_ON;
      return MODUL_STEP_BUSY;
    }
  }
  return RemWriteFinish();
}

// An entry the DataBase refused, or one that is no writable stored
// parameter: reported; the other entries are still written.
void RemRefused(UNS32 ulEntry, SGN16 swCode) {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  // The code is turned into an error number from 2 to 17: -17 gives 7 and -23 gives 13, while -5
  // would give -5 and becomes 2.
  SGN32 n = -10 - swCode;
  if (n < 2 || n > 17) n = 2;
  const UNS32 ulId = ulEntry & 0x8FFFu, ulSet = (ulEntry >> 12) & 7u;
  QDX_SetError(ERR_SRC_DTH, static_cast<UNS32>(n), ERROR_AZ_MODUL, ulId, ulSet, 0, 0);
  if ((g_usAlStatus & 0xF) == 3) QDX_SysError(static_cast<UNS32>(n), ulId, ulSet, 0);
  if (t.swErr == 0) t.swErr = swCode;
}

SGN16 RemWriteNext() {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  // The loop passes over entries refused here, for which no message is sent and so no answer would
  // bring the job back.
  for (;;) {
    const UNS08* pub = RemIn();
    const UNS16 uwLen = Rd16(pub);
    if (t.uwListIdx == uwLen) return RemWriteEnd(0);
    if (t.uwListIdx + 5u > uwLen) return RemWriteEnd(MODUL_ERROR);
    const UNS32 ulEntry = Rd32(pub + t.uwListIdx);
    const UNS08 ubCode = pub[t.uwListIdx + 4];
    if (ubCode == 0 || ubCode == 255) return RemWriteEnd(-20);
    const UNS32 ulLeft = uwLen - t.uwListIdx - 5u;
    const UNS32 ulValue = ValueLen(ubCode, pub + t.uwListIdx + 5, ulLeft);
    if (ulValue == 0 || ulValue > ulLeft) return RemWriteEnd(MODUL_ERROR);
    const NORMBLK* nb = NormBlk(ulEntry & 0x8FFFu);
    if (nb == nullptr || !nb->st_manag.b_schreiben() || !DthIsStored(*nb)) {
      RemRefused(ulEntry, nb == nullptr ? -17 : -23);
      t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 5 + ulValue);
      continue;
    }
    if (!SendElement(DTH_WRITE_DATA_INT, ulEntry, pub + t.uwListIdx + 5, ulValue)) return RemWriteEnd(MODUL_ALLOC_FREE);
    M()->uwZustand1 = REM_ENTRY;
    return MODUL_STEP_BUSY;
  }
}

}  // namespace

SGN16 WriteRemParamsList(ST_MODUL_DATA* m) {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  if (m->uwZustand1 == 0) {
    // The list now belongs to stRemIdTransfer until RemWriteFinish frees it. Length, product code
    // and checksum are all checked before the first write, so a list rejected here has changed no
    // value.
    t.pstMessage = m->pstMessageIn;
    m->pstMessageIn = nullptr;
    t.swErr = 0;
    auto* pub = DthPayload(t.pstMessage);
    const UNS16 uwLen = Rd16(pub);
    if (uwLen > DTH_TRANSFER_MAX) {
      t.swErr = -21;
      return RemWriteFinish();
    }
    if (uwLen < 12 || t.pstMessage->stJob.ulLen < MODUL_JOB_LEN || uwLen > t.pstMessage->stJob.ulLen - MODUL_JOB_LEN) {
      t.swErr = -20;
      return RemWriteFinish();
    }
    // The product code must fit this drive; 0 fits every drive.
    const UNS32 ulCode = Rd32(pub + 8);
    if (ulCode != 0) {
      UNS32 ulExpected = stApi.ulProductCode;
      // Each 0xFF byte in the list's code is set in the expected code too and so always matches.
      // With 0x1234FF78 in the list, a drive with 0x12345678 is compared as 0x1234FF78 and
      // accepted.
      for (UNS32 b = 0; b < 4; ++b) {
        if (((ulCode >> (8 * b)) & 0xFF) == 0xFF) ulExpected |= 0xFFu << (8 * b);
      }
      if (ulExpected != ulCode) {
        t.swErr = -27;
        return RemWriteFinish();
      }
    }
    // RemChecksum clears this word in the list itself, so the stored value is read before the call
    // and put back after it.
    const UNS16 uwStored = Rd16(pub + 6);
    const UNS16 uwSum = RemChecksum(pub, uwLen);
    Wr16(pub + 6, uwStored);
    if (uwSum != uwStored) {
      t.swErr = -26;
      return RemWriteFinish();
    }
    t.uwListIdx = 12;
    if (stApi.uwBusTyp == BUS_TYP_COE) {
      if (!SendMemoryMode(0)) {
        t.swErr = MODUL_ALLOC_FREE;
        return RemWriteFinish();
      }
      m->uwZustand1 = REM_MODE_OFF;
      return MODUL_STEP_BUSY;
    }
    return RemWriteNext();
  }
  SGN16 r = 0;
  const bool boOwn = Dth2AnswerFrom(stDth2.pstDbEntry, &r);
  QDX_FreeMessage(&m->pstMessageIn);
  switch (m->uwZustand1) {
    case REM_MODE_OFF:
      if (!boOwn) {
        t.swErr = MODUL_AUFTRAG_ERR;
        return RemWriteFinish();
      }
      if (r == MODUL_BESETZT)
        return SendMemoryMode(0) ? MODUL_STEP_BUSY : (t.swErr = MODUL_ALLOC_FREE, RemWriteFinish());
      // The step must change before the first entry is tried: if that one fails at once,
      // RemWriteEnd would still see REM_MODE_OFF and not switch the mode on again.
      m->uwZustand1 = REM_ENTRY;
      return RemWriteNext();
    case REM_ENTRY: {
      if (!boOwn) return RemWriteEnd(MODUL_AUFTRAG_ERR);
      const UNS08* pub = RemIn();
      const UNS32 ulEntry = Rd32(pub + t.uwListIdx);
      const UNS08 ubCode = pub[t.uwListIdx + 4];
      const UNS32 ulValue = ValueLen(ubCode, pub + t.uwListIdx + 5, DTH_TRANSFER_MAX);
      if (r == MODUL_BESETZT) {
        return SendElement(DTH_WRITE_DATA_INT, ulEntry, pub + t.uwListIdx + 5, ulValue) ? MODUL_STEP_BUSY
                                                                                        : RemWriteEnd(MODUL_ALLOC_FREE);
      }
      // A refusal is recorded and the position still moves on, so the remaining entries are
      // written and the job ends with the first error.
      if (r < 0) RemRefused(ulEntry, r);
      t.uwListIdx = static_cast<UNS16>(t.uwListIdx + 5 + ulValue);
      return RemWriteNext();
    }
    case REM_MODE_ON:
      if (boOwn && r == MODUL_BESETZT && SendMemoryMode(1)) return MODUL_STEP_BUSY;
      return RemWriteFinish();
    default: t.swErr = MODUL_DEFAULT; return RemWriteFinish();
  }
}

}  // namespace sysfw
