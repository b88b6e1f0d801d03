// The serial message gateway ExtBusModul: module messages from a service
// tool on the UART, framed (0xFF, escaped body and CRC, 0xFD), forwarded to
// the addressed module, and its answer framed back. One request is in
// flight at a time. The port is not authenticated: what could change code,
// raw memory, identity or programming is refused without forwarding.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

constexpr UNS08 EXTBUS_START = 0xFF;
constexpr UNS08 EXTBUS_END = 0xFD;
constexpr UNS08 EXTBUS_ESCAPE = 0xFB;
constexpr UNS32 EXTBUS_BLOCK = 66000;     // receive buffer: one large pool block
constexpr UNS32 EXTBUS_MAX_BODY = 65999;  // body and check bytes of one frame
constexpr UNS32 EXTBUS_SLOTS = 10;
constexpr UNS32 EXTBUS_ANSWER_TIMEOUT_MS = 60000;

// Receive errors and refusals (swAttribut of the error reply).
constexpr SGN16 EXTBUS_ERR_LEN = -11;
constexpr SGN16 EXTBUS_ERR_OVERFLOW = -12;
constexpr SGN16 EXTBUS_ERR_CRC = -13;
constexpr SGN16 EXTBUS_ERR_REFUSED = -14;
constexpr SGN16 EXTBUS_ERR_NO_MODULE = -15;
constexpr SGN16 EXTBUS_ERR_NO_ANSWER = -16;

// A body of header, job and "PROT_ERR!".
constexpr UNS32 EXTBUS_ERR_BODY = 20 + 17;
// The escaped error reply: start, body and check each escaped, end.
constexpr UNS32 EXTBUS_ERR_FRAME = 1 + 2 * (EXTBUS_ERR_BODY + 2) + 1;
// The escaped answer: start, a whole large block and check each escaped, end.
constexpr UNS32 EXTBUS_TX_FRAME = 1 + 2 * (EXTBUS_BLOCK + 2) + 1;

struct ST_BUSINSTANCE {
  UNS32 QuelleCient;  // the request's ulClientModul
  UNS16 uwInstance;   // its uwMessageNr
  UNS16 uwTag;        // message number the forwarded request carries; 0 = slot free
};

struct ST_EXT_BUS {
  UNS16 uwMessStatus;  // 0xFFFF a complete frame waits for the scan, 0 receiving
  UNS16 uwRecStand;    // 0 wait for 0xFF, 1 allocate, 2 in frame, 3 after 0xFB, 1000 rejected
  UNS16 uwScanStand;   // 0 new frame, 1 waiting for the answer, 2 answer, 3 sending
  UNS16 uwInstIndex;   // slot of the request in flight
  UNS16 uwTimeOut1;    // 100 ms tick at forwarding
  SGN16 uwMessError;
  UNS08 errMessage[EXTBUS_ERR_FRAME];
  UNS32 ulCharCounter;
  ST_BUSINSTANCE st_BusInstance[EXTBUS_SLOTS];
  UNS08* pstMessage;  // the receive block
  UNS08* pPoMessage;
  UNS32 ulServer;      // addressee of the request in flight
  UNS16 uwTag;         // last message number handed out
  const UNS08* pubTx;  // frame being sent and what is left of it
  UNS32 ulTxLeft;
};

struct ST_EXTBUS_COUNTERS {
  UNS32 ulFrames;  // complete frames received
  UNS32 ulForwarded;
  UNS32 ulAnswers;  // answers sent back
  UNS32 ulErrorReplies;
  UNS32 ulRefused;  // of those: refused jobs
  UNS32 ulTimeouts;
  UNS32 ulLateAnswers;  // answers for no request in flight, freed
  UNS32 ulDropped;      // frames dropped for want of a block
};

struct ST_EXT_BUS_MODUL {
  ST_MODUL_DATA stModul;
  UNS16 uwTimeLoop;  // 10 ms ticks until PIO_USB_CONNECT is driven low
  UNS16 uwDevice;
  BOOLEAN boSlots;  // time-slot functions registered
  ST_HW_IF* pstHwIf;
  OS_EVENT* pQueueEBus;
  void* QueuesEBus[EXTBUS_SLOTS];
  UNS08 uaRecSpace[200];
  UNS32 ulAnswerTimeoutMs;  // setting: EXTBUS_ANSWER_TIMEOUT_MS
  ST_EXT_BUS st_ext_bus;
  ST_EXTBUS_COUNTERS stCount;
};
extern ST_EXT_BUS_MODUL stExtBusModul;
extern UNS08 ubExtraFeld[EXTBUS_TX_FRAME];

// The jobs the gateway refuses: module number and job range.
struct ST_EXTBUS_REFUSAL {
  UNS32 ulModul;
  SGN16 swJobFirst;
  SGN16 swJobLast;
};
bool ExtBusRefused(UNS32 ulModul, SGN16 swJob);

void QDX_ExtBusModul(void* pvModulDir);
void SeriPolling(void* pvArg);
void ExtBusScan(void* pvArg);
void ExtReceive(UNS08 ubByte);

}  // namespace sysfw
