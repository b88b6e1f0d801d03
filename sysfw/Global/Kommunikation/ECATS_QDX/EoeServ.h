// Ethernet over the EtherCAT mailbox: fragments from the master are put
// together into one frame of at most 1536 bytes for the Ethernet driver,
// frames of the driver go out as fragments of at most 768 bytes through the
// mailbox send queue, and the master's Set IP Parameter request is passed
// to the Ethernet support module "ETH_Supp" (job 2).
#pragma once
#include <cstddef>

#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "common/types.h"

namespace sysfw {

struct ST_MESSAGE_DEFAULT;

constexpr UNS16 EOE_FRAME_MAX = 1536;
constexpr UNS16 EOE_FRAGMENT_MAX = 768;

// The two header words, bits counted from the least significant.
struct TEOEHEADER {
  UNS16 uwWord1;  // 0-3 frame type, 4-7 port, 8 last fragment, 9 time appended, 10 time requested
  UNS16 uwWord2;  // 0-5 fragment number, 6-11 size (first) or offset in 32-byte units, 12-15 frame number
};
static_assert(sizeof(TEOEHEADER) == 4);

constexpr UNS16 EOE_TYPE_FRAGMENT = 0;
constexpr UNS16 EOE_TYPE_SET_IP_REQ = 2;
constexpr UNS16 EOE_TYPE_SET_IP_RES = 3;
constexpr UNS16 EOE_LAST_FRAGMENT = 0x0100;
constexpr UNS16 EOE_TIME_APPENDED = 0x0200;
constexpr UNS16 EOE_TIME_REQUESTED = 0x0400;

struct TEOEMBX {
  ESC_MBXHEADER_T stMbxHeader;  // Length = 4 + data bytes
  TEOEHEADER stEoeHeader;
  UNS08 ubEoeData[EOE_FRAGMENT_MAX];
};
static_assert(sizeof(TEOEMBX) == 778);

// Set IP Parameter: the fields as the largest request carries them.
#pragma pack(push, 1)
struct TEOEIPPARAM {
  UNS32 unBitsIncl;  // 0 MAC, 1 IP address, 2 subnet mask, 3 gateway, 4 DNS server, 5 DNS name
  UNS08 ubMAC[6];
  UNS08 ubIpAddr[4];
  UNS08 ubSubnetMask[4];
  UNS08 ubDefGateway[4];
  UNS08 ubDnsIpAddr[4];
  char strDnsName[32];
};
static_assert(sizeof(TEOEIPPARAM) == 58);
struct TEOEMBX_IPPARAM {
  ESC_MBXHEADER_T stMbxHeader;
  TEOEHEADER stEoeHeader;
  TEOEIPPARAM stIpParam;
};
#pragma pack(pop)
static_assert(sizeof(TEOEMBX_IPPARAM) == 68);

// Results of the Set IP Parameter response.
constexpr UNS16 EOE_RESULT_SUCCESS = 0x0000;
constexpr UNS16 EOE_RESULT_UNSPECIFIED = 0x0001;
constexpr UNS16 EOE_RESULT_NO_DHCP = 0x0202;

typedef void (*PF_EOE_CALLBACK)();

struct TEOESM {
  PF_EOE_CALLBACK pfCallback;
  BOOLEAN boBusy;              // receive: a complete frame waits until the driver has taken it
  BOOLEAN boActive;            // receive: a frame is being collected; send: a frame is being sent
  BOOLEAN boFragmReadyToSend;  // send: the fragment in the send mailbox waits for room in the queue
  UNS16 uwEoeDataSize;         // send: the frame's length
  UNS16 uwDataOffset;          // receive: bytes collected (the frame's length once complete); send: bytes sent
  UNS08 ubPort;
  UNS08 ubLastFragm;
  UNS08 ubFragmNmb;
  UNS08 ubComplsizeOffset;
  UNS08 ubFrameNmb;
  UNS08 ubEoeData[EOE_FRAME_MAX];
  UNS08 ubIpProcessState;  // 0 none, 1 a Set IP Parameter waits for "ETH_Supp"
  UNS08 ubIpIdCnt;
};
extern TEOESM stEoeSmInd;
extern TEOESM stEoeSmReq;

// The send mailbox, as large as a slot of the send queue.
union UN_EOE_MBX {
  TEOEMBX stEoe;
  ESC_MBX_T stEsc;
};
extern UN_EOE_MBX stEoeMbxReq;

// Rows of the Set IP Parameter fields.
struct ST_IP_ID {
  UNS32 ulID;  // 0: not passed on
  BOOLEAN boDthWrite;
  UNS16 uwSize;
  UNS16 uwOffset;  // into TEOEIPPARAM of the largest request
  UNS16 uwBitsIncl;
};
constexpr UNS16 EOE_IP_IDS = 6;
extern const ST_IP_ID stIpId[EOE_IP_IDS];

// Job 2 of the Ethernet support module: up to four records from byte 28.
struct ST_PAR_DATA {
  UNS32 ulId;  // 0: empty record
  UNS32 ulIdLen;
  UNS32 boDthWrite;
  UNS08 ubIdData[6];
  UNS08 ubFill[2];
};
static_assert(sizeof(ST_PAR_DATA) == 20);
constexpr UNS16 ETH_PAR_RECORDS = 4;
constexpr SGN16 ETH_JOB_FRAME = 1;
constexpr SGN16 ETH_JOB_CHG_COMM_PAR = 2;

struct ST_EOE_COUNT {
  UNS32 ulFragmentsIn, ulFramesIn, ulFragmentsOut, ulFramesOut;
  UNS32 ulFramesDropped;  // sent frames the queue refused as too long
  UNS32 ulRefused;        // fragments refused with a mailbox error
  UNS32 ulSetIp, ulSetIpOk, ulSetIpFailed;
  UNS16 uwLastError;  // mailbox error of the last refusal
  UNS16 uwLastResult;
};
extern ST_EOE_COUNT stEoeCount;

// The mailbox dispatcher's entries: 0 handled, 1 refused (a mailbox error
// went out), 2 more fragments expected, 3 waiting for "ETH_Supp".
UNS16 EoE_ServiceInd(TMBX* pstMbx);
// An answer of "ETH_Supp" to the Set IP Parameter request.
void EoE_ServiceProcess(ST_MESSAGE_DEFAULT* pstMsg, TMBX* pstMbx);
// A message to the mailbox module that belongs to the EoE service.
BOOLEAN EoE_IsServiceAnswer(const ST_MESSAGE_DEFAULT* pstMsg);
// 1 when "DataBase", "ETC_MbxM" and "ETH_Supp" are in the directory.
BOOLEAN EoE_InitSM();

// The Ethernet driver's frame access.
void EoE_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen);
// 0 accepted, 1 refused (too long or a frame still being sent).
UNS16 EoE_IpApplication_Req(void* pvEoeData, UNS16 uwEoeDataSize);
// 3 while a frame is being sent, else 0.
UNS16 EoE_IpApplication_SendState();
// Every millisecond: the next fragment of the frame being sent.
void EoE_IpApplication_ReqProcess();
// The driver has taken the received frame: the next mailbox may come.
void EoE_DataIndicationCallback();

}  // namespace sysfw
