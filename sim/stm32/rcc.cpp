/*
 * Simulates oscillator start-up and derives the bus and timer clocks from the register values.
 * Turning on the crystal or the PLL only notes the time at which it will be ready; the ready flags
 * are worked out from the scheduler's clock when CR is read, with no event needed. A write to CFGR
 * picks the clock source if it is ready and reports the new rates through onClockChange.
 */
#include "sim/stm32/rcc.h"

namespace sim {

namespace {
using R = stm32f4::RCC_TypeDef;
constexpr std::uint32_t kCr = SIM_REG(R, CR), kPllcfgr = SIM_REG(R, PLLCFGR), kCfgr = SIM_REG(R, CFGR),
                        kCir = SIM_REG(R, CIR), kAhb1enr = SIM_REG(R, AHB1ENR), kApb1enr = SIM_REG(R, APB1ENR),
                        kApb2enr = SIM_REG(R, APB2ENR);
constexpr std::uint32_t HSION = stm32f4::RCC_CR_HSION, HSIRDY = stm32f4::RCC_CR_HSIRDY, HSEON = stm32f4::RCC_CR_HSEON,
                        HSERDY = stm32f4::RCC_CR_HSERDY, PLLON = stm32f4::RCC_CR_PLLON, PLLRDY = stm32f4::RCC_CR_PLLRDY;
constexpr std::uint32_t kHsi = 16'000'000, kHse = 8'000'000;
}  // namespace

// Start-up times and crystal presence stay, as they describe the board. onClockChange is not
// called; m_configured is false again until CFGR is written.
void Stm32Rcc::Reset() {
  m_cr = HSION | HSIRDY | 0x80;  // HSI trimming at mid-scale
  m_pllcfgr = 0x24003010;
  m_cfgr = 0;
  m_cir = 0;
  m_hseReadyAt = m_pllReadyAt = kNever;
  m_configured = false;
  ahb1enr = 0x00100000;
  apb1enr = apb2enr = 0;
  for (auto& r : m_regs) r = 0;
}

Stm32Rcc::Rates Stm32Rcc::Current() const {
  std::uint32_t sys = kHsi;
  const std::uint32_t sws = (m_cfgr >> 2) & 3u;
  if (sws == 1) sys = kHse;
  if (sws == 2) {
    // With the crystal, M = 8, N = 336 and P = 2 this is 8 MHz / 8 * 336 / 2 = 168 MHz. The
    // product can exceed 32 bits, hence the 64-bit step, and M = 0 falls back to the internal
    // oscillator instead of dividing by zero.
    const std::uint32_t m = m_pllcfgr & 0x3F, n = (m_pllcfgr >> 6) & 0x1FF, p = 2 * (((m_pllcfgr >> 16) & 3u) + 1);
    const std::uint32_t src = (m_pllcfgr & (1u << 22)) ? kHse : kHsi;
    sys = m ? std::uint32_t(std::uint64_t(src) / m * n / p) : kHsi;
  }
  // Codes 8 to 11 divide by 2 to 16 and codes 12 to 15 by 64 to 512; the extra 1 skips the missing
  // 32.
  auto ahbDiv = [](std::uint32_t hpre) { return hpre < 8 ? 1u : (1u << (hpre - 7 + (hpre >= 12 ? 1 : 0))); };
  auto apbDiv = [](std::uint32_t ppre) { return ppre < 4 ? 1u : (1u << (ppre - 3)); };
  Rates r{};
  r.hclk = sys / ahbDiv((m_cfgr >> 4) & 0xF);
  const std::uint32_t d1 = apbDiv((m_cfgr >> 10) & 7u), d2 = apbDiv((m_cfgr >> 13) & 7u);
  r.pclk1 = r.hclk / d1;
  r.pclk2 = r.hclk / d2;
  // Timers run at twice the bus clock once the bus is divided: 168 MHz with APB1 divided by 4
  // gives pclk1 = 42 MHz and tim1 = 84 MHz.
  r.tim1 = d1 == 1 ? r.pclk1 : 2 * r.pclk1;
  r.tim2 = d2 == 1 ? r.pclk2 : 2 * r.pclk2;
  return r;
}

void Stm32Rcc::Changed() {
  if (m_configured && onClockChange) onClockChange(Current());
}

std::uint32_t Stm32Rcc::Read(std::uint32_t off) {
  const Time now = m_sched.Now();
  switch (off) {
    case kCr: {
      std::uint32_t v = m_cr & ~(HSERDY | PLLRDY);
      if ((m_cr & HSEON) && now >= m_hseReadyAt) v |= HSERDY;
      if ((m_cr & PLLON) && now >= m_pllReadyAt) v |= PLLRDY;
      return v;
    }
    case kPllcfgr: return m_pllcfgr;
    case kCfgr: return m_cfgr;
    case kCir: return m_cir;
    case kAhb1enr: return ahb1enr;
    case kApb1enr: return apb1enr;
    case kApb2enr: return apb2enr;
    default: return off < sizeof(R) ? m_regs[off / 4] : UnknownRead(off);
  }
}

void Stm32Rcc::Write(std::uint32_t off, std::uint32_t v) {
  const Time now = m_sched.Now();
  switch (off) {
    case kCr: {
      const std::uint32_t was = m_cr;
      // Ready flags belong to the hardware, so written values are dropped. The internal oscillator
      // always counts as ready.
      m_cr = (v & ~(HSIRDY | HSERDY | PLLRDY)) | HSIRDY;
      // Only a change from off to on starts the wait; writing CR again with the bit still set does
      // not prolong it. This comes before the PLL part, so one write enabling both makes the PLL
      // wait for the crystal: 100 us plus 100 us by default.
      if ((m_cr & HSEON) && !(was & HSEON)) m_hseReadyAt = hsePresent ? now + hseStartup : kNever;
      if (!(m_cr & HSEON)) m_hseReadyAt = kNever;
      if ((m_cr & PLLON) && !(was & PLLON)) {
        // The PLL locks once its source runs.
        const bool fromHse = (m_pllcfgr & (1u << 22)) != 0;
        const Time srcReady = fromHse ? m_hseReadyAt : now;
        m_pllReadyAt = srcReady == kNever ? kNever : std::max(now, srcReady) + pllLock;
      }
      if (!(m_cr & PLLON)) m_pllReadyAt = kNever;
      break;
    }
    case kPllcfgr:
      // The factors are locked while the PLL is on, so its rate cannot change under a running
      // clock.
      if (!(m_cr & PLLON)) m_pllcfgr = v;
      break;
    case kCfgr: {
      // The switch takes effect only onto a ready source (SWS follows SW).
      std::uint32_t sw = v & 3u;
      // Goes through Read because m_cr itself never holds the crystal's and the PLL's ready flags.
      const std::uint32_t cr = Read(kCr);
      if ((sw == 1 && !(cr & HSERDY)) || (sw == 2 && !(cr & PLLRDY))) sw = (m_cfgr >> 2) & 3u;
      // SW keeps what was asked for and SWS shows the source in use. Asking for a PLL that is not
      // ready while on the internal oscillator leaves SW = 2 and SWS = 0.
      m_cfgr = (v & ~0xCu) | (sw << 2);
      // Set even when the switch was refused, so the listener also learns that the chip runs at 16
      // MHz.
      m_configured = true;
      Changed();
      break;
    }
    case kCir: m_cir = v & 0x00003F00u; break;
    case kAhb1enr: ahb1enr = v; break;
    case kApb1enr: apb1enr = v; break;
    case kApb2enr: apb2enr = v; break;
    default:
      if (off < sizeof(R))
        m_regs[off / 4] = v;
      else
        UnknownWrite(off);
      break;
  }
}

}  // namespace sim
