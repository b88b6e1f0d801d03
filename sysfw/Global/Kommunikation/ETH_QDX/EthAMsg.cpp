/*
 * Serves framed request messages from a TCP byte stream: parameter access through the DataBase,
 * CoE object access and descriptions, and login. AMsgTcpFrame collects the bytes in one receive
 * buffer, Serve cuts frames out of it and Dispatch hands them to their handlers. A handler builds
 * its answer in the single send message, which CanApiRespSend frames and sends. DataBase and CoE
 * commands can finish later, through AMsgDbAnswer or a ConvCanApi callback. Until then
 * boCmdReqActive holds back further frames, because request and answer both still lie in the
 * shared stEthSupp.
 */
#include "Global/Kommunikation/ETH_QDX/EthAMsg.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_AMSG_COUNT stAMsgCount;

namespace {

// What serving a frame came to.
enum EN_SERVED : UNS16 {
  AMSG_DONE,     // answered, or used up without an answer
  AMSG_WAIT_DB,  // a DataBase job is out
  AMSG_STAYS,    // the frame waits in the buffer (a send runs, a command is served)
};

constexpr UNS32 SDO_INFO_SIZE = 49;
constexpr UNS32 READ_DATA = offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData);
// The job's ulLen counts the bytes behind ST_MESSAGE_KOPF, so this much of it precedes the element
// data; AMsgDbAnswer subtracts it to get the data length.
constexpr UNS32 READ_ANSWER_HEAD = READ_DATA - sizeof(ST_MESSAGE_KOPF);
constexpr UNS32 WRITE_DATA = offsetof(ST_MESSAGE_DTH, unDth.stWriteElement.unData);
constexpr UNS32 DTH_MESSAGE = sizeof(ST_MESSAGE_DTH);
// More than one answer can carry: ConvCanApiRead2AMsg turns a successful read that is too long for
// the driver into an abort code.
constexpr UNS32 COE_READ_MAX = 65536;
// The driver's length field is 16 bits wide.
constexpr UNS32 AMSG_SEND_MAX = 65535;

// The three shorthands lead into one global object. There is one receive buffer and one answer
// buffer, hence one command at a time.
ST_ETH_SUPP& E() { return stEthSupp; }
ST_IP_STREAM_SPLIT& R() { return stEthSupp.stIpStreamSplit; }
ST_IP_DATA_SEND& S() { return stEthSupp.stIpDataSend; }

// Computed from ulOffset at the time of the call. A pointer taken earlier no longer marks the
// current frame once Compact, Resync or AMsgRecvUsed has moved the offset.
UNS08* Frame() { return R().ubBuffer + R().ulOffset; }
ST_QDX_APP_HEADER* ReqHead() { return reinterpret_cast<ST_QDX_APP_HEADER*>(Frame() + AMSG_FRONT); }
UNS08* ReqPayload() { return Frame() + AMSG_FRONT + AMSG_HEADER; }
// The answer's header starts directly at ubData, since start cookie and length are separate fields
// of stMessage. In the request they are raw bytes, which is why ReqHead skips AMSG_FRONT.
ST_QDX_APP_HEADER* AnsHead() { return reinterpret_cast<ST_QDX_APP_HEADER*>(S().stMessage.ubData); }
UNS08* AnsPayload() { return S().stMessage.ubData + AMSG_HEADER; }
UNS32 MyBox() { return QDX_BoxToClient(E().stModul.pstMyEntry->pvMessageBox); }

// The bytes from the current frame on go to the buffer's start.
void Compact() {
  ST_IP_STREAM_SPLIT& r = R();
  if (r.ulOffset == 0) return;
  const UNS32 n = r.ulTotalLength - r.ulOffset;
  // Source and target can overlap, hence memmove. A running command still reads its frame in
  // place, so AMsgTcpFrame does not compact while boCmdReqActive is set.
  std::memmove(r.ubBuffer, r.ubBuffer + r.ulOffset, n);
  r.ulOffset = 0;
  r.ulTotalLength = n;
}

