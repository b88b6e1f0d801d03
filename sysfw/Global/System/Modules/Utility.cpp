/*
 * Offers small services to the other modules: jobs sent to Timeout, SystemCommand and DataBase,
 * setters on the shared state stApi, cam polling, and helpers for edges, text, checksums, sorting
 * and waiting. The senders go through SendNoAnswer, which looks up the addressee, fills a message
 * and posts it without asking for an answer, so a result of 1 means queued, not carried out. For
 * the cams, QDX_AddCam names a source, QDX_SetCam selects what is polled, and QDX_CamTransfer
 * turns edges into control bit jobs.
 */
#include "Global/System/Modules/Utility.h"

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/Timeout.h"
#include "platform/wait.h"

namespace sysfw {

// ---- helper senders ----

namespace {

struct ST_SENDER_ENTRY {
  const char* cName;
  ST_MODUL_DIRECTORY_ENTRY* pstEntry;
};

// The directory is searched by name until the entry is found, then the cached pointer is used. A
// failed search is not remembered, so the next send tries again.
ST_MODUL_DIRECTORY_ENTRY* Addressee(ST_SENDER_ENTRY& stSender) {
  if (stSender.pstEntry == nullptr) stSender.pstEntry = QDX_GetModulDirEntry(&stModulDirectory, stSender.cName);
  return stSender.pstEntry;
}

// A client of 1 to 48 is a module number; any other value is a box.
bool ClientBox(UNS32 ulClientModulNr, UNS32* pulBox) {
  if (ulClientModulNr >= 1 && ulClientModulNr <= MODUL_DIRECTORY_MAX) {
    ST_MODUL_DIRECTORY_ENTRY* pst = QDX_GetModulDirEntry_Nr(&stModulDirectory, ulClientModulNr);
    if (pst == nullptr) return false;
    *pulBox = QDX_BoxToClient(pst->pvMessageBox);
    return true;
  }
  *pulBox = ulClientModulNr;
  return true;
}

// Allocates, fills the head and job, lets fill() add the payload, posts.
template <typename MSG, typename FILL>
UNS32 SendNoAnswer(ST_SENDER_ENTRY& stSender, UNS32 ulClient, UNS16 uwMessageNr, UNS32 ulLen, SGN16 swJob, FILL fill) {
  // An unknown addressee, a lack of memory and a failed post all give 0, so the caller cannot tell
  // them apart.
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = Addressee(stSender);
  if (pstEntry == nullptr) return 0;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<MSG*>(QDX_MemAlloc(sizeof(MSG), &ubErr));
  if (pstMsg == nullptr) return 0;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstEntry->ulModulNumber, ulClient, uwMessageNr, ulLen,
                  swJob, MODUL_NO_ANSWER);
  fill(*pstMsg);
  return QDX_PostMessage(QDX_BoxToClient(pstEntry->pvMessageBox), pstMsg) == OS_NO_ERR ? 1 : 0;
}

ST_SENDER_ENTRY stTimeoutSender = {"Timeout", nullptr};
ST_SENDER_ENTRY stSysCmdSender = {"SystemCommand", nullptr};
ST_SENDER_ENTRY stDataBaseSender = {"DataBase", nullptr};

}  // namespace

// A full timer table or a bad time base is noticed only when the Timeout module handles the job,
// so neither shows in this result.
UNS32 QDX_SetTimeout(UNS32 ulClientModulNr, UNS16 uwClientInstance, UNS32 ulTimeBase, UNS32 ulTimeout) {
  UNS32 ulBox = 0;
  if (!ClientBox(ulClientModulNr, &ulBox)) return 0;
  return SendNoAnswer<ST_MESSAGE_TIMEOUT>(stTimeoutSender, ulBox, uwClientInstance, 16, TIMEOUT_JOB_START,
                                          [&](ST_MESSAGE_TIMEOUT& st) {
                                            st.stTimeoutMode.ulTimeBase = ulTimeBase;
                                            st.stTimeoutMode.ulTimeout = ulTimeout;
                                          });
}

