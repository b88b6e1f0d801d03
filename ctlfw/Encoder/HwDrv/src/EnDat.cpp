/*
 * Runs an absolute encoder on an EnDat line from the background, one small step per call, so that
 * no call waits for the line. EndatInterface takes turns over the job slots and lets Job advance
 * the posted one; Job splits it into line commands, which Line passes through one internal slot.
 * EndatCmdInterface hands each command to the state machine EndatDrv and returns the result
 * through that slot, so both interfaces must keep being called. Progress lives in the shared
 * st_e_main and stEndatDrv, which allows one job and one command at a time. Jobs on encoder memory
 * pause the cyclic position reading.
 */
#include "Encoder/HwDrv/src/EnDat.h"

#include <array>
#include <atomic>

#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

constinit ST_ENDAT st_endat = {};
constinit ST_ENDAT_RX_DATA* pstEndatRxData = nullptr;
UNS16 uwEndatRx[5];
UNS16 uwEndatTx[5];
// Both transfer hooks start at EndatEmpty, so they can be called before a transfer has been set
// up.
constinit decltype(pfEndatPosTrans) pfEndatPosTrans = EndatEmpty;
constinit decltype(pfEndatDataTrans) pfEndatDataTrans = EndatEmpty;
constinit ST_ENDAT_DRV stEndatDrv = {};
constinit ST_E_MAIN st_e_main = {};
constinit ST_E_CMD st_e_cmd = {};
constinit ENC_KOMST st_endatkomst = {};