// A malformed frame: the bytes up to the next start cookie are dropped.
void Resync() {
  ST_IP_STREAM_SPLIT& r = R();
  stAMsgCount.ulDropped++;
  // The search starts one byte behind the bad frame's start, so the same cookie is not found
  // again. Example: offset 0, 10 bytes held, no further cookie. The loop ends with i = 7 and bytes
  // 7 to 9 are kept, as a cookie could begin there and be completed by the next data.
  UNS32 i = r.ulOffset + 1;
  for (; i + 4 <= r.ulTotalLength; i++) {
    if (ReadDblWord(r.ubBuffer + i) == AMSG_START_COOKIE) break;
  }
  // Up to three bytes at the end may begin the next cookie.
  if (i + 4 > r.ulTotalLength) i = r.ulTotalLength > r.ulOffset + 4 ? r.ulTotalLength - 3 : r.ulOffset + 1;
  if (i > r.ulTotalLength) i = r.ulTotalLength;
  r.ulOffset = i;
  r.ulLength = 0;
  Compact();
}

// The answer's header starts as the request's; slCmd + 1.
void StartAnswer() {
  // The copy also brings the request's ulSize along, so a handler must set ulSize, and ulSta
  // unless it is success, before it calls CanApiRespSend.
  std::memcpy(AnsHead(), ReqHead(), AMSG_HEADER);
  AnsHead()->slCmd = ReqHead()->slCmd + 1;
  AnsHead()->ulSta = MSG_STA_SUCCESS;
}

// Frames the answer and sends it: 0 sent, 255 not sent. The request frame
// is used up either way.
UNS16 CanApiRespSend() {
  ST_ETH_SUPP& e = E();
  ST_IP_DATA_SEND& s = S();
  const UNS32 ulSize = AnsHead()->ulSize;
  // Cleared before the outcome is known, so a refused send does not block the frames behind this
  // one.
  e.boCmdReqActive = 0;
  if (ulSize + AMSG_HEADER + AMSG_BACK > AMSG_BUFFER || ulSize + AMSG_HEADER + AMSG_FRONT + AMSG_BACK > AMSG_SEND_MAX) {
    (void)AMsgRecvUsed(&R());
    // The frame has already been used up here. A caller must not call AMsgRecvUsed again after a
    // 255, or it would throw away the frames held behind it.
    return 255;
  }
  s.stMessage.ulStartCookie = AMSG_START_COOKIE;
  s.stMessage.ulLength = ulSize + AMSG_HEADER;
  // ubData begins behind the length field and ulLength counts header and payload, so the end
  // cookie lands directly behind the last payload byte.
  WriteDblWord(s.stMessage.ubData + s.stMessage.ulLength, AMSG_END_COOKIE);
  s.ulLength = s.stMessage.ulLength + AMSG_FRONT + AMSG_BACK;
  ST_IP_DATA st{ETH_PROTO_TCP, 0, ETH_TCP_PORT, 0, &s.stMessage, static_cast<UNS16>(s.ulLength), 0};
  stAMsgCount.ulAnswers++;
  if (SendEthFrame(&st, UseEthFrame) != 0) return 0;
  // The driver refused it (no connection): asked again, the frame would be
  // refused again, so it is used up as well.
  (void)AMsgRecvUsed(&R());
  return 255;
}

// Sercos error code of a DataBase result, 9 sent as 0x8009.
UNS32 IdStatus(SGN16 sw, UNS16 uwElement) {
  if (sw == 0) return MSG_STA_SUCCESS;
  const UNS32 ul = SSC_IdErrorCode(sw, uwElement);
  return ul == 9 ? 0x8009 : ul;
}

// ---- parameters ----

