// The safety option card's two processors (P3, P4) as the link master sees
// them: each takes 32-byte blocks in 16-bit frames and answers in the next
// transfer in which it is selected. A received event block (5) is
// acknowledged by status block 5 with b_RX = the control block's b_TX and the
// processor's safety bits (ready, the answers to the control bits, error and
// warning, its request to switch the controller enable off); a command block
// (4) is answered with bit 15 while CMD_JOB is set (parameter reads of the
// error records, the version and a memory word answered with their values,
// parameter writes kept, the safety parameter list written and read in
// pieces, the number of a drive parameter it asks for); otherwise the
// processor sends its safety telegram (status block 1).
//
// Command 22 switches it into its flash mode: the event block's payload then
// carries the flash driver's command blocks (driver data, its end with the
// guard word, its start; image data, programming of a flash block, the
// image's end), each answered in the first word of status block 5 (the code
// with bit 15 clear when done, bit 14 on error, bit 15 kept while busy). The
// image's end leaves the flash mode and starts the processor again. Each
// processor's flash is kept in the state folder (safety_p3_flash.bin,
// safety_p4_flash.bin); a missing file is a new part, erased.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/SpiLink.h"
#include "sim/board/state_folder.h"
#include "sim/core/spi_peer.h"

namespace sim {

// The processors' flash images in the state folder: P3's, P4's.
inline constexpr const char* kSafetyFlashFiles[2] = {"safety_p3_flash.bin", "safety_p4_flash.bin"};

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
  // The flash from the state folder ("" path: not kept, a new part), and
  // written back when it changed since the load or the last save.
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path);

  std::array<ST_SPI_CTRL_BLOCK, SPI_BLOCKS> received{};
  std::uint64_t transfers = 0, eventBlocks = 0;
  std::uint32_t ulSafetyState = Q_SAFE_SPI_START;
  // Settable: the processor's state and faults.
  bool ready = true;                     // reports 0x001
  bool answersSysInit = true;            // echoes the system-initialisation request
  bool answersErrorReset = true;         // echoes the error-reset request
  bool holdsEcho = false;                // keeps both echoes once given, also after the request drops
  int failListReads = 0;                 // the next list reads answered with the error bit
  bool refusesFlashMode = false;         // command 22 answered with the error bit
  std::uint16_t refusesRead = 0;         // a parameter read (command 1) of this number answered with the error bit
  std::uint16_t failCommand = 0;         // flash command answered with bit 14 (0: none)
  std::uint32_t programBusyAnswers = 2;  // answers a programming stays busy
  bool requestOff = false;               // asks for the controller enable to go
  bool warning = false;
  std::deque<SafetyErrorRecord> errors;  // error present while not empty
  std::uint16_t version = 0x0102;
  std::uint32_t partNumber = 0x00A1B2C3;
  std::uint16_t requestParameter = 0;  // a drive parameter asked for (0x080 while not 0)
  // Its safety parameter list from the head on (length in bytes, maximum,
  // elements), as last written; a read answers readListOverride instead
  // when that is not empty.
  std::vector<std::uint16_t> list, readListOverride;
  // Parameters written with command 2, by number.
  std::map<std::uint16_t, std::uint32_t> params;
  // Memory words a read (command 10) answers, by address (0 elsewhere).
  std::map<std::uint32_t, std::uint16_t> memory;
  // What happened.
  std::uint64_t commands = 0, flashModeEntries = 0, imagesEnded = 0, flashCommands = 0, flashErrors = 0;
  std::uint32_t driverBytes = 0;
  std::uint64_t listsWritten = 0, listReads = 0;
  std::uint64_t programmedWords = 0, changes = 0;
  std::uint32_t lastControl = 0;  // control bits of the last event block

 private:
  std::uint16_t FlashCommand(const std::uint8_t* payload);
  ST_SPI_CMD_BLK Command(const ST_SPI_CMD_BLK& c);
  std::uint32_t StatusBits(std::uint32_t control);

  ST_SPI_STAT_BLOCK m_next{};
  std::uint16_t m_connId;
  std::vector<std::uint8_t> m_flash;
  bool m_flashMode = false, m_guardOk = false, m_driverRunning = false, m_programPending = false;
  std::uint32_t m_busyLeft = 0;
  std::uint32_t m_echoes = 0;  // echoes given since power-on (held with holdsEcho)
  bool m_cmdOpen = false;
  ST_SPI_CMD_BLK m_cmdAnswer{};
  std::vector<std::uint16_t> m_words;   // image words collected for the next flash block
  std::vector<std::uint16_t> m_listIn;  // the list being written
  KeptImage m_kept;
};

}  // namespace sim