namespace {

// Time-outs in 100 ms ticks.
constexpr UNS16 TOUT_POWER = 21, TOUT_PAR = 11, TOUT_POS = 6, TOUT_SLOT = 20;
constexpr UNS16 INFO_PAR_CRC = 44;
constexpr UNS32 PE14_ENDAT_FITTED = 1u << 14;

// The parameter read-out: command words, job number = index.
constexpr std::array<UNS16, 22> uw_e_parlist = {
    ENDAT_SET_SYS1, 0x230D, 0x2309, 0x230A, 0x230E, 0x230F, 0x0EA3, 0x2300, 0x2301, 0x2304, 0x2305,
    0x230B,         0x230C, 0x230D, 0x0EA7, 0x2300, 0x2301, 0x0EB9, 0x2300, 0x1C00, 0x1C01, ENDAT_RESET};
// The drive data block in the encoder memory: the words of ST_GDB in order.
constexpr UNS32 PARLIST2_A = 0x40080, PARLIST2_A_WORDS = 16, PARLIST2_B = 0x400C0, PARLIST2_B_WORDS = 3;
// The read-out fills stGDB word by word through a UNS16 pointer, so the struct must be exactly 16
// + 3 = 19 words, 38 bytes, with no padding.
static_assert(sizeof(ST_GDB) == 2 * (PARLIST2_A_WORDS + PARLIST2_B_WORDS));
// Word addresses for the range codes 1 to 5; other codes are mapped to 0 where this table is used.
constexpr std::array<UNS16, 5> cOemAdr = {31, 63, 64, 127, 255};

EncBaseData_t& Rec() { return stEncBaseData_X131; }

// The high byte of a command gives its kind and the low byte its address or area, so these four
// tests compare the high byte alone.
bool IsSelect(UNS16 cmd) { return (cmd & 0xFF00) == ENDAT_SELECT; }
bool IsWrite(UNS16 cmd) { return (cmd & 0xFF00) == ENDAT_WR_PAR; }
bool IsRead(UNS16 cmd) { return (cmd & 0xFF00) == ENDAT_RD_PAR; }
bool IsReset(UNS16 cmd) { return (cmd & 0xFF00) == ENDAT_RESET; }

// The 16-bit difference survives a wrap of the tick counter: since = 65530 and a count of 4 give
// 10 ticks.
UNS16 Elapsed(UNS16 since) { return static_cast<UNS16>(uwTktZlr100ms - since); }

// Common exit for a failed command: it clears the caller's data, returns the state machine to 0 so
// that the next command starts afresh, and resets the interface. The fixed result 2 lets callers
// write return Fail(...).
UNS16 Fail(UNS16* data, UNS16 err, UNS16 info) {
  ST_ENDAT_DRV& d = stEndatDrv;
  if (data != nullptr) *data = 0;
  d.uwErr = err;
  d.uwInfo = info;
  d.uwState = 0;
  EndatFpgaReset();
  return 2;
}

// A line command through the internal slot: 1 busy, 0 done, 2 failed with
// code and info in uw_tmp / ub_pos of st_e_main (41 when the line gave none).
UNS16 uwLineErr = 0, uwLineInfo = 0;
// Has to be called again with the same command and data until the result is no longer 1, because
// every call writes both into st_e_cmd.
UNS16 Line(UNS16 cmd, UNS16* data) {
  st_e_cmd.uw_command = cmd;
  st_e_cmd.puw_data = data;
  const UNS16 r = Drv_komst(&st_endatkomst, 0, TOUT_SLOT);
  if (r == 2) {
    // The code and info land in uwLineErr and uwLineInfo. A slot that failed without a code counts
    // as timed out, and the driver state is cleared so that a half-finished command cannot affect
    // the next one.
    uwLineErr = st_endatkomst.ub_ercode != 0 ? st_endatkomst.ub_ercode : AWG_ERR_TOUTKOMST;
    uwLineInfo = st_endatkomst.ub_info;
    stEndatDrv.uwState = 0;
  }
  return r;
}

void ZyklOff() {
  // The request is withdrawn before the stop; while it is set, EndatInterface would start the
  // cyclic mode again.
  TI_Endat.uwPosRun = 0;
  EndatStopZyklMode();
}
// Sets only the request. EndatInterface does the actual start once the internal slot is idle.
void ZyklOn() { TI_Endat.uwPosRun = 1; }

// Evaluates the answer to read-out job j: 0 or an error code.
UNS16 EvalParam(UNS16 j, UNS16 w) {
  EncBaseData_t& e = Rec();
  ST_TI_ENDAT& t = TI_Endat;
  switch (j) {
    case 1: {
      if ((w & 0x8000) == 0) return AWG_ERR_ABIT;
      const UNS16 n = w & 0x3F;
      // The six-bit field keeps n at 63 or less, so the shift is defined. For n = 25 the mask is
      // 0x1FFFFFF and the range 33554432.
      e.udMask = n >= 64 ? ~0ull : (1ull << n) - 1;
      e.udMaxPos = n >= 64 ? ~0ull : 1ull << n;
      st_endat.uw_posbits = n;
      break;
    }
    case 2: t.st_oem.uw_oem1 = w; break;
    case 3: {
      t.st_oem.uw_oem2 = w;
      const ST_E_OEM& o = t.st_oem;
      // Both range words are known only now. The call adds to uwEpromSize, which AWG_INIT has set
      // to 0 beforehand.
      EndatSetOemMemVar(&e);
      for (UNS16 i = 0; i < 4; ++i) {
        const UNS16 word = i < 2 ? o.uw_oem1 : o.uw_oem2;
        const UNS16 sh = static_cast<UNS16>(8 * (i & 1));
        auto code = [](UNS16 c) { return c >= 1 && c <= 5 ? cOemAdr[c - 1] : UNS16(0); };
        // Each byte describes one range, start code in the low nibble and end code in the high
        // one. Byte 0x21 means 31 to 63 and passes; 0x12 would run backwards and is refused.
        if (code((word >> sh) & 0xF) > code((word >> (sh + 4)) & 0xF)) return ENDAT_ERR_OEM;
      }
      break;
    }
    case 4:
      if ((w & 0xF000) == 0xC000)
        e.uwTyp = GEBERTYP_SINGLE;
      else if ((w & 0xF000) == 0xE000)
        e.uwTyp = GEBERTYP_MULTI;
      else if ((w & 0xD000) == 0x4000)
        e.uwTyp = GEBERTYP_LINEAR;
      else
        return AWG_ERR_TYP;
      break;
    // The two halves of a 32-bit value arrive in different jobs, so each one replaces its own 16
    // bits and keeps the others.
    case 5: e.ulPpU = (e.ulPpU & 0xFFFF0000u) | w; break;
    case 7: e.ulPpU = (e.ulPpU & 0xFFFFu) | (static_cast<UNS32>(w) << 16); break;
    // Zero is stored as 1, so the count is at least one.
    case 8: e.uwUU = w == 0 ? UNS16(1) : w; break;
    case 9: e.ulMpU = (e.ulMpU & 0xFFFF0000u) | w; break;
    case 10:
      e.ulMpU = (e.ulMpU & 0xFFFFu) | (static_cast<UNS32>(w) << 16);
      e.ulMpU_Enc = e.ulMpU;
      // Needs ulPpU complete from jobs 5 and 7. With ulMpU = 4194304 and ulPpU = 2048 the result
      // is 2048 steps per signal period, which AbsPosMitAnalog relies on.
      st_endat.ul_mpp = e.ulPpU == 0 ? 0 : e.ulMpU / e.ulPpU;
      break;
    case 11:
    case 12:
    case 13: e.uwSNr[j - 11] = w; break;
    case 15: st_endat.slOffset = static_cast<SGN32>((static_cast<UNS32>(st_endat.slOffset) & 0xFFFF0000u) | w); break;
    case 16:
      st_endat.slOffset =
          static_cast<SGN32>((static_cast<UNS32>(st_endat.slOffset) & 0xFFFFu) | (static_cast<UNS32>(w) << 16));
      break;
    case 18: st_endat.uw_gebererr = w; break;
    default: break;
  }
  return 0;
}

// One word of a block access (job 6 read, 7 write) at address a: the
// select when the area changes, then the word. 1 busy, 0 done, 2 failed.
UNS16 uwBlkStep = 0, uwBlkFeld = 0, uwBlkWort = 0;
UNS16 BlockWord(UNS32 a, UNS16* w, bool write, UNS16& err) {
  ST_E_MAIN& m = st_e_main;
  // Step 0 resolves the address, step 1 selects the area and step 2 transfers the word. The step
  // outlives the call, so the caller must repeat the same address and direction until the result
  // is not 1.
  if (uwBlkStep == 0) {
    err = GetEndatAdr(a, &uwBlkFeld, &uwBlkWort);
    // The system areas are read-only here; a write is refused before anything goes out on the
    // line.
    if (err == 0 && write &&
        (uwBlkFeld == ENDAT_SET_SYS1 || uwBlkFeld == ENDAT_SET_SYS2 || uwBlkFeld == ENDAT_SET_SYS3))
      err = ENDAT_ERR_WR_SYS;
    if (err != 0) {
      uwLineInfo = 0;
      return 2;
    }
    // The select is skipped when the area is still active, which saves a line command for each
    // further word of a block.
    uwBlkStep = uwBlkFeld == m.uw_feld ? 2 : 1;
  }
  UNS16 r = 0;
  if (uwBlkStep == 1) {
    m.uw_tmp = 0;
    r = Line(uwBlkFeld, &m.uw_tmp);
    if (r == 1) return 1;
    if (r == 2) {
      // After a failure the selected area is unknown; 0 forces a new select on the next access.
      m.uw_feld = 0;
      uwBlkStep = 0;
      err = uwLineErr;
      return 2;
    }
    m.uw_feld = uwBlkFeld;
    uwBlkStep = 2;
    return 1;
  }
  r = Line(static_cast<UNS16>((write ? ENDAT_WR_PAR : ENDAT_RD_PAR) + uwBlkWort), w);
  if (r == 1) return 1;
  uwBlkStep = 0;
  if (r == 2) {
    m.uw_feld = 0;
    err = uwLineErr;
  }
  return r;
}

// The drive data block into stGDB.
void ApplyIniPara() {
  ST_GDB& g = stGDB;
  EncBaseData_t& e = Rec();
  // A key that fails CheckKeyGDB and is not GDB_SCHLUESSEL_3 marks the block as unusable, and the
  // position offset becomes 0.
  if (CheckKeyGDB(g.uwSchlussel2, 0) != 0 && g.uwSchlussel2 != GDB_SCHLUESSEL_3) {
    e.slOffsetGDB = 0;
  } else {
    // The high word is widened before the shift so it cannot overflow an int: low 0x5678 and high
    // 0x1234 give 0x12345678.
    e.slOffsetGDB = static_cast<SGN32>(g.uwPoskorrWertLOW | (static_cast<UNS32>(g.uwPoskorrWertHIGH) << 16));
    st_endat.uwOffsetAnalog = g.uwKorrWertAnalog;
  }
}
// Joins two separate stretches of memory into one index: 15 gives 0x4008F, 16 jumps to 0x400C0 and
// 18 ends at 0x400C2.
UNS32 IniParaAddress(UNS16 i) { return i < PARLIST2_A_WORDS ? PARLIST2_A + i : PARLIST2_B + (i - PARLIST2_A_WORDS); }

UNS16 uwJobErr = 0;
// The slot's job, one step: 1 busy, 0 done, 2 failed (uwJobErr).
UNS16 Job(ENC_KOMST& k) {
  ST_E_MAIN& m = st_e_main;
  EncBaseData_t& e = Rec();
  ST_TI_ENDAT& t = TI_Endat;
  auto lineFail = [&] {
    uwJobErr = uwLineErr;
    k.ub_info = static_cast<UNS08>(uwLineInfo);
    return UNS16(2);
  };
  // Longer jobs keep their progress in m.ub_zstd and m.ub_pos. EndatServe returns ub_zstd to 0
  // when a job ends, so 0 marks the first pass.
  switch (k.ub_auft) {
    // The one job that leaves the cyclic mode running, which is why EndatServe does not restart it
    // after a failure here.
    case AWG_POS: {
      const UNS16 r = Line(ENDAT_POS, static_cast<UNS16*>(k.puw_blkadr));
      return r == 2 ? lineFail() : r;
    }
    case AWG_INIT:
      // State 1 powers the encoder up, 2 works through uw_e_parlist and 3 reads the drive data
      // block. A failed line command in state 1 or 2 breaks out to the shared error exit below the
      // switch.
      switch (m.ub_zstd) {
        case 0:
          t.uwCrcBit = t.uwErrBit = 0;
          e.uwError = 0;
          e.uwEpromSize = 0;
          ZyklOff();
          m.uw_feld = 0;
          m.ub_zstd = 1;
          [[fallthrough]];
        case 1: {
          const UNS16 r = Line(ENDAT_POWER_ON, nullptr);
          if (r == 2) break;
          if (r == 0) {
            st_endat.ub_job = 0;
            m.ub_zstd = 2;
          }
          return 1;
        }
        case 2: {
          const UNS16 cmd = uw_e_parlist[st_endat.ub_job];
          // Writes in the list always send 0; without this they would send the answer to the
          // previous read.
          st_endat.uw_data = IsWrite(cmd) ? UNS16(0) : st_endat.uw_data;
          const UNS16 r = Line(cmd, &st_endat.uw_data);
          if (r == 1) return 1;
          if (r == 2) break;
          // Records the active area after a successful select.
          if (IsSelect(cmd)) m.uw_feld = cmd;
          const UNS16 err = EvalParam(st_endat.ub_job, st_endat.uw_data);
          if (err != 0) {
            e.uwError = err;
            AntwInit(&e);
            uwJobErr = err;
            uwLineInfo = 0;
            return 2;
          }
          if (++st_endat.ub_job >= uw_e_parlist.size()) {
            // The list ends with a reset, so no area counts as selected and the first block read
            // in state 3 sends its own select.
            m.uw_feld = 0;
            EndatInitPosBits(&e);
            m.ub_pos = 0;
            m.ub_zstd = 3;
          }
          return 1;
        }
        case 3: {
          auto* words = reinterpret_cast<UNS16*>(&stGDB);
          UNS16 err = 0;
          const UNS16 r = BlockWord(IniParaAddress(m.ub_pos), &words[m.ub_pos], false, err);
          if (r == 1) return 1;
          if (r == 2) {
            uwJobErr = err;
            e.uwError = err;
            AntwInit(&e);
            return 2;
          }
          // One word per completed access; the block is applied only after all 19 have arrived,
          // never in part.
          if (++m.ub_pos < PARLIST2_A_WORDS + PARLIST2_B_WORDS) return 1;
          ApplyIniPara();
          AntwInit(&e);
          ZyklOn();
          return 0;
        }
        default: return 2;
      }
      // A line command failed.
      e.uwError = uwLineErr;
      AntwInit(&e);
      return lineFail();
    case AWG_RD_NPV:
    case AWG_WR_NPV: {
      // Words 0, 1 (and 2 for more than 32 position bits) of the operating area.
      const bool write = k.ub_auft == AWG_WR_NPV;
      auto* v = static_cast<SGN64*>(k.puw_blkadr);
      // Each word carries 16 bits, so 25 position bits need two words and 37 need three.
      const UNS16 words = st_endat.uw_posbits > 32 ? 3 : 2;
      if (m.ub_zstd == 0) {
        ZyklOff();
        m.ub_pos = 0;
        m.ub_zstd = 1;
        if (!write) *v = 0;
      }
      const UNS16 sh = static_cast<UNS16>(16 * m.ub_pos);
      if (write && uwBlkStep == 0) m.uw_tmp = static_cast<UNS16>(static_cast<UNS64>(*v) >> sh);
      UNS16 err = 0;
      // The sum is 0x7F040000 plus the word number, the internal range that GetEndatAdr maps to
      // ENDAT_SET_OPER.
      const UNS16 r = BlockWord(0x40000 + 0x7F000000u + m.ub_pos, &m.uw_tmp, write, err);
      // No restart of the cyclic mode is needed on this path: EndatServe does it for a failed job
      // other than AWG_POS.
      if (r == 2) {
        uwJobErr = err;
        return 2;
      }
      if (r == 1) return 1;
      // The words are ORed in, which works because *v was set to 0 on the first pass.
      if (!write) *v = static_cast<SGN64>(static_cast<UNS64>(*v) | (static_cast<UNS64>(m.uw_tmp) << sh));
      if (++m.ub_pos < words) return 1;
      if (!write && words == 2) *v = static_cast<SGN32>(static_cast<UNS32>(*v));  // 32 bits, signed
      ZyklOn();
      return 0;
    }
    case AWG_RD_BLK:
    case AWG_WR_BLK: {
      auto* b = static_cast<ST_G_BLK*>(k.puw_blkadr);
      if (m.ub_zstd == 0) {
        ZyklOff();
        m.ub_pos = 0;
        m.ub_zstd = 1;
      }
      // An empty block finishes here without line traffic; otherwise BlockWord would access one
      // word beyond it.
      if (m.ub_pos >= b->uw_size) {
        ZyklOn();
        return 0;
      }
      UNS16 err = 0;
      const UNS16 r = BlockWord(b->ul_address + m.ub_pos, &b->puw_data[m.ub_pos], k.ub_auft == AWG_WR_BLK, err);
      if (r == 2) {
        uwJobErr = err;
        return 2;
      }
      if (r == 0 && ++m.ub_pos >= b->uw_size) {
        ZyklOn();
        return 0;
      }
      return 1;
    }
    case AWG_RESET: {
      if (m.ub_zstd == 0) {
        ZyklOff();
        m.ub_zstd = 1;
      }
      m.uw_tmp = 0;
      const UNS16 r = Line(ENDAT_RESET, &m.uw_tmp);
      if (r == 2) return lineFail();
      if (r == 0) ZyklOn();
      return r;
    }
    case AWG_RD_NPV_W:
    case AWG_WR_NPV_W: {
      auto* b = static_cast<ST_G_BLK*>(k.puw_blkadr);
      if (m.ub_zstd == 0) {
        ZyklOff();
        m.ub_zstd = 1;
      }
      UNS16 err = 0;
      const UNS16 r =
          BlockWord(0x40000 + 0x7F000000u + (b->ul_address % 4), b->puw_data, k.ub_auft == AWG_WR_NPV_W, err);
      if (r == 2) {
        uwJobErr = err;
        return 2;
      }
      if (r == 0) ZyklOn();
      return r;
    }
    default: uwJobErr = AWG_ERR_DEFAULT; return 2;
  }
}

}  // namespace

