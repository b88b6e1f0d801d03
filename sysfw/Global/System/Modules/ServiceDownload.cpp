// The Service module's download jobs: 6 announces a download, 7 carries its
// blocks (numbered 1, 2, ..., 0 the last), 8 erases a program slot of the own
// serial flash. By the announced controller the blocks go to the control
// processor's bootloader (through the programming steps); the block exchange
// with the control processor is stopped meanwhile and restarted after the
// programming, done or failed, with the control processor's reset pulse.
#include <cstring>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemIo.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Source/ProgrammingStm32f4x.h"

namespace sysfw {

ST_SERVICE_DOWNLOAD stServiceDownload;

namespace {

enum EN_DOWNLOAD_PLACE : UNS32 {
  PLACE_SET_DOWNLOAD = 120,
  PLACE_DOWNLOAD = 121,
  PLACE_CLR_PROGRAM = 122,
};

ST_SERVICE_DOWNLOAD& D() { return stServiceDownload; }
ST_MESSAGE_SERVICE* Request(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageIn); }
ST_MESSAGE_SERVICE* Answer(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageOut); }

// The control processor's fixed module header: the download's length goes
// into ulSize before each block.
QdxModuleHeaderItem stP2Header = {
    EN_FILE_TYPE_EXE, 0, QDX_TARGET_ID, 0, {}, 0, 0, 0, 0, PROG_STM_LOAD_ADDRESS, {}, 0,
};

// Reports an error, ends the download and answers the code.
SGN16 Fail(ST_MODUL_DATA* pst, UNS32 ulPlace, UNS16 uwController, UNS16 uwState, SGN16 swCode) {
  QDX_SetError(DOWNLOAD_ERR_SOURCE, DOWNLOAD_ERR_CODE, DOWNLOAD_ERR_CLASS, ulPlace, uwController, uwState,
               static_cast<UNS32>(static_cast<SGN32>(swCode)));
  D().boSetDownload = 0;
  D().boLast = 0;
  D().stStats.swLastResult = swCode;
  D().stStats.uwLastPlace = static_cast<UNS16>(ulPlace);
  if (pst->pstMessageOut != nullptr) Answer(pst)->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// The drive must not be enabled or asked to be while the control
// processor's link is stopped and its reset driven.
bool DriveEnabled() {
  for (UNS32 i = 0; i < 2; i++) {
    const ST_MODUL_MESSAGE& st = stMonitorMessage.stModulMessage[0][i];
    if (st.pvAdresse != nullptr && CheckBitMessage(&st) != 0) return true;
  }
  return iGetStatusBitsIo(Q_RF) != 0;
}

// Stops the cyclic block exchange: 0, or -1 when it did not stop.
SGN16 StopExchange() {
  if (D().boExchangeStopped) return 0;
  if (SpiEnable250erBlockCom(0) != 0) return -1;
  D().boExchangeStopped = 1;
  return 0;
}

// After a control-processor programming, done or failed: boot pins back to
// a flash boot, the reset pulse and the wait for the cycle pulse, then the
// exchange. 0, or -19 when the control processor sent no pulse.
SGN16 RestartCtl() {
  if (!D().boExchangeStopped) return 0;
  const SGN16 sw = ProgrammingStm32f4xRestartCtl();
  SpiEnable250erBlockCom(1);
  D().boExchangeStopped = 0;
  return sw;
}

// Runs the control processor's current step with one block until it is done
// with the block (0) or failed (-uwInfo).
SGN16 ProgramP2(const UNS08* pubData, UNS32 ulLen) {
  ST_PROGRAMMING_STM32F4X& it = ProgrammingStm32f4xItem;
  if (ulLen == 0) return 0;
  stP2Header.ulSize = D().stProgramDownload.ulLen;
  do { it.DoStep(&it, &stP2Header, pubData, ulLen - 1); } while (it.stOut.uwResult == PROG_STM_BUSY);
  if (it.stOut.uwResult == PROG_STM_FAILED) return static_cast<SGN16>(-static_cast<SGN16>(it.stOut.uwInfo));
  return 0;
}

// The restart after the last block or a failure, reported on its own when
// the control processor stays silent.
SGN16 EndP2(ST_MODUL_DATA* pst, SGN16 swResult) {
  const SGN16 swRestart = RestartCtl();
  if (swRestart != 0) {
    QDX_SetError(DOWNLOAD_ERR_SOURCE, DOWNLOAD_ERR_CODE, DOWNLOAD_ERR_CLASS, PLACE_DOWNLOAD, 2, 0,
                 static_cast<UNS32>(static_cast<SGN32>(swRestart)));
    if (swResult == 0) swResult = swRestart;
  }
  (void)pst;
  return swResult;
}

}  // namespace

