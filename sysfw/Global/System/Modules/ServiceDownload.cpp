// The Service module's download jobs: 6 announces a download, 7 carries its
// blocks (numbered 1, 2, ..., 0 the last), 8 erases a program slot of the own
// serial flash. By the announced controller the blocks go to a program slot
// of the own serial flash, to the control processor's bootloader or to the
// FPGA's configuration flash (through their programming steps); the block
// exchange with the control processor is stopped meanwhile and restarted
// after the programming, done or failed (after the control processor's and
// the FPGA's, with the control processor's reset pulse).
#include <cstring>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemIo.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiBootSeep.h"
#include "Source/FpgaMem.h"
#include "Source/ProgrammingFPGA.h"
#include "Source/ProgrammingStm32f4x.h"

namespace sysfw {

ST_SERVICE_DOWNLOAD stServiceDownload;
UNS32 ulServiceSafeWaitMs = SERVICE_SAFE_WAIT_MS;

const ST_FLASH stFlash[FLASH_SLOTS] = {
    {0x000000, 0x01FFFF}, {0x020000, 0x18FFFF}, {0x300000, 0x31FFFF},
    {0x340000, 0x35FFFF}, {0x380000, 0x39FFFF}, {0x3C0000, 0x3DFFFF},
};
const UNS32 aulFlashSign[7] = {0, 0x12345610, 0x12345611, 0x12345612, 0x12345614, 0x12345615, 0x12345606};

namespace {

enum EN_DOWNLOAD_PLACE : UNS32 {
  PLACE_SET_DOWNLOAD = 120,
  PLACE_DOWNLOAD = 121,
  PLACE_CLR_PROGRAM = 122,
  PLACE_SAFE_START = 124,
  PLACE_SAFE_DATA = 126,
  PLACE_P1_START = 127,
  PLACE_P1_DATA = 128,
  PLACE_P1_END = 129,
};

// The block exchange did not stop. Not -1: that is a busy module's answer,
// which the client repeats without end.
constexpr SGN16 SERVICE_ERR_NO_STOP = -10;

ST_SERVICE_DOWNLOAD& D() { return stServiceDownload; }
ST_MESSAGE_SERVICE* Request(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageIn); }
ST_MESSAGE_SERVICE* Answer(ST_MODUL_DATA* pst) { return reinterpret_cast<ST_MESSAGE_SERVICE*>(pst->pstMessageOut); }

// The control processor's fixed module header: the download's length goes
// into ulSize before each block.
QdxModuleHeaderItem stP2Header = {
    EN_FILE_TYPE_EXE, 0, QDX_TARGET_ID, 0, {}, 0, 0, 0, 0, PROG_STM_LOAD_ADDRESS, {}, 0,
};
// The FPGA's, loaded at the start of its flash.
QdxModuleHeaderItem stFpgaHeader = {
    EN_FILE_TYPE_EXE, 0, QDX_TARGET_ID, 0, {}, 0, 0, 0, 0, 0, {}, 0,
};

void Report(UNS32 ulPlace, UNS16 uwController, UNS16 uwState, SGN16 swCode) {
  QDX_SetError(DOWNLOAD_ERR_SOURCE, DOWNLOAD_ERR_CODE, DOWNLOAD_ERR_CLASS, ulPlace, uwController, uwState,
               static_cast<UNS32>(static_cast<SGN32>(swCode)));
}

// Reports an error, ends the download and answers the code.
SGN16 Fail(ST_MODUL_DATA* pst, UNS32 ulPlace, UNS16 uwController, UNS16 uwState, SGN16 swCode) {
  Report(ulPlace, uwController, uwState, swCode);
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

// Stops the cyclic block exchange for a controller: 0, or -1 when it did not stop.
SGN16 StopExchange(UNS16 uwController) {
  if (D().uwStoppedFor != 0) return 0;
  if (SpiEnable250erBlockCom(0) != 0) return -1;
  D().uwStoppedFor = uwController;
  return 0;
}

// Restarts the exchange; after the control processor's or the FPGA's
// programming, done or failed, first the FPGA's flash-access line released,
// the boot pins back to a flash boot, the reset pulse and the wait for the
// control processor's cycle pulse. 0, or -19 when the control processor
// sent no pulse, -1 when the exchange did not start again.
SGN16 RestartExchange() {
  const UNS16 uwFor = D().uwStoppedFor;
  if (uwFor == 0) return 0;
  D().uwStoppedFor = 0;
  if (uwFor == 5) FPGA_ChipCTRL(0);
  if (uwFor == 2 || uwFor == 5) {
    const SGN16 sw = ProgrammingStm32f4xRestartCtl();
    SpiEnable250erBlockCom(1);
    return sw;
  }
  return SpiEnable250erBlockCom(1) == 1 ? 0 : -1;
}

// A restart after a failure, reported on its own when it fails too.
void RestartAfterFailure(UNS32 ulPlace, UNS16 uwController) {
  const SGN16 swRestart = RestartExchange();
  if (swRestart != 0) Report(ulPlace, uwController, 0, swRestart);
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

// The same for the FPGA, with the block's length.
SGN16 ProgramFpga(const UNS08* pubData, UNS32 ulLen) {
  ST_PROGRAMMING_FPGA& it = ProgrammingFPGAItem;
  if (ulLen == 0) return 0;
  stFpgaHeader.ulSize = D().stProgramDownload.ulLen;
  do { it.DoStep(&it, &stFpgaHeader, pubData, ulLen); } while (it.stOut.uwResult == PROG_FPGA_BUSY);
  if (it.stOut.uwResult == PROG_FPGA_FAILED) return static_cast<SGN16>(-static_cast<SGN16>(it.stOut.uwInfo));
  return 0;
}

// ---- the own serial flash ----

constexpr UNS32 HEADER_LEN = sizeof(FLASH_FILE_HEADER);
UNS32 ImageStart(UNS32 ulSlot) { return stFlash[ulSlot].ulStartAddress + HEADER_LEN; }
UNS32 ImageRoom(UNS32 ulSlot) { return stFlash[ulSlot].ulEndAddress - ImageStart(ulSlot); }

bool SameName(const char* a, const char* b) { return std::strncmp(a, b, sizeof(FLASH_FILE_HEADER::cName)) == 0; }

// The link stopped and the flash identified: 0, or -1 (the exchange did not
// stop, or the chip is not one this driver knows).
SGN16 PrepareForP1Flashing() {
  if (StopExchange(1) != 0) return -1;
  InitSpiMonitorNetXCore();
  return iSpiBootSeepInit() == 0 ? 0 : -1;
}

// Chooses the slot for the label and the name and erases it: 0, or the code.
// Label 1 has its own slot; the others take the slot of the same name, else
// the first free one. The chosen slot is always erased: a free one may hold
// the image of a download abandoned before its header.
SGN16 iFlashP1_Start(UNS16 uwLabel, const char* cName, UNS32 ulLen, UNS16* puwState) {
  ST_SERVICE_DOWNLOAD& d = D();
  *puwState = 1;
  if (PrepareForP1Flashing() != 0) return -10;
  *puwState = 2;
  if (uwLabel < 1 || uwLabel > 6) return SERVICE_ERR_DOWNLOAD_LABEL;
  UNS32 ulSlot = 1;
  if (uwLabel == 1) {
    if (ImageRoom(1) < ulLen) return -10;
  } else {
    UNS32 ulFree = 0, ulNamed = 0;
    for (UNS32 s = 2; s <= 3; s++) {
      FLASH_FILE_HEADER st;
      const SGN32 sl = iSpiBootSeepReadData(stFlash[s].ulStartAddress, HEADER_LEN, reinterpret_cast<UNS08*>(&st));
      if (sl != 0) return static_cast<SGN16>(sl);
      if (ulNamed == 0 && st.ulSign != FLASH_SIGN_ERASED && SameName(st.cName, cName)) ulNamed = s;
      if (ulFree == 0 && st.ulSign == FLASH_SIGN_ERASED) ulFree = s;
    }
    ulSlot = ulNamed != 0 ? ulNamed : ulFree;
    if (ulSlot == 0 || ImageRoom(ulSlot) < ulLen) return -10;
  }
  *puwState = 3;
  const SGN32 sl = iSpiBootSeepErase(stFlash[ulSlot].ulStartAddress, HEADER_LEN + ImageRoom(ulSlot));
  if (sl != 0) return static_cast<SGN16>(sl);
  d.uwAdrIdx = static_cast<UNS16>(ulSlot);
  d.ulHeaderAdr = stFlash[ulSlot].ulStartAddress;
  d.ulFlashAdr = ImageStart(ulSlot);
  return 0;
}

SGN16 iFlashP1(const UNS08* pubData, UNS32 ulLen) {
  const SGN32 sl = iSpiBootSeepWriteData(D().ulFlashAdr, ulLen, pubData);
  if (sl != 0) return static_cast<SGN16>(sl);
  D().ulFlashAdr += ulLen;
  return 0;
}

// The last block's data, then the header. An image whose sum differs from
// the announced one gets no header: its slot reads erased.
SGN16 iFlashP1_Stop(const UNS08* pubData, UNS32 ulLen, UNS16* puwState) {
  ST_SERVICE_DOWNLOAD& d = D();
  const ST_SET_DOWNLOAD& a = d.stProgramDownload;
  *puwState = 1;
  const SGN16 sw = iFlashP1(pubData, ulLen);
  if (sw != 0) return sw;
  *puwState = 2;
  if (a.uwChecksum != 0 && a.uwChecksum != d.uwActCheckSum) return SERVICE_ERR_DOWNLOAD_CHECKSUM;
  if (a.uwProgramLabel < 1 || a.uwProgramLabel > 6) return SERVICE_ERR_DOWNLOAD_LABEL;
  FLASH_FILE_HEADER st;
  std::memset(&st, 0xFF, sizeof st);
  st.ulSign = aulFlashSign[a.uwProgramLabel];
  st.ulVersion = FLASH_HEADER_VERSION;
  st.ulCheckSum = d.uwActCheckSum;
  st.ulDestAddress = a.ulEntryPoint;
  st.ulFileLength = a.ulLen;
  std::memcpy(st.cName, a.cName, sizeof st.cName);
  *puwState = 3;
  return static_cast<SGN16>(iSpiBootSeepWriteData(d.ulHeaderAdr, HEADER_LEN, reinterpret_cast<const UNS08*>(&st)));
}

UNS16 ByteSum(const UNS08* pub, UNS32 ulLen) {
  UNS16 uw = 0;
  for (UNS32 i = 0; i < ulLen; i++) uw = static_cast<UNS16>(uw + pub[i]);
  return uw;
}

// One block for the own serial flash: 0, or the error already reported.
SGN16 DownloadP1(ST_MODUL_DATA* pst, const UNS08* pubData, UNS32 ulLen) {
  ST_SERVICE_DOWNLOAD& d = D();
  d.uwActCheckSum = static_cast<UNS16>(d.uwActCheckSum + ByteSum(pubData, ulLen));
  UNS16 uwState = 0;
  SGN16 sw = 0;
  UNS32 ulPlace = d.boLast ? PLACE_P1_END : PLACE_P1_DATA;
  // More than announced would run into the next slot; at the end it must be all.
  if (d.ulActLen > d.stProgramDownload.ulLen || (d.boLast && d.ulActLen != d.stProgramDownload.ulLen)) {
    ulPlace = PLACE_DOWNLOAD;
    sw = SERVICE_ERR_DOWNLOAD_LEN;
  } else if (d.boLast) {
    sw = iFlashP1_Stop(pubData, ulLen, &uwState);
  } else {
    sw = iFlashP1(pubData, ulLen);
  }
  QDX_FreeMessage(&pst->pstMessageIn);
  if (sw != 0) {
    Fail(pst, ulPlace, 0, uwState, sw);
    RestartAfterFailure(ulPlace, 0);
    return sw;
  }
  if (d.boLast) {
    const SGN16 swRestart = RestartExchange();
    if (swRestart != 0) {
      Fail(pst, PLACE_P1_END, 0, 4, swRestart);
      return swRestart;
    }
  }
  return 0;
}

// ---- the safety processors: the Safe module's flash mode and event blocks ----

constexpr UNS32 SAFE_PIECE = sizeof(ST_SAFE_WRITE_ED_BLOCK::uwData);

struct ST_SAFE_DOWNLOAD {
  ST_MODUL_DIRECTORY_ENTRY* pstSafe;
  ST_MESSAGE_SERVICE* pstHeld;  // the job-7 request being cut into pieces
  UNS32 ulLen;                  // its data bytes
  UNS32 ulIdx;                  // the piece's first byte
  UNS32 ulWaitStart;            // ms: the job's first request to the Safe module
  UNS16 uwNr;                   // message number of the last request
  BOOLEAN boTimer;              // the job's time-out runs
};
ST_SAFE_DOWNLOAD stSafeDl;

// The Service's own time-out instance for its waits on the Safe module.
constexpr UNS16 SAFE_WAIT_INSTANCE = 1;

UNS32 ServiceBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

// The job's wait for the Safe module begins: its time-out is started.
void StartSafeWait(ST_MODUL_DATA* pst) {
  stSafeDl.ulWaitStart = GetTimems();
  const UNS32 ul100 = ulServiceSafeWaitMs / 100u;
  stSafeDl.boTimer =
      QDX_SetTimeout(pst->pstMyEntry->ulModulNumber, SAFE_WAIT_INSTANCE, TIMEOUT_BASE_100MS, ul100) != 0 ? 1 : 0;
}

// The job's wait is over (sw not 1): its time-out is stopped.
SGN16 EndSafeWait(ST_MODUL_DATA* pst, SGN16 sw) {
  if (sw == 1) return sw;
  if (stSafeDl.boTimer) QDX_ClrTimeout(pst->pstMyEntry->ulModulNumber, SAFE_WAIT_INSTANCE);
  stSafeDl.boTimer = 0;
  return sw;
}

bool SendSafe(ST_MODUL_DATA* pst, SGN16 swJob, const ST_SAFE_WRITE_ED_BLOCK* pstEd) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SAFE*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SAFE), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof *pstMsg);
  const UNS32 ulLen = MODUL_JOB_LEN + 4 + (pstEd != nullptr ? sizeof *pstEd : 0);
  // Each request its own number: the late answer to one given up is not
  // taken for the next one's.
  stSafeDl.uwNr = static_cast<UNS16>(stSafeDl.uwNr + 1);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), stSafeDl.pstSafe->ulModulNumber, ServiceBox(pst),
                  stSafeDl.uwNr, ulLen, swJob, 0);
  pstMsg->stSafe.uwController = D().stProgramDownload.uwController == 3 ? SAFE_P3 : SAFE_P4;
  if (pstEd != nullptr) pstMsg->stSafe.unSafe.stWriteEdBlock = *pstEd;
  return QDX_PostMessage(QDX_BoxToClient(stSafeDl.pstSafe->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// What the Safe module's answer in pstMessageIn says.
constexpr SGN16 SAFE_ANSWER_GOOD = 0;  // left in place
constexpr SGN16 SAFE_ANSWER_NONE = 1;  // nothing came yet
constexpr SGN16 SAFE_ANSWER_BUSY = 2;  // freed: the same job again
SGN16 SafeAnswer(ST_MODUL_DATA* pst) {
  ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
  if (pstIn == nullptr) return SAFE_ANSWER_NONE;
  const bool boSafe = pstIn->stKopf.ulServerModul == stSafeDl.pstSafe->ulModulNumber;
  // A late answer to an earlier request, or the expiry of an earlier job's
  // wait: the wait goes on. The job's own expiry ends it (-4 below).
  const bool boStale =
      boSafe ? pstIn->stKopf.uwMessageNr != stSafeDl.uwNr
             : pstIn->stJob.swJob == TIMEOUT_JOB_EXPIRED && GetTimems() - stSafeDl.ulWaitStart < ulServiceSafeWaitMs;
  if (boStale) {
    QDX_FreeMessage(&pst->pstMessageIn);
    return SAFE_ANSWER_NONE;
  }
  const SGN16 sw = pstIn->stJob.swAttribut;
  if (boSafe && sw >= 0) return SAFE_ANSWER_GOOD;
  QDX_FreeMessage(&pst->pstMessageIn);
  if (boSafe && sw == MODUL_BESETZT) return SAFE_ANSWER_BUSY;
  // Another answer, or a refusal of the Safe module.
  return MODUL_AUFTRAG_ERR;
}

// Start: the processor switched into its flash mode. 0 done, 1 waiting, or the code.
SGN16 iFlashP3P4_Start(ST_MODUL_DATA* pst) {
  if (pst->uwZustand1 == 0) {
    stSafeDl.pstSafe = QDX_GetModulDirEntry(pst->pstModulDir, "Safe");
    if (stSafeDl.pstSafe == nullptr) return MODUL_AUFTRAG_ERR;
    StartSafeWait(pst);
    if (!SendSafe(pst, SAFE_SET_FLASH_MODE, nullptr)) return MODUL_ALLOC_FREE;
    pst->uwZustand1 = 1;
    return 1;
  }
  const SGN16 sw = SafeAnswer(pst);
  if (sw == SAFE_ANSWER_NONE) return 1;
  if (sw == SAFE_ANSWER_BUSY) return SendSafe(pst, SAFE_SET_FLASH_MODE, nullptr) ? 1 : MODUL_ALLOC_FREE;
  if (sw == SAFE_ANSWER_GOOD) QDX_FreeMessage(&pst->pstMessageIn);
  return sw;
}

// The next piece of the held block as an event block.
bool SendPiece(ST_MODUL_DATA* pst) {
  ST_SAFE_WRITE_ED_BLOCK st = {};
  const UNS32 ulLeft = stSafeDl.ulLen - stSafeDl.ulIdx;
  const UNS32 n = ulLeft < SAFE_PIECE ? ulLeft : SAFE_PIECE;
  std::memcpy(st.uwData, stSafeDl.pstHeld->unData.stDownload.ubData + stSafeDl.ulIdx, n);
  // The last piece of the download is not waited for: the processor leaves
  // its flash driver with it.
  st.uwTimeoutCheck = (D().boLast && stSafeDl.ulIdx + n >= stSafeDl.ulLen) ? 0 : 1;
  return SendSafe(pst, SAFE_WRITE_ED_BLOCK, &st);
}

// Data and end: each 28-byte piece of the block as one event block, its
// answer block appended to the Service's answer. 0 done, 1 waiting, or the code.
SGN16 iFlashP3P4(ST_MODUL_DATA* pst) {
  ST_SAFE_DOWNLOAD& sd = stSafeDl;
  if (pst->uwZustand1 == 0) {
    sd.pstHeld = Request(pst);
    pst->pstMessageIn = nullptr;
    sd.ulLen = sd.pstHeld->stJob.ulLen - SERVICE_DOWNLOAD_HEAD;
    sd.ulIdx = 0;
    pst->uwZustand1 = 1;
    if (sd.ulLen == 0) return 0;
    StartSafeWait(pst);
    return SendPiece(pst) ? 1 : MODUL_ALLOC_FREE;
  }
  const SGN16 sw = SafeAnswer(pst);
  if (sw == SAFE_ANSWER_NONE) return 1;
  if (sw == SAFE_ANSWER_BUSY) return SendPiece(pst) ? 1 : MODUL_ALLOC_FREE;
  if (sw != SAFE_ANSWER_GOOD) return sw;
  auto* pstAns = reinterpret_cast<const ST_MESSAGE_SAFE*>(pst->pstMessageIn);
  ST_MESSAGE_SERVICE* pstOut = Answer(pst);
  std::memcpy(reinterpret_cast<UNS08*>(&pstOut->unData) + pstOut->stJob.ulLen - MODUL_JOB_LEN,
              pstAns->stSafe.unSafe.stWriteEdBlock.uwData, SAFE_PIECE);
  pstOut->stJob.ulLen += SAFE_PIECE;
  QDX_FreeMessage(&pst->pstMessageIn);
  sd.ulIdx += SAFE_PIECE;
  if (sd.ulIdx >= sd.ulLen) return 0;
  return SendPiece(pst) ? 1 : MODUL_ALLOC_FREE;
}

void FreeHeldPiece() {
  auto* pstHeld = reinterpret_cast<ST_MESSAGE_DEFAULT*>(stSafeDl.pstHeld);
  QDX_FreeMessage(&pstHeld);
  stSafeDl.pstHeld = nullptr;
}

}  // namespace

SGN16 SetProgramDownload(ST_MODUL_DATA* pst) {
  if (pst->uwZustand1 != 0) {
    // The Safe module's answer to the flash-mode job.
    const SGN16 sw = EndSafeWait(pst, iFlashP3P4_Start(pst));
    if (sw == 1) return MODUL_STEP_BUSY;
    if (sw != 0) return Fail(pst, PLACE_SAFE_START, D().stProgramDownload.uwController, 1, sw);
    D().boSetDownload = 1;
    return MODUL_STEP_DONE;
  }
  ST_SERVICE_DOWNLOAD& d = D();
  std::memcpy(&d.stProgramDownload, &Request(pst)->unData.stSetDownload, sizeof(ST_SET_DOWNLOAD));
  QDX_FreeMessage(&pst->pstMessageIn);
  const ST_SET_DOWNLOAD& a = d.stProgramDownload;
  const UNS16 uwController = a.uwController;
  d.stStats.ulAnnounced++;
  d.stStats.uwController = uwController;
  // A download that was left before its end: the exchange (and the control
  // processor's program) first comes back.
  RestartExchange();
  d.boSetDownload = 0;
  d.boLast = 0;
  d.uwActCheckSum = 0;
  d.ulActLen = 0;
  d.uwBlockNr = 0;
  if (uwController < 1 || uwController > 5)
    return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_TYP);
  if (DriveEnabled()) return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 0, SERVICE_ERR_DOWNLOAD_SPI);
  switch (uwController) {
    case 1: {
      UNS16 uwState = 0;
      const SGN16 sw = iFlashP1_Start(a.uwProgramLabel, a.cName, a.ulLen, &uwState);
      if (sw != 0) {
        Fail(pst, PLACE_P1_START, 0, uwState, sw);
        RestartAfterFailure(PLACE_P1_START, 0);
        return MODUL_STEP_ERROR;
      }
      break;
    }
    case 2:
      if (StopExchange(2) != 0) return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 1, SERVICE_ERR_NO_STOP);
      ProgrammingStm32f4xSetup();
      break;
    case 5:
      if (StopExchange(5) != 0) return Fail(pst, PLACE_SET_DOWNLOAD, uwController, 1, SERVICE_ERR_NO_STOP);
      ProgrammingFPGASetup();
      break;
    default: {
      // A safety processor: its flash driver takes the blocks, the exchange runs on.
      const SGN16 sw = EndSafeWait(pst, iFlashP3P4_Start(pst));
      if (sw == 1) return MODUL_STEP_BUSY;
      if (sw != 0) return Fail(pst, PLACE_SAFE_START, uwController, 0, sw);
      break;
    }
  }
  d.boSetDownload = 1;
  return MODUL_STEP_DONE;
}