EN_SERVED IdRequest() {
  // Turns the request's record into one DataBase job and leaves the answer to AMsgDbAnswer. It
  // needs StartAnswer to have run before. If the record does not fit, or the job cannot be created
  // or posted, the frame is used up without an answer.
  ST_ETH_SUPP& e = E();
  const ST_QDX_APP_HEADER& h = *ReqHead();
  ST_ID_RECORD rec;
  std::memcpy(&rec, ReqPayload(), sizeof rec);
  const bool boWrite = h.slCmd == QDX_ID_WRITE_REQ;
  // The record and its data must lie inside the frame.
  if (h.ulSize < sizeof rec || (boWrite && rec.ulDataCnt > h.ulSize - sizeof rec)) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  const UNS32 ulData = boWrite ? rec.ulDataCnt : 0;
  // The bytes by which write data reach beyond the fixed message structure. For a read ulData is 0
  // and WRITE_DATA lies inside the structure, so nothing is added.
  const UNS32 ulExtra = WRITE_DATA + ulData > DTH_MESSAGE ? WRITE_DATA + ulData - DTH_MESSAGE : 0;
  e.uwTag = static_cast<UNS16>(e.uwTag + 1 == 0 ? 1 : e.uwTag + 1);
  ST_MESSAGE_DTH* p = EtcNewDthRequest(e.pstDbEntry, MyBox(), e.uwTag, boWrite ? DTH_WRITE_ELEMENT : DTH_READ_ELEMENT,
                                       boWrite ? ulData + 20 : 20, ulExtra);
  if (p == nullptr) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  // Both directions fill the same request head through stReadElement; a write adds its data at
  // WRITE_DATA.
  p->unDth.stReadElement = {0, 0, {rec.ulID}, rec.uwParsatz, rec.uwElement};
  if (boWrite) std::memcpy(reinterpret_cast<UNS08*>(p) + WRITE_DATA, ReqPayload() + sizeof rec, ulData);
  if (!EtcPost(e.pstDbEntry, p)) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  // Set once the job is posted. From here the request frame must stay where it is, because
  // AMsgDbAnswer reads the record from it again.
  e.boCmdReqActive = 1;
  return AMSG_WAIT_DB;
}

// ---- CoE objects and the SDO information ----

SGN08 ConvCanApiRead2AMsg(ST_DICT_READ_JOB* pstJob) {
  // Splits the identifier back into index (low word) and the value sent as uwParsatz (high word).
  // The dictionary has already put the data behind the record's place in the answer, so only the
  // record is still to be written.
  ST_ID_RECORD rec{0, pstJob->ulIdentifier & 0xFFFF, static_cast<UNS16>(pstJob->ulIdentifier >> 16), 0,
                   pstJob->ulActBytesRead};
  SGN32 slErr = pstJob->slErrorCode;
  if (slErr == 0 && sizeof rec + rec.ulDataCnt + AMSG_HEADER + AMSG_FRONT + AMSG_BACK > AMSG_SEND_MAX)
    slErr = static_cast<SGN32>(AMSG_ABORT_TOO_LONG);
  // After an error the answer is the bare record; whatever the dictionary left behind it is not
  // sent.
  if (slErr != 0) rec.ulDataCnt = 0;
  AnsHead()->ulSta = static_cast<UNS32>(slErr);
  AnsHead()->ulSize = static_cast<UNS32>(sizeof rec) + rec.ulDataCnt;
  std::memcpy(AnsPayload(), &rec, sizeof rec);
  E().boCoeWaiting = 0;
  (void)CanApiRespSend();
  return 0;
}

SGN08 ConvCanApiWrite2AMsg(ST_DICT_WRITE_JOB* pstJob) {
  // The write answer is the record alone, with the number of bytes written as its data count.
  const ST_ID_RECORD rec{0, pstJob->ulIdentifier & 0xFFFF, static_cast<UNS16>(pstJob->ulIdentifier >> 16), 0,
                         pstJob->ulActBytesWritten};
  AnsHead()->ulSta = static_cast<UNS32>(pstJob->slErrorCode);
  AnsHead()->ulSize = sizeof rec;
  std::memcpy(AnsPayload(), &rec, sizeof rec);
  E().boCoeWaiting = 0;
  (void)CanApiRespSend();
  return 0;
}