// Splits a linear address into the area to select and the word within it. On an error neither
// output is written.
UNS16 GetEndatAdr(UNS32 a, UNS16* feld, UNS16* wort) {
  // Internal addresses of the operating area (the zero-point offset words).
  if (a >= 0x7F040000u && a < 0x7F040004u) {
    *feld = ENDAT_SET_OPER;
    *wort = static_cast<UNS16>(a - 0x7F040000u);
    return 0;
  }
  // Valid are 0x40000 to 0x4002F and 0x40080 to 0x400FF; the gap between them belongs to no area.
  if (a < 0x40000 || a > 0x400FF || (a >= 0x40030 && a < 0x40080)) return ENDAT_ERR_ADR;
  if (a < 0x40004) {
    *feld = ENDAT_SET_STAT;
    *wort = static_cast<UNS16>(a - 0x40000);
    return 0;
  }
  if (a < 0x40030) {
    *feld = a < 0x40010 ? ENDAT_SET_SYS1 : a < 0x40020 ? ENDAT_SET_SYS2 : ENDAT_SET_SYS3;
    *wort = static_cast<UNS16>(a % 16);
    return 0;
  }
  const ST_E_OEM& o = TI_Endat.st_oem;
  UNS32 k = a - 0x40080;
  // The ranges are joined end to end. If the first covers 31 to 63, its size is 33, so offset 32
  // is word 63 and offset 33 is the first word of the next range. An empty range has size 0 and is
  // passed over.
  for (UNS16 i = 0; i < 4; ++i) {
    if (k < o.uw_size[i]) {
      *feld = o.uw_bereich[i];
      *wort = static_cast<UNS16>(o.uw_start[i] + k);
      return 0;
    }
    k -= o.uw_size[i];
  }
  return ENDAT_ERR_OEM_IDX;
}

