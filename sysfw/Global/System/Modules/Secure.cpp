/*
 * Serves a 32-byte RAM copy of the zone at device offsets 96 to 127 to message jobs, once init has
 * filled it through the security hardware interface. The job table selects a handler, which takes
 * its request from pstMessageIn, frees it and returns a step result, with any error code in the
 * answer's swAttribut. Reads are answered from the copy alone, while writes go to the device
 * first, and both are refused until init has succeeded. The bus type and address routine stands
 * apart: it works on an image passed by its caller and needs no module record.
 */
#include "Global/System/Modules/Secure.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "platform/netx51/asic.h"

namespace sysfw {

// The module's single record: the dispatcher is given its embedded stModul, and the handlers get
// back from that to the whole record.
ST_SECU_MODUL stSecuModul;

namespace {

// Must be tested before the address is masked: 254 & 63 is 62, which would pass for an ordinary
// address.
constexpr UNS16 ADDRESS_SWITCH_NO_BUS = 254;

ST_SECU_MODUL* Secu(ST_MODUL_DATA* pstModul) { return ModulRecord<ST_SECU_MODUL>(pstModul); }
ST_MESSAGE_SECU* Request(ST_MODUL_DATA* pstModul) { return reinterpret_cast<ST_MESSAGE_SECU*>(pstModul->pstMessageIn); }
ST_MESSAGE_SECU* Answer(ST_MODUL_DATA* pstModul) { return reinterpret_cast<ST_MESSAGE_SECU*>(pstModul->pstMessageOut); }

// Also runs after a handler has already freed the request, so it depends on QDX_FreeMessage
// accepting the same pointer again. Without an answer message the code is dropped and only the
// step result tells of the error.
SGN16 Fail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Reads one zone into the image; 0 done, else the Init error number (1 busy, 2 error).
SGN16 ReadZone(ST_SECU_MODUL* pst, UNS32 ulOffset, UNS08* pubImage) {
  const SGN32 sl = pst->pstHwIf->pfRdFunc(pst->uwDevice, ulOffset, 32, pubImage, nullptr, nullptr);
  if (sl == 0) return 0;
  return sl < 0 ? 2 : 1;
}

SGN16 SecuInit(ST_MODUL_DATA* pstModul) {
  ST_SECU_MODUL* pst = Secu(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // Cleared before the device is touched, so a repeated init that fails leaves reads and writes
  // refused.
  pstModul->boModulInit = 0;
  if (HW_GetMyInterface(HW_IF_SECURITY, &pst->pstHwIf, &pst->uwDevice) != 0 || pst->pstHwIf->pfRdFunc == nullptr)
    return Fail(pstModul, 2);
  SGN16 sw = ReadZone(pst, 32, pst->unSecurityChipZone1.ubRamImageZone1);
  if (sw == 0) {
    // The driver delivers the MAC bytes inverted: stApi gets them as they lie in the device.
    UNS08 aubMac[8] = {};
    // Only six of the eight bytes are filled; the last two stay zero. A stored 0x5A is published
    // as 0xA5.
    for (UNS32 i = 0; i < 6; i++) aubMac[i] = static_cast<UNS08>(~pst->unSecurityChipZone1.stZone1.ubMacAddress[i]);
    std::memcpy(stApi.uwMacAddress, aubMac, sizeof(stApi.uwMacAddress));
    // Reached only when zone 1 was read. If this read fails, the MAC address is already published,
    // while licence and hardware version keep their earlier values.
    sw = ReadZone(pst, SECU_ZONE3_FIRST, pst->unSecurityChipZone3.ubRamImageZone3);
  }
  if (sw != 0) {
    pst->swSecuModulErrNr = sw;
    return Fail(pstModul, sw);
  }
  const STRUCT_ZONE3& z3 = pst->unSecurityChipZone3.stZone3;
  std::memcpy(&stApi.ulVaranLicenseNr, z3.ubVaranLicenseNr, 4);
  std::memcpy(&stApi.uwHardwareVersion, z3.ubHardwareVersion, 2);
  pstModul->boModulInit = 1;
  return MODUL_STEP_DONE;
}

// Succeeds even before init and touches neither the image nor the device.
SGN16 SecuUpdate(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}

// The byte range of a job, inside zone 3 (offsets 96 to 127, at least one byte).
bool RangeInZone3(ST_SECU_MODUL* pst, const ST_SECU_DATA& st) {
  // Offset and count are left in the record for the caller's copy, and they are overwritten even
  // when the check then fails.
  pst->uwOffset = static_cast<UNS16>(st.ulIndex);
  pst->uwNrOfBytes = static_cast<UNS16>(st.ulDataLen);
  // The end is exclusive: offset 127 with one byte gives 128 and passes, with two bytes 129 and
  // fails.
  return pst->uwOffset >= SECU_ZONE3_FIRST && pst->uwNrOfBytes != 0 &&
         static_cast<UNS32>(pst->uwOffset) + pst->uwNrOfBytes <= SECU_ZONE3_END;
}

SGN16 SecuRead(ST_MODUL_DATA* pstModul) {
  ST_SECU_MODUL* pst = Secu(pstModul);
  // Copied by value because the request is freed on the next line, while its fields are still
  // needed for the check and the answer.
  const ST_SECU_DATA stReq = Request(pstModul)->unData.stSecuRead;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (!pstModul->boModulInit) return Fail(pstModul, SECU_ERR_NOT_LOADED);
  if (!RangeInZone3(pst, stReq)) return Fail(pstModul, SECU_ERR_RANGE);
  if (ST_MESSAGE_SECU* pAns = Answer(pstModul)) {
    pAns->unData.stSecuReadQuit.stData = stReq;
    // Device offsets become image indexes by subtracting 96: a read of 4 bytes at offset 116
    // starts at index 20, the licence number.
    std::memcpy(pAns->unData.stSecuReadQuit.ubData,
                &pst->unSecurityChipZone3.ubRamImageZone3[pst->uwOffset - SECU_ZONE3_FIRST], pst->uwNrOfBytes);
    pAns->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_SECU_DATA) + pst->uwNrOfBytes;
  }
  return MODUL_STEP_DONE;
}

// Identity and licence are written only by the DataBase's memory monitor.
SGN16 SecuWrite(ST_MODUL_DATA* pstModul) {
  ST_SECU_MODUL* pst = Secu(pstModul);
  const ST_MESSAGE_SECU* pReq = Request(pstModul);
  const ST_MODUL_DIRECTORY_ENTRY* pstDb = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
  // The sender is recognised by its message box, so a missing DataBase entry refuses the write as
  // well. This comes before the init and range checks, so other clients get the same code whatever
  // they ask for.
  if (pstDb == nullptr || pReq->stKopf.ulClientModul != QDX_BoxToClient(pstDb->pvMessageBox))
    return Fail(pstModul, MODUL_AUFTRAG_ERR);
  if (!pstModul->boModulInit) return Fail(pstModul, SECU_ERR_NOT_LOADED);
  const ST_SECU_DATA stReqData = pReq->unData.stSecuWrite.stData;
  if (!RangeInZone3(pst, stReqData)) return Fail(pstModul, SECU_ERR_RANGE);
  // The job length must cover the announced bytes, otherwise the copy below would take data from
  // behind the request's contents.
  if (pReq->stJob.ulLen < MODUL_JOB_LEN + sizeof(ST_SECU_DATA) + pst->uwNrOfBytes)
    return Fail(pstModul, MODUL_AUFTRAG_ERR);
  // The device first: a refused write leaves the image as it was.
  UN_SECURITY_ZONE3 unNew = pst->unSecurityChipZone3;
  // Last use of the request's bytes, so it may be freed right after. The change is made in a local
  // copy, which replaces the module's image only after the device has accepted it.
  std::memcpy(&unNew.ubRamImageZone3[pst->uwOffset - SECU_ZONE3_FIRST], pReq->unData.stSecuWrite.ubData,
              pst->uwNrOfBytes);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pst->pstHwIf->pfWrFunc(pst->uwDevice, pst->uwOffset, 32, unNew.ubRamImageZone3, nullptr, nullptr) != 0)
    return Fail(pstModul, MODUL_ERROR);
  pst->unSecurityChipZone3 = unNew;
  if (ST_MESSAGE_SECU* pAns = Answer(pstModul)) {
    // The answer returns only the 12-byte description of the range, not the bytes written.
    pAns->unData.stSecuWriteQuit = stReqData;
    pAns->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_SECU_DATA);
  }
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astSecuJobs[] = {
    {MODUL_INIT, SecuInit},
    {MODUL_UPDATE, SecuUpdate},
    {SECU_READ, SecuRead},
    {SECU_WRITE, SecuWrite},
};

// A read answer needs 44 - 4 + 32 = 72 bytes, since the message type itself has room for only 4
// data bytes.
UNS32 SecuAnswerSize(SGN16 swJob) { return swJob == SECU_READ ? SECU_READ_ANSWER_SIZE : sizeof(ST_MESSAGE_SECU); }

constexpr ST_MODUL_DEF stSecuDef = {"Secure",       sizeof(ST_MESSAGE_SECU),
                                    SecuAnswerSize, 0,
                                    astSecuJobs,    sizeof(astSecuJobs) / sizeof(astSecuJobs[0]),
                                    nullptr,        nullptr};

}  // namespace

