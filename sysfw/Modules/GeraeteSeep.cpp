/*
 * Serves reads of one device EEPROM from a RAM image and carries out its writes step by step. Init
 * fetches all 64 words in one driver read and checks them; from then on the read jobs copy from
 * stSeepRamAbbild without calling the driver. A write job puts its index and value, or a block,
 * into the module record and then steps iSeepSchreibeEintrag through WordWrite until it reports
 * done or failed. Confirmed writes are carried over into the image, so reads follow the device.
 * All write jobs share the same record fields, so one sequence must end before the next begins.
 */
#include "Modules/GeraeteSeep.h"

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"

namespace sysfw {

ST_GERAETESEEP stGeraeteSeep;

namespace {

constexpr UNS32 SEEP_SETTLE_MS = 9;  // the device's programming time lies within this wait
// HoursSum adds all five words, 59 to 63, while the increment job counts only in the first four.
constexpr UNS16 SEEP_HOURS_WORDS = 5;

// The jobs are given the embedded stModul only; this leads back to the record that holds it.
ST_GERAETESEEP* Seep(ST_MODUL_DATA* pstModul) { return ModulRecord<ST_GERAETESEEP>(pstModul); }
// Just a typed view of the message buffer. Done and Fail give the request back, so a job must take
// what it needs from it before calling them.
ST_MESSAGE_SEEP* Request(ST_MODUL_DATA* pstModul) { return reinterpret_cast<ST_MESSAGE_SEEP*>(pstModul->pstMessageIn); }
// May be null when there is no answer message, so a job tests it before filling in a payload.
ST_MESSAGE_SEEP* Answer(ST_MODUL_DATA* pstModul) { return reinterpret_cast<ST_MESSAGE_SEEP*>(pstModul->pstMessageOut); }

// Ends a job with an error: the code goes into the answer's swAttribut, while swJob and ulLen stay
// as they were.
SGN16 Fail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// ulLen counts 12 bytes besides the payload: SeepLeseAlles passes 140 for the 128 image bytes,
// SeepLeseEintrag 16 for two words.
SGN16 Done(ST_MODUL_DATA* pstModul, SGN16 swJob, UNS32 ulLen) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) {
    pstModul->pstMessageOut->stJob.swJob = swJob;
    pstModul->pstMessageOut->stJob.ulLen = ulLen;
  }
  return MODUL_STEP_DONE;
}

// The sum needs 32 bits: five full words give 5 * 65535 = 327675.
UNS32 HoursSum(const SEP& st) {
  UNS32 ul = 0;
  for (UNS16 i = 0; i < SEEP_HOURS_WORDS; i++) ul += st.s[SEEP_OFFSET_BETRIEBSSTUNDEN + i];
  return ul;
}

