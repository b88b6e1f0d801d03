/*
 * Runs a chart that fetches the label field by field and turns it into the two memory images. A
 * start request takes the driver slot and asks for the number of fields; then each field goes
 * through a status transfer, a size check, a read and a check of its content before its values are
 * copied to stEncTypeLable. Transfer stores the job and the following state in EncMem, and SendCmd
 * polls the driver until that state may run. The images are built only after the last needed field
 * has passed, so a failed label leaves them as they were.
 */
#include "StateCharts/src/EncTypeLable.h"

#include <cstring>

#include "StateCharts/src/EncMemoryFct.h"

namespace ctlfw {

ENC_MEM EncMem;
ENC_TYPE_LABLE stEncTypeLable;

// The loop takes whole words, so an odd last byte is ignored. The bytes 01 00 form the word
// 0x0001: its fifteen leading zero bits leave the register at 0 and the last bit makes it 0x1021.
UNS16 CalcCRC16(const UNS08* pData, UNS16 uwLength) {
  UNS16 crc = 0;
  for (UNS16 i = 0; i + 1 < uwLength; i = static_cast<UNS16>(i + 2)) {
    const UNS16 w = static_cast<UNS16>(pData[i] | (pData[i + 1] << 8));
    for (int b = 15; b >= 0; --b) {
      const bool in = ((w >> b) & 1u) != 0;
      const bool top = (crc & 0x8000u) != 0;
      crc = static_cast<UNS16>(crc << 1);
      if (in != top) crc ^= 0x1021u;
    }
  }
  return crc;
}

namespace {

const UNS08* FieldData() { return EncMem.ubDataOut + 3; }
UNS16 Rd16(const UNS08* p, UNS16 o) { return static_cast<UNS16>(p[o] | (p[o + 1] << 8)); }

}  // namespace

UNS16 ChkCRC16(UNS16 uwNr) {
  const UNS16 n = uwNr < 11 ? EncMem.stField[uwNr].uwSize : 0;
  // Needs the size that StatusRead stored for the field. The lower limit keeps n - 2 from
  // wrapping, the upper one keeps the read inside the answer buffer; a field number above 10
  // counts as size 0 and fails here.
  if (n < 2 || n > sizeof EncMem.ubDataOut - 3) return 1;
  return CalcCRC16(FieldData(), static_cast<UNS16>(n - 2)) == Rd16(FieldData(), static_cast<UNS16>(n - 2)) ? 0 : 1;
}

UNS16 DWordToExp16Bit(SGN32 slValue, bool boSigned) {
  const bool boNeg = boSigned && slValue < 0;
  // Negated in 64 bits, because the magnitude of the most negative 32-bit value does not fit
  // SGN32.
  UNS32 v = boNeg ? static_cast<UNS32>(-static_cast<SGN64>(slValue)) : static_cast<UNS32>(slValue);
  UNS16 uwExp = 0;
  // Digits are cut off, not rounded: 12345 becomes 1234, then 123 with exponent 2, packed as
  // 0x7B2.
  while (v >= 1000) {
    v /= 10;
    ++uwExp;
  }
  return static_cast<UNS16>((boNeg ? 0x8000u : 0u) | (v << 4) | uwExp);
}

namespace {

// Rows of the label: the field, its size and its error codes.
struct LabelField {
  UNS16 uwNr, uwSize, uwSizeErr, uwCheckErr;
};
constexpr LabelField kField1 = {1, 112, ENC_MEM_ERROR_SIZE_DF1, ENC_MEM_ERROR_XOR_DF1};
constexpr LabelField kBigFields[] = {
    {4, 112, EncMemSizeError(4), EncMemCrcError(4)}, {5, 64, EncMemSizeError(5), EncMemCrcError(5)},
    {6, 80, EncMemSizeError(6), EncMemCrcError(6)},  {7, 96, EncMemSizeError(7), EncMemCrcError(7)},
    {8, 32, EncMemSizeError(8), EncMemCrcError(8)},
};
constexpr UNS16 LABEL_TIMEOUT = 70;  // 100 ms ticks

using State = void (*)();
void WaitForStart();
State pfState = WaitForStart;
const LabelField* pstField = nullptr;  // the field in work
UNS16 uwBigIdx = 0;

void Error(UNS16 uwCode) {
  // The code stays readable until the next start clears it; uwStart 3 holds the chart idle until
  // someone writes 1 again.
  EncMem.uwError = uwCode;
  if (pEncBaseData != nullptr) AntwInit(pEncBaseData);
  EncMem.uwStart = 3;
  pfState = WaitForStart;
}
void End() {
  if (pEncBaseData != nullptr) AntwInit(pEncBaseData);
  EncMem.uwStart = 0;
  pfState = WaitForStart;
}

// One transfer on the slot; then the state in pfNextStep.
void SendCmd() {
  const UNS16 r = Drv_komst(EncMem.pKomst, static_cast<UNS08>(EncMem.uwJob), LABEL_TIMEOUT);
  // Still busy: the state stays, and the next pass calls the driver again with the same job.
  if (r == 1) return;
  if (r != 0) return Error(ENC_MEM_ERROR_KOMST_2);
  pfState = EncMem.pfNextStep;
}
// Only prepares the transfer; the driver is first called on the next pass. ubDataIn must therefore
// be filled by then and left alone until pfNext runs.
void Transfer(UNS16 uwJob, void (*pfNext)()) {
  EncMem.uwJob = uwJob;
  EncMem.pKomst->puw_blkadr = &EncMem;
  EncMem.pfNextStep = pfNext;
  pfState = SendCmd;
}

// Characters below '0', such as blanks and zero bytes, are skipped and do not end the number: "12
// 34" gives 1234.
UNS32 Serial(const UNS08* p) {
  UNS32 v = 0;
  for (int i = 0; i < 10; ++i)
    if (p[i] >= '0') v = v * 10u + static_cast<UNS32>(p[i] - '0');
  return v;
}

void StoreField1() {
  const UNS08* d = FieldData();
  ENC_TYPE_LABLE& l = stEncTypeLable;
  // The ten characters are copied without a terminating zero, so the array must not be used as a C
  // string.
  std::memcpy(l.ubName_D1, d, 10);
  l.ulSnr_D1 = Serial(d + 20);
  std::memcpy(l.ubPartNum_D1, d + 40, 10);
  l.uwImax_D1 = Rd16(d, 60);
  l.uwI0_D1 = Rd16(d, 62);
  l.uwIn_D1 = Rd16(d, 64);
  // Two separate words are added here, not joined as low and high half; the sum is at most 131070.
  l.ulNn_D1 = static_cast<UNS32>(Rd16(d, 70)) + Rd16(d, 72);
  l.uwPpz_D1 = Rd16(d, 86);
  // A fixed value, not read from field 1.
  l.uwUn_D1 = 4000;
}

void StoreBigField(UNS16 uwNr) {
  const UNS08* d = FieldData();
  ENC_TYPE_LABLE& l = stEncTypeLable;
  switch (uwNr) {
    case 4:
      l.uwMotorType_D4 = Rd16(d, 10);
      std::memcpy(l.ubName_D4, d + 12, 10);
      l.ulSnr_D4 = Serial(d + 32);
      std::memcpy(l.ubPartNum_D4, d + 52, 10);
      // The lower half is a little-endian word (bytes 106 and 107), while byte 105 lands in bits
      // 16 to 23; WriteLabelV2ToBuffer takes it apart in the same way.
      l.ulDoM_D4 = (static_cast<UNS32>(d[104]) << 24) | (static_cast<UNS32>(d[105]) << 16) |
                   (static_cast<UNS32>(d[107]) << 8) | d[106];
      break;
    case 5:
      l.uwEncType = Rd16(d, 6);
      l.uwEncTurns = Rd16(d, 24);
      l.uwEncRes = Rd16(d, 26);
      l.uwEncPeriods = Rd16(d, 28);
      break;
    case 6:
      l.uwNn_D6 = Rd16(d, 6);
      l.uwUn_D6 = Rd16(d, 8);
      l.uwImax_D6 = Rd16(d, 10);
      l.uwIn_D6 = Rd16(d, 12);
      l.uwI0_D6 = Rd16(d, 14);
      l.uwPpz_D6 = Rd16(d, 18);
      l.uwMn_D6 = Rd16(d, 20);
      l.uwRtt = Rd16(d, 32);
      l.uwLqtt = Rd16(d, 34);
      l.uwLdtt = Rd16(d, 36);
      break;
    case 7:
      l.uwTimax = Rd16(d, 6);
      l.uwTmax = Rd16(d, 8);
      break;
    // Field 8, the one entry of kBigFields without a case of its own.
    default:
      l.uwNmax = Rd16(d, 6);
      l.uwBrake = Rd16(d, 16);
      l.uwBrClose = Rd16(d, 24);
      l.uwBrOpen = Rd16(d, 26);
      break;
  }
}

void ReadStatus(const LabelField& f);

// The next big field, or the images once all are read.
void NextBigField() {
  if (uwBigIdx < sizeof kBigFields / sizeof kBigFields[0]) return ReadStatus(kBigFields[uwBigIdx++]);
  WriteLabelV2ToBuffer();
  End();
}

void FieldRead() {
  const LabelField& f = *pstField;
  if (f.uwNr == 1) {
    UNS08 x = 0;
    // The last byte of field 1 is the XOR of the 111 bytes before it.
    for (UNS16 i = 0; i + 1 < f.uwSize; ++i) x ^= FieldData()[i];
    if (x != FieldData()[f.uwSize - 1]) return Error(f.uwCheckErr);
    StoreField1();
    // Exactly two fields mean the small label, more than ten the big one; 3 to 10 are refused
    // below.
    if (EncMem.uwNum == 2) {
      WriteLabelV1ToBuffer();
      return End();
    }
    if (EncMem.uwNum <= 10) return Error(ENC_MEM_ERROR_NUM_DF);
    uwBigIdx = 0;
    return NextBigField();
  }
  if (ChkCRC16(f.uwNr) != 0) return Error(f.uwCheckErr);
  StoreBigField(f.uwNr);
  NextBigField();
}

void StatusRead() {
  const LabelField& f = *pstField;
  ENC_MEM_FIELD& s = EncMem.stField[f.uwNr];
  s.uwNum = f.uwNr;
  s.uwStatus = EncMem.ubDataOut[1];
  // The low three status bits count 16-byte units less one: 6 gives 112 bytes, 3 gives 64.
  s.uwSize = static_cast<UNS16>(((s.uwStatus & 7u) + 1u) * 16u);
  // The store functions read at fixed offsets, so a field of another size must not get past this
  // point.
  if (s.uwSize != f.uwSize) return Error(f.uwSizeErr);
  EncMem.ubDataIn[0] = static_cast<UNS08>(f.uwNr);
  EncMem.ubDataIn[1] = 0;
  EncMem.ubDataIn[2] = static_cast<UNS08>(f.uwSize);
  Transfer(ENC_MEM_JOB_READ, FieldRead);
}

void ReadStatus(const LabelField& f) {
  pstField = &f;
  EncMem.ubDataIn[0] = static_cast<UNS08>(f.uwNr);
  Transfer(ENC_MEM_JOB_STATUS, StatusRead);
}

void MemInfoRead() {
  EncMem.uwFreeMem = EncMem.ubDataOut[0];
  EncMem.uwNum = EncMem.ubDataOut[1];
  // Too few fields for a label: the run ends without an error and the images stay unchanged.
  if (EncMem.uwNum < 2) return End();
  ReadStatus(kField1);
}

void WaitForStart() {
  if (EncMem.uwStart != 1) return;
  EncMem.uwStart = 2;
  EncMem.uwError = ENC_MEM_NO_ERROR;
  // Slot 3 of the Hiperface driver; none without the driver.
  EncMem.pKomst = EncoderDriverPresent(AWG_TYP_HIPERFACE) ? GetEncoderKomst(AWG_TYP_HIPERFACE, ENC_MEM_SLOT) : nullptr;
  if (EncMem.pKomst == nullptr) return Error(ENC_MEM_ERROR_KOMST_1);
  Transfer(ENC_MEM_JOB_FREE, MemInfoRead);
}

// ---- the images ----

constexpr UNS16 MOTOR_WORDS = 49, USER_WORDS = 66;
constexpr UNS16 ID_COMMUTATION_OFFSET = 34243;

// Words 5 and 6 are a list header of their own: 4 header bytes plus 10 characters. The first
// character of each pair goes into the low byte, so "AB" becomes 0x4241.
void PartNumber(const UNS08* p) {
  uwMotorList[5] = uwMotorList[6] = 14;
  for (int i = 0; i < 5; ++i) uwMotorList[7 + i] = static_cast<UNS16>(p[2 * i] | (p[2 * i + 1] << 8));
}
// Sine periods and encoder type by the part number's tenth character.
UNS16 PeriodsOf(UNS08 c) { return c == '1' || c == '2' ? 128 : c == '6' || c == '7' ? 16 : 0; }
UNS16 TypeOf(UNS08 c) { return c == '1' || c == '6' ? 7 : c == '2' || c == '7' ? 2 : 0; }
// Scaled by ten before packing: 55 becomes 550, stored as 0x2260.
UNS16 F10(UNS32 v) { return DWordToExp16Bit(static_cast<SGN32>(v * 10u), false); }
// 3000 becomes 30000000, stored as 300 with exponent 5 (0x12C5). Even 131070, the largest sum from
// field 1, stays within 32 bits.
UNS16 F10000(UNS32 v) { return DWordToExp16Bit(static_cast<SGN32>(v * 10000u), false); }

void FinishImages() {
  uwMotorList[0] = uwMotorList[1] = 2 * MOTOR_WORDS;
  uwMotorList[2] = MDB_SCHLUESSEL_2_01;
  uwMotorList[3] = 0;
  for (UNS16 j = 45; j <= 48; ++j) uwMotorList[j] = 100;
  // Must follow all writes to words 5 to 48, including those of the callers, since it sums these
  // 44 words just as the block read checks them.
  uwMotorList[4] = CalcChecksum(uwMotorList + 5, MOTOR_WORDS - 5);
  stGDB.uwSchlussel2 = MDB_SCHLUESSEL_2_01;
  stGDB.uwID_32844Low = 0;
  stGDB.uwID_32844High = uwMotorList[4];
  for (UNS16 j = 0; j < USER_WORDS; ++j) uwUserList[j] = 0;
  uwUserList[0] = uwUserList[1] = 2 * USER_WORDS;
  uwUserList[2] = ADB_SCHLUESSEL_2_00;
  uwUserList[5] = ID_COMMUTATION_OFFSET;
  uwUserList[6] = 0xF555;
  // Nine words are enough because the rest of the image is zero: 34243 + 0xF555 gives 0x7B18 in 16
  // bits.
  uwUserList[4] = CalcChecksum(uwUserList + 5, 9);
  stGDB.uwSchlussel1 = ADB_SCHLUESSEL_2_00;
  stGDB.uwID_32845Low = 0;
  stGDB.uwID_32845High = uwUserList[4];
}

// Clears the whole motor image, so it has to run before any other word is set.
void CommonWords() {
  for (UNS16 j = 0; j < MOTOR_WORDS; ++j) uwMotorList[j] = 0;
  uwMotorList[15] = 200;
  uwMotorList[16] = 100;
  uwMotorList[18] = 400;
  uwMotorList[26] = 100;
}

}  // namespace

void WriteLabelV1ToBuffer() {
  const ENC_TYPE_LABLE& l = stEncTypeLable;
  CommonWords();
  PartNumber(l.ubPartNum_D1);
  uwMotorList[13] = static_cast<UNS16>(l.ulSnr_D1);
  uwMotorList[14] = static_cast<UNS16>(l.ulSnr_D1 >> 16);
  uwMotorList[19] = F10(l.uwImax_D1);
  uwMotorList[20] = F10(l.uwIn_D1);
  uwMotorList[21] = l.uwUn_D1;
  uwMotorList[25] = F10000(l.ulNn_D1);
  uwMotorList[27] = static_cast<UNS16>(2 * l.uwPpz_D1);
  const UNS08 c9 = l.ubPartNum_D1[9];
  uwMotorList[28] = PeriodsOf(c9);
  uwMotorList[29] = static_cast<UNS16>(TypeOf(c9) + (l.ubPartNum_D1[0] == 'S' ? 0x10 : 0));
  uwMotorList[34] = F10(l.uwI0_D1);
  uwMotorList[43] = 10;
  // Field 1 has no counterpart to uwNmax, so word 44 repeats the value of word 25.
  uwMotorList[44] = F10000(l.ulNn_D1);
  FinishImages();
}

void WriteLabelV2ToBuffer() {
  const ENC_TYPE_LABLE& l = stEncTypeLable;
  CommonWords();
  PartNumber(l.ubPartNum_D4);
  // With 3 in bits 16 to 23 and 2015 in the lower half this gives 3 + 15 * 100 = 1503.
  uwMotorList[12] = static_cast<UNS16>(((l.ulDoM_D4 >> 16) & 0xFFu) + (l.ulDoM_D4 & 0xFFFFu) % 100u * 100u);
  uwMotorList[13] = static_cast<UNS16>(l.ulSnr_D4);
  uwMotorList[14] = static_cast<UNS16>(l.ulSnr_D4 >> 16);
  uwMotorList[19] = F10(l.uwImax_D6);
  uwMotorList[20] = F10(l.uwIn_D6);
  uwMotorList[21] = l.uwUn_D6;
  uwMotorList[24] = static_cast<UNS16>(l.uwMn_D6 / 10);
  uwMotorList[25] = F10000(l.uwNn_D6);
  uwMotorList[27] = static_cast<UNS16>(2 * l.uwPpz_D6);
  const UNS08 c9 = l.ubPartNum_D4[9];
  // The part number takes precedence; the count from field 5 serves only when the tenth character
  // is not a known one.
  uwMotorList[28] = PeriodsOf(c9) != 0 ? PeriodsOf(c9) : l.uwEncPeriods;
  UNS16 uwTyp = TypeOf(c9);
  if (uwTyp == 0 && l.uwEncType == 1) uwTyp = l.uwEncTurns == 1 ? 7 : 2;
  // Added after the fallback above, which must still see 0 for an unknown type.
  if (l.uwMotorType_D4 == 1 || l.uwMotorType_D4 == 2) uwTyp = static_cast<UNS16>(uwTyp + 16);
  uwMotorList[29] = uwTyp;
  uwMotorList[34] = F10(l.uwI0_D6);
  uwMotorList[39] = l.uwRtt;
  uwMotorList[40] = l.uwBrake != 0 ? l.uwMn_D6 : UNS16(0);
  uwMotorList[41] = l.uwTmax != 0 ? static_cast<UNS16>((l.uwTmax * 100u) | 0x21u) : UNS16(0);
  uwMotorList[43] = static_cast<UNS16>(l.uwTimax / 100);
  uwMotorList[44] = F10000(l.uwNmax);
  FinishImages();
}

// Runs at most one state per call, so a label takes many passes and the background loop is not
// held up by a transfer that is still busy.
bool EncTypeLableDoStep() {
  if (pfState == WaitForStart && EncMem.uwStart != 1) return false;
  pfState();
  return true;
}

}  // namespace ctlfw
