// The DataBase module's start-up job (the stored image checked and loaded
// into the RAM table, migrated or replaced by the defaults) and the check
// at system start (the device EEPROM list, the scaling, the encoder type).
#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

namespace {

// Steps of Init (uwZustand1).
enum : UNS16 {
  INIT_START = 0,
  INIT_PRODUCT_CODE = 1,
  INIT_IMAGE = 3,
  INIT_INVALIDATE = 4,  // the migrated image: header invalidated, then body, then header
  INIT_BODY = 5,
  INIT_HEADER = 6,
};

ST_DTH_INSTANCE& Inst() { return DthInst(); }

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }

SGN16 InitEnd(SGN16 swCode) {
  stDth.stModul.boModulInit = 1;
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  DthFreeIn();
  if (swCode == 0) return MODUL_STEP_DONE;
  if (DthOut() != nullptr) DthOut()->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Appends the RAM-only entries and takes the start values of the shared state.
SGN16 InitRamOnly() {
  constexpr UNS32 update[] = {IdP(1292), IdP(1293)};
  constexpr UNS32 special[] = {IdS(270), IdP(1393), IdP(1394)};
  auto add = [](UNS32 id, bool boMarked) {
    const UNS16 i = DthGetParameterIndex(id);
    if (i == DTH_NOT_FOUND || DthRamIndex(id) != DTH_NOT_FOUND || stDthPar.uwEntryCnt >= DTH_PAR_ENTRIES) return;
    ST_DTH_DATASET& d = stDthPar.stParBlk[stDthPar.uwEntryCnt++];
    d = ST_DTH_DATASET{};
    d.stDbVerw.ulParameterNr = id;
    d.uwNormBlkIdx = i;
    if (boMarked) d.unControl.ul = DTH_CTRL_CHANGED | (0x1u << DTH_CTRL_PARSET_SHIFT);
  };
  for (UNS32 id : update) add(id, true);
  for (UNS32 id : special) add(id, false);
  UNS32 found = 0;
  for (UNS32 k = 0; k < stDthPar.uwEntryCnt && found < 5; ++k) {
    const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    const SGN32 v = d.slData[0];
    switch (d.stDbVerw.ulParameterNr) {
      case IdS(2):
        ++found;
        if (v % 250 != 0) {
          QDX_SetError(ERR_SRC_DTH, 7, KONFIG_FEHLER, 2, 0, 0, 0);
          return -17;
        }
        stApi.uwPgtCycle = static_cast<UNS16>(v / 250);
        stApi.uwAccCycle = static_cast<UNS16>(v / 250);
        break;
      case IdS(36):
        ++found;
        stApi.stSollIst.slNsetPara = v;
        break;
      case IdS(80):
        ++found;
        stApi.stSollIst.swTorquePara = static_cast<SGN16>(v);
        break;
      case IdS(265):
        ++found;
        stDth.uwSprache = static_cast<UNS16>(v);
        break;
      case IdP(133):
        ++found;
        stApi.ulPgtCompSwitch = static_cast<UNS32>(v);
        break;
      default: break;
    }
  }
  return 0;
}

// Writes the defaults through the DataBaseServer (no answer); the RAM table
// takes them at once from buf.
SGN16 LoadDefaults(UNS08* pubBuf) {
  if (iDbPrepareInit(pubBuf, DTH_IMAGE_BYTES) != 0) return -10;
  if (DthLoadImage(*pstDthActive, pubBuf) != 0) return -17;
  std::memcpy(&stDth.stDbDir, pubBuf, sizeof(ST_DB_DIR));
  ST_MESSAGE_DEFAULT* pst =
      DthNewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, DTH2_INIT_DATABASE);
  if (pst != nullptr) {
    pst->stJob.swAttribut = MODUL_NO_ANSWER;
    stDbUrladen.uwZustand = DTH_URLADEN_RUNNING;
    boDbUrladenAtStart = 1;
    if (!DthSend(stDth.pstServerEntry, pst)) stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
  }
  return 0;
}

