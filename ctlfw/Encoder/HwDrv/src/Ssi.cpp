#include "Encoder/HwDrv/src/Ssi.h"

#include <atomic>
#include <cstring>

#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Diag.h"

namespace ctlfw {

using namespace stm32f4;

ST_SSI stSsi;
ST_ENDAT_RX_DATA stSsiRxData1;
UNS16 uwSsiTx[4];
UNS16 uwSsiRx[4];
UNS16 uwSsiKomstNum;
ST_KOMST_IDLE stSsiIdle;

namespace {

constexpr UNS32 SPI_CR1_SSI = 0x0B2E;  // 16 bits, software select, APB1 / 64, master, clock idle high
constexpr UNS16 FRAME_WORDS = 2;
constexpr UNS16 SSI_DATA_BITS = 27;

UNS16 Parity(UNS64 v) { return static_cast<UNS16>(__builtin_popcountll(v) & 1); }

void SetRx(UNS64 p) {
  stSsiRxData1.uwData4 = static_cast<UNS16>(p >> 32);
  stSsiRxData1.uwData3 = static_cast<UNS16>(p >> 16);
  stSsiRxData1.uwData2 = static_cast<UNS16>(p);
  stSsiRxData1.uwData1 = EN1_Crc;
}

}  // namespace

void SsiInitHw() {
  GPIO_TypeDef* const c = GPIOC();
  // PC10-12 back to SPI3 (another line may have taken them), the clock driver on.
  for (UNS32 pin = 10; pin <= 12; ++pin) {
    Reg32& afr = c->AFR[1];
    afr = (afr & ~(0xFu << (4 * (pin - 8)))) | (6u << (4 * (pin - 8)));
    c->MODER = (c->MODER & ~(3u << (2 * pin))) | (2u << (2 * pin));
  }
  EndatInitHw();
  SPI3()->CR1 = SPI_CR1_SSI;
}

void SsiStartZyklMode() {
  Spi3Release(SPI_CR1_SSI);
  pfEndatPosTrans = SsiSendClk;
}

void SsiAwgInit(EncBaseData_t* e) {
  pfEndatPosTrans = EndatEmpty;
  pfEndatDataTrans = EndatEmpty;
  pstEndatRxData = &stSsiRxData1;
  stEncoderMon.uwDev = AWG_TYP_SSI;
  uwEncoderDrivers |= static_cast<UNS16>(1u << AWG_TYP_SSI);
  SsiInitHw();
  e->uwTyp = GEBERTYP_SINGLE;
  e->uwUU = 1;
  e->ulMpU = 0x100000;
  e->ulMpU_Enc = e->ulMpU;
  e->ulPpU = 10240;
  e->udMaxPos = 0x100000;
  e->udMask = (1ull << SSI_DATA_BITS) - 1;
  e->slOffsetGDB = 0;
  e->uwEpromSize = 0;
  e->uwError = 0;
  for (UNS16& w : e->uwSNr) w = 0;
  stSsi = {};
  stSsi.udMask = (1ull << SSI_DATA_BITS) - 1;
  stSsi.uwDataBits = 28;
  stSsi.uwDataShift = 3;
  stSsi.uwBitShift = 3;
  stSsi.uwBitMask = 7;
  stSsi.uwPosShift = 0;
  AntwInit(e);
  SsiStartZyklMode();
}

void SsiSendClk() {
  ST_SSI& s = stSsi;
  // The previous frame's checks: even parity over the 27 bits, S1, S2.
  if (Parity(s.udRxPosData) != 0) {
    SetStatusBits(stHwCheck.uwErrorHW, SSI_ERR_PARITY);
    s.uwS0BIT = 1;
  }
  if (s.uwSecialBits & 0x2) s.uwS1BIT = 1;
  if (s.uwSecialBits & 0x4) {
    SetStatusBits(stHwCheck.uwErrorHW, SSI_ERR_S2);
    s.uwS2BIT = 1;
  }
  // The position extrapolated by half of the last step.
  const SGN64 step = static_cast<SGN64>(s.udEnPos - s.udEnPosAlt);
  const UNS64 p = s.udEnPos + static_cast<UNS64>((step << s.uwPosShift) >> (s.uwPosShift + 1));
  SetRx(p);
  uwSsiTx[0] = 0x1111;
  uwSsiTx[1] = 0x3333;
  uwSsiRx[0] = uwSsiRx[1] = 0;
  Spi3Arm(uwSsiRx, uwSsiTx, FRAME_WORDS, ENDAT_ARM_POS, SPI_CR1_SSI);
  pfEndatPosTrans = SsiGetPos;
}

void SsiGetPos() {
  ST_SSI& s = stSsi;
  Spi3Release(SPI_CR1_SSI);
  const UNS32 raw = ((static_cast<UNS32>(uwSsiRx[0]) << 16) | uwSsiRx[1]) & 0x7FFFFFFFu;
  s.udRxPosData = (raw >> s.uwDataShift) & s.udMask;
  s.uwSecialBits = static_cast<UNS16>(s.udRxPosData & s.uwBitMask);
  s.udEnPosAlt = s.udEnPos;
  s.udEnPos = s.udRxPosData >> s.uwBitShift;
  SetRx(s.udEnPos);
  if (s.uwCmdPos == 1) {
    s.udEnPosSave = s.udEnPos;
    s.uwCmdPos = 0;
  }
  pfEndatPosTrans = SsiSendClk;
}

namespace {

// A pass over the slot whose turn it is, with a job.
[[gnu::noinline]] void SsiServe() {
  ENC_KOMST& k = stSsiKomst[uwSsiKomstNum];
  ST_SSI& s = stSsi;
  switch (k.ub_auft) {
    case AWG_POS:
      if (s.uwCase == 0) {
        s.uwCmdPos = 1;
        s.uwCase = 1;
        return;
      }
      if (s.uwCmdPos != 0) return;
      {
        const UNS32 v = static_cast<UNS32>(s.udEnPosSave);
        std::memcpy(k.puw_blkadr, &v, sizeof v);
      }
      k.ub_hscode = HS_DONE;
      break;
    case AWG_INIT:
      SsiAwgInit(&stEncBaseData_X131);
      k.ub_hscode = HS_DONE;
      break;
    case AWG_RD_NPV:
    case AWG_RD_BLK:
    case AWG_WR_BLK:
    case AWG_RESET:
    case AWG_RD_NPV_W: k.ub_hscode = HS_DONE; break;
    default:
      // The position offset (jobs 5, 16) cannot be set on this encoder, nor anything else.
      k.ub_ercode = static_cast<UNS08>(AWG_ERR_DEFAULT);
      k.ub_hscode = HS_ERROR;
      break;
  }
  s.uwCase = 0;
  uwSsiKomstNum = NextKomst(uwSsiKomstNum, KOMST_SLOTS);
}

// The pass over the slot whose turn it is, once a job has been posted.
[[gnu::noinline]] void SsiLook() {
  uwSsiKomstNum = KomstTurn(uwSsiKomstNum, stSsiIdle, KOMST_SLOTS);
  if (stSsiKomst[uwSsiKomstNum].ub_hscode == HS_POSTED) {
    SsiServe();
  } else {
    stSsi.uwCase = 0;
    uwSsiKomstNum = NextKomst(uwSsiKomstNum, KOMST_SLOTS);
  }
  // Set before the look: a job posted during it clears the flag again.
  stSsiIdle.ubIdle = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (stSsi.uwCase != 0 || AnyKomstPosted(stSsiKomst, KOMST_SLOTS)) stSsiIdle.ubIdle = 0;
}

}  // namespace

// One slot per background pass; an idle slot only moves the turn on.
bool SsiInterface() {
  if (stSsiIdle.ubIdle != 0) {
    ++stSsiIdle.udPasses;
    return false;
  }
  SsiLook();
  return true;
}

void SsiIdlePasses(UNS64 n) { stSsiIdle.udPasses += n; }

}  // namespace ctlfw
