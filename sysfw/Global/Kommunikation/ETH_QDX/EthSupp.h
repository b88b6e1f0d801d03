// The Ethernet support module "ETH_Supp": starts the Ethernet driver with
// the IP settings of the parameter database, takes each received datagram
// or segment into its own task, serves the device scan and the set-IP
// request on UDP port 40000, hands TCP port 50001 to the framed message
// service, and changes and stores the communication parameters (job 2).
#pragma once
#include <cstddef>

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/ETH_QDX/EthAMsg.h"
#include "Global/System/Modules/Modul.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "common/types.h"

namespace sysfw {

// The frame source's release: called once the frame has been served.
typedef void (*PF_ETH_FRAME_DONE)();

// ---- UDP port 40000 records (byte-packed, little-endian) ----
#pragma pack(push, 1)
struct ST_QDXSCAN_REQ {
  char strCmd[12];  // "QDXSCAN_REQ"
  UNS32 ulSize;     // the datagram's length
  UNS32 ulGroupType;
  UNS32 ulParam;  // 0: answer by broadcast
  UNS32 ulRes1;
};
struct ST_QDXSCAN_V2 {
  char strCmd[7];  // "QDXSCAN", no terminator
  UNS08 ubState;   // 1: a TCP connection is established
  UNS08 ubIpAddr[4];
  UNS32 ulVersion;
  UNS08 ubNetMask[4];
  UNS08 ubMacAddr[6];
  char strSerNum[12];
  char strVersion[24];
  char strDevName[32];
  UNS32 ulGroupType;
  UNS32 ulProductCode;
  UNS08 ubRevisionNumber[4];
};
struct ST_QDXDEVCONF_BASE {
  char pcCmd[10];  // "QDXDEVCONF"
  UNS08 ubCmd;
  UNS32 ulVersion;
  UNS32 ulLen;  // the datagram's length
};
struct ST_QDXDCF_SETIP_V1 {
  ST_QDXDEVCONF_BASE stBase;
  char pcSerNum[12];
  UNS08 pubMacAddr[6];
  UNS08 pubIpAddr[4];
  UNS08 pubNetAddr[4];
  UNS08 pubAccessId[32];
};
struct ST_QDXDCF_SETIP_REQ_V1 {
  ST_QDXDEVCONF_BASE stBase;
  UNS08 pubMacAddr[6];
  UNS08 ubResult;
  UNS08 pubErrorTxt[1];
};
#pragma pack(pop)
static_assert(sizeof(ST_QDXSCAN_REQ) == 28);
static_assert(sizeof(ST_QDXSCAN_V2) == 106);
static_assert(offsetof(ST_QDXSCAN_V2, ulVersion) == 12 && offsetof(ST_QDXSCAN_V2, strSerNum) == 26);
static_assert(offsetof(ST_QDXSCAN_V2, strDevName) == 62 && offsetof(ST_QDXSCAN_V2, ubRevisionNumber) == 102);
static_assert(sizeof(ST_QDXDEVCONF_BASE) == 19);
static_assert(sizeof(ST_QDXDCF_SETIP_V1) == 77 && offsetof(ST_QDXDCF_SETIP_V1, pubAccessId) == 45);
static_assert(sizeof(ST_QDXDCF_SETIP_REQ_V1) == 27);

constexpr UNS32 QDXSN_VERSION_1 = 1;
constexpr UNS32 QDX_GROUP_ECAT = 0x200;
constexpr UNS32 QDX_GROUP_VARAN = 0x300;
constexpr UNS08 QDXDEVCONF_SETIP = 48;
constexpr UNS08 QDXDEVCONF_SETIP_ANSWER = 32;

// Rows of the parameters read at Init.
enum E_ETH_TYPE : UNS16 { ETH_ROW_ANY = 0, ETH_ROW_ECAT = 1, ETH_ROW_VARAN = 2 };
struct ST_ETH_RD_ID {
  E_ETH_TYPE enBusType;
  UNS16 uwId;  // 16-bit identifier (P-0-n as 32768 + n)
  UNS16 uwIdInst;
  UNS16 uwIdLen;
  UNS08* pubIdDest;
  const void* pvIdDefVal;  // null: the current value stays
  UNS08 ubSpiFlashOffs;
};
constexpr UNS16 ETH_RD_IDS = 7;

struct ST_ETH_SUPP {
  ST_MODUL_DATA stModul;  // boInit, boModulInit, the running job
  UNS16 uwInitState;
  UNS16 uwChgComParState;
  UNS16 uwRdIdCnt;
  UNS16 uwDevice;
  UNS16 uwFrameState;  // 0 none, 1 a scan waits for the version text, 2 a command for the DataBase
  UNS16 uwTag;         // of the DataBase request in flight
  BOOLEAN boLoggedIn;
  char strConnection[32];
  BOOLEAN boCmdReqActive;
  BOOLEAN boCoeWaiting;  // a CoE object command awaits the dictionary's completion
  BOOLEAN boDisableReception;
  UNS32 ulConnection;       // the driver's TCP connection the receive buffer belongs to
  UNS32 ulLoginConnection;  // the connection that made the login
  ST_IP_SETTINGS stIpSettings;
  char strSystemName[32];
  PF_ETH_FRAME_DONE pfCallBack;
  ST_HW_IF* pstHwIf;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MESSAGE_DEFAULT* pstChgComParMessage;
  UNS08* pubSpiDataEntry;   // VARAN: entry 11 of the identification image during a change
  BOOLEAN boWriteSpiFlash;  // the image was changed during the current change
  ST_IP_DATA stFrame;       // the frame being served
  UNS08 aubUdpRequest[28];  // the scan request while its answer is made
  ST_QDXSCAN_V2 stScanAnswer;
  ST_QDXDCF_SETIP_REQ_V1 stSetIpAnswer;
  ST_IP_STREAM_SPLIT stIpStreamSplit;
  ST_IP_DATA_SEND stIpDataSend;
  ST_DICT_READ_JOB stDictRead;
  ST_DICT_WRITE_JOB stDictWrite;
};
extern ST_ETH_SUPP stEthSupp;

struct ST_ETH_SUPP_COUNT {
  UNS32 ulFrames;        // frame jobs served
  UNS32 ulScans;         // scan requests answered
  UNS32 ulSetIps;        // set-IP datagrams taken
  UNS32 ulSetIpRefused;  // set-IP datagrams for this drive refused by the access check
  UNS32 ulChanges;       // job 2 done
  UNS32 ulChangeFailed;  // job 2 failed
  UNS32 ulDbWrites;
  UNS32 ulDriverStarts;
};
extern ST_ETH_SUPP_COUNT stEthSuppCount;

void QDX_ETH_Supp(void* pvModulDir);
// A frame source holds a received frame in the driver's buffer.
void GetEthFrame(PF_ETH_FRAME_DONE pfCallBack);
// 1 sent, 0 refused by the driver.
UNS16 SendEthFrame(ST_IP_DATA* pstIpData, PF_ETH_FRAME_DONE pfDone);
// The completion of the module's own sends.
void UseEthFrame();

}  // namespace sysfw