void EndatSetOemMemVar(EncBaseData_t* e) {
  ST_E_OEM& o = TI_Endat.st_oem;
  auto adr = [](UNS16 c) { return c >= 1 && c <= 5 ? cOemAdr[c - 1] : UNS16(0); };
  for (UNS16 i = 0; i < 4; ++i) {
    const UNS16 w = i < 2 ? o.uw_oem1 : o.uw_oem2;
    const UNS16 sh = static_cast<UNS16>(8 * (i & 1));
    const UNS16 start = adr((w >> sh) & 0xF), end = adr((w >> (sh + 4)) & 0xF);
    o.uw_start[i] = start;
    // Equal ends count as an unused range, which also covers two unknown codes, since both map to
    // 0. Otherwise both ends are included: 64 to 127 is 64 words.
    o.uw_size[i] = start == end || start > end ? UNS16(0) : static_cast<UNS16>(end - start + 1);
    o.uw_bereich[i] = static_cast<UNS16>(ENDAT_SET_OEM1 + 2 * i);
    // Adds up over the four ranges and over calls, so the caller has to clear the size first.
    e->uwEpromSize = static_cast<UNS16>(e->uwEpromSize + o.uw_size[i]);
  }
}

void EndatInitPosBits(const EncBaseData_t* e) {
  ST_TI_ENDAT& t = TI_Endat;
  t.uwPosBits = st_endat.uw_posbits;
  t.udMaske = e->udMask;
  // Distance from the top position bit to bit 31: 25 bits give a shift of 7.
  t.uwPosShift = static_cast<UNS16>(32 - t.uwPosBits);
}

