// Module "BinaryOutput": the drive's three digital outputs. Each bit of the
// output port can follow a status bit that any module publishes; every ms
// the bound bits are copied into the binary output word P-0-1352 and the
// word goes to the pins. Without a binding the pins show P-0-1352 as other
// modules write it; on a bus failure they may show a fixed mask instead.
#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Modules/HwAbstraction.h"
#include "platform/netx51/regs.h"

namespace sysfw {

namespace {

constexpr UNS32 MODUL_NR = 14;
constexpr UNS32 ID_PORT = IdP(96);        // P-0-0096 output port 3
constexpr UNS32 ID_BIT0 = IdP(97);        // P-0-0097 .. P-0-0104: status code of bit 0 .. 7
constexpr UNS32 ID_MASK = IdP(1434);      // P-0-1434 bit mask port 3
constexpr UNS32 ID_BUS_FAIL = IdP(1259);  // P-0-1259 bus-failure behaviour
constexpr UNS32 CODE_NO_SOURCE = 33942;   // bit in use without a status-bit source
constexpr UNS16 PORT_BOUND = 544;
// Stored in ulBitNr instead of a mask. CallOutFkt leaves an output bit with this value as it is.
constexpr UNS32 NO_SOURCE_BIT = 255;
// Error classes that count as a bus failure; sharing one bit is enough.
constexpr UNS32 BUS_FAIL_CLASSES = 0x880;
constexpr UNS32 GPIO_DRIVE_HIGH = 0x65, GPIO_DRIVE_LOW = 0x64;
// Pins of output bits 0-2: GPIO_BA1, GPIO_BA2, GPIO_BA3.
constexpr UNS32 aulOutPin[3] = {28, 20, 27};
// An index into the output word, not a mask.
constexpr UNS32 BRAKE_BIT = 2;

// Where an output bit gets its level: address, width and mask of a status bit in another module's
// memory, read directly every ms.
struct SATZ {
  UNS16 uwLen;  // 1: 16-bit source word, else 32 bits
  UNS16 uwRes;
  UNS32 ulBitNr;  // mask in the source word; 255 = no source
  void* pulAdrBit;
};
struct PORTOUT {
  SATZ st_a[8];
  UNS08* pub_adrout;  // output byte, null while the port is not bound
};

struct ST_BINARY_OUT {
  ST_MODUL_DATA ModulData;
  BOOLEAN boMaskTrue;  // a bus failure is pending
  UNS16 uwMasken[3];
  UNS16 uwAusfVerh;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServEntry;
  UNS08 ub_ea_out_1[8];
  UNS16 uw_PortOut;  // P-0-1352
  // Together with pUrQuelle and ulSoerceBit this is a draft: it is filled from a parameter value
  // or the database's answer, and OutAnly copies it into the bit's record.
  UNS16 uwLen;       // the binding Update builds
  void* pUrQuelle;
  UNS32 ulSoerceBit;
};
ST_BINARY_OUT stBinaryOut;
PORTOUT st_portout;
UNS16 uwAusgpl[3];
// Number and value of the parameter being handled. They outlive the message, which is freed in
// step 0, while the database's answer arrives in step 1.
UNS32 ulUpdParameter;
UNS16 uwUpdValue;
// A constant source word: an output bit that follows code 33079 is on permanently.
const UNS16 uwAlwaysSet = 1;  // status code 33079

ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_WAITING stWaiting;

ST_MODUL_DATA& M() { return stBinaryOut.ModulData; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }

SGN16 Result(SGN16 swCode) {
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

template <typename T>
T* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob, SGN16 swAttribut = 0) {
  return QDX_NewRequest<T>(pstTo, MyBox(), ulLen, swJob, swAttribut);
}
bool Post(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pv) { return QDX_PostRequest(pstTo, pv); }

// ---- the 1 ms function ----

void OutPortDirect() {
  // The fixed mask applies while a failure is pending and the port is not bound to status bits; a
  // bound port goes on showing its word.
  UNS16 w = (stBinaryOut.boMaskTrue && uwAusgpl[2] != PORT_BOUND) ? stBinaryOut.uwMasken[2] : stBinaryOut.uw_PortOut;
  // Bits that are not in use are cleared. With word 7 and use mask 3 the result is 3: outputs 0
  // and 1 go high and output 2 is left to the brake branch below.
  w = static_cast<UNS16>(w & stApi.stIo.uwEaOutMask & 7u);
  netx51::NX51_GPIO_AREA_T* g = netx51::Gpio();
  for (UNS32 b = 0; b < 3; ++b) {
    // GPIO_BA3 is also the holding brake's coil driver: while output bit 2 is
    // not in use the pin goes back to its line register, which the device
    // control's brake line drives.
    if (b == BRAKE_BIT && !(stApi.stIo.uwEaOutMask & (1u << b))) {
      g->aulGpio_cfg[aulOutPin[b]] = netx51::GPIO_CFG_MODE_OUTPUT;
      continue;
    }
    // The level is set through the pin's configuration register, which is rewritten every ms.
    g->aulGpio_cfg[aulOutPin[b]] = (w >> b) & 1u ? GPIO_DRIVE_HIGH : GPIO_DRIVE_LOW;
  }
}

// Updates the word from the bound sources first and then drives the pins, so a status change
// reaches the pins in the same ms.
void CallOutFkt(void*) {
  if (UNS08* pub = st_portout.pub_adrout) {
    for (UNS32 b = 0; b < 8; ++b) {
      const SATZ& s = st_portout.st_a[b];
      // Skipped bits keep their value in the word, so a level written by another module remains.
      if (s.ulBitNr == NO_SOURCE_BIT || s.pulAdrBit == nullptr) continue;
      // The width has to match the source, since a 32-bit read of a 16-bit word would take in its
      // neighbour.
      const UNS32 ul = s.uwLen == 1 ? *static_cast<const UNS16*>(s.pulAdrBit) : *static_cast<const UNS32*>(s.pulAdrBit);
      // Any bit of the mask is enough: source 0x06 with mask 0x04 sets the output bit, source 0x03
      // clears it.
      if (ul & s.ulBitNr)
        *pub = static_cast<UNS08>(*pub | (1u << b));
      else
        *pub = static_cast<UNS08>(*pub & ~(1u << b));
    }
  }
  // Runs without a binding too, because the pins then show the word as others wrote it, or the
  // mask.
  OutPortDirect();
}

// ---- Init ----

struct ST_MESSAGE_TS {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SET_TS_FUNC stSetTsFunc;
};
bool AskSlot() {
  auto* pst =
      NewRequest<ST_MESSAGE_TS>(stBinaryOut.pstServEntry, MODUL_JOB_LEN + sizeof(ST_SET_TS_FUNC), SERVICE_SET_TS_FUNC);
  if (pst == nullptr) return false;
  // Registers CallOutFkt with a period of 1000, the 1 ms slot.
  pst->stSetTsFunc = ST_SET_TS_FUNC{1000, CallOutFkt, nullptr};
  return Post(stBinaryOut.pstServEntry, pst);
}

// Two steps: look up the partners and ask for the time slot, then wait for the Service module's
// answer. Anything but a good answer from that module ends Init with an error.
SGN16 Init(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      // Unbound before the time slot is requested; the port parameter binds it later.
      st_portout.pub_adrout = nullptr;
      stBinaryOut.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      stBinaryOut.pstDiagEntry = QDX_GetModulDirEntry(m->pstModulDir, "Diagnostic");
      stBinaryOut.pstServEntry = QDX_GetModulDirEntry(m->pstModulDir, "Service");
      if (!stBinaryOut.pstDbEntry || !stBinaryOut.pstDiagEntry || !stBinaryOut.pstServEntry)
        return Result(MODUL_NO_ENTRY);
      m->uwZustand1 = 1;
      return AskSlot() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    case 1: {
      ST_MESSAGE_DEFAULT* pst = m->pstMessageIn;
      if (pst == nullptr) return MODUL_STEP_BUSY;
      const bool boOk =
          pst->stKopf.ulServerModul == stBinaryOut.pstServEntry->ulModulNumber && pst->stJob.swAttribut >= 0;
      QDX_FreeMessage(&m->pstMessageIn);
      if (!boOk) return Result(MODUL_AUFTRAG_ERR);
      m->boModulInit = 1;
      return Result(0);
    }
    default: return Result(MODUL_DEFAULT);
  }
}

// ---- Update ----

bool AskAddress() {
  auto* pst = NewRequest<ST_MESSAGE_DTH>(stBinaryOut.pstDbEntry, 16, DTH_GET_ADDRESS);
  if (pst == nullptr) return false;
  // The value of the bit parameter is itself the status code whose address is wanted.
  pst->unDth.stGetAddress = {0, 1, {uwUpdValue}};
  return Post(stBinaryOut.pstDbEntry, pst);
}

// One function for both directions: swJob either sets or clears the subscription to the two events
// that drive boMaskTrue.
void SendEvents(SGN16 swJob) {
  for (UNS32 ulEvent : {DIAG_EVENT_WRITE_ERROR_FIFO, DIAG_EVENT_ERROR_RESET}) {
    auto* pst = NewRequest<ST_MESSAGE_EVENT>(stBinaryOut.pstDiagEntry, 16, swJob, MODUL_NO_ANSWER);
    // A failed allocation skips this event and still tries the other.
    if (pst == nullptr) continue;
    pst->stEventData.ulEvent = ulEvent;
    Post(stBinaryOut.pstDiagEntry, pst);
  }
}

// The binding built by Update goes into bit b's record.
void OutAnly(UNS16 uwCode, UNS32 b) {
  SATZ& s = st_portout.st_a[b];
  s.uwLen = stBinaryOut.uwLen;
  s.ulBitNr = stBinaryOut.ulSoerceBit;
  s.pulAdrBit = stBinaryOut.pUrQuelle;
  // Without a source CallOutFkt no longer touches the bit, so its last level would stay in the
  // word; it is cleared once here.
  if (stBinaryOut.pUrQuelle == nullptr && st_portout.pub_adrout != nullptr)
    *st_portout.pub_adrout = static_cast<UNS08>(*st_portout.pub_adrout & ~(1u << b));
  // The code decides whether the bit counts as in use, and OutPortDirect masks the word with the
  // result.
  HW_SetClrIoMask(uwCode, static_cast<UNS16>(b), &stApi.stIo.uwEaOutMask);
}

SGN16 Bind() {
  const UNS32 b = ulUpdParameter - ID_BIT0;
  // The difference is unsigned, so a parameter below P-0-0097 would wrap to a large value and be
  // caught by the same test.
  if (b >= 8) {
    QDX_SetError(ERR_SRC_BAV, 0, KONFIG_FEHLER, 23, 0, 0, 0);
    return Result(MODUL_AUFTRAG_ERR);
  }
  OutAnly(uwUpdValue, b);
  return Result(0);
}

// Most parameters are finished in step 0. A bit with a real status code needs the source's
// address, so step 1 waits for the database and then binds.
SGN16 Update(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0: {
      const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
      ulUpdParameter = pst->stUpdate.unParameterNr;
      uwUpdValue = pst->stUpdate.unData.uwData[0];
      const UNS16 uwParSet = pst->stUpdate.uwParSet;
      QDX_FreeMessage(&m->pstMessageIn);
      if (ulUpdParameter == ID_BUS_FAIL) {
        // Parameter set 1 is the first set, index 0 of the database.
        if (uwParSet != 0) return Result(0);
        stBinaryOut.uwAusfVerh = uwUpdValue;
        // The values 11 and 12 need the failure events; with any other value the subscription is
        // withdrawn.
        SendEvents(uwUpdValue == 11 || uwUpdValue == 12 ? MODUL_SET_EVENT : MODUL_CLR_EVENT);
        return Result(0);
      }
      if (ulUpdParameter == ID_MASK) {
        stBinaryOut.uwMasken[2] = uwUpdValue;
        return Result(0);
      }
      if (ulUpdParameter == ID_PORT) {
        // Unbinding leaves the records in st_a alone, so the bits follow their sources again as
        // soon as 544 is set.
        if (uwUpdValue == 0) {
          uwAusgpl[2] = 0;
          st_portout.pub_adrout = nullptr;
        } else if (uwUpdValue == PORT_BOUND) {
          uwAusgpl[2] = PORT_BOUND;
          // The port byte is the first byte of P-0-1352, so the bound bits appear in the published
          // word itself.
          st_portout.pub_adrout = reinterpret_cast<UNS08*>(&stBinaryOut.uw_PortOut);
        } else {
          QDX_SetError(ERR_SRC_BAV, 109, KONFIG_FEHLER, 23, 0, 0, 0);
          return Result(MODUL_AUFTRAG_ERR);
        }
        return Result(0);
      }
      if (ulUpdParameter < ID_BIT0 || ulUpdParameter >= ID_BIT0 + 8) return Result(0);
      // Neither value has an address to ask for, so the empty binding is built here and bound at
      // once.
      if (uwUpdValue == 0 || uwUpdValue == CODE_NO_SOURCE) {
        stBinaryOut.pUrQuelle = nullptr;
        stBinaryOut.ulSoerceBit = NO_SOURCE_BIT;
        stBinaryOut.uwLen = 0;
        return Bind();
      }
      m->uwZustand1 = 1;
      return AskAddress() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    }
    case 1: {
      ST_MESSAGE_DEFAULT* pst = m->pstMessageIn;
      if (pst == nullptr) return MODUL_STEP_BUSY;
      const bool boDb = pst->stKopf.ulServerModul == stBinaryOut.pstDbEntry->ulModulNumber;
      const SGN16 swAttr = pst->stJob.swAttribut;
      if (boDb && swAttr >= 0) {
        const ST_GET_ADDRESS_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(pst)->unDth.stGetAddressRet;
        stBinaryOut.pUrQuelle = r.pvAddress;
        stBinaryOut.ulSoerceBit = r.ulBitNr;
        stBinaryOut.uwLen = r.uwLen;
        QDX_FreeMessage(&m->pstMessageIn);
        // A code without an address is refused before Bind, so the bit's previous binding stays in
        // force.
        if (stBinaryOut.pUrQuelle == nullptr) return Result(MODUL_AUFTRAG_ERR);
        return Bind();
      }
      QDX_FreeMessage(&m->pstMessageIn);
      if (boDb && swAttr == MODUL_BESETZT) {
        OSTimeDly(1);  // a busy database is asked again a millisecond later
        // Step 1 is kept and the same request goes out again, built from the saved uwUpdValue.
        return AskAddress() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      }
      return Result(MODUL_AUFTRAG_ERR);
    }
    default: QDX_SetError(ERR_SRC_BAV, 0, KONFIG_FEHLER, 23, 0, 0, 0); return Result(MODUL_DEFAULT);
  }
}