// Client and instance must be the ones given to QDX_SetTimeout: the client is turned into a box
// the same way, and the stop job compares both.
UNS32 QDX_ClrTimeout(UNS32 ulClientModulNr, UNS16 uwClientInstance) {
  UNS32 ulBox = 0;
  if (!ClientBox(ulClientModulNr, &ulBox)) return 0;
  return SendNoAnswer<ST_MESSAGE_DEFAULT>(stTimeoutSender, ulBox, uwClientInstance, MODUL_JOB_LEN, TIMEOUT_JOB_STOP,
                                          [](ST_MESSAGE_DEFAULT&) {});
}

UNS32 QDX_SetControlBits(UNS32 ulControlBits) {
  return SendNoAnswer<ST_MESSAGE_SYST>(stSysCmdSender, 0, 0, 12, SYS_SET_CONTROL_BITS,
                                       [&](ST_MESSAGE_SYST& st) { st.unData.stControlBits.ulControl = ulControlBits; });
}

UNS32 QDX_ClrControlBits(UNS32 ulControlBits) {
  return SendNoAnswer<ST_MESSAGE_SYST>(stSysCmdSender, 0, 0, 12, SYS_CLR_CONTROL_BITS,
                                       [&](ST_MESSAGE_SYST& st) { st.unData.stControlBits.ulControl = ulControlBits; });
}

UNS32 QDX_ResetRouting(UNS32 ulClientModulNr, UNS16 uwClientInstance) {
  return SendNoAnswer<ST_MESSAGE_DEFAULT>(stDataBaseSender, ulClientModulNr, uwClientInstance, MODUL_JOB_LEN, 12,
                                          [](ST_MESSAGE_DEFAULT&) {});
}

// ---- shared-state setters ----

void QDX_SetDataExchangeMode(BOOLEAN boMode) { stApi.boDataExchange = boMode; }

void QDX_SetSetpoint() {
  // While no master drives it, the position setpoint follows the actual position.
  if ((stApi.ulStatusInt & STATUS_INT_SYSTEM_START) && stApi.boDataExchange) return;
  stApi.stSollIst.slXset = stApi.stSollIst.slXact;
  stApi.boBusSetPoint = 1;
}

UNS16 QDX_GetAddress(UNS16* puwAddress) {
  if (puwAddress != nullptr) *puwAddress = stApi.uwAddressSwitch;
  return stApi.uwAddressSwitch;
}

// Writes uwiCicle evenly spaced positions into the FIFO, ending on the new setpoint. From 100 to
// 200 in 4 cycles gives 125, 150, 175 and 200. With 0 cycles the loop does not run, so nothing is
// divided by zero.
void QDX_SetIpoSetpoint(SGN32 slIpoSetpoint, SGN32 slIpoSetpointOld, UNS16 uwiCicle) {
  ST_IPO_SYNC& st = stApi.stIpoSync;
  if (st.pslFifoIn == nullptr) return;
  for (UNS16 i = 1; i <= uwiCicle; i++) {
    // Subtracted as unsigned, since a signed overflow would be undefined.
    const SGN32 slDelta = static_cast<SGN32>(static_cast<UNS32>(slIpoSetpoint) - static_cast<UNS32>(slIpoSetpointOld));
    const SGN32 slStep = static_cast<SGN32>(static_cast<UNS32>(slDelta) * i);  // signed 32-bit product
    *st.pslFifoIn = slIpoSetpointOld + slStep / static_cast<SGN32>(uwiCicle);
    st.pslFifoIn++;
    // The sync mark is tested before the wrap, which would move the pointer back below it.
    if (st.pslFifoIn >= st.pslFifoSync) st.boIpoSync = 1;
    if (st.pslFifoIn >= st.pslFifoEnd) st.pslFifoIn = &st.slIpoPosition[0];
  }
}

// ---- cams ----

SGN16 QDX_AddCam(UNS16 Type, UNS08* Port, UNS08 Bit) {
  if (Type > 1) return -1;
  stApi.stCam.stCamTyp[Type].pubCamSrc = Port;
  stApi.stCam.stCamTyp[Type].ubCamBitMask = Bit;
  return 0;
}

