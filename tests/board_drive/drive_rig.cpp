#include "tests/board_drive/drive_rig.h"

#include <cmath>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/default_params.h"
#include "src/Bav.h"
#include "src/Kommandierung.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"

namespace board_drive {

using namespace sim;

void StoreInCtlfw(std::uint32_t id, std::int64_t v) {
  ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
  const auto u16 = static_cast<UNS16>(v);
  const auto s16 = static_cast<SGN16>(v);
  const auto u32 = static_cast<UNS32>(v);
  const auto s32 = static_cast<SGN32>(v);
  constexpr std::uint32_t P = 32768;
  switch (id) {
    case 2: p.uwId2 = u16; break;
    case 38: p.slId38 = s32; break;
    case 39: p.slId39 = s32; break;
    case 57: p.slId57 = s32; break;
    case 82: p.swId82 = s16; break;
    case 83: p.swId83 = s16; break;
    case 104: p.uwId104 = u16; break;
    case 109: p.uwId109 = u16; break;
    case 110: p.ulId110 = u32; break;
    case 111: p.uwId111 = u16; break;
    case 112: p.ulId112 = u32; break;
    case 113: p.ulId113 = u32; break;
    case 116: p.ulId116 = u32; break;
    case 117: p.ulId117 = u32; break;
    case 124: p.slId124 = s32; break;
    case 157: p.slId157 = s32; break;
    case 159: p.slId159 = s32; break;
    case 296: p.uwId296 = u16; break;
    case 348: p.uwId348 = u16; break;
    case 392: p.uwId392 = u16; break;
    case P + 0: p.uwId32768 = u16; break;
    case P + 1: p.uwId32769 = u16; break;
    case P + 2: p.uwId32770 = u16; break;
    case P + 3: p.uwId32771 = u16; break;
    case P + 4: p.ulId32772 = u32; break;
    case P + 5: p.ulId32773 = u32; break;
    case P + 6: p.uwId32774 = u16; break;
    case P + 7: p.uwId32775 = u16; break;
    case P + 8: p.uwId32776 = u16; break;
    case P + 12: p.slId32780 = s32; break;
    case P + 13: p.ulId32781 = u32; break;
    case P + 32: p.ulId32800 = u32; break;
    case P + 33: p.ulId32801 = u32; break;
    case P + 34: p.ulId32802 = u32; break;
    case P + 39: p.ulId32807 = u32; break;
    case P + 40: p.ulId32808 = u32; break;
    case P + 41: p.ulId32809 = u32; break;
    case P + 185: p.uwId32953 = u16; break;
    case P + 192: p.uwId32960 = u16; break;
    case P + 193: p.uwId32961 = u16; break;
    case P + 381: p.uwId33149 = u16; break;
    case P + 1277: p.uwId34045 = u16; break;
    case P + 1278: p.uwId34046 = u16; break;
    case P + 1280: p.uwId34048 = u16; break;
    case P + 1282: p.uwId34050 = u16; break;
    case P + 1284: p.uwId34052 = u16; break;
    case P + 1301: p.uwId34069 = u16; break;
    case P + 1326: p.uwId34094 = u16; break;
    case P + 1331: p.uwId34099 = u16; break;
    case P + 1383: p.uwId34151 = u16; break;
    case P + 1380: p.uwId34148 = u16; break;
    case P + 1381: p.uwId34149 = u16; break;
    case P + 1384: p.uwId34152 = u16; break;
    case P + 1398: p.swId34166 = s16; break;
    case P + 1414: p.uwId34182 = u16; break;
    case P + 1417: p.uwId34185 = u16; break;
    case P + 1418: p.uwId34186 = u16; break;
    case P + 1419: p.uwId34187 = u16; break;
    case P + 1420: p.uwId34188 = u16; break;
    case P + 1421: p.uwId34189 = u16; break;
    case P + 1422: p.uwId34190 = u16; break;
    case P + 1456: p.ulId34224 = u32; break;
    case P + 1457: p.ulId34225 = u16; break;
    case P + 1465: p.uwId34233 = u16; break;
    case P + 1466: p.uwId34234 = u16; break;
    case P + 1467: p.uwId34235 = u16; break;
    default: break;  // held by sysfw (S-0-0100/0101 go out in the service block)
  }
}

DriveRig::~DriveRig() { sysfw::stSyst.stSysCopy.pslNset = nullptr; }

bool DriveRig::Boot(const std::function<void()>& overrides) {
  board = std::make_unique<Board>(config);
  board->PowerOn();
  if (!board->RunUntil(
          [] {
            return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
                   ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3 &&
                   (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
          },
          startTimeout))
    return false;
  // The start sequence brings the database's parameters into ctlfw and runs
  // the drive initialisation with them (which reports errors with the
  // catalogue's values); the rig then downloads its own set, clears the
  // errors and starts the drive again.
  if (!board->RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0; }, Seconds(10)))
    return false;
  // sysfw ends its start at the first error ctlfw reports, while ctlfw's
  // run-up goes on with the drive initialisation: the download waits for its
  // end, or the later steps would take the rig's set half-way (an encoder
  // kind read after its configuration step ran with the catalogue's).
  if (!board->RunUntil([] { return ctlfw::stMonitor.uwHlCase == 0; }, Seconds(10))) return false;
  // The bus master: a 1 ms cycle, setpoints in drive units, both directions enabled.
  sysfw::stApi.uwPgtCycle = 4;
  sysfw::stTaktSync.boInit = 0;
  sysfw::stTaktSync.uwPgtZustand = 0;
  for (UNS16 k :
       {sysfw::EN_SCAL_POSITION_SOLL, sysfw::EN_SCAL_POSITION_IST, sysfw::EN_SCAL_SPEED_SOLL, sysfw::EN_SCAL_SPEED_IST,
        sysfw::EN_SCAL_TORQUE_SOLL, sysfw::EN_SCAL_TORQUE_IST, sysfw::EN_SCAL_ACCEL_SOLL}) {
    // Unity rows in the forms the database check gives: the position rows
    // exact (divisor 1), the others multiply and shift (by 0); the cyclic
    // copy takes ulMul, the database's conversions and the configurable
    // slots udMul.
    sysfw::ST_SCALING& s = sysfw::stApi.stScaling[k];
    s = {};
    s.boScaling = 1;
    const bool boExact = k == sysfw::EN_SCAL_POSITION_SOLL || k == sysfw::EN_SCAL_POSITION_IST;
    s.boMulShift = boExact ? 0 : 1;
    s.ulMul = 1;
    s.udMul = 1;
    s.ulDiv = boExact ? 1 : 0;
  }
  sysfw::stSyst.stSysCopy.uwSwqSchalter = sysfw::SWQ_BUS | sysfw::SWQ_CYCLIC;
  sysfw::stSyst.stSysCopy.uwBa = sysfw::BA_SPEED;
  sysfw::stSyst.stSysCopy.pslNset = &speedSetpoint;
  SetServiceBlock(60000000, -60000000, 2200, -2200, static_cast<UNS16>(BoardDefault(100)),
                  static_cast<UNS16>(BoardDefault(101)));
  sysfw::SpiRtCtrl().ulControl |= CMD_STOP_POS | CMD_STOP_NEG;

