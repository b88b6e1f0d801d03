// STM32F4 register records as the chip lays them out, the base addresses of
// the peripherals ctlfw uses and the bit values it writes by name. Every
// record is a sequence of platform::Reg32 words at the chip's offsets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "platform/reg.h"

namespace stm32f4 {

using platform::Reg32;

// ---- Reset and clock control ----
struct RCC_TypeDef {
  // The reserved members are padding that holds the later registers at their chip offsets. The
  // twelve words before AHB1ENR, for example, put it at 12 * 4 = 0x30. Dropping or adding one
  // would silently shift the registers after it.
  Reg32 CR, PLLCFGR, CFGR, CIR, AHB1RSTR, AHB2RSTR, AHB3RSTR, RESERVED0;
  Reg32 APB1RSTR, APB2RSTR, RESERVED1[2];
  Reg32 AHB1ENR, AHB2ENR, AHB3ENR, RESERVED2;
  Reg32 APB1ENR, APB2ENR, RESERVED3[2];
  Reg32 AHB1LPENR, AHB2LPENR, AHB3LPENR, RESERVED4;
  Reg32 APB1LPENR, APB2LPENR, RESERVED5[2];
  Reg32 BDCR, CSR, RESERVED6[2];
  Reg32 SSCGR, PLLI2SCFGR;
};
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30 && offsetof(RCC_TypeDef, APB2ENR) == 0x44);
static_assert(sizeof(RCC_TypeDef) == 0x88);

// The ON bits are requests and the RDY bits are the hardware's answer. An oscillator or the PLL
// may serve as clock source only once its RDY bit reads 1.
constexpr std::uint32_t RCC_CR_HSION = 1u << 0, RCC_CR_HSIRDY = 1u << 1, RCC_CR_HSEON = 1u << 16,
                        RCC_CR_HSERDY = 1u << 17, RCC_CR_HSEBYP = 1u << 18, RCC_CR_CSSON = 1u << 19,
                        RCC_CR_PLLON = 1u << 24, RCC_CR_PLLRDY = 1u << 25;
// SW asks for a system clock source and SWS reports the one in use, two bits higher: PLL is 2 in
// SW and 2 << 2 = 8 in SWS. A switch is finished when CFGR masked with SWS equals SWS_PLL. The
// prescaler values are already shifted to their fields, 5 << 10 = 0x1400 for APB1 and 4 << 13 =
// 0x8000 for APB2.
constexpr std::uint32_t RCC_CFGR_SW = 0x3, RCC_CFGR_SW_PLL = 0x2, RCC_CFGR_SWS = 0xC, RCC_CFGR_SWS_PLL = 0x8,
                        RCC_CFGR_HPRE_DIV1 = 0x0, RCC_CFGR_PPRE1_DIV4 = 0x1400, RCC_CFGR_PPRE2_DIV2 = 0x8000;
// The power controller needs this clock before a write to its CR takes effect.
constexpr std::uint32_t RCC_APB1ENR_PWREN = 1u << 28;

// ---- Power controller, flash interface ----
struct PWR_TypeDef {
  Reg32 CR, CSR;
};
constexpr std::uint32_t PWR_CR_VOS = 0x4000;
struct FLASH_TypeDef {
  Reg32 ACR, KEYR, OPTKEYR, SR, CR, OPTCR;
};
// The start of the main flash as the program reads it: the vector table
// (98 words) and the software version word the link places behind it.
constexpr std::uint32_t FLASH_VECTOR_WORDS = 98;
struct FLASH_IMAGE_TypeDef {
  // The array length fixes where the version word is read: 98 * 4 = 0x188. It has to agree with
  // kVectorWords and with the link layout, so a longer vector table means changing all of them
  // together.
  Reg32 aulVectors[FLASH_VECTOR_WORDS];
  Reg32 ulSwVersion;
};
static_assert(offsetof(FLASH_IMAGE_TypeDef, ulSwVersion) == 0x188);