// ---- events of the Diagnostic module ----

SGN16 EventHandler(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(m->pstMessageIn);
  // Events count if they come from the Diagnostic module's message box. Others change nothing, and
  // every message is freed at the end.
  const bool boFromDiag = stBinaryOut.pstDiagEntry != nullptr &&
                          pst->stKopf.ulClientModul == QDX_BoxToClient(stBinaryOut.pstDiagEntry->pvMessageBox);
  if (boFromDiag && pst->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO &&
      (pst->stErrorEvent.stErrorFifo.ulErrorClass & BUS_FAIL_CLASSES))
    stBinaryOut.boMaskTrue = 1;
  else if (boFromDiag && pst->ulEvent == DIAG_EVENT_ERROR_RESET)
    stBinaryOut.boMaskTrue = 0;
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

// Announces 1 + 8 + 2 = 11 parameters for Update, three published parameters and the constant
// status code 33079.
void FirstCall(ST_MODUL_DATA* m) {
  UNS16 n = 0;
  stParameterIn.ulParameterNr[0][n++] = ID_PORT;
  for (UNS32 b = 0; b < 8; ++b) stParameterIn.ulParameterNr[0][n++] = ID_BIT0 + b;
  stParameterIn.ulParameterNr[0][n++] = ID_MASK;
  stParameterIn.ulParameterNr[0][n++] = ID_BUS_FAIL;
  stParameterIn.uwCnt = n;
  m->pstMyEntry->pstParameterIn = &stParameterIn;
  stModulParameter.uwCnt = 3;
  stModulParameter.stModulPara[0][0] = {{IdP(1352)}, 1, 0, &stBinaryOut.uw_PortOut};
  stModulParameter.stModulPara[0][1] = {{IdP(1353)}, 1, 0, &stBinaryOut.ub_ea_out_1[0]};
  stModulParameter.stModulPara[0][2] = {{IdP(1354)}, 1, 0, &stBinaryOut.ub_ea_out_1[2]};
  m->pstMyEntry->pstParameterOut = &stModulParameter;
  stModulMessage.uwCnt = 1;
  // The table takes a non-const address, hence the cast; the word itself is const and must not be
  // written.
  stModulMessage.stModulMessage[0][0] = {33079, 0x1, 1, 0, const_cast<UNS16*>(&uwAlwaysSet)};
  m->pstMyEntry->pstMessageOut = &stModulMessage;
  // Every record starts without a source, so binding the port alone changes no output bit.
  for (SATZ& s : st_portout.st_a) s = SATZ{0, 0, NO_SOURCE_BIT, nullptr};
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MODUL_EVENT, EventHandler}};
const ST_MODUL_DEF stDef = {"BinaryOutput", sizeof(ST_MESSAGE_DEFAULT),           nullptr,   0,
                            astJobs,        sizeof(astJobs) / sizeof(astJobs[0]), FirstCall, nullptr,
                            &stWaiting};

}  // namespace

void QDX_BinOutput(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stBinaryOut.ModulData, stDef); }

// Counterpart of BinInputState: fills the output fields and the failure flag and leaves the input
// fields untouched.
void BinOutputState(ST_BIN_IO_STATE* pst) {
  pst->boOutputInit = stBinaryOut.ModulData.boModulInit;
  pst->boMaskTrue = stBinaryOut.boMaskTrue;
  pst->uwOutputWord = stBinaryOut.uw_PortOut;
  pst->uwOutUse = stApi.stIo.uwEaOutMask;
}

}  // namespace sysfw