// Both arguments are checked before any state changes. uwHomingTyp decides which cam entries
// QDX_CamTransfer polls.
SGN16 QDX_SetCam(UNS16 Type, UNS16 Flanke) {
  if (Type > 1) return -1;
  if (Flanke > 2) return -2;
  ST_CAM& st = stApi.stCam;
  if (Flanke == 0) {
    QDX_ClrStatusInt(STATUS_INT_CAM);
    for (ST_CAM_TYP& stTyp : st.stCamTyp) stTyp.uwCheckFlanke = 0;
  } else {
    st.stCamTyp[Type].uwCheckFlanke = Flanke;
  }
  if (Type == 0) {
    st.uwHomingTyp = 0;
    if (Flanke != 0) QDX_SetStatusInt(STATUS_INT_CAM);
  } else {
    st.uwHomingTyp = 1;
    QDX_SetStatusInt(STATUS_INT_CAM);
  }
  return 0;
}

static void CamCheck(ST_CAM_TYP& stTyp) {
  if (stTyp.pubCamSrc == nullptr) return;
  ST_CAM& st = stApi.stCam;
  const UNS16 uwNew = static_cast<UNS16>(*stTyp.pubCamSrc & stTyp.ubCamBitMask);
  const UNS16 uwEdge = CheckFlanke16(&st.uwOld, &uwNew, stTyp.ubCamBitMask);
  // If the source is uwCam itself, the edge must not write it back; for other sources uwCam
  // mirrors the cam's state.
  const bool boOwnSource = stTyp.pubCamSrc == reinterpret_cast<UNS08*>(&st.uwCam);
  if (uwEdge == 1) {
    QDX_SetControlBits(CMD_NOCKEN);
    if (!boOwnSource) st.uwCam = 1;
  } else if (uwEdge == 2) {
    QDX_ClrControlBits(CMD_NOCKEN);
    if (!boOwnSource) st.uwCam = 0;
  }
}

void QDX_CamTransfer() {
  ST_CAM& st = stApi.stCam;
  if (st.uwHomingTyp == 0) {
    CamCheck(st.stCamTyp[0]);
  } else if (st.uwHomingTyp == 1) {
    CamCheck(st.stCamTyp[1]);
    CamCheck(st.stCamTyp[2]);
  }
}

// ---- edge and bit helpers ----

UNS16 CheckFlanke16(UNS16* puw_alt, const UNS16* puw_neu, UNS16 uw_bit) {
  const UNS16 uwOld = *puw_alt & uw_bit;
  const UNS16 uwNew = *puw_neu & uw_bit;
  if (uwOld == uwNew) return 0;
  *puw_alt = static_cast<UNS16>((*puw_alt & ~uw_bit) | uwNew);
  return uwNew > uwOld ? 1 : 2;
}

// Same rule as CheckFlanke16, for 32-bit words.
UNS16 CheckFlanke32(UNS32* pul_alt, const UNS32* pul_neu, UNS32 ul_bit) {
  const UNS32 ulOld = *pul_alt & ul_bit;
  const UNS32 ulNew = *pul_neu & ul_bit;
  if (ulOld == ulNew) return 0;
  *pul_alt = (*pul_alt & ~ul_bit) | ulNew;
  return ulNew > ulOld ? 1 : 2;
}

UNS16 CheckBitMessage(const ST_MODUL_MESSAGE* pstMessage) {
  if (pstMessage == nullptr || pstMessage->pvAdresse == nullptr) return 0;
  // uwLen 1 selects a 16-bit read, any other length a 32-bit one. ulBitNr is used as a mask, not
  // as a bit index.
  UNS32 ulValue = pstMessage->uwLen == 1 ? *static_cast<const UNS16*>(pstMessage->pvAdresse)
                                         : *static_cast<const UNS32*>(pstMessage->pvAdresse);
  return (ulValue & pstMessage->ulBitNr) != 0 ? 1 : 0;
}

// The counter climbs while the input is set and falls while it is clear; the output changes only
// at either end and holds in between. With uwTime 3 and a counter at 0, three calls count up and
// the fourth sets the output. The caller keeps one counter per filtered bit.
void GlitchFilter(const UNS16* puwBitFieldIn, UNS16 uwBitNrIn, UNS16* puwBitFieldOut, UNS16 uwBitNrOut, UNS16* puwCnt,
                  UNS16 uwTime) {
  if (*puwBitFieldIn & uwBitNrIn) {
    if (*puwCnt >= uwTime)
      *puwBitFieldOut |= uwBitNrOut;
    else
      (*puwCnt)++;
  } else {
    if (*puwCnt == 0)
      *puwBitFieldOut &= static_cast<UNS16>(~uwBitNrOut);
    else
      (*puwCnt)--;
  }
}

