/*
 * Carries out one command and answer with the encoder on a half-duplex serial line, without
 * blocking. After the line is set up, a command is first built into the send buffer, then the
 * state machine is called repeatedly until it returns 0 or 2. The builder takes its command by
 * pointer, but the answer is unpacked according to st_s_cmd, so both must describe the same
 * command and its buffers must stay valid until the transaction ends. The step, the error code and
 * the awaited length are shared, so only one transaction can run at a time.
 */
#include "Encoder/HwDrv/src/HiperfaceDrv.h"

#include <cstring>

#include "Target/Stm32xxxx/src/TimeAction.h"

namespace ctlfw {

using namespace stm32f4;

SINCOS_DATBUF st_SendBuf;
SINCOS_DATBUF st_EmpfBuf;
SINCOS_DAT stSincos;
UNS08 ubSincosZugriffscode = SINCOS_ZUGRIFFSCODE;
SINCOS_CMD st_s_cmd;
HifaceDrvItem HifaceDrv;

namespace {

// The divider is 0x111 + 7/16 = 273.4375, and 42 MHz / (16 * 273.4375) = 9600.
constexpr UNS32 HIFACE_BAUD = 0x1117;  // 9600 baud from 42 MHz
constexpr UNS32 PD_TX = 8, PD_RX = 9, PD_TX_ENABLE = 14, PD_SUPPLY = 13, PD_CLOCK_DRIVER = 15;
constexpr UNS32 AF_USART3 = 7;
// The flags of DMA1 streams 1 (receive) and 3 (transmit) in LIFCR.
constexpr UNS32 LIFCR_STREAM1 = 0x3Du << 6, LIFCR_STREAM3 = 0x3Du << 22;
// Set with each built frame and used as the receive DMA count; for the serial number it is only an
// upper limit.
UNS16 uwExpected = 0;  // answer length awaited

// The cast keeps the difference right when the tick counter wraps: since 65530, now 4 gives 10.
UNS16 Elapsed(UNS16 since) { return static_cast<UNS16>(uw_tktzlr05 - since); }

void StreamOff(DMA_Stream_TypeDef* s) {
  if (s != nullptr) s->CR &= ~DMA_SxCR_EN;
}
void StreamOn(DMA_Stream_TypeDef* s, UNS32 flags, UNS08* mem, UNS16 n) {
  StreamOff(s);
  // Ones clear flags and zeros leave them, so the other streams are untouched. Flags left from the
  // last transfer would keep the stream from starting again.
  DMA1()->LIFCR = flags;
  s->M0AR = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(mem));
  s->NDTR = n;
  s->CR |= DMA_SxCR_EN;
}
void TxEnable(bool on) { GPIOD()->BSRR = on ? (1u << PD_TX_ENABLE) : (1u << (PD_TX_ENABLE + 16)); }
void Mode(GPIO_TypeDef* g, UNS32 pin, UNS32 mode) { g->MODER = (g->MODER & ~(3u << (2 * pin))) | (mode << (2 * pin)); }
void Af(GPIO_TypeDef* g, UNS32 pin, UNS32 af) {
  Reg32& r = g->AFR[pin / 8];
  r = (r & ~(0xFu << (4 * (pin % 8)))) | (af << (4 * (pin % 8)));
}

// The answer of uwLen bytes checked: 0 done, 2 error.
UNS16 Check(UNS16 uwLen) {
  SINCOS_DAT& d = stSincos;
  StreamOff(HifaceDrv.DmaStrRx);
  d.uw_Zustand = 0;
  st_EmpfBuf.uwLen = uwLen;
  const UNS08* b = st_EmpfBuf.ubData;
  if (uwLen < 3 || SincosGetChecks(b, static_cast<UNS16>(uwLen - 1)) != b[uwLen - 1]) {
    // An answer to the error-read command gets its own code when its checksum fails.
    d.uwError = (b[1] & 0x7F) == SINCOS_BEFEHL_READ_ERR ? SINCOS_ERR_CHECK_STAT : SINCOS_ERR_CHECK;
    return 2;
  }
  // Runs before the error bit is tested, so the caller's buffers are filled even when
  // SINCOS_ERR_ECHO follows.
  AntwortDaten();
  if (b[1] & 0x80) {
    d.uwError = SINCOS_ERR_ECHO;
    return 2;
  }
  d.uwError = 0;
  ++HifaceDrv.uwBearbeitetePakete;
  return 0;
}

// The serial number's end: a '.' with another three bytes later, and seven
// bytes from it on. 0 while not yet there.
UNS16 SerialEnd(UNS16 uwGot) {
  const UNS08* b = st_EmpfBuf.ubData;
  // The search starts behind address and command. With dots at 10 and 13 the frame ends at 17
  // bytes, the last being the checksum; until 17 have arrived the result is 0.
  for (UNS16 p = 2; p + 3 < uwGot; ++p)
    if (b[p] == '.' && b[p + 3] == '.') return p + 7 <= uwGot ? static_cast<UNS16>(p + 7) : UNS16(0);
  return 0;
}

}  // namespace