EN_SERVED SdoRequest() {
  ST_ETH_SUPP& e = E();
  const ST_QDX_APP_HEADER& h = *ReqHead();
  ST_ID_RECORD rec;
  std::memcpy(&rec, ReqPayload(), sizeof rec);
  const bool boWrite = h.slCmd == QDX_SDO_DOWNLOAD_REQ;
  if (h.ulSize < sizeof rec || (boWrite && rec.ulDataCnt > h.ulSize - sizeof rec)) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  // The answer header is built before the dictionary is called, since the callbacks fill in only
  // status, size and payload.
  StartAnswer();
  if (eEthType != ETHER_COE) {
    const ST_ID_RECORD ans{0, rec.ulID, rec.uwParsatz, 0, 0};
    AnsHead()->ulSta = MSG_STA_PROTOCOL;
    AnsHead()->ulSize = sizeof ans;
    std::memcpy(AnsPayload(), &ans, sizeof ans);
    (void)CanApiRespSend();
    return AMSG_DONE;
  }
  // Example: ulID 0x1018 with uwParsatz 1 gives 0x00011018. Bits of ulID above the low word are
  // dropped.
  const UNS32 ulId = (rec.ulID & 0xFFFF) | static_cast<UNS32>(rec.uwParsatz) << 16;
  // Both flags must be set before the dictionary call, because the callback clears them and may
  // already run inside it. Set afterwards, they would stay on and hold up the following frames.
  e.boCmdReqActive = 1;
  e.boCoeWaiting = 1;
  if (boWrite) {
    // The request's data stay in the receive buffer until the answer has gone.
    e.stDictWrite = {nullptr, nullptr, ulId, ReqPayload() + sizeof rec, rec.ulDataCnt, 0, 0, 0, 0, &e, 0, 0};
    (void)CoeWriteDataIF(nullptr, &e.stDictWrite, ConvCanApiWrite2AMsg);
  } else {
    // The data are read straight into the answer, behind the space for the record, which saves a
    // copy.
    e.stDictRead = {nullptr, nullptr, ulId, AnsPayload() + sizeof rec, COE_READ_MAX, 0, 0, 0, 0, &e, 0, 0};
    (void)CoeReadDataIF(nullptr, &e.stDictRead, ConvCanApiRead2AMsg);
  }
  // Done does not mean answered here: if the callback is still to come, boCmdReqActive is set and
  // Serve stops on that.
  return AMSG_DONE;
}

// The SDO information answers carry 49 bytes more than their data; the
// bytes behind the data are zero.
void InfoAnswer(UNS32 ulSta, UNS32 ulSize) {
  AnsHead()->ulSta = ulSta;
  AnsHead()->ulSize = ulSize;
}

