// Hiperface line level: the half-duplex RS-485 channel on USART3 with DMA
// (transmit enable PD14, the encoder's 8 V on PD13), the frame with its XOR
// checksum and one transaction of command and answer, paced by the 500 us
// tick with at least 10 ms between frames.
#pragma once
#include "common/types.h"
#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

constexpr UNS08 SINCOS_BASIS_ADR = 0x40;
constexpr UNS08 SINCOS_BEFEHL_READ_POS = 0x42, SINCOS_BEFEHL_SET_POS = 0x43, SINCOS_BEFEHL_READ_BLK = 0x4A,
                SINCOS_BEFEHL_WRITE_BLK = 0x4B, SINCOS_BEFEHL_READ_STAT = 0x4C, SINCOS_BEFEHL_CREATE = 0x4D,
                SINCOS_BEFEHL_READ_SPACE = 0x4E, SINCOS_BEFEHL_READ_ERR = 0x50, SINCOS_BEFEHL_READ_TYP = 0x52,
                SINCOS_BEFEHL_RESET = 0x53, SINCOS_BEFEHL_READ_SRN = 0x56;
// Error codes of a transaction.
constexpr UNS16 SINCOS_ERR_TOUT = 1, SINCOS_ERR_CHECK = 2, SINCOS_ERR_ECHO = 3, SINCOS_ERR_CHECK_STAT = 5;
// The transaction's waits in 500 us ticks: the pause between frames (more
// than 20), the answer's latency (more than 3) and the time-out of the
// answer (1000).
constexpr UNS16 SINCOS_PAUSE_TICKS = 20, SINCOS_ANSWER_WAIT_TICKS = 3, SINCOS_TOUT_TICKS = 1000;
// The delivery value of the encoders' access code.
constexpr UNS08 SINCOS_ZUGRIFFSCODE = 0x55;
// The access code sent with the position setting and the data-field
// commands: a setting, the delivery value unless it is changed.
extern UNS08 ubSincosZugriffscode;

constexpr UNS16 SINCOS_BUF_BYTES = 140;
struct SINCOS_DATBUF {
  UNS16 uwLen;
  UNS08 ubData[SINCOS_BUF_BYTES];
};
extern SINCOS_DATBUF st_SendBuf;
extern SINCOS_DATBUF st_EmpfBuf;

struct SINCOS_DAT {
  void* pv_wert;
  UNS16 uw_Zustand;     // step of the line transaction
  UNS16 uw_AktAdresse;  // 0x40
  UNS16 uw_AktBefehl;   // command in progress
  UNS16 uw_timeout;     // tick of uw_tktzlr05
  UNS08 ub_data[40];    // answer data
  UNS16 uw_stat;        // 1 when the encoder holds the drive data block
  UNS16 uw_SNrSize;
  UNS16 uwError;
};
extern SINCOS_DAT stSincos;

struct SINCOS_CMD {
  UNS16 uw_cmd;
  const UNS08* pub_cmd_data_o;  // parameter bytes
  UNS08* pub_cmd_data_i;        // answer bytes
  UNS08* pub_data_io;           // data sent or received
  UNS16 uw_size_o, uw_size_i;
};
extern SINCOS_CMD st_s_cmd;

struct HifaceDrvItem {
  stm32f4::USART_TypeDef* Usart;
  stm32f4::DMA_Stream_TypeDef* DmaStrRx;
  stm32f4::DMA_Stream_TypeDef* DmaStrTx;
  UNS08* pucDatenPtr;
  UNS16 uwBearbeitetePakete;  // frames answered
};
extern HifaceDrvItem HifaceDrv;

void PreInitHifaceDrv(stm32f4::USART_TypeDef* Usart, stm32f4::DMA_Stream_TypeDef* DmaStreamRx,
                      stm32f4::DMA_Stream_TypeDef* DmaStreamTx);
// The line at each initialisation: EnDat pins released, PD8/PD9 to USART3,
// PD14 transmit enable, 9600 baud 8E1 with DMA, the 8 V supply on.
void AwgInitHiperface();
// Builds the frame of pst_cmd in st_SendBuf and the expected answer length.
void SincosSendBefehlsDaten(const SINCOS_CMD* pst_cmd);
// One transaction: 1 busy, 0 done, 2 error (stSincos.uwError).
UNS16 SincosRdWrDriver();
// The answer of the last transaction into the command's buffers.
void AntwortDaten();
UNS08 SincosGetChecks(const UNS08* pbStart, UNS16 Anzahl);
// Parameter bytes sent and answer bytes received before the data, by command.
UNS16 SincosParamBytes(UNS16 uwCmd);
UNS16 SincosAnswerBytes(UNS16 uwCmd);

}  // namespace ctlfw