// ---- text, CRC, sorting ----

UNS16 QDX_Convert2Ascii(const void* pubSrc, SGN08* pubDest, UNS16 uwCntSign, UNS16 uwCode, UNS16 uwKomma,
                        UNS16 uwScal) {
  // The field is filled with blanks and written from the right, without a terminating zero. Codes
  // other than 0 to 3 print as 0.
  for (UNS16 i = 0; i < uwCntSign; i++) pubDest[i] = ' ';
  SGN32 slValue = 0;
  if (uwCode == 0 || uwCode == 1)
    slValue = *static_cast<const UNS16*>(pubSrc);
  else if (uwCode == 2 || uwCode == 3)
    slValue = *static_cast<const SGN32*>(pubSrc);
  const bool boNegative = slValue < 0;
  // Negated as unsigned, so the most negative value also has a valid magnitude.
  UNS32 ulMagnitude = boNegative ? 0u - static_cast<UNS32>(slValue) : static_cast<UNS32>(slValue);
  // Drops the decimals beyond uwKomma: with uwScal 4 and uwKomma 2 the value 12345 is divided by
  // 100 and prints as 123. The limit of 9 keeps the divisor within 32 bits.
  if (uwKomma != 0 && uwScal > uwKomma && uwScal - uwKomma <= 9) {
    UNS32 ulDiv = 1;
    for (UNS16 i = 0; i < uwScal - uwKomma; i++) ulDiv *= 10;
    ulMagnitude /= ulDiv;
  }
  UNS16 uwPos = uwCntSign;
  UNS16 uwWritten = 0;
  do {
    if (uwPos == 0) break;
    pubDest[--uwPos] = static_cast<SGN08>('0' + ulMagnitude % 10);
    ulMagnitude /= 10;
    uwWritten++;
  } while (ulMagnitude != 0);
  if (boNegative && uwPos > 0) {
    pubDest[--uwPos] = '-';
    uwWritten++;
  }
  return uwWritten;
}

// Bitwise CRC-16, least significant bit first. The start value comes in through puwChecksum, so a
// block can be processed in pieces by passing the last result on.
void QDX_Checksum(const UNS08* pubBlock, UNS32 ulLen, UNS16* puwChecksum) {
  UNS16 uwCrc = *puwChecksum;
  for (UNS32 i = 0; i < ulLen; i++) {
    uwCrc ^= pubBlock[i];
    for (int b = 0; b < 8; b++) uwCrc = (uwCrc & 1) ? static_cast<UNS16>((uwCrc >> 1) ^ 0x8408) : uwCrc >> 1;
  }
  *puwChecksum = uwCrc;
}

// Heap sort: in place, without recursion, and n log n comparisons also for
// the database's ID lists of several hundred entries (a selection sort took
// n^2 / 2 of them each time a list was read).
template <typename T>
static void SiftDown(T* pArray, UNS32 ulAt, UNS32 ulCount) {
  // Moves the element down until no child is larger. The children of index i are 2i+1 and 2i+2,
  // and the larger one is swapped up to keep the heap order.
  for (;;) {
    UNS32 ulChild = 2 * ulAt + 1;
    if (ulChild >= ulCount) return;
    if (ulChild + 1 < ulCount && pArray[ulChild] < pArray[ulChild + 1]) ulChild++;
    if (!(pArray[ulAt] < pArray[ulChild])) return;
    const T tmp = pArray[ulAt];
    pArray[ulAt] = pArray[ulChild];
    pArray[ulChild] = tmp;
    ulAt = ulChild;
  }
}

