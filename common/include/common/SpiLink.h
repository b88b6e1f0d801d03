// The SPI block link between sysfw (master), ctlfw (slave) and the safety
// card's two processors: the 32-byte block frame, word 0, the check word, the
// block numbers, every payload layout and the control and status bits.
//
// In memory a block is a little-endian record of 16 half-words; on the wire
// every half-word travels most significant byte first. A 32-bit field takes
// two half-words, the less significant one first.
#pragma once
#include <cstddef>

#include "common/types.h"

// ---- word 0 ----

union UN_SPI_CONTROL {
  // The whole-word view reads and writes the same 16 bits as st. The check word is summed over
  // this form, not over the single fields.
  UNS16 uwControl;
  struct {
    // The fields fill the half-word from bit 0 upwards, so b_TC is bits 0-3 and b_RX bits 12-15.
    // SpiCtrlWord and the three readers below use the same positions by shift and mask; moving a
    // field here means changing them too.
    UNS16 b_TC : 4;   // number of this block
    UNS16 b_CMD : 4;  // not used, 0
    UNS16 b_TX : 4;   // 10 in the real-time control block, the event sequence number in ED
    UNS16 b_RX : 4;   // control block: status block the slave sends in its next transfer
  } st;
};
static_assert(sizeof(UN_SPI_CONTROL) == 2);

// Builds word 0 with bits 4-7 left at 0. Each argument is cut to four bits, so a value above 15
// loses its upper bits instead of spilling into the next field. Block 1 with b_TX 10 and a request
// for status block 2 gives SpiCtrlWord(1, 10, 2) = 0x2A01.
constexpr UNS16 SpiCtrlWord(UNS16 uwTc, UNS16 uwTx, UNS16 uwRx) {
  return static_cast<UNS16>((uwTc & 0xFu) | ((uwTx & 0xFu) << 8) | ((uwRx & 0xFu) << 12));
}
// The result lies in 0 to 15, so it can index a table of SPI_BLOCKS entries without a further
// range check. For 0x2A01 it is 1, while SpiTxField gives 10 and SpiRxField 2.
constexpr UNS16 SpiBlockNr(UNS16 uwControl) { return uwControl & 0xFu; }
constexpr UNS16 SpiTxField(UNS16 uwControl) { return (uwControl >> 8) & 0xFu; }
constexpr UNS16 SpiRxField(UNS16 uwControl) { return (uwControl >> 12) & 0xFu; }

// ---- block numbers (b_TC) and channels ----

constexpr UNS16 SPI_BLOCK_RT = 1;  // real-time block (channel 0); safety telegram FSOE (channels 1, 2)
// The same number as SPI_BLOCK_RT, so the block number alone does not fix the payload layout; the
// channel has to be known as well.
constexpr UNS16 SPI_BLOCK_FSOE = 1;
constexpr UNS16 SPI_BLOCK_SC1 = 2;     // first service block
constexpr UNS16 SPI_BLOCK_SC2 = 3;     // second service block
constexpr UNS16 SPI_BLOCK_CMD = 4;     // command block
constexpr UNS16 SPI_BLOCK_ED = 5;      // event data block
constexpr UNS16 SPI_BLOCK_EMPTY = 15;  // sent when nothing is queued
// Count of values the four-bit b_TC can hold, not of blocks in use: 0 and 6 to 14 have no name
// here.
constexpr UNS16 SPI_BLOCKS = 16;
constexpr UNS16 SPI_RT_CTRL_TX = 10;  // b_TX of the real-time control block

constexpr UNS16 SPI_CHANNEL_CTL = 0;  // ctlfw
constexpr UNS16 SPI_CHANNEL_P3 = 1;   // safety processor P3
constexpr UNS16 SPI_CHANNEL_P4 = 2;   // safety processor P4
// Channel numbers run from 0 to 2, so this is the size of a per-channel table and not itself a
// valid channel.
constexpr UNS16 SPI_CHANNELS = 3;

// Two header half-words plus 14 of payload. This and SPI_BLOCK_BYTES state one size in two units,
// and the size asserts on the block records below hold the same 32 bytes.
constexpr UNS16 SPI_BLOCK_HALFWORDS = 16;
constexpr UNS16 SPI_BLOCK_BYTES = 32;

