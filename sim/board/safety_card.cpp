/*
 * Plays a safety processor on the SPI link with answers that lag by one transfer. Each exchange
 * sends the block prepared earlier, then decodes the received one and prepares the next answer in
 * m_next. PowerOn must fill m_next first, so that the first transfer already carries a safety
 * telegram.
 */
#include "sim/board/safety_card.h"

#include <cstring>

namespace sim {

void SafetyProcessor::PowerOn() {
  received = {};
  m_next = {};
  m_next.uwControl.uwControl = SPI_BLOCK_FSOE;
  m_next.unStat.stFsoe.usConnId = m_connId;
  ulSafetyState = Q_SAFE_SPI_START;
}

void SafetyProcessor::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  // A transfer of another length leaves miso, the counters and the prepared answer untouched.
  if (n != SPI_BLOCK_BYTES) return;
  UNS16 out[16], in[16];
  std::memcpy(out, &m_next, sizeof out);
  // Frames travel high byte first: 0x1234 goes out as 0x12, 0x34.
  for (int i = 0; i < 16; ++i) {
    miso[2 * i] = std::uint8_t(out[i] >> 8);
    miso[2 * i + 1] = std::uint8_t(out[i]);
    in[i] = UNS16((mosi[2 * i] << 8) | mosi[2 * i + 1]);
  }
  ++transfers;
  ST_SPI_CTRL_BLOCK blk;
  std::memcpy(&blk, in, sizeof blk);
  const UNS16 nr = SpiBlockNr(blk.uwControl.uwControl);
  received[nr] = blk;
  m_next = {};
  if (nr == SPI_BLOCK_ED) {
    ++eventBlocks;
    const UNS32 cmd = blk.unCtrl.stEd.ulData[0];
    // Built afresh for each event block, so an acknowledge bit disappears once its request bit
    // does.
    UNS32 q = Q_SAFE_SPI_START;
    if (cmd & CMD_SAFE_SYS_START) q |= Q_SAFE_SYS_START;
    if (cmd & CMD_SAFE_CLR_ERR) q |= Q_SAFE_CLR_ERR;
    if (cmd & CMD_SAFE_SET_PARA) q |= Q_SAFE_QUIT_PARA;
    if (cmd & CMD_SAFE_SS1_RF) q |= Q_SAFE_SS1_RF;
    ulSafetyState = q;
    m_next.uwControl.uwControl = SpiCtrlWord(SPI_BLOCK_ED, 0, SpiTxField(blk.uwControl.uwControl));
    m_next.unStat.stEd.ulData[0] = q;
  } else if (nr == SPI_BLOCK_CMD) {
    m_next.uwControl.uwControl = SPI_BLOCK_CMD;
    m_next.unStat.stCmd = blk.unCtrl.stCmd;
    // CMD_ERR is masked out of the echoed code.
    m_next.unStat.stCmd.uwCmd = (blk.unCtrl.stCmd.uwCmd & CMD_JOB)
                                    ? UNS16(CMD_JOB | (blk.unCtrl.stCmd.uwCmd & CMD_CODE_MASK & ~CMD_ERR))
                                    : UNS16(0);
  } else {
    m_next.uwControl.uwControl = SPI_BLOCK_FSOE;
    m_next.unStat.stFsoe.usFSoECommand = blk.unCtrl.stFsoe.usFSoECommand;
    m_next.unStat.stFsoe.usConnId = m_connId;
  }
}

}  // namespace sim