  // The parameter download: the default set and the power unit's data.
  for (const DefaultParam& d : BoardDefaultParameters()) StoreInCtlfw(d.id, d.value);
  // P-0-1292 holds the device EEPROM's words 0-38 behind its header.
  constexpr int kWords = sizeof ctlfw::DevicePar.uwId34060 / 2 - 2;
  ctlfw::DevicePar.uwId34060[0] = ctlfw::DevicePar.uwId34060[1] = 4 + 2 * kWords;
  for (int k = 0; k < kWords; ++k) ctlfw::DevicePar.uwId34060[2 + k] = board->link->eeprom.words[k];
  for (const DefaultParam& d : extraRows) StoreInCtlfw(d.id, d.value);
  if (overrides) overrides();

  sysfw::SpiRtCtrl().ulControl |= CMD_CLR_ERR;
  if (!board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_CLR_ERR) != 0; }, Ms(200))) return false;
  sysfw::SpiRtCtrl().ulControl &= ~CMD_CLR_ERR;
  if (!board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_CLR_ERR) == 0; }, Ms(200))) return false;
  sysfw::SpiRtCtrl().ulControl |= CMD_SYS_START;
  if (!board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_SYS_START) != 0; }, initTimeout)) return false;
  sysfw::SpiRtCtrl().ulControl &= ~CMD_SYS_START;
  return board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_SYS_START) == 0; }, Ms(20));
}

void DriveRig::SelectMode(UNS16 row) {
  ctlfw::stGlobDat.uwAktBa = row;
  sysfw::stSyst.stSysCopy.uwBa = row == 1 ? sysfw::BA_POSITION : row == 2 ? sysfw::BA_TORQUE : sysfw::BA_SPEED;
}

void DriveRig::UseSetpointGenerator() { sysfw::stSyst.stSysCopy.boSWG = 1; }

void DriveRig::RequestEnable() { sysfw::SpiRtCtrl().ulControl |= CMD_RF; }

void DriveRig::ForgetCommutation() { ctlfw::st_rotpos.uwSwkMerk = 0; }

bool DriveRig::Enable() {
  RequestEnable();
  // The ready graph's run-up, mode change and brake release: a few 5 ms steps.
  return board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }, Ms(100));
}

bool DriveRig::Disable() {
  sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
  return board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_RF) == 0; }, Ms(100));
}

void DriveRig::SetSpeed(SGN32 n) { speedSetpoint = n; }

void DriveRig::SetPosition(SGN32 x) {
  positionSetpoint = x;
  sysfw::stApi.stSollIst.slXset = x;
}

void DriveRig::SetServiceBlock(SGN32 nPos, SGN32 nNeg, SGN16 tPos, SGN16 tNeg, UNS16 kp, UNS16 tn) {
  sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
  si.slNlimPos = nPos;
  si.slNlimNeg = nNeg;
  si.swTorqLimPos = tPos;
  si.swTorqLimNeg = tNeg;
  ST_SPI_SC2_CTRL& sc2 = sysfw::stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unCtrl.stSc2;
  sc2.uwKp = kp;
  sc2.uwTn = tn;
}

double DriveRig::PlantRpm() const { return board->plant.OmegaMech() * 60.0 / (2 * M_PI); }

}  // namespace board_drive