// One step of a write sequence (one word, or the block in auwBlock), one
// driver operation per 100 ms call: 1 busy, 0 done, 2 failed.
SGN16 iSeepSchreibeEintrag(ST_GERAETESEEP* pst) {
  ST_HW_IF* pIf = pst->pstHwIf;
  UNS16& z = pst->uwZustandSeepSchreibeEintrag;
  // Puts the sequence back to state 0 and clears the driver's status, so that a later job does not
  // meet the old result. Block words confirmed before the failure stay in the image.
  auto fail = [&]() -> SGN16 {
    pIf->pfClrStatus(pst->uwDevice, 0, nullptr);
    z = 0;
    return 2;
  };
  // A driver operation, then its status.
  auto operate = [&](SGN32 swResult, UNS16 uwNext) -> SGN16 {
    // A busy driver (1) leaves z alone, so the next call issues the same operation again; only
    // acceptance (0) moves on.
    if (swResult < 0) return fail();
    if (swResult == 0) z = uwNext;
    return 1;
  };
  // Polls until the status word reads 1, then starts the settling time and clears the status.
  // Without the clearing, the next operation could take this completion for its own.
  auto finished = [&](UNS16 uwNext) -> SGN16 {
    UNS32 ulStatus = 0;
    if (pIf->pfGetStatus(pst->uwDevice, 4, &ulStatus) < 0) return fail();
    if (ulStatus != 1) return 1;
    pst->ulSeepWriteWaitTime1 = GetTimems();
    pIf->pfClrStatus(pst->uwDevice, 0, nullptr);
    z = uwNext;
    return 1;
  };
  // The unsigned difference stays right when the millisecond clock wraps. With a limit of 9 the
  // wait ends at a difference of 10 or more.
  auto settled = [&]() { return GetTimems() - pst->ulSeepWriteWaitTime1 > SEEP_SETTLE_MS; };
  // With a driver that is never busy and calls 100 ms apart, a single word takes 8 calls: states
  // 0, 1, 2, 3, 4, 5 together with 6, 7 and 8. States 3 to 5 repeat for each word of a block, so
  // 39 words take 3 + 39 * 3 + 2 = 122 calls.
  switch (z) {
    case 0: pst->ulIndexCounter = 0; return operate(pIf->pfClrProt(pst->uwDevice, nullptr, nullptr), 1);
    case 1: return finished(2);
    case 2:
      if (settled()) z = 3;
      return 1;
    case 3: {
      // In a block, value and index both follow from ulIndexCounter, which stands still while the
      // driver is busy, so a repeated call picks the same word.
      UNS16 uwWord = pst->boBlock ? pst->auwBlock[pst->ulIndexCounter] : pst->uwDatum;
      const UNS32 ulIndex = pst->boBlock ? pst->uwBlockFirst + pst->ulIndexCounter : pst->ulIndex;
      // The driver is given the address of uwDatum, so the value is kept in the record, where it
      // outlasts this call.
      pst->uwDatum = uwWord;
      pst->ulIndex = ulIndex;
      return operate(pIf->pfWrFunc(pst->uwDevice, ulIndex, 2, &pst->uwDatum, nullptr, nullptr), 4);
    }
    case 4: {
      const SGN16 sw = finished(5);
      // z is 5 only after the device has confirmed the write. A block word enters the image here,
      // a single word only in state 8, once the protection is set again.
      if (z == 5 && pst->boBlock) pst->stSeepRamAbbild.s[pst->ulIndex] = pst->uwDatum;
      return sw;
    }
    case 5:
      // The wait must come before the increment below, or ulIndexCounter would advance on each
      // waiting call and words would be skipped.
      if (!settled()) return 1;
      // The next word needs no new unlocking. With uwBlockFirst 39 and uwBlockCount 12 the counter
      // runs from 0 to 11 for words 39 to 50; at 12 the sequence goes on to set the protection.
      if (pst->boBlock && ++pst->ulIndexCounter < pst->uwBlockCount) {
        z = 3;
        return 1;
      }
      z = 6;
      [[fallthrough]];
    case 6: return operate(pIf->pfSetProt(pst->uwDevice, nullptr, nullptr), 7);
    case 7: return finished(8);
    case 8:
      // Setting the protection has its settling time too, which must pass before another sequence
      // may start.
      if (!settled()) return 1;
      if (!pst->boBlock) pst->stSeepRamAbbild.s[pst->ulIndex] = pst->uwDatum;
      z = 0;
      return 0;
    default: return fail();
  }
}

// ---- jobs ----

