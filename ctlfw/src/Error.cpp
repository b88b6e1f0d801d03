#include "src/Error.h"

#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/core.h"

namespace ctlfw {

ErrFifoItem ErrorFifo;

void ErrorInit() {
  ErrorFifo.uwWrCnt = 0;
  ErrorFifo.uwRdCnt = 0;
}

void WriteErrorFifo(UNS16 Modul, UNS16 Code, UNS16 Klasse, SGN32 Info, SGN32 I2, SGN32 I3) {
  ChkEncErr(Modul, Code);
  // The entry is taken and filled with interrupts masked: a faster slice can
  // neither take the same one nor, reading the FIFO out, find it counted
  // but not yet filled.
  const UNS32 ulBit = (Klasse & (WARNING_AW_MODUL | WARNING_AZ_MODUL)) ? Q_WARN : Q_ERROR;
  const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
  if (ErrorFifo.uwWrCnt >= ERR_FIFO_LEN) {
    // A full FIFO drops the entry but not the reaction: sysfw still sees
    // that an error (or warning) is waiting and stops the drive.
    stm32f4::RestoreIrq(primask);
    SetStatusBits(RT_Stat.ulState, ulBit);
    return;
  }
  ErrFifoElemItem& e = ErrorFifo.List[ErrorFifo.uwWrCnt];
  e.uwModul = Modul;
  e.uwClass = Klasse;
  e.slCode = Code;
  e.slInfo1 = Info;
  e.slInfo2 = I2;
  e.slInfo3 = I3;
  e.ulZeit = 0;
  ++ErrorFifo.uwWrCnt;
  stm32f4::RestoreIrq(primask);
  SetStatusBits(RT_Stat.ulState, ulBit);
}

void ReadError() {
  const UNS16 n = static_cast<UNS16>(ErrorFifo.uwWrCnt - ErrorFifo.uwRdCnt);
  CMD_Stat.uwCmd = READ_ERR;
  CMD_Stat.uwPara = n;
  if (n > 0) {
    const ErrFifoElemItem& e = ErrorFifo.List[ErrorFifo.uwRdCnt];
    CMD_Stat.unPara.uwData[0] = e.uwModul;
    CMD_Stat.unPara.uwData[1] = e.uwClass;
    CMD_Stat.unPara.ulData[1] = static_cast<UNS32>(e.slCode);
    CMD_Stat.unPara.ulData[2] = static_cast<UNS32>(e.slInfo1);
    CMD_Stat.unPara.ulData[3] = static_cast<UNS32>(e.slInfo2);
    CMD_Stat.unPara.ulData[4] = static_cast<UNS32>(e.slInfo3);
    CMD_Stat.unPara.ulData[5] = e.ulZeit;
    ++ErrorFifo.uwRdCnt;
  }
  CMD_Stat.uwCmd = 0x8000 | READ_ERR;
}

}  // namespace ctlfw
