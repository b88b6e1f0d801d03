#include "StateCharts/src/EncMemoryFct.h"

#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"

namespace ctlfw {

UNS16 uwMotorList[ENC_MEM_LIST_WORDS];
UNS16 uwUserList[ENC_MEM_LIST_WORDS];

// The images are RAM lists: a list write puts its words there, its end
// block writes the image's block into the encoder memory.
void InitMdbDataAdr() {}
void ClearMotorList() {
  uwMotorList[0] = 4;
  uwMotorList[1] = 4;
}
void ClearUserList() {
  uwUserList[0] = 4;
  uwUserList[1] = 4;
}
UNS16* ReadMotorList() { return uwMotorList; }
UNS16* ReadUserList() { return uwUserList; }
EncBaseData_t* pEncBaseData;
UNS16 uwPosOffsets[3];

namespace {

// Steps of a block write.
enum : UNS16 { WR_START = 0, WR_CORRECTIONS = 1, WR_BLOCK = 2 };
UNS16 uwWriteStep = WR_START;

// Block uwTyp (0 motor, 1 user) of the image puwList into the encoder
// memory: 1 busy, 0 done, 2 failed. The block is written whole at its size
// for this encoder; words the image does not carry are written 0. Before
// the motor block the position and analogue corrections are cleared.
UNS16 WriteBlock(UNS16 uwTyp, UNS16* puwList) {
  UNS16 uwSize = 0;
  UNS32 ulAdr = 0;
  ReadEncMemoryInfo(uwTyp, &uwSize, &ulAdr);
  auto fail = [] {
    uwWriteStep = WR_START;
    return UNS16(2);
  };
  if (uwWriteStep == WR_START) {
    const UNS16 uwWords = static_cast<UNS16>(puwList[0] / 2);
    if (uwSize == 0 || pEncBaseData == nullptr || uwWords < 5 || uwWords > ENC_MEM_LIST_WORDS) return fail();
    for (UNS16 i = uwWords; i < uwSize + 2 && i < ENC_MEM_LIST_WORDS; ++i) puwList[i] = 0;
    uwWriteStep = uwTyp == 0 ? WR_CORRECTIONS : WR_BLOCK;
  }
  if (uwWriteStep == WR_CORRECTIONS) {
    const UNS16 r = EncoderMonitor(pEncBaseData, AWG_WR_BLK, uwPosOffsets, GDB_POSKORR, 3);
    if (r == 2) return fail();
    if (r == 1) return 1;
    uwWriteStep = WR_BLOCK;
    return 1;
  }
  const UNS16 r = EncoderMonitor(pEncBaseData, AWG_WR_BLK, puwList + 2, ulAdr, uwSize);
  if (r == 2) return fail();
  if (r == 1) return 1;
  puwList[0] = puwList[1] = static_cast<UNS16>((uwSize + 2) * 2);
  uwWriteStep = WR_START;
  return 0;
}

}  // namespace

UNS16 WriteMotorList(const UN_PARA&) { return WriteBlock(0, uwMotorList); }
UNS16 WriteUserList(const UN_PARA&) { return WriteBlock(1, uwUserList); }

// Any key of the block's high byte is accepted (older block layouts).
UNS16 CheckKeyGDB(UNS16 uw_key, UNS16 uw_typ) {
  if (uw_typ != 0) return (uw_key >> 8) == (ADB_SCHLUESSEL_2_00 >> 8) ? 0 : AWG_ERR_KEY1;
  return (uw_key >> 8) == (MDB_SCHLUESSEL_2_01 >> 8) ? 0 : AWG_ERR_KEY2;
}

void SetEncBaseData(EncBaseData_t* pEncBase) { pEncBaseData = pEncBase; }

constexpr UNS16 uwMdbIdDic[MDB_ID_DIC_SIZE] = {34160, 34161, 34162, 100,   101,   102,   104,   109,   111,   32768,
                                               32769, 32770, 32771, 32772, 32774, 32775, 32776, 32953, 34045, 34046,
                                               34050, 34052, 34096, 34148, 34149, 34151, 34152, 34164, 34165, 34166,
                                               34167, 34168, 34153, 34177, 34178, 34179, 34180};
UNS16 uwId32841[2 + MDB_ID_DIC_SIZE + 2];
UNS16 uwId32842[2] = {4, 4};
UNS16 uwMdbIdListSize;

void SetParamListSize(UNS16 uwTyp, UNS16 uwKey) {
  if (uwTyp != 0) {
    uwId32842[0] = uwId32842[1] = 4;
    return;
  }
  UNS16 bytes = 4;
  if (uwKey == MDB_SCHLUESSEL_2_00)
    bytes = (MDB_ID_DIC_SIZE - 2) * 2;
  else if ((uwKey >> 8) == (MDB_SCHLUESSEL_2_01 >> 8))
    bytes = (MDB_ID_DIC_SIZE + 2) * 2;
  uwId32841[0] = uwId32841[1] = bytes;
  uwMdbIdListSize = bytes;
  for (UNS16 i = 0; i < MDB_ID_DIC_SIZE; ++i) uwId32841[2 + i] = uwMdbIdDic[i];
}

UNS16 ReadParamList(UNS16 uwTyp, UNS16 uwIndex) {
  if (uwTyp != 0) return uwIndex < 2 ? uwId32842[uwIndex] : UNS16(0);
  return uwIndex < sizeof uwId32841 / 2 ? uwId32841[uwIndex] : UNS16(0);
}

void GetDbInfo(UNS16 uwTyp, UNS16 uwDev, UNS16 uwEpromSize, UNS16* puwSize, UNS32* pulAdr) {
  // A Hiperface encoder of 128 bytes or less (its size in bytes) carries the short blocks.
  const bool boSmall = uwDev == AWG_TYP_HIPERFACE && uwEpromSize <= 128;
  if (uwDev != AWG_TYP_ENDAT && uwDev != AWG_TYP_HIPERFACE) {
    *puwSize = 0;
    *pulAdr = 0;
  } else if (uwTyp == 0) {
    *puwSize = boSmall ? 43 : 47;
    *pulAdr = GDB_KEY_2;
  } else {
    *puwSize = boSmall ? 16 : 64;
    *pulAdr = boSmall ? GDB_KEY_1a : GDB_KEY_1;
  }
}

void ReadEncMemoryInfo(UNS16 uwTyp, UNS16* puwSize, UNS32* pulAdr) {
  GetDbInfo(uwTyp, stEncoderMon.uwDev, pEncBaseData != nullptr ? pEncBaseData->uwEpromSize : UNS16(0), puwSize, pulAdr);
}

UNS16 uwEncMemReadErr;
UNS16 ReadEncMemory(UNS16 uwSize, UNS32 ulAdr, UNS16* puwData) {
  const UNS16 r = EncoderMonitor(pEncBaseData, AWG_RD_BLK, puwData, ulAdr, uwSize);
  if (r == 2) {
    // The slot keeps the driver's code after the failure; none: no slot or its time-out.
    const ENC_KOMST* k = GetEncoderKomst(stEncoderMon.uwDev, KOMST_MONITOR);
    uwEncMemReadErr = k == nullptr ? AWG_ERR_TYP : (k->ub_ercode != 0 ? k->ub_ercode : AWG_ERR_TOUTKOMST);
  }
  return r;
}

UNS16 CalcChecksum(const UNS16* puwData, UNS16 uwSize) {
  UNS16 s = 0;
  for (UNS16 i = 0; i < uwSize; ++i) s = static_cast<UNS16>(s + puwData[i]);
  return s;
}

}  // namespace ctlfw
