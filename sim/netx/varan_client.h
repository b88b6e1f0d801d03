// The netX 51's VARAN client unit: the control block and client memory of
// platform/netx51/varan.h seen from the firmware, and the bus side a VARAN
// manager uses (its memory accesses, the sync telegram, identification-flash
// requests, configuration clear and global reset, the PLL, the Ethernet
// channel). Events raise the three interrupt lines while they are pending
// and enabled.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/netx51/varan.h"
#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/util/json.h"

namespace sim {

class VaranClientModel {
 public:
  explicit VaranClientModel(NetxCpu& cpu);
  ~VaranClientModel();
  void Reset();
  void MapOn(Bus& bus);

  // ---- the manager's side ----
  bool Running() const { return m_running; }
  bool Configured() const { return m_configured; }
  const netx51::VRNCLNT_INIT_PARAMETER_SET& Config() const { return m_cfg; }
  std::uint32_t Parameter(std::uint32_t n) const { return n < m_params.size() ? m_params[n] : 0; }
  // Memory accesses of the manager (addresses in the client's VARAN memory).
  void ManagerWrite(std::uint16_t addr, const std::uint8_t* data, std::size_t n);
  void ManagerRead(std::uint16_t addr, std::uint8_t* data, std::size_t n) const;
  // The sync telegram: sync output 0's event (and the board's sync line).
  void Sync();
  std::function<void(bool level)> onSyncOut0;
  void SetPll(bool locked);
  bool PllLocked() const { return m_pllLocked; }
  void ConfigClear() {
    ++counters.configClears;
    Raise(m_proc, netx51::VRN_PROC_CFG_CLEAR);
  }
  void GlobalReset() { Raise(m_proc, netx51::VRN_PROC_GLOBAL_RESET); }
  // Identification flash: a request (command, page) in parameter 11, the
  // page buffer, and whether the client has confirmed it.
  void SpiRequest(std::uint8_t cmd, std::uint16_t page);
  bool SpiPending() const { return m_spiPending; }
  std::array<std::uint8_t, netx51::VRN_SPI_PAGE> spiBuf{};
  // Ethernet channel: a frame to the client (false while the last waits),
  // the frame the client sent (false when none).
  bool DeliverEthFrame(const std::vector<std::uint8_t>& f);
  bool TakeEthFrame(std::vector<std::uint8_t>& f);

  void Report(Json& j) const;
  struct Counters {
    std::uint64_t starts = 0, syncs = 0, spiRequests = 0, spiConfirms = 0, configClears = 0;
    std::uint64_t ethIn = 0, ethOut = 0, unknownAccesses = 0;
  } counters;

 private:
  class CtrlWindow;
  class MemWindow;
  friend class CtrlWindow;
  friend class MemWindow;
  void Raise(std::uint32_t& reg, std::uint32_t bits);
  void UpdateIrq();

  NetxCpu& m_cpu;
  std::unique_ptr<CtrlWindow> m_ctrl;
  std::unique_ptr<MemWindow> m_mem;
  std::vector<std::uint8_t> m_writeMem, m_readMem;
  std::array<std::uint32_t, netx51::VRN_PARAMETERS> m_params{};
  std::array<std::uint32_t, sizeof(netx51::VRNCLNT_INIT_PARAMETER_SET) / 4> m_initWords{};
  netx51::VRNCLNT_INIT_PARAMETER_SET m_cfg{};
  std::uint32_t m_paramNr = 0;
  std::uint32_t m_proc = 0, m_sync = 0, m_msync = 0;
  bool m_areaNew = false;
  bool m_configured = false, m_running = false, m_pllLocked = false, m_spiPending = false;
  std::vector<std::uint8_t> m_ethRx, m_ethTx;
  std::array<std::uint8_t, netx51::VRN_ETH_FRAME_MAX> m_ethTxBuf{};
};

}  // namespace sim
