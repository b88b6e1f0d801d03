// Encoder memory command interface. The chart takes the first waiting
// command of the channels 1 to 5, runs it and leaves done or failed in the
// channel until its owner clears it.
#include "StateCharts/src/EncCmdInterface.h"

#include <atomic>

#include "StateCharts/src/EncMemGetEncoderData.h"

namespace ctlfw {

UNS16 uwCmdChannel[ENC_CMD_CHANNELS];
UNS16 uwCmdChannelNum;

namespace {

UNS16 uwChNr;
UNS16 uwCmd;
// Set with every command written into a channel and cleared when the wait
// looks at the channels: while no command came, the wait looks at none.
bool boCmdWritten;

bool Waiting(UNS16 v) { return v != ENC_CH_FREE && v != ENC_CH_ALLOC && v > ENC_CH_FAILED; }

void CmdWait();
void (*pfState)() = CmdWait;

void CmdError() {
  uwCmdChannel[uwChNr] = ENC_CH_FAILED;
  uwCmd = 0;
  pfState = CmdWait;
}

void CmdEnd() {
  uwCmdChannel[uwChNr] = ENC_CH_DONE;
  uwCmd = 0;
  pfState = CmdWait;
}

void CmdReady() { pfState = uwCmd == ENC_MEM_CMD_ERR ? CmdError : CmdEnd; }

// Steps the read chart with the command word until it has its end.
void CmdGetEncoderData() {
  EncMemGetEncoderDataDoStep(&uwCmd);
  if (uwCmd != ENC_MEM_CMD_RUN && uwCmd != ENC_CMD_GET_DATA) pfState = CmdReady;
}

// Command 22 reads both data blocks; the motor and user block reads and
// writes of their own end failed in this build.
void CmdStart() { pfState = uwCmd == ENC_CMD_GET_DATA ? CmdGetEncoderData : CmdError; }

void CmdWait() {
  if (!boCmdWritten) return;
  // Cleared before the look: a command written during it marks it again.
  boCmdWritten = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (UNS16 ch = 1; ch < ENC_CMD_CHANNELS; ch++) {
    if (!Waiting(uwCmdChannel[ch])) continue;
    uwChNr = ch;
    uwCmd = uwCmdChannel[ch];
    uwCmdChannel[ch] = ENC_CH_RUN;
    pfState = CmdStart;
    boCmdWritten = true;  // the others are looked at again next time
    return;
  }
}

}  // namespace

void ResetCmdChannals() {
  for (UNS16& c : uwCmdChannel) c = ENC_CH_FREE;
  uwCmdChannelNum = 0;
  uwCmd = 0;
  pfState = CmdWait;
  EncMemGetEncoderDataReset();
}

UNS16 GetCmdChannel() {
  for (UNS16 ch = 1; ch < ENC_CMD_CHANNELS; ch++) {
    if (uwCmdChannel[ch] != ENC_CH_FREE) continue;
    uwCmdChannel[ch] = ENC_CH_ALLOC;
    uwCmdChannelNum++;
    return ch;
  }
  return 0;
}

UNS16 SetCmd(UNS16 uwCh, UNS16 uwcmd) {
  if (uwCh == 0 || uwCh >= ENC_CMD_CHANNELS || uwCmdChannel[uwCh] != ENC_CH_ALLOC) return 1;
  uwCmdChannel[uwCh] = uwcmd;
  boCmdWritten = true;
  return 0;
}

UNS16 GetCmdStatus(UNS16 uwCh) { return uwCh < ENC_CMD_CHANNELS ? uwCmdChannel[uwCh] : ENC_CH_FREE; }

void ClrCmd(UNS16 uwCh) {
  if (uwCh == 0 || uwCh >= ENC_CMD_CHANNELS) return;
  if (uwCmdChannel[uwCh] != ENC_CH_FREE && uwCmdChannelNum > 0) uwCmdChannelNum--;
  uwCmdChannel[uwCh] = ENC_CH_FREE;
}

bool EncCmdInterfaceDoStep() {
  if (pfState == CmdWait && !boCmdWritten) return false;
  pfState();
  return true;
}

}  // namespace ctlfw