UNS16 SincosParamBytes(UNS16 c) {
  switch (c) {
    case SINCOS_BEFEHL_SET_POS: return 5;
    case SINCOS_BEFEHL_READ_BLK:
    case SINCOS_BEFEHL_WRITE_BLK: return 4;
    case SINCOS_BEFEHL_READ_STAT: return 1;
    case SINCOS_BEFEHL_CREATE: return 3;
    default: return 0;
  }
}

UNS16 SincosAnswerBytes(UNS16 c) {
  switch (c) {
    case SINCOS_BEFEHL_READ_POS:
    case SINCOS_BEFEHL_READ_TYP: return 4;
    case SINCOS_BEFEHL_READ_BLK:
    case SINCOS_BEFEHL_WRITE_BLK: return 3;
    case SINCOS_BEFEHL_READ_STAT:
    case SINCOS_BEFEHL_CREATE:
    case SINCOS_BEFEHL_READ_SPACE: return 2;
    case SINCOS_BEFEHL_READ_ERR: return 1;
    default: return 0;
  }
}

UNS08 SincosGetChecks(const UNS08* p, UNS16 n) {
  UNS08 x = 0;
  for (UNS16 i = 0; i < n; ++i) x ^= p[i];
  return x;
}

void AwgInitHiperface() {
  GPIO_TypeDef* const c = GPIOC();
  GPIO_TypeDef* const d = GPIOD();
  // The EnDat line released: clock driver off, its SPI pins inputs.
  d->BSRR = 1u << (PD_CLOCK_DRIVER + 16);
  for (UNS32 pin = 10; pin <= 12; ++pin) Mode(c, pin, 0);
  // The level is set before the pin becomes an output, so the transmitter does not switch on
  // briefly.
  TxEnable(false);
  Mode(d, PD_TX_ENABLE, 1);
  Af(d, PD_TX, AF_USART3);
  Af(d, PD_RX, AF_USART3);
  Mode(d, PD_TX, 2);
  Mode(d, PD_RX, 2);
  USART_TypeDef* const u = HifaceDrv.Usart;
  StreamOff(HifaceDrv.DmaStrRx);
  StreamOff(HifaceDrv.DmaStrTx);
  u->CR1 = 0;
  u->CR2 = 0;
  u->CR3 = 0;
  u->BRR = HIFACE_BAUD;
  // With parity on, the 9-bit word is 8 data bits plus even parity. The receiver stays off here;
  // the state machine enables it after sending.
  u->CR1 = USART_CR1_UE | USART_CR1_M | USART_CR1_PCE | USART_CR1_TE;
  u->CR3 = USART_CR3_DMAR | USART_CR3_DMAT;
  d->BSRR = 1u << PD_SUPPLY;
  stSincos.uw_Zustand = 0;
}

void SincosSendBefehlsDaten(const SINCOS_CMD* c) {
  std::memset(&st_SendBuf, 0, sizeof st_SendBuf);
  std::memset(&st_EmpfBuf, 0, sizeof st_EmpfBuf);
  UNS08* b = st_SendBuf.ubData;
  UNS16 n = 0;
  b[n++] = static_cast<UNS08>(stSincos.uw_AktAdresse);
  b[n++] = static_cast<UNS08>(c->uw_cmd);
  const UNS16 p = SincosParamBytes(c->uw_cmd);
  for (UNS16 i = 0; i < p; ++i) b[n++] = c->pub_cmd_data_o[i];
  const UNS16 o = c->uw_cmd == SINCOS_BEFEHL_WRITE_BLK ? c->uw_size_o : UNS16(0);
  // Leaves uwLen at 0, which the state machine reports as SINCOS_ERR_TOUT. A block write has 6
  // bytes before its data, so 133 data bytes just fit.
  if (n + o + 1 > SINCOS_BUF_BYTES) return;
  for (UNS16 i = 0; i < o; ++i) b[n++] = c->pub_data_io[i];
  b[n] = SincosGetChecks(b, n);
  st_SendBuf.uwLen = static_cast<UNS16>(n + 1);
  const UNS16 in = c->uw_cmd == SINCOS_BEFEHL_READ_BLK ? c->uw_size_i : UNS16(0);
  // The 3 are address, command and checksum: a position answer has 4 + 3 = 7 bytes.
  uwExpected = static_cast<UNS16>(SincosAnswerBytes(c->uw_cmd) + in + 3);
  if (c->uw_cmd == SINCOS_BEFEHL_READ_SRN) uwExpected = static_cast<UNS16>(stSincos.uw_SNrSize + 3);
  // Keeps the receive DMA inside st_EmpfBuf.
  if (uwExpected > SINCOS_BUF_BYTES) uwExpected = SINCOS_BUF_BYTES;
  stSincos.uw_AktBefehl = c->uw_cmd;
}