template <typename T>
static void SortHeap(T* pArray, UNS32 ulCount) {
  if (ulCount < 2) return;
  // Elements from ulCount / 2 on have no children, so building starts just below: with 5 elements
  // at index 1, then 0.
  for (UNS32 i = ulCount / 2; i-- > 0;) SiftDown(pArray, i, ulCount);
  // The largest element moves behind the shrinking heap, which leaves the array in ascending
  // order.
  for (UNS32 ulEnd = ulCount - 1; ulEnd > 0; ulEnd--) {
    const T tmp = pArray[0];
    pArray[0] = pArray[ulEnd];
    pArray[ulEnd] = tmp;
    SiftDown(pArray, 0, ulEnd);
  }
}

void QDX_Sort16(UNS16* puwArray, UNS32 ulCount) { SortHeap(puwArray, ulCount); }
void QDX_Sort32(UNS32* pulArray, UNS32 ulCount) { SortHeap(pulArray, ulCount); }

// ---- number texts ----

namespace {

// The digits (most significant first) right-aligned behind fill characters.
UNS32 PutDigits(const char* pcDigits, UNS32 ulDigits, bool boMinus, char cFill, UNS16 uwWidth, char* pcOut,
                UNS32 ulSize) {
  if (ulSize == 0) return 0;
  // The sign counts towards the width: -42 in width 5 gets two fill characters and then the minus.
  const UNS32 ulText = ulDigits + (boMinus ? 1u : 0u);
  const UNS32 ulPad = uwWidth > ulText ? uwWidth - ulText : 0u;
  UNS32 n = 0;
  auto put = [&](char c) {
    // One place is kept for the terminator, so text that is too long loses its end. The returned
    // count covers the stored characters only.
    if (n + 1 < ulSize) pcOut[n++] = c;
  };
  for (UNS32 i = 0; i < ulPad; i++) put(cFill);
  if (boMinus) put('-');
  for (UNS32 i = 0; i < ulDigits; i++) put(pcDigits[i]);
  pcOut[n] = '\0';
  return n;
}

}  // namespace

UNS32 QDX_FormatDecimal(SGN32 slValue, UNS16 uwWidth, char* pcOut, UNS32 ulSize) {
  // Ten digits hold the largest magnitude, 2147483648; PutDigits adds the sign.
  char ac[10];
  UNS32 ulMag = slValue < 0 ? 0u - static_cast<UNS32>(slValue) : static_cast<UNS32>(slValue);
  UNS32 n = sizeof ac;
  // Runs at least once, so 0 gives the digit 0.
  do {
    ac[--n] = static_cast<char>('0' + ulMag % 10u);
    ulMag /= 10u;
  } while (ulMag != 0);
  return PutDigits(ac + n, sizeof ac - n, slValue < 0, ' ', uwWidth, pcOut, ulSize);
}

// Upper case without a prefix, filled with zeros: 0x1A in width 4 gives 001A.
UNS32 QDX_FormatHex(UNS32 ulValue, UNS16 uwWidth, char* pcOut, UNS32 ulSize) {
  char ac[8];
  UNS32 n = sizeof ac;
  do {
    ac[--n] = "0123456789ABCDEF"[ulValue & 0xFu];
    ulValue >>= 4;
  } while (ulValue != 0);
  return PutDigits(ac + n, sizeof ac - n, false, '0', uwWidth, pcOut, ulSize);
}

// Gives ulMax if no terminator comes earlier; the character at pc[ulMax] is not read.
UNS32 QDX_TextLength(const char* pc, UNS32 ulMax) {
  UNS32 n = 0;
  while (n < ulMax && pc[n] != '\0') n++;
  return n;
}

// ---- busy waits ----

void QDX_Delay(UNS32 usecs) {
  // The product has to fit 32 bits, which limits usecs to 644309.
  const UNS32 ulLoops = usecs * 6666u;
  for (UNS32 i = 0; i < ulLoops; i++) {
    __asm__ volatile("");  // the loop is the delay
    // The hook runs on the first pass and then on every 256th.
    if ((i & 0xFF) == 0) Platform_WaitHook();
  }
}

void iWaitWithNOPs(UNS32 cnt) {
  // Counting from 1 gives cnt - 1 passes, so 0 and 1 return at once.
  for (UNS32 i = 1; i < cnt; i++) {
    __asm__ volatile("nop; nop; nop; nop");
    Platform_WaitHook();
  }
}

}  // namespace sysfw