// Returns 1 while busy, 0 when done and 2 on failure. All command kinds share d.uwState, so a
// command has to be repeated until it ends before another may start.
UNS16 EndatDrv(UNS16 cmd, UNS16* data) {
  ST_ENDAT_DRV& d = stEndatDrv;
  ST_TI_ENDAT& t = TI_Endat;
  if (cmd == ENDAT_POWER_ON) {
    switch (d.uwState) {
      case 0:
        // Supply off and supply on are separate calls, so the encoder stays unpowered for at least
        // one pass and really restarts.
        EndatSupply(false);
        d.uwState = 1;
        return 1;
      case 1:
        EndatInitHw();
        EndatSupply(true);
        t.uwReady = 0;
        t.uwTime = 0;
        pfEndatDataTrans = EndatPowerOn;
        d.uwTime = uwTktZlr100ms;
        d.uwState = 2;
        return 1;
      default:
        if (t.uwReady) {
          d.uwState = 0;
          return 0;
        }
        return Elapsed(d.uwTime) > TOUT_POWER ? Fail(data, AWG_ERR_TOUT, 1) : UNS16(1);
    }
  }
  if (cmd == ENDAT_POS) {
    if (d.uwState == 0) {
      // Error bits left by an earlier transfer would otherwise fail this one. They are judged only
      // once uwNewPos reports an answer.
      t.uwCrcBit = t.uwErrBit = 0;
      t.puwData = data;
      EndatPos();
      d.uwTime = uwTktZlr100ms;
      d.uwState = 1;
      return 1;
    }
    if (t.uwNewPos) {
      d.uwState = 0;
      if (t.uwCrcBit) return Fail(data, AWG_ERR_CRC, 2);
      if (t.uwErrBit) return Fail(data, AWG_ERR_ABIT, 2);
      return 0;
    }
    return Elapsed(d.uwTime) > TOUT_POS ? Fail(data, AWG_ERR_TOUT, 3) : UNS16(1);
  }
  if (!IsSelect(cmd) && !IsWrite(cmd) && !IsRead(cmd) && !IsReset(cmd)) return 1;
  switch (d.uwState) {
    case 0:
      EndatData(cmd, IsWrite(cmd) && data != nullptr ? *data : UNS16(0));
      d.uwTime = uwTktZlr100ms;
      d.uwState = 1;
      return 1;
    case 1:
      if (!t.uwReady) return Elapsed(d.uwTime) > TOUT_PAR ? Fail(data, AWG_ERR_TOUT, 1) : UNS16(1);
      // The checksum comes first, since the echo of a damaged answer proves nothing. Then the low
      // command byte must come back, and for anything but a read the data word as well.
      if (t.uwCrcBit) return Fail(data, AWG_ERR_CRC, INFO_PAR_CRC);
      if (t.uwEmpfData1 != (cmd & 0xFF)) return Fail(data, ENDAT_ERR_ECHO, 1);
      if (IsRead(cmd)) {
        if (data != nullptr) *data = t.uwEmpfData2;
      } else if (t.uwEmpfData2 != t.uwSendData2) {
        return Fail(data, ENDAT_ERR_ECHO, 2);
      }
      // A select leaves the cyclic mode stopped because a parameter access follows it. When no
      // cyclic reading is requested the command is also finished here.
      if (IsSelect(cmd) || !t.uwPosRun) {
        d.uwState = 0;
        return 0;
      }
      // Set before the start so that its clearing cannot be missed; the last state waits until it
      // is 0 again.
      st_endat.uwZykStop = 1;
      EndatStartZyklMode();
      d.uwTime = uwTktZlr100ms;
      d.uwState = 2;
      return 1;
    default:
      if (st_endat.uwZykStop == 0) {
        d.uwState = 0;
        return 0;
      }
      return Elapsed(d.uwTime) > TOUT_PAR ? Fail(data, AWG_ERR_TOUT, 3) : UNS16(1);
  }
}