// ---- control payloads (master -> slave), offsets from the start of the payload (block offset - 4) ----

struct ST_SPI_RT_CTRL {
  UNS32 ulControl;   // command bits CMD_...
  SGN16 swTaktsync;  // bus phase in ns, +-20000; 0 before the first bus latch
  // Counts up from 0 within each cycle: an interpolation cycle of 1 ms has four steps, 0 to 3.
  UNS16 uwPgt;       // 250 us step within the interpolation cycle (0 = first)
  SGN32 slXset;
  SGN32 slAccSet;
  SGN32 slNset;
  SGN32 slNsetAdd;
  SGN16 swTorqSet;
  SGN16 swTorqAdd;
};
// 28 bytes is the 32-byte block less word 0 and the check word. Each payload has to fill this
// exactly, because the unions below overlay them all and the check word covers the full length.
static_assert(sizeof(ST_SPI_RT_CTRL) == 28);
// Each offset is written as block offset minus 4, so the first number can be compared directly
// with the whole-block view ST_RT_CTRL: slXset is at 12 in the block and at 8 in the payload.
static_assert(offsetof(ST_SPI_RT_CTRL, ulControl) == 4 - 4 && offsetof(ST_SPI_RT_CTRL, swTaktsync) == 8 - 4 &&
              offsetof(ST_SPI_RT_CTRL, uwPgt) == 10 - 4 && offsetof(ST_SPI_RT_CTRL, slXset) == 12 - 4 &&
              offsetof(ST_SPI_RT_CTRL, slAccSet) == 16 - 4 && offsetof(ST_SPI_RT_CTRL, slNset) == 20 - 4 &&
              offsetof(ST_SPI_RT_CTRL, slNsetAdd) == 24 - 4 && offsetof(ST_SPI_RT_CTRL, swTorqSet) == 28 - 4 &&
              offsetof(ST_SPI_RT_CTRL, swTorqAdd) == 30 - 4);

struct ST_SPI_SC1_CTRL {
  UNS32 ulXsetSIWL;
  UNS32 ulDivider;
  SGN32 slMultiplier;
  UNS16 uwPWMSync;
  // Seven half-words bring the record to 28 bytes: 3 * 4 + 2 + 7 * 2. A new field has to take its
  // space from here, or the size assert fails.
  UNS16 uwReserve[7];  // [0] binary-input image, the others monitor values
};
static_assert(sizeof(ST_SPI_SC1_CTRL) == 28);
static_assert(offsetof(ST_SPI_SC1_CTRL, ulDivider) == 8 - 4 && offsetof(ST_SPI_SC1_CTRL, slMultiplier) == 12 - 4 &&
              offsetof(ST_SPI_SC1_CTRL, uwPWMSync) == 16 - 4 && offsetof(ST_SPI_SC1_CTRL, uwReserve) == 18 - 4);

// The fields take 20 bytes, two 32-bit values and six half-words, and uwReserve supplies the other
// 8. The 32-bit values stand first, so no padding arises.
struct ST_SPI_SC2_CTRL {
  SGN32 slNlimPos;
  SGN32 slNlimNeg;
  SGN16 swTorqLimPos;
  SGN16 swTorqLimNeg;
  UNS16 uwKv;
  UNS16 uwKp;
  UNS16 uwTn;
  UNS16 uwTd;
  UNS16 uwReserve[4];
};
static_assert(sizeof(ST_SPI_SC2_CTRL) == 28);
static_assert(offsetof(ST_SPI_SC2_CTRL, slNlimNeg) == 8 - 4 && offsetof(ST_SPI_SC2_CTRL, swTorqLimPos) == 12 - 4 &&
              offsetof(ST_SPI_SC2_CTRL, swTorqLimNeg) == 14 - 4 && offsetof(ST_SPI_SC2_CTRL, uwKv) == 16 - 4 &&
              offsetof(ST_SPI_SC2_CTRL, uwKp) == 18 - 4 && offsetof(ST_SPI_SC2_CTRL, uwTn) == 20 - 4 &&
              offsetof(ST_SPI_SC2_CTRL, uwTd) == 22 - 4 && offsetof(ST_SPI_SC2_CTRL, uwReserve) == 24 - 4);

