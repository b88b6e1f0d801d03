// bxCAN (CAN1): three transmit mailboxes sent by identifier priority (or in
// request order) with automatic retransmission, two 3-deep receive FIFOs
// with overrun, 28 filter banks in every scale and mode with the filter
// match index, sleep after reset, the initialisation and sleep
// acknowledges (leaving them waits for 11 recessive bits), the bit timing
// register writable in initialisation mode only, the error counters with
// warning, passive and bus-off, and bus-off recovery after 128 sequences of
// 11 recessive bits. It is on the bus only while its clock is on and the
// board's pins (PA11/PA12 in alternate function 9) connect it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/stm32f4/stm32f4.h"
#include "sim/can/can_bus.h"
#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/scheduler.h"

namespace sim {

class Stm32Can : public Device, public CanNode {
 public:
  Stm32Can(Scheduler& s, CortexM4& cpu);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

  // Board wiring: the bus, and whether clock and pins connect the controller.
  void Connect(CanBus* bus) { m_bus = bus; }
  std::function<bool()> clockOn, pinsConnected;
  std::uint32_t pclkHz = 42'000'000;

  // CanNode.
  bool Participates() const override;
  bool Silent() const override { return (m_btr & kSilm) != 0; }
  Time BitTime() const override;
  double SjwFraction() const override;
  const CanFrame* Pending() override;
  void TxDone() override;
  void TxLostArbitration() override;
  void TxError(CanError e) override;
  void Received(const CanFrame& f) override;
  void RxError(CanError e, unsigned inc) override;
  void RecessiveSequences(unsigned n) override;
  unsigned Tec() const override { return m_tec > 255 ? 255 : m_tec; }
  unsigned Rec() const override { return m_rec; }

  bool BusOff() const { return m_busOff; }
  bool InInit() const { return m_mode == Mode::Init; }
  std::uint64_t overruns = 0, busOffs = 0, recoveries = 0;

 private:
  enum class Mode { Sleep, Init, Normal };
  static constexpr std::uint32_t kSilm = stm32f4::CAN_BTR_SILM, kLbkm = stm32f4::CAN_BTR_LBKM;
  struct Mailbox {
    std::uint32_t tir = 0, tdtr = 0, tdlr = 0, tdhr = 0;
    bool pending = false;
    std::uint64_t order = 0;
  };
  struct RxEntry {
    std::uint32_t rir, rdtr, rdlr, rdhr;
  };
  bool Clocked() const { return !clockOn || clockOn(); }
  void ModeRequest();
  void Acknowledge(Mode m);
  void Left();
  int NextMailbox() const;
  void MailboxDone(int k, bool ok, std::uint32_t why);
  void Filter(const CanFrame& f);
  void EnterBusOff();
  void StartRecovery();
  void Irqs();
  void KickBus() {
    if (m_bus) m_bus->Kick();
  }
  std::uint32_t Tsr() const;
  std::uint32_t Rfr(int fifo) const;
  std::uint32_t Esr() const;

  Scheduler& m_sched;
  CortexM4& m_cpu;
  CanBus* m_bus = nullptr;
  Mode m_mode = Mode::Sleep;
  Mode m_target = Mode::Sleep;
  bool m_leaving = false;     // waiting for 11 recessive bits to join the bus
  bool m_recovering = false;  // bus-off recovery running
  bool m_busOff = false;
  unsigned m_tec = 0, m_rec = 0;
  std::uint32_t m_mcr = 0, m_msrFlags = 0, m_tsrFlags = 0, m_ier = 0, m_btr = 0, m_lec = 0;
  std::array<Mailbox, 3> m_mb{};
  std::uint64_t m_order = 0;
  int m_onBus = -1;  // mailbox whose frame is on the wire
  CanFrame m_frame{};
  std::array<std::deque<RxEntry>, 2> m_fifo;
  std::array<bool, 2> m_full{}, m_ovr{};
  std::uint32_t m_fmr = 0, m_fm1r = 0, m_fs1r = 0, m_ffa1r = 0, m_fa1r = 0;
  std::array<std::array<std::uint32_t, 2>, 28> m_fr{};
  Scheduler::EventId m_ackEvent = 0, m_loopEvent = 0;
};

}  // namespace sim