// ---- GPIO ----
struct GPIO_TypeDef {
  Reg32 MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR, AFR[2];
};
static_assert(sizeof(GPIO_TypeDef) == 0x28);

// ---- System configuration controller, external interrupts ----
struct SYSCFG_TypeDef {
  Reg32 MEMRMP, PMC, EXTICR[4], RESERVED[2], CMPCR;
};
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);
struct EXTI_TypeDef {
  // PR is cleared by writing 1s, so confirm a line with a plain store of its mask. A
  // read-modify-write such as |= would write back the other pending bits too and lose their
  // events.
  Reg32 IMR, EMR, RTSR, FTSR, SWIER, PR;
};
// Line n of the EXTI registers is bit n (lines 0-15 are the pins of that number).
constexpr std::uint32_t EXTI_LINE0 = 1u << 0, EXTI_LINE1 = 1u << 1, EXTI_LINE2 = 1u << 2, EXTI_LINE3 = 1u << 3,
                        EXTI_LINE4 = 1u << 4, EXTI_LINE5 = 1u << 5, EXTI_LINE6 = 1u << 6, EXTI_LINE7 = 1u << 7,
                        EXTI_LINE8 = 1u << 8, EXTI_LINE9 = 1u << 9, EXTI_LINE10 = 1u << 10, EXTI_LINE11 = 1u << 11,
                        EXTI_LINE12 = 1u << 12, EXTI_LINE13 = 1u << 13, EXTI_LINE14 = 1u << 14, EXTI_LINE15 = 1u << 15;

// ---- DMA ----
struct DMA_Stream_TypeDef {
  // NDTR counts items of the peripheral size, not bytes. The stream's set-up is writable only
  // while EN reads 0, so after clearing EN wait for it to read 0 before changing addresses or
  // count. M1AR is the second buffer of double-buffer mode (DBM), where CT tells which buffer is
  // in use.
  Reg32 CR, NDTR, PAR, M0AR, M1AR, FCR;
};
struct DMA_TypeDef {
  Reg32 LISR, HISR, LIFCR, HIFCR;
  // Indexing by stream number gives the register set directly: stream 7 lies at 0x10 + 7 * 0x18 =
  // 0xB8.
  DMA_Stream_TypeDef S[8];
};
static_assert(sizeof(DMA_Stream_TypeDef) == 0x18 && offsetof(DMA_TypeDef, S) == 0x10 && sizeof(DMA_TypeDef) == 0xD0);

// DIR_P2M and PL_LOW are zero. They document a choice when CR is written whole, but OR-ing them in
// does not undo another direction or priority, and they cannot be tested with &.
constexpr std::uint32_t DMA_SxCR_EN = 1u << 0, DMA_SxCR_TCIE = 1u << 4, DMA_SxCR_DIR_P2M = 0u << 6,
                        DMA_SxCR_DIR_M2P = 1u << 6, DMA_SxCR_CIRC = 1u << 8, DMA_SxCR_PINC = 1u << 9,
                        DMA_SxCR_MINC = 1u << 10, DMA_SxCR_PSIZE_16 = 1u << 11, DMA_SxCR_PSIZE_32 = 2u << 11,
                        DMA_SxCR_MSIZE_16 = 1u << 13, DMA_SxCR_MSIZE_32 = 2u << 13, DMA_SxCR_PL_LOW = 0u << 16,
                        DMA_SxCR_PL_MEDIUM = 1u << 16, DMA_SxCR_PL_HIGH = 2u << 16, DMA_SxCR_PL_VERYHIGH = 3u << 16,
                        DMA_SxCR_DBM = 1u << 18, DMA_SxCR_CT = 1u << 19, DMA_SxCR_TEIE = 1u << 2,
                        DMA_SxCR_HTIE = 1u << 3;