// Two views of the same 24 bytes. On the little-endian processors ulData[0] covers uwData[0] as
// its lower half and uwData[1] as its upper half, which matches the wire rule of sending the less
// significant half-word first.
union UN_PARA {
  UNS32 ulData[6];
  UNS16 uwData[12];
};
static_assert(sizeof(UN_PARA) == 24);

// Command block, the same layout both ways.
struct ST_SPI_CMD_BLK {
  // With code 0x12 a pending request reads 0x8012. On the status side 0x8012 means done and 0xC012
  // done with error.
  UNS16 uwCmd;   // bits 0-14 command code, bit 15 CMD_JOB (control) / done (status), bit 14 CMD_ERR (status)
  UNS16 uwPara;  // parameter identifier
  UN_PARA unPara;
};
static_assert(sizeof(ST_SPI_CMD_BLK) == 28);
static_assert(offsetof(ST_SPI_CMD_BLK, uwPara) == 6 - 4 && offsetof(ST_SPI_CMD_BLK, unPara) == 8 - 4);

// One bit with two meanings, told apart by the direction of the block: a set bit in a control
// block asks for work, in a status block it reports the work finished.
constexpr UNS16 CMD_JOB = 0x8000;  // control: request pending; status: command done
constexpr UNS16 CMD_ERR = 0x4000;  // status: done with error
// Removes bit 15 only. Bit 14 stays in the result, so a status of 0xC012 gives 0x4012; CMD_ERR has
// to be tested and removed separately before the value is compared with a command code.
constexpr UNS16 CMD_CODE_MASK = 0x7FFF;
// List transfers: uwData[0] index in half-words (0xFFFF = end), uwData[1] half-words carried.
constexpr UNS16 SPI_LIST_END = 0xFFFF;
// Index and count occupy two of the twelve half-words in UN_PARA, which leaves ten for data. A
// list of 25 half-words therefore needs three blocks, carrying 10, 10 and 5.
constexpr UNS16 SPI_LIST_WRITE_PER_BLOCK = 10;
// The full length of UN_PARA, so a full read block has no room for index and count beside its
// data.
constexpr UNS16 SPI_LIST_READ_PER_BLOCK = 12;

// The same record serves both directions. Toward a safety processor only six words remain for
// other data, since ulData[0] holds the bits CMD_SAFE_... or Q_SAFE_...
struct ST_SPI_ED_BLK {
  UNS32 ulData[7];  // towards / from a safety processor ulData[0] carries the safety bits
};
static_assert(sizeof(ST_SPI_ED_BLK) == 28);

// Each half-word of process data is followed by its own CRC, and the connection identifier comes
// straight after the last pair. With two pairs here and six in ST_SPI_FSOE_STAT, usConnId lies at
// payload offset 10 in this direction and at 26 in the other.
struct ST_SPI_FSOE_CTRL {
  UNS16 usFSoECommand;
  UNS16 usSafeData0;
  UNS16 usCRC0;
  UNS16 usSafeData1;
  UNS16 usCRC1;
  UNS16 usConnId;
  UNS16 uwReserve[8];
};
static_assert(sizeof(ST_SPI_FSOE_CTRL) == 28);
static_assert(offsetof(ST_SPI_FSOE_CTRL, usSafeData0) == 6 - 4 && offsetof(ST_SPI_FSOE_CTRL, usCRC0) == 8 - 4 &&
              offsetof(ST_SPI_FSOE_CTRL, usSafeData1) == 10 - 4 && offsetof(ST_SPI_FSOE_CTRL, usCRC1) == 12 - 4 &&
              offsetof(ST_SPI_FSOE_CTRL, usConnId) == 14 - 4 && offsetof(ST_SPI_FSOE_CTRL, uwReserve) == 16 - 4);