// The driver bit is ORed in, so entries of other encoder types in uwEncoderDrivers stay as they
// are.
void InitEndat() {
  pfEndatPosTrans = EndatEmpty;
  pfEndatDataTrans = EndatEmpty;
  // The driver serves the slots on a board whose EnDat transceiver is
  // fitted (assembly strap PE14 low); without it the line reads released
  // and every search would wait out the power-on and both attempts.
  if ((stm32f4::GPIOE()->IDR & PE14_ENDAT_FITTED) == 0) uwEncoderDrivers |= static_cast<UNS16>(1u << AWG_TYP_ENDAT);
}
void InitEndatAnalogLiw(EncConfigData_t* u) {
  ST_ENDAT& s = st_endat;
  const EncBaseData_t& e = *u->pEncBaseData;
  const FLOAT64 f = u->fFaktor;
  if (f >= 1.0 && e.ulMpU != 0) {
    UNS32 k = 1;
    while (k < 32768u && 2.0 * k <= f) k *= 2;
    s.uw_faktor[0] = static_cast<UNS16>(k);
    // k is the largest power of two up to the factor, at most 32768, and f_mul takes the rest.
    // With ulPpU = 2048, ulMpU = 4194304 and a factor of 5, k is 4, dif is 16777216 / 16777216 = 1
    // and f_mul is 1.25.
    const UNS64 dif = static_cast<UNS64>(e.ulPpU) * 8192u / (static_cast<UNS64>(e.ulMpU) * k);
    s.uw_analog_dif[0] = static_cast<UNS16>(dif == 0 ? 1 : dif);
    s.uw_offset_a[0] = static_cast<UNS16>((s.uwOffsetAnalog / 8) / s.uw_analog_dif[0]);
    s.sl_offset_g[0] = static_cast<SGN32>(static_cast<UNS32>(s.slOffset) * k);
    s.f_mul[0] = f / k;
  } else {
    s.uw_faktor[0] = 1;
  }
  // The index tells which entry of the two-element arrays belongs to this use; InitEndatAnalogKom
  // takes entry 1.
  u->uwIndex = 0;
}

void InitEndatAnalogKom(EncConfigData_t* u) {
  ST_ENDAT& s = st_endat;
  const EncBaseData_t& e = *u->pEncBaseData;
  if (e.ulMpU > 65536u || e.ulMpU == 0) {
    s.uw_faktor[1] = 1;
  } else {
    const UNS32 R = e.ulPpU * 8192u;
    // Below 65536 the fine resolution is used in full and f_mul stretches it: ulPpU = 4 and ulMpU
    // = 8192 give R = 32768, factor 4 and f_mul 2. From 65536 on the analog angle is divided down
    // instead and f_mul stays 1.
    if (R < 65536u) {
      s.uw_faktor[1] = static_cast<UNS16>(R / e.ulMpU);
      s.uw_analog_dif[1] = 1;
      s.uw_offset_a[1] = static_cast<UNS16>(s.uwOffsetAnalog / 8);
      s.f_mul[1] = R == 0 ? 1.0 : 65536.0 / R;
    } else {
      s.uw_faktor[1] = static_cast<UNS16>(65536u / e.ulMpU);
      s.uw_analog_dif[1] = static_cast<UNS16>(e.ulPpU / 8 == 0 ? 1 : e.ulPpU / 8);
      s.uw_offset_a[1] = static_cast<UNS16>((s.uwOffsetAnalog / 8) / (R / 65536u));
      s.f_mul[1] = 1.0;
    }
    s.sl_offset_g[1] = static_cast<SGN32>(static_cast<UNS32>(s.uw_faktor[1]) * static_cast<UNS32>(s.slOffset));
  }
  u->uwIndex = 1;
}

