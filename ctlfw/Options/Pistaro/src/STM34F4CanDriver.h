// Driver of the first bxCAN controller (CAN1 on PA11/PA12): clock and pins,
// initialisation and bit timing, acceptance filters, transmission into the
// first free mailbox and reception from FIFO 0, all by register and polled.
#pragma once
#include "common/types.h"

namespace ctlfw::wyn {

struct CAN_InitTypeDef {
  UNS16 CAN_Prescaler;  // written unchanged into the prescaler field
  UNS08 CAN_Mode;       // 0 normal, 1 loop back, 2 silent, 3 silent loop back
  UNS08 CAN_SJW;        // fields as in the bit-timing register
  UNS08 CAN_BS1;
  UNS08 CAN_BS2;
  BOOLEAN CAN_TTCM, CAN_ABOM, CAN_AWUM, CAN_NART, CAN_RFLM, CAN_TXFP;
};

constexpr UNS08 CAN_FilterMode_IdMask = 0, CAN_FilterMode_IdList = 1;
constexpr UNS08 CAN_FilterScale_16bit = 0, CAN_FilterScale_32bit = 1;

struct CAN_FilterInitTypeDef {
  UNS16 CAN_FilterIdHigh, CAN_FilterIdLow, CAN_FilterMaskIdHigh, CAN_FilterMaskIdLow;
  UNS16 CAN_FilterFIFOAssignment;
  UNS08 CAN_FilterNumber, CAN_FilterMode, CAN_FilterScale;
  BOOLEAN CAN_FilterActivation;
};

constexpr UNS08 CAN_Id_Standard = 0, CAN_Id_Extended = 4;
constexpr UNS08 CAN_RTR_Data = 0, CAN_RTR_Remote = 2;
constexpr UNS08 CAN_TxStatus_NoMailBox = 4;

struct CanTxMsg {
  UNS32 StdId, ExtId;
  UNS08 IDE, RTR, DLC;
  UNS08 Data[8];
};

struct CanRxMsg {
  UNS32 StdId;
  UNS08 IDE, RTR, DLC, FMI;
  UNS08 Data[8];
};

// Polls of an acknowledge before the driver gives up.
constexpr UNS32 CAN_ACK_POLLS = 0xFFFF;

void InitCanHw();
// Initialisation mode, options, bit timing, back to normal mode; each
// acknowledge waited for at most ulPolls polls. Returns 1 when both came.
UNS08 CAN_InitPolls(const CAN_InitTypeDef* pInit, UNS32 ulPolls);
inline UNS08 CAN_Init(const CAN_InitTypeDef* pInit) { return CAN_InitPolls(pInit, CAN_ACK_POLLS); }
void CAN_FilterInit(const CAN_FilterInitTypeDef* pInit);
// The mailbox used, or CAN_TxStatus_NoMailBox.
UNS08 CAN_Transmit(const CanTxMsg* pMsg);
UNS08 CAN_GetNumberOfPendingMessages();
// 1 when a transmit mailbox is empty.
UNS08 CAN_TxMailboxFree();
void CAN_Receive(CanRxMsg* pMsg);
UNS32 CAN_ErrorStatus();

}  // namespace ctlfw::wyn