// Stream 0's flags in LISR; stream s's sit at 0, 6, 16, 22 (LISR) and the same in HISR.
constexpr std::uint32_t DMA_LISR_TEIF0 = 1u << 3, DMA_LISR_HTIF0 = 1u << 4, DMA_LISR_TCIF0 = 1u << 5;
// The channel goes to bits 25-27, so ch must be 0-7; it is not masked here. Channel 3 gives
// 0x06000000.
constexpr std::uint32_t DMA_SxCR_CHSEL(std::uint32_t ch) { return ch << 25; }

// ---- Timers (TIM1..TIM14; the advanced-control members are reserved on the others) ----
struct TIM_TypeDef {
  // CNT, ARR and the compare registers are 32 bits wide on TIM2 and TIM5 but 16 bits on the other
  // timers, although the record gives each a full word.
  Reg32 CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR;
  Reg32 CCR1, CCR2, CCR3, CCR4, BDTR, DCR, DMAR, OR;
};
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, CCR1) == 0x34 &&
              offsetof(TIM_TypeDef, BDTR) == 0x44 && offsetof(TIM_TypeDef, DMAR) == 0x4C &&
              sizeof(TIM_TypeDef) == 0x54);

// CMS and CMS_3 have the same value: the first serves as the mask of the two-bit field, the second
// as centre-aligned mode 3.
constexpr std::uint32_t TIM_CR1_CEN = 1u << 0, TIM_CR1_UDIS = 1u << 1, TIM_CR1_URS = 1u << 2, TIM_CR1_OPM = 1u << 3,
                        TIM_CR1_DIR = 1u << 4, TIM_CR1_CMS = 3u << 5, TIM_CR1_CMS_3 = 3u << 5, TIM_CR1_ARPE = 1u << 7,
                        TIM_CR1_CKD = 3u << 8, TIM_CR1_CKD_2 = 1u << 8;
constexpr std::uint32_t TIM_CR2_CCPC = 1u << 0, TIM_CR2_CCUS = 1u << 2, TIM_CR2_CCDS = 1u << 3, TIM_CR2_MMS = 7u << 4,
                        TIM_CR2_MMS_UPDATE = 2u << 4, TIM_CR2_TI1S = 1u << 7;
// The output idle states OIS1, OIS1N .. OIS4 (advanced-control timers).
constexpr std::uint32_t TIM_CR2_OIS = 0x7Fu << 8;
constexpr std::uint32_t TIM_SMCR_SMS_RESET = 4u, TIM_SMCR_SMS_ENC3 = 3u;
// Puts the trigger number into bits 4-6, so itr must be 0-7; 0-3 are the internal triggers from
// other timers. TS(2) with SMS_RESET gives 0x20 | 0x4 = 0x24. Change the trigger only while the
// slave mode field is 0, or a false edge may be seen.
constexpr std::uint32_t TIM_SMCR_TS(std::uint32_t itr) { return itr << 4; }
constexpr std::uint32_t TIM_DIER_UIE = 1u << 0, TIM_DIER_CC1IE = 1u << 1, TIM_DIER_CC2IE = 1u << 2,
                        TIM_DIER_CC4IE = 1u << 4, TIM_DIER_CC1DE = 1u << 9, TIM_DIER_CC2DE = 1u << 10;
// These flags are cleared by writing 0, and writing 1 leaves them alone, the opposite of EXTI's
// PR. Storing ~flag clears one flag without losing another that the hardware sets at the same
// moment.
constexpr std::uint32_t TIM_SR_UIF = 1u << 0, TIM_SR_CC1IF = 1u << 1, TIM_SR_CC2IF = 1u << 2, TIM_SR_CC3IF = 1u << 3,
                        TIM_SR_CC4IF = 1u << 4, TIM_SR_BIF = 1u << 7;
