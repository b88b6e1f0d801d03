/*
 * Simulates a CAN controller as a register block on one side and a bus node on the other. Read and
 * Write serve the firmware: setting TXRQ in a mailbox marks it pending and kicks the bus, which
 * fetches the frame through Pending and reports the outcome through TxDone, TxLostArbitration or
 * TxError. Frames from the bus enter at Received, pass Filter and wait in a FIFO until firmware
 * releases them. Mode changes finish later, through a scheduler event or RecessiveSequences.
 * Interrupt lines are levels that Irqs works out from the stored flags, so code that changes a
 * flag feeding a line has to call it afterwards.
 */
#include "sim/stm32/can.h"

#include <cstddef>

#include "platform/stm32f4/stm32f4.h"

namespace sim {

namespace {
using stm32f4::CAN_TypeDef;
// Offsets come from the register struct, so the decoding in Read and Write follows its layout.
constexpr std::uint32_t kMcr = offsetof(CAN_TypeDef, MCR), kMsr = offsetof(CAN_TypeDef, MSR),
                        kTsr = offsetof(CAN_TypeDef, TSR), kRf0r = offsetof(CAN_TypeDef, RF0R),
                        kRf1r = offsetof(CAN_TypeDef, RF1R), kIer = offsetof(CAN_TypeDef, IER),
                        kEsr = offsetof(CAN_TypeDef, ESR), kBtr = offsetof(CAN_TypeDef, BTR),
                        kTx = offsetof(CAN_TypeDef, sTxMailBox), kRx = offsetof(CAN_TypeDef, sFIFOMailBox),
                        kFmr = offsetof(CAN_TypeDef, FMR), kFm1r = offsetof(CAN_TypeDef, FM1R),
                        kFs1r = offsetof(CAN_TypeDef, FS1R), kFfa1r = offsetof(CAN_TypeDef, FFA1R),
                        kFa1r = offsetof(CAN_TypeDef, FA1R), kFr = offsetof(CAN_TypeDef, sFilterRegister);
constexpr std::uint32_t kMbSize = sizeof(stm32f4::CAN_TxMailBox_TypeDef);
constexpr std::uint32_t kFifoSize = sizeof(stm32f4::CAN_FIFOMailBox_TypeDef);
constexpr std::uint32_t kFrSize = sizeof(stm32f4::CAN_FilterRegister_TypeDef);
// These are compared with the remainder of an offset within one mailbox. The fourth register has
// no constant: Read and Write take whatever remainder is left as TDHR.
constexpr std::uint32_t kTir = SIM_REG(stm32f4::CAN_TxMailBox_TypeDef, TIR),
                        kTdtr = SIM_REG(stm32f4::CAN_TxMailBox_TypeDef, TDTR),
                        kTdlr = SIM_REG(stm32f4::CAN_TxMailBox_TypeDef, TDLR);
constexpr std::uint32_t kRir = SIM_REG(stm32f4::CAN_FIFOMailBox_TypeDef, RIR),
                        kRdtr = SIM_REG(stm32f4::CAN_FIFOMailBox_TypeDef, RDTR),
                        kRdlr = SIM_REG(stm32f4::CAN_FIFOMailBox_TypeDef, RDLR);
constexpr int kTxIrq = 19, kRx0Irq = 20, kRx1Irq = 21, kSceIrq = 22;
// MSR's flags that software clears by writing 1.
constexpr std::uint32_t kMsrW1c = stm32f4::CAN_MSR_ERRI | stm32f4::CAN_MSR_WKUI | stm32f4::CAN_MSR_SLAKI;
}  // namespace

Stm32Can::Stm32Can(Scheduler& s, CortexM4& cpu) : m_sched(s), m_cpu(cpu) { Reset(); }

// Returns registers and state to their reset values, but keeps the bus connection, the statistics
// counters and m_order. Events and bus waits are cancelled first, so that no old callback changes
// the mode after the reset. Irqs runs last and, with every enable clear, drops all four lines.
void Stm32Can::Reset() {
  if (m_ackEvent) m_sched.Cancel(m_ackEvent);
  if (m_loopEvent) m_sched.Cancel(m_loopEvent);
  m_ackEvent = m_loopEvent = 0;
  if (m_bus) m_bus->CancelWait(this);
  m_mode = m_target = Mode::Sleep;
  m_leaving = m_recovering = m_busOff = false;
  m_tec = m_rec = 0;
  m_mcr = stm32f4::CAN_MCR_DBF | stm32f4::CAN_MCR_SLEEP;
  m_msrFlags = m_tsrFlags = m_ier = m_lec = 0;
  m_btr = 0x01230000;
  m_mb = {};
  m_onBus = -1;
  for (auto& f : m_fifo) f.clear();
  m_full = {};
  m_ovr = {};
  m_fmr = 0x2A1C0E01;  // filter init mode, CAN2 from bank 14
  m_fm1r = m_fs1r = m_ffa1r = m_fa1r = 0;
  m_fr = {};
  Irqs();
}

// A missing clockOn or pinsConnected callback counts as connected. Silent mode still takes part
// here; it is Pending that withholds the frames.
bool Stm32Can::Participates() const {
  return Clocked() && (!pinsConnected || pinsConnected()) && m_mode == Mode::Normal && !m_leaving && !m_busOff;
}

// One bit is a sync quantum plus both segments, and each field holds its value minus one. The
// reset value 0x01230000 gives brp 1, ts1 4 and ts2 3, so 8 quanta of one peripheral clock each.
Time Stm32Can::BitTime() const {
  const std::uint64_t brp = (m_btr & 0x3FFu) + 1, ts1 = ((m_btr >> 16) & 0xFu) + 1, ts2 = ((m_btr >> 20) & 7u) + 1;
  return Time((1 + ts1 + ts2) * brp * kTicksPerSecond / pclkHz);
}

// The jump width as a share of the whole bit: the reset value gives 2 of 8 quanta, or 0.25.
double Stm32Can::SjwFraction() const {
  const double ts1 = ((m_btr >> 16) & 0xFu) + 1, ts2 = ((m_btr >> 20) & 7u) + 1, sjw = ((m_btr >> 24) & 3u) + 1;
  return sjw / (1 + ts1 + ts2);
}

// ---- modes ----------------------------------------------------------------------------

void Stm32Can::ModeRequest() {
  // SLEEP wins over INRQ when both are set.
  const Mode want = (m_mcr & stm32f4::CAN_MCR_SLEEP)  ? Mode::Sleep
                    : (m_mcr & stm32f4::CAN_MCR_INRQ) ? Mode::Init
                                                      : Mode::Normal;
  // Rewriting MCR with the same mode bits must not restart a wait that is already running.
  if (want == m_target) return;
  m_target = want;
  if (m_ackEvent) m_sched.Cancel(m_ackEvent);
  m_ackEvent = 0;
  if (want == Mode::Normal) {
    // Joining the bus waits for 11 recessive bits (the bus idle).
    if (m_mode == Mode::Normal) return;
    // m_mode keeps its old value until Left runs, so status reads still show the initialisation or
    // sleep acknowledge during the wait.
    m_leaving = true;
    // Pins not connected to the transceiver leave the receive input dominant:
    // the controller never sees the 11 recessive bits.
    if (pinsConnected && !pinsConnected()) return;
    // One sequence is enough to join. Without a bus there is nothing to wait for and the mode
    // changes at once.
    if (m_bus)
      m_bus->WaitRecessive(this, 1);
    else
      Left();
    return;
  }
  if ((m_leaving || m_recovering) && m_bus) m_bus->CancelWait(this);
  m_leaving = false;
  m_recovering = false;  // a recovery starts again when initialisation is left
  // Entering initialisation or sleep waits for the frame on the wire to end.
  const Time at = (m_bus && m_onBus >= 0) ? m_bus->FreeAt() : m_sched.Now();
  static const EventKind kAck("can mode ack");
  // The acknowledge goes through the scheduler even when it is due now. The callback clears
  // m_ackEvent first, so a later request does not cancel an event that has already fired.
  m_ackEvent = m_sched.At(
      at,
      [this, want] {
        m_ackEvent = 0;
        Acknowledge(want);
      },
      kAck);
}

void Stm32Can::Acknowledge(Mode m) {
  m_mode = m;
  if (m == Mode::Sleep) m_msrFlags |= stm32f4::CAN_MSR_SLAKI;
  Irqs();
}

// Mailboxes can be requested before normal mode is reached, and Pending holds them back until
// then; the kick at the end gets them offered.
void Stm32Can::Left() {
  m_leaving = false;
  m_mode = Mode::Normal;
  // Leaving initialisation in bus-off starts the recovery.
  if (m_busOff && !m_recovering) StartRecovery();
  Irqs();
  KickBus();
}

void Stm32Can::RecessiveSequences(unsigned n) {
  (void)n;
  // Joining is tested first and returns, because Left may start a recovery in bus-off. The
  // sequence that ended the join must not also end that recovery, which has its own wait for 128.
  if (m_leaving) {
    Left();
    return;
  }
  if (m_recovering) {
    m_recovering = false;
    m_busOff = false;
    m_tec = m_rec = 0;
    ++recoveries;
    Irqs();
    KickBus();
  }
}

// Without ABOM the controller stays in bus-off until firmware enters initialisation and leaves it
// again, when Left starts the recovery.
void Stm32Can::EnterBusOff() {
  if (m_busOff) return;
  m_busOff = true;
  ++busOffs;
  m_onBus = -1;
  if (m_mcr & stm32f4::CAN_MCR_ABOM) StartRecovery();
}

void Stm32Can::StartRecovery() {
  m_recovering = true;
  if (m_bus) m_bus->WaitRecessive(this, 128);
}

// ---- transmission ---------------------------------------------------------------------

int Stm32Can::NextMailbox() const {
  int best = -1;
  for (int k = 0; k < 3; ++k) {
    const Mailbox& m = m_mb[k];
    if (!m.pending) continue;
    if (best < 0) {
      best = k;
      continue;
    }
    const Mailbox& b = m_mb[best];
    if (m_mcr & stm32f4::CAN_MCR_TXFP) {
      // order grows with each request, so the smallest value is the oldest request.
      if (m.order < b.order) best = k;
    } else {
      // By identifier: the standard part, then IDE, then the extension.
      auto key = [](std::uint32_t tir) {
        const bool ide = tir & stm32f4::CAN_TIR_IDE;
        return ide ? std::uint64_t(tir >> 3) << 1 | 1u : (std::uint64_t(tir >> 21) << 19) << 1;
      };
      if (key(m.tir) < key(b.tir)) best = k;
    }
  }
  return best;
}

// Builds the next frame from its mailbox. The pointer returned is to m_frame, which the next
// successful call overwrites.
const CanFrame* Stm32Can::Pending() {
  if (!Participates()) return nullptr;
  if ((m_btr & kSilm)) return nullptr;  // silent: sends only recessive bits
  // A mailbox already handed out is offered again until a Tx callback clears m_onBus, so the
  // result is credited to the right mailbox.
  const int k = m_onBus >= 0 ? m_onBus : NextMailbox();
  if (k < 0) return nullptr;
  const Mailbox& m = m_mb[k];
  CanFrame& f = m_frame;
  f.ext = (m.tir & stm32f4::CAN_TIR_IDE) != 0;
  f.rtr = (m.tir & stm32f4::CAN_TIR_RTR) != 0;
  f.id = f.ext ? (m.tir >> 3) : (m.tir >> 21);
  f.dlc = std::uint8_t(m.tdtr & 0xFu);
  // The lowest byte goes first: TDLR 0x44332211 gives data[0] = 0x11 and data[3] = 0x44. All eight
  // bytes are copied whatever the DLC.
  for (int i = 0; i < 4; ++i) {
    f.data[i] = std::uint8_t(m.tdlr >> (8 * i));
    f.data[4 + i] = std::uint8_t(m.tdhr >> (8 * i));
  }
  m_onBus = k;
  return &f;
}

// Closes a request. why is given as the flag of mailbox 0 and shifted here, as each mailbox has
// eight bits in TSR. Success in mailbox 1 shifts by 8 and sets 0x300, RQCP and TXOK.
void Stm32Can::MailboxDone(int k, bool ok, std::uint32_t why) {
  Mailbox& m = m_mb[k];
  m.pending = false;
  m.tir &= ~stm32f4::CAN_TIR_TXRQ;
  const std::uint32_t s = 8 * k;
  m_tsrFlags &= ~(0x8Fu << s);
  m_tsrFlags |= (1u << s) | (ok ? 2u << s : 0u) | (why << s);
  Irqs();
}

void Stm32Can::TxDone() {
  const int k = m_onBus;
  m_onBus = -1;
  if (m_tec > 0) --m_tec;
  m_lec = 0;
  if (k < 0) return;
  // Copied because MailboxDone raises the interrupt and frees the mailbox; a new request could
  // make Pending refill m_frame before the loop back uses it.
  const CanFrame f = m_frame;
  MailboxDone(k, true, 0);
  if (m_btr & kLbkm) Received(f);
}

void Stm32Can::TxLostArbitration() {
  const int k = m_onBus;
  m_onBus = -1;
  if (k < 0) return;
  m_tsrFlags |= stm32f4::CAN_TSR_ALST0 << (8 * k);
  // Without NART the mailbox stays pending, so Pending can offer it again; with NART one lost
  // attempt ends the request.
  if (m_mcr & stm32f4::CAN_MCR_NART) MailboxDone(k, false, stm32f4::CAN_TSR_ALST0);
}

void Stm32Can::TxError(CanError e) {
  const int k = m_onBus;
  m_onBus = -1;
  if (e == CanError::Ack && (m_btr & kLbkm)) {  // loop back: the acknowledge is not needed
    // TxDone takes the mailbox from m_onBus, so it is put back before the frame is finished as a
    // success.
    m_onBus = k;
    TxDone();
    return;
  }
  // The enum value goes unchanged into the error code field of ESR, so the numbering of CanError
  // must match that field.
  m_lec = std::uint32_t(e);
  // An error-passive transmitter that misses the acknowledge does not count it.
  if (!(e == CanError::Ack && ErrorPassive())) m_tec += 8;
  if (k >= 0) {
    m_tsrFlags |= stm32f4::CAN_TSR_TERR0 << (8 * k);
    if (m_mcr & stm32f4::CAN_MCR_NART) MailboxDone(k, false, stm32f4::CAN_TSR_TERR0);
  }
  // From zero, 31 counted errors give 248 and the 32nd gives 256, which is bus-off.
  if (m_tec > 255) EnterBusOff();
  Irqs();
}

// ---- reception -------------------------------------------------------------------------

void Stm32Can::RxError(CanError e, unsigned inc) {
  m_lec = std::uint32_t(e);
  m_rec = std::min(255u, m_rec + inc);
  Irqs();
}

void Stm32Can::Received(const CanFrame& f) {
  // A count in the passive range falls straight to 120, below the limit of 127, so one good frame
  // ends receive error-passive. Lower counts drop by one.
  if (m_rec > 127)
    m_rec = 120;
  else if (m_rec > 0)
    --m_rec;
  m_lec = 0;
  Filter(f);
}

void Stm32Can::Filter(const CanFrame& f) {
  if (m_fmr & stm32f4::CAN_FMR_FINIT) return;  // filters being set up: reception off
  // The number of banks in use comes from FMR: the reset value 0x2A1C0E01 gives 14. The cap keeps
  // b inside m_fr.
  const unsigned banks = std::min(28u, (m_fmr >> 8) & 0x3Fu);
  // The frame as the filter registers see it, 32-bit and 16-bit.
  const std::uint32_t w32 = (f.ext ? (f.id << 3) | 4u : f.id << 21) | (f.rtr ? 2u : 0u);
  const std::uint32_t w16 = f.ext ? (((f.id >> 18) & 0x7FFu) << 5) | 8u | ((f.id >> 15) & 7u) : ((f.id & 0x7FFu) << 5);
  // Standard identifier 0x123 gives w16 0x2460; as a remote frame it becomes 0x2470.
  const std::uint32_t v16 = w16 | (f.rtr ? 0x10u : 0u);
  // Best match: 32-bit before 16-bit, list before mask, then the lower number.
  int bestFifo = -1, bestRank = 99;
  unsigned bestFmi = 0;
  std::array<unsigned, 2> number{};
  for (unsigned b = 0; b < banks; ++b) {
    const int fifo = int((m_ffa1r >> b) & 1u);
    const bool list = (m_fm1r >> b) & 1u, wide = (m_fs1r >> b) & 1u, active = (m_fa1r >> b) & 1u;
    // Filter numbers run separately for each FIFO, and inactive banks use theirs up too. After a
    // 32-bit mask bank (1 number) and a 16-bit list bank (4 numbers) on the same FIFO, the next
    // bank starts at 5.
    const unsigned first = number[fifo];
    number[fifo] += wide ? (list ? 2 : 1) : (list ? 4 : 2);
    if (!active) continue;
    const std::uint32_t r1 = m_fr[b][0], r2 = m_fr[b][1];
    const int rank = (wide ? 0 : 2) + (list ? 0 : 1);
    auto take = [&](unsigned fmi) {
      // Numbers of different FIFOs cannot be compared, so on equal rank a match for the other FIFO
      // does not displace the earlier bank.
      if (rank < bestRank || (rank == bestRank && fmi < bestFmi && fifo == bestFifo)) {
        bestRank = rank;
        bestFifo = fifo;
        bestFmi = fmi;
      }
    };
    // In mask mode r1 is the identifier and the set bits of r2 must match, so r2 = 0 accepts every
    // frame. Bit 0 is left out of the comparison.
    if (wide) {
      if (list) {
        if ((r1 & ~1u) == w32)
          take(first);
        else if ((r2 & ~1u) == w32)
          take(first + 1);
      } else if (((r1 ^ w32) & r2 & ~1u) == 0) {
        take(first);
      }
    } else {
      // List mode uses four identifiers; mask mode uses two pairs, each an identifier followed by
      // its mask.
      const std::uint32_t h[4] = {r1 & 0xFFFFu, r1 >> 16, r2 & 0xFFFFu, r2 >> 16};
      if (list) {
        for (unsigned i = 0; i < 4; ++i)
          if (h[i] == v16) {
            take(first + i);
            break;
          }
      } else {
        if (((h[0] ^ v16) & h[1]) == 0)
          take(first);
        else if (((h[2] ^ v16) & h[3]) == 0)
          take(first + 1);
      }
    }
  }
  if (bestFifo < 0) return;
  auto& q = m_fifo[bestFifo];
  RxEntry e;
  e.rir = w32;
  e.rdtr = (f.dlc & 0xFu) | (bestFmi << 8);
  e.rdlr = e.rdhr = 0;
  for (int i = 0; i < 4; ++i) {
    e.rdlr |= std::uint32_t(f.data[i]) << (8 * i);
    e.rdhr |= std::uint32_t(f.data[4 + i]) << (8 * i);
  }
  // A fourth frame sets the overrun flag. With RFLM the new frame is dropped and the three stored
  // ones stay.
  if (q.size() >= 3) {
    m_ovr[bestFifo] = true;
    ++overruns;
    if (!(m_mcr & stm32f4::CAN_MCR_RFLM)) q.back() = e;  // the newest overwrites the last
  } else {
    q.push_back(e);
    if (q.size() == 3) m_full[bestFifo] = true;
  }
  Irqs();
}

// ---- registers -------------------------------------------------------------------------

std::uint32_t Stm32Can::Tsr() const {
  std::uint32_t v = m_tsrFlags;
  int empty = -1;
  for (int k = 0; k < 3; ++k)
    if (!m_mb[k].pending) {
      v |= stm32f4::CAN_TSR_TME0 << k;
      if (empty < 0) empty = k;
    }
  if (empty >= 0) {
    v |= std::uint32_t(empty) << 24;
  } else {
    // All pending: CODE and LOW name the lowest-priority mailbox.
    int low = 0;
    for (int k = 1; k < 3; ++k) {
      const bool later =
          (m_mcr & stm32f4::CAN_MCR_TXFP) ? m_mb[k].order > m_mb[low].order : (m_mb[k].tir >> 1) > (m_mb[low].tir >> 1);
      if (later) low = k;
    }
    v |= std::uint32_t(low) << 24 | stm32f4::CAN_TSR_LOW0 << low;
  }
  return v;
}

// A FIFO holds at most three entries, so the size fits the two-bit count field.
std::uint32_t Stm32Can::Rfr(int fifo) const {
  return std::uint32_t(m_fifo[fifo].size()) | (m_full[fifo] ? stm32f4::CAN_RFR_FULL : 0u) |
         (m_ovr[fifo] ? stm32f4::CAN_RFR_FOVR : 0u);
}

std::uint32_t Stm32Can::Esr() const {
  // Tec() limits the count to 255; a raw m_tec of 256 would spill into the receive counter's bits.
  std::uint32_t v = (m_lec << 4) | (std::uint32_t(Tec()) << 16) | (std::uint32_t(m_rec) << 24);
  if (m_tec >= 96 || m_rec >= 96) v |= stm32f4::CAN_ESR_EWGF;
  if (m_tec > 127 || m_rec > 127) v |= stm32f4::CAN_ESR_EPVF;
  if (m_busOff) v |= stm32f4::CAN_ESR_BOFF;
  return v;
}

std::uint32_t Stm32Can::Read(std::uint32_t off) {
  if (!Clocked()) return 0;
  if (off == kMcr) return m_mcr;
  if (off == kMsr) {
    std::uint32_t v = m_msrFlags;
    if (m_mode == Mode::Init) v |= stm32f4::CAN_MSR_INAK;
    if (m_mode == Mode::Sleep) v |= stm32f4::CAN_MSR_SLAK;
    if (m_onBus >= 0) v |= stm32f4::CAN_MSR_TXM;
    v |= stm32f4::CAN_MSR_RX | stm32f4::CAN_MSR_SAMP;  // the recessive level at the pin
    if (m_bus && m_bus->Dominant() && !m_bus->Unplugged(this)) v &= ~(stm32f4::CAN_MSR_RX | stm32f4::CAN_MSR_SAMP);
    return v;
  }
  if (off == kTsr) return Tsr();
  if (off == kRf0r) return Rfr(0);
  if (off == kRf1r) return Rfr(1);
  if (off == kIer) return m_ier;
  if (off == kEsr) return Esr();
  if (off == kBtr) return m_btr;
  if (off >= kTx && off < kTx + 3 * kMbSize) {
    const Mailbox& m = m_mb[(off - kTx) / kMbSize];
    const std::uint32_t r = (off - kTx) % kMbSize;
    if (r == kTir) return m.tir | (m.pending ? stm32f4::CAN_TIR_TXRQ : 0u);
    if (r == kTdtr) return m.tdtr;
    if (r == kTdlr) return m.tdlr;
    return m.tdhr;
  }
  // The window shows the oldest entry and reading does not remove it; firmware releases it by
  // writing RFOM.
  if (off >= kRx && off < kRx + 2 * kFifoSize) {
    const auto& q = m_fifo[(off - kRx) / kFifoSize];
    if (q.empty()) return 0;
    const RxEntry& e = q.front();
    const std::uint32_t r = (off - kRx) % kFifoSize;
    if (r == kRir) return e.rir;
    if (r == kRdtr) return e.rdtr;
    if (r == kRdlr) return e.rdlr;
    return e.rdhr;
  }
  if (off == kFmr) return m_fmr;
  if (off == kFm1r) return m_fm1r;
  if (off == kFs1r) return m_fs1r;
  if (off == kFfa1r) return m_ffa1r;
  if (off == kFa1r) return m_fa1r;
  if (off >= kFr && off < kFr + 28 * kFrSize) return m_fr[(off - kFr) / kFrSize][((off - kFr) % kFrSize) / 4];
  return UnknownRead(off);
}

void Stm32Can::Write(std::uint32_t off, std::uint32_t v) {
  if (!Clocked()) return;
  using namespace stm32f4;
  if (off == kMcr) {
    if (v & CAN_MCR_RESET) {
      CanBus* bus = m_bus;
      Reset();
      m_bus = bus;
      return;
    }
    // The reset bit is not kept, as it was handled above.
    m_mcr = v & 0x100FFu;
    ModeRequest();
    return;
  }
  if (off == kMsr) {
    m_msrFlags &= ~(v & kMsrW1c);
    Irqs();
    return;
  }
  if (off == kTsr) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t s = 8 * k;
      // Writing RQCP clears that mailbox's RQCP, TXOK, ALST and TERR together.
      if (v & (CAN_TSR_RQCP0 << s)) m_tsrFlags &= ~(0x0Fu << s);
      if ((v & (CAN_TSR_ABRQ0 << s)) && m_mb[k].pending && m_onBus != k) MailboxDone(k, false, 0);
    }
    Irqs();
    return;
  }
  if (off == kRf0r || off == kRf1r) {
    const int f = off == kRf0r ? 0 : 1;
    if (v & CAN_RFR_FULL) m_full[f] = false;
    if (v & CAN_RFR_FOVR) m_ovr[f] = false;
    // A release leaves at most two entries, so FULL is cleared as well. The receive line stays
    // high while entries remain and their interrupt is enabled.
    if ((v & CAN_RFR_RFOM) && !m_fifo[f].empty()) {
      m_fifo[f].pop_front();
      m_full[f] = false;
    }
    Irqs();
    return;
  }
  if (off == kIer) {
    m_ier = v & 0x38F7Fu;
    Irqs();
    return;
  }
  if (off == kEsr) {
    m_lec = (v >> 4) & 7u;
    return;
  }
  if (off == kBtr) {
    if (m_mode == Mode::Init) m_btr = v & 0xC37F03FFu;  // writable in initialisation mode only
    return;
  }
  if (off >= kTx && off < kTx + 3 * kMbSize) {
    const int k = int((off - kTx) / kMbSize);
    Mailbox& m = m_mb[k];
    if (m.pending) return;  // a pending mailbox is write-protected
    const std::uint32_t r = (off - kTx) % kMbSize;
    if (r == kTir) {
      // TXRQ is kept as pending and added back by Read. Firmware must write length and data before
      // setting it, since a pending mailbox ignores writes.
      m.tir = v & ~CAN_TIR_TXRQ;
      if (v & CAN_TIR_TXRQ) {
        m.pending = true;
        m.order = ++m_order;
        m_tsrFlags &= ~(0x0Fu << (8 * k));
        Irqs();
        KickBus();
      }
    } else if (r == kTdtr) {
      m.tdtr = v & 0xFFFF010Fu;
    } else if (r == kTdlr) {
      m.tdlr = v;
    } else {
      m.tdhr = v;
    }
    return;
  }
  if (off == kFmr) {
    // The upper half is fixed, but the bank count is not: writing 0 ends filter setup with no
    // banks in use, so no frame is accepted.
    m_fmr = (v & 0x3F01u) | 0x2A1C0000u;
    return;
  }
  // Mode, scale and FIFO assignment change only during filter setup, while FA1R can be written at
  // any time.
  const bool finit = m_fmr & CAN_FMR_FINIT;
  if (off == kFm1r) {
    if (finit) m_fm1r = v & 0x0FFFFFFFu;
    return;
  }
  if (off == kFs1r) {
    if (finit) m_fs1r = v & 0x0FFFFFFFu;
    return;
  }
  if (off == kFfa1r) {
    if (finit) m_ffa1r = v & 0x0FFFFFFFu;
    return;
  }
  if (off == kFa1r) {
    m_fa1r = v & 0x0FFFFFFFu;
    return;
  }
  if (off >= kFr && off < kFr + 28 * kFrSize) {
    const unsigned b = (off - kFr) / kFrSize;
    // A bank's registers take writes while it is inactive or in filter-init mode.
    if (finit || !((m_fa1r >> b) & 1u)) m_fr[b][((off - kFr) % kFrSize) / 4] = v;
    return;
  }
  UnknownWrite(off);
}