UNS16 SincosRdWrDriver() {
  SINCOS_DAT& d = stSincos;
  USART_TypeDef* const u = HifaceDrv.Usart;
  switch (d.uw_Zustand) {
    case 0:
      d.uw_timeout = uw_tktzlr05;
      d.uw_Zustand = 1;
      return 1;
    case 1:
      if (Elapsed(d.uw_timeout) <= SINCOS_PAUSE_TICKS || !(u->SR & USART_SR_TC)) return 1;
      if (st_SendBuf.uwLen == 0) {
        d.uwError = SINCOS_ERR_TOUT;
        d.uw_Zustand = 0;
        return 2;
      }
      d.uw_Zustand = 2;
      [[fallthrough]];
    case 2:
      // Keeps the frame being sent out of the answer.
      u->CR1 &= ~USART_CR1_RE;
      TxEnable(true);
      // Cleared before the DMA starts, or step 3 could take the previous frame's completion for
      // this one.
      u->SR = ~USART_SR_TC;
      StreamOn(HifaceDrv.DmaStrTx, LIFCR_STREAM3, st_SendBuf.ubData, st_SendBuf.uwLen);
      d.uw_Zustand = 3;
      return 1;
    case 3:
      // A DMA count of 0 only means the last byte reached the USART; releasing the line before TC
      // would cut it off.
      if (HifaceDrv.DmaStrTx->NDTR != 0 || !(u->SR & USART_SR_TC)) return 1;
      TxEnable(false);
      // A stale character dropped: the status read, then the data read (each
      // taken as a value, so that it is an access wherever the register is).
      static_cast<void>(static_cast<UNS32>(u->SR));
      static_cast<void>(static_cast<UNS32>(u->DR));
      u->CR1 |= USART_CR1_RE;
      StreamOn(HifaceDrv.DmaStrRx, LIFCR_STREAM1, st_EmpfBuf.ubData, uwExpected);
      d.uw_timeout = uw_tktzlr05;
      d.uw_Zustand = d.uw_AktBefehl == SINCOS_BEFEHL_READ_SRN ? 40 : 4;
      return 1;
    case 4:
      if (Elapsed(d.uw_timeout) <= SINCOS_ANSWER_WAIT_TICKS) return 1;
      d.uw_Zustand = 5;
      [[fallthrough]];
    case 5:
      if (HifaceDrv.DmaStrRx->NDTR == 0) return Check(uwExpected);
      break;
    case 40: {
      // The DMA counts down, so the difference is the number of bytes received so far.
      const UNS16 got = static_cast<UNS16>(uwExpected - HifaceDrv.DmaStrRx->NDTR);
      const UNS16 n = SerialEnd(got);
      if (n != 0) return Check(n);
      break;
    }
    default: d.uw_Zustand = 0; return 2;
  }
  // Shared by steps 5 and 40, and counted from the moment the receiver was switched on.
  if (Elapsed(d.uw_timeout) < SINCOS_TOUT_TICKS) return 1;
  StreamOff(HifaceDrv.DmaStrRx);
  d.uwError = SINCOS_ERR_TOUT;
  d.uw_Zustand = 0;
  return 2;
}

void AntwortDaten() {
  const SINCOS_CMD& c = st_s_cmd;
  const UNS08* b = st_EmpfBuf.ubData + 2;
  const UNS16 len = st_EmpfBuf.uwLen;
  if (c.uw_cmd == SINCOS_BEFEHL_READ_POS) {
    // The position arrives high byte first; pv_wert must have room for 4 bytes.
    const UNS32 p =
        (static_cast<UNS32>(b[0]) << 24) | (static_cast<UNS32>(b[1]) << 16) | (static_cast<UNS32>(b[2]) << 8) | b[3];
    if (stSincos.pv_wert != nullptr) std::memcpy(stSincos.pv_wert, &p, sizeof p);
    return;
  }
  if (c.uw_cmd == SINCOS_BEFEHL_READ_SRN) {
    const UNS16 n = static_cast<UNS16>(len - 3);
    // At most 40 bytes are copied, however long the serial number is.
    if (c.pub_cmd_data_i != nullptr) std::memcpy(c.pub_cmd_data_i, b, n < sizeof stSincos.ub_data ? n : 40);
    return;
  }
  const UNS16 a = SincosAnswerBytes(c.uw_cmd);
  if (c.pub_cmd_data_i != nullptr) std::memcpy(c.pub_cmd_data_i, b, a);
  // The block's data follow the 3 fixed answer bytes, which went to pub_cmd_data_i.
  if (c.uw_cmd == SINCOS_BEFEHL_READ_BLK && c.pub_data_io != nullptr) std::memcpy(c.pub_data_io, b + a, c.uw_size_i);
}

}  // namespace ctlfw
