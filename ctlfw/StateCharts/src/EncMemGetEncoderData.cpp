/*
 * Works through the motor block and then the user block, one state per call: size and address, key
 * word, key check, whole block, checksum. The states share the uwDb variables and pList, which the
 * user block overwrites, so the blocks must run one after the other. A bad key or checksum goes
 * into the block's own error variable and the chart carries on. A line error leads to the failed
 * end, so after one in the motor block the user block is not read.
 */
#include "StateCharts/src/EncMemGetEncoderData.h"

#include "StateCharts/src/EncCmdInterface.h"
#include "StateCharts/src/EncMemoryFct.h"

namespace ctlfw {

UNS16 uwKeyM, uwKeyU, uwErrorM, uwErrorU, uwError, uwEncMemError;
UNS32 ulChecksumM, ulChecksumU;
UNS16 uwDbSize, uwDbKey;
UNS32 ulDbAdr, ulDbChecksum;
UNS16* pList;

namespace {

constexpr UNS16 ERR_CHK_USER = 11, ERR_NO_MOTOR_KEY = 13, ERR_CHK_MOTOR = 14;
constexpr UNS16 BLOCK_HEAD = 3;  // key, identifier word, checksum

using State = void (*)(UNS16*);
void WaitForCmd(UNS16* c);
State pfState = WaitForCmd;

// 4 bytes are the two header words alone, so the list counts as having no block words.
void EmptyImage(UNS16* img) { img[0] = img[1] = 4; }

void CmdEnd(UNS16* c) {
  uwEncMemError = 0;
  *c = ENC_MEM_CMD_DONE;
  pfState = WaitForCmd;
}
void CmdErr(UNS16* c) {
  uwEncMemError = uwError;
  *c = ENC_MEM_CMD_ERR;
  pfState = WaitForCmd;
}

// A block read: true when done; a line error stores the code and fails the command.
bool Read(UNS16 uwSize, UNS32 ulAdr, UNS16* puwData, UNS16& uwBlockErr) {
  const UNS16 r = ReadEncMemory(uwSize, ulAdr, puwData);
  if (r == 2) {
    uwBlockErr = uwError = uwEncMemReadErr;
    pfState = CmdErr;
  }
  // Busy (1) also gives false but leaves pfState alone, so the same state repeats the same read on
  // the next call.
  return r == 0;
}

// The image's words after the header and the block's checksum: true when they agree.
bool ChecksumOk(const UNS16* img) {
  const UNS16* blk = img + 2;
  // Key, identifier word and checksum stay out of the sum: a block of 47 words sums its last 44.
  ulDbChecksum = CalcChecksum(blk + BLOCK_HEAD, static_cast<UNS16>(uwDbSize - BLOCK_HEAD));
  return ulDbChecksum == blk[2];
}

void ChecksumUserData(UNS16*) {
  if (ChecksumOk(pList)) {
    pList[0] = pList[1] = static_cast<UNS16>((uwDbSize + 2) * 2);
    ulChecksumU = ulDbChecksum;
  } else {
    EmptyImage(pList);
    uwErrorU = ERR_CHK_USER;
  }
  pfState = CmdEnd;
}
void ReadUserData(UNS16*) {
  if (Read(uwDbSize, ulDbAdr, pList + 2, uwErrorU)) pfState = ChecksumUserData;
}
void CheckKeyUserData(UNS16*) {
  const UNS16 e = CheckKeyGDB(uwDbKey, 1);
  if (e != 0) {
    uwErrorU = e;
    pfState = CmdEnd;
    return;
  }
  uwKeyU = uwDbKey;
  pfState = ReadUserData;
}
void ReadKeyUserData(UNS16*) {
  if (Read(1, ulDbAdr, &uwDbKey, uwErrorU)) pfState = CheckKeyUserData;
}
void ReadMemoryInfoUserData(UNS16*) {
  ReadEncMemoryInfo(1, &uwDbSize, &ulDbAdr);
  SetParamListSize(1, 0);
  pList = ReadUserList();
  EmptyImage(pList);
  pfState = ReadKeyUserData;
}

void ChecksumMotorData(UNS16*) {
  if (ChecksumOk(pList)) {
    pList[0] = pList[1] = static_cast<UNS16>((uwDbSize + 2) * 2);
    ulChecksumM = ulDbChecksum;
  } else {
    EmptyImage(pList);
    uwErrorM = ERR_CHK_MOTOR;
  }
  pfState = ReadMemoryInfoUserData;
}
void ReadMotorData(UNS16*) {
  if (Read(uwDbSize, ulDbAdr, pList + 2, uwErrorM)) pfState = ChecksumMotorData;
}
void CheckKeyMotorData(UNS16*) {
  SetParamListSize(0, uwDbKey);
  // An unknown key leaves the ID list at its 4 header bytes; accepted keys give 70 or 78.
  if (uwMdbIdListSize < 5) {
    uwErrorM = ERR_NO_MOTOR_KEY;
    pfState = ReadMemoryInfoUserData;
    return;
  }
  uwKeyM = uwDbKey;
  pfState = ReadMotorData;
}
void ReadKeyMotorData(UNS16*) {
  if (Read(1, ulDbAdr, &uwDbKey, uwErrorM)) pfState = CheckKeyMotorData;
}
void ReadMemoryInfoMotorData(UNS16*) {
  ReadEncMemoryInfo(0, &uwDbSize, &ulDbAdr);
  uwKeyM = uwKeyU = 0;
  ulChecksumM = ulChecksumU = 0;
  uwErrorM = uwErrorU = uwError = 0;
  pList = ReadMotorList();
  EmptyImage(pList);
  pfState = ReadKeyMotorData;
}

void WaitForCmd(UNS16* c) {
  if (*c == ENC_CMD_GET_DATA) pfState = ReadMemoryInfoMotorData;
}

}  // namespace

void EncMemGetEncoderDataDoStep(UNS16* puwMemCmd) {
  // Set before the state runs, so that an end state can still replace it with done or failed.
  if (pfState != WaitForCmd) *puwMemCmd = ENC_MEM_CMD_RUN;
  pfState(puwMemCmd);
  // The starting step leaves 22 in the word; it becomes running here.
  if (pfState != WaitForCmd && *puwMemCmd == ENC_CMD_GET_DATA) *puwMemCmd = ENC_MEM_CMD_RUN;
}

void EncMemGetEncoderDataReset() { pfState = WaitForCmd; }

}  // namespace ctlfw
