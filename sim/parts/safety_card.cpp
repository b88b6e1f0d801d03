/*
 * Plays a safety processor on a full-duplex link where each transfer sends the answer prepared by
 * the one before. Exchange sends m_next, decodes the incoming block and fills m_next again: event
 * blocks go to StatusBits, or to FlashCommand in flash mode, command blocks go to Command, and
 * other blocks get the safety telegram. Command 22 sets m_flashMode, and the image's end clears
 * it. Flash work has to follow the order driver data, guard word, driver start, image data,
 * programming.
 */
#include "sim/parts/safety_card.h"

#include <cstring>

namespace sim {

namespace {

constexpr std::uint16_t kReadPara = 1, kWritePara = 2, kReadList = 3, kWriteList = 4, kReadMemory = 10, kFlashMode = 22,
                        kWhichParameter = 24;
constexpr std::uint16_t kErrorRecord = 41013, kVersion = 41024;
constexpr std::uint16_t kDriverData = 5, kDriverEnd = 6, kImageData = 10, kDriverStart = 11, kProgram = 12,
                        kImageEnd = 13;
constexpr std::uint16_t kRequest = 0x8000, kError = 0x4000;

std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) { return std::uint32_t(Le16(p)) | (std::uint32_t(Le16(p + 2)) << 16); }

}  // namespace

SafetyProcessor::SafetyProcessor(std::uint16_t connId) : m_connId(connId), m_flash(kFlashWords * 2, 0xFF) { PowerOn(); }

ImageRead SafetyProcessor::Load(const std::string& path, bool factoryNew) {
  return m_kept.Load(path, factoryNew, m_flash, changes);
}

std::string SafetyProcessor::Save(const std::string& path) { return m_kept.Save(path, m_flash, changes); }

// Prepares a telegram in m_next so that the first transfer already has an answer to send. Flash,
// parameters, the finished list and waiting errors are kept; half-done jobs and lists are dropped.
void SafetyProcessor::PowerOn() {
  received = {};
  m_next = {};
  m_next.uwControl.uwControl = SPI_BLOCK_FSOE;
  m_next.unStat.stFsoe.usConnId = m_connId;
  ulSafetyState = Q_SAFE_SPI_START;
  m_flashMode = m_guardOk = m_driverRunning = m_programPending = false;
  m_cmdOpen = false;
  m_echoes = 0;
  m_words.clear();
  m_listIn.clear();
}

std::uint32_t SafetyProcessor::StatusBits(std::uint32_t cmd) {
  std::uint32_t q = ready ? Q_SAFE_SPI_START : 0;
  if ((cmd & CMD_SAFE_SYS_START) && answersSysInit) q |= Q_SAFE_SYS_START;
  if ((cmd & CMD_SAFE_CLR_ERR) && answersErrorReset) q |= Q_SAFE_CLR_ERR;
  // Echoes are recorded even while holdsEcho is off, so switching it on later brings back those
  // given since power-on.
  m_echoes |= q & (Q_SAFE_SYS_START | Q_SAFE_CLR_ERR);
  if (holdsEcho) q |= m_echoes;
  if (cmd & CMD_SAFE_SET_PARA) q |= Q_SAFE_QUIT_PARA;
  if (!errors.empty()) q |= Q_SAFE_ERROR;
  if (warning) q |= Q_SAFE_WARN;
  if (requestOff) q |= Q_SAFE_SS1_RF;
  if (requestParameter != 0) q |= Q_SAFE_CMD_REQ;
  return q;
}