UNS16 AbsPosMitAnalog(UNS32* pos, UNS16 i) {
  const ST_ENDAT& s = st_endat;
  // At exactly 8192 steps per period the analog tracks add nothing and the position stands; above
  // that the result is 2. Below 4 a quarter period would be 0 and the divisions by it would fail.
  if (s.ul_mpp >= 8192) return s.ul_mpp == 8192 ? 0 : 2;
  if (s.ul_mpp < 4) return 2;
  // Quadrant of the latched tracks, and of the digital position within its period.
  const UNS16 qa = s.swSinAkt < 0 ? (s.swCosAkt < 0 ? 0 : 1) : (s.swCosAkt < 0 ? 3 : 2);
  const SGN64 rel = static_cast<SGN64>(*pos) - s.slOffset;
  const SGN64 mpp = s.ul_mpp, q = mpp / 4;
  // The second remainder moves negative positions into 0 to mpp - 1: -1 with 2048 steps becomes
  // 2047.
  const SGN64 inPeriod = ((rel % mpp) + mpp) % mpp;
  const UNS16 qd = static_cast<UNS16>(inPeriod / q);
  const SGN64 a = s.uw_faktor[i];
  SGN64 d = a * rel;
  const SGN64 c = a * q;
  // The analog tracks decide the quadrant. If the digital position is one ahead or one behind, it
  // moves by a quarter period; if two apart, the direction is undecidable and the result is 2.
  switch ((qd - qa) & 3) {
    case 2: return 2;
    case 1: d -= c; break;
    case 3: d += c; break;
    default: break;
  }
  // Rounds down to a quarter period, below zero too: with c = 512, d = 1000 gives 512 and d = -1
  // gives -512. The fine part then fills in the rest.
  const SGN64 whole = (d >= 0 ? d / c : -((-d + c - 1) / c)) * c;
  const UNS16 dif = s.uw_analog_dif[i] == 0 ? UNS16(1) : s.uw_analog_dif[i];
  // The mask works as a remainder only while c is a power of two. With dif = 4 an angle of 4000
  // gives 1000, of which 488 remain for c = 512.
  const SGN64 fine = static_cast<SGN64>((s.uw_analogwinkel / dif) & static_cast<UNS32>(c - 1));
  *pos = static_cast<UNS32>(s.sl_offset_g[i] + whole + fine - s.uw_offset_a[i]);
  return 0;
}

// Two-phase request: the first call sets uwCmdBits to 1, later calls return 1 while it reads 1 or
// 2, and then the position is handed out and the next request can start.
UNS16 GetEndatDigitalAnalog(EncBaseData_t* e, UNS32* out) {
  if (e->uwCase == 0) {
    e->uwCmdBits = 1;
    e->uwCase = 1;
    return 1;
  }
  if (e->uwCmdBits == 1 || e->uwCmdBits == 2) return 1;
  e->uwCase = 0;
  *out = e->ulGeberPos;
  return 0;
}

void EndatTotzeitKomp(const EncBaseData_t* e, UNS16 T, UNS32* data) {
  const SGN64 M = static_cast<SGN64>(e->udMaxPos);
  SGN64 d = static_cast<SGN64>(e->ulGeberPos) - static_cast<SGN64>(e->ulGeberPosAlt);
  if (M > 0) {
    // Takes the short way round the wrap: from 8190 to 2 with M = 8192 the difference -8188
    // becomes 4.
    if (d > M / 2) d -= M;
    if (d < -M / 2) d += M;
  }
  const SGN64 t = d * T;
  // T counts in 1/32768 of the interval between the two positions, rounded to nearest in both
  // directions. A travel of 4 with T = 16384 gives 2, which is taken off the position.
  const SGN64 corr = t >= 0 ? (t + 16384) / 32768 : -((-t + 16384) / 32768);
  *data = static_cast<UNS32>(static_cast<SGN64>(*data) - corr);
}

