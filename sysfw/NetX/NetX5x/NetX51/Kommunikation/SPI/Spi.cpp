#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

ST_SPI_CTRL_BLOCK stSpiControl[3][16];

// The block numbers and the real-time block's fixed words; the transfer cycle
// itself comes with the link.
void SpiInterfaceInit() {
  for (auto& astChannel : stSpiControl) {
    for (UNS16 n = 0; n < 16; n++) astChannel[n].uwControl = n;
  }
  stSpiControl[0][1].uwControl = static_cast<UNS16>(1 | (10 << 8));
  SpiRtCtrl().uwPgt = 1;
}

void SpiCoreInit(UNS32 ulSckMulAdd) { (void)ulSckMulAdd; }
void SpiDmaInit() {}
void isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2() {}

}  // namespace sysfw
