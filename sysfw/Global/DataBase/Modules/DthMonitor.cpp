// The memory monitor behind P-0-1378 (address) and P-0-1379 (16-bit data).
//
// A constant table of windows is the only map it serves: each window names
// a memory, an address range and whether it may be written. The parameter
// EEPROM may be read and written; the device EEPROM, zone 3 of the security
// memory, the control processor's RAM, the safety card's two processors
// (through the card's module; without a card they have no window) and a few
// named records of sysfw (stApi, the link's block arrays) may only be read.
// An address outside the
// windows is refused without touching anything (read -15, write -23). A
// client that faces the outside (the serial gateway, the modules the bus
// option appends, a box of no module) never writes through the monitor and
// never reaches the parameter EEPROM: no access level of the drive grants a
// master, a TCP or UDP peer or a service tool raw memory.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Secure.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

namespace {

enum class EnMonMem : UNS16 { ParEeprom, DeviceEeprom, Security, Ctlfw, SafeP3, SafeP4, Record };

struct ST_MON_WINDOW {
  UNS32 ulFirst;  // first monitor address
  UNS32 ulLast;   // last monitor address (inclusive)
  EnMonMem enMem;
  BOOLEAN boWrite;    // from inside
  BOOLEAN boOutside;  // read from outside
};

// The memories behind the monitor's address ranges.
constexpr ST_MON_WINDOW stMonWindows[] = {
    {0x00010000, 0x0001FFFE, EnMonMem::ParEeprom, 1, 0},     // byte address - 0x10000, 2 bytes
    {0x00020000, 0x000200FE, EnMonMem::DeviceEeprom, 0, 1},  // word index i below 255
    {0x00030000, 0x0003001E, EnMonMem::Security, 0, 1},      // byte b + 96 of zone 3, b below 31
    {0x30000000, 0x3001FFFE, EnMonMem::Ctlfw, 0, 1},         // the control processor's 128 KB of RAM
    {0x40000000, 0x4FFFFFFE, EnMonMem::SafeP3, 0, 1},        // safety processor P3, address - 0x40000000
    {0x50000000, 0x5FFFFFFE, EnMonMem::SafeP4, 0, 1},        // safety processor P4, address - 0x50000000
};

// Named records of sysfw, read only; they take precedence over the ranges
// above (on the host the program lies where the safety card's range is).
struct ST_MON_RECORD {
  const void* pvStart;
  UNS32 ulBytes;
};
const ST_MON_RECORD stMonRecords[] = {
    {&stApi, sizeof(stApi)},
    {stSpiControl, sizeof(stSpiControl)},
    {stSpiStatus, sizeof(stSpiStatus)},
};

constexpr UNS32 MON_CTLFW_BASE = 0x30000000;
// The card module's memory read: its message and the processor it names.
constexpr SGN16 MON_SAFE_READ_MONITOR = 11;
constexpr UNS32 MON_SAFE_MESSAGE_BYTES = 64;
constexpr UNS16 MON_SAFE_P3 = 3, MON_SAFE_P4 = 4;

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

// The window of an address; null when none serves it.
const ST_MON_WINDOW* FindWindow(UNS32 ulAddr) {
  for (const ST_MON_WINDOW& w : stMonWindows) {
    if (ulAddr >= w.ulFirst && ulAddr <= w.ulLast) return &w;
  }
  return nullptr;
}
const UNS08* FindRecord(UNS32 ulAddr) {
  const UNS32 ulEven = ulAddr & ~1u;
  for (const ST_MON_RECORD& r : stMonRecords) {
    const UNS32 ulStart = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(r.pvStart));
    // Offsets, not end addresses: near the top of the 32-bit range a sum wraps.
    if (ulEven >= ulStart && r.ulBytes >= 2 && ulEven - ulStart <= r.ulBytes - 2)
      return static_cast<const UNS08*>(r.pvStart) + (ulEven - ulStart);
  }
  return nullptr;
}

ST_MODUL_DIRECTORY_ENTRY* Target(EnMonMem m) {
  switch (m) {
    case EnMonMem::ParEeprom: return stDth.pstI2cEntry;
    case EnMonMem::DeviceEeprom: return stDth.pstSeepEntry;
    case EnMonMem::Security: return stDth.pstSecureEntry;
    case EnMonMem::Ctlfw: return stDth.pstSysEntry;
    case EnMonMem::SafeP3:
    case EnMonMem::SafeP4: return stDth.pstSafeEntry;
    default: return nullptr;
  }
}