SGN16 SeepInit(ST_MODUL_DATA* pstModul) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  switch (pstModul->uwZustand1) {
    case 0: {
      QDX_FreeMessage(&pstModul->pstMessageIn);
      // For an unknown kind the record pointer comes back null, which is tested below together
      // with the directory entry.
      HW_GetMyInterface(0, &pst->pstHwIf, &pst->uwDevice);
      pst->uwHerstellerInfoOffset = SEEP_OFFSET_HERSTELLER;
      pst->uwHerstellerInfoOffset2 = SEEP_OFFSET_HERSTELLER2;
      pst->uwStoerstatisticStrukturOffset = SEEP_OFFSET_STOERSTATISTIK;
      pst->uwStoerzaehlerWertOffset = SEEP_OFFSET_STOERSTATISTIK;
      pst->uwBetriebsstundenzaehlerOffset1 = SEEP_OFFSET_BETRIEBSSTUNDEN;
      pst->uwOffsetChecksumme1 = SEEP_OFFSET_CHECKSUMME;
      pst->pstDiagEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Diagnostic");
      if (pst->pstDiagEntry == nullptr || pst->pstHwIf == nullptr) {
        pst->boErr = 1;
        return Fail(pstModul, MODUL_AUFTRAG_ERR);
      }
      UNS08 ubErr = 0;
      // If no memory is left, only this event is dropped; Init goes on.
      auto* pstMsg = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
      if (pstMsg != nullptr) {
        QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstDiagEntry->ulModulNumber,
                        QDX_BoxToClient(pstModul->pstMyEntry->pvMessageBox), 0, 16, MODUL_SET_EVENT, MODUL_NO_ANSWER);
        pstMsg->stEventData.ulEvent = DIAG_EVENT_ERROR_RESET;
        pstMsg->stEventData.unData.ulData = 0;
        QDX_PostMessage(QDX_BoxToClient(pst->pstDiagEntry->pvMessageBox), pstMsg);
      }
      // Set before the read, so that a busy read comes back in at case 1 and the event is not
      // posted twice.
      pstModul->uwZustand1 = 1;
      [[fallthrough]];
    }
    case 1: {
      // Issued again with the same arguments on each call until the driver stops reporting busy.
      const SGN32 sw = pst->pstHwIf->pfRdFunc(pst->uwDevice, 0, sizeof(SEP), &pst->stSeepRamAbbild, nullptr, nullptr);
      if (sw > 0) return MODUL_STEP_BUSY;
      if (sw < 0) {
        QDX_SetError(ERR_SRC_AZ, 1, FATAL_ERROR, 0, 0, 0, 0);
        pst->boErr = 1;
        return Fail(pstModul, MODUL_AUFTRAG_ERR);
      }
      // The link may start now, whatever the checksum says.
      QDX_SetStatusInt(STATUS_INT_SEEP_READ);
      // On a mismatch the image stays in RAM as it was read, so the reset event can test it again
      // later.
      if (!iSeepPruefeChecksumme(pst->stSeepRamAbbild)) {
        QDX_SetError(ERR_SRC_BAV, 12, FATAL_ERROR, 0, 0, 0, 0);
        pst->boErr = 1;
        return Fail(pstModul, MODUL_AUFTRAG_ERR);
      }
      pst->boErr = 0;
      pstModul->boModulInit = 1;
      return Done(pstModul, MODUL_INIT, MODUL_JOB_LEN);
    }
    default: return Fail(pstModul, MODUL_DEFAULT);
  }
}

SGN16 SeepUpdate(ST_MODUL_DATA* pstModul) { return Done(pstModul, MODUL_UPDATE, MODUL_JOB_LEN); }

SGN16 SeepEvent(ST_MODUL_DATA* pstModul) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstModul->pstMessageIn);
  // Only a reset event from the Diagnostic module, while an error stands, has an effect; any other
  // event is just acknowledged.
  if (pst->pstDiagEntry != nullptr &&
      pstReq->stKopf.ulClientModul == QDX_BoxToClient(pst->pstDiagEntry->pvMessageBox) &&
      pstReq->stEventData.ulEvent == DIAG_EVENT_ERROR_RESET && pst->boErr) {
    // Tests the RAM image as it stands, with the words written since Init; the device is not read
    // again.
    if (iSeepPruefeChecksumme(pst->stSeepRamAbbild))
      pst->boErr = 0;
    else
      QDX_SetError(ERR_SRC_BAV, 12, FATAL_ERROR, 0, 0, 0, 0);
  }
  return Done(pstModul, MODUL_EVENT, MODUL_JOB_LEN);
}

SGN16 SeepPruefeChecksumme(ST_MODUL_DATA* pstModul) {
  // Taken before Done gives the request back; the answer repeats this length.
  const UNS32 ulLen = pstModul->pstMessageIn->stJob.ulLen;
  // The result goes to the requester only: boErr stays as it is and no error is entered.
  if (!iSeepPruefeChecksumme(Seep(pstModul)->stSeepRamAbbild)) return Fail(pstModul, MODUL_ERROR);
  return Done(pstModul, SEEP_PRUEFE_CHECKSUMME, ulLen);
}