// Forces an update event, which loads the prescaler and the preloaded registers at once instead of
// at the next overflow. It also sets UIF unless URS or UDIS prevents it, so clear the flag before
// enabling the update interrupt.
constexpr std::uint32_t TIM_EGR_UG = 1u << 0;
// Output-compare modes in CCMRx (shifted to channel 1/3 position; channel 2/4 is << 8).
constexpr std::uint32_t TIM_OCM_TOGGLE = 3u << 4, TIM_OCM_PWM1 = 6u << 4, TIM_OCM_PWM2 = 7u << 4, TIM_OCPE = 1u << 3;
// A break input clears MOE in hardware and so switches the outputs off; with AOE set, MOE returns
// by itself at the next update event. The lock level can be written only once after reset and then
// freezes protected settings, so complete the timer's output configuration before or with that
// write.
constexpr std::uint32_t TIM_BDTR_MOE = 1u << 15, TIM_BDTR_AOE = 1u << 14, TIM_BDTR_BKP = 1u << 13,
                        TIM_BDTR_BKE = 1u << 12, TIM_BDTR_OSSR = 1u << 11, TIM_BDTR_OSSI = 1u << 10,
                        TIM_BDTR_LOCK_3 = 3u << 8;

// ---- ADC ----
struct ADC_TypeDef {
  Reg32 SR, CR1, CR2, SMPR1, SMPR2, JOFR[4], HTR, LTR, SQR1, SQR2, SQR3, JSQR, JDR[4], DR;
};
static_assert(offsetof(ADC_TypeDef, JOFR) == 0x14 && offsetof(ADC_TypeDef, JDR) == 0x3C &&
              offsetof(ADC_TypeDef, DR) == 0x4C);
struct ADC_Common_TypeDef {
  // One record shared by ADC1 to ADC3, so a change to CCR affects all three converters.
  Reg32 CSR, CCR, CDR;
};
constexpr std::uint32_t ADC_CR1_JDISCEN = 1u << 12;
// Without DDS the ADC stops issuing DMA requests after the last transfer of the DMA count, so a
// circular stream needs both DMA and DDS.
constexpr std::uint32_t ADC_CR2_ADON = 1u << 0, ADC_CR2_CONT = 1u << 1, ADC_CR2_DMA = 1u << 8, ADC_CR2_DDS = 1u << 9,
                        ADC_CR2_ALIGN = 1u << 11, ADC_CR2_JSWSTART = 1u << 22, ADC_CR2_SWSTART = 1u << 30;
constexpr std::uint32_t ADC_SR_JEOC = 1u << 2, ADC_SR_EOC = 1u << 1, ADC_SR_JSTRT = 1u << 3, ADC_SR_STRT = 1u << 4,
                        ADC_SR_OVR = 1u << 5;

// ---- SPI ----
struct SPI_TypeDef {
  // DR is two buffers at one address: a write fills the transmit side and a read takes the
  // received item and clears RXNE. Even a debugging read therefore consumes data.
  Reg32 CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
};
constexpr std::uint32_t SPI_CR1_MSTR = 1u << 2, SPI_CR1_SPE = 1u << 6, SPI_CR1_LSBFIRST = 1u << 7,
                        SPI_CR1_DFF = 1u << 11;
constexpr std::uint32_t SPI_CR2_RXDMAEN = 1u << 0, SPI_CR2_TXDMAEN = 1u << 1;
constexpr std::uint32_t SPI_SR_RXNE = 1u << 0, SPI_SR_TXE = 1u << 1, SPI_SR_UDR = 1u << 3, SPI_SR_OVR = 1u << 6,
                        SPI_SR_BSY = 1u << 7;

// ---- USART ----
struct USART_TypeDef {
  Reg32 SR, DR, BRR, CR1, CR2, CR3, GTPR;
};
static_assert(sizeof(USART_TypeDef) == 0x1C);
constexpr std::uint32_t USART_SR_PE = 1u << 0, USART_SR_FE = 1u << 1, USART_SR_ORE = 1u << 3, USART_SR_RXNE = 1u << 5,
                        USART_SR_TC = 1u << 6, USART_SR_TXE = 1u << 7;
// The parity bit counts as part of the word length: eight data bits with parity need M as well as
// PCE, since PCE alone leaves seven.
constexpr std::uint32_t USART_CR1_RE = 1u << 2, USART_CR1_TE = 1u << 3, USART_CR1_PS = 1u << 9,
                        USART_CR1_PCE = 1u << 10, USART_CR1_M = 1u << 12, USART_CR1_UE = 1u << 13;