// One command block of the flash driver: the answer word.
std::uint16_t SafetyProcessor::FlashCommand(const std::uint8_t* p) {
  // The low 14 bits are the code. Request 0x8005 is answered 0x0005 when done and 0x4005 on
  // failure; in an answer bit 15 means still busy.
  const std::uint16_t word = Le16(p);
  const std::uint16_t code = word & 0x3FFF;
  ++flashCommands;
  auto fail = [&] {
    ++flashErrors;
    return std::uint16_t(code | kError);
  };
  // Without the request bit nothing is carried out and the code is simply returned.
  if (!(word & kRequest)) return code;
  if (failCommand != 0 && code == failCommand) return fail();
  switch (code) {
    case kDriverData:
      if (m_driverRunning) return fail();
      driverBytes += 26;
      return code;
    // A wrong guard word also withdraws an earlier good one, so the driver cannot be started until
    // the right one arrives.
    case kDriverEnd: m_guardOk = Le32(p + 2) == kGuardWord; return m_guardOk ? code : fail();
    case kDriverStart:
      if (!m_guardOk || driverBytes == 0) return fail();
      m_driverRunning = true;
      return code;
    case kImageData:
      if (!m_driverRunning) return fail();
      // Each block adds 12 words, from payload byte 4 on, until a program command uses them.
      for (int i = 0; i < 12; ++i) m_words.push_back(Le16(p + 4 + 2 * i));
      return code;
    case kProgram: {
      if (!m_driverRunning) return fail();
      // While a programming is pending, the same command only polls and its address and count are
      // not looked at. With programBusyAnswers = 2 the answers are 0x800C three times, the first
      // from the programming itself, then 0x000C.
      if (m_programPending) {
        if (m_busyLeft > 0) {
          --m_busyLeft;
          return std::uint16_t(code | kRequest);
        }
        m_programPending = false;
        return code;
      }
      const std::uint32_t addr = Le32(p + 2), words = Le16(p + 6);
      if (addr < kFlashBase || addr + words > kFlashBase + kFlashWords || words > m_words.size()) return fail();
      for (std::uint32_t i = 0; i < words; ++i) {
        // Word address 0x300010 is byte 0x20. Cells are overwritten, not ANDed, so no erase is
        // needed first.
        const std::uint32_t at = (addr - kFlashBase + i) * 2;
        m_flash[at] = std::uint8_t(m_words[i]);
        m_flash[at + 1] = std::uint8_t(m_words[i] >> 8);
      }
      programmedWords += words;
      ++changes;
      // Collected words beyond the programmed count are dropped too, so the next block starts from
      // an empty buffer.
      m_words.clear();
      m_programPending = true;
      m_busyLeft = programBusyAnswers;
      return std::uint16_t(code | kRequest);
    }
    case kImageEnd:
      // The processor leaves its driver and starts its program again.
      ++imagesEnded;
      m_flashMode = m_guardOk = m_driverRunning = false;
      // With the count at zero, the next driver start needs fresh driver data as well as a new
      // guard word.
      driverBytes = 0;
      return code;
    default: return fail();
  }
}

// A command job, taken once: its answer block.
ST_SPI_CMD_BLK SafetyProcessor::Command(const ST_SPI_CMD_BLK& c) {
  // The answer starts as a copy of the request, so fields that a branch leaves alone go back
  // unchanged.
  ST_SPI_CMD_BLK a = c;
  const UNS16 code = c.uwCmd & CMD_CODE_MASK & ~CMD_ERR;
  a.uwCmd = UNS16(CMD_JOB | code);
  ++commands;
  // Tested before the special numbers, so a refused read of the error record removes nothing from
  // the queue.
  if (code == kReadPara && refusesRead != 0 && c.uwPara == refusesRead) {
    a.uwCmd |= CMD_ERR;
  } else if (code == kReadPara && c.uwPara == kErrorRecord) {
    // The oldest waiting record; uwPara 0 when none is left.
    std::memset(&a.unPara, 0, sizeof a.unPara);
    a.uwPara = errors.empty() ? 0 : 1;
    if (!errors.empty()) {
      const SafetyErrorRecord r = errors.front();
      // Reading consumes the record; once the queue is empty, the next status drops Q_SAFE_ERROR.
      errors.pop_front();
      a.unPara.uwData[0] = r.group;
      a.unPara.uwData[1] = r.errorClass;
      a.unPara.ulData[1] = r.code;
      a.unPara.ulData[2] = r.info1;
      a.unPara.ulData[3] = r.info2;
      a.unPara.ulData[4] = r.info3;
    }
  } else if (code == kReadPara && c.uwPara == kVersion) {
    a.unPara.ulData[0] = version;
    a.unPara.ulData[1] = partNumber;
  } else if (code == kReadPara) {
    const auto it = params.find(c.uwPara);
    a.unPara.ulData[0] = it == params.end() ? 0 : it->second;
  } else if (code == kWritePara) {
    params[c.uwPara] = c.unPara.ulData[0];
  } else if (code == kWriteList) {
    // {index, count, words}; the end mark takes the list.
    const std::uint16_t at = c.unPara.uwData[0], n = c.unPara.uwData[1];
    // Pieces gather in m_listIn, and list is replaced only here, so a read during a write still
    // sees the old list.
    if (at == SPI_LIST_END) {
      list = m_listIn;
      m_listIn.clear();
      ++listsWritten;
    } else if (n <= SPI_LIST_WRITE_PER_BLOCK) {
      // Pieces may come in any order: 4 words at index 10 grow the list to 14, and words not yet
      // received are 0.
      if (m_listIn.size() < std::size_t(at) + n) m_listIn.resize(std::size_t(at) + n);
      for (std::uint16_t i = 0; i < n; ++i) m_listIn[at + i] = c.unPara.uwData[2 + i];
    } else {
      a.uwCmd |= CMD_ERR;
    }
  } else if (code == kReadList) {
    // {index, count}: the words from index on (0 behind the list's end).
    const std::vector<std::uint16_t>& l = readListOverride.empty() ? list : readListOverride;
    const std::uint16_t at = c.unPara.uwData[0], n = c.unPara.uwData[1];
    std::memset(&a.unPara, 0, sizeof a.unPara);
    for (std::uint16_t i = 0; i < n && i < SPI_LIST_READ_PER_BLOCK; ++i)
      a.unPara.uwData[i] = std::size_t(at) + i < l.size() ? l[at + i] : 0;
    // Index 0 marks the start of a list read, so a read in several pieces counts once and can use
    // up only one planned failure.
    if (at == 0) ++listReads;
    if (at == 0 && failListReads > 0) {
      --failListReads;
      a.uwCmd |= CMD_ERR;
    }
  } else if (code == kWhichParameter) {
    // The request is taken with the question.
    a.uwPara = requestParameter;
    // Clearing it makes Q_SAFE_CMD_REQ drop at the next event block.
    requestParameter = 0;
  } else if (code == kReadMemory) {
    const auto it = memory.find(c.unPara.ulData[0]);
    a.uwPara = it == memory.end() ? 0 : it->second;
  } else if (code == kFlashMode) {
    if (refusesFlashMode) {
      a.uwCmd |= CMD_ERR;
    } else if (!m_flashMode) {
      // From the next event block on, payloads are taken as flash commands. Repeating command 22
      // is accepted but not counted as another entry.
      m_flashMode = true;
      ++flashModeEntries;
    }
  }
  return a;
}