SGN16 SeepLeseAlles(ST_MODUL_DATA* pstModul) {
  if (Answer(pstModul) != nullptr) Answer(pstModul)->unData.stSeep = Seep(pstModul)->stSeepRamAbbild;
  return Done(pstModul, SEEP_LESE_ALLES, 140);
}

SGN16 SeepLeseEintrag(ST_MODUL_DATA* pstModul) {
  const UNS16 uwIndex = Request(pstModul)->unData.stLeseEintrag.uwIndex;
  // Indexes 0 to 63 are valid; a larger one would read past the image.
  if (uwIndex >= SEEP_WORDS) return Fail(pstModul, MODUL_AUFTRAG_ERR);
  if (Answer(pstModul) != nullptr) {
    Answer(pstModul)->unData.stQuitLeseEintrag.uwSeepValue = Seep(pstModul)->stSeepRamAbbild.s[uwIndex];
    Answer(pstModul)->unData.stQuitLeseEintrag.uwReserve = 0;
  }
  return Done(pstModul, SEEP_LESE_EINTRAG, 16);
}

SGN16 SeepLeseHerstellerInfos(ST_MODUL_DATA* pstModul) {
  // Copies words 0 to 38, so the checksum goes along with the data it covers.
  if (Answer(pstModul) != nullptr)
    for (UNS16 i = 0; i < 39; i++)
      Answer(pstModul)->unData.stQuitHerstInfo.uwQdxInfo[i] = Seep(pstModul)->stSeepRamAbbild.s[i];
  return Done(pstModul, SEEP_LESE_HERST_INFOS, 88);
}

SGN16 SeepLeseHerstellerInfos2(ST_MODUL_DATA* pstModul) {
  if (Answer(pstModul) != nullptr)
    for (UNS16 i = 0; i < 12; i++)
      Answer(pstModul)->unData.stQuitHerstInfo2.uwQdxInfo2[i] =
          Seep(pstModul)->stSeepRamAbbild.s[SEEP_OFFSET_HERSTELLER2 + i];
  return Done(pstModul, SEEP_LESE_HERST_INFOS2, 36);
}

SGN16 SeepLeseStoerstatistik(ST_MODUL_DATA* pstModul) {
  if (Answer(pstModul) != nullptr) {
    ST_MESSAGE_SEEP_QUIT_LESE_STOERSTATISTIK& st = Answer(pstModul)->unData.stQuitStoerstatistik;
    // The answer has 16 slots for 8 counters. Without the bound, slot 8 would show word 59, the
    // first hours word, and slot 13 would lie past the image.
    for (UNS16 i = 0; i < 16; i++)
      st.uwDisturbStatistics[i] =
          i < SEEP_STOERZAEHLER ? Seep(pstModul)->stSeepRamAbbild.s[SEEP_OFFSET_STOERSTATISTIK + i] : 0;
  }
  return Done(pstModul, SEEP_LESE_STOERSTATISTIK, 28);
}

SGN16 SeepLeseBetriebsstunden(ST_MODUL_DATA* pstModul) {
  if (Answer(pstModul) != nullptr)
    Answer(pstModul)->unData.stQuitBetriebsstunden.ulHoursRunMeter = HoursSum(Seep(pstModul)->stSeepRamAbbild);
  return Done(pstModul, SEEP_LESE_BETRIEBSSTUNDEN, 16);
}

// A word write job: the request is read in the first step.
SGN16 WordWrite(ST_MODUL_DATA* pstModul, SGN16 swJob, UNS32 ulLen, SGN16 swFailure) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  const SGN16 sw = iSeepSchreibeEintrag(pst);
  // uwZustand1 is 1 by now, so the repeated job call skips its preparation and only continues the
  // sequence.
  if (sw == 1) return MODUL_STEP_BUSY;
  if (sw == 2) return Fail(pstModul, swFailure);
  return Done(pstModul, swJob, ulLen);
}

