#include "Encoder/HwDrv/src/EndatDrvCyclic.h"

#include <array>

#include "Encoder/HwDrv/src/EnDat.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Diag.h"

namespace ctlfw {

using namespace stm32f4;

constinit ST_TI_ENDAT TI_Endat = {};

namespace {

constexpr UNS32 SPI_CR1_ENDAT = 0x0B26;  // 16 bits, software select, APB1 / 32, master, clock idle high
constexpr UNS32 SPI_CR1_CPOL = 0x0002, SPI_CR1_SPE = 0x0040, SPI_CR2_DMA = 0x0003, SPI_SR_BSY = 0x0080;
constexpr int RX_STREAM = 0, TX_STREAM = 7;
constexpr UNS32 LIFCR_STREAM0 = 0x3Du, HIFCR_STREAM7 = 0x3Du << 22;
constexpr UNS16 POS_WORDS = 4, PAR_WORDS = 5;
constexpr UNS16 PORTD_SUPPLY = 13, PORTD_CLOCK_DRIVER = 15;
// Power-on: the clock held low from 800 ms to 1200 ms after the supply came.
constexpr UNS16 POWER_LOW_MS = 800, POWER_HIGH_MS = 1200;

// The CRC-5 step: next state from (state * 2 + bit).
constexpr std::array<UNS08, 64> MakeCrcTab() {
  std::array<UNS08, 64> t{};
  for (UNS16 s = 0; s < 32; ++s)
    for (UNS16 b = 0; b < 2; ++b) {
      const UNS16 fb = static_cast<UNS16>(((s >> 4) & 1u) ^ b);
      UNS16 n = static_cast<UNS16>((s << 1) & 0x1Fu);
      if (fb) n ^= 0x0B;
      t[2 * s + b] = static_cast<UNS08>(n);
    }
  return t;
}
constexpr std::array<UNS08, 64> CRC_TAB = MakeCrcTab();

constinit ST_ENDAT_RX_DATA stEndatRx = {};
UNS16 uwRxWords = 0;  // words of the last transfer received

bool Busy() { return (SPI3()->SR & SPI_SR_BSY) != 0; }

UNS32 ulSpiCr1Armed = SPI_CR1_ENDAT;  // the unit's set-up for the armed transfer

// Arms a transfer of n words from uwEndatTx: it starts at TIM4's count +
// ticks (modulo its period) by compare 4.
void Arm(UNS16 n, UNS16 ticks) { Spi3Arm(uwEndatRx, uwEndatTx, n, ticks, SPI_CR1_ENDAT); }

// The words the last transfer has brought in (the rest reads 0).
UNS16 Received() {
  const UNS32 left = DMA1()->S[RX_STREAM].NDTR;
  return static_cast<UNS16>(left >= uwRxWords ? 0 : uwRxWords - left);
}
void EndTransfer() { Spi3Release(SPI_CR1_ENDAT); }

// Bit k of the received stream (bit 0 the first on the line); words not
// received read 0.
UNS16 RxBit(UNS16 k, UNS16 words) {
  if (k / 16 >= words) return 0;
  return static_cast<UNS16>((uwEndatRx[k / 16] >> (15 - k % 16)) & 1u);
}
// First 1 in bits [from, to) of the stream, or to.
UNS16 StartBit(UNS16 from, UNS16 to, UNS16 words) {
  for (UNS16 k = from; k < to; ++k)
    if (RxBit(k, words)) return k;
  return to;
}
// n bits from k on, the first the most significant.
UNS32 RxBits(UNS16 k, UNS16 n, UNS16 words) {
  UNS32 v = 0;
  for (UNS16 i = 0; i < n; ++i) v = (v << 1) | RxBit(static_cast<UNS16>(k + i), words);
  return v;
}
UNS08 CrcOfStream(UNS16 k, UNS16 n, UNS16 words) {
  UNS16 c = 0x1F;
  for (UNS16 i = 0; i < n; ++i) c = CRC_TAB[2 * c + RxBit(static_cast<UNS16>(k + i), words)];
  return static_cast<UNS08>(c ^ 0x1F);
}

// The first 64 bits of the received stream in one word, bit 0 of the stream
// the top bit; words not received read 0.
UNS64 RxStream64(UNS16 words) {
  UNS64 v = 0;
  for (UNS16 i = 0; i < 4; ++i) v = (v << 16) | (i < words ? uwEndatRx[i] : 0u);
  return v;
}
// The bits of v in the opposite order.
constexpr UNS64 Reverse64(UNS64 v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(v);
}
static_assert(Reverse64(0x8000000000000001ull) == 0x8000000000000001ull);
static_assert(Reverse64(0x0123456789ABCDEFull) == 0xF7B3D591E6A2C480ull);
// The CRC of the n top bits of b, the top bit first.
UNS08 CrcOfTopBits(UNS64 b, UNS16 n) {
  UNS16 c = 0x1F;
  for (UNS16 i = 0; i < n; ++i, b <<= 1) c = CRC_TAB[2 * c + static_cast<UNS16>(b >> 63)];
  return static_cast<UNS08>(c ^ 0x1F);
}

void SetRx(UNS64 p, bool crcOk, bool err) {
  stEndatRx.uwData4 = static_cast<UNS16>(p >> 32);
  stEndatRx.uwData3 = static_cast<UNS16>(p >> 16);
  stEndatRx.uwData2 = static_cast<UNS16>(p);
  stEndatRx.uwData1 = static_cast<UNS16>((crcOk ? EN1_Crc : 0) | (err ? EN1_Alarm : 0));
  pstEndatRxData = &stEndatRx;
  // The monitoring reads the last position's status word where an encoder
  // interface keeps it: the error bit with a right CRC is an encoder fault.
  stHwCheck.uwFpgaStatus = stEndatRx.uwData1;
}

void EndatGetDataFirst() {
  ST_TI_ENDAT& t = TI_Endat;
  if (Busy()) return;
  const UNS16 words = Received();
  EndTransfer();
  pfEndatDataTrans = EndatEmpty;
  // Start bit in the low 14 bits of word 2, else in word 3; then address,
  // data and CRC. A frame that does not fit in the words received is no answer.
  const UNS16 s = StartBit(34, 64, words);
  if (s + 30 > 16 * words) return;
  t.uwEmpfData1 = static_cast<UNS16>(RxBits(static_cast<UNS16>(s + 1), 8, words));
  t.uwEmpfData2 = static_cast<UNS16>(RxBits(static_cast<UNS16>(s + 9), 16, words));
  t.uwEmpfCRC = static_cast<UNS16>(RxBits(static_cast<UNS16>(s + 25), 5, words));
  t.uwCrcBit = CrcOfStream(static_cast<UNS16>(s + 1), 24, words) != t.uwEmpfCRC ? 1 : 0;
  t.uwReady = 1;
}

}  // namespace

UNS08 EndatCrc5(UNS64 v, UNS16 n) {
  UNS16 c = 0x1F;
  for (UNS16 i = n; i > 0; --i) c = CRC_TAB[2u * c + static_cast<UNS16>((v >> (i - 1)) & 1u)];
  return static_cast<UNS08>(c ^ 0x1F);
}

void EndatEmpty() {}

void Spi3Arm(UNS16* puwRx, UNS16* puwTx, UNS16 n, UNS16 ticks, UNS32 ulCr1) {
  // The unit off first: a stream enabled while it runs would feed it at once.
  SPI_TypeDef* const s = SPI3();
  s->CR2 = 0;
  s->CR1 = ulCr1;
  ulSpiCr1Armed = ulCr1;
  DMA_TypeDef* const d = DMA1();
  d->S[RX_STREAM].CR &= ~DMA_SxCR_EN;
  d->S[TX_STREAM].CR &= ~DMA_SxCR_EN;
  d->LIFCR = LIFCR_STREAM0;
  d->HIFCR = HIFCR_STREAM7;
  d->S[RX_STREAM].M0AR = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(puwRx));
  d->S[TX_STREAM].M0AR = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(puwTx));
  d->S[RX_STREAM].NDTR = n;
  d->S[TX_STREAM].NDTR = n;
  d->S[RX_STREAM].CR |= DMA_SxCR_EN;
  d->S[TX_STREAM].CR |= DMA_SxCR_EN;
  uwRxWords = n;
  TIM_TypeDef* const t = TIM4();
  t->CCR4 = (t->CNT + ticks) % (t->ARR + 1);
  t->SR = ~TIM_SR_CC4IF;
  t->DIER |= TIM_DIER_CC4IE;
}