SGN16 RequestImage() {
  if (!DthSendI2cRead(0, DTH_IMAGE_BYTES)) return InitEnd(MODUL_ALLOC_FREE);
  Inst().uwZustand1 = INIT_IMAGE;
  return MODUL_STEP_BUSY;
}

// The rest of the start-up once the RAM table holds the image.
SGN16 FinishInit() {
  const SGN16 r = InitRamOnly();
  if (r != 0) return InitEnd(r);
  if (DthSetFastIdBlock() != 0) {
    QDX_SetError(ERR_SRC_DTH, 9, KONFIG_FEHLER, 34053, 0, 0, 0);
    return InitEnd(-19);
  }
  if (DthSetRemIdBlock() != 0) {
    QDX_SetError(ERR_SRC_DTH, 9, KONFIG_FEHLER, 32945, 0, 0, 0);
    return InitEnd(-19);
  }
  return InitEnd(0);
}

// The image could not be migrated or its rewrite failed: database error,
// nothing loaded.
SGN16 MigrationFailed() {
  stDth.boDatabaseErr = 1;
  QDX_SetError(ERR_SRC_DTH, 17, KONFIG_FEHLER, 0, 0, 0, 0);
  DthClearRamTable();
  return InitEnd(-12);
}

// The migrated image behind its header, the whole image area (every page
// the next start checks then carries the sum of what it holds). The image is
// built again from the RAM table for each try.
SGN16 SendMigratedBody() {
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + DTH_IMAGE_BYTES, &ubErr));
  if (pst == nullptr) {
    DthClearRamTable();
    return InitEnd(MODUL_ERROR);
  }
  UNS08* pub = pst->stI2cData.ubData;
  if (DthImageFromRam(*pstDthActive, DthGetSignifikanz(), stDth.stDbDir.uwStatus, pub, DTH_IMAGE_BYTES) != 0) {
    QDX_MemFree(pst, &ubErr);
    return MigrationFailed();
  }
  constexpr UNS32 ulBody = DTH_IMAGE_BYTES - sizeof(ST_DB_DIR);
  std::memmove(pub, pub + sizeof(ST_DB_DIR), ulBody);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), stDth.pstI2cEntry->ulModulNumber, DthOwnBox(),
                  Inst().uwIndex, ulBody + 23, I2C_WRITE, 0);
  pst->stI2cData.uwTyp = 1;
  pst->stI2cData.uwReserve = 0;
  pst->stI2cData.ulIndex = sizeof(ST_DB_DIR);
  pst->stI2cData.ulDataLen = ulBody;
  if (!DthSend(stDth.pstI2cEntry, reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst))) return MigrationFailed();
  Inst().uwZustand1 = INIT_BODY;
  return MODUL_STEP_BUSY;
}

// Each write of the rewrite: the invalidated header, the body, the header.
SGN16 SendRewriteStep(UNS16 uwStep) {
  if (uwStep == INIT_BODY) return SendMigratedBody();
  ST_DB_DIR stDir = stDth.stDbDir;
  if (uwStep == INIT_INVALIDATE) stDir = DthInvalidatedHeader(DthGetSignifikanz());
  if (!DthSendI2cWrite(0, &stDir, sizeof(ST_DB_DIR))) return MigrationFailed();
  Inst().uwZustand1 = uwStep;
  return MODUL_STEP_BUSY;
}

