// Encoder type label: reads the electronic type label of a Hiperface encoder
// without a drive data block from its data fields and builds from it a motor
// and a user data block in the images of the encoder memory, with valid keys
// and checksums. Runs in the background loop, started by the initialisation
// dialogue; the transfers go through slot 3 of the Hiperface driver.
#pragma once
#include "Encoder/src/AbsGeber.h"
#include "common/types.h"

namespace ctlfw {

struct ENC_MEM_FIELD {
  UNS16 uwNum;
  UNS16 uwStatus;
  UNS16 uwSize;  // bytes
};

// The chart's exchange record with the Hiperface driver (jobs 20 free
// memory, 21 status of a field, 22 read a field).
struct ENC_MEM {
  UNS16 uwError;
  UNS16 uwFreeMem;
  UNS16 uwNum;  // data fields in the encoder
  ENC_MEM_FIELD stField[11];
  UNS16 uwJob;
  UNS08 ubDataIn[10];    // field number, offset, count
  UNS08 ubDataOut[120];  // three answer bytes, then the field data
  UNS16 uwStart;         // 0 idle, 1 start requested, 2 running, 3 ended with error
  ENC_KOMST* pKomst;
  void (*pfNextStep)();
};
extern ENC_MEM EncMem;

constexpr UNS16 ENC_MEM_NO_ERROR = 0, ENC_MEM_ERROR_NUM_DF = 1, ENC_MEM_ERROR_KOMST_1 = 2, ENC_MEM_ERROR_KOMST_2 = 3,
                ENC_MEM_ERROR_SIZE_DF1 = 4, ENC_MEM_ERROR_XOR_DF1 = 5, ENC_MEM_ERROR_SIZE_DF4 = 6;
// Size and CRC errors of fields 4 to 8 come in pairs from ENC_MEM_ERROR_SIZE_DF4.
constexpr UNS16 EncMemSizeError(UNS16 uwField) {
  return static_cast<UNS16>(ENC_MEM_ERROR_SIZE_DF4 + 2 * (uwField - 4));
}
constexpr UNS16 EncMemCrcError(UNS16 uwField) { return static_cast<UNS16>(EncMemSizeError(uwField) + 1); }
constexpr UNS16 ENC_MEM_JOB_FREE = 20, ENC_MEM_JOB_STATUS = 21, ENC_MEM_JOB_READ = 22;
constexpr UNS16 ENC_MEM_SLOT = 3;

// The label as read.
struct ENC_TYPE_LABLE {
  UNS08 ubName_D1[10], ubPartNum_D1[10];
  UNS32 ulSnr_D1;
  UNS16 uwImax_D1, uwI0_D1, uwIn_D1, uwUn_D1;
  UNS32 ulNn_D1;
  UNS16 uwPpz_D1;
  UNS08 ubName_D4[10], ubPartNum_D4[10];
  UNS32 ulSnr_D4;
  UNS16 uwMotorType_D4;
  UNS32 ulDoM_D4;
  UNS16 uwEncType, uwEncTurns, uwEncRes, uwEncPeriods;
  UNS16 uwImax_D6, uwI0_D6, uwIn_D6, uwUn_D6, uwNn_D6, uwPpz_D6, uwMn_D6, uwRtt, uwLdtt, uwLqtt;
  UNS16 uwTimax, uwTmax;
  UNS16 uwNmax, uwBrake, uwBrClose, uwBrOpen;
};
extern ENC_TYPE_LABLE stEncTypeLable;

// Background pass: true when it did anything (false: the wait for a start).
bool EncTypeLableDoStep();
// The images from a small (field 1 only) or a big (fields 1, 4-8) label.
void WriteLabelV1ToBuffer();
void WriteLabelV2ToBuffer();
// CRC-16 (polynomial 0x1021, start 0) over uwLength bytes taken as
// little-endian words, each entered most significant bit first.
UNS16 CalcCRC16(const UNS08* pData, UNS16 uwLength);
// 0 when field uwNr in EncMem.ubDataOut is intact (its last word the CRC of the rest).
UNS16 ChkCRC16(UNS16 uwNr);
// The decimal floating format of the motor data block: bit 15 sign (when
// boSigned and negative), bits 4-14 a mantissa of at most three digits,
// bits 0-3 the number of digits dropped.
UNS16 DWordToExp16Bit(SGN32 slValue, bool boSigned);

}  // namespace ctlfw
