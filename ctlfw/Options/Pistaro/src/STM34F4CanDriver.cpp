/*
 * Drives CAN1 by direct register access, from pins and clocks to single frames. InitCanHw comes
 * first because the registers need their clocks; CAN_InitPolls then sets mode and bit timing, and
 * CAN_FilterInit decides which frames are accepted. After that frames move by polling:
 * CAN_Transmit returns a mailbox number or the no-mailbox code without waiting, and the pending
 * count tells when CAN_Receive may fetch a frame from FIFO 0.
 */
#include "Options/Pistaro/src/STM34F4CanDriver.h"

#include <initializer_list>

#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"

namespace ctlfw::wyn {

using namespace stm32f4;

namespace {
constexpr UNS32 AF_CAN1 = 9, MODE_AF = 2, SPEED_HIGH = 3;
constexpr UNS08 CAN_PIN_RX = 11, CAN_PIN_TX = 12;

// Waits until (MSR & mask) == want, at most ulPolls reads.
UNS08 WaitMsr(UNS32 mask, UNS32 want, UNS32 ulPolls) {
  for (UNS32 i = 0; i < ulPolls; ++i) {
    if ((CAN1()->MSR & mask) == want) return 1;
    Platform_WaitHook();
  }
  // One more read after the last hook, so a change during that wait still counts.
  return (CAN1()->MSR & mask) == want ? 1 : 0;
}
}  // namespace

void InitCanHw() {
  // Clocks first: register writes to an unclocked peripheral have no effect.
  RCC()->AHB1ENR |= RCC_AHB1ENR_GPIOAEN;
  RCC()->APB1ENR |= RCC_APB1ENR_CAN1EN;
  GPIO_TypeDef* a = GPIOA();
  for (UNS08 pin : {CAN_PIN_RX, CAN_PIN_TX}) {
    a->MODER = (a->MODER & ~(3u << (2 * pin))) | (MODE_AF << (2 * pin));
    a->OSPEEDR = (a->OSPEEDR & ~(3u << (2 * pin))) | (SPEED_HIGH << (2 * pin));
    // AFR[1] holds pins 8 to 15 with four bits each, so pin 11 shifts by 12 and pin 12 by 16.
    const UNS32 s = 4u * (pin - 8u);
    a->AFR[1] = (a->AFR[1] & ~(0xFu << s)) | (AF_CAN1 << s);
  }
}

UNS08 CAN_InitPolls(const CAN_InitTypeDef* p, UNS32 ulPolls) {
  CAN_TypeDef* c = CAN1();
  c->MCR = (c->MCR & ~CAN_MCR_SLEEP) | CAN_MCR_INRQ;
  // Bit timing can only be written in initialisation mode, hence the wait for INAK. A timeout is
  // remembered in ok, but the setup continues.
  UNS08 ok = WaitMsr(CAN_MSR_INAK | CAN_MSR_SLAK, CAN_MSR_INAK, ulPolls);
  // INRQ stays set in this copy, so writing it back does not leave initialisation mode.
  UNS32 mcr = c->MCR & ~(CAN_MCR_TTCM | CAN_MCR_ABOM | CAN_MCR_AWUM | CAN_MCR_NART | CAN_MCR_RFLM | CAN_MCR_TXFP);
  if (p->CAN_TTCM) mcr |= CAN_MCR_TTCM;
  if (p->CAN_ABOM) mcr |= CAN_MCR_ABOM;
  if (p->CAN_AWUM) mcr |= CAN_MCR_AWUM;
  if (p->CAN_NART) mcr |= CAN_MCR_NART;
  if (p->CAN_RFLM) mcr |= CAN_MCR_RFLM;
  if (p->CAN_TXFP) mcr |= CAN_MCR_TXFP;
  c->MCR = mcr;
  // The fields go in unchanged, so the caller passes register codes, not counts.
  c->BTR = (UNS32(p->CAN_Mode) << 30) | (UNS32(p->CAN_SJW) << 24) | (UNS32(p->CAN_BS1) << 16) |
           (UNS32(p->CAN_BS2) << 20) | UNS32(p->CAN_Prescaler);
  c->MCR = c->MCR & ~CAN_MCR_INRQ;
  // INAK clears only once the controller has seen the bus idle, so a disturbed bus can also end in
  // 0.
  ok = static_cast<UNS08>(ok & WaitMsr(CAN_MSR_INAK, 0, ulPolls));
  return ok;
}

void CAN_FilterInit(const CAN_FilterInitTypeDef* p) {
  CAN_TypeDef* c = CAN1();
  const UNS32 bit = 1u << p->CAN_FilterNumber;
  // FINIT opens the filter registers and halts reception until it is cleared at the end.
  c->FMR |= CAN_FMR_FINIT;
  c->FA1R &= ~bit;
  auto& fr = c->sFilterRegister[p->CAN_FilterNumber];
  if (p->CAN_FilterScale == CAN_FilterScale_16bit) {
    c->FS1R &= ~bit;
    // At 16-bit scale each register pairs an identifier with its mask; at 32-bit scale FR1 is the
    // identifier and FR2 the mask.
    fr.FR1 = (UNS32(p->CAN_FilterMaskIdLow) << 16) | p->CAN_FilterIdLow;
    fr.FR2 = (UNS32(p->CAN_FilterMaskIdHigh) << 16) | p->CAN_FilterIdHigh;
  } else {
    c->FS1R |= bit;
    fr.FR1 = (UNS32(p->CAN_FilterIdHigh) << 16) | p->CAN_FilterIdLow;
    fr.FR2 = (UNS32(p->CAN_FilterMaskIdHigh) << 16) | p->CAN_FilterMaskIdLow;
  }
  if (p->CAN_FilterMode == CAN_FilterMode_IdList)
    c->FM1R |= bit;
  else
    c->FM1R &= ~bit;
  // CAN_Receive reads FIFO 0 only, so frames routed to FIFO 1 would not reach it.
  if (p->CAN_FilterFIFOAssignment != 0)
    c->FFA1R |= bit;
  else
    c->FFA1R &= ~bit;
  if (p->CAN_FilterActivation) c->FA1R |= bit;
  c->FMR &= ~CAN_FMR_FINIT;
}

UNS08 CAN_Transmit(const CanTxMsg* m) {
  CAN_TypeDef* c = CAN1();
  const UNS32 tsr = c->TSR;
  UNS08 box = CAN_TxStatus_NoMailBox;
  if (tsr & CAN_TSR_TME0)
    box = 0;
  else if (tsr & CAN_TSR_TME1)
    box = 1;
  else if (tsr & CAN_TSR_TME2)
    box = 2;
  if (box == CAN_TxStatus_NoMailBox) return box;
  auto& mb = c->sTxMailBox[box];
  // IDE and RTR are merged as they are, so they must already hold the register bit values.
  const UNS32 tir = m->IDE == CAN_Id_Standard ? (m->StdId << 21) | m->RTR : (m->ExtId << 3) | m->IDE | m->RTR;
  mb.TIR = tir;
  mb.TDTR = (mb.TDTR & ~0xFu) | (m->DLC & 0xFu);
  // All eight bytes are read whatever the DLC.
  mb.TDLR = UNS32(m->Data[0]) | UNS32(m->Data[1]) << 8 | UNS32(m->Data[2]) << 16 | UNS32(m->Data[3]) << 24;
  mb.TDHR = UNS32(m->Data[4]) | UNS32(m->Data[5]) << 8 | UNS32(m->Data[6]) << 16 | UNS32(m->Data[7]) << 24;
  // The request bit comes last, since it hands the mailbox to the hardware.
  mb.TIR = tir | CAN_TIR_TXRQ;
  return box;
}

UNS08 CAN_TxMailboxFree() { return (CAN1()->TSR & CAN_TSR_TME) != 0 ? 1 : 0; }

UNS08 CAN_GetNumberOfPendingMessages() { return static_cast<UNS08>(CAN1()->RF0R & CAN_RFR_FMP); }

void CAN_Receive(CanRxMsg* m) {
  CAN_TypeDef* c = CAN1();
  auto& f = c->sFIFOMailBox[0];
  const UNS32 rir = f.RIR, rdtr = f.RDTR, lo = f.RDLR, hi = f.RDHR;
  m->IDE = static_cast<UNS08>(rir & CAN_TIR_IDE);
  m->StdId = m->IDE == CAN_Id_Standard ? (rir >> 21) & 0x7FFu : 0;  // extended identifiers are not decoded
  m->RTR = static_cast<UNS08>(rir & CAN_TIR_RTR);
  m->DLC = static_cast<UNS08>(rdtr & 0xFu);
  // The cast drops the time stamp in the upper half.
  m->FMI = static_cast<UNS08>(rdtr >> 8);
  for (UNS08 i = 0; i < 8; ++i) {
    const UNS32 w = i < 4 ? lo : hi;
    // Bytes beyond the length are not on the wire: they read 0.
    m->Data[i] = i < m->DLC ? static_cast<UNS08>(w >> (8 * (i % 4))) : 0;
  }
  // Releases the FIFO entry, so it must follow the reads above. Call this only with a frame
  // pending.
  c->RF0R = CAN_RFR_RFOM;
}

// Raw register, with the bus-off flag and the error counters.
UNS32 CAN_ErrorStatus() { return CAN1()->ESR; }

}  // namespace ctlfw::wyn