// The valid member follows from the channel and b_TC of the same block; nothing in the union
// itself records it. Reading a payload through uwData after writing another member relies on the
// compiler permitting this, as GCC does.
union UN_SPI_CTRL {
  ST_SPI_RT_CTRL stRt;
  ST_SPI_SC1_CTRL stSc1;
  ST_SPI_SC2_CTRL stSc2;
  ST_SPI_CMD_BLK stCmd;
  ST_SPI_ED_BLK stEd;
  ST_SPI_FSOE_CTRL stFsoe;
  // Covers all 28 bytes, reserve fields included. SpiCheckWord sums this view, so unused
  // half-words count toward the check word and have to hold their final values before it is
  // computed.
  UNS16 uwData[14];
};
static_assert(sizeof(UN_SPI_CTRL) == 28);

// Fill the payload and word 0 first and uwCRC last. A later change to either, such as another
// b_RX, makes the stored check word stale.
struct ST_SPI_CTRL_BLOCK {
  UN_SPI_CONTROL uwControl;
  UNS16 uwCRC;  // (uwControl + payload half-words) mod 65536
  UN_SPI_CTRL unCtrl;
};
static_assert(sizeof(ST_SPI_CTRL_BLOCK) == 32 && offsetof(ST_SPI_CTRL_BLOCK, uwCRC) == 2 &&
              offsetof(ST_SPI_CTRL_BLOCK, unCtrl) == 4);

// ---- status payloads (slave -> master) ----

struct ST_SPI_RT_STAT {
  // Its bit positions differ from those of ulControl in several places, so this word has to be
  // tested with the Q_ constants and not with the CMD_ ones.
  UNS32 ulState;  // status bits Q_...
  UNS16 uwRealTimeBits;
  SGN16 swTorqAct;
  SGN32 slXact;
  SGN32 slXact2pi;
  SGN32 slNact;
  UNS32 ulUsrSwq1;  // touch-probe counts
  UNS32 ulUsrSwq2;
};
static_assert(sizeof(ST_SPI_RT_STAT) == 28);
static_assert(offsetof(ST_SPI_RT_STAT, uwRealTimeBits) == 8 - 4 && offsetof(ST_SPI_RT_STAT, swTorqAct) == 10 - 4 &&
              offsetof(ST_SPI_RT_STAT, slXact) == 12 - 4 && offsetof(ST_SPI_RT_STAT, slXact2pi) == 16 - 4 &&
              offsetof(ST_SPI_RT_STAT, slNact) == 20 - 4 && offsetof(ST_SPI_RT_STAT, ulUsrSwq1) == 24 - 4 &&
              offsetof(ST_SPI_RT_STAT, ulUsrSwq2) == 28 - 4);

// ulOszi1 and ulOszi2 travel here and ulOszi3 to ulOszi8 in ST_SPI_SC2_STAT, so a full set of
// eight has to be gathered from both service blocks.
struct ST_SPI_SC1_STAT {
  UNS16 uwDcVoltage;
  UNS16 uwKonfig0;
  UNS32 ulKonfig0;
  UNS32 ulKonfig1;
  UNS32 ulKonfig2;
  UNS32 ulKonfig3;
  UNS32 ulOszi1;
  UNS32 ulOszi2;
};
static_assert(sizeof(ST_SPI_SC1_STAT) == 28);
static_assert(offsetof(ST_SPI_SC1_STAT, uwKonfig0) == 6 - 4 && offsetof(ST_SPI_SC1_STAT, ulKonfig0) == 8 - 4 &&
              offsetof(ST_SPI_SC1_STAT, ulKonfig1) == 12 - 4 && offsetof(ST_SPI_SC1_STAT, ulKonfig2) == 16 - 4 &&
              offsetof(ST_SPI_SC1_STAT, ulKonfig3) == 20 - 4 && offsetof(ST_SPI_SC1_STAT, ulOszi1) == 24 - 4 &&
              offsetof(ST_SPI_SC1_STAT, ulOszi2) == 28 - 4);

struct ST_SPI_SC2_STAT {
  UNS32 ulOszi3;
  UNS32 ulOszi4;
  UNS32 ulOszi5;
  UNS32 ulOszi6;
  UNS32 ulOszi7;
  UNS32 ulOszi8;
  UNS16 uwXactH;
  UNS16 uwReserve;
};
static_assert(sizeof(ST_SPI_SC2_STAT) == 28);
static_assert(offsetof(ST_SPI_SC2_STAT, ulOszi8) == 24 - 4 && offsetof(ST_SPI_SC2_STAT, uwXactH) == 28 - 4 &&
              offsetof(ST_SPI_SC2_STAT, uwReserve) == 30 - 4);

