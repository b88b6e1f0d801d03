// The test generator's signals: the preparation the background pass runs
// before a start (level times in cycles, trapezoid steps, the sine and
// sum-of-sines tables) and the generators the 250 µs slot runs. Every
// multiplication and interpolation happens in the preparation; a generator
// only reads a table or adds a step.
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TestGen.h"

namespace sysfw {

// The preparation turns the configuration in stTg into cycle counts, steps or a table and ends by
// pointing pfTestGen at the matching generator. Each generator call moves the signal on by one
// cycle: ubTgState holds its step, step 0 waits for the drive enable, and the value, offset
// included, goes out through iTgMoveResult. When the wanted periods are done, Finish marks the run
// done and leaves a stop command for the background pass. The sine and the sum of sines share this
// one table, so preparing one overwrites the other.
SGN32 AllocBlk[TG_TABLE];

// 32767·sin(2πi/128); entries 128..161 repeat 0..33 so that j + 1 always exists.
const SGN16 SINTAB[162] = {
    0,      1608,   3212,   4808,   6393,   7962,   9512,   11039,  12539,  14010,  15446,  16846,  18204,  19519,
    20787,  22005,  23170,  24279,  25329,  26319,  27245,  28105,  28898,  29621,  30273,  30852,  31356,  31785,
    32137,  32412,  32609,  32728,  32767,  32728,  32609,  32412,  32137,  31785,  31356,  30852,  30273,  29621,
    28898,  28105,  27245,  26319,  25329,  24279,  23170,  22005,  20787,  19519,  18204,  16846,  15446,  14010,
    12539,  11039,  9512,   7962,   6393,   4808,   3212,   1608,   0,      -1608,  -3212,  -4808,  -6393,  -7962,
    -9512,  -11039, -12539, -14010, -15446, -16846, -18204, -19519, -20787, -22005, -23170, -24279, -25329, -26319,
    -27245, -28105, -28898, -29621, -30273, -30852, -31356, -31785, -32137, -32412, -32609, -32728, -32767, -32728,
    -32609, -32412, -32137, -31785, -31356, -30852, -30273, -29621, -28898, -28105, -27245, -26319, -25329, -24279,
    -23170, -22005, -20787, -19519, -18204, -16846, -15446, -14010, -12539, -11039, -9512,  -7962,  -6393,  -4808,
    -3212,  -1608,  0,      1608,   3212,   4808,   6393,   7962,   9512,   11039,  12539,  14010,  15446,  16846,
    18204,  19519,  20787,  22005,  23170,  24279,  25329,  26319,  27245,  28105,  28898,  29621,  30273,  30852,
    31356,  31785,  32137,  32412,  32609,  32728,  32767,  32728};

namespace {

// One turn is 600 · 2^22 and 0.1 Hz takes 40000 cycles of 250 µs, which gives 62914.56, rounded
// up.
constexpr UNS32 STEP_SINE = 62915;       // phase step per 0.1 Hz, 600 entries of 2^22
// Here a turn is 2^32, and 2^32 / 40000 gives 107374.
constexpr UNS32 STEP_SINE_SUM = 107374;  // phase step per 0.1 Hz, a full 32-bit turn
constexpr UNS32 SUM_PER_PASS = 6;        // frequencies added per background pass

// 0.1 ms to 250 µs cycles.
UNS32 Cycles(UNS32 ulTenthMs) { return static_cast<UNS32>(static_cast<SGN32>(ulTenthMs) * 10 / 25); }

// Trapezoid step for a rise or fall time; a time below one cycle counts as one.
SGN32 Step(UNS32 ulTime, UNS32 ulDiff) {
  // Without a time the whole difference is covered in one cycle.
  if (ulTime == 0) return static_cast<SGN32>(ulDiff);
  UNS32 ulCycles = Cycles(ulTime);
  if (ulCycles == 0) ulCycles = 1;
  // A difference of 1000 over 10 ms (100, so 40 cycles) gives 25 per cycle. The remainder is
  // dropped and the generator clamps at the level; a difference of 30 would give 0, which
  // iTgPrepareRect rejects.
  return static_cast<SGN32>(ulDiff / ulCycles);
}

// A halt stops the generator even though the run bit is still set.
bool Running() { return (stTg.uwStatus & (TG_ST_RUN | TG_ST_HALT)) == TG_ST_RUN; }

// Ends the run at the offset, which is 0 except for a position. The run bit is cleared here, so
// the stop command goes straight to its second part.
void Finish() {
  stTg.uwStatus = static_cast<UNS16>((stTg.uwStatus & ~TG_ST_RUN) | TG_ST_DONE);
  stTg.slTgResult = stTg.slOffset;
  stTg.ubTgState = 0;
  stTg.ubCommand = TG_CMD_STOP;
  iTgMoveResult();
}

// Step 0 of the level signals: the offset until the drive enable is seen.
void WaitEnable() {
  stTg.slTgResult = stTg.slOffset;
  if (stTg.bQRF1) stTg.ubTgState = 1;
  iTgMoveResult();
}

// Added as unsigned, so an overflow wraps round instead of being undefined.
SGN32 Add(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }

}  // namespace

// ---- preparation ----

SGN16 iTgPrepareRect() {
  stTg.ulThCalc = Cycles(stTg.ulTh);
  stTg.ulTlCalc = Cycles(stTg.ulTl);
  // With both edge times 0 the levels simply jump; if one is given, the trapezoid runs and the
  // other edge takes a single step.
  if (stTg.ulTr == 0 && stTg.ulTf == 0) {
    stTg.pfTestGen = iTgRectangle;
    return TG_PREP_DONE;
  }
  stTg.pfTestGen = iTgTrapez;
  // iTgInit has made sure that slAmplH is not below slAmplL, so the unsigned difference is right
  // even where a signed one would overflow.
  const UNS32 ulDiff = static_cast<UNS32>(stTg.slAmplH) - static_cast<UNS32>(stTg.slAmplL);
  stTg.slRiseFactor = Step(stTg.ulTr, ulDiff);
  stTg.slFallFactor = Step(stTg.ulTf, ulDiff);
  // With a step of 0 the signal would never reach its level; equal levels end up here too.
  if (stTg.slRiseFactor == 0 || stTg.slFallFactor == 0) return TG_PREP_ABORT;
  return TG_PREP_DONE;
}

// Computes sample · amplitude / 32768 in 32 bits. The amplitude is first cut to its top 16 bits so
// the product fits, and k is the part of the 15-bit shift left for afterwards. For 1000000 k is 11
// and slM 62500; a sample of 16384 gives 1024000000, shifted by 11 that is 500000. Below 65536
// nothing is cut.
SGN32 iTgScale(SGN32 slSample) {
  const auto ulA = static_cast<UNS32>(stTg.slAmplH);
  UNS32 k = 15;
  if (ulA & (1u << 30)) {
    k = 0;
  } else {
    for (UNS32 i = 1; i <= 14; ++i) {
      if ((ulA << i) & (1u << 30)) {
        k = i;
        break;
      }
    }
  }
  const auto slM = static_cast<SGN32>(ulA >> (15 - k));
  return (slSample * slM) >> k;
}

// The top 7 bits pick one of 128 entries, the low 9 bits the place between it and the next. Phase
// 256 lies halfway from 0 to 1608 and gives 804.
SGN16 iTgSineSample(UNS16 uwPhase) {
  const UNS32 j = uwPhase >> 9;
  const SGN32 slF = static_cast<SGN32>(uwPhase & 511u) * 128;
  const SGN32 slD = static_cast<SGN32>(SINTAB[j + 1]) - SINTAB[j];
  return static_cast<SGN16>(SINTAB[j] + ((slD * slF) >> 16));
}

SGN16 iTgPrepareSine() {
  if (stTg.uwFreq < 1 || stTg.uwFreq > 20000) {
    iTgSetError(8);
    return TG_PREP_AGAIN;
  }
  // 50 Hz (500) gives 31457500, about 7.5 table entries per cycle, so 80 cycles per period.
  stTg.ulStepSine = stTg.uwFreq * STEP_SINE;
  if (stTg.pslCalcTable == nullptr) stTg.pslCalcTable = AllocBlk;
  for (UNS32 i = 0; i < TG_SINE_ENTRIES; ++i) {
    const auto uwX = static_cast<UNS16>((i * 65536u) / TG_SINE_ENTRIES);
    stTg.pslCalcTable[i] = iTgScale(iTgSineSample(uwX));
  }
  stTg.pfTestGen = iTgSinus;
  return TG_PREP_DONE;
}

SGN16 iTgPrepareSineSum() {
  const UNS32 L = stTg.uwFreqL, H = stTg.uwFreqH, N = stTg.uwFreqCnt;
  if (stTg.uwSineSumInitCnt == 0) {
    // Allows 1 Hz to 2000 Hz. At 1 Hz a period is 4000 cycles, just the table's length. The count
    // may not exceed the 0.1 Hz places in the range, so the step below is at least 1.
    if (L <= 9 || H > 20000 || L > H || H - L + 1 < N || N > 2000 || N == 0) {
      iTgSetError(8);
      return TG_PREP_AGAIN;
    }
    // Period of the lowest frequency in 1/256 cycle: 1 Hz (10) gives 1024000, which is 4000
    // cycles.
    stTg.ulTCalc = 10240000u / L;
    if (stTg.pslCalcTable == nullptr) stTg.pslCalcTable = AllocBlk;
    for (UNS32 i = 0; i < TG_TABLE; ++i) stTg.pslCalcTable[i] = 0;
    // 10 sines from 100 to 1000 lie 100 apart. The division rounds down, so the last one may stay
    // below uwFreqH; a single sine has no step and must not divide by 0.
    stTg.uwiFreqStep = N >= 2 ? static_cast<UNS16>(static_cast<SGN32>(H - L) / static_cast<SGN32>(N - 1)) : 0;
    stTg.ulNext = 1;
  }
  UNS32 ulAdded = 0;
  while (stTg.uwSineSumInitCnt < N) {
    // The count is kept in stTg, so the next pass goes on with the next frequency.
    if (ulAdded == SUM_PER_PASS) return TG_PREP_AGAIN;
    stTg.uwFreq = static_cast<UNS16>(L + stTg.uwSineSumInitCnt * stTg.uwiFreqStep);
    stTg.ulStepSine = stTg.uwFreq * STEP_SINE_SUM;
    // Gives each sine one of 1024 start phases, so that they do not all begin at zero together.
    // The start value is always 1, so the same list gives the same signal.
    stTg.ulNext = stTg.ulNext * 1103515245u + 12345u;
    UNS32 ulPhase = ((stTg.ulNext >> 21) & 0x3FFu) << 22;
    for (UNS32 i = 0; i < TG_TABLE; ++i) {
      stTg.pslCalcTable[i] += iTgSineSample(static_cast<UNS16>(ulPhase >> 16));
      ulPhase += stTg.ulStepSine;
    }
    ++stTg.uwSineSumInitCnt;
    ++ulAdded;
  }
  const auto slN = static_cast<SGN32>(N);
  // Dividing by the number of sines brings the sum back to the sample range before scaling. This
  // may run just once per table; iTgInit resets the count before a new preparation.
  for (UNS32 i = 0; i < TG_TABLE; ++i)
    stTg.pslCalcTable[i] = stTg.slSteadyComponent + iTgScale((stTg.pslCalcTable[i] + slN / 2) / slN);
  stTg.pfTestGen = iTgSineSum;
  return TG_PREP_DONE;
}

// ---- generators, every 250 µs ----

void iCall_ret() {}

void iTgRectangle() {
  if (!Running()) return;
  switch (stTg.ubTgState) {
    case 0: WaitEnable(); return;
    case 1:
      stTg.slTgResult = Add(stTg.slOffset, stTg.slAmplH);
      stTg.ubTgState = 2;
      iTgMoveResult();
      return;
    case 2:
      // The cycle that set the level counts too: with ulThCalc 40 it is held for exactly 40
      // cycles, and with 0 or 1 for one. The low level then goes out in the same call.
      if (++stTg.ulTimeCnt < stTg.ulThCalc) {
        iTgMoveResult();
        return;
      }
      stTg.ulTimeCnt = 0;
      [[fallthrough]];
    case 3:
      stTg.slTgResult = Add(stTg.slOffset, stTg.slAmplL);
      stTg.ubTgState = 4;
      iTgMoveResult();
      return;
    case 4:
      if (++stTg.ulTimeCnt < stTg.ulTlCalc) {
        iTgMoveResult();
        return;
      }
      stTg.ulTimeCnt = 0;
      ++stTg.uwActPeriod;
      // A uwPer of 0 means the signal runs until it is stopped.
      if (stTg.uwPer != 0 && stTg.uwActPeriod >= stTg.uwPer) {
        Finish();
        return;
      }
      stTg.slTgResult = Add(stTg.slOffset, stTg.slAmplH);
      stTg.ubTgState = 2;
      iTgMoveResult();
      return;
    default: iTgMoveResult(); return;
  }
}

namespace {

// The trapezoid's rise (step 1), entered also from the end of the low level.
void TrapezRise() {
  const SGN32 slHigh = Add(stTg.slOffset, stTg.slAmplH);
  if (stTg.slAmplH < 0 && stTg.uwActPeriod == 0) {
    // The first approach to a negative high level falls from the offset.
    stTg.slTgResult -= stTg.slFallFactor;
    if (stTg.slTgResult <= slHigh) {
      stTg.slTgResult = slHigh;
      stTg.ubTgState = 2;
    }
    iTgMoveResult();
    return;
  }
  stTg.slTgResult += stTg.slRiseFactor;
  // After the last low level the signal goes back to the offset in step 5 instead of rising again.
  if (stTg.uwPer != 0 && stTg.uwActPeriod >= stTg.uwPer) {
    stTg.ubTgState = 5;
    iTgTrapez();
    return;
  }
  // The last step may overshoot: with 25 per cycle and a level of 1010, the 41st step reaches 1025
  // and is cut to 1010.
  if (stTg.slTgResult >= slHigh) {
    stTg.slTgResult = slHigh;
    stTg.ubTgState = 2;
  }
  iTgMoveResult();
}

}  // namespace

void iTgTrapez() {
  if (!Running()) return;
  switch (stTg.ubTgState) {
    case 0: WaitEnable(); return;
    case 1: TrapezRise(); return;
    case 2:
      if (++stTg.ulTimeCnt < stTg.ulThCalc) {
        iTgMoveResult();
        return;
      }
      stTg.ulTimeCnt = 0;
      stTg.ubTgState = 3;
      [[fallthrough]];
    case 3: {
      const SGN32 slLow = Add(stTg.slOffset, stTg.slAmplL);
      stTg.slTgResult -= stTg.slFallFactor;
      if (stTg.slTgResult <= slLow) {
        stTg.slTgResult = slLow;
        stTg.ubTgState = 4;
      }
      iTgMoveResult();
      return;
    }
    case 4:
      if (++stTg.ulTimeCnt < stTg.ulTlCalc) {
        iTgMoveResult();
        return;
      }
      stTg.ulTimeCnt = 0;
      ++stTg.uwActPeriod;
      stTg.ubTgState = 1;
      TrapezRise();
      return;
    case 5:
      // The low level lies above or below the offset, which decides the direction; Finish then
      // sets the offset exactly.
      if (stTg.slAmplL > 0) {
        stTg.slTgResult -= stTg.slFallFactor;
        if (stTg.slTgResult <= stTg.slOffset) {
          Finish();
          return;
        }
      } else {
        stTg.slTgResult += stTg.slRiseFactor;
        if (stTg.slTgResult >= stTg.slOffset) {
          Finish();
          return;
        }
      }
      iTgMoveResult();
      return;
    default: iTgMoveResult(); return;
  }
}

void iTgSinus() {
  if (!Running()) return;
  switch (stTg.ubTgState) {
    case 0:
      stTg.slTgResult = stTg.slOffset;
      if (!stTg.bQRF1) return;
      stTg.ubTgState = 1;
      [[fallthrough]];
    case 1:
      stTg.slTgResult = Add(stTg.pslCalcTable[stTg.ulActTable >> 22], stTg.slOffset);
      stTg.ulActTable += stTg.ulStepSine;
      // The top 10 bits can count to 1023 but the table has 600 entries, so the index is checked
      // before the next read. Starting again at 0 gives each period the same samples.
      if ((stTg.ulActTable >> 22) > TG_SINE_ENTRIES - 1) {
        stTg.ulActTable = 0;
        ++stTg.uwActPeriod;
      }
      if (stTg.uwPer != 0 && stTg.uwActPeriod >= stTg.uwPer) {
        Finish();
        return;
      }
      iTgMoveResult();
      return;
    default: iTgMoveResult(); return;
  }
}

void iTgSineSum() {
  if (!Running()) return;
  switch (stTg.ubTgState) {
    case 0:
      stTg.slTgResult = stTg.slOffset;
      if (!stTg.bQRF1) return;
      stTg.ubTgState = 1;
      [[fallthrough]];
    case 1:
      // A period that runs one cycle longer than its whole cycles may reach
      // the table's end: the table then starts again.
      if (stTg.ulActTable >= TG_TABLE) stTg.ulActTable = 0;
      stTg.slTgResult = Add(stTg.pslCalcTable[stTg.ulActTable], stTg.slOffset);
      // One cycle is 256, the unit of ulTCalc.
      stTg.ulTimeCnt += 256;
      ++stTg.ulActTable;
      if (stTg.ulTimeCnt >= stTg.ulTCalc) {
        ++stTg.uwActPeriod;
        // The remainder carries the fraction of a cycle over: at 3 Hz the periods last 1334, 1333
        // and 1333 cycles, together 4000.
        stTg.ulTimeCnt %= stTg.ulTCalc;
        // The table is read on while another whole period fits: at 10 Hz, 400 cycles each, it
        // starts again after ten periods.
        if (stTg.ulActTable + (stTg.ulTCalc >> 8) > TG_TABLE) stTg.ulActTable = 0;
        if (stTg.uwPer != 0 && stTg.uwActPeriod >= stTg.uwPer) {
          Finish();
          return;
        }
      }
      iTgMoveResult();
      return;
    default: iTgMoveResult(); return;
  }
}

void iTgLimit() {
  if (!Running()) return;
  const ST_SOLLIST& si = stApi.stSollIst;
  SGN32 slV = 0;
  if (stTg.ubDest == TG_DEST_LIMIT_TORQUE) {
    slV = si.swTorqueInt;
  } else if (stTg.ubDest == TG_DEST_LIMIT_SPEED) {
    slV = si.slNsetInt;
  } else {
    iTgSetError(13);
    return;
  }
  // The band is slAmplH to both sides of 0. Inside it nothing is written, so the setpoint stays as
  // it was; there is no wait for the enable and no period count.
  if (slV > stTg.slAmplH) {
    stTg.slTgResult = stTg.slAmplH;
    iTgMoveResult();
  } else if (slV < -stTg.slAmplH) {
    stTg.slTgResult = -stTg.slAmplH;
    iTgMoveResult();
  }
}

void iTgMoveResult() {
  ST_SOLLIST& si = stApi.stSollIst;
  // With ubDest 0, as after an end, nothing is written.
  switch (stTg.ubDest) {
    case TG_DEST_TORQUE:
    case TG_DEST_LIMIT_TORQUE: si.swTorqueInt = static_cast<SGN16>(stTg.slTgResult); break;
    case TG_DEST_SPEED:
    case TG_DEST_LIMIT_SPEED: si.slNsetInt = stTg.slTgResult; break;
    case TG_DEST_POSITION: si.slXsetInt = stTg.slTgResult; break;
    case TG_DEST_ADDRESS:
      if (stTg.pslAdr != nullptr) *stTg.pslAdr = stTg.slTgResult;
      break;
    default: break;
  }
}

}  // namespace sysfw