// The request for one 16-bit access of a window; false without memory.
bool SendAccess(const ST_MON_WINDOW& w, UNS32 ulAddr, bool boWrite, UNS16 uwData) {
  ST_MODUL_DIRECTORY_ENTRY* pstTo = Target(w.enMem);
  ST_MESSAGE_DEFAULT* pst = nullptr;
  switch (w.enMem) {
    case EnMonMem::ParEeprom:
      if (boWrite) return DthSendI2cWrite(ulAddr - w.ulFirst, &uwData, 2);
      return DthSendI2cRead(ulAddr - w.ulFirst, 2);
    case EnMonMem::DeviceEeprom: {
      pst = DthNewRequest(pstTo, GSEEP_MESSAGE_BYTES, 12, boWrite ? GSEEP_SCHREIBE_EINTRAG : GSEEP_LESE_EINTRAG);
      if (pst == nullptr) return false;
      auto* puw = reinterpret_cast<UNS16*>(DthPayload(pst));
      puw[0] = static_cast<UNS16>(ulAddr - w.ulFirst);
      puw[1] = uwData;
      break;
    }
    case EnMonMem::Security: {
      pst = DthNewRequest(pstTo, sizeof(ST_MESSAGE_DEFAULT) + 16, 8 + 12 + 2, SECU_READ);
      if (pst == nullptr) return false;
      auto* pub = DthPayload(pst);
      const UNS32 ulIndex = ulAddr - w.ulFirst + 96, ulLen = 2;
      pub[0] = 1;
      std::memcpy(pub + 4, &ulIndex, 4);
      std::memcpy(pub + 8, &ulLen, 4);
      break;
    }
    case EnMonMem::Ctlfw: {
      pst = DthNewRequest(pstTo, DTH_SYS_MESSAGE_BYTES, 16, SYS_READ_MONITOR);
      if (pst == nullptr) return false;
      const UNS32 ulCtl = ulAddr - MON_CTLFW_BASE;
      std::memcpy(DthPayload(pst), &ulCtl, 4);
      break;
    }
    case EnMonMem::SafeP3:
    case EnMonMem::SafeP4: {
      // {controller, reserve, address, data, reserve}
      pst = DthNewRequest(pstTo, MON_SAFE_MESSAGE_BYTES, 8 + 12, MON_SAFE_READ_MONITOR);
      if (pst == nullptr) return false;
      auto* pub = DthPayload(pst);
      const UNS16 uwController = w.enMem == EnMonMem::SafeP3 ? MON_SAFE_P3 : MON_SAFE_P4;
      const UNS32 ulCard = ulAddr - w.ulFirst;
      std::memset(pub, 0, 12);
      std::memcpy(pub, &uwController, 2);
      std::memcpy(pub + 4, &ulCard, 4);
      break;
    }
    default: return false;
  }
  return DthSend(pstTo, pst);
}

// The 16-bit word in an answer of the window's module.
UNS16 AnswerWord(EnMonMem m, ST_MESSAGE_DEFAULT* pst) {
  const UNS08* pub = DthPayload(pst);
  UNS16 uw = 0;
  switch (m) {
    case EnMonMem::ParEeprom: std::memcpy(&uw, pub + 12, 2); break;
    case EnMonMem::DeviceEeprom: std::memcpy(&uw, pub, 2); break;
    case EnMonMem::Security: std::memcpy(&uw, pub + 12, 2); break;
    case EnMonMem::Ctlfw: std::memcpy(&uw, pub + 4, 2); break;
    case EnMonMem::SafeP3:
    case EnMonMem::SafeP4: std::memcpy(&uw, pub + 8, 2); break;
    default: break;
  }
  return uw;
}

UNS32 ulZeroAddress;

}  // namespace

UNS32* DthMonitorAddress(bool boCreate) {
  const UNS32 ulClient = Inst().ulClientModul;
  const UNS16 uwInstance = stDth.stModulInstance[Inst().uwIndex].uwClientInstance;
  for (ST_DTH_MONITOR_CLIENT& c : stDth.stMonitor) {
    if (c.ulClientModul == ulClient && c.uwClientInstance == uwInstance && c.ulClientModul != 0) return &c.ulAddress;
  }
  if (boCreate) {
    for (ST_DTH_MONITOR_CLIENT& c : stDth.stMonitor) {
      if (c.ulClientModul == 0) {
        c = {ulClient, uwInstance, 0, 0};
        return &c.ulAddress;
      }
    }
    // All taken: the oldest entry is reused.
    stDth.stMonitor[0] = {ulClient, uwInstance, 0, 0};
    return &stDth.stMonitor[0].ulAddress;
  }
  ulZeroAddress = 0;
  return &ulZeroAddress;
}

UNS16 iMonitor(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const bool boWrite = a.uwReadWrite != 0;
  const UNS32 ulAddr = *DthMonitorAddress(false);
  const UNS16 uwData = static_cast<UNS16>(a.unData.ulData);
  const UNS16 uwRefused = boWrite ? DTH_ACC_PROTECTED : DTH_ACC_NOT_ALLOWED;
  if (in.uwZustand2 == 0) {
    if (!boWrite) a.punData->ulData = 0;
    if (ulAddr == 0) return uwRefused;
    if (const UNS08* pub = FindRecord(ulAddr)) {
      if (boWrite) return DTH_ACC_PROTECTED;
      UNS16 uw = 0;
      std::memcpy(&uw, pub, 2);
      a.punData->ulData = uw;
      return 0;
    }
    const bool boOutside = DthIsOutsideClient(in.ulClientModul);
    const ST_MON_WINDOW* w = FindWindow(ulAddr);
    if (w == nullptr || Target(w->enMem) == nullptr) return uwRefused;
    if (boWrite && (!w->boWrite || boOutside)) return DTH_ACC_PROTECTED;
    if (boOutside && !w->boOutside) return uwRefused;
    if (!SendAccess(*w, ulAddr, boWrite, uwData)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  const ST_MON_WINDOW* w = FindWindow(ulAddr);
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(w != nullptr ? Target(w->enMem) : nullptr);
  in.uwZustand2 = 0;
  if (pst == nullptr || w == nullptr) return DTH_ACC_FAILED;
  const SGN16 r = pst->stJob.swAttribut;
  const UNS16 uw = AnswerWord(w->enMem, pst);
  DthFreeIn();
  if (r == MODUL_BESETZT) {
    if (!SendAccess(*w, ulAddr, boWrite, uwData)) return DTH_ACC_FAILED;
    in.uwZustand2 = 1;
    return 1;
  }
  if (r < 0) return DTH_ACC_FAILED;
  if (!boWrite) a.punData->ulData = uw;
  return 0;
}

}  // namespace sysfw