// Command, six pairs of data and CRC and the connection identifier use all 14 half-words. There is
// no reserve left, unlike in the control direction.
struct ST_SPI_FSOE_STAT {
  UNS16 usFSoECommand;
  UNS16 usSafeData0;
  UNS16 usCRC0;
  UNS16 usSafeData1;
  UNS16 usCRC1;
  UNS16 usSafeData2;
  UNS16 usCRC2;
  UNS16 usSafeData3;
  UNS16 usCRC3;
  UNS16 usSafeData4;
  UNS16 usCRC4;
  UNS16 usSafeData5;
  UNS16 usCRC5;
  UNS16 usConnId;
};
static_assert(sizeof(ST_SPI_FSOE_STAT) == 28);
static_assert(offsetof(ST_SPI_FSOE_STAT, usSafeData0) == 6 - 4 && offsetof(ST_SPI_FSOE_STAT, usCRC5) == 28 - 4 &&
              offsetof(ST_SPI_FSOE_STAT, usConnId) == 30 - 4);

// Counterpart of UN_SPI_CTRL. ST_SPI_CMD_BLK and ST_SPI_ED_BLK are members of both unions, so a
// change to either record alters both directions at once.
union UN_SPI_STAT {
  ST_SPI_RT_STAT stRt;
  ST_SPI_SC1_STAT stSc1;
  ST_SPI_SC2_STAT stSc2;
  ST_SPI_CMD_BLK stCmd;
  ST_SPI_ED_BLK stEd;
  ST_SPI_FSOE_STAT stFsoe;
  UNS16 uwData[14];
};
static_assert(sizeof(UN_SPI_STAT) == 28);

// Same frame as ST_SPI_CTRL_BLOCK, with the payload at byte 4 as well, but SpiCheckWord accepts
// only the control form.
struct ST_SPI_STAT_BLOCK {
  UN_SPI_CONTROL uwControl;
  UNS16 uwCRC;  // 0 from the slave, not examined
  UN_SPI_STAT unStat;
};
static_assert(sizeof(ST_SPI_STAT_BLOCK) == 32 && offsetof(ST_SPI_STAT_BLOCK, unStat) == 4);

// ---- ctlfw's views of whole blocks (words 0 and 1 as ulBlkCtrl or uwBlkCtrl1/2) ----

struct ST_RT_CTRL {
  // Word 0 is the lower half and the check word the upper half, as memory is little-endian: word 0
  // = 0x2A01 with check word 0x1234 reads 0x12342A01. Passing this to SpiBlockNr keeps the lower
  // half and yields 1.
  UNS32 ulBlkCtrl;
  UNS32 ulControl;
  SGN16 swTaktsync;
  UNS16 uwPgt;
  SGN32 slXset;
  SGN32 slAccSet;
  SGN32 slNset;
  SGN32 slNsetAdd;
  SGN16 swTorqSet;
  SGN16 swTorqAdd;
};
// These offsets and the payload asserts of ST_SPI_RT_CTRL pin both descriptions to one layout. A
// field moved in one record has to be moved in the other as well, since the compiler does not
// compare the two directly.
static_assert(sizeof(ST_RT_CTRL) == 32 && offsetof(ST_RT_CTRL, ulControl) == 4 &&
              offsetof(ST_RT_CTRL, swTaktsync) == 8 && offsetof(ST_RT_CTRL, uwPgt) == 10 &&
              offsetof(ST_RT_CTRL, slXset) == 12 && offsetof(ST_RT_CTRL, slAccSet) == 16 &&
              offsetof(ST_RT_CTRL, slNset) == 20 && offsetof(ST_RT_CTRL, slNsetAdd) == 24 &&
              offsetof(ST_RT_CTRL, swTorqSet) == 28 && offsetof(ST_RT_CTRL, swTorqAdd) == 30);

