/*
 * Values chosen by identifier are copied into the SPI send blocks, either directly or through a
 * ring of fast samples. SetConf resolves identifiers to address and type pairs and installs the
 * copy functions that later read them. For fast sampling, FoSetConfMode picks the sampler and the
 * destinations, the sampler adds two words per call to FOData, and FoCopyData sends the half that
 * is complete. Sources, function pointers and the ring index are shared by all of these functions.
 */
#include "src/Oscilloscope.h"

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/AccessTbl.h"
#include "src/Kommandierung.h"

namespace ctlfw {

namespace {
// Unused slots point to a real word, because Read dereferences the address without a null test.
constexpr ST_CONF_SRC ZERO_SRC = {&ulIdNotConf, ACC_UNS32};
}  // namespace

constinit UN_CONF_PTR unConfPtr = {{{ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC},
                                    {ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC},
                                    CallRet,
                                    CallRet,
                                    0}};
constinit ST_CONF_SRC FODataPtr[4] = {ZERO_SRC, ZERO_SRC, ZERO_SRC, ZERO_SRC};
UNS32 FOData[FO_RING_WORDS];
UNS16 FOCnt;
// FoCopyData writes through these as arrays of two and six words, so ulOszi1 and ulOszi2, and
// likewise ulOszi3 to ulOszi8, must stay adjacent in their blocks.
constinit UNS32* FOOsci1 = &uwSendData[SPI_BLOCK_SC1].stSc1.ulOszi1;
constinit UNS32* FOOsci3 = &uwSendData[SPI_BLOCK_SC2].stSc2.ulOszi3;
typedef void (*PF_VOID)();
constinit PF_VOID pfFastOsciData = CallRet;

// The position is the mode number passed to FoSetConfMode, so reordering entries changes what a
// mode records.
constinit const PF_VOID FO_FktTbl[8] = {FoBuf16Bit_4,
                                        FoBuf32_16Bit_2,
                                        FoBuf32Bit_2,
                                        MergeFixedFastOsciData1,
                                        MergeFixedFastOsciData2,
                                        MergeFixedFastOsciData3,
                                        CallRet,
                                        CallRet};

namespace {

// A source's value in a 32-bit word, read by its own width.
UNS32 Read(const ST_CONF_SRC& src) {
  const void* const pv = src.pvAdr;
  switch (src.uwTyp) {
    case ACC_UNS08: return *static_cast<const UNS08*>(pv);
    // Signed sources are sign-extended: a byte of -2 is sent as 0xFFFFFFFE.
    case ACC_SGN08: return static_cast<UNS32>(static_cast<SGN32>(*static_cast<const SGN08*>(pv)));
    case ACC_UNS16: return *static_cast<const UNS16*>(pv);
    case ACC_SGN16: return static_cast<UNS32>(static_cast<SGN32>(*static_cast<const SGN16*>(pv)));
    case ACC_UNS32: return *static_cast<const UNS32*>(pv);
    case ACC_SGN32: return static_cast<UNS32>(*static_cast<const SGN32*>(pv));
    default: return 0;
  }
}

// The source of an identifier, or null when it has none (GetParAddress has
// then set the error bit of the answer).
bool SourceOf(UNS16 uwId, ST_CONF_SRC* pSrc) {
  UNS16 uwTyp = ACC_UNS32;
  void* const pv = GetParAddressTyp(uwId, &uwTyp);
  // The slot is left as it was here, so each caller has to put ZERO_SRC in itself.
  if (pv == nullptr) return false;
  *pSrc = {pv, uwTyp};
  return true;
}

// Sets n sources from the identifiers; the first one without a source
// ends the set-up: it and the ones after it read zero.
bool SetSources(ST_CONF_SRC* pSrc, const UNS16* puwId, UNS16 n) {
  for (UNS16 i = 0; i < n; i++) {
    if (!SourceOf(puwId[i], &pSrc[i])) {
      for (UNS16 k = i; k < n; k++) pSrc[k] = ZERO_SRC;
      return false;
    }
  }
  return true;
}

void FastSample(UNS32 ulWord0, UNS32 ulWord1) {
  FOData[FOCnt] = ulWord0;
  FOData[FOCnt + 1] = ulWord1;
  // The index moves only after both words are stored. It stays even, so a pair never straddles the
  // end, and the mask needs a ring size that is a power of two.
  FOCnt = static_cast<UNS16>((FOCnt + 2) & (FO_RING_WORDS - 1));
}

// Without the mask, the sign extension from Read would overwrite the neighbour in the upper half
// when two values are packed.
UNS32 Low16(const ST_CONF_SRC& src) { return Read(src) & 0xFFFFu; }

}  // namespace

void FoInit() { pfFastOsciData = CallRet; }

UNS16 FoSetConfMode(UNS16 IdConfig, UNS32* Osc1, UNS32* Osc3) {
  // The destinations change even when the mode is then refused with 2.
  FOOsci1 = Osc1;
  FOOsci3 = Osc3;
  if (IdConfig < 8) {
    pfFastOsciData = FO_FktTbl[IdConfig];
    return 0;
  }
  pfFastOsciData = CallRet;
  return 2;
}

UNS16 FoSetConfig(const UNS16* IdList) {
  for (UNS16 i = 0; i < 4; i++) {
    // Unlike in SetSources, a failed identifier clears only its own slot; the later ones are still
    // resolved and the result stays 0.
    if (!SourceOf(IdList[i], &FODataPtr[i])) FODataPtr[i] = ZERO_SRC;
  }
  return 0;
}

UNS16 SetConf(UNS16 uwCmd) {
  CMD_Stat.uwCmd = uwCmd;
  const UNS16* const puwId = CMD_Ctrl.unPara.uwData;
  switch (uwCmd) {
    case SET_KONFIG:
      unConfPtr.pfCopyConf = CopyConfData;
      if (SetSources(unConfPtr.stConfig, puwId, 5)) return 0;
      break;
    case SET_OSZI:
      unConfPtr.pfCopyOszi = CopyOsziData;
      if (SetSources(unConfPtr.stOszi, puwId, 8)) return 0;
      break;
    case SET_OSZI_FAST:
      // This fills only the four sources; the sampler that reads them is selected separately by
      // FoSetConfMode.
      FoSetConfig(puwId);
      unConfPtr.pfCopyOszi = FoCopyData;
      return 0;
    default: break;
  }
  // Reached by an unknown command or an identifier without a source. Even a failed SET_KONFIG ends
  // the oscilloscope output, while CopyConfData stays installed and sends the slots set so far,
  // with zero in the rest.
  unConfPtr.pfCopyOszi = CallRet;
  pfFastOsciData = CallRet;
  return 2;
}

void CopyConfData() {
  ST_CONF_PTR& c = unConfPtr.stConfPtr;
  // This field has only 16 bits, so a wider source loses its upper half.
  SC1_Stat.uwKonfig0 = static_cast<UNS16>(Read(c.stConfig[0]));
  SC1_Stat.ulKonfig0 = Read(c.stConfig[1]);
  SC1_Stat.ulKonfig1 = Read(c.stConfig[2]);
  SC1_Stat.ulKonfig2 = Read(c.stConfig[3]);
  SC1_Stat.ulKonfig3 = Read(c.stConfig[4]);
}

void CopyOsziData() {
  ST_CONF_PTR& c = unConfPtr.stConfPtr;
  SC1_Stat.ulOszi1 = Read(c.stOszi[0]);
  SC1_Stat.ulOszi2 = Read(c.stOszi[1]);
  SC2_Stat.ulOszi3 = Read(c.stOszi[2]);
  SC2_Stat.ulOszi4 = Read(c.stOszi[3]);
  SC2_Stat.ulOszi5 = Read(c.stOszi[4]);
  SC2_Stat.ulOszi6 = Read(c.stOszi[5]);
  SC2_Stat.ulOszi7 = Read(c.stOszi[6]);
  SC2_Stat.ulOszi8 = Read(c.stOszi[7]);
}

// The half of the ring that is not being written: its first two words to
// ulOszi1/2, the other six to ulOszi3 ... ulOszi8.
void FoCopyData() {
  // Flipping bit 3 selects the other half and clearing the low bits finds its start: FOCnt 10
  // gives 0, FOCnt 4 gives 8. A half holds four samples, so one call per four samples sends each
  // of them once.
  const UNS16 uwStart = static_cast<UNS16>((FOCnt ^ 8u) & ~7u);
  FOOsci1[0] = FOData[uwStart];
  FOOsci1[1] = FOData[uwStart + 1];
  for (UNS16 k = 0; k < 6; k++) FOOsci3[k] = FOData[uwStart + 2 + k];
}

void FoBuf16Bit_4() {
  FastSample((Low16(FODataPtr[1]) << 16) | Low16(FODataPtr[0]), (Low16(FODataPtr[3]) << 16) | Low16(FODataPtr[2]));
}

// The 32-bit source must come first in the list; the fourth source is not used.
void FoBuf32_16Bit_2() { FastSample(Read(FODataPtr[0]), (Low16(FODataPtr[2]) << 16) | Low16(FODataPtr[1])); }

void FoBuf32Bit_2() { FastSample(Read(FODataPtr[0]), Read(FODataPtr[1])); }

// One fixed current-loop sample of 64 bits: commutation angle (8 bits),
// Iq and Id (13 bits each), Uq and Ud (15 bits each).
void MergeFixedFastOsciData1() {
  const auto& out = SysMst[0].Out;
  const UNS64 k = stGeber.uwKomm & 0xFFu;
  // The shift drops the lowest three bits and the mask keeps 13 in two's complement, so -8 becomes
  // 0x1FFF and the receiver has to extend the sign.
  const UNS64 iq = static_cast<UNS64>(static_cast<UNS16>(out.IqIst >> 3)) & 0x1FFFu;
  const UNS64 id = static_cast<UNS64>(static_cast<UNS16>(out.IdIst >> 3)) & 0x1FFFu;
  const UNS64 uq = static_cast<UNS64>(static_cast<UNS16>(out.UqSoll >> 1)) & 0x7FFFu;
  const UNS64 ud = static_cast<UNS64>(static_cast<UNS16>(out.UdSoll >> 1)) & 0x7FFFu;
  // The fields fill all 64 bits. Id occupies bits 21 to 33 and so crosses the word boundary: both
  // words must be joined before it is decoded.
  const UNS64 s = k | (iq << 8) | (id << 21) | (uq << 34) | (ud << 49);
  FastSample(static_cast<UNS32>(s), static_cast<UNS32>(s >> 32));
}

void MergeFixedFastOsciData2() {}
void MergeFixedFastOsciData3() {}

}  // namespace ctlfw