void Stm32Can::Irqs() {
  using namespace stm32f4;
  const std::uint32_t tsr = m_tsrFlags;
  const bool tx = (m_ier & 1u) && (tsr & (CAN_TSR_RQCP0 | CAN_TSR_RQCP0 << 8 | CAN_TSR_RQCP0 << 16));
  const bool rx0 = ((m_ier & 2u) && !m_fifo[0].empty()) || ((m_ier & 4u) && m_full[0]) || ((m_ier & 8u) && m_ovr[0]);
  const bool rx1 = ((m_ier & 16u) && !m_fifo[1].empty()) || ((m_ier & 32u) && m_full[1]) || ((m_ier & 64u) && m_ovr[1]);
  const std::uint32_t esr = Esr();
  const bool err = (m_ier & (1u << 15)) &&
                   (((m_ier & (1u << 8)) && (esr & CAN_ESR_EWGF)) || ((m_ier & (1u << 9)) && (esr & CAN_ESR_EPVF)) ||
                    ((m_ier & (1u << 10)) && (esr & CAN_ESR_BOFF)) || ((m_ier & (1u << 11)) && m_lec != 0));
  // ERRI is latched, so the line stays high after the cause has gone. Clearing it in MSR while an
  // enabled cause persists sets it again at once; for an error code, write ESR to zero first.
  if (err) m_msrFlags |= CAN_MSR_ERRI;
  const bool sce = (m_msrFlags & CAN_MSR_ERRI) || ((m_ier & (1u << 17)) && (m_msrFlags & CAN_MSR_SLAKI));
  m_cpu.SetIrqLevel(kTxIrq, tx);
  m_cpu.SetIrqLevel(kRx0Irq, rx0);
  m_cpu.SetIrqLevel(kRx1Irq, rx1);
  m_cpu.SetIrqLevel(kSceIrq, sce);
}

}  // namespace sim