// Whole-block form of ST_SPI_SC1_CTRL; each field lies 4 bytes further on than in the payload
// record.
struct ST_SC1_CTRL {
  UNS32 ulBlkCtrl;
  UNS32 ulXsetSIWL;
  UNS32 ulDivider;
  SGN32 slMultiplier;
  UNS16 uwPWMSync;
  UNS16 uwReserve[7];
};
static_assert(sizeof(ST_SC1_CTRL) == 32 && offsetof(ST_SC1_CTRL, ulXsetSIWL) == 4 &&
              offsetof(ST_SC1_CTRL, ulDivider) == 8 && offsetof(ST_SC1_CTRL, slMultiplier) == 12 &&
              offsetof(ST_SC1_CTRL, uwPWMSync) == 16 && offsetof(ST_SC1_CTRL, uwReserve) == 18);

struct ST_SC2_CTRL {
  UNS32 ulBlkCtrl;
  SGN32 slNlimPos;
  SGN32 slNlimNeg;
  SGN16 swTorqLimPos;
  SGN16 swTorqLimNeg;
  UNS16 uwKv;
  UNS16 uwKp;
  UNS16 uwTn;
  UNS16 uwTd;
  UNS16 uwReserve[4];
};
static_assert(sizeof(ST_SC2_CTRL) == 32 && offsetof(ST_SC2_CTRL, slNlimPos) == 4 &&
              offsetof(ST_SC2_CTRL, swTorqLimPos) == 12 && offsetof(ST_SC2_CTRL, uwKv) == 16 &&
              offsetof(ST_SC2_CTRL, uwTd) == 22 && offsetof(ST_SC2_CTRL, uwReserve) == 24);

// Command block, both directions.
struct ST_CMD_BLOCK {
  // Word 0. Here the header is split into two half-words, so block number and check word can be
  // read without masking, unlike ulBlkCtrl in the other views.
  UNS16 uwBlkCtrl1;
  UNS16 uwBlkCtrl2;
  UNS16 uwCmd;
  UNS16 uwPara;
  UN_PARA unPara;
};
static_assert(sizeof(ST_CMD_BLOCK) == 32 && offsetof(ST_CMD_BLOCK, uwCmd) == 4 && offsetof(ST_CMD_BLOCK, uwPara) == 6 &&
              offsetof(ST_CMD_BLOCK, unPara) == 8);
// Both names denote one type, so the compiler does not notice a control block passed where a
// status block is meant. Direction decides how CMD_JOB in uwCmd is to be read.
typedef ST_CMD_BLOCK ST_CMD_CTRL;
typedef ST_CMD_BLOCK ST_CMD_STAT;

struct ST_RT_STAT {
  // The slave sends 0 as check word, so in a status block the upper half is 0 and this word equals
  // word 0.
  UNS32 ulBlkCtrl;
  UNS32 ulState;
  UNS16 uwRealTimeBits;
  SGN16 swTorqAct;
  SGN32 slXact;
  SGN32 slXact2pi;
  SGN32 slNact;
  UNS32 ulUsrSwq1;
  UNS32 ulUsrSwq2;
};
static_assert(sizeof(ST_RT_STAT) == 32 && offsetof(ST_RT_STAT, ulState) == 4 &&
              offsetof(ST_RT_STAT, uwRealTimeBits) == 8 && offsetof(ST_RT_STAT, swTorqAct) == 10 &&
              offsetof(ST_RT_STAT, slXact) == 12 && offsetof(ST_RT_STAT, slXact2pi) == 16 &&
              offsetof(ST_RT_STAT, slNact) == 20 && offsetof(ST_RT_STAT, ulUsrSwq1) == 24 &&
              offsetof(ST_RT_STAT, ulUsrSwq2) == 28);

struct ST_SC1_STAT {
  UNS32 ulBlkCtrl;
  UNS16 uwDcVoltage;
  UNS16 uwKonfig0;
  UNS32 ulKonfig0;
  UNS32 ulKonfig1;
  UNS32 ulKonfig2;
  UNS32 ulKonfig3;
  UNS32 ulOszi1;
  UNS32 ulOszi2;
};
static_assert(sizeof(ST_SC1_STAT) == 32 && offsetof(ST_SC1_STAT, uwDcVoltage) == 4 &&
              offsetof(ST_SC1_STAT, uwKonfig0) == 6 && offsetof(ST_SC1_STAT, ulKonfig0) == 8 &&
              offsetof(ST_SC1_STAT, ulKonfig3) == 20 && offsetof(ST_SC1_STAT, ulOszi1) == 24 &&
              offsetof(ST_SC1_STAT, ulOszi2) == 28);