void Spi3Release(UNS32 ulCr1) {
  SPI_TypeDef* const s = SPI3();
  s->CR1 = ulCr1;
  s->CR2 = 0;
}

void EndatInitHw() {
  GPIO_TypeDef* const d = GPIOD();
  d->BSRR = 1u << PORTD_CLOCK_DRIVER;
  SPI3()->CR2 = 0;
  SPI3()->CR1 = SPI_CR1_ENDAT;
}

void EndatSupply(bool on) { GPIOD()->BSRR = on ? (1u << PORTD_SUPPLY) : (1u << (PORTD_SUPPLY + 16)); }

void EndatTim4Compare() {
  TIM_TypeDef* const t = TIM4();
  t->DIER &= ~TIM_DIER_CC4IE;
  t->SR = ~TIM_SR_CC4IF;
  SPI_TypeDef* const s = SPI3();
  s->CR2 = SPI_CR2_DMA;
  s->CR1 = ulSpiCr1Armed | SPI_CR1_SPE;
}

void EndatFpgaReset() {
  TIM4()->DIER &= ~TIM_DIER_CC4IE;
  EndTransfer();
  DMA1()->S[RX_STREAM].CR &= ~DMA_SxCR_EN;
  DMA1()->S[TX_STREAM].CR &= ~DMA_SxCR_EN;
  pfEndatPosTrans = EndatEmpty;
  pfEndatDataTrans = EndatEmpty;
  TI_Endat.uwZyklAkt = 0;
}

