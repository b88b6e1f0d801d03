#include "Global/System/Modules/SystemCommand.h"

#include "Global/DataBase/Modules/Dth1.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

// Until its jobs towards the control processor exist the module answers
// its Init job and refuses every other job. It publishes already the values
// of the link blocks that the sequences and the Diagnostic module bind: the
// real-time control word (40000), the active operation mode (40005), the
// position and speed setpoints (40008, 40009), the state word of the
// control processor (40010) and the DC-link voltage (P-0-0068).
static ST_MODUL_DATA stSystemCommand;
static ST_MODUL_PARA_OUT stModulParameter;
static UNS16 uwAktBa;  // operation mode 0 until operation modes are changed here

void QDX_SystemCommand(void* pvModulDir) {
  auto* pstDir = static_cast<ST_MODUL_DIRECTORY*>(pvModulDir);
  if (ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand")) {
    ST_SPI_RT_CTRL& rtc = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unCtrl.stRt;
    ST_SPI_RT_STAT& rts = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
    ST_SPI_SC1_STAT& sc1s = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
    const ST_MODUL_PARA astPara[] = {
        {{DTH_P_BIT + 7232}, 2, 0, &rtc.ulControl}, {{DTH_P_BIT + 7237}, 1, 0, &uwAktBa},
        {{DTH_P_BIT + 7240}, 2, 0, &rtc.slXset},    {{DTH_P_BIT + 7241}, 2, 0, &rtc.slNset},
        {{DTH_P_BIT + 7242}, 2, 0, &rts.ulState},   {{DTH_P_BIT + 68}, 1, 0, &sc1s.uwDcVoltage},
    };
    stModulParameter = {};
    for (const ST_MODUL_PARA& st : astPara) stModulParameter.stModulPara[0][stModulParameter.uwCnt++] = st;
    pstEntry->pstParameterOut = &stModulParameter;
  }
  QDX_ModulStandIn(pvModulDir, &stSystemCommand, "SystemCommand");
}

}  // namespace sysfw