struct ST_SC2_STAT {
  UNS32 ulBlkCtrl;
  UNS32 ulOszi3;
  UNS32 ulOszi4;
  UNS32 ulOszi5;
  UNS32 ulOszi6;
  UNS32 ulOszi7;
  UNS32 ulOszi8;
  UNS16 uwXactH;
  UNS16 uwReserve;
};
static_assert(sizeof(ST_SC2_STAT) == 32 && offsetof(ST_SC2_STAT, ulOszi3) == 4 &&
              offsetof(ST_SC2_STAT, ulOszi8) == 24 && offsetof(ST_SC2_STAT, uwXactH) == 28 &&
              offsetof(ST_SC2_STAT, uwReserve) == 30);

// ---- command bits of RT.ulControl ----

constexpr UNS32 CMD_PROBE_POS = 0x00000001;
// Many command bits have their status counterpart at the same position, as here with Q_PROBE_NEG,
// but not all: 0x1000 is CMD_SYS_RESET in one direction and Q_ERROR in the other.
constexpr UNS32 CMD_PROBE_NEG = 0x00000002;
constexpr UNS32 CMD_PULSE_POS = 0x00000004;
constexpr UNS32 CMD_PULSE_NEG = 0x00000008;
constexpr UNS32 CMD_CLR_LRDIFF = 0x00000010;
constexpr UNS32 CMD_CLR_LRDIFF_COND = 0x00000020;
constexpr UNS32 CMD_IWQ_CAL_MULTI = 0x00000040;
constexpr UNS32 CMD_NOCKEN = 0x00000080;
constexpr UNS32 CMD_IWQ_CAL = 0x00000100;
constexpr UNS32 CMD_TOGGLE = 0x00000200;
// Not the position of Q_SWG, which is 0x00800000; in the status word this bit is Q_WARN.
constexpr UNS32 CMD_SWG = 0x00000400;
constexpr UNS32 CMD_RF = 0x00000800;
// A second name for the same bit, so CMD_UE and CMD_RF cannot be set or cleared independently.
constexpr UNS32 CMD_UE = CMD_RF;
constexpr UNS32 CMD_SYS_RESET = 0x00001000;
constexpr UNS32 CMD_SYS_START = 0x00002000;
constexpr UNS32 CMD_CLR_ERR = 0x00004000;
constexpr UNS32 CMD_BRAKE_QUIT = 0x00008000;
constexpr UNS32 CMD_STOP_POS = 0x00010000;
constexpr UNS32 CMD_STOP_NEG = 0x00020000;
constexpr UNS32 CMD_BTE = 0x00040000;
constexpr UNS32 CMD_BTM = 0x00080000;
constexpr UNS32 CMD_BTW = 0x00100000;
constexpr UNS32 CMD_EF = 0x00200000;
constexpr UNS32 CMD_SETPOINT = 0x00400000;
// Bit 23 is the highest command bit named here; in the status word the same position is Q_SWG.
constexpr UNS32 CMD_BRAKE_MANMODE = 0x00800000;

// ---- status bits of RT.ulState ----