EN_SERVED SdoInfoRequest() {
  const ST_QDX_APP_HEADER& h = *ReqHead();
  const SGN32 slCmd = h.slCmd;
  // List type or index; the entry description adds sub-index and value info.
  const UNS32 ulReq = slCmd == QDX_GET_ENTRYDESCRIPTION_REQ ? 4 : 2;
  if (h.ulSize < ulReq) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  // Zeroed because a list or object request fills just two of the four bytes, while the mailbox
  // below takes four.
  UNS08 aubReq[4] = {};
  std::memcpy(aubReq, ReqPayload(), ulReq);
  StartAnswer();
  UNS08* pub = AnsPayload();
  std::memset(pub, 0, SDO_INFO_SIZE);
  if (eEthType != ETHER_COE) {
    std::memcpy(pub, aubReq, ulReq);
    InfoAnswer(MSG_STA_PROTOCOL, SDO_INFO_SIZE);
    (void)CanApiRespSend();
    return AMSG_DONE;
  }
  if (slCmd == QDX_GET_OD_LIST_REQ) {
    const UNS16 uwType = ReadWord(aubReq);
    const UNS16* puwList = nullptr;
    UNS16 uwCount = 0;
    WriteWord(pub, uwType);
    // The byte count has to fit the 16-bit word in front of the list. Three entries give the word
    // 6 and an answer size of 49 + 6 = 55. An unknown or empty list is answered with MSG_STA_ERR.
    if (GetCoeOdList(uwType, &puwList, &uwCount) && uwCount != 0 && 2u * uwCount <= 65534u) {
      WriteWord(pub + 2, static_cast<UNS16>(2 * uwCount));
      std::memset(pub + 4, 0, 2u * uwCount + SDO_INFO_SIZE);
      std::memcpy(pub + 4, puwList, 2u * uwCount);
      InfoAnswer(MSG_STA_SUCCESS, SDO_INFO_SIZE + 2u * uwCount);
    } else {
      InfoAnswer(MSG_STA_ERR, SDO_INFO_SIZE);
    }
    (void)CanApiRespSend();
    return AMSG_DONE;
  }
  // The description requests in a mailbox of their own, answered in it.
  TMBX stMbx{};
  // Behind the 6 byte mailbox header, abData + 6 is byte 12 of the mailbox. The answer is read
  // from the same place below.
  std::memcpy(stMbx.abData + 6, aubReq, 4);
  stMbx.stHeader.usLength = slCmd == QDX_GET_OBJECTDESCRIPTION_REQ ? 8 : 10;
  const bool boObj = slCmd == QDX_GET_OBJECTDESCRIPTION_REQ;
  const UNS32 ulRes = boObj ? GetCoeObjDescr(&stMbx) : GetCoeEntryDescr(&stMbx);
  const UNS16 uwLen = stMbx.stHeader.usLength;
  const UNS08* pubMbx = reinterpret_cast<const UNS08*>(&stMbx);
  if (boObj && ulRes == 0 && uwLen > 11 && uwLen <= MBX_DATA_SIZE) {
    // usLength counts behind the mailbox header: 6 bytes of protocol headers, 6 of fixed
    // description, then the text. With uwLen 20 the text has 8 bytes from byte 18 on, and the
    // answer size is 20 + 37 = 57, that is 49 + 8. The lower bound on uwLen keeps the subtraction
    // from wrapping.
    const UNS32 n = uwLen - 12u;
    std::memcpy(pub, pubMbx + 12, 6);  // index, data type, maximum sub-index, object code
    WriteWord(pub + 6, static_cast<UNS16>(n));
    std::memset(pub + 8, 0, n + SDO_INFO_SIZE);
    std::memcpy(pub + 8, pubMbx + 18, n);
    InfoAnswer(MSG_STA_SUCCESS, uwLen + 37u);
  } else if (!boObj && ulRes == 0 && uwLen > 15 && uwLen <= MBX_DATA_SIZE) {
    // Here the fixed part is 10 bytes, so 16 come off. With uwLen 24 the text again has 8 bytes,
    // now from byte 22 on, and the size is 24 + 33 = 57.
    const UNS32 n = uwLen - 16u;
    std::memcpy(pub, pubMbx + 12, 10);  // index, sub-index, value info, data type, bit length, access
    WriteWord(pub + 10, static_cast<UNS16>(n));
    std::memset(pub + 12, 0, n + SDO_INFO_SIZE);
    std::memcpy(pub + 12, pubMbx + 22, n);
    InfoAnswer(MSG_STA_SUCCESS, uwLen + 33u);
  } else {
    std::memset(pub, 0, SDO_INFO_SIZE);
    // An error answer repeats what was asked for, so the client can match it to its request.
    std::memcpy(pub, aubReq, boObj ? 2 : 4);
    InfoAnswer(MSG_STA_ERR, SDO_INFO_SIZE);
  }
  (void)CanApiRespSend();
  return AMSG_DONE;
}

// ---- login ----

// The driver's status; false when it cannot be read.
bool Status(ST_ETH_STAT* pst) {
  ST_ETH_SUPP& e = E();
  return e.pstHwIf != nullptr && e.pstHwIf->pfGetStatus(e.uwDevice, sizeof *pst, pst) == 0;
}