SGN16 Download(ST_MODUL_DATA* pst) {
  ST_SERVICE_DOWNLOAD& d = D();
  if (pst->uwZustand1 != 0) {
    // A safety processor's block, piece by piece.
    const SGN16 sw = EndSafeWait(pst, iFlashP3P4(pst));
    if (sw == 1) return MODUL_STEP_BUSY;
    FreeHeldPiece();
    if (sw != 0) return Fail(pst, PLACE_SAFE_DATA, d.stProgramDownload.uwController, 2, sw);
    if (d.boLast) {
      d.boLast = 0;
      d.boSetDownload = 0;
      d.stStats.ulCompleted++;
      d.stStats.swLastResult = 0;
    }
    return MODUL_STEP_DONE;
  }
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
    RestartAfterFailure(PLACE_DOWNLOAD, uwController);
    return swFail;
  }
  if (swNr != 0) d.uwBlockNr = static_cast<UNS16>(swNr);
  d.boLast = swNr == 0 ? 1 : 0;
  d.ulActLen += ulLen;
  d.stStats.ulBlocks++;
  d.stStats.ulBytes += ulLen;
  if (uwController == 1) {
    if (DownloadP1(pst, pstReq->unData.stDownload.ubData, ulLen) != 0) return MODUL_STEP_ERROR;
  } else if (uwController == 2 || uwController == 5) {
    const UNS08* pubData = pstReq->unData.stDownload.ubData;
    SGN16 swResult = SERVICE_ERR_DOWNLOAD_LEN;
    if (d.ulActLen <= d.stProgramDownload.ulLen)
      swResult = uwController == 2 ? ProgramP2(pubData, ulLen) : ProgramFpga(pubData, ulLen);
    QDX_FreeMessage(&pst->pstMessageIn);
    if (swResult != 0) {
      // The failure with its place and code first, then the old program (or
      // what the programming left) is started again.
      const SGN16 swFail = Fail(pst, PLACE_DOWNLOAD, uwController, 2, swResult);
      RestartAfterFailure(PLACE_DOWNLOAD, uwController);
      return swFail;
    }
    if (d.boLast) {
      // A new image that does not start: no cycle pulse after the reset.
      const SGN16 swRestart = RestartExchange();
      if (swRestart != 0) return Fail(pst, PLACE_DOWNLOAD, uwController, 0, swRestart);
    }
  } else {
    const SGN16 sw = EndSafeWait(pst, iFlashP3P4(pst));
    if (sw == 1) return MODUL_STEP_BUSY;
    FreeHeldPiece();
    if (sw != 0) return Fail(pst, PLACE_SAFE_DATA, uwController, 2, sw);
  }
  if (d.boLast) {
    d.boLast = 0;
    d.boSetDownload = 0;
    d.stStats.ulCompleted++;
    d.stStats.swLastResult = 0;
  }
  return MODUL_STEP_DONE;
}