constexpr UNS32 Q_PROBE_POS = 0x00000001;
constexpr UNS32 Q_PROBE_NEG = 0x00000002;
// Shares bit 1 with Q_PROBE_NEG, so the word alone does not tell which of the two is meant; the
// reader has to know it from the context.
constexpr UNS32 Q_ARS = Q_PROBE_NEG;
constexpr UNS32 Q_PULSE_POS = 0x00000004;
constexpr UNS32 Q_PULSE_NEG = 0x00000008;
// Keeps the position occupied. The command at this bit, CMD_CLR_LRDIFF, has no status bit of its
// own here.
constexpr UNS32 Q_RESERVE_0010 = 0x00000010;
constexpr UNS32 Q_BRAKE_ERR = 0x00000020;
constexpr UNS32 Q_IWQ_CAL_MULTI = 0x00000040;
constexpr UNS32 Q_RESERVE_0080 = 0x00000080;
constexpr UNS32 Q_IWQ_CAL = 0x00000100;
constexpr UNS32 Q_CMD_REQ = 0x00000200;
constexpr UNS32 Q_WARN = 0x00000400;
constexpr UNS32 Q_RF = 0x00000800;
constexpr UNS32 Q_UE = Q_RF;
constexpr UNS32 Q_ERROR = 0x00001000;
constexpr UNS32 Q_SYS_START = 0x00002000;
constexpr UNS32 Q_CLR_ERR = 0x00004000;
constexpr UNS32 Q_BRAKE = 0x00008000;
constexpr UNS32 Q_STOP_POS = 0x00010000;
constexpr UNS32 Q_STOP_NEG = 0x00020000;
constexpr UNS32 Q_EFL = 0x00040000;
constexpr UNS32 Q_EFH = 0x00080000;
constexpr UNS32 Q_RF_START = 0x00100000;
constexpr UNS32 Q_EF = 0x00200000;
constexpr UNS32 Q_SWK = 0x00400000;
constexpr UNS32 Q_SWG = 0x00800000;
constexpr UNS32 Q_PWM_INACT = 0x01000000;
constexpr UNS32 Q_ENC_ERR = 0x02000000;
constexpr UNS32 Q_TL_RFINACT = 0x04000000;
constexpr UNS32 Q_DYNBR_ACT = 0x08000000;
constexpr UNS32 Q_BRAKE_STATE = 0x10000000;
// The number in the name is not the position in this word: BIT6, BIT7 and BIT8 are bits 29, 30 and
// 31.
constexpr UNS32 Q_KOL_BIT6 = 0x20000000;
constexpr UNS32 Q_KOL_BIT7 = 0x40000000;
// The top bit, so the status word has to stay in UNS32: held as SGN32 it would turn negative, and
// a right shift would copy the bit downward.
constexpr UNS32 Q_KOL_BIT8 = 0x80000000;

// ---- safety bits in ED.ulData[0] ----

constexpr UNS32 CMD_SAFE_SYS_RESET = 0x01;
// Positions match the Q_SAFE_ bits for 0x02, 0x04, 0x08 and 0x40, but 0x01 is a reset command in
// one direction and Q_SAFE_SPI_START in the other.
constexpr UNS32 CMD_SAFE_SYS_START = 0x02;
constexpr UNS32 CMD_SAFE_CLR_ERR = 0x04;
constexpr UNS32 CMD_SAFE_SET_PARA = 0x08;
constexpr UNS32 CMD_SAFE_SS1_RF = 0x40;
constexpr UNS32 CMD_SAFE_QRF = 0x100;

constexpr UNS32 Q_SAFE_SPI_START = 0x01;
constexpr UNS32 Q_SAFE_SYS_START = 0x02;
constexpr UNS32 Q_SAFE_CLR_ERR = 0x04;
constexpr UNS32 Q_SAFE_QUIT_PARA = 0x08;
constexpr UNS32 Q_SAFE_WARN = 0x10;
constexpr UNS32 Q_SAFE_ERROR = 0x20;
constexpr UNS32 Q_SAFE_SS1_RF = 0x40;
constexpr UNS32 Q_SAFE_CMD_REQ = 0x80;

// ---- check word ----

// Plain 16-bit sum of word 0 and the 14 payload half-words, carries dropped.
inline UNS16 SpiCheckWord(const ST_SPI_CTRL_BLOCK& stBlock) {
  // Fifteen half-words add up to at most 15 * 65535 = 983025, so the 32-bit sum cannot overflow
  // and the cast alone drops the carries. Word 0 = 0x2A01 with payload words 0xFFFF and 0x0002
  // gives 0x12A02, stored as 0x2A02.
  UNS32 ulSum = stBlock.uwControl.uwControl;
  // Sums the half-words as they lie in memory, so it belongs before any byte swap for the wire.
  // uwCRC is left out, so its old content does not matter.
  for (UNS16 uwWord : stBlock.unCtrl.uwData) ulSum += uwWord;
  return static_cast<UNS16>(ulSum);
}