// ---- parameter frames (1 ms slice) ----

void EndatData(UNS16 uwCmd, UNS16 uwData) {
  ST_TI_ENDAT& t = TI_Endat;
  t.uwSendData1 = uwCmd;
  t.uwSendData2 = uwData;
  t.uwReady = 0;
  t.uwCrcBit = 0;
  pfEndatDataTrans = EndatSendData;
}

void EndatSendData() {
  const ST_TI_ENDAT& t = TI_Endat;
  if (Busy()) return;  // a position frame still on the line
  uwEndatTx[0] = t.uwSendData1;
  uwEndatTx[1] = t.uwSendData2;
  uwEndatTx[2] = 0xAAAA;
  uwEndatTx[3] = 0x1111;
  uwEndatTx[4] = 0;
  for (UNS16& w : uwEndatRx) w = 0;
  Arm(PAR_WORDS, ENDAT_ARM_PAR);
  pfEndatDataTrans = EndatGetDataFirst;
}

void EndatPowerOn() {
  ST_TI_ENDAT& t = TI_Endat;
  ++t.uwTime;
  if (t.uwTime == POWER_LOW_MS) SPI3()->CR1 = SPI_CR1_ENDAT & ~SPI_CR1_CPOL;
  if (t.uwTime == POWER_HIGH_MS) SPI3()->CR1 = SPI_CR1_ENDAT;
  if (t.uwTime > POWER_HIGH_MS) {
    t.uwReady = 1;
    pfEndatDataTrans = EndatEmpty;
  }
}

// ---- position frames (TIM9 interrupt) ----

void EndatSendPosFirst() {
  if (Busy()) return;
  uwEndatTx[0] = 0x0700;
  uwEndatTx[1] = uwEndatTx[2] = uwEndatTx[3] = 0;
  for (UNS16& w : uwEndatRx) w = 0;
  Arm(POS_WORDS, ENDAT_ARM_POS);
  pfEndatPosTrans = EndatGetPosEnd;
}

