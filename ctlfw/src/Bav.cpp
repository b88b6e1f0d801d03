// Drive initialisation: wiring of the control systems' inputs, the step
// machine run after every parameter download, the speed thresholds, the I2t
// models and the current-controller self-tuning.
#include "src/Bav.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/BavMath.h"
#include "src/DcVoltage.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/FixLimit.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "src/SysInitFct.h"
#include "src/Temperature.h"

namespace ctlfw {

// Slots start on the empty functions: a slice never calls through null.
constinit ST_GLOBDAT stGlobDat = {.pfPosition1 = NoEncFct,
                                  .pfPosition2 = NoEncFct,
                                  .pfPositionSLS = NoEncFct,
                                  .pfAdaptLs = CallRet,
                                  .pfPosition3 = NoEncFct};
constinit ST_LAGEDAT stLageDat = {};
// FastParameter reads through these pointers without a check, so they need a valid target until
// InitModulInputOpt moves them to the service block.
constinit LimitsItem Limits = {&NullPtr.sl, &NullPtr.sl, &NullPtr.sw, &NullPtr.sw};
constinit ST_LEISTUNG stLeistung = {};
constinit ST_MOMENT stMoment = {};
constinit ST_I2TCHECK stI2tCheck = {};
constinit ST_I2TCHECKU stI2tCheckU = {};
constinit ST_I2TCHECKE stI2tCheckE = {};
// Current step of InitAntrieb; 0 is both the idle state and the first step.
constinit UNS16 uwService = 0;
constinit UNS32 uwTestWarteZeit = 0;

namespace {

SGN16* S16(UNS16* p) { return reinterpret_cast<SGN16*>(p); }
// The low half of the control word (little-endian).
UNS16* Low16(UNS32* p) { return reinterpret_cast<UNS16*>(p); }

FLOAT32 F(UNS32 x) { return static_cast<FLOAT32>(x); }

}  // namespace

// ---- start-up wiring ---------------------------------------------------------------

void InitModulInput() {
  {
    // The systems take their inputs as pointers, so a step reads whatever the source holds at that
    // moment. How old a value is therefore depends on the order of the steps in the slices.
    auto& in = SysMst[0].In;
    in.DzSoll = &SysLageregler[0].Out.DzSoll;
    in.DzSollRampe = &SysDzr[0].Out.DzSollRampe;
    in.Schalter = &RT_Stat.ulState;
    in.Control = &RT_Ctrl.ulControl;
    in.MSoll = &SysDzr[0].Out.MSoll;
    in.IuIst = &stGlobDat.swIu;
    in.IvIst = &stGlobDat.swIv;
    in.IwIst = &stGlobDat.swIw;
    in.IuAdc = S16(&stAdWandler.uwIuRaw);
    in.IvAdc = S16(&stAdWandler.uwIvRaw);
    in.IwAdc = S16(&stAdWandler.uwIwRaw);
    in.KWinkel = &stGeber.uwKomm;
    in.FluxRef = &SysMBeg[0].Out.FluxRef;
    in.MBegP = &SysMBeg[0].Out.MBegP;
    in.MBegN = &SysMBeg[0].Out.MBegN;
    in.IdSoftKomm = &stSysMst.swIdSoftKomm;
    in.IqSoftKomm = &stSysMst.swIqSoftKomm;
    in.WinkSoftKomm = &stSysMst.uwWinkSoftKomm;
    in.slNist = &stGlobDat.slNist[0];
    in.uwDcVolt = &stSysMst.uwDcVolt;
    // These two command words have further readers: InitModulInputOpt also wires slNsetAdd to
    // SysVorst and swTorqSet to SysDzr and SysCamModules, so a change of their scale has effects
    // there too.
    in.IsdParallel = &RT_Ctrl.slNsetAdd;
    in.WinkParallel = &RT_Ctrl.swTorqSet;
    in.Pgt = &RT_Ctrl.uwPgt;
    in.RampStat = &SysDzr[0].Out.RampStat;
    in.TestSignalSchalter = &stParameter.uwId34190;
    in.IdAdd = &stSysMst.swIdAdd;
  }
  {
    auto& in = SysDzr[0].In;
    in.DzSoll = &SysLageregler[0].Out.DzSoll;
    in.DzIstwert = &stGlobDat.slNist[0];
    in.VelFfP = &SysVorst[0].Out.VelFfP;
    in.VelFfI = &SysVorst[0].Out.VelFfI;
    in.IntSet = &SysMst[0].Out.DzIntSet;
    in.IsqParallel = &RT_Ctrl.slNset;
    in.slStart_IstDrz = &SlsAsyncObsGl.slStart_IstDrz;
    in.Sync1 = &stSysSwq2.uwPgt;
    in.Sync2 = &stTimeSlot.uwCounter250us;
    in.Kp = &SysDzAdp[0].Out.Kp;
    in.Ki = &SysDzAdp[0].Out.Ki;
    in.Kd = &stSysDzr.swKd;
    in.LimO = &SysMBeg[0].Out.MBegP;
    in.LimU = &SysMBeg[0].Out.MBegN;
    in.DzReglerStat = &stSysDzr.uwDzReglerStatus;
    in.KWinkel = &stGeber.uwKomm;
    in.MSwAna = &stAdWandler.swAdResult[AD_ANA1];
    in.MSwAdd = &SysVorst[0].Out.MomentVorst;
    in.Flux = &stSysDzr.swFlux;
    in.uwDcVolt = &stSysMst.uwDcVolt;
    in.IsqIst = &SysMst[0].Out.IqIst;
    in.IsdIst = &SysMst[0].Out.IdIst;
  }
  SysDzAdp[0].In.DzIstwertAbs = &stGlobDat.uwDiwAnz[0];
  {
    auto& in = SysLageregler[0].In;
    // SysSwq2 and SysLageregler both read slLrdiff, which Lr250 rewrites between their steps: the
    // first sees the difference from Liw250, the second the sum formed from the output of SysSwq2,
    // or 0 after a clear.
    in.LrDiff = &stLageDat.slLrdiff;
    in.Xi = &SysLiwBildung[0].Out.Xi;
    in.Xi2Pi = &SysLiwBildung[0].Out.Xi2Pi;
    in.XiRef = &SysLiwBildung[0].Out.XiRef;
    in.Xs = &SysSwq2[0].Out.Xs;
    in.Xs2Pi = &stLageDat.slXs2pi;
    in.Sak1 = &stSysLageregler.slSak1;
    in.Tot1 = &stSysLageregler.slTot1;
    in.DxSwq1 = &stSysLageregler.slDxSwq1;
    in.Schalter = &stSysLageregler.uwSchalter;
    in.HwSchalter = &RT_Ctrl.ulControl;
    in.Trigger = &stLageDat.uwTrigger;
    in.TriggQuit = &stLageDat.uwTriggQuit;
    in.PosFfCam250 = &SysCamModules[0].Out.PosFfCam250;
    in.SakCam = &SysCamModules[0].Out.Sak;
    in.LrDiffCam = &SysCamModules[0].Out.LrDiff;
    in.Pgt = &SysSwq2[0].Out.Pgt;
    in.DzAdd = &SysVorst[0].Out.DzVorst;
    in.DzSwAna = &stAdWandler.swAdResult[AD_ANA1];
    in.DzIstwert = &stGlobDat.slNist[0];
  }
  for (int k = 0; k < 2; ++k) {
    auto& in = SysLiwBildung[k].In;
    // The counter addresses are taken from pEncBaseData as it stands now. If that pointer is moved
    // later, the inputs stay on the old data until this wiring runs again.
    EncBaseData_t* e = (k == 0 ? stEncConfigData_Liw1 : stEncConfigData_Liw2).pEncBaseData;
    in.Zstand = &e->slZaehlerstand;
    in.ZstandH = &e->swZaehlerstandH;
    in.XiAdd = &stLageDat.slXiAdd;
    in.Schalter = &_stSysLiwBildung[k].uwSchalter;
  }
  SysLiwBildung[0].In.Control = Low16(&RT_Ctrl.ulControl);
  SysLiwBildung[0].In.LrDiff = &stLageDat.slLrdiff;
  {
    auto& in = SysSwq2[0].In;
    in.Schalter = &stSysSwq2.uwSchalter;
    in.HwSchalter = &RT_Ctrl.ulControl;
    in.Pgt = &stSysSwq2.uwPgt;
    in.SwMain = &SysVorst[0].Out.LageVorst;
    in.SwIpo = &RT_Ctrl.slXset;
    in.SwImp = &stLageDat.swZaehlSync;
    in.XsReal = &SysLageregler[0].Out.XsRealCont;
    in.LrDiff = &stLageDat.slLrdiff;
  }
  {
    auto& in = SysMBeg[0].In;
    in.DeltaPosCmd = &SysVorst[0].Out.DeltaPosCmd;
    in.UDc = &stSysMst.uwDcVolt;
    in.FreqIst = &SysMst[0].Out.RotorFreq;
    in.MGrAkt = &stMoment.swA2Filt;
    in.UdSoll = &SysMst[0].Out.UdSoll;
    in.UqSoll = &SysMst[0].Out.UqSoll;
    in.Umax = &SysMst[0].Out.Umax;
    in.IDiff = &SysMst[0].Out.IDiff;
    in.FluxRef = &SysMst[0].Out.Flux;
    in.DzReglerStat = &stGlobDat.uwDzReglerStat;
  }
  {
    auto& in = SysVorst[0].In;
    in.PosFfCam = &SysCamModules[0].Out.PosFfCam;
    in.VelFfCam = &SysCamModules[0].Out.VelFfCam;
    in.TorqFfCam = &SysCamModules[0].Out.TorqFfCam;
    in.DzSw = &SysDzr[0].Out.DzSollRampe;
    in.Diw = &stGlobDat.slNist[0];
    in.LrDiffReal = &SysLageregler[0].Out.LrDiffReal;
    in.Pgt = &stSysSwq2.uwPgt;
    in.Schalter = &stSysSwq2.uwSchalter;
    in.Schalter2 = &stSysVorst.uwSchalter2;
  }
  {
    auto& in = SysCamModules[0].In;
    in.PosFbVal = &SysLiwBildung[0].Out.Xi;
    in.VelFbVal = &stGlobDat.slNist[0];
    in.TorqFbVal = &SysMst[0].Out.IqIst;
    in.LrDiff = &stLageDat.slLrdiff;
    in.Pgt = &stSysSwq2.uwPgt;
    in.Schalter = &stSysSwq2.uwSchalter;
    in.Schalter2 = &stSysVorst.uwSchalter2;
  }
}

void InitModulInputOpt() {
  SysCamModules[0].In.TorqFfVal = &RT_Ctrl.swTorqAdd;
  SysVorst[0].In.MSwAdd = &RT_Ctrl.swTorqAdd;
  SysLageregler[0].In.DzSwKomm = &RT_Ctrl.slNset;
  SysDzr[0].In.MSwKomm = &RT_Ctrl.swTorqSet;
  SysVorst[0].In.Acc = &RT_Ctrl.slAccSet;
  SysVorst[0].In.Lage = &RT_Ctrl.slXset;
  SysVorst[0].In.DzSwAdd = &RT_Ctrl.slNsetAdd;
  SysCamModules[0].In.PosCmdVal = &RT_Ctrl.slXset;
  SysCamModules[0].In.VelCmdVal = &RT_Ctrl.slNset;
  SysCamModules[0].In.AccFfVal = &RT_Ctrl.slAccSet;
  SysCamModules[0].In.TorqCmdVal = &RT_Ctrl.swTorqSet;
  Limits = {&SC2_Ctrl.slNlimPos, &SC2_Ctrl.slNlimNeg, &SC2_Ctrl.swTorqLimPos, &SC2_Ctrl.swTorqLimNeg};
}

// ---- checks and models ---------------------------------------------------------------

void InitMotormodel(UNS16 uwId32953) {
  stSysDzr.slDzGrFix = InitIntSpeedLimit(stParameter.uwId32775, uwId32953);
  InitSysMotormodel(uwId32953);
  const UNS16 n = uwId32953 & 0xF0;
  if (n == 0x20 || n == 0x40 || n == 0x50) stGlobDat.pfPosition2 = stGlobDat.pfPosition3 = NoEncFct;
}

UNS16 TestId32953() {
  const UNS16 v = stParameter.uwId32953;
  // Refuses a value with low digit F, bit 7 set, third digit F or top digit F: 0x102F gives 2,
  // 0x0011 gives 0. Step 3 of InitAntrieb stops on 2.
  if ((v & 0x000F) == 0x000F || (v & 0x0080) != 0 || (v & 0x0F00) == 0x0F00 || v >= 0xF000) return 2;
  return 0;
}

void CheckPolar() {
  const ST_PARAMETER& p = stParameter;
  auto in = [](UNS16 x, std::initializer_list<UNS16> ok) {
    for (UNS16 o : ok)
      if (x == o) return true;
    return false;
  };
  // A mismatch is reported and not corrected, and initialisation goes on. The first info value
  // tells the parameters apart: 1 for uwId43, 2 for uwId55, 0 for uwId85.
  if (!in(p.uwId43, {0, 3, 5, 7})) WriteErrorFifo(BAV, 145, KONFIG_FEHLER, 1, 0, 0);
  if (!in(p.uwId55, {0, 5, 9})) WriteErrorFifo(BAV, 145, KONFIG_FEHLER, 2, 0, 0);
  if (!in(p.uwId85, {0, 3, 5, 7})) WriteErrorFifo(BAV, 145, KONFIG_FEHLER, 0, 0, 0);
}

void InitNmax() {
  // A quarter of headroom over ulId113, capped so that the value shifted by 14 fits 16 bits:
  // 100000000 becomes 125000000 and gives uwNmax = 7629. The cap itself gives 18310.
  FLOAT32 n = F(stParameter.ulId113) * 1.25f;
  if (n > 300000000.0f) n = 300000000.0f;
  const UNS32 nn = F2U32(n);
  stHwCheck.uwNmax = static_cast<UNS16>(nn >> 14);
  stHwCheck.uwFmax = F2U16(F(stHwCheck.uwNmax) * 0.9043968f);
  stHwCheck.uwNx = static_cast<UNS16>(static_cast<UNS32>(stParameter.slId125) >> 14);
}

void InitI2t() {
  const ST_PARAMETER& p = stParameter;
  ST_I2TCHECK& m = stI2tCheck;
  const FLOAT32 iu = F(p.ulId110);
  // Currents are scaled so that ulId110 equals 16384, which is why ulId110 must not be 0. With
  // uwId111 = 25 and ulId110 = 100 this gives in = 4096 and qn = 256.
  const FLOAT32 in = F(p.uwId111) * 16384.0f / iu;
  m.uwInMot = F2U16(in);
  const FLOAT32 qn = in * in / 65536.0f;
  if (p.uwId34096 == 0) {
    m.uwInull = 0;
  } else {
    const FLOAT32 i0 = F(p.uwId34096) * 16384.0f / iu;
    m.uwInull = i0 > 32767.0f ? UNS16(32767) : F2U16(i0);
  }
  const SGN32 d = static_cast<SGN32>(m.uwInull) - m.uwInMot;
  m.swIdiff = static_cast<SGN16>(d < 0 ? 0 : d);
  FLOAT32 t = 0.0F;
  if (p.uwId109 != 0 && p.uwId34168 != 0) {
    // Time factor from the overload ratio: uwId109 = 50 against uwId111 = 25 is r = 2, and
    // uwId34168 = 10 then gives t = 300. If uwId109 or uwId34168 is 0, the time comes from
    // uwId32920 instead.
    const FLOAT32 r = F(p.uwId109) / F(p.uwId111);
    t = F(p.uwId34168) * 10.0f * (r * r - 1.0f);
  } else {
    t = F(p.uwId32920) * 30.0f;
  }
  m.slError = F2S32(qn * t);
  // uwId114 is a share in thousandths: with qn = 256 and t = 300 the error limit is 76800, and 800
  // puts the warning at 61440. ulDivAnz is a thousandth of the error limit, so dividing by it
  // yields per mille.
  m.slWarn = F2S32(qn * t * F(p.uwId114) * 0.001f);
  m.ulDivAnz = F2U32(qn * t * 0.001f);

  // External component in the current path.
  ST_I2TCHECKE& e = stI2tCheckE;
  e.Param34193 = p.uwId34193;
  e.Param34194 = p.uwId34194;
  e.Param34195 = p.uwId34195;
  e.Param34196 = p.uwId34196;
  e.Param34197 = FormalPar.uwId34197;
  // A zero parameter selects a default: ulId112 and ulId110 for the two currents, then 100 and 500
  // for the two values below.
  FLOAT32 ine = p.uwId34193 != 0 ? F(p.uwId34193) * 100.0f : F(p.ulId112);
  FLOAT32 ipe = p.uwId34194 != 0 ? F(p.uwId34194) * 100.0f : F(p.ulId110);
  const FLOAT32 te = p.uwId34195 != 0 ? F(p.uwId34195) : 100.0f;
  const FLOAT32 we = p.uwId34196 != 0 ? F(p.uwId34196) : 500.0f;
  if (ine > ipe) {
    WriteErrorFifo(AZ, 88, ERROR_AW_MODUL, 1, 0, 0);
    // Twice the nominal value makes the ratio 2, so the factor r * r - 1 stays positive and the
    // limit does not go negative.
    ipe = 2.0f * ine;
  }
  const FLOAT32 h = ine * 16384.0f / iu;
  const FLOAT32 h2 = h * h / 65536.0f;
  e.slInenn2 = F2S32(h2);
  const FLOAT32 r = ipe / ine;
  // ine = 50, ipe = 100 and iu = 100 give h = 8192, h2 = 1024 and r = 2; with te = 100 the limit
  // is 6144000, and the default of 500 warns at half of it.
  const FLOAT32 ee = te * 20.0f * (r * r - 1.0f) * h * h / 65536.0f;
  e.slError = F2S32(ee);
  e.slWarn = F2S32(ee * we * 0.001f);
  e.ulDivAnz = F2U32(ee * 0.001f);
}

void InitI2tU() {
  const UNS16 pwm = stParameter.uwId34048;
  ST_I2TCHECKU& u = stI2tCheckU;
  UNS16 imax = 0, in = 0, ac = 0, dc = 0, fg = 0;
  if (pwm == 8) {
    imax = PowerUnitWord(18);
    in = PowerUnitWord(19);
    ac = PowerUnitWord(26);
    dc = PowerUnitWord(38);
    // Word 28 carries both cases: the high byte here, the low byte when uwId34048 is 4. 0x0A14
    // gives 10 or 20.
    fg = static_cast<UNS16>(PowerUnitWord(28) >> 8);
  } else if (pwm == 4) {
    imax = PowerUnitWord(23);
    in = PowerUnitWord(24);
    ac = PowerUnitWord(35);
    dc = PowerUnitWord(36);
    fg = static_cast<UNS16>(PowerUnitWord(28) & 0xFF);
  } else {
    u.slInenn2 = u.slInenn = u.slError = u.slWarn = 0;
    u.ulDivAnz = 0;
    return;
  }
  const FLOAT32 fi = F(in), fm = F(imax);
  // in = 50 against imax = 100 gives slInenn2 = 1024 and slInenn = 8192, the same scale as in
  // InitI2t. imax must not be 0.
  u.slInenn2 = F2S32(fi * fi * 4096.0f / (fm * fm));
  u.slInenn = F2S32(fi * 16384.0f / fm);
  const SGN32 t = 25 * static_cast<SGN32>(ac);
  // An ac of 0 counts as a factor of 7500, the same as ac = 300. The factor is held at 32767,
  // reached from ac = 1311 on, which limits the growth of the 32-bit product.
  u.slError = ac == 0 ? u.slInenn2 * 7500 : (t < 32768 ? u.slInenn2 * t : u.slInenn2 * 32767);
  u.ulDivAnz = static_cast<UNS32>(u.slError / 1000);
  u.slWarn = F2S32(F(stParameter.uwId32999) * 0.001f * static_cast<FLOAT32>(u.slError));
  if (PowerUnitWord(22) & 0x0080) {
    // Testing dc for 0 first protects the division, and ac >= dc keeps the quotient at 1 or more.
    // On failure the error is logged and uwDcFakt keeps its old value.
    if (dc != 0 && ac >= dc)
      u.uwDcFakt = static_cast<UNS16>(ac / dc);
    else
      WriteErrorFifo(BAV, INIT_ERR_DCFAKT, KONFIG_FEHLER, 1, 0, 0);
    const FLOAT32 f = (F(fg) + 5.0f) * 0.4096f;
    u.uwFreqMin = f < 1.0f ? UNS16(1) : F2U16(f);
  } else {
    u.uwDcFakt = 1;
  }
}

void SetSwq() {
  const UNS16 liw = stGlobDat.uwPargeber & 0x1000;
  stLageDat.ulDzGrenz = LrSwq1Init(stGlobDat.uwMod103, liw);
  LrSwq2Init(stGlobDat.uwMod103, liw);
}

// ---- current-controller self-tuning -------------------------------------------------------

UNS16 Stromreglerabgleich() {
  // Called repeatedly: 1 means still tuning, 0 finished. States 1 to 4 raise Kp until the current
  // overshoots, 5 to 8 do the same for Ki, and 9 and 10 shut down and return to the normal
  // controller.
  ST_SYSSTROMREGLER& s = stSysStromregler;
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  // A new pulse starts only once the current has decayed to 162 or less, so the remainder of the
  // last one cannot distort the overshoot test.
  const bool down = SysMst[0].Out.IdIst <= 162;
  auto measure = [&] {
    s.swIdSoll = s.swIdMess;
    SysStromregler_TaskAbgleich(inst);
    s.uwToutMessCnt = 0;
    // Set last, after the setpoint is applied and the timeout restarted; states 2 and 6 wait for
    // this bit to drop.
    s.uwStatBits |= STROMREG_MEASURE;
  };
  switch (s.uwAbglStat) {
    case 0:
      s.uwStatBits = STROMREG_SELFTUNE;
      SysStromreglerContTo(inst, SysStromregler_CIRegler_ModStromreglerabg);
      s.swIdMess = static_cast<SGN16>((stParameter.uwId32953 & 0xF0) == 0x10 ? stSysMst.uwIsqNenn >> 2
                                                                             : stSysMBeg.uwIsdNenn >> 1);
      s.uwKpAbgl = s.uwKiAbgl = 0;
      s.swIdSoll = 0;
      SysStromreglerUpDate(inst);
      s.uwAbglStat = 1;
      return 1;
    case 1:
      s.swIdSoll = s.swIdMess;
      s.uwKpAbgl = 64;
      s.uwSchrittweite = 64;
      // Overshoot threshold, about 10 percent above the pulse less a small correction: swIdMess =
      // 1280 gives 1405 - 10 = 1395. In later rounds the correction is swIdMess / uwKpAbgl and
      // shrinks as the gain grows.
      s.uwVergleich = static_cast<UNS16>(((s.swIdMess * 281) >> 8) - (s.swIdMess >> 7));
      s.uwToutMessCnt = 0;
      if (down) {
        SysStromregler_TaskAbgleich(inst);
        PulseFreigeben();
        s.uwStatBits |= STROMREG_MEASURE;
        s.uwAbglStat = 2;
      }
      return 1;
    case 2:
    case 6:
      if ((s.uwStatBits & STROMREG_MEASURE) == 0) {
        s.swIdSoll = 0;
        SysStromregler_TaskAbgleich(inst);
        s.uwAbglStat = static_cast<UNS16>(s.uwAbglStat + 1);
      }
      return 1;
    case 3:
      if (s.uwStatBits & STROMREG_OVERSHOOT) {
        if (s.uwSchrittweite == 64) {
          // The coarse step overshot, so the search returns to 8 above the last good gain and
          // continues in steps of 8: overshoot at 320 goes back to 264, as 256 had passed.
          s.uwKpAbgl = static_cast<UNS16>(s.uwKpAbgl - 56);
          s.uwSchrittweite = 8;
          s.uwAbglStat = 4;
        } else {
          // About 60 percent of the gain that overshot is kept, as a margin: 280 becomes 167.
          // uwKpAbgl takes it as well and holds it throughout the Ki search.
          s.uwKp = s.uwKpAbgl = static_cast<UNS16>((s.uwKpAbgl * 153u) >> 8);
          s.uwAbglStat = 5;
        }
      } else if (s.uwKpAbgl > 18658) {
        s.uwKp = s.uwKpAbgl = 18732;
        s.uwAbglStat = 5;
      } else {
        s.uwKpAbgl = static_cast<UNS16>(s.uwKpAbgl + s.uwSchrittweite);
        s.uwVergleich = static_cast<UNS16>(((s.swIdMess * 281) >> 8) - s.swIdMess / s.uwKpAbgl);
        s.uwAbglStat = 4;
      }
      // Cleared before the next pulse, or the old result would be judged again.
      s.uwStatBits = static_cast<UNS16>(s.uwStatBits & ~STROMREG_OVERSHOOT);
      return 1;
    case 4:
      if (down) {
        measure();
        s.uwAbglStat = 2;
      }
      return 1;
    case 5:
      s.uwKiAbgl = 16;
      s.uwSchrittweite = 16;
      s.uwToutMessCnt = 0;
      // Ki is judged more loosely, at about 20 percent above the pulse: 1280 gives 1535.
      s.uwVergleich = static_cast<UNS16>((s.swIdMess * 307) >> 8);
      if (down) {
        s.swIdSoll = s.swIdMess;
        SysStromreglerUpDate(inst);
        s.uwStatBits |= STROMREG_MEASURE;
        s.uwAbglStat = 6;
      }
      return 1;
    case 7:
      if (s.uwStatBits & STROMREG_OVERSHOOT) {
        if (s.uwSchrittweite == 16) {
          // Same scheme as for Kp: overshoot at 48 goes back to 33, one above the last good 32,
          // and the search goes on in steps of 1.
          s.uwKiAbgl = static_cast<UNS16>(s.uwKiAbgl - 15);
          s.uwSchrittweite = 1;
          s.uwAbglStat = 8;
        } else {
          s.uwKi = static_cast<UNS16>((s.uwKiAbgl * 154u) >> 8);
          s.uwAbglStat = 9;
        }
      } else if (s.uwKiAbgl + s.uwSchrittweite > 18732) {
        s.uwKi = 18732;
        s.uwAbglStat = 9;
      } else {
        s.uwKiAbgl = static_cast<UNS16>(s.uwKiAbgl + s.uwSchrittweite);
        s.uwAbglStat = 8;
      }
      s.uwStatBits = static_cast<UNS16>(s.uwStatBits & ~STROMREG_OVERSHOOT);
      return 1;
    case 8:
      if (down) {
        s.swIdSoll = s.swIdMess;
        SysStromreglerUpDate(inst);
        s.uwToutMessCnt = 0;
        s.uwStatBits |= STROMREG_MEASURE;
        s.uwAbglStat = 6;
      }
      return 1;
    case 9:
      if (down) {
        // The power stage is switched off only with the current down; state 10 then puts the
        // normal controller back.
        PwmDisable();
        s.uwAbglStat = 10;
      }
      return 1;
    case 10:
      SysMstUpDate(inst);
      SysStromreglerContTo(inst, SysStromregler_CIRegler_ModIRegler);
      s.uwStatBits = static_cast<UNS16>(s.uwStatBits & ~STROMREG_SELFTUNE);
      s.uwAbglStat = 0;
      return 0;
    default: return 0;
  }
}

// ---- the step machine -------------------------------------------------------------------

namespace {

constexpr UNS16 SSI_POWER_UP_TICKS = 4000;  // 2 s in 500 us ticks

// Makes the next call start again from step 0. The return value 0 is the same as on success, so a
// caller has to look at the logged error to tell them apart.
UNS16 Fail(UNS16 modul, UNS16 code, UNS16 klasse, SGN32 i1, SGN32 i2, SGN32 i3) {
  uwService = 0;
  WriteErrorFifo(modul, code, klasse, i1, i2, i3);
  stGlobDat.uwFloatFlag = 0;
  return 0;
}

}  // namespace

UNS16 InitAntrieb() {
  stGlobDat.uwFloatFlag = 1;
  ST_PARAMETER& p = stParameter;
  UNS16 err = 0;
  SGN32 slInfo = 0;
  // One step per call: 1 asks for another call, 0 ends the run. The order is 0, 1, 2, 3, 30, 31,
  // 4, then 51 directly or by way of 50, then 52, 5 and 12.
  switch (uwService) {
    case 0:
      OptConnect();
      InitBaBlock();
      InitMotormodel(p.uwId32953);
      CheckPolar();
      CheckId34265();
      RetHwCheck();
      uwService = 1;
      return 1;
    case 1:
      if (InitAntriebStep1() != 0) {
        uwService = 0;
        return 0;
      }
      stGlobDat.uwDzlNenn = static_cast<UNS16>(p.ulId32772 >> 14);
      stMoment.uwKm = A_Km(p.ulId110, p.uwId111, p.uwId32769);
      stLeistung.ulKp = A_Kp(p.uwId32771);
      stLeistung.ulSkalPowerEl =
          F2U32(static_cast<FLOAT32>(K_POWER_EL / static_cast<FLOAT64>(p.ulId110)) / F(PowerUnitWord(21)));
      uwService = 2;
      return 1;
    case 2:
      InitNmax();
      InitTempIte();
      InitI2t();
      InitI2tU();
      InitRotorAusrichten();
      InitSwkCheck();
      InitParallel();
      SCmdInit(p.uwId32953, &p.uwId32959, &stGeber.uwKomm, &stGeber.uwKommOffset);
      stAdWandler.swAdOffs[AD_ANA1] = OffsetAnalogIn(p.swId34037);
      stAdWandler.swAdOffs[AD_ANA2] = OffsetAnalogIn(p.swId34038);
      InitAntriebStep2();
      stGlobDat.uwSRParStat = static_cast<UNS16>(p.uwId34048 - 8 + (p.uwId111 >> 3));
      uwService = 3;
      return 1;
    case 3:
      // Checked ahead of InitGeber, so an invalid type stops the run before the encoders are set
      // up.
      if (TestId32953() == 2) return Fail(AW1, 102, FATAL_ERROR, 0, 0, 0);
      InitHoldBrMotorCtrl();
      if (p.ulId32901 & (1u << 17))
        SetStatusBits(stSysSwq2.uwSchalter, 0x0040);
      else
        ClearStatusBits(stSysSwq2.uwSchalter, 0x0040);
      {
        // The offset a single-turn position keeps between initialisations
        // belongs to the encoder it was taken from: another position encoder
        // takes its absolute position again.
        const UNS16 before[2] = {stGlobDat.uwLiwGeber[0], stGlobDat.uwLiwGeber[1]};
        InitGeber();
        if (stGlobDat.uwLiwGeber[0] != before[0] || stGlobDat.uwLiwGeber[1] != before[1]) stHwCheck.uwGbFehler = 1;
      }
      InitAntriebStep3(stGlobDat.uwMod103, stGlobDat.uwPargeber & 0x1000);
      stGlobDat.uwCntHold = uw_tktzlr25;
      uwService = 30;
      return 1;
    case 30:
      // The 16-bit difference survives a wrap of the tick counter: from 65535 to 2 counts as 3 and
      // passes. The 0x0010 then set is handed to the systems by the next Liw250 and cleared there.
      if (static_cast<UNS16>(uw_tktzlr25 - stGlobDat.uwCntHold) > 2) {
        SetStatusBits(stLageDat.uwLrSchalter, 0x0010);
        uwService = 31;
      }
      return 1;
    case 31:
      // Taken in a step of its own, because step 4 can be entered repeatedly and would otherwise
      // restart the wait.
      uwTestWarteZeit = uw_tktzlr05;
      uwService = 4;
      return 1;
    case 4: {
      // An SSI encoder is read only once it has powered up.
      if (stEncoderMon.uwDev == AWG_TYP_SSI && static_cast<UNS16>(uw_tktzlr05 - uwTestWarteZeit) < SSI_POWER_UP_TICKS)
        return 1;
      // 1 means still busy, so the step repeats; a larger value is a failure with its cause in
      // err. The second info value separates the two sources: 1 here, 2 for InitLage.
      const UNS16 r = InitKommutierung(&err);
      if (r == 1) return 1;
      if (r > 1) return Fail(AW1, 6, FATAL_ERROR, err, 1, st_abspos.uwErrInfo3);
      uwService = (p.uwId32953 & 0x000F) == 14 ? 50 : 51;
      return 1;
    }
    case 50: uwService = 51; return 1;
    case 51: {
      const UNS16 r = InitLage(&slInfo, 0);
      if (r == 1) return 1;
      if (r > 1) return Fail(AW1, 6, FATAL_ERROR, slInfo, 2, st_abspos.uwErrInfo3);
      uwService = 52;
      return 1;
    }
    case 52:
      // The second position pass runs only when the top digit of uwId34297 is not 0.
      if ((p.uwId34297 & 0xF000) != 0) {
        const UNS16 r = InitLage(&slInfo, 1);
        if (r == 1) return 1;
        if (r > 1) return Fail(AW1, 6, FATAL_ERROR, slInfo, 2, st_abspos.uwErrInfo3);
      }
      uwService = 5;
      return 1;
    case 5: uwService = 12; return 1;
    case 12:
      // Done at the first completed initialisation; later parameter downloads find uwPoweron set
      // and keep the scaling.
      if (stGlobDat.uwPoweron == 0) {
        InitAdScaling();
        DcVoltInit();
        stGlobDat.uwHlFlag = 0x2000;
        stGlobDat.uwPoweron = 1;
        SetStatusBits(RT_Stat.ulState, Q_PWM_INACT);
      }
      OptReset();
      uwService = 0;
      SetHwCheck();
      stGlobDat.uwFloatFlag = 0;
      return 0;
    // uwService is passed by value before Fail resets it, so the error names the unknown step.
    default: return Fail(AW1, 0, FATAL_ERROR, uwService, 0, 0);
  }
}

}  // namespace ctlfw
