// Encoder memory: the RAM images of the motor and user data blocks that
// sysfw reads and writes as the list parameters P-0-0073 and P-0-0074.
#pragma once
#include "common/SpiLink.h"
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

constexpr UNS16 ENC_MEM_LIST_WORDS = 70;
// List header of two words (current and maximum length in bytes), then the block words.
extern UNS16 uwMotorList[ENC_MEM_LIST_WORDS];
extern UNS16 uwUserList[ENC_MEM_LIST_WORDS];

// Addresses of the data blocks in the encoder memory (set by the encoder configuration).
void InitMdbDataAdr();
void ClearMotorList();
void ClearUserList();
UNS16* ReadMotorList();
UNS16* ReadUserList();
// The end of a list write of P-0-0073 / P-0-0074 (the command block that
// carries index 0xFFFF): 0 done, 1 busy, 2 failed.
UNS16 WriteMotorList(const UN_PARA& unBlock);
UNS16 WriteUserList(const UN_PARA& unBlock);

// Key words of the data blocks.
constexpr UNS16 MDB_SCHLUESSEL_2_00 = 0xA105, MDB_SCHLUESSEL_2_01 = 0xA106, ADB_SCHLUESSEL_2_00 = 0x5105;
constexpr UNS16 AWG_ERR_KEY1 = 10, AWG_ERR_KEY2 = 13;
// 0 valid, else the key's error: key 1 (uw_typ != 0) or key 2 (uw_typ 0).
UNS16 CheckKeyGDB(UNS16 uw_key, UNS16 uw_typ);
// The input record the encoder-memory charts work on.
extern EncBaseData_t* pEncBaseData;
// Three zero words: the position and analogue corrections a motor block write clears.
extern UNS16 uwPosOffsets[3];
void SetEncBaseData(EncBaseData_t* pEncBase);

// The motor-data dictionary's IDs in block order; the ID list of the motor
// block (header of two words, then the IDs) as its key sizes it.
constexpr UNS16 MDB_ID_DIC_SIZE = 37;
extern const UNS16 uwMdbIdDic[MDB_ID_DIC_SIZE];
extern UNS16 uwId32841[2 + MDB_ID_DIC_SIZE + 2];
extern UNS16 uwId32842[2];
extern UNS16 uwMdbIdListSize;
// The ID list's length from the block's key (uwTyp 0 motor, 1 user).
void SetParamListSize(UNS16 uwTyp, UNS16 uwKey);
// A word of the ID list (index 0 and 1 the header).
UNS16 ReadParamList(UNS16 uwTyp, UNS16 uwIndex);
// Size (words) and start of block 0 (motor) or 1 (user) on an encoder of
// kind uwDev with uwEpromSize words of memory.
void GetDbInfo(UNS16 uwTyp, UNS16 uwDev, UNS16 uwEpromSize, UNS16* puwSize, UNS32* pulAdr);
void ReadEncMemoryInfo(UNS16 uwTyp, UNS16* puwSize, UNS32* pulAdr);
// Block read of the charts' encoder (EncoderMonitor job 6): 1 busy, 0 done,
// 2 error with its code in uwEncMemReadErr.
UNS16 ReadEncMemory(UNS16 uwSize, UNS32 ulAdr, UNS16* puwData);
extern UNS16 uwEncMemReadErr;
// 16-bit sum of uwSize words (0 for none).
UNS16 CalcChecksum(const UNS16* puwData, UNS16 uwSize);

}  // namespace ctlfw