SGN16 SeepErhoeheStoerzaehler(ST_MODUL_DATA* pstModul) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  if (pstModul->uwZustand1 == 0) {
    const UNS16 uwNr = Request(pstModul)->unData.stSchreibeStoerzaehler.uwDisturbNr;
    if (uwNr >= SEEP_STOERZAEHLER) return Fail(pstModul, MODUL_AUFTRAG_ERR);
    pst->boBlock = 0;
    pst->ulIndex = SEEP_OFFSET_STOERSTATISTIK + uwNr;
    // Worked out once, from the image, so repeated calls do not count twice. Counter 3 is word 54;
    // if it holds 7, every step of the sequence writes 8.
    pst->uwDatum = static_cast<UNS16>(pst->stSeepRamAbbild.s[pst->ulIndex] + 1);
    pst->uwZustandSeepSchreibeEintrag = 0;
    pstModul->uwZustand1 = 1;
  }
  return WordWrite(pstModul, SEEP_ERHOEHE_STOERZAEHLER_JOB, 12, MODUL_ERROR);
}

SGN16 SeepErhoeheBetriebsstunden(ST_MODUL_DATA* pstModul) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  if (pstModul->uwZustand1 == 0) {
    // Looks for the first of words 59 to 62 that is not full. With word 59 at 65535 and word 60 at
    // 10, k is 1, word 60 becomes 11 and the total goes from 65545 to 65546.
    for (UNS16 k = 0; k < SEEP_HOURS_WORDS - 1; k++) {
      if (pst->stSeepRamAbbild.s[SEEP_OFFSET_BETRIEBSSTUNDEN + k] != 0xFFFF) {
        pst->ulTempVarOffset = k;
        break;
      }
    }
    pst->boBlock = 0;
    // If the loop found no word, ulTempVarOffset still holds its earlier value, 0 to 3. That word
    // is full as well, so the test below catches it.
    pst->ulIndex = SEEP_OFFSET_BETRIEBSSTUNDEN + pst->ulTempVarOffset;
    // All four counting words full: the counter stays at its maximum.
    if (pst->stSeepRamAbbild.s[pst->ulIndex] == 0xFFFF) return Done(pstModul, SEEP_ERHOEHE_BETRIEBSSTUNDEN, 12);
    pst->uwDatum = static_cast<UNS16>(pst->stSeepRamAbbild.s[pst->ulIndex] + 1);
    pst->uwZustandSeepSchreibeEintrag = 0;
    pstModul->uwZustand1 = 1;
  }
  return WordWrite(pstModul, SEEP_ERHOEHE_BETRIEBSSTUNDEN, 12, MODUL_ERROR);
}

SGN16 SeepSchreibeEintragInSeep(ST_MODUL_DATA* pstModul) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  if (pstModul->uwZustand1 == 0) {
    const ST_MESSAGE_SEEP_AUFTRAG_SCHREIBE_EINTRAG& st = Request(pstModul)->unData.stSchreibeEintrag;
    // Any word may be written, the checksum included. Word 38 is not worked out anew, so whoever
    // changes words 0 to 37 must write a matching word 38 too.
    if (st.uwIndex >= SEEP_WORDS) return Fail(pstModul, SEEP_ERR_SCHREIBE_EINTRAG);
    pst->boBlock = 0;
    pst->ulIndex = st.uwIndex;
    pst->uwDatum = st.uwDatum;
    pst->uwZustandSeepSchreibeEintrag = 0;
    pstModul->uwZustand1 = 1;
  }
  return WordWrite(pstModul, SEEP_SCHREIBE_EINTRAG_QUIT, 16, SEEP_ERR_SCHREIBE_EINTRAG);
}