UNS16 SetOffsetEndatKonform() {
  EncBaseData_t* e = &Rec();
  // Static because the job runs over several calls and works on uwWord through its address. Call
  // until the result is not 1.
  static UNS16 uwStep = 0, uwWord = 0;
  if (uwStep == 0) {
    const UNS16 r = EncoderMonitor(e, AWG_RD_NPV_W, &uwWord, 0, 1);
    if (r != 0) return r;
    const UNS32 period = e->ulPpU == 0 ? 0 : e->ulMpU / e->ulPpU;
    // Rounds to the nearest multiple of the period, which the mask requires to be a power of two:
    // 1000 with a period of 512 becomes 1024.
    if (period > 1) uwWord = static_cast<UNS16>((uwWord + period / 2) & ~(period - 1));
    uwStep = 1;
  }
  const UNS16 r = EncoderMonitor(e, AWG_WR_NPV_W, &uwWord, 0, 1);
  if (r != 1) uwStep = 0;
  return r;
}

namespace {

// A pass over a slot with a job, or over the slot of a job its caller gave up.
[[gnu::noinline]] void EndatServe() {
  ST_E_MAIN& m = st_e_main;
  ENC_KOMST& k = st_e_komst[m.ub_komst];
  if (k.ub_hscode != HS_POSTED) {
    // A job its caller gave up: the line command in flight is dropped.
    m.ub_zstd = 0;
    uwBlkStep = 0;
    st_endatkomst.ub_hscode = HS_IDLE;
    stEndatDrv.uwState = 0;
    EndatFpgaReset();
    ZyklOn();
    m.ub_komst = static_cast<UNS08>(NextKomst(m.ub_komst, KOMST_SLOTS));
    return;
  }
  uwJobErr = 0;
  if (m.ub_zstd == 0) uwLineInfo = 0;
  const UNS16 r = Job(k);
  if (r == 1) {
    // AWG_POS does not set the state itself; without this, EndatLook would not notice that its
    // caller had given up.
    if (m.ub_zstd == 0) m.ub_zstd = 1;  // the job has begun
    return;
  }
  if (r == 2) {
    k.ub_ercode = static_cast<UNS08>(uwJobErr != 0 ? uwJobErr : AWG_ERR_TOUTKOMST);
    k.ub_info = static_cast<UNS08>(uwLineInfo);
    // The handshake code is written last, after the error code and info that its reader then picks
    // up.
    k.ub_hscode = HS_ERROR;
    // The internal slot, driver and block step are all cleared, so a command still under way
    // cannot answer into the next job.
    st_endatkomst.ub_hscode = HS_IDLE;
    stEndatDrv.uwState = 0;
    uwBlkStep = 0;
    m.uw_feld = 0;
    if (k.ub_auft != AWG_POS) ZyklOn();
  } else {
    k.ub_hscode = HS_DONE;
  }
  m.ub_zstd = 0;
  m.ub_komst = static_cast<UNS08>(NextKomst(m.ub_komst, KOMST_SLOTS));
}

// The pass over the slot whose turn it is, once a job has been posted.
[[gnu::noinline]] void EndatLook() {
  ST_E_MAIN& m = st_e_main;
  m.ub_komst = static_cast<UNS08>(KomstTurn(m.ub_komst, m.stIdle, KOMST_SLOTS));
  if (st_e_komst[m.ub_komst].ub_hscode == HS_POSTED || m.ub_zstd != 0)
    EndatServe();
  else
    m.ub_komst = static_cast<UNS08>(NextKomst(m.ub_komst, KOMST_SLOTS));
  // Set before the look: a job posted during it clears the flag again.
  m.stIdle.ubIdle = 1;
  // Keeps the compiler from moving the look ahead of the flag write. It emits no hardware barrier,
  // which suffices against an interrupt on the same core.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (m.ub_zstd != 0 || AnyKomstPosted(st_e_komst, KOMST_SLOTS)) m.stIdle.ubIdle = 0;
}

}  // namespace

// One slot per background pass; an idle slot only moves the turn on.
bool EndatInterface() {
  const ST_TI_ENDAT& t = TI_Endat;
  // Waits for an idle internal slot so that the cyclic mode does not start in the middle of a line
  // command.
  const bool start = t.uwPosRun && t.uwZyklAkt != 1 && st_endatkomst.ub_hscode == HS_IDLE;
  if (start) EndatStartZyklMode();
  ST_KOMST_IDLE& i = st_e_main.stIdle;
  if (i.ubIdle != 0) {
    // Idle passes are only counted, which keeps them cheap; KomstTurn receives the count through
    // stIdle when work turns up.
    ++i.udPasses;
    return start;
  }
  EndatLook();
  return true;
}

// Credits n passes at once, as if EndatInterface had been called that often while idle.
void EndatIdlePasses(UNS64 n) { st_e_main.stIdle.udPasses += n; }

bool EndatCmdInterface() {
  ENC_KOMST& k = st_endatkomst;
  // Returns false when no command is waiting and true when one was advanced, even if it is still
  // busy and the slot stays posted.
  if (k.ub_hscode != HS_POSTED) return false;
  const UNS16 r = EndatDrv(st_e_cmd.uw_command, st_e_cmd.puw_data);
  if (r == 0) {
    k.ub_hscode = HS_DONE;
  } else if (r == 2) {
    k.ub_ercode = static_cast<UNS08>(stEndatDrv.uwErr);
    k.ub_info = static_cast<UNS08>(stEndatDrv.uwInfo);
    k.ub_hscode = HS_ERROR;  // done with error, as the framework reads it
  }
  return true;
}

}  // namespace ctlfw