constexpr std::uint32_t USART_CR3_DMAR = 1u << 6, USART_CR3_DMAT = 1u << 7;

// ---- Window watchdog ----
struct WWDG_TypeDef {
  Reg32 CR, CFR, SR;
};
// The chip resets when T6 falls to 0, that is when the counter goes from 0x40 to 0x3F, so a reload
// value must include T6. Once WDGA is set only a reset clears it.
constexpr std::uint32_t WWDG_CR_WDGA = 1u << 7, WWDG_CR_T6 = 1u << 6, WWDG_CFR_EWI = 1u << 9;

// ---- bxCAN (CAN1): three transmit mailboxes, two receive FIFOs, 28 filter banks ----
struct CAN_TxMailBox_TypeDef {
  Reg32 TIR, TDTR, TDLR, TDHR;
};
struct CAN_FIFOMailBox_TypeDef {
  Reg32 RIR, RDTR, RDLR, RDHR;
};
struct CAN_FilterRegister_TypeDef {
  Reg32 FR1, FR2;
};
struct CAN_TypeDef {
  Reg32 MCR, MSR, TSR, RF0R, RF1R, IER, ESR, BTR;
  Reg32 RESERVED0[88];
  CAN_TxMailBox_TypeDef sTxMailBox[3];
  CAN_FIFOMailBox_TypeDef sFIFOMailBox[2];
  Reg32 RESERVED1[12];
  // Filter mode, scale and FIFO assignment are changed while FINIT is set in FMR; reception is off
  // until FINIT is cleared again.
  Reg32 FMR, FM1R, RESERVED2, FS1R, RESERVED3, FFA1R, RESERVED4, FA1R;
  Reg32 RESERVED5[8];
  CAN_FilterRegister_TypeDef sFilterRegister[28];
};
static_assert(offsetof(CAN_TypeDef, BTR) == 0x1C && offsetof(CAN_TypeDef, sTxMailBox) == 0x180 &&
              offsetof(CAN_TypeDef, sFIFOMailBox) == 0x1B0 && offsetof(CAN_TypeDef, FMR) == 0x200 &&
              offsetof(CAN_TypeDef, FS1R) == 0x20C && offsetof(CAN_TypeDef, FFA1R) == 0x214 &&
              offsetof(CAN_TypeDef, FA1R) == 0x21C && offsetof(CAN_TypeDef, sFilterRegister) == 0x240 &&
              sizeof(CAN_TypeDef) == 0x320);

// INRQ and SLEEP are requests that INAK and SLAK in MSR acknowledge. Wait for the acknowledgement
// before relying on the new mode; BTR, for one, is writable only in initialisation mode.
constexpr std::uint32_t CAN_MCR_INRQ = 1u << 0, CAN_MCR_SLEEP = 1u << 1, CAN_MCR_TXFP = 1u << 2, CAN_MCR_RFLM = 1u << 3,
                        CAN_MCR_NART = 1u << 4, CAN_MCR_AWUM = 1u << 5, CAN_MCR_ABOM = 1u << 6, CAN_MCR_TTCM = 1u << 7,
                        CAN_MCR_RESET = 1u << 15, CAN_MCR_DBF = 1u << 16;
constexpr std::uint32_t CAN_MSR_INAK = 1u << 0, CAN_MSR_SLAK = 1u << 1, CAN_MSR_ERRI = 1u << 2, CAN_MSR_WKUI = 1u << 3,
                        CAN_MSR_SLAKI = 1u << 4, CAN_MSR_TXM = 1u << 8, CAN_MSR_RXM = 1u << 9, CAN_MSR_SAMP = 1u << 10,
                        CAN_MSR_RX = 1u << 11;
