/*
 * Exchanges application data with a CAN bus according to a byte-coded description. CanInit has
 * InitMessageConf parse it into stCanData, resolving signal IDs to an address, a width and
 * optional converters; if no error bit results, it sets up the controller and installs CanCyclic
 * in stCan. CanCyclic then packs signals into the messages that are due, unpacks received ones and
 * passes new error bits to Error. Run errors stay latched until CanInit is called again, and while
 * one is set the torque commands in stCom are forced to 0.
 */
#include <initializer_list>

#include "Options/Pistaro/src/CanInterface.h"

#include "Options/OptionCore/src/OptionCore.h"
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/STM34F4CanDriver.h"
#include "platform/stm32f4/stm32f4.h"

namespace ctlfw::wyn {

ST_CAN_DATA stCanData;
ST_CAN stCan;
ST_CAN_COUNTS stCanCounts;

// The built-in description, laid out as the list ID 34091 (header, then the
// description): two TX messages every 5 ms, one RX message with a 50 ms
// time-out, 500 kbit/s; all signals application signals of 16 bits.
constinit const UNS08 ubPistaroConf[PISTARO_CONF_BYTES] = {
    PISTARO_CONF_BYTES,
    0,
    PISTARO_CONF_BYTES,
    0,
    CONF_FORMAT_FULL,
    2,
    0x82,
    0x02,
    5,
    0,
    8,
    0,
    4,  // TX 0x282: status word, speed, q and d current
    2,
    0,
    3,
    0,
    16,
    0,
    0,
    2,
    0,
    5,
    0,
    16,
    16,
    SIG_SIGNED,
    2,
    0,
    25,
    0,
    16,
    32,
    SIG_SIGNED,
    2,
    0,
    26,
    0,
    16,
    48,
    SIG_SIGNED,
    0x84,
    0x02,
    5,
    0,
    8,
    0,
    4,  // TX 0x284: motor, inverter temperature, error number, IGBT temperature
    2,
    0,
    7,
    0,
    16,
    0,
    SIG_SIGNED,
    2,
    0,
    8,
    0,
    16,
    16,
    SIG_SIGNED,
    2,
    0,
    21,
    0,
    16,
    32,
    0,
    2,
    0,
    27,
    0,
    16,
    48,
    SIG_SIGNED,
    1,
    0x83,
    0x01,
    50,
    0,
    8,
    0,
    4,  // RX 0x183: control word, speed setpoint, torque limits
    2,
    0,
    4,
    0,
    16,
    0,
    0,
    2,
    0,
    6,
    0,
    16,
    16,
    0,
    2,
    0,
    13,
    0,
    16,
    32,
    0,
    2,
    0,
    14,
    0,
    16,
    48,
    0,
    0xF4,
    0x01,  // 500 kbit/s
    0};

namespace {

// Where the built-in description's overridable fields lie.
constexpr UNS16 PISTARO_TX1_ID = 6, PISTARO_TX2_ID = 41, PISTARO_RX1_ID = 77, PISTARO_TX1_CYCLE = 8,
                PISTARO_TX2_CYCLE = 43, PISTARO_BAUD = 112;
constexpr UNS16 CONF_DATA = 4;  // the description starts after the two length words
// Polls of an acknowledge when the 1 ms slice re-initialises a bus-off controller.
constexpr UNS32 CAN_SLICE_POLLS = 4;
constexpr UNS16 CAN_RESET_DELAY = 100;
constexpr UNS32 ESR_ERROR_FLAGS = stm32f4::CAN_ESR_EWGF | stm32f4::CAN_ESR_EPVF | stm32f4::CAN_ESR_BOFF;

// Working copy of the built-in description, which is const, so that the list's overrides can be
// patched in before parsing.
UNS08 s_ubWork[PISTARO_CONF_BYTES];
// Kept after CanInit because CanCyclic uses the same settings to restart a bus-off controller.
CAN_InitTypeDef s_stInit;

// Assembles the word from single bytes, low byte first, so fields of the description may lie at
// odd offsets.
UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
void Wr16(UNS08* p, UNS16 v) {
  p[0] = static_cast<UNS08>(v);
  p[1] = static_cast<UNS08>(v >> 8);
}
// A length of 32 is handled apart because shifting a 32-bit value by 32 is undefined. A length of
// 16 gives 0xFFFF.
UNS32 FieldMask(UNS08 len) { return len >= 32 ? 0xFFFFFFFFu : (1u << len) - 1u; }
// Flips the sign bit and subtracts its weight. For 8 bits and 0xFE: 0xFE ^ 0x80 = 0x7E, and 0x7E -
// 0x80 = -2. The width must be at least 1.
SGN32 SignExtend(UNS32 v, UNS08 bits) {
  if (bits >= 32) return static_cast<SGN32>(v);
  const UNS32 m = 1u << (bits - 1);
  return static_cast<SGN32>(((v & FieldMask(bits)) ^ m) - m);
}
// Folds the eight payload bytes into one by exclusive or; the cast keeps the low byte of each
// shifted value.
UNS08 Xor8(UNS64 p) {
  UNS08 x = 0;
  for (int i = 0; i < 8; ++i) x = static_cast<UNS08>(x ^ (p >> (8 * i)));
  return x;
}

// A converter takes precedence over the plain access by width. Without one, 8 and 16 bit variables
// come back zero-extended, so FieldOf has to restore the sign before it can saturate.
UNS32 ReadSignal(const ST_SIGNAL& s) {
  if (s.pfRead != nullptr) {
    UNS32 v = 0;
    s.pfRead(s.pvAddress, &v);
    return v;
  }
  switch (s.ubType) {
    case BYT1: return *static_cast<const UNS08*>(s.pvAddress);
    case BYT2: return *static_cast<const UNS16*>(s.pvAddress);
    default: return *static_cast<const UNS32*>(s.pvAddress);
  }
}

void WriteSignal(const ST_SIGNAL& s, UNS32 v) {
  if (s.pfWrite != nullptr) {
    s.pfWrite(s.pvAddress, &v);
    return;
  }
  switch (s.ubType) {
    case BYT1: *static_cast<UNS08*>(s.pvAddress) = static_cast<UNS08>(v); break;
    case BYT2: *static_cast<UNS16*>(s.pvAddress) = static_cast<UNS16>(v); break;
    default: *static_cast<UNS32*>(s.pvAddress) = v; break;
  }
}

// The field value of a TX signal: masked, or saturated when SIG_LIMITED.
UNS32 FieldOf(const ST_SIGNAL& s, UNS32 raw) {
  const UNS32 mask = FieldMask(s.ubLength);
  if (!(s.ubAttr & SIG_LIMITED)) return raw & mask;
  if (s.ubAttr & SIG_SIGNED) {
    // The sign bit sits at the top of what ReadSignal delivered: 32 bits from a converter,
    // otherwise the width of the variable.
    const UNS08 width = s.pfRead != nullptr ? 32 : (s.ubType == BYT1 ? 8 : (s.ubType == BYT2 ? 16 : 32));
    const SGN64 v = SignExtend(raw, width);
    // For a length of 8 the range is -128 to 127, so 300 is sent as 127 and -200 as -128, which is
    // 0x80 in the field. The 64-bit type lets a length of 32 be computed as well.
    const SGN64 hi = (SGN64{1} << (s.ubLength - 1)) - 1, lo = -(SGN64{1} << (s.ubLength - 1));
    const SGN64 c = v > hi ? hi : (v < lo ? lo : v);
    return static_cast<UNS32>(c) & mask;
  }
  return raw > mask ? mask : raw;
}

// The description decides which signal carries a torque command, so the target address identifies
// it.
bool IsTorqueCommand(const void* pv) {
  return pv == &stCom.stIn.swTorque || pv == &stCom.stIn.swTorqueLimitPos || pv == &stCom.stIn.swTorqueLimitNeg;
}

void ZeroTorqueCommands() {
  stCom.stIn.swTorque = 0;
  stCom.stIn.swTorqueLimitPos = 0;
  stCom.stIn.swTorqueLimitNeg = 0;
}

struct Parser {
  const UNS08* b;
  UNS16 L;
  UNS16 pos;
  // To be asked before reading n bytes. The sum is formed in 32 bits so that it can't wrap round
  // at a large position.
  bool Need(UNS16 n) const { return static_cast<UNS32>(pos) + n <= L; }
};

// One message record and its signal records; returns the init error bits.
UNS16 ParseMessage(Parser& p, ST_MESSAGE_HEAD& h, UNS16& uwTime, BOOLEAN boRx) {
  if (!p.Need(SIGNAL_CONF_LENGTH)) return INIT_ERROR_CONF;
  const UNS08* r = p.b + p.pos;
  h.uwID = Rd16(r);
  uwTime = Rd16(r + 2);
  h.ubDLC = r[4];
  h.ubAttr = r[5];
  h.ubSignalCount = r[6];
  // An 11-bit identifier ends at 0x7FF, a classic CAN frame holds 8 data bytes, and MAX_SIGNALS
  // bounds the signal loop below.
  if (h.uwID > 0x7FF || h.ubDLC > 8 || h.ubSignalCount > MAX_SIGNALS) return INIT_ERROR_CONF;
  p.pos = static_cast<UNS16>(p.pos + SIGNAL_CONF_LENGTH);
  for (UNS08 i = 0; i < h.ubSignalCount; ++i) {
    // Stored before the checks, so after a failure index and offset still point at the signal
    // record that was refused.
    stCanData.stMessageConf.ubConfSigIndex = i;
    stCanData.stMessageConf.uwConfSigOffset = p.pos;
    if (!p.Need(SIGNAL_CONF_LENGTH)) return INIT_ERROR_CONF;
    const UNS08* s = p.b + p.pos;
    ST_SIGNAL& sig = h.stSignal[i];
    sig.ubLength = s[4];
    sig.ubOffset = s[5];
    sig.ubAttr = s[6];
    // An inverted signal also needs room for its complement. Length 16 at offset 32 ends at bit 64
    // and fits; at offset 40 it would end at 72 and is refused. The packing and unpacking shifts
    // rely on this bound.
    const UNS32 span = static_cast<UNS32>(sig.ubLength) * ((sig.ubAttr & SIG_INV) ? 2u : 1u);
    if (sig.ubLength == 0 || sig.ubLength > 32 || sig.ubOffset + span > 64) return INIT_ERROR_CONF;
    p.pos = static_cast<UNS16>(p.pos + SIGNAL_CONF_LENGTH);
    const UNS16 id = Rd16(s + 2);
    UNS16 r2 = 0;
    if (s[0] == SIG_SOURCE_APPLICATION)
      r2 = GetApplicationIDAddress(id, &sig, &h);
    else if (s[0] == SIG_SOURCE_SERCOS)
      r2 = GetSercosIDAddress(id, &sig, boRx);
    else
      return INIT_ERROR_CONF_ID_TYPE;
    if (r2 != 0) return INIT_ERROR_CONF_ID;
  }
  return 0;
}

// Reads the message count and then that many records, leaving the position behind the last one for
// the next caller. The count is stored only when all of them were accepted.
UNS16 ParseDirection(Parser& p, BOOLEAN boRx) {
  ST_MESSAGE_CONF& mc = stCanData.stMessageConf;
  if (!p.Need(1)) return INIT_ERROR_CONF;
  const UNS08 n = p.b[p.pos++];
  if (n > MAX_MESSAGES) return INIT_ERROR_CONF;
  for (UNS08 i = 0; i < n; ++i) {
    mc.ubConfMsgIndex = i;
    mc.uwConfMsgOffset = p.pos;
    const UNS16 e = boRx ? ParseMessage(p, mc.stRxMessage[i].h, mc.stRxMessage[i].uwTimeout, 1)
                         : ParseMessage(p, mc.stTxMessage[i].h, mc.stTxMessage[i].uwCycle, 0);
    if (e != 0) return e;
  }
  if (boRx)
    mc.ubRxMessageCount = n;
  else
    mc.ubTxMessageCount = n;
  return 0;
}

void ReportNew(UNS16 uwNow, UNS16 uwLast, UNS16 uwFirstIndex, UNS16 uwBits) {
  // Keeps the bits that are set now but weren't before. With 5 now and 1 before, bit 2 remains and
  // is reported as uwFirstIndex + 2.
  const UNS16 n = static_cast<UNS16>(uwNow & ~uwLast);
  for (UNS16 k = 0; k < uwBits; ++k)
    if (n & (1u << k)) Error(static_cast<UNS16>(uwFirstIndex + k), 0);
}

}  // namespace

// ---- converters -----------------------------------------------------------------------------

void ReadVelocity16(void* pv, UNS32* pul) { *pul = static_cast<UNS32>(*static_cast<const SGN32*>(pv) / 10000); }
// One unit on the bus stands for 10000 internally, and the field is taken as signed: 0xFFFF
// becomes -10000. The opposite direction divides and cuts off towards zero.
void WriteVelocity16(void* pv, UNS32* pul) {
  *static_cast<SGN32*>(pv) = static_cast<SGN32>(static_cast<SGN16>(*pul & 0xFFFFu)) * 10000;
}
// Builds the bus word from the status word and the received control word: bits 12 and 14 echo
// control bits 14 and 15, and bit 11 needs bit 14 set in both words.
void ReadKelmoStatusWord(void* pv, UNS32* pul) {
  const UNS32 s = *static_cast<const UNS16*>(pv), c = stCom.stIn.uwControlWord;
  auto bit = [](UNS32 v, int k) { return (v >> k) & 1u; };
  *pul = bit(s, 13) << 8 | bit(s, 12) << 9 | bit(s, 11) << 10 | (bit(s, 14) & bit(c, 14)) << 11 | bit(c, 14) << 12 |
         bit(s, 15) << 13 | bit(c, 15) << 14 | bit(s, 10) << 15;
}
// Moves bus bits 8 to 11 to bits 15 to 12 in reversed order, so 0x0300 becomes 0xC000. The
// remaining bits of the control word are written as 0.
void WriteKelmoControlWord(void* pv, UNS32* pul) {
  const UNS32 v = *pul;
  auto bit = [](UNS32 x, int k) { return (x >> k) & 1u; };
  *static_cast<UNS16*>(pv) =
      static_cast<UNS16>(bit(v, 8) << 15 | bit(v, 9) << 14 | bit(v, 10) << 13 | bit(v, 11) << 12);
}

constinit const ST_APPLICATION_ID stApplicationID[] = {
    {3, BYT2, &stCom.stOut.uwStatusWord, ReadKelmoStatusWord, nullptr},
    {4, BYT2, &stCom.stIn.uwControlWord, nullptr, WriteKelmoControlWord},
    {5, BYT2, &stCom.stOut.slVelocity, ReadVelocity16, WriteVelocity16},
    {6, BYT2, &stCom.stIn.slVelocity, ReadVelocity16, WriteVelocity16},
    {7, BYT2, &stCom.stOut.swTempMotor, nullptr, nullptr},
    {8, BYT2, &stCom.stOut.swTempInverter, nullptr, nullptr},
    {9, BYT2, &stCom.stIn.slNlimPos, ReadVelocity16, WriteVelocity16},
    {10, BYT2, &stCom.stIn.slNlimNeg, ReadVelocity16, WriteVelocity16},
    {11, BYT2, &stCom.stIn.uwControlWord, nullptr, nullptr},
    {12, BYT2, &stCom.stOut.uwStatusWord, nullptr, nullptr},
    {13, BYT2, &stCom.stIn.swTorqueLimitPos, nullptr, nullptr},
    {14, BYT2, &stCom.stIn.swTorqueLimitNeg, nullptr, nullptr},
    {15, BYT4, &stCom.stIn.slNlimPos, nullptr, nullptr},
    {16, BYT4, &stCom.stIn.slNlimNeg, nullptr, nullptr},
    {17, BYT2, &stCom.stIn.swTorque, nullptr, nullptr},
    {18, BYT4, &stCom.stIn.slVelocity, nullptr, nullptr},
    {19, BYT2, &stCom.stOut.swTorque, nullptr, nullptr},
    {20, BYT4, &stCom.stOut.slVelocity, nullptr, nullptr},
    {21, BYT4, &stCom.stOut.ulErrorNr, nullptr, nullptr},
    {22, BYT4, &stCom.stOut.ulErrorInfo1, nullptr, nullptr},
    {23, BYT4, &stCom.stOut.ulErrorInfo2, nullptr, nullptr},
    {24, BYT4, &stCom.stOut.ulErrorInfo3, nullptr, nullptr},
    {25, BYT2, &stModData.In.swIqIst, nullptr, nullptr},
    {26, BYT2, &stModData.In.swIdIst, nullptr, nullptr},
    {27, BYT2, &stModData.In.swId34215, nullptr, nullptr},
    {0, 0, nullptr, nullptr, nullptr},
};

// ---- configuration ---------------------------------------------------------------------------

UNS16 CanPrescaler(UNS16 uwKbit) {
  // Each value is 2000 / rate - 1, for example 2000 / 500 - 1 = 3. The result 0 marks a rate that
  // isn't supported, and CanInit turns it into an error.
  switch (uwKbit) {
    case 100: return 19;
    case 125: return 15;
    case 250: return 7;
    case 500: return 3;
    case 1000: return 1;
    default: return 0;
  }
}

// IDs 1 and 2 resolve to the counter and checksum in the message's own head. Sending and receiving
// recognise these two signals later by comparing addresses. Other IDs come from stApplicationID,
// which ends at ID 0; 0xFFFF means not found.
UNS16 GetApplicationIDAddress(UNS16 uwID, ST_SIGNAL* s, ST_MESSAGE_HEAD* m) {
  s->pfRead = s->pfWrite = nullptr;
  if (uwID == 1) {
    s->pvAddress = &m->uwMessageCounter;
    s->ubType = BYT2;
    return 0;
  }
  if (uwID == 2) {
    s->pvAddress = &m->ubCheckSum;
    s->ubType = BYT1;
    return 0;
  }
  if (uwID == 0) return 0xFFFF;
  for (const ST_APPLICATION_ID* p = stApplicationID; p->uwID != 0; ++p) {
    if (p->uwID != uwID) continue;
    s->pvAddress = p->pvAddress;
    s->ubType = p->ubType;
    s->pfRead = p->pfRead;
    s->pfWrite = p->pfWrite;
    return 0;
  }
  return 0xFFFF;
}

// Searches the drive's access table, which ends at index 0xFFFF, and fills in address, width and
// access functions. Returns 0 on success and 0xFFFF if the parameter can't serve as a signal.
UNS16 GetSercosIDAddress(UNS16 uwID, ST_SIGNAL* s, BOOLEAN boReceive) {
  const AccessTblItem* row = static_cast<const AccessTblItem*>(stModData.Const.pvAccessTbl);
  if (row == nullptr) return 0xFFFF;
  while (row->Idx != uwID) {
    if (row->Idx == 0xFFFF) return 0xFFFF;
    ++row;
  }
  // A list is no signal; a read-only parameter takes no received value.
  if ((row->SIdx & ACC_KIND_MASK) != ACC_KIND_VALUE) return 0xFFFF;
  if (boReceive && row->WriteTbl == CallRetNoObject) return 0xFFFF;
  // Only the width is taken over; whether the field is signed on the bus is decided by SIG_SIGNED
  // in the description.
  switch (row->SIdx & 7u) {
    case ACC_UNS08:
    case ACC_SGN08: s->ubType = BYT1; break;
    case ACC_UNS16:
    case ACC_SGN16: s->ubType = BYT2; break;
    case ACC_UNS32:
    case ACC_SGN32: s->ubType = BYT4; break;
    default: return 0xFFFF;
  }
  void* pv = row->Adr;
  if (pv == &stAccessTbl.ulAutoGenDum) {  // published by a control system
    if (boReceive) return 0xFFFF;
    pv = GetConfPtr(row->Idx);
    if (pv == nullptr) return 0xFFFF;
  }
  s->pvAddress = pv;
  s->pfRead = row->ReadTbl;
  s->pfWrite = row->WriteTbl;
  return 0;
}

void InitMessageConf(const UNS16* puwList) {
  ST_CAN_DATA& d = stCanData;
  ST_MESSAGE_CONF& mc = d.stMessageConf;
  // Clears the old configuration. Message slots that aren't filled keep ID 0, at which the send
  // and receive loops stop.
  mc = ST_MESSAGE_CONF{};
  const UNS08* b = reinterpret_cast<const UNS08*>(puwList);
  // The first word of the list is its length in bytes, counted from the list head and so including
  // the two length words.
  Parser p{b, Rd16(b), CONF_DATA};
  if (p.L > CONF_LIST_BYTES || !p.Need(1)) {
    d.uwInitError |= INIT_ERROR_CONF;
    return;
  }
  const UNS08 fmt = b[CONF_DATA];
  if (fmt == CONF_FORMAT_BUILTIN) {
    // The short form takes six bytes: format, identifier offset, bit rate and cycle time, the last
    // two as words.
    if (!p.Need(6)) {
      d.uwInitError |= INIT_ERROR_CONF;
      return;
    }
    for (UNS16 i = 0; i < PISTARO_CONF_BYTES; ++i) s_ubWork[i] = ubPistaroConf[i];
    const UNS08 off = b[CONF_DATA + 1];
    // The offset shifts all three identifiers: 1 turns 0x282, 0x284 and 0x183 into 0x283, 0x285
    // and 0x184.
    for (UNS16 at : {PISTARO_TX1_ID, PISTARO_TX2_ID, PISTARO_RX1_ID})
      Wr16(s_ubWork + at, static_cast<UNS16>(Rd16(s_ubWork + at) + off));
    const UNS16 baud = Rd16(b + CONF_DATA + 2), cycle = Rd16(b + CONF_DATA + 4);
    // A rate or cycle time of 0 keeps the built-in value.
    if (baud != 0) Wr16(s_ubWork + PISTARO_BAUD, baud);
    if (cycle != 0) {
      Wr16(s_ubWork + PISTARO_TX1_CYCLE, cycle);
      Wr16(s_ubWork + PISTARO_TX2_CYCLE, cycle);
    }
    mc.uwConfLength = PISTARO_CONF_BYTES - 2;
    // From here on the patched copy is parsed in the same way as a full list.
    p = Parser{s_ubWork, PISTARO_CONF_BYTES, CONF_DATA};
  } else if (fmt == CONF_FORMAT_FULL) {
    mc.uwConfLength = static_cast<UNS16>(p.L - 2);
  } else {
    d.uwInitError |= INIT_ERROR_CONF_VER;
    return;
  }
  p.pos = CONF_DATA + 1;
  // The transmit messages come first in the description, and the receive part starts where they
  // end, so the two calls can't be swapped.
  UNS16 e = ParseDirection(p, 0);
  if (e == 0) e = ParseDirection(p, 1);
  if (e == 0) {
    if (!p.Need(3)) {
      e = INIT_ERROR_CONF;
    } else {
      d.uwBaudrate = Rd16(p.b + p.pos);
      d.uwAusgaberate = 1;
      const UNS16 end = static_cast<UNS16>(p.pos + 2);
      // A zero byte must follow the rate, and one more byte is allowed after it. With the rate at
      // bytes 112 and 113, end is 114 and the length may be 115 or 116.
      if (p.b[end] != 0 || (p.L != end + 1 && p.L != end + 2)) e = INIT_ERROR_CONF;
    }
  }
  d.uwInitError |= e;
}

void CanInit(UNS16* puwList, UNS16* puwCanActive) {
  ST_CAN_DATA& d = stCanData;
  // Cleared before the early return, so a reset also lifts latched run errors while the bus is
  // already running.
  d.uwInitErrorLast = d.uwInitError = d.uwRunErrorLast = d.uwRunError = d.uwSendTryCounter = 0;
  // A running bus keeps its configuration. A length of up to 4 covers just the length words and
  // means there is no description, which isn't an error.
  if (d.boRun || puwList == nullptr || puwList[0] <= 4) return;
  InitMessageConf(puwList);
  if (d.uwInitError == 0) {
    // The rate is checked before the controller is touched: at an unknown
    // rate it stays off the car's bus.
    const UNS16 pre = CanPrescaler(d.uwBaudrate);
    if (pre == 0) {
      d.uwInitError |= INIT_ERROR_BAUDRATE;
    } else {
      InitCanHw();
      s_stInit = CAN_InitTypeDef{};
      s_stInit.CAN_Prescaler = pre;
      s_stInit.CAN_SJW = 1;
      s_stInit.CAN_BS1 = 13;
      s_stInit.CAN_BS2 = 5;
      CAN_Init(&s_stInit);
      const ST_RX_MESSAGE* rx = d.stMessageConf.stRxMessage;
      // In 16-bit filter scale the 11-bit identifier occupies the top bits of the register: 0x183
      // << 5 = 0x3060.
      auto id = [rx](int k) { return static_cast<UNS16>(rx[k].h.uwID << 5); };
      // In list mode a bank holds four identifiers, so the banks cover receive messages 0 to 3, 4
      // to 7 and 8 to 9, the last repeated in the spare places. Unused messages put identifier 0
      // into the filter, which is why CanReceiveMessages drops frames with that identifier.
      for (UNS08 bank = 0; bank < 3; ++bank) {
        CAN_FilterInitTypeDef f{};
        f.CAN_FilterNumber = bank;
        f.CAN_FilterMode = CAN_FilterMode_IdList;
        f.CAN_FilterScale = CAN_FilterScale_16bit;
        f.CAN_FilterFIFOAssignment = 0;
        f.CAN_FilterActivation = 1;
        const int k = 4 * bank;
        if (bank < 2) {
          f.CAN_FilterIdLow = id(k);
          f.CAN_FilterMaskIdLow = id(k + 1);
          f.CAN_FilterIdHigh = id(k + 2);
          f.CAN_FilterMaskIdHigh = id(k + 3);
        } else {
          f.CAN_FilterIdLow = id(8);
          f.CAN_FilterMaskIdLow = f.CAN_FilterIdHigh = f.CAN_FilterMaskIdHigh = id(9);
        }
        CAN_FilterInit(&f);
      }
    }
  }
  ReportNew(d.uwInitError, d.uwInitErrorLast, ERR_CAN_INIT_CONF_VER, 6);
  d.uwInitErrorLast = d.uwInitError;
  // With an error the flag stays as it was and stCan keeps its do-nothing function, so the bus
  // isn't served.
  if (d.uwInitError != 0) return;
  d.boRun = 1;
  d.uwSendCmp = 0;
  *puwCanActive = 1;
  stCan.pfCyclic = CanCyclic;
}

// ---- cyclic ----------------------------------------------------------------------------------

void CanCyclic() {
  ST_CAN_DATA& d = stCanData;
  d.uwSendCnt = static_cast<UNS16>(d.uwSendCnt + 1);
  // CanInit sets uwSendCmp to 0, so with that value the sending part runs on each call.
  if (d.uwSendCnt >= d.uwSendCmp) {
    d.uwSendCnt = 0;
    const UNS32 flags = CAN_ErrorStatus() & ESR_ERROR_FLAGS;
    // Not latched before the first reception: a node alone on the bus gets no acknowledge, and its
    // error counters rise without a fault of its own.
    if (flags != 0 && d.boFirstMessageReceived) d.uwRunError |= RUN_ERROR_SEND;
    if (d.uwResetDelay > 0) d.uwResetDelay = static_cast<UNS16>(d.uwResetDelay - 1);
    // Sending goes on at the warning and passive levels; only all three flags together are treated
    // as bus-off.
    if (flags != ESR_ERROR_FLAGS) {
      CanSendMessages(&d.stMessageConf);
    } else if (d.uwResetDelay == 0) {
      // Bus-off: initialisation again at most every 100 ms; from the slice
      // the acknowledges are polled only briefly, the controller finishes alone.
      d.uwResetDelay = CAN_RESET_DELAY;
      CAN_InitPolls(&s_stInit, CAN_SLICE_POLLS);
      ++stCanCounts.ulReinit;
    }
  }
  // Called during bus-off too, so that the time-outs go on counting.
  CanReceiveMessages(&d.stMessageConf);
  ReportNew(d.uwRunError, d.uwRunErrorLast, ERR_CAN_RUN_MISSING, 7);
  d.uwRunErrorLast = d.uwRunError;
}

void CanSendMessages(ST_MESSAGE_CONF* mc) {
  ST_CAN_DATA& d = stCanData;
  for (UNS08 i = 0; i < MAX_MESSAGES; ++i) {
    ST_TX_MESSAGE& t = mc->stTxMessage[i];
    ST_MESSAGE_HEAD& h = t.h;
    if (h.uwID == 0) break;
    // Counts calls since the last transmission. After being set to 0, a cycle of 5 is reached on
    // the fifth call.
    t.uwCnt = static_cast<UNS16>(t.uwCnt + 1);
    if (t.uwCnt < t.uwCycle) continue;
    if (CAN_TxMailboxFree() == 0) {
      // With no free mailbox the message stays due and is tried again on the next call. Ten
      // failures in a row are tolerated, the eleventh raises the error. The counter is shared by
      // the messages and cleared by a successful transmission.
      if (d.uwSendTryCounter <= 9)
        d.uwSendTryCounter = static_cast<UNS16>(d.uwSendTryCounter + 1);
      else if (d.boFirstMessageReceived)
        d.uwRunError |= RUN_ERROR_SEND;
      continue;
    }
    // The image leaves out counter and checksum. The counter changes with each transmission, so an
    // event message compared with it would look new every time.
    UNS64 payload = 0, image = 0;
    const ST_SIGNAL* chk = nullptr;
    for (UNS08 k = 0; k < h.ubSignalCount && k < MAX_SIGNALS; ++k) {
      const ST_SIGNAL& s = h.stSignal[k];
      if (s.pvAddress == nullptr) break;
      // Put off until the other signals are packed, because the checksum covers them.
      if (s.pvAddress == &h.ubCheckSum) {
        chk = &s;
        continue;
      }
      const UNS32 mask = FieldMask(s.ubLength);
      const UNS32 v = FieldOf(s, ReadSignal(s));
      UNS64 bits = static_cast<UNS64>(v) << s.ubOffset;
      // The complement goes directly above the value: for length 8, 0x5A is followed by 0xA5.
      if (s.ubAttr & SIG_INV) bits |= static_cast<UNS64>(~v & mask) << (s.ubOffset + s.ubLength);
      payload |= bits;
      if (s.pvAddress != &h.uwMessageCounter) image |= bits;
    }
    if (chk != nullptr) {
      // Computed while the checksum field is still 0; the receiver clears the field before it
      // checks.
      h.ubCheckSum = Xor8(payload);
      payload |= static_cast<UNS64>(h.ubCheckSum & FieldMask(chk->ubLength)) << chk->ubOffset;
    }
    if ((h.ubAttr & MSG_EVENT) && image == t.udLastData) {
      t.uwCnt = t.uwCycle;  // due again at the next call
      continue;
    }
    CanTxMsg m{};
    m.StdId = h.uwID;
    m.IDE = CAN_Id_Standard;
    m.RTR = CAN_RTR_Data;
    m.DLC = h.ubDLC;
    // Bits 0 to 7 go into byte 0, so a signal at offset 16 starts in byte 2.
    for (int b = 0; b < 8; ++b) m.Data[b] = static_cast<UNS08>(payload >> (8 * b));
    // Raised after packing, so the message just built carries the previous count.
    h.uwMessageCounter = static_cast<UNS16>(h.uwMessageCounter + 1);
    CAN_Transmit(&m);
    ++stCanCounts.ulSent;
    t.udLastData = image;
    t.uwCnt = 0;
    d.uwSendTryCounter = 0;
  }
}

// Empties the receive FIFO and then supervises the time-outs. A message has to pass identifier,
// length, checksum, complement and counter, in this order, before its signals are written; a
// failure leaves the application's data untouched by that message.
void CanReceiveMessages(ST_MESSAGE_CONF* mc) {
  ST_CAN_DATA& d = stCanData;
  while (CAN_GetNumberOfPendingMessages() > 0) {
    CanRxMsg m;
    CAN_Receive(&m);
    ++stCanCounts.ulReceived;
    if (m.StdId == 0) continue;
    ST_RX_MESSAGE* rx = nullptr;
    for (UNS08 i = 0; i < MAX_MESSAGES && mc->stRxMessage[i].h.uwID != 0; ++i)
      if (mc->stRxMessage[i].h.uwID == m.StdId) {
        rx = &mc->stRxMessage[i];
        break;
      }
    if (rx == nullptr) {
      d.uwRunError |= RUN_ERROR_UNKNOWN_MSG;
      continue;
    }
    ST_MESSAGE_HEAD& h = rx->h;
    if (m.DLC != h.ubDLC) {
      d.uwRunError |= RUN_ERROR_LENGTH;
      continue;
    }
    UNS64 payload = 0;
    for (int b = 0; b < 8; ++b) payload |= static_cast<UNS64>(m.Data[b]) << (8 * b);
    auto field = [payload](const ST_SIGNAL& s, UNS08 at) {
      return static_cast<UNS32>(payload >> at) & FieldMask(s.ubLength);
    };
    const ST_SIGNAL* chk = nullptr;
    const ST_SIGNAL* cnt = nullptr;
    const ST_SIGNAL* inv = nullptr;
    UNS08 n = 0;
    // Afterwards n is the number of usable signals, and the write loop below relies on it.
    while (n < h.ubSignalCount && n < MAX_SIGNALS && h.stSignal[n].pvAddress != nullptr) {
      const ST_SIGNAL& s = h.stSignal[n++];
      if (s.pvAddress == &h.ubCheckSum)
        chk = &s;
      else if (s.pvAddress == &h.uwMessageCounter)
        cnt = &s;
      else if (inv == nullptr && (s.ubAttr & SIG_INV))
        inv = &s;
    }
    bool take = true;
    if (chk != nullptr) {
      const UNS32 got = field(*chk, chk->ubOffset);
      h.ubCheckSum = static_cast<UNS08>(got);
      const UNS64 cleared = payload & ~(static_cast<UNS64>(FieldMask(chk->ubLength)) << chk->ubOffset);
      if ((Xor8(cleared) & FieldMask(chk->ubLength)) != got) {
        // One bad checksum only drops the message; the error comes with the next one, unless a
        // message was accepted or failed the complement check in between, since both set the count
        // back to 0.
        if (rx->uwReceiveChkCnt != 0) d.uwRunError |= RUN_ERROR_CHK;
        rx->uwReceiveChkCnt = static_cast<UNS16>(rx->uwReceiveChkCnt + 1);
        take = false;
      }
    }
    if (take && inv != nullptr) {
      const UNS32 a = field(*inv, inv->ubOffset), b = field(*inv, static_cast<UNS08>(inv->ubOffset + inv->ubLength));
      // For length 8 and a value of 0x5A the upper copy must read 0xA5. As with the checksum, the
      // first failure only drops the message.
      if (b != (~a & FieldMask(inv->ubLength))) {
        if (rx->uwReceivePlausibCnt != 0) d.uwRunError |= RUN_ERROR_PLAUSIB;
        rx->uwReceivePlausibCnt = static_cast<UNS16>(rx->uwReceivePlausibCnt + 1);
        rx->uwReceiveChkCnt = 0;
        take = false;
      }
    }
    if (take) {
      if (cnt != nullptr) {
        const UNS16 c = static_cast<UNS16>(field(*cnt, cnt->ubOffset) & 0xFFu);
        // Checks that the counter moves, not that it moves by one. Four repeats in a row are still
        // accepted; the fifth raises the error and drops the message, and a changed value starts
        // the count again.
        if (c == h.uwMessageCounter) {
          if (rx->uwReceiveCounterErrCnt < 5)
            rx->uwReceiveCounterErrCnt = static_cast<UNS16>(rx->uwReceiveCounterErrCnt + 1);
        } else {
          rx->uwReceiveCounterErrCnt = 0;
        }
        h.uwMessageCounter = c;
        if (rx->uwReceiveCounterErrCnt >= 5) {
          d.uwRunError |= RUN_ERROR_CNT;
          take = false;
        }
      } else {
        rx->uwReceiveCounterErrCnt = 0;
      }
    }
    if (take) {
      for (UNS08 k = 0; k < n; ++k) {
        const ST_SIGNAL& s = h.stSignal[k];
        // Both were already stored in the message head during the checks.
        if (&s == chk || &s == cnt) continue;
        UNS32 v = field(s, s.ubOffset);
        if (s.ubAttr & SIG_SIGNED) v = static_cast<UNS32>(SignExtend(v, s.ubLength));
        // After a run error the CAN torque commands stay 0.
        if (d.uwRunError != 0 && IsTorqueCommand(s.pvAddress)) v = 0;
        WriteSignal(s, v);
      }
      rx->uwReceivePlausibCnt = 0;
      rx->uwReceiveChkCnt = 0;
    }
    // Also reached by messages that failed the checksum, complement or counter check, so the
    // time-out watches whether a message arrives, not whether it is valid. Unknown identifiers and
    // wrong lengths don't get here.
    d.boFirstMessageReceived = 1;
    rx->uwReceiveMissingCnt = 0;
  }
  // Supervision starts with the first message; a bus that has been silent since start-up raises no
  // time-out.
  if (d.boFirstMessageReceived) {
    if (d.uwRunError & RUN_ERROR_MISSING) {
      ZeroTorqueCommands();
      return;
    }
    for (UNS08 i = 0; i < MAX_MESSAGES && mc->stRxMessage[i].h.uwID != 0; ++i) {
      ST_RX_MESSAGE& r = mc->stRxMessage[i];
      if (r.uwTimeout == 0) continue;
      const UNS16 before = r.uwReceiveMissingCnt;
      if (before < 0xFFFF) r.uwReceiveMissingCnt = static_cast<UNS16>(before + 1);
      // The count from before the increment is compared. It is 0 in the call that receives the
      // message, so a time-out of 50 trips in the fiftieth call after it.
      if (before >= r.uwTimeout) d.uwRunError |= RUN_ERROR_MISSING;
    }
  }
  // Needed besides the check in the write loop, because a torque command may have been written
  // before the error arose in the same call.
  if (d.uwRunError != 0) ZeroTorqueCommands();
}

}  // namespace ctlfw::wyn