EN_SERVED Login(bool boLogin) {
  ST_ETH_SUPP& e = E();
  const ST_QDX_APP_HEADER& h = *ReqHead();
  ST_ETH_STAT st{};
  const UNS32 ulNeed = boLogin ? sizeof(ST_ACS_LOGIN_REQ) : sizeof(ST_ACS_LOGOUT_REQ);
  if (h.ulSize < ulNeed || !Status(&st)) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  // The answer buffer may still be in use by a send, so the frame is left unread and is dispatched
  // again at a later call of Serve.
  if (st.uwFlags & 0x2) return AMSG_STAYS;
  ST_ACS_LOGIN_REQ req{};
  // A logout is read through the login structure as well, so both requests must begin with the
  // same user and password fields. What a logout does not supply stays zero.
  std::memcpy(&req, ReqPayload(), ulNeed);
  // A logout needs valid credentials too. A refusal gets no answer; it is only counted.
  if (!AccessCheckLogin(req.cUserId, req.cPassHash)) {
    stAMsgCount.ulLoginsRefused++;
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  StartAnswer();
  if (!boLogin) {
    e.boLoggedIn = 0;
    AnsHead()->ulSize = sizeof e.strConnection;
    std::memcpy(AnsPayload(), e.strConnection, sizeof e.strConnection);
    (void)CanApiRespSend();
    return AMSG_DONE;
  }
  stAMsgCount.ulLogins++;
  ST_ACS_LOGIN_CNF a{};
  std::memcpy(a.cUserId, req.cUserId, sizeof a.cUserId);
  // First address byte on top: the bytes 1, 2, 3, 4 become 0x01020304.
  a.ulConnectedIP = static_cast<UNS32>(st.byRemoteAddr[0]) << 24 | static_cast<UNS32>(st.byRemoteAddr[1]) << 16 |
                    static_cast<UNS32>(st.byRemoteAddr[2]) << 8 | st.byRemoteAddr[3];
  // A repeated login is confirmed with status 2 and changes nothing. The first one gets status 1
  // and stores the connection text, which a later logout answer returns, and the connection
  // number, to which AMsgTcpFrame ties the login.
  if (e.boLoggedIn) {
    a.ulStatus = 2;
    std::memcpy(a.cConnection, req.cConnection, sizeof a.cConnection);
  } else {
    a.ulStatus = 1;
    std::memcpy(a.cConnection, req.cConnection, sizeof a.cConnection);
    std::memcpy(e.strConnection, req.cConnection, sizeof e.strConnection);
    e.boLoggedIn = 1;
    e.ulLoginConnection = DrvEthConnection();
  }
  AnsHead()->ulSize = sizeof a;
  std::memcpy(AnsPayload(), &a, sizeof a);
  (void)CanApiRespSend();
  return AMSG_DONE;
}

// ---- dispatch ----

EN_SERVED Dispatch() {
  ST_ETH_SUPP& e = E();
  const SGN32 slCmd = ReqHead()->slCmd;
  stAMsgCount.ulFrames++;
  // Comes before the login check below, as otherwise nobody could log in.
  if (slCmd == QDX_ACS_LOGIN_REQ || slCmd == QDX_ACS_LOGOUT_REQ) return Login(slCmd == QDX_ACS_LOGIN_REQ);
  const bool boKnown = slCmd == QDX_ID_WRITE_REQ || slCmd == QDX_ID_READ_REQ || slCmd == QDX_SDO_DOWNLOAD_REQ ||
                       slCmd == QDX_SDO_UPLOAD_REQ || slCmd == QDX_GET_OD_LIST_REQ ||
                       slCmd == QDX_GET_OBJECTDESCRIPTION_REQ || slCmd == QDX_GET_ENTRYDESCRIPTION_REQ;
  ST_ETH_STAT st{};
  // Unknown commands are used up silently, logged in or not; only a known command without a login
  // gets the MSG_STA_ACS_LOCKED answer.
  if (!boKnown || !Status(&st)) {
    (void)AMsgRecvUsed(&R());
    return AMSG_DONE;
  }
  if (st.uwFlags & 0x2) return AMSG_STAYS;
  if (!e.boLoggedIn) {
    stAMsgCount.ulLocked++;
    StartAnswer();
    AnsHead()->ulSta = MSG_STA_ACS_LOCKED;
    AnsHead()->ulSize = 0;
    (void)CanApiRespSend();
    return AMSG_DONE;
  }
  if (slCmd == QDX_ID_WRITE_REQ || slCmd == QDX_ID_READ_REQ) {
    // IdRequest does not build the header itself, so it has to be prepared here, as AMsgDbAnswer
    // does when it repeats a job.
    StartAnswer();
    return IdRequest();
  }
  if (slCmd == QDX_SDO_DOWNLOAD_REQ || slCmd == QDX_SDO_UPLOAD_REQ) return SdoRequest();
  return SdoInfoRequest();
}

// Serves the frames held, one after another, until one waits.
SGN16 Serve() {
  // Returns 1 when a DataBase job has been posted and 0 otherwise: more bytes needed, a command
  // active or a frame left waiting. An incomplete frame stays in the buffer and is parsed again
  // from its start when more data arrive.
  ST_IP_STREAM_SPLIT& r = R();
  for (;;) {
    const UNS32 ulHeld = r.ulTotalLength - r.ulOffset;
    if (ulHeld < AMSG_FRONT) return 0;
    const UNS32 ulLen = ReadDblWord(Frame() + 4);
    // The length is checked before waiting for the rest. A frame larger than the buffer could
    // never become complete and would block the stream.
    if (ReadDblWord(Frame()) != AMSG_START_COOKIE || ulLen < AMSG_HEADER || ulLen > AMSG_LENGTH_MAX ||
        ulLen + AMSG_FRONT + AMSG_BACK > AMSG_BUFFER) {
      Resync();
      continue;
    }
    if (ulHeld < AMSG_FRONT + AMSG_HEADER) return 0;
    // The length is given twice, in the frame and in the application header, and both must agree.
    // The handlers rely on this when they check their data against ulSize alone.
    if (ReqHead()->ulSize + AMSG_HEADER != ulLen) {
      Resync();
      continue;
    }
    // From here on AMsgRecvUsed knows how much to skip, so this has to be set before Dispatch.
    r.ulLength = ulLen + AMSG_FRONT + AMSG_BACK;
    r.ulStartOffset = AMSG_FRONT;
    if (ulHeld < r.ulLength) return 0;
    if (ReadDblWord(Frame() + AMSG_FRONT + ulLen) != AMSG_END_COOKIE) {
      Resync();
      continue;
    }
    r.ulEndOffset = AMSG_BACK;
    // Checked before Dispatch, because StartAnswer would overwrite the answer of the command still
    // being served.
    if (E().boCmdReqActive) return 0;
    const EN_SERVED en = Dispatch();
    if (en == AMSG_WAIT_DB) return 1;
    // The flag is needed beside the result, since SdoRequest reports done even while its callback
    // is outstanding.
    if (en == AMSG_STAYS || E().boCmdReqActive) return 0;
  }
}

}  // namespace