// Per mailbox k the request-completed, transmitted, arbitration-lost, error
// and abort bits sit at 8 * k + 0, 1, 2, 3, 7; empty flags at 26 + k, CODE at 24.
constexpr std::uint32_t CAN_TSR_RQCP0 = 1u << 0, CAN_TSR_TXOK0 = 1u << 1, CAN_TSR_ALST0 = 1u << 2,
                        CAN_TSR_TERR0 = 1u << 3, CAN_TSR_ABRQ0 = 1u << 7, CAN_TSR_CODE = 3u << 24,
                        CAN_TSR_TME0 = 1u << 26, CAN_TSR_TME1 = 1u << 27, CAN_TSR_TME2 = 1u << 28,
                        CAN_TSR_TME = 7u << 26, CAN_TSR_LOW0 = 1u << 29;
// FMP is the number of waiting frames, 0-3. RFOM releases the oldest, so copy the frame out of the
// FIFO mailbox before setting it. FULL and FOVR are cleared by writing 1, so |= with RFOM would
// also wipe an overrun that was just read.
constexpr std::uint32_t CAN_RFR_FMP = 3u << 0, CAN_RFR_FULL = 1u << 3, CAN_RFR_FOVR = 1u << 4, CAN_RFR_RFOM = 1u << 5;
constexpr std::uint32_t CAN_ESR_EWGF = 1u << 0, CAN_ESR_EPVF = 1u << 1, CAN_ESR_BOFF = 1u << 2, CAN_ESR_LEC = 7u << 4;
constexpr std::uint32_t CAN_BTR_LBKM = 1u << 30, CAN_BTR_SILM = 1u << 31;
// TXRQ hands the mailbox to the hardware, so set it last, after length and data are written.
constexpr std::uint32_t CAN_TIR_TXRQ = 1u << 0, CAN_TIR_RTR = 1u << 1, CAN_TIR_IDE = 1u << 2;
constexpr std::uint32_t CAN_FMR_FINIT = 1u << 0;
constexpr std::uint32_t RCC_APB1ENR_CAN1EN = 1u << 25, RCC_AHB1ENR_GPIOAEN = 1u << 0;

// ---- Debug unit ----
struct DBGMCU_TypeDef {
  Reg32 IDCODE, CR, APB1FZ, APB2FZ;
};

// ---- Core: system control block and interrupt controller ----
struct SCB_Type {
  Reg32 CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHP[3], SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
  Reg32 PFR[2], DFR, ADR, MMFR[4], ISAR[5], RESERVED0[5], CPACR;
};
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C && offsetof(SCB_Type, CPACR) == 0x88);
// A write to AIRCR without this key in the upper half is ignored. The upper half reads back as a
// different value, so a read-modify-write must replace it rather than OR the key in.
constexpr UNS32 SCB_AIRCR_VECTKEY = 0x05FAu << 16;

struct NVIC_Type {
  // Enable and pending state each have a set and a clear bank in which only written 1s act, so one
  // interrupt can be changed without reading the others.
  Reg32 ISER[8], RESERVED0[24], ICER[8], RESERVED1[24], ISPR[8], RESERVED2[24], ICPR[8], RESERVED3[24];
  Reg32 IABR[8], RESERVED4[56];
  Reg32 IP[60];  // four 8-bit priorities per word
};
static_assert(offsetof(NVIC_Type, ICER) == 0x80 && offsetof(NVIC_Type, IABR) == 0x200 &&
              offsetof(NVIC_Type, IP) == 0x300 && sizeof(NVIC_Type) == 0x3F0);