void EndatGetPosEnd() {
  ST_TI_ENDAT& t = TI_Endat;
  const UNS16 words = Busy() ? UNS16(0) : Received();
  EndTransfer();
  const UNS16 n = t.uwPosBits;
  // Start bit in the low 6 bits of word 0, else in word 1; then the error
  // bit, the position (least significant bit first) and the CRC.
  // The frame taken from the stream in one word (the frame of four words
  // always lies in it), bit by bit only beyond it.
  const UNS64 stream = RxStream64(words);
  const UNS32 head = static_cast<UNS32>(stream >> 32) & 0x003FFFFFu;  // stream bits 10-31
  const UNS16 s = head != 0 ? static_cast<UNS16>(__builtin_clz(head)) : UNS16(32);
  const bool fits = s < 32 && s + 7 + n <= 16 * words;
  UNS64 p = 0;
  bool crcOk = false, err = false;
  if (fits && s + 7 + n <= 64) {
    const UNS64 frame = stream << (s + 1);  // the error bit on top, then the position and the CRC
    err = (frame >> 63) != 0;
    p = Reverse64(frame << 1) & ((1ull << n) - 1);
    t.uwEmpfCRC = static_cast<UNS16>((frame << (n + 1)) >> 59);
    crcOk = CrcOfTopBits(frame, static_cast<UNS16>(n + 1)) == t.uwEmpfCRC;
  } else if (fits) {
    for (UNS16 i = 0; i < n; ++i) p |= static_cast<UNS64>(RxBit(static_cast<UNS16>(s + 2 + i), words)) << i;
    err = RxBit(static_cast<UNS16>(s + 1), words) != 0;
    t.uwEmpfCRC = static_cast<UNS16>(RxBits(static_cast<UNS16>(s + 2 + n), 5, words));
    crcOk = CrcOfStream(static_cast<UNS16>(s + 1), static_cast<UNS16>(n + 1), words) == t.uwEmpfCRC;
  }
  t.udEmpfPosData = p;
  t.uwCrcBit = crcOk ? 0 : 1;
  t.uwErrBit = err ? 1 : 0;
  if (crcOk) {
    t.udEnPosAlt = t.udEnPos;
    t.udEnPos = p & t.udMaske;
  } else {
    // The last position extrapolated by half of the last step.
    const SGN64 step = static_cast<SGN64>(t.udEnPos - t.udEnPosAlt);
    t.udEnPosAlt = t.udEnPos;
    t.udEnPos = (t.udEnPos + static_cast<UNS64>(step / 2)) & t.udMaske;
  }
  t.ulEnPos = static_cast<UNS32>(t.udEnPos);
  SetRx(t.udEnPos, crcOk, err);
  st_endat.uwZykStop = 0;
  pfEndatPosTrans = t.pfEndatNextFkt != nullptr ? t.pfEndatNextFkt : EndatEmpty;
}

void EndatPosEnd() {
  ST_TI_ENDAT& t = TI_Endat;
  if (t.puwData != nullptr) *reinterpret_cast<UNS64*>(t.puwData) = t.udEnPos;
  t.uwNewPos = 1;
  if (t.uwZyklAkt) {
    t.pfEndatNextFkt = EndatSendPosFirst;
    EndatSendPosFirst();
  } else {
    pfEndatPosTrans = EndatEmpty;
  }
}

void EndatPos() {
  ST_TI_ENDAT& t = TI_Endat;
  t.uwNewPos = 0;
  t.pfEndatNextFkt = EndatPosEnd;
  if (!t.uwZyklAkt) pfEndatPosTrans = EndatSendPosFirst;
}

void EndatSendPosSync() {
  if (TIM4()->CNT < ENDAT_SYNC_WINDOW) EndatSendPosFirst();
}

void EndatStartZyklMode() {
  ST_TI_ENDAT& t = TI_Endat;
  t.uwZyklAkt = 1;
  t.pfEndatNextFkt = EndatSendPosFirst;
  pfEndatPosTrans = EndatSendPosSync;
}

void EndatStopZyklMode() {
  TI_Endat.uwZyklAkt = 0;
  pfEndatPosTrans = EndatEmpty;
}

}  // namespace ctlfw