// Erases the program slot of the label and name (a slot of that name, else
// the first free one), then restarts the exchange.
SGN16 ClearProgram(ST_MODUL_DATA* pst) {
  const ST_CLR_PROGRAM st = Request(pst)->unData.stClrProgram;
  QDX_FreeMessage(&pst->pstMessageIn);
  if (st.uwController != 1) return Fail(pst, PLACE_CLR_PROGRAM, st.uwController, 0, SERVICE_ERR_DOWNLOAD_TYP);
  if (DriveEnabled()) return Fail(pst, PLACE_CLR_PROGRAM, st.uwController, 0, SERVICE_ERR_DOWNLOAD_SPI);
  // A download under way ends here.
  RestartExchange();
  D().boSetDownload = 0;
  D().boLast = 0;
  UNS16 uwState = 0;
  const SGN16 sw = iFlashP1_Start(st.uwProgramLabel, st.cName, 0, &uwState);
  const SGN16 swRestart = RestartExchange();
  if (sw != 0) {
    Fail(pst, PLACE_CLR_PROGRAM, 0, uwState, sw);
    if (swRestart != 0) Report(PLACE_CLR_PROGRAM, 0, 4, swRestart);
    return MODUL_STEP_ERROR;
  }
  if (swRestart != 0) return Fail(pst, PLACE_CLR_PROGRAM, 0, 4, swRestart);
  return MODUL_STEP_DONE;
}

}  // namespace sysfw
