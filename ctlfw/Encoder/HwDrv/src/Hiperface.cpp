#include "Encoder/HwDrv/src/Hiperface.h"

#include <atomic>
#include <cstring>

#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "Target/Stm32xxxx/src/TimeAction.h"

namespace ctlfw {

constinit ST_S_MAIN st_s_main = {};

namespace {

constexpr UNS16 POWER_UP_TICKS = 2600;  // 1.3 s of the 500 us tick
constexpr UNS32 PE13_HIFACE_FITTED = 1u << 13;
// The drive data block in the data fields: field 0 from 0x40080, field 1 from 0x400C0.
constexpr UNS32 FIELD0_ADR = 0x40080, FIELD1_ADR = 0x400C0, FIELD0_END = 0x400BF, FIELD1_END = 0x400FF;
constexpr UNS16 PARLIST2_WORDS = 19;
constexpr UNS16 BLOCK_BYTES = 128;
constexpr UNS08 MEMORY_CODE_MIN = 8;  // 16 x 8 - 128 = 0 bytes

EncBaseData_t& Rec() { return stEncBaseData_X131; }
UNS16 Elapsed(UNS16 since) { return static_cast<UNS16>(uw_tktzlr05 - since); }

UNS08 ubParam[8];            // parameter bytes of the command
UNS08 ubAnswer[8];           // answer bytes before the data
UNS08 ubBlock[BLOCK_BYTES];  // data of a field access
UNS16 uwWaitSince = 0, uwPos = 0, uwJobErr = 0;
UNS16 auwIniPara[PARLIST2_WORDS];

// One command on the line: 1 busy, 0 done, 2 failed (uwJobErr). The answer
// bytes go to answer (ubAnswer when none), read data and position to data and value.
UNS16 Cmd(UNS16 cmd, UNS16 out, UNS16 in, UNS08* data, void* value = nullptr, UNS08* answer = nullptr) {
  SINCOS_CMD& c = st_s_cmd;
  if (stSincos.uw_Zustand == 0) {
    c.uw_cmd = cmd;
    c.pub_cmd_data_o = ubParam;
    c.pub_cmd_data_i = answer != nullptr ? answer : cmd == SINCOS_BEFEHL_READ_SRN ? stSincos.ub_data : ubAnswer;
    c.pub_data_io = data;
    c.uw_size_o = out;
    c.uw_size_i = in;
    stSincos.pv_wert = value;
    SincosSendBefehlsDaten(&c);
  }
  const UNS16 r = SincosRdWrDriver();
  if (r == 2) uwJobErr = stSincos.uwError;
  return r;
}

bool SmallMemory() { return Rec().uwEpromSize < 256; }

// Field and byte offset of a drive-data address, or the error 17.
UNS16 FieldOf(UNS32 a, UNS08& field, UNS08& offset) {
  const UNS32 end = SmallMemory() ? FIELD0_END : FIELD1_END;
  if (a < FIELD0_ADR || a > end) return SINCOS_ERR_ADR;
  field = static_cast<UNS08>((a >> 6) & 1u);
  offset = static_cast<UNS08>(2 * (a - FIELD0_ADR) - (field != 0 ? 128u : 0u));
  return 0;
}

// A data-field read (0x4A) or store (0x4B) of n bytes at field/offset.
UNS16 FieldAccess(bool write, UNS08 field, UNS08 offset, UNS08 n, UNS08* data) {
  ubParam[0] = field;
  ubParam[1] = offset;
  ubParam[2] = n;
  ubParam[3] = ubSincosZugriffscode;
  return Cmd(write ? SINCOS_BEFEHL_WRITE_BLK : SINCOS_BEFEHL_READ_BLK, write ? n : 0, write ? 0 : n, data);
}

UNS32 Be32(const UNS08* b) {
  return (static_cast<UNS32>(b[0]) << 24) | (static_cast<UNS32>(b[1]) << 16) | (static_cast<UNS32>(b[2]) << 8) | b[3];
}

// The identity from the type label's codes: 0 or error 4.
UNS16 TypeFromLabel(UNS08 t) {
  EncBaseData_t& e = Rec();
  switch (t & 0x0F) {
    case 2:
      e.uwTyp = GEBERTYP_SINGLE;
      e.uwUU = 1;
      break;
    case 7:
      e.uwTyp = GEBERTYP_MULTI;
      e.uwUU = 4096;
      break;
    default: return AWG_ERR_TYP;
  }
  switch (t >> 4) {
    case 0x0: e.ulPpU = 512, e.ulMpU = 16384; break;
    case 0x2: e.ulPpU = 1024, e.ulMpU = 32768; break;
    case 0x3: e.ulPpU = 128, e.ulMpU = 4096; break;
    case 0x4: e.ulPpU = 16, e.ulMpU = 512; break;
    case 0x8:
      e.uwTyp = GEBERTYP_LINEAR;
      e.uwUU = 1;
      e.ulPpU = 5000000;
      e.ulMpU = 156250;
      e.udMaxPos = 262400;
      break;
    default: return AWG_ERR_TYP;
  }
  if (e.uwTyp != GEBERTYP_LINEAR) e.udMaxPos = static_cast<UNS64>(e.ulMpU) * e.uwUU;
  e.ulMpU_Enc = e.ulMpU;
  return 0;
}

// The extended type label (field 255).
void TypeFromField(const UNS08* b) {
  EncBaseData_t& e = Rec();
  e.ulPpU = Be32(b + 2);
  const UNS32 H = static_cast<UNS32>((b[6] << 8) | b[7]), T = static_cast<UNS32>((b[8] << 8) | b[9]);
  if (b[1] & 1u) {
    e.uwTyp = GEBERTYP_LINEAR;
    e.udMaxPos = (static_cast<UNS64>(H) * 65536 + T) * 32;
    e.uwUU = 1;
    e.ulMpU = e.ulPpU / 32;
  } else {
    e.uwUU = static_cast<UNS16>(T);
    e.uwTyp = H * 65536 + T == 1 ? static_cast<UNS16>(T) : GEBERTYP_MULTI;
    e.ulMpU = 32 * e.ulPpU;
    e.udMaxPos = static_cast<UNS64>(e.ulPpU) * T;
  }
  e.ulMpU_Enc = e.ulMpU;
}

UNS32 IniParaAddress(UNS16 i) {
  if (i < 16) return FIELD0_ADR + i;
  return (SmallMemory() && Rec().uwEpromSize <= 128 ? GDB_KEY_1a : GDB_KEY_1) + (i - 16);
}

// The initialisation job, one step: 1 busy, 0 done, 2 failed.
UNS16 Init() {
  ST_S_MAIN& m = st_s_main;
  EncBaseData_t& e = Rec();
  UNS16 r = 1;
  auto fail = [&](UNS16 code) {
    uwJobErr = code;
    e.uwError = code;
    AntwInit(&e);
    return UNS16(2);
  };
  switch (m.ub_zstd) {
    case 0:
      stGDB.uwSchlussel1 = stGDB.uwSchlussel2 = 0;
      e.uwError = 0;
      stAntwIni.uwFehlerMeld = 0;
      AwgInitHiperface();
      uwWaitSince = uw_tktzlr05;
      e.slOffsetGDB = 0;
      stSincos.uw_stat = 0;
      m.ub_zstd = 1;
      return 1;
    case 1:
      if (Elapsed(uwWaitSince) < POWER_UP_TICKS) return 1;
      m.ub_zstd = 2;
      [[fallthrough]];
    case 2:
      if ((r = Cmd(SINCOS_BEFEHL_READ_TYP, 0, 0, nullptr)) != 0) break;
      // Memory codes below 8 name no size (16 m - 128 would wrap): not a
      // type label of ours.
      if (ubAnswer[2] < MEMORY_CODE_MIN) {
        e.uwEpromSize = 0;
        return fail(AWG_ERR_TYP);
      }
      e.uwEpromSize = static_cast<UNS16>(16 * ubAnswer[2] - 128);
      if (ubAnswer[1] == 0xFF) {
        ubParam[0] = 255;
        m.ub_zstd = 3;
        return 1;
      }
      if (const UNS16 err = TypeFromLabel(ubAnswer[1]); err != 0) return fail(err);
      m.ub_zstd = 5;
      return 1;
    case 3:
      ubParam[0] = 255;
      if ((r = Cmd(SINCOS_BEFEHL_READ_STAT, 0, 0, nullptr)) != 0) break;
      if (ubAnswer[1] != 0xFF) return fail(AWG_ERR_TYP);
      m.ub_zstd = 4;
      return 1;
    case 4:
      if ((r = FieldAccess(false, 255, 0, 10, ubBlock)) != 0) break;
      TypeFromField(ubBlock);
      m.ub_zstd = 5;
      return 1;
    case 5:
      if ((r = Cmd(SINCOS_BEFEHL_READ_SRN, 0, 0, nullptr)) != 0) break;
      for (UNS16 i = 0; i < 4; ++i)
        e.uwSNr[i] = static_cast<UNS16>((stSincos.ub_data[2 * i] << 8) | stSincos.ub_data[2 * i + 1]);
      e.uwSNr[4] = static_cast<UNS16>(stSincos.ub_data[8] * 256 + 0x20);
      m.ub_zstd = 6;
      return 1;
    case 6: {
      if ((r = Cmd(SINCOS_BEFEHL_READ_SPACE, 0, 0, nullptr)) != 0) break;
      const UNS08 n = ubAnswer[1];
      if (!((n == 1 && e.uwEpromSize < 256) || (n == 2 && e.uwEpromSize >= 256))) {
        AntwInit(&e);
        return 0;
      }
      stSincos.uw_stat = 1;
      m.ub_zstd = 7;
      return 1;
    }
    case 7: {
      if ((r = FieldAccess(false, 0, 0, 8, ubBlock)) != 0) break;
      stGDB.uwSchlussel2 = static_cast<UNS16>(ubBlock[6] | (ubBlock[7] << 8));
      if (CheckKeyGDB(stGDB.uwSchlussel2, 0) == 0 || stGDB.uwSchlussel2 == GDB_SCHLUESSEL_3) {
        UNS32 v = 0;
        std::memcpy(&v, ubBlock, sizeof v);
        e.slOffsetGDB = static_cast<SGN32>(v);
      }
      uwPos = 0;
      m.ub_zstd = 8;
      return 1;
    }
    case 8:
      if ((r = ReadIniPara2(&stGDB)) != 0) break;
      AntwInit(&e);
      return 0;
    default: return fail(AWG_ERR_DEFAULT);
  }
  if (r == 2) {
    if (m.ub_zstd >= 7) stSincos.uw_stat = 0;
    return fail(uwJobErr);
  }
  return 1;
}

// Creates the drive data block's fields: 1 busy, 0 done, 2 failed.
UNS16 CreateFields() {
  ST_S_MAIN& m = st_s_main;
  // Steps 1 (field 0) and 2 (field 1, for 256 bytes or more).
  ubParam[0] = static_cast<UNS08>(m.ub_zstd - 1);
  ubParam[1] = SINCOS_FELD_GROESSE;
  ubParam[2] = ubSincosZugriffscode;
  const UNS16 r = Cmd(SINCOS_BEFEHL_CREATE, 0, 0, nullptr);
  if (r != 0) return r;
  if (m.ub_zstd == 1 && !SmallMemory()) {
    m.ub_zstd = 2;
    return 1;
  }
  stSincos.uw_stat = 1;
  return 0;
}

UNS16 Block(ENC_KOMST& k) {
  ST_S_MAIN& m = st_s_main;
  auto* b = static_cast<ST_G_BLK*>(k.puw_blkadr);
  const bool write = k.ub_auft == AWG_WR_BLK;
  UNS08 field = 0, offset = 0;
  if (const UNS16 err = FieldOf(b->ul_address, field, offset); err != 0) {
    uwJobErr = err;
    return 2;
  }
  const UNS16 n = static_cast<UNS16>(2 * b->uw_size);
  if (n == 0 || n > BLOCK_BYTES) {
    uwJobErr = SINCOS_ERR_ADR;
    return 2;
  }
  if (m.ub_zstd == 0) {
    if (!write && stSincos.uw_stat == 0) {
      uwJobErr = SINCOS_ERR_NO_DB;
      return 2;
    }
    m.ub_zstd = write && stSincos.uw_stat == 0 ? 1 : 3;
    if (write) CopyWordToByte(b->puw_data, ubBlock, n);
  }
  if (m.ub_zstd < 3) {
    const UNS16 r = CreateFields();
    if (r == 0) m.ub_zstd = 3;
    return r == 0 ? 1 : r;
  }
  const UNS16 r = FieldAccess(write, field, offset, static_cast<UNS08>(n), ubBlock);
  if (r == 0 && !write) CopyByteToWord(ubBlock, b->puw_data, n);
  return r;
}

// The slot's job, one step: 1 busy, 0 done, 2 failed (uwJobErr).
UNS16 Job(ENC_KOMST& k) {
  switch (k.ub_auft) {
    case AWG_POS: return Cmd(SINCOS_BEFEHL_READ_POS, 0, 0, nullptr, k.puw_blkadr);
    case AWG_WR_NPV: {
      const UNS64 mask = Rec().udMaxPos == 0 ? 0 : Rec().udMaxPos - 1;
      UNS64 v = 0;
      std::memcpy(&v, k.puw_blkadr, sizeof v);
      const UNS32 p = static_cast<UNS32>(v & mask);
      if (stSincos.uw_Zustand == 0) {
        ubParam[0] = static_cast<UNS08>(p >> 24);
        ubParam[1] = static_cast<UNS08>(p >> 16);
        ubParam[2] = static_cast<UNS08>(p >> 8);
        ubParam[3] = static_cast<UNS08>(p);
        ubParam[4] = ubSincosZugriffscode;
      }
      return Cmd(SINCOS_BEFEHL_SET_POS, 0, 0, nullptr);
    }
    case AWG_INIT: return Init();
    case AWG_RD_BLK:
    case AWG_WR_BLK: return Block(k);
    case AWG_RESET: return Cmd(SINCOS_BEFEHL_RESET, 0, 0, nullptr);
    case ENC_MEM_JOB_FREE:
    case ENC_MEM_JOB_STATUS:
    case ENC_MEM_JOB_READ: {
      ENC_MEM& em = *static_cast<ENC_MEM*>(k.puw_blkadr);
      const UNS16 cmd = k.ub_auft == ENC_MEM_JOB_FREE     ? SINCOS_BEFEHL_READ_SPACE
                        : k.ub_auft == ENC_MEM_JOB_STATUS ? SINCOS_BEFEHL_READ_STAT
                                                          : SINCOS_BEFEHL_READ_BLK;
      const UNS16 n = cmd == SINCOS_BEFEHL_READ_BLK ? em.ubDataIn[2] : UNS16(0);
      if (n > sizeof em.ubDataOut - 3) {
        uwJobErr = SINCOS_ERR_ADR;
        return 2;
      }
      if (stSincos.uw_Zustand == 0) {
        std::memcpy(ubParam, em.ubDataIn, 3);
        ubParam[3] = ubSincosZugriffscode;
      }
      return Cmd(cmd, 0, n, em.ubDataOut + 3, nullptr, em.ubDataOut);
    }
    default: uwJobErr = AWG_ERR_DEFAULT; return 2;
  }
}

}  // namespace

UNS16 HiperfaceDbExists() { return stSincos.uw_stat; }

void CopyWordToByte(const UNS16* w, UNS08* b, UNS16 n) {
  for (UNS16 i = 0; i + 1 < n; i = static_cast<UNS16>(i + 2)) std::memcpy(b + i, &w[i / 2], 2);
}
void CopyByteToWord(const UNS08* b, UNS16* w, UNS16 n) {
  for (UNS16 i = 0; i + 1 < n; i = static_cast<UNS16>(i + 2)) std::memcpy(&w[i / 2], b + i, 2);
}

UNS16 ReadIniPara2(void* vp) {
  UNS08 field = 0, offset = 0;
  if (FieldOf(IniParaAddress(uwPos), field, offset) != 0) {
    uwJobErr = SINCOS_ERR_ADR;
    return 2;
  }
  UNS08* bytes = reinterpret_cast<UNS08*>(auwIniPara);
  const UNS16 r = FieldAccess(false, field, offset, 2, bytes + 2 * uwPos);
  if (r != 0) return r;
  if (++uwPos < PARLIST2_WORDS) return 1;
  static_assert(sizeof auwIniPara == sizeof(ST_GDB));
  std::memcpy(vp, auwIniPara, sizeof auwIniPara);
  return 0;
}

void PreInitHifaceDrv(stm32f4::USART_TypeDef* u, stm32f4::DMA_Stream_TypeDef* rx, stm32f4::DMA_Stream_TypeDef* tx) {
  HifaceDrv = {};
  HifaceDrv.Usart = u;
  HifaceDrv.DmaStrRx = rx;
  HifaceDrv.DmaStrTx = tx;
  HifaceDrv.pucDatenPtr = st_EmpfBuf.ubData;
  stSincos = {};
  stSincos.uw_AktAdresse = SINCOS_BASIS_ADR;
  stSincos.uw_SNrSize = 50;
  st_s_main = {};
  // The driver serves the slots on a board whose RS-485 transceiver for the
  // encoder's parameter channel is fitted (assembly strap PE13 low).
  if ((stm32f4::GPIOE()->IDR & PE13_HIFACE_FITTED) == 0)
    uwEncoderDrivers |= static_cast<UNS16>(1u << AWG_TYP_HIPERFACE);
}

namespace {

// A pass over the slot whose turn it is, with a job.
[[gnu::noinline]] void HiperServe() {
  ST_S_MAIN& m = st_s_main;
  ENC_KOMST& k = st_s_komst[m.ub_komst];
  uwJobErr = 0;
  const UNS16 r = Job(k);
  if (r == 1) {
    if (m.ub_zstd == 0) m.ub_zstd = 1;  // the job has begun (a single command keeps its step in the line)
    return;
  }
  if (r == 2) {
    k.ub_ercode = static_cast<UNS08>(uwJobErr != 0 ? uwJobErr : AWG_ERR_TOUTKOMST);
    k.ub_info = 0;
    k.ub_hscode = HS_ERROR;
  } else {
    k.ub_hscode = HS_DONE;
  }
  stSincos.uw_Zustand = 0;
  m.ub_zstd = 0;
  m.ub_komst = static_cast<UNS08>(NextKomst(m.ub_komst, MAXKOMST_HIPERFACE));
}

// The pass over the slot whose turn it is, once a job has been posted.
[[gnu::noinline]] void HiperLook() {
  ST_S_MAIN& m = st_s_main;
  if (m.ub_komst >= MAXKOMST_HIPERFACE) m.ub_komst = 0;
  m.ub_komst = static_cast<UNS08>(KomstTurn(m.ub_komst, m.stIdle, MAXKOMST_HIPERFACE));
  if (st_s_komst[m.ub_komst].ub_hscode == HS_POSTED) {
    HiperServe();
  } else {
    // A job its caller gave up: the transaction in flight is dropped.
    if (m.ub_zstd != 0 || stSincos.uw_Zustand != 0) {
      m.ub_zstd = 0;
      stSincos.uw_Zustand = 0;
    }
    m.ub_komst = static_cast<UNS08>(NextKomst(m.ub_komst, MAXKOMST_HIPERFACE));
  }
  // Set before the look: a job posted during it clears the flag again.
  m.stIdle.ubIdle = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (m.ub_zstd != 0 || stSincos.uw_Zustand != 0 || AnyKomstPosted(st_s_komst, MAXKOMST_HIPERFACE)) m.stIdle.ubIdle = 0;
}

}  // namespace

// One slot per background pass; an idle slot only moves the turn on.
bool HiperInterface() {
  ST_KOMST_IDLE& i = st_s_main.stIdle;
  if (i.ubIdle != 0) {
    ++i.udPasses;
    return false;
  }
  HiperLook();
  return true;
}

void HiperIdlePasses(UNS64 n) { st_s_main.stIdle.udPasses += n; }

}  // namespace ctlfw