void SafetyProcessor::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  // A transfer of any other length is ignored whole: miso is not written and the prepared answer
  // stays for the next one.
  if (n != SPI_BLOCK_BYTES) return;
  UNS16 out[16], in[16];
  std::memcpy(out, &m_next, sizeof out);
  for (int i = 0; i < 16; ++i) {
    // Words travel high byte first, in both directions.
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
    // Returns the sender's b_TX as b_RX, which acknowledges this very block.
    m_next.uwControl.uwControl = SpiCtrlWord(SPI_BLOCK_ED, 0, SpiTxField(blk.uwControl.uwControl));
    // In flash mode the payload holds no control bits, so lastControl and ulSafetyState keep their
    // last values.
    if (m_flashMode) {
      std::uint8_t payload[sizeof(ST_SPI_ED_BLK)];
      std::memcpy(payload, &blk.unCtrl.stEd, sizeof payload);
      const std::uint16_t answer = FlashCommand(payload);
      std::memcpy(&m_next.unStat.stEd, &answer, sizeof answer);
      return;
    }
    const UNS32 cmd = blk.unCtrl.stEd.ulData[0];
    lastControl = cmd;
    ulSafetyState = StatusBits(cmd);
    m_next.unStat.stEd.ulData[0] = ulSafetyState;
  } else if (nr == SPI_BLOCK_CMD) {
    const ST_SPI_CMD_BLK& c = blk.unCtrl.stCmd;
    m_next.uwControl.uwControl = SPI_BLOCK_CMD;
    if (!(c.uwCmd & CMD_JOB)) {
      // The answer released (its data stay): the next job is a new one.
      m_cmdOpen = false;
      m_next.unStat.stCmd = m_cmdAnswer;
      m_next.unStat.stCmd.uwCmd = 0;
      return;
    }
    // The master repeats its block until it sees the answer. Running the job only on the first one
    // keeps a repeat from, say, taking a second error record; a new job needs a block with CMD_JOB
    // clear in between.
    if (!m_cmdOpen) {
      m_cmdOpen = true;
      m_cmdAnswer = Command(c);
    }
    m_next.unStat.stCmd = m_cmdAnswer;
  } else {
    m_next.uwControl.uwControl = SPI_BLOCK_FSOE;
    m_next.unStat.stFsoe.usFSoECommand = blk.unCtrl.stFsoe.usFSoECommand;
    m_next.unStat.stFsoe.usConnId = m_connId;
  }
}

}  // namespace sim
