// The safety option card's two processors (P3, P4) as the link master sees
// them: each takes 32-byte blocks in 16-bit frames and answers in the next
// transfer in which it is selected. A received event block (5) is
// acknowledged by status block 5 with b_RX = the control block's b_TX and the
// processor's safety bits (ready, the answers to the control bits, error and
// warning, its request to switch the controller enable off); a command block
// (4) is answered with bit 15 while CMD_JOB is set (parameter reads of the
// error records, the version and a memory word answered with their values);
// otherwise the processor sends its safety telegram (status block 1).
//
// Command 22 switches it into its flash mode: the event block's payload then
// carries the flash driver's command blocks (driver data, its end with the
// guard word, its start; image data, programming of a flash block, the
// image's end), each answered in the first word of status block 5 (the code
// with bit 15 clear when done, bit 14 on error, bit 15 kept while busy). The
// image's end leaves the flash mode and starts the processor again.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/SpiLink.h"
#include "sim/core/spi_peer.h"

namespace sim {

struct SafetyErrorRecord {
  std::uint16_t group = 0, errorClass = 0;
  std::uint32_t code = 0, info1 = 0, info2 = 0, info3 = 0;
};

class SafetyProcessor : public SpiPeer {
 public:
  // The flash, addressed in 16-bit words.
  static constexpr std::uint32_t kFlashBase = 0x300000, kFlashWords = 0x20000;
  static constexpr std::uint32_t kGuardWord = 0x5AA5C33C;

  explicit SafetyProcessor(std::uint16_t connId);
  void PowerOn();
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;

  // The flash as bytes, word k at bytes 2k, 2k+1 (low byte first).
  const std::vector<std::uint8_t>& Flash() const { return m_flash; }
  bool InFlashMode() const { return m_flashMode; }

  std::array<ST_SPI_CTRL_BLOCK, SPI_BLOCKS> received{};
  std::uint64_t transfers = 0, eventBlocks = 0;
  std::uint32_t ulSafetyState = Q_SAFE_SPI_START;
  // Settable: the processor's state and faults.
  bool ready = true;                     // reports 0x001
  bool answersSysInit = true;            // echoes the system-initialisation request
  bool answersErrorReset = true;         // echoes the error-reset request
  bool refusesFlashMode = false;         // command 22 answered with the error bit
  std::uint16_t failCommand = 0;         // flash command answered with bit 14 (0: none)
  std::uint32_t programBusyAnswers = 2;  // answers a programming stays busy
  bool requestOff = false;               // asks for the controller enable to go
  bool warning = false;
  std::deque<SafetyErrorRecord> errors;  // error present while not empty
  std::uint16_t version = 0x0102;
  std::uint32_t partNumber = 0x00A1B2C3;
  // What happened.
  std::uint64_t commands = 0, flashModeEntries = 0, imagesEnded = 0, flashCommands = 0, flashErrors = 0;
  std::uint32_t driverBytes = 0;
  std::uint64_t programmedWords = 0;
  std::uint32_t lastControl = 0;  // control bits of the last event block

 private:
  std::uint16_t FlashCommand(const std::uint8_t* payload);
  ST_SPI_CMD_BLK Command(const ST_SPI_CMD_BLK& c);
  std::uint32_t StatusBits(std::uint32_t control) const;

  ST_SPI_STAT_BLOCK m_next{};
  std::uint16_t m_connId;
  std::vector<std::uint8_t> m_flash;
  bool m_flashMode = false, m_guardOk = false, m_driverRunning = false, m_programPending = false;
  std::uint32_t m_busyLeft = 0;
  bool m_cmdOpen = false;
  ST_SPI_CMD_BLK m_cmdAnswer{};
  std::vector<std::uint16_t> m_words;  // image words collected for the next flash block
};

}  // namespace sim