// Step 0: the variant's tables, the modules the database talks to, the
// flags; the product code is asked for next.
SGN16 InitTables() {
  ST_DTH_INSTANCE& in = Inst();
  DthFreeIn();
  pstDthActive = DthGetDataBase();
  if (pstDthActive == nullptr) return InitEnd(MODUL_ERROR);
  stDth.pstParameterListe = pstDthActive->pstParameterListe;
  stDth.pstNormBlk = pstDthActive->pstNormBlk;
  ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  stDth.pstI2cEntry = QDX_GetModulDirEntry(pstDir, "I2c");
  stDth.pstSecureEntry = QDX_GetModulDirEntry(pstDir, "Secure");
  stDth.pstServerEntry = QDX_GetModulDirEntry(pstDir, "DataBaseServer");
  stDth.pstServiceEntry = QDX_GetModulDirEntry(pstDir, "DataBaseService");
  stDth.pstSeepEntry = QDX_GetModulDirEntry(pstDir, "GeraeteSeep");
  stDth.pstDiagEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  stDth.pstSysEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
  stDth.pstSrvEntry = QDX_GetModulDirEntry(pstDir, "Service");
  if (!stDth.pstI2cEntry || !stDth.pstSecureEntry || !stDth.pstServerEntry || !stDth.pstServiceEntry ||
      !stDth.pstSeepEntry || !stDth.pstDiagEntry || !stDth.pstSysEntry || !stDth.pstSrvEntry) {
    return InitEnd(MODUL_NO_ENTRY);
  }
  stDth.pstCoeEntry = QDX_GetModulDirEntry(pstDir, "DictionaryCoeM");
  stDth.pstSetupEntry = QDX_GetModulDirEntry(pstDir, "DataBaseSetup");
  stDth.pstAccEntry = QDX_GetModulDirEntry(pstDir, "Acc");
  stDth.pstSafeEntry = QDX_GetModulDirEntry(pstDir, "Safe");
  stDth.uwBitMaskParSet = 1;
  if (stApi.uwBusTyp == BUS_TYP_COE) {
    for (ST_DTH_INSTANCE& i : stDth.stInstance) i.boTemporaer = 1;
  }
  in.uwZustand1 = INIT_PRODUCT_CODE;
  in.uwZustand2 = 0;
  return MODUL_STEP_BUSY;
}

// Step 1: the product code into stApi, then the image is read.
SGN16 InitProductCode() {
  const UNS16 c = iDbId34206(&stDth, &stApi.ulProductCode);
  if (c == 1) return MODUL_STEP_BUSY;
  if (c != 0) return InitEnd(static_cast<SGN16>(-10 - c));
  Inst().uwZustand2 = 0;
  return RequestImage();
}

// The image of an older layout rebuilt in the running one: its values are
// loaded now, the image goes to the EEPROM next. 0, -12 (database error) or
// another failure.
SGN16 Migrate(const UNS08* pubImg) {
  UNS08 ubErr = 0;
  auto* pstNew = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + DTH_IMAGE_BYTES, &ubErr));
  if (pstNew == nullptr) return MODUL_ERROR;
  SGN16 r = iDbPrepareInit(pstNew->stI2cData.ubData, DTH_IMAGE_BYTES);
  if (r == 0 && DthMigrateImage(*pstDthActive, pubImg, pstNew->stI2cData.ubData) != 0) {
    stDth.boDatabaseErr = 1;
    r = -12;
  }
  if (r == 0) {
    std::memcpy(&stDth.stDbDir, pstNew->stI2cData.ubData, sizeof(ST_DB_DIR));
    r = DthLoadImage(*pstDthActive, pstNew->stI2cData.ubData) == 0 ? 0 : -17;
  }
  QDX_MemFree(pstNew, &ubErr);
  return r;
}

// Step 3: the image read; checked, then loaded, migrated or replaced.
SGN16 InitTakeImage() {
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  if (pst == nullptr) return InitEnd(MODUL_AUFTRAG_ERR);
  if (pst->stJob.swAttribut == MODUL_BESETZT) {
    DthFreeIn();
    return RequestImage();
  }
  if (pst->stJob.swAttribut < 0) return InitEnd(MODUL_AUFTRAG_ERR);
  UNS08* pubImg = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
  std::memcpy(&stDth.stDbDir, pubImg, sizeof(ST_DB_DIR));
  SGN16 r = 0;
  switch (DthCheckImage(*pstDthActive, DthGetSignifikanz(), pubImg)) {
    case EnDthImage::Valid: r = DthLoadImage(*pstDthActive, pubImg) == 0 ? 0 : -17; break;
    case EnDthImage::Foreign:
      stDth.boDatabaseErr = 1;
      DthClearRamTable();
      QDX_SetError(ERR_SRC_BAV, 13, KONFIG_FEHLER, 0, 0, 0, 0);
      return InitEnd(-23);
    case EnDthImage::Damaged:
      QDX_SetError(ERR_SRC_DTH, 16, KONFIG_FEHLER, Rd16(pubImg), Rd16(pubImg + 2), 0, 0);
      r = LoadDefaults(pubImg);
      break;
    case EnDthImage::Blank: r = LoadDefaults(pubImg); break;
    case EnDthImage::Migrate:
      r = Migrate(pubImg);
      if (r == 0) {
        DthFreeIn();
        return SendRewriteStep(INIT_INVALIDATE);
      }
      break;
  }
  DthFreeIn();
  if (r == -12) return MigrationFailed();
  if (r != 0) {
    DthClearRamTable();
    return InitEnd(r);
  }
  return FinishInit();
}