// ---- Base addresses ----
constexpr std::uint32_t TIM2_BASE = 0x40000000, TIM3_BASE = 0x40000400, TIM4_BASE = 0x40000800, TIM5_BASE = 0x40000C00,
                        WWDG_BASE = 0x40002C00, SPI2_BASE = 0x40003800, SPI3_BASE = 0x40003C00, PWR_BASE = 0x40007000,
                        TIM1_BASE = 0x40010000, ADC1_BASE = 0x40012000, ADC2_BASE = 0x40012100, ADC3_BASE = 0x40012200,
                        ADC_COMMON_BASE = 0x40012300, SPI1_BASE = 0x40013000, SYSCFG_BASE = 0x40013800,
                        EXTI_BASE = 0x40013C00, TIM9_BASE = 0x40014000, GPIOA_BASE = 0x40020000, GPIO_STRIDE = 0x400,
                        RCC_BASE = 0x40023800, FLASH_R_BASE = 0x40023C00, DMA1_BASE = 0x40026000,
                        DMA2_BASE = 0x40026400, USART3_BASE = 0x40004800, CAN1_BASE = 0x40006400,
                        DBGMCU_BASE = 0xE0042000, FLASH_MEM_BASE = 0x08000000, NVIC_BASE = 0xE000E100,
                        SCB_BASE = 0xE000ED00;

