// The framed message service on TCP port 50001: frames of the stream are
// gathered in the Ethernet support module's receive buffer; a login, a
// logout, parameter reads and writes through the DataBase and, on CoE
// drives, CoE objects and the SDO information are served one at a time and
// answered in frames from the module's send buffer.
#pragma once
#include <cstddef>

#include "common/types.h"

namespace sysfw {

struct ST_MESSAGE_DEFAULT;
struct ST_IP_DATA;

constexpr UNS32 AMSG_BUFFER = 69632;
constexpr UNS32 AMSG_START_COOKIE = 0xBADBADFFu;
constexpr UNS32 AMSG_END_COOKIE = 0xFFBADBADu;
constexpr UNS32 AMSG_HEADER = 44;
constexpr UNS32 AMSG_LENGTH_MAX = 69676;
// Start cookie and length in front of the header, the end cookie behind the payload.
constexpr UNS32 AMSG_FRONT = 8;
constexpr UNS32 AMSG_BACK = 4;

#pragma pack(push, 1)
struct ST_QDX_APP_HEADER {
  UNS08 ubBlocktype;
  UNS08 ubBlocklen;
  UNS16 ulDstBusIp;
  UNS32 ulDstAddr;
  UNS08 ubBlocktypeDev;
  UNS08 ubBlocklenDev;
  UNS16 ulDstBus;
  UNS32 ulRouteAddr;
  UNS08 ubBlocktypeMod;
  UNS08 ubBlocklenMod;
  UNS16 ulDstMod;
  UNS32 ulSta;
  SGN32 slCmd;
  UNS32 ulExt;
  UNS32 ulSrcId;
  UNS32 ulSize;
  UNS32 ulTimeout;
};
// Parameter and CoE object records.
struct ST_ID_RECORD {
  UNS32 ulRes;
  UNS32 ulID;       // parameter number, or object index
  UNS16 uwParsatz;  // parameter set, or sub-index
  UNS16 uwElement;
  UNS32 ulDataCnt;
};
struct ST_ACS_LOGIN_REQ {
  char cUserId[32];
  char cPassHash[16];
  char cConnection[32];
  UNS32 ulAccessType;
};
struct ST_ACS_LOGIN_CNF {
  char cUserId[32];
  UNS32 ulConnectedIP;
  UNS32 ulStatus;  // 1 logged in, 2 a login was already in force
  char cConnection[32];
};
struct ST_ACS_LOGOUT_REQ {
  char cUserId[32];
  char cPassHash[16];
};
#pragma pack(pop)
static_assert(sizeof(ST_QDX_APP_HEADER) == AMSG_HEADER);
static_assert(offsetof(ST_QDX_APP_HEADER, ulSta) == 20 && offsetof(ST_QDX_APP_HEADER, ulSize) == 36);
static_assert(sizeof(ST_ID_RECORD) == 16);
static_assert(sizeof(ST_ACS_LOGIN_REQ) == 84 && sizeof(ST_ACS_LOGIN_CNF) == 72);
static_assert(sizeof(ST_ACS_LOGOUT_REQ) == 48);

struct ST_AMSG {
  UNS32 ulStartCookie;
  UNS32 ulLength;  // header and payload
  UNS08 ubData[AMSG_BUFFER];
};
struct ST_IP_STREAM_SPLIT {
  UNS08 ubBuffer[AMSG_BUFFER];
  UNS32 ulOffset;       // start of the current frame
  UNS32 ulLength;       // bytes of the current frame, cookies included
  UNS32 ulTotalLength;  // bytes held
  UNS32 ulStartOffset;
  UNS32 ulEndOffset;
};
struct ST_IP_DATA_SEND {
  ST_AMSG stMessage;
  UNS32 ulLength;  // bytes to send
};

constexpr SGN32 QDX_ID_WRITE_REQ = 0x10220000;
constexpr SGN32 QDX_ID_READ_REQ = 0x10420000;
constexpr SGN32 QDX_SDO_DOWNLOAD_REQ = 0x10230000;
constexpr SGN32 QDX_SDO_UPLOAD_REQ = 0x10430000;
constexpr SGN32 QDX_GET_OD_LIST_REQ = 0x10430004;
constexpr SGN32 QDX_GET_OBJECTDESCRIPTION_REQ = 0x10430006;
constexpr SGN32 QDX_GET_ENTRYDESCRIPTION_REQ = 0x10430008;
constexpr SGN32 QDX_ACS_LOGIN_REQ = 0x10A00000;
constexpr SGN32 QDX_ACS_LOGOUT_REQ = 0x10A00002;

constexpr UNS32 MSG_STA_SUCCESS = 0;
constexpr UNS32 MSG_STA_ERR = 2;
constexpr UNS32 MSG_STA_PROTOCOL = 9;
constexpr UNS32 MSG_STA_ACS_LOCKED = 23;
// A CoE read whose answer frame would not fit the driver's 16-bit length.
constexpr UNS32 AMSG_ABORT_TOO_LONG = 0x08000000;

struct ST_AMSG_COUNT {
  UNS32 ulFrames;   // frames served
  UNS32 ulDropped;  // frames and bytes dropped as malformed
  UNS32 ulLogins;   // logins that passed
  UNS32 ulLoginsRefused;
  UNS32 ulLocked;  // commands answered "no login"
  UNS32 ulAnswers;
};
extern ST_AMSG_COUNT stAMsgCount;

// The TCP frame job: 0 served or nothing to serve, 1 waiting for the DataBase.
SGN16 AMsgTcpFrame(const ST_IP_DATA* pstIpData);
// A DataBase answer while a command waits: 0 answered, 1 still waiting.
SGN16 AMsgDbAnswer(ST_MESSAGE_DEFAULT* pstMsg);
// The current frame is used up: 1 another frame follows, 0 the buffer is empty.
UNS16 AMsgRecvUsed(ST_IP_STREAM_SPLIT* pstSplit);
// The receive buffer emptied and the login ended.
void AMsgReset();

}  // namespace sysfw