// Steps 4 to 6: the migrated image written. The old header is invalidated
// first and the new one written only over a complete body, so that an
// image torn by a reset or power loss is never loaded as it stands.
SGN16 InitRewrite() {
  ST_DTH_INSTANCE& in = Inst();
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  if (pst == nullptr) return MigrationFailed();
  const SGN16 r = pst->stJob.swAttribut;
  DthFreeIn();
  if (r == MODUL_BESETZT) return SendRewriteStep(in.uwZustand1);
  if (r < 0) return MigrationFailed();
  if (in.uwZustand1 == INIT_HEADER) return FinishInit();
  return SendRewriteStep(static_cast<UNS16>(in.uwZustand1 + 1));
}

}  // namespace

SGN16 Init(ST_MODUL_DATA*) {
  switch (Inst().uwZustand1) {
    case INIT_START: {
      const SGN16 r = InitTables();
      return r == MODUL_STEP_BUSY ? InitProductCode() : r;
    }
    case INIT_PRODUCT_CODE: return InitProductCode();
    case INIT_IMAGE: return InitTakeImage();
    case INIT_INVALIDATE:
    case INIT_BODY:
    case INIT_HEADER: return InitRewrite();
    default: return InitEnd(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// System start check: the device EEPROM list, the scaling, the encoder type
// ---------------------------------------------------------------------------

namespace {

// Steps of CheckDatabase (uwZustand1).
enum : UNS16 {
  CHECK_START = 0,
  CHECK_LIST = 1,
  CHECK_ENCODER = 2,
  CHECK_HEADER = 3,
  CHECK_MOTOR_BLOCK = 4,
  CHECK_DRIVE_BLOCK = 5,
  CHECK_IMAGE_WRITTEN = 6,
};

// The RAM copy of P-0-1292 when its entry has none (a RAM-only entry).
alignas(4) UNS08 ubList1292[82];

SGN16 CheckFail(SGN16 swCode) {
  Inst().uwZustand1 = 0;
  return DthJobFail(swCode);
}

// Encoder memory kinds tried in turn after a default image.
constexpr UNS16 uwGdbEncList[] = {2, 1, 3, 0};

// The encoder initialisation of kind uwEncoder, through SystemCommand.
SGN16 SendEncoderInit() {
  ST_MESSAGE_DEFAULT* pst =
      DthNewRequest(stDth.pstSysEntry, sizeof(ST_MESSAGE_DEFAULT) + 4, MODUL_JOB_LEN + 4, SYS_ABS_ENC_INIT);
  if (pst == nullptr) return CheckFail(MODUL_ERROR);
  reinterpret_cast<UNS16*>(DthPayload(pst))[0] = stDthGdb.uwEncoder;
  if (!DthSend(stDth.pstSysEntry, pst)) return CheckFail(MODUL_ERROR);
  Inst().uwZustand1 = CHECK_ENCODER;
  return MODUL_STEP_BUSY;
}

SGN16 CheckFinish();

// The scaling and the encoder part, once P-0-1292 is read.
SGN16 CheckScalingAndEncoder() {
  ST_DTH_INSTANCE& in = Inst();
  if (DthCheckScaling(stDth.uwActParSet) == DTH_SCALING_FAILED) return CheckFail(MODUL_ERROR);
  if (stApi.uwHardwareCode == 0 || stApi.uwHardwareCode == 3) {
    in.uwZustand1 = 0;
    return MODUL_STEP_DONE;
  }
  ST_DTH_GDB& g = stDthGdb;
  // An encoder error asks for the initialisation again (status bit 8).
  if (stApi.ulStatusInt & STATUS_INT_DB_CHECK) {
    QDX_ClrStatusInt(STATUS_INT_DB_CHECK);
    g.boInit = 1;
  }
  stApi.uwAbsEncoderTyp = 0;
  // Encoder kind from the encoder type parameter, probed once after a default image.
  const SGN32* pv = DthRamValue(IdP(185), stDth.uwActParSet);
  UNS16 uwConf = 0;
  for (UNS32 nib : {0u, 2u, 3u}) {
    if (uwConf == 0 && pv != nullptr) uwConf = DthGdbTestAwgTyp(static_cast<UNS16>((*pv >> (4 * nib)) & 0xFu));
  }
  g.uwEncoderConf = uwConf;
  if (!g.boInit && (stDth.stDbDir.uwStatus & DTH_STATUS_DEFAULTS) != 0) {
    g.uwEncoder = uwGdbEncList[0];
    g.uwEncIdx = 1;
    return SendEncoderInit();
  }
  if (uwConf == 0) {
    // The type names no memory kind: the encoder found by a probe stays.
    HW_EnableEncoder();
    return CheckFinish();
  }
  // The kind initialised before: nothing to take again.
  if (!g.boInit && g.uwEncoder == uwConf) return CheckFinish();
  g.uwEncoder = uwConf;
  g.uwEncIdx = 0;
  return SendEncoderInit();
}

// Step 0: P-0-1292 of the active set is read into its RAM entry through the
// list path (the scaling of the voltage rows takes it from there).
SGN16 CheckStart() {
  ST_DTH_INSTANCE& in = Inst();
  DthFreeIn();
  if (stDth.boDatabaseErr) return CheckFail(-23);
  const UNS16 k = DthRamIndex(IdP(1292));
  const UNS16 i = DthGetParameterIndex(IdP(1292));
  if (k == DTH_NOT_FOUND || i == DTH_NOT_FOUND) return CheckFail(-23);
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  if (d.pvListe[0] == nullptr) {
    std::memset(ubList1292, 0, sizeof(ubList1292));
    d.pvListe[0] = ubList1292;
  }
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  a = ST_DB_AUFTRAG{};
  a.unParameterNr.ulIdNr = IdP(1292);
  a.uwParameterSatz = stDth.uwActParSet;
  a.uwParameterSatzMirror = stDth.uwActParSet;
  a.uwElementNr = 7;
  a.uwNormBlkIdx = i;
  a.uwParBlkIdx = k;
  a.uwReadWrite = 0;
  a.boListe = 1;
  a.punData = static_cast<UN_DTH_DATUM*>(d.pvListe[0]);
  a.ulRoom = sizeof(ubList1292);
  in.uwZustand1 = CHECK_LIST;
  in.uwZustand5 = 0;
  return MODUL_STEP_BUSY;
}

SGN16 CheckList() {
  const UNS16 n = iReadWriteListe(&stDth);
  if (n == 1) return MODUL_STEP_BUSY;
  if (n != 0) return CheckFail(MODUL_AUFTRAG_ERR);
  return CheckScalingAndEncoder();
}

// The encoder memory's kind, size and block keys from the encoder
// initialisation; the block lengths when the motor data are taken from it.
void TakeEncoderData(const UNS16* puwRet) {
  ST_DTH_GDB& g = stDthGdb;
  g.uwEncTyp = puwRet[1];
  g.uwMaxMemLen = puwRet[2];
  g.uwMdbKey = puwRet[4];
  g.uwAdbKey = puwRet[5];
  g.uwLenMdb = 0;
  g.uwLenAdb = 0;
  const SGN32* p133 = DthRamValue(IdP(133), 0);
  if (p133 == nullptr || !(static_cast<UNS32>(*p133) & 0x40u)) return;
  if (g.uwMdbKey == 0xA105)
    g.uwLenMdb = 84;
  else if ((g.uwMdbKey >> 8) == 0xA1)
    g.uwLenMdb = 92;
  if (g.uwAdbKey == 0x5105) {
    g.uwLenAdb = g.uwEncoder == 2 || g.uwEncoder == 3 ? 126 : (g.uwMaxMemLen > 128 ? 126 : 30);
  }
  // The blocks' sums, taken with the blocks after a default image.
  if ((stDth.stDbDir.uwStatus & DTH_STATUS_DEFAULTS) == 0) return;
  g.ulMdbChecksum = puwRet[6] | (static_cast<UNS32>(puwRet[7]) << 16);
  g.ulAdbChecksum = puwRet[8] | (static_cast<UNS32>(puwRet[9]) << 16);
}

// The encoder part ends: the encoder's type for the drive.
SGN16 CheckFinish() {
  stApi.uwAbsEncoderTyp = stDthGdb.uwEncTyp;
  if (stApi.uwAbsEncoderTyp == 2 || stApi.uwAbsEncoderTyp == 4) QDX_SetStatusInt(STATUS_INT_REFERENCE);
  stDthGdb.uwEncIdx = 0;
  stDthGdb.boInit = 0;
  Inst().uwZustand1 = 0;
  return MODUL_STEP_DONE;
}

// Taking the encoder's data failed: its evaluation off, the check fails.
SGN16 CheckEncoderFail() {
  HW_EnableEncoder();
  stApi.uwAbsEncoderTyp = 0;
  stDthGdb.uwEncIdx = 0;
  stDthGdb.boInit = 0;
  return CheckFail(MODUL_ERROR);
}

// The image's defaults bit cleared in the EEPROM: the encoder's data are taken.
SGN16 SendHeader() {
  stDth.stDbDir.uwStatus = static_cast<UNS16>(stDth.stDbDir.uwStatus & ~DTH_STATUS_DEFAULTS);
  if (!DthSendI2cWrite(0, &stDth.stDbDir, sizeof(ST_DB_DIR))) return CheckEncoderFail();
  Inst().uwZustand1 = CHECK_HEADER;
  return MODUL_STEP_BUSY;
}

SGN16 CheckHeaderAnswer() {
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  const SGN16 r = pst != nullptr ? pst->stJob.swAttribut : SGN16(MODUL_AUFTRAG_ERR);
  DthFreeIn();
  if (r == MODUL_BESETZT) return SendHeader();
  return CheckFinish();
}

// The drive data block, read by the DataBaseService module.
SGN16 SendDriveBlockRead() {
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstServiceEntry, sizeof(ST_MESSAGE_DTH), 16, DTH3_SERVICE);
  if (pst == nullptr) return CheckEncoderFail();
  reinterpret_cast<ST_MESSAGE_DTH*>(pst)->unDth.stSetServiceKdo = {SERVICE_READ_ADB, 0, 0};
  if (!DthSend(stDth.pstServiceEntry, pst)) return CheckEncoderFail();
  Inst().uwZustand1 = CHECK_DRIVE_BLOCK;
  return MODUL_STEP_BUSY;
}

SGN16 CheckDriveBlock() {
  if (stDthGdb.uwLenAdb > 0) return SendDriveBlockRead();
  return SendHeader();
}

SGN16 CheckDriveBlockAnswer() {
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstServiceEntry);
  const SGN16 r = pst != nullptr ? pst->stJob.swAttribut : SGN16(MODUL_AUFTRAG_ERR);
  DthFreeIn();
  if (r == MODUL_BESETZT) return SendDriveBlockRead();
  if (r < 0) return CheckEncoderFail();
  return SendHeader();
}

// The motor data block into the parameters (over several messages).
SGN16 CheckMotorBlock() {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand1 != CHECK_MOTOR_BLOCK) {
    if (stDthGdb.uwLenMdb == 0) return CheckDriveBlock();
    in.uwZustand1 = CHECK_MOTOR_BLOCK;
    in.uwZustand4 = 0;
  }
  const UNS16 r = iReadMdb(&stDth);
  if (r == MDB_BUSY) return MODUL_STEP_BUSY;
  if (r != MDB_DONE) return CheckEncoderFail();
  return CheckDriveBlock();
}

// The encoder's data go into the EEPROM only once the default image that
// a factory-new start writes is there: written before it, they would be
// overwritten by it. The DataBaseServer serves one job at a time, so the
// answer to a job sent now comes after the image's write.
SGN16 CheckAwaitImage() {
  if (stDbUrladen.uwZustand != DTH_URLADEN_RUNNING) return CheckMotorBlock();
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, MODUL_UPDATE);
  if (pst == nullptr || !DthSend(stDth.pstServerEntry, pst)) return CheckEncoderFail();
  Inst().uwZustand1 = CHECK_IMAGE_WRITTEN;
  return MODUL_STEP_BUSY;
}