SGN16 SetProgramDownload(ST_MODUL_DATA* pst) {
  ST_SERVICE_DOWNLOAD& d = D();
  std::memcpy(&d.stProgramDownload, &Request(pst)->unData.stSetDownload, sizeof(ST_SET_DOWNLOAD));
  QDX_FreeMessage(&pst->pstMessageIn);
  const UNS16 uwController = d.stProgramDownload.uwController;
  d.stStats.ulAnnounced++;
  d.stStats.uwController = uwController;
  // A download that was left before its end: the control processor first
  // gets its program back.
  if (d.boExchangeStopped) RestartCtl();
  d.boSetDownload = 0;
  d.boLast = 0;
  d.uwActCheckSum = 0;
  d.ulActLen = 0;
  d.uwBlockNr = 0;
  if (uwController < 1 || uwController > 5)
    return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_TYP);
  if (DriveEnabled()) return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_SPI);
  switch (uwController) {
    case 2:
      if (StopExchange() != 0) return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 1, -1);
      ProgrammingStm32f4xSetup();
      break;
    case 3:
    case 4:
      // The safety processors' flash mode is not carried by this firmware.
      return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, MODUL_AUFTRAG_ERR);
    default:
      // The own serial flash and the FPGA's flash are not programmed by this firmware.
      return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_TYP);
  }
  d.boSetDownload = 1;
  return MODUL_STEP_DONE;
}

SGN16 Download(ST_MODUL_DATA* pst) {
  ST_SERVICE_DOWNLOAD& d = D();
  ST_MESSAGE_SERVICE* pstReq = Request(pst);
  const SGN16 swNr = pstReq->stJob.swAttribut;
  const UNS32 ulLen = pstReq->stJob.ulLen >= SERVICE_DOWNLOAD_HEAD ? pstReq->stJob.ulLen - SERVICE_DOWNLOAD_HEAD : 0;
  const UNS16 uwController = d.stProgramDownload.uwController;
  Answer(pst)->stJob.ulLen = SERVICE_DOWNLOAD_HEAD;
  Answer(pst)->unData.stDownload.uwController = uwController;
  Answer(pst)->unData.stDownload.uwReserve = 0;
  if (!d.boSetDownload) {
    QDX_FreeMessage(&pst->pstMessageIn);
    return Fail(pst, PLACE_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_NO_INIT);
  }
  if (swNr != 0 && swNr != static_cast<SGN16>(d.uwBlockNr + 1)) {
    QDX_FreeMessage(&pst->pstMessageIn);
    const SGN16 swFail = Fail(pst, PLACE_DOWNLOAD, uwController, 1, SERVICE_ERR_DOWNLOAD_BLOCK_NR);
    if (uwController == 2) EndP2(pst, 0);
    return swFail;
  }
  if (swNr != 0) d.uwBlockNr = static_cast<UNS16>(swNr);
  d.boLast = swNr == 0 ? 1 : 0;
  d.ulActLen += ulLen;
  d.stStats.ulBlocks++;
  d.stStats.ulBytes += ulLen;
  SGN16 swResult = 0;
  if (uwController == 2) {
    if (d.ulActLen > d.stProgramDownload.ulLen) {
      swResult = SERVICE_ERR_DOWNLOAD_LEN;
    } else {
      swResult = ProgramP2(pstReq->unData.stDownload.ubData, ulLen);
    }
    QDX_FreeMessage(&pst->pstMessageIn);
    if (swResult != 0 || d.boLast) swResult = EndP2(pst, swResult);
  } else {
    QDX_FreeMessage(&pst->pstMessageIn);
    swResult = SERVICE_ERR_DOWNLOAD_TYP;
  }
  if (swResult != 0) return Fail(pst, PLACE_DOWNLOAD, uwController, 2, swResult);
  if (d.boLast) {
    d.boLast = 0;
    d.boSetDownload = 0;
    d.stStats.ulCompleted++;
    d.stStats.swLastResult = 0;
  }
  return MODUL_STEP_DONE;
}

SGN16 ClearProgram(ST_MODUL_DATA* pst) {
  const ST_CLR_PROGRAM st = Request(pst)->unData.stClrProgram;
  QDX_FreeMessage(&pst->pstMessageIn);
  if (st.uwController != 1) return Fail(pst, PLACE_CLR_PROGRAM, st.uwController, 0, SERVICE_ERR_DOWNLOAD_TYP);
  if (DriveEnabled()) return Fail(pst, PLACE_CLR_PROGRAM, st.uwController, 0, SERVICE_ERR_DOWNLOAD_SPI);
  // The own serial flash's program slots are not carried by this firmware.
  return Fail(pst, PLACE_CLR_PROGRAM, st.uwController, 0, MODUL_ERROR);
}

}  // namespace sysfw