SGN16 BlockWrite(ST_MODUL_DATA* pstModul, SGN16 swJob, UNS16 uwFirst, UNS16 uwCount, const UNS16* puwSource) {
  ST_GERAETESEEP* pst = Seep(pstModul);
  if (pstModul->uwZustand1 == 0) {
    // puwSource is used in the first step only; later calls pass null. uwCount must not exceed 39,
    // the size of auwBlock.
    for (UNS16 i = 0; i < uwCount; i++) pst->auwBlock[i] = puwSource[i];
    pst->boBlock = 1;
    pst->uwBlockFirst = uwFirst;
    pst->uwBlockCount = uwCount;
    pst->uwZustandSeepSchreibeEintrag = 0;
    pstModul->uwZustand1 = 1;
  }
  return WordWrite(pstModul, swJob, 12, MODUL_ERROR);
}

SGN16 SeepSchreibeHerstellerInfos(ST_MODUL_DATA* pstModul) {
  // These 39 words end with word 38, so the requester supplies the checksum.
  const UNS16* puw = pstModul->uwZustand1 == 0 ? Request(pstModul)->unData.stSchreibeHerstInfo.uwQdxInfo : nullptr;
  return BlockWrite(pstModul, SEEP_SCHREIBE_HERST_INFOS, SEEP_OFFSET_HERSTELLER, 39, puw);
}

SGN16 SeepSchreibeHerstellerInfos2(ST_MODUL_DATA* pstModul) {
  const UNS16* puw = pstModul->uwZustand1 == 0 ? Request(pstModul)->unData.stSchreibeHerstInfo2.uwQdxInfo2 : nullptr;
  return BlockWrite(pstModul, SEEP_SCHREIBE_HERST_INFOS2, SEEP_OFFSET_HERSTELLER2, 12, puw);
}

constexpr ST_MODUL_JOB astSeepJobs[] = {
    {MODUL_INIT, SeepInit},
    {MODUL_UPDATE, SeepUpdate},
    {MODUL_EVENT, SeepEvent},
    {SEEP_PRUEFE_CHECKSUMME, SeepPruefeChecksumme},
    {SEEP_LESE_ALLES, SeepLeseAlles},
    {SEEP_LESE_EINTRAG, SeepLeseEintrag},
    {SEEP_LESE_HERST_INFOS, SeepLeseHerstellerInfos},
    {SEEP_SCHREIBE_HERST_INFOS, SeepSchreibeHerstellerInfos},
    {SEEP_LESE_STOERSTATISTIK, SeepLeseStoerstatistik},
    {SEEP_ERHOEHE_STOERZAEHLER_JOB, SeepErhoeheStoerzaehler},
    {SEEP_LESE_BETRIEBSSTUNDEN, SeepLeseBetriebsstunden},
    {SEEP_ERHOEHE_BETRIEBSSTUNDEN, SeepErhoeheBetriebsstunden},
    {SEEP_SCHREIBE_EINTRAG, SeepSchreibeEintragInSeep},
    {SEEP_LESE_HERST_INFOS2, SeepLeseHerstellerInfos2},
    {SEEP_SCHREIBE_HERST_INFOS2, SeepSchreibeHerstellerInfos2},
};

// The job count is taken from the table, so a new handler needs only its row there.
constexpr ST_MODUL_DEF stSeepDef = {"GeraeteSeep", sizeof(ST_MESSAGE_SEEP),
                                    nullptr,       0,
                                    astSeepJobs,   sizeof(astSeepJobs) / sizeof(astSeepJobs[0]),
                                    nullptr,       nullptr};

}  // namespace

BOOLEAN iSeepPruefeChecksumme(const SEP& stImage) {
  UNS32 ulSum = 0;
  // The 32-bit sum cannot overflow (38 * 65535 = 2490330) and is cut to 16 bits for the
  // comparison. If every word is 0xFFFF, the sum ends in 0xFFDA, which differs from word 38, so
  // such an image is rejected.
  for (UNS16 i = 0; i < SEEP_OFFSET_CHECKSUMME; i++) ulSum += stImage.s[i];
  return static_cast<UNS16>(ulSum) == stImage.s[SEEP_OFFSET_CHECKSUMME] ? 1 : 0;
}

void QDX_GeraeteSeep(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stGeraeteSeep.stModul, stSeepDef); }

}  // namespace sysfw