SGN16 CheckImageWritten() {
  DthFreeIn();
  if (stDbUrladen.uwZustand == DTH_URLADEN_RUNNING) return CheckAwaitImage();
  return CheckMotorBlock();
}

SGN16 CheckEncoderAnswer() {
  ST_DTH_INSTANCE& in = Inst();
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst != nullptr && pst->stJob.swAttribut == MODUL_BESETZT) {
    // SystemCommand is busy with another job: the same kind is asked again.
    DthFreeIn();
    OSTimeDly(1);
    return SendEncoderInit();
  }
  const UNS16* puw = pst != nullptr ? reinterpret_cast<const UNS16*>(DthPayload(pst)) : nullptr;
  if (pst == nullptr || pst->stJob.swAttribut < 0 || puw[0] != 0) {
    ST_DTH_GDB& g = stDthGdb;
    const bool boProbe = g.uwEncIdx != 0;
    if (pst != nullptr && !boProbe && pst->stJob.swAttribut >= 0) {
      QDX_SetError(ERR_SRC_AW, 6, KONFIG_FEHLER, puw[0], 10, 0, 0);
    }
    DthFreeIn();
    g.uwEncoder = 0;  // no encoder memory of this kind
    if (boProbe && uwGdbEncList[g.uwEncIdx] != 0) {
      g.uwEncoder = uwGdbEncList[g.uwEncIdx++];
      return SendEncoderInit();
    }
    g.uwEncIdx = 0;
    if (boProbe && g.uwEncoderConf == 0) {
      // No kind answered and the encoder type names none: the drive has no
      // encoder memory and starts as without the probe. The defaults bit
      // stays, so that an encoder memory connected later is still taken.
      HW_EnableEncoder();
      stApi.uwAbsEncoderTyp = 0;
      in.uwZustand1 = 0;
      return MODUL_STEP_DONE;
    }
    if (boProbe) QDX_SetError(ERR_SRC_AW, 6, KONFIG_FEHLER, 1, 10, 0, 0);
    HW_EnableEncoder();
    return CheckFail(MODUL_ERROR);
  }
  TakeEncoderData(puw);
  DthFreeIn();
  // The encoder's type is known now (the blocks may take seconds after a
  // default image); a failure taking them sets it back to 0.
  stApi.uwAbsEncoderTyp = stDthGdb.uwEncTyp;
  if (stDth.stDbDir.uwStatus & DTH_STATUS_DEFAULTS) return CheckAwaitImage();
  return CheckFinish();
}

}  // namespace

SGN16 CheckDatabase(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  switch (in.uwZustand1) {
    case CHECK_START: {
      const SGN16 r = CheckStart();
      if (r != MODUL_STEP_BUSY) return r;
      return CheckList();
    }
    case CHECK_LIST: return CheckList();
    case CHECK_ENCODER: return CheckEncoderAnswer();
    case CHECK_IMAGE_WRITTEN: return CheckImageWritten();
    case CHECK_MOTOR_BLOCK: return CheckMotorBlock();
    case CHECK_DRIVE_BLOCK: return CheckDriveBlockAnswer();
    case CHECK_HEADER: return CheckHeaderAnswer();
    default: return CheckFail(MODUL_DEFAULT);
  }
}

}  // namespace sysfw
