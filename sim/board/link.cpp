/*
 * Connects the netX SPI unit to the devices on its chip selects and generates the bus master's
 * sync latch. LinkWiring loads the devices' images and registers callbacks with the SPI unit and
 * both PIO blocks. Selected then names the device a burst goes to, while ChipSelectsChanged passes
 * select edges to the drive EEPROM and the system flash and traces the select lines. BusSyncSource
 * reschedules itself from pulse to pulse. The callbacks hold this object's address, so it must not
 * move or go away while the chip can still call them.
 */
#include "sim/board/link.h"

#include "sim/board/board.h"
#include "sim/board/lines.h"
#include "platform/netx51/spi.h"

namespace sim {

namespace {
const EventKind kLatch("bus sync latch");
}

void BusSyncSource::Start(Time first, Time period, Time jitter, std::uint32_t dropEvery, std::int32_t ppm) {
  Stop();
  m_next = first;
  // A fast clock shortens the period: 1 ms is 4200000 ticks and becomes 4199580 at +100 ppm,
  // rounded to the nearest tick.
  m_period = ppm == 0 ? period : static_cast<Time>(static_cast<long double>(period) * 1e6L / (1e6L + ppm) + 0.5L);
  m_jitter = jitter;
  m_dropEvery = dropEvery;
  m_count = 0;
  m_event = m_sched.At(
      first, [this] { Pulse(); }, kLatch);
}

void BusSyncSource::Stop() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_gpio.SetInput(m_line, false);
}

void BusSyncSource::Pulse() {
  ++m_count;
  // With dropEvery 4 the 4th, 8th and 12th latches are missing; the schedule runs on, so later
  // ones keep their places.
  if (m_dropEvery != 0 && m_count % m_dropEvery == 0) {
    ++dropped;
  } else {
    ++latches;
    m_gpio.SetInput(m_line, true);
    m_sched.After(
        Us(1), [this] { m_gpio.SetInput(m_line, false); }, kLatch);
  }
  // The jitter is added to a copy, so m_next keeps the undisturbed grid.
  m_next += m_period;
  Time at = m_next;
  if (m_jitter > 0) {
    m_rng = m_rng * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t span = 2 * m_jitter + 1;
    const std::int64_t off = static_cast<std::int64_t>((m_rng >> 33) % span) - static_cast<std::int64_t>(m_jitter);
    const std::int64_t t = static_cast<std::int64_t>(at) + off;
    // A latch drawn at or before now comes 2 us later, after the 1 us pulse has ended, so it still
    // makes a rising edge of its own.
    at = t <= static_cast<std::int64_t>(m_sched.Now()) ? m_sched.Now() + 2 * Us(1) : static_cast<Time>(t);
  }
  m_event = m_sched.At(
      at, [this] { Pulse(); }, kLatch);
}

namespace {
constexpr std::uint32_t kHifCsP3 = 1u << 0, kHifCsP4 = 1u << 2, kHifPisel = 1u << 5, kSqiCsSeep = 1u << 2;
}

LinkWiring::LinkWiring(Board& board)
    : eeprom(board.sched),
      sysFlash(board.sched),
      busSync(board.sched, board.netx->gpio, lines::kNetxBusSync),
      m_board(board),
      m_nx(board.netx.get()) {
  const BoardConfig& cfg = board.Config();
  eepromImage = eeprom.Load(board.StatePath("drive_eeprom.bin"), cfg.factoryNewDriveEeprom);
  eepromFromFile = eepromImage.source == ImageSource::kStateFolder;
  sysFlashImage = sysFlash.Load(board.StatePath(kSysFlashFile), cfg.factoryNewSysFlash);
  // p3 and p4 are created together, so a test of p3 also covers p4.
  if (cfg.safetyCard) {
    p3 = std::make_unique<SafetyProcessor>(0x0303);
    p4 = std::make_unique<SafetyProcessor>(0x0404);
    safetyFlashImage[0] = p3->Load(board.StatePath(kSafetyFlashFiles[0]), cfg.factoryNewSafetyFlash);
    safetyFlashImage[1] = p4->Load(board.StatePath(kSafetyFlashFiles[1]), cfg.factoryNewSafetyFlash);
  }
  // The word also carries the hardware code from bit 16 and the inverted address switch from bit
  // 24: a switch setting of 1 reads as 0xFE there.
  NetxChip& nx = *board.netx;
  // Pull-ups on the safety chip selects; the card's presence line.
  nx.hifPio.SetInputs(0, (std::uint32_t(cfg.netxHwCode) << 16) | kHifCsP3 | kHifCsP4 |
                             (cfg.safetyCard ? kHifPisel : 0u) |
                             (std::uint32_t(std::uint8_t(~cfg.addressSwitch)) << 24));
  // Asked at every burst and at every select: plain functions, no std::function.
  nx.spi.wiring.selected = [](void* w) { return static_cast<LinkWiring*>(w)->Selected(); };
  nx.spi.wiring.chipSelect = [](void* w, std::uint32_t) { static_cast<LinkWiring*>(w)->ChipSelectsChanged(); };
  nx.spi.wiring.ctx = this;
  nx.hifPio.wiring = {[](void* w) { static_cast<LinkWiring*>(w)->ChipSelectsChanged(); }, this};
  nx.sqiPio.onChange = [this] { ChipSelectsChanged(); };
  if (board.vcd) {
    const char* names[4] = {"spi_cs_ctlfw", "spi_cs_p3", "spi_cs_p4", "spi_cs_seep"};
    for (int i = 0; i < 4; ++i) m_vcdCs[i] = board.vcd->Declare("link", names[i]);
  }
}