// On the host the window depends on the processor executing now, so call these accessors where the
// register is used rather than keeping the pointer for code of another processor.
inline RCC_TypeDef* RCC() { return platform::Periph<RCC_BASE, RCC_TypeDef>(); }
inline PWR_TypeDef* PWR() { return platform::Periph<PWR_BASE, PWR_TypeDef>(); }
inline FLASH_TypeDef* FLASH() { return platform::Periph<FLASH_R_BASE, FLASH_TypeDef>(); }
inline FLASH_IMAGE_TypeDef* FLASH_IMAGE() { return platform::Periph<FLASH_MEM_BASE, FLASH_IMAGE_TypeDef>(); }
inline GPIO_TypeDef* GPIOA() { return platform::Periph<GPIOA_BASE, GPIO_TypeDef>(); }
inline GPIO_TypeDef* GPIOB() { return platform::Periph<GPIOA_BASE + 1 * GPIO_STRIDE, GPIO_TypeDef>(); }
inline GPIO_TypeDef* GPIOC() { return platform::Periph<GPIOA_BASE + 2 * GPIO_STRIDE, GPIO_TypeDef>(); }
inline GPIO_TypeDef* GPIOD() { return platform::Periph<GPIOA_BASE + 3 * GPIO_STRIDE, GPIO_TypeDef>(); }
inline GPIO_TypeDef* GPIOE() { return platform::Periph<GPIOA_BASE + 4 * GPIO_STRIDE, GPIO_TypeDef>(); }
inline SYSCFG_TypeDef* SYSCFG() { return platform::Periph<SYSCFG_BASE, SYSCFG_TypeDef>(); }
inline EXTI_TypeDef* EXTI() { return platform::Periph<EXTI_BASE, EXTI_TypeDef>(); }
inline DMA_TypeDef* DMA1() { return platform::Periph<DMA1_BASE, DMA_TypeDef>(); }
inline DMA_TypeDef* DMA2() { return platform::Periph<DMA2_BASE, DMA_TypeDef>(); }
inline TIM_TypeDef* TIM1() { return platform::Periph<TIM1_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM2() { return platform::Periph<TIM2_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM3() { return platform::Periph<TIM3_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM4() { return platform::Periph<TIM4_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM5() { return platform::Periph<TIM5_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM9() { return platform::Periph<TIM9_BASE, TIM_TypeDef>(); }
inline ADC_TypeDef* ADC1() { return platform::Periph<ADC1_BASE, ADC_TypeDef>(); }
inline ADC_TypeDef* ADC2() { return platform::Periph<ADC2_BASE, ADC_TypeDef>(); }
inline ADC_TypeDef* ADC3() { return platform::Periph<ADC3_BASE, ADC_TypeDef>(); }
inline ADC_Common_TypeDef* ADC_COMMON() { return platform::Periph<ADC_COMMON_BASE, ADC_Common_TypeDef>(); }
inline SPI_TypeDef* SPI1() { return platform::Periph<SPI1_BASE, SPI_TypeDef>(); }
inline SPI_TypeDef* SPI3() { return platform::Periph<SPI3_BASE, SPI_TypeDef>(); }
inline USART_TypeDef* USART3() { return platform::Periph<USART3_BASE, USART_TypeDef>(); }
inline CAN_TypeDef* CAN1() { return platform::Periph<CAN1_BASE, CAN_TypeDef>(); }
inline WWDG_TypeDef* WWDG() { return platform::Periph<WWDG_BASE, WWDG_TypeDef>(); }
inline DBGMCU_TypeDef* DBGMCU() { return platform::Periph<DBGMCU_BASE, DBGMCU_TypeDef>(); }
inline SCB_Type* SCB() { return platform::Periph<SCB_BASE, SCB_Type>(); }
inline NVIC_Type* NVIC() { return platform::Periph<NVIC_BASE, NVIC_Type>(); }

// Chip address of a peripheral register, for the DMA's peripheral-address
// register: base of the record plus the member's offset.
constexpr std::uint32_t RegAddress(std::uint32_t base, std::size_t offset) {
  // Needed because on the host a pointer to a Reg32 is not the chip address. ADC1's data register,
  // for example, is 0x40012000 + 0x4C = 0x4001204C.
  return base + static_cast<std::uint32_t>(offset);
}

// Interrupt numbers (position in the vector table minus 16).
enum IRQn : int {
  WWDG_IRQn = 0,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  SPI1_IRQn = 35,
  EXTI15_10_IRQn = 40,
  DMA1_Stream7_IRQn = 47,
  TIM5_IRQn = 50,
  DMA2_Stream0_IRQn = 56,
  FPU_IRQn = 81
};
// One more than the highest number above, FPU_IRQn = 81. With the 16 core entries this makes the
// 98 vector words.
constexpr int kIrqCount = 82;
constexpr int kVectorWords = 16 + kIrqCount;

// Interrupt-controller helpers by interrupt number.
inline void NvicEnable(int irq) { NVIC()->ISER[irq >> 5] = 1u << (irq & 31); }
// Disabling keeps a pending request, which is taken as soon as the interrupt is enabled again
// unless NvicClearPending removes it. For interrupt 40 the word is 40 >> 5 = 1 and the bit 40 & 31
// = 8.
inline void NvicDisable(int irq) { NVIC()->ICER[irq >> 5] = 1u << (irq & 31); }
inline void NvicSetPending(int irq) { NVIC()->ISPR[irq >> 5] = 1u << (irq & 31); }
inline void NvicClearPending(int irq) { NVIC()->ICPR[irq >> 5] = 1u << (irq & 31); }
// Replaces one byte of a word that four interrupts share. Interrupt 25 with priority 3 changes
// IP[6] at shift 8 to 0x30. Only the low four bits of prio count, so 16 wraps to 0, the most
// urgent. Unlike NVIC_Init, prio here is the whole field: under group 3 a value of 3 means
// pre-emption 1, subpriority 1. The read and the write are separate steps, so nothing else may
// change the same word between them.
inline void NvicSetPriority(int irq, UNS32 prio) {
  UNS32 shift = 8u * UNS32(irq & 3);
  UNS32 w = NVIC()->IP[irq >> 2];
  NVIC()->IP[irq >> 2] = (w & ~(0xFFu << shift)) | (((prio << 4) & 0xF0u) << shift);
}

// PRIMASK.
#if defined(DRIVE_TARGET)
inline void DisableIrq() { asm volatile("cpsid i" ::: "memory"); }
inline void EnableIrq() { asm volatile("cpsie i" ::: "memory"); }
inline UNS32 GetPrimask() {
  UNS32 r;
  asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
// Writing back a saved value lets masked sections nest: an inner section saved 1 and leaves
// interrupts masked, and the outer one writes its 0. EnableIrq would unmask in the inner section
// already.
inline void SetPrimask(UNS32 v) { asm volatile("msr primask, %0" ::"r"(v) : "memory"); }
#else
// Host: PRIMASK of the simulated core; unmasking takes what is pending at once.
void DisableIrq();
void EnableIrq();
UNS32 GetPrimask();
void SetPrimask(UNS32 v);
#endif

}  // namespace stm32f4