void QDX_SecuModul(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stSecuModul.stModul, stSecuDef); }

// The caller's image must hold all 32 bytes of the zone. A switch that cannot be read gives
// address 0 but is no error: the bus type is still taken from the image.
SGN16 StoreDriveAddressAndBustyp(const UNS08* pubZone3) {
  const auto* pz = reinterpret_cast<const STRUCT_ZONE3*>(pubZone3);
  UNS16 uwSwitch = 0;
  if (HW_AddressSwitch(&uwSwitch) != 0) {
    stApi.uwAddressSwitch = 0;
  } else if (uwSwitch == ADDRESS_SWITCH_NO_BUS) {
    // This switch value overrides the bus type stored in the image and returns before the pin
    // setup.
    stApi.uwBusTyp = BUS_TYP_SOE;
    stApi.uwAddressSwitch = 0;
    return 0;
  } else {
    stApi.uwAddressSwitch = static_cast<UNS16>(uwSwitch & 63u);
  }
  // Stored values 0 to 3 are taken as they are; anything higher, such as 7, falls back to type 0.
  stApi.uwBusTyp = pz->ubConfig1 < 4 ? pz->ubConfig1 : BUS_TYP_SOE;
  if (stApi.uwBusTyp == BUS_TYP_VARAN) {
    netx51::NX51_MMIO_SetCfg(8, 8, 0, 0);
    netx51::NX51_MMIO_SetCfg(12, 49, 1, 0);
    netx51::NX51_MMIO_SetCfg(13, 48, 1, 0);
    netx51::NX51_MMIO_SetCfg(14, 53, 1, 0);
    netx51::NX51_MMIO_SetCfg(15, 52, 1, 0);
  }
  return 0;
}

}  // namespace sysfw