UNS16 AMsgRecvUsed(ST_IP_STREAM_SPLIT* pst) {
  // Also called where a CoE command completes, in the dictionary's task.
  OSSchedLock();
  UNS16 uw = 0;
  // Example: offset 0, length 60, total 100 moves the offset to 60 and returns 1, with 40 bytes
  // left. If nothing follows, or ulLength is 0, the whole buffer is emptied and 0 returned. As
  // ulLength is cleared below, a second call for the same frame would discard the frames behind
  // it.
  if (pst->ulLength != 0 && pst->ulOffset + pst->ulLength < pst->ulTotalLength) {
    pst->ulOffset += pst->ulLength;
    uw = 1;
  } else {
    pst->ulOffset = 0;
    pst->ulTotalLength = 0;
  }
  pst->ulLength = 0;
  OSSchedUnlock();
  return uw;
}

void AMsgReset() {
  ST_IP_STREAM_SPLIT& r = R();
  r.ulOffset = 0;
  r.ulLength = 0;
  r.ulTotalLength = 0;
  r.ulStartOffset = AMSG_FRONT;
  r.ulEndOffset = AMSG_BACK;
  E().boLoggedIn = 0;
}

SGN16 AMsgTcpFrame(const ST_IP_DATA* pstIpData) {
  ST_ETH_SUPP& e = E();
  // A new connection starts without a login and with an empty buffer.
  const UNS32 ulConn = DrvEthConnection();
  if (ulConn != e.ulConnection) {
    e.ulConnection = ulConn;
    // While a command is active its frame must survive in the buffer, so the reset is left out.
    // The login is then withdrawn by the comparison that follows.
    if (!e.boCmdReqActive) AMsgReset();
  }
  if (e.boLoggedIn && e.ulLoginConnection != ulConn) e.boLoggedIn = 0;
  // Without data the call just goes on serving what is already held.
  if (pstIpData != nullptr && pstIpData->pvData != nullptr && pstIpData->uwDataLen != 0) {
    ST_IP_STREAM_SPLIT& r = R();
    OSSchedLock();
    // A command being served still reads its frame where it lies.
    if (!e.boCmdReqActive) Compact();
    // Data are taken whole or not at all; if they do not fit, what is already held stays
    // unchanged.
    const bool boFits = r.ulTotalLength + pstIpData->uwDataLen <= AMSG_BUFFER;
    if (boFits) {
      std::memcpy(r.ubBuffer + r.ulTotalLength, pstIpData->pvData, pstIpData->uwDataLen);
      r.ulTotalLength += pstIpData->uwDataLen;
    }
    OSSchedUnlock();
    if (!boFits) {
      stAMsgCount.ulDropped++;
      return 0;
    }
  }
  return Serve();
}