// The system flash and ctlfw share one chip select, and the clock polarity tells them apart: SPO
// clear means the flash, SPO set means ctlfw.
bool LinkWiring::FlashClocking() const { return (m_nx->spi.Cr0() & netx51::SPI_CR0_SPO) == 0; }

SpiPeer* LinkWiring::Selected() {
  NetxChip& nx = *m_board.netx;
  // The first match wins: the SPI unit's own select goes before the safety processors, and these
  // before the drive EEPROM.
  if (nx.spi.Fss() & 2u) return FlashClocking() ? static_cast<SpiPeer*>(&sysFlash) : ctlPeer;
  const std::uint32_t hif = nx.hifPio.Level(0);
  if (p3 && !(hif & kHifCsP3)) return p3.get();
  if (p4 && !(hif & kHifCsP4)) return p4.get();
  if (m_csSeep) return &eeprom;
  return nullptr;
}

void LinkWiring::ChipSelectsChanged() {
  NetxChip& nx = *m_nx;
  const std::uint32_t fss = nx.spi.Fss();
  // The EEPROM is selected only while the pin is enabled as an output and driven low.
  const bool seep = (nx.sqiPio.Oe() & ~nx.sqiPio.Out() & kSqiCsSeep) != 0;
  // This runs on every reported pin change, so the device is told only when its own select has
  // changed.
  if (seep != m_csSeep) {
    m_csSeep = seep;
    eeprom.Select(seep);
  }
  const bool flash = (fss & 2u) && FlashClocking();
  if (flash != m_csFlash) {
    m_csFlash = flash;
    sysFlash.Select(flash);
  }
  // The select levels only feed the waveform (a board has one from its start or none).
  if (!m_board.vcd) return;
  // Bit 0 ctlfw's select (the unit's output 1), 1 and 2 the safety
  // processors' (HIF PIO bits 0 and 2, active low), 3 the drive EEPROM's.
  static_assert(kHifCsP3 == 1u && kHifCsP4 == 4u);
  const std::uint32_t hif = nx.hifPio.Level(0);
  // Each select that is active sets its bit: P3's moves from bit 0 to bit 1 and P4's is already at
  // bit 2, so P3 alone gives 2.
  const std::uint32_t levels = ((fss >> 1) & 1u) | ((~hif & kHifCsP3) << 1) | (~hif & kHifCsP4) | (seep ? 8u : 0u);
  if (levels == m_csLevels) return;
  const std::uint32_t changed = levels ^ m_csLevels;
  m_csLevels = levels;
  for (int i = 0; i < 4; ++i)
    if (changed & (1u << i)) m_board.vcd->Change(m_vcdCs[i], (levels >> i) & 1u, m_board.Now());
}

void LinkWiring::PowerOn() {
  eeprom.PowerOn();
  sysFlash.PowerOn();
  // Clearing the remembered selects makes one that is still active count as a change at the next
  // call, so the restarted device is told of it.
  m_csFlash = false;
  if (p3) p3->PowerOn();
  if (p4) p4->PowerOn();
  m_csSeep = false;
  const BoardConfig& cfg = m_board.Config();
  // A configured cycle of 0 means no latch from power-on; an injection can still start one.
  if (cfg.busSyncCycle != 0) {
    busSync.Start(m_board.Now() + cfg.busSyncStart, Us(250) * cfg.busSyncCycle, cfg.busSyncJitter,
                  cfg.busSyncDropEvery);
  }
}

std::string LinkWiring::SaveState() { return eeprom.Save(m_board.StatePath("drive_eeprom.bin")); }

std::string LinkWiring::SaveSysFlash() { return sysFlash.Save(m_board.StatePath(kSysFlashFile)); }

// i is 0 for p3 and 1 for p4 and also picks the file. Without a safety card nothing is written and
// the result is empty.
std::string LinkWiring::SaveSafetyFlash(int i) {
  SafetyProcessor* p = i == 0 ? p3.get() : p4.get();
  return p != nullptr ? p->Save(m_board.StatePath(kSafetyFlashFiles[i])) : std::string();
}

void LinkWiring::Report(Json& j) {
  NetxChip& nx = *m_board.netx;
  Json& r = j["link_board"];
  r["spi_bursts"] = nx.spi.bursts;
  r["spi_clock_hz"] = nx.spi.SckHz();
  r["dma_rx_terminal_counts"] = nx.dmac.terminalCounts[1];
  r["step_edges"] = nx.uart2.modemChanges;
  r["drive_eeprom_from_state"] = eepromFromFile;
  r["drive_eeprom_commands"] = eeprom.commands;
  r["drive_eeprom_word_writes"] = eeprom.wordWrites;
  r["safety_card"] = p3 != nullptr;
  if (p3) {
    r["p3_transfers"] = p3->transfers;
    r["p4_transfers"] = p4->transfers;
  }
  r["bus_latches"] = busSync.latches;
}

}  // namespace sim