SGN16 AMsgDbAnswer(ST_MESSAGE_DEFAULT* pst) {
  ST_ETH_SUPP& e = E();
  const SGN16 sw = pst->stJob.swAttribut;
  if (sw == MODUL_BESETZT) {
    // Asked again at once (after a tick for the DataBase): no later frame job may come.
    OSTimeDly(1);
    // The request frame still lies in the buffer, so the job can be built from it anew. If that
    // fails, IdRequest has used the frame up and Serve goes on with the next one.
    e.boCmdReqActive = 0;
    StartAnswer();
    if (IdRequest() == AMSG_WAIT_DB) return 1;
    return Serve();
  }
  const ST_QDX_APP_HEADER& h = *ReqHead();
  ST_ID_RECORD rec;
  std::memcpy(&rec, ReqPayload(), sizeof rec);
  const auto* pstDth = reinterpret_cast<const ST_MESSAGE_DTH*>(pst);
  // The element number comes from the DataBase's answer and also picks the error code, while the
  // other record fields go back as the client sent them.
  rec.uwElement = pstDth->unDth.stReadElementRet.stReq.uwElementNr;
  rec.ulDataCnt = 0;
  AnsHead()->ulSta = IdStatus(sw, rec.uwElement);
  UNS08* pubOut = AnsPayload() + sizeof rec;
  if (h.slCmd == QDX_ID_READ_REQ && sw == 0) {
    const UNS08* pubIn = reinterpret_cast<const UNS08*>(pst) + READ_DATA;
    // Guards the subtraction: an answer shorter than its own head counts as one without data.
    const UNS32 ulAvail = pst->stJob.ulLen > READ_ANSWER_HEAD ? pst->stJob.ulLen - READ_ANSWER_HEAD : 0;
    const UNS32 ulRoom = AMSG_BUFFER - AMSG_HEADER - AMSG_BACK - sizeof rec - 4;
    // These two elements are sent as text with two length words in front, both counting
    // themselves. A text of 5 characters gives 9 in both words and a data count of 9. The 4 taken
    // off ulRoom reserve space for these words.
    if (rec.uwElement == 2 || rec.uwElement == 8) {
      const UNS32 n = QDX_TextLength(reinterpret_cast<const char*>(pubIn), ulAvail < ulRoom ? ulAvail : ulRoom);
      WriteWord(pubOut, static_cast<UNS16>(n + 4));
      WriteWord(pubOut + 2, static_cast<UNS16>(n + 4));
      std::memcpy(pubOut + 4, pubIn, n);
      rec.ulDataCnt = n + 4;
    } else {
      const UNS32 n = ulAvail < ulRoom ? ulAvail : ulRoom;
      std::memcpy(pubOut, pubIn, n);
      rec.ulDataCnt = n;
    }
  }
  std::memcpy(AnsPayload(), &rec, sizeof rec);
  AnsHead()->ulSize = static_cast<UNS32>(sizeof rec) + rec.ulDataCnt;
  (void)CanApiRespSend();
  // The command is finished, so frames that arrived in the meantime get their turn now.
  return Serve();
}

}  // namespace sysfw
