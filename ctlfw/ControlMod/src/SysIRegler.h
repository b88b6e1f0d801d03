// SysIRegler: torque-current limitation, decoupling feed-forward and the
// d/q PI current controllers, stepped by ModIRegler of SysStromregler.
#pragma once
#include <array>

#include "ControlMod/src/ModLib.h"
#include "common/SpiLink.h"  // Q_DYNBR_ACT, bit 27 of the status word: dynamic braking active

namespace ctlfw {

// Outer interface of the current controller: the caller points In at its variables, SysIReglerInit
// hands the pointers on, and SysIReglerDoStep_0 fills Out.
struct _ASys_SysIRegler {
  struct {
    // The step functions read inputs without checking the pointers, so each must always refer to a
    // valid variable; NullIn is the default for unwired ones.
    SGN16* IdSoll = NullIn<SGN16>;
    SGN16* IdIst = NullIn<SGN16>;
    SGN16* IqSoll = NullIn<SGN16>;
    SGN16* IqIst = NullIn<SGN16>;
    SGN16* MBegP = NullIn<SGN16>;
    SGN16* MBegN = NullIn<SGN16>;
    SGN16* StatFreqEl = NullIn<SGN16>;
    SGN16* UdGrenz = NullIn<SGN16>;
    SGN16* UqGrenz = NullIn<SGN16>;
    SGN32* slNist = NullIn<SGN32>;
    UNS16* uwDcVolt = NullIn<UNS16>;
  } In;
  struct {
    SGN16 UdSoll, UqSoll, IqSollBeg, Begrenzung;
  } Out;
};

// The q-setpoint limiter; it needs setpoint and measured current, because the bounds apply to the
// setpoint while generating is detected from the measurement.
struct _AMod_IqBegrenzung {
  struct {
    SGN16* IdIst = NullIn<SGN16>;
    SGN16* IqSoll = NullIn<SGN16>;
    SGN16* MBegP = NullIn<SGN16>;
    SGN16* MBegN = NullIn<SGN16>;
    UNS16* DcVoltage = NullIn<UNS16>;
    SGN32* slNist = NullIn<SGN32>;
    SGN16* IqIst = NullIn<SGN16>;
  } In;
  struct {
    SGN16 IqSollBeg, Begrenzung;
  } Out;
  struct {
    // Bit 18 enables the reduction of the limits by DC voltage.
    UNS32 ID32773;
    UNS16 DcVoltMax;
  } Const;
  struct {
    // Previous setpoint after clamping but before averaging.
    SGN16 FiltAlt;
    SGN32 FiltOut;
  } Loc;
};
// Set in Begrenzung while the q setpoint sits on one of its bounds.
constexpr SGN16 BEGRENZUNG_IQ = 0x0010;

// Voltage feed-forward; IqSoll is wired to the limited setpoint, so it never works with a current
// the limiter has refused.
struct _AMod_SpVorsteuerung {
  struct {
    SGN16* IdSoll = NullIn<SGN16>;
    SGN16* IqSoll = NullIn<SGN16>;
    SGN16* StatFreqEl = NullIn<SGN16>;
    SGN16* UdGrenz = NullIn<SGN16>;
    SGN16* UqGrenz = NullIn<SGN16>;
  } In;
  struct {
    SGN16 UdVor, UqVor;
  } Out;
  struct {
    // KLd and KLq act with 24 fractional bits in total, KEmk with 8 and KRs with 16.
    UNS32 KLd, KLq;
    UNS16 KEmk, KRs;
  } Const;
};

// Common inputs and output of the d controllers, which lets the active module change without
// rewiring.
struct _ACont_BaseReglerId {
  ACONTAINER_HEAD;
  struct {
    SGN16* Soll = NullIn<SGN16>;
    SGN16* Ist = NullIn<SGN16>;
    // Feed-forward voltage, added to the proportional part inside the controller.
    SGN16* Add = NullIn<SGN16>;
    SGN16* UdGrenz = NullIn<SGN16>;
  } In;
  struct {
    SGN16 ReglerOut;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseReglerId);

// Unlike the d container it also carries the gains, since ModIqAdp recomputes them in each step.
struct _ACont_BaseReglerIq {
  ACONTAINER_HEAD;
  struct {
    SGN16* Soll = NullIn<SGN16>;
    SGN16* Ist = NullIn<SGN16>;
    SGN16* Add = NullIn<SGN16>;
    SGN16* UqGrenz = NullIn<SGN16>;
    UNS16* Kp = NullIn<UNS16>;
    UNS16* Ki = NullIn<UNS16>;
  } In;
  struct {
    SGN16 ReglerOut;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseReglerIq);

struct _AMod_PiReglerNeu {
  AMODUL_HEAD(_ACont_BaseReglerId);
  struct {
    UNS16 Kp, Ki;
  } Const;
  struct {
    // Integral in output units times 2048, clamped to the full voltage range;
    // SysIRegler_TaskIReglerTempSls can preset it.
    SGN32 IntLim;
  } Loc;
};
struct _AMod_PiRegler {
  AMODUL_HEAD(_ACont_BaseReglerId);
  struct {
    UNS16 Kp, Ki;
  } Const;
  struct {
    // Same scaling as IntLim, but limited to the room the proportional part leaves.
    SGN32 ISumme;
  } Loc;
};
struct _AMod_PiReglerAdpNeu {
  AMODUL_HEAD(_ACont_BaseReglerIq);
  struct {
    SGN32 IntLim;
  } Loc;
};
struct _AMod_PiReglerAdp {
  AMODUL_HEAD(_ACont_BaseReglerIq);
  struct {
    SGN32 ISumme;
  } Loc;
};

// Gain adaptation driven by the magnitude of Ref; the sign of the current plays no role.
struct _AMod_Adaption {
  struct {
    SGN16* Ref = NullIn<SGN16>;
  } In;
  struct {
    UNS16 Kp, Ki;
  } Out;
  struct {
    // KpS and KiS are the gain loss per count of current, scaled by 32768.
    UNS16 SchwelleO, SchwelleU, Kp, Ki, KpS, KiS;
  } Const;
};

// All working data of one instance. The modules point into each other's outputs, so a copy of this
// object would still refer to the original.
struct SysIReglerItems {
  _AMod_IqBegrenzung ModIqBeg;
  _AMod_SpVorsteuerung ModSpVorsteuerung;
  _ACont_BaseReglerId CReglerId;
  _AMod_PiReglerNeu ModReglerId;
  _AMod_PiRegler ModReglerIdAlt;
  _AMod_Adaption ModIqAdp;
  _ACont_BaseReglerIq CReglerIq;
  _AMod_PiReglerAdpNeu ModReglerIq;
  _AMod_PiReglerAdp ModReglerIqAlt;
};

// Values index SysIReglerContList directly.
enum SysIReglerCCombine : SGN16 {
  SysIRegler_EMPTY = 0,
  SysIRegler_CReglerId_EMPTY,
  SysIRegler_CReglerId_ModReglerId,
  SysIRegler_CReglerId_ModReglerIdAlt,
  SysIRegler_CReglerIq_EMPTY,
  SysIRegler_CReglerIq_ModReglerIq,
  SysIRegler_CReglerIq_ModReglerIqAlt,
};

typedef ModContItem SysIReglerContItem;
// Upper bound for the row check in SysIReglerContTo; it exceeds the number of enumerators above.
constexpr int kSysIReglerContRows = 10;

typedef AdrListItem SysIReglerAdrListItem;

// Parameter image. Changes reach the modules only when SysIReglerUpDate or one of the task
// functions copies them.
struct ST_SYSIREGLER {
  UNS16 uwIdKp, uwIdKi;
  UNS16 uwIqKp, uwIqKi, uwIqStgKp, uwIqStgKi, uwIqAdpSchwO, uwIqAdpSchwU;
  UNS32 ulKLq, ulKLd;
  UNS16 uwKEmk, uwKRs;
  UNS16 uwDcVoltMax;
  UNS32 ulID32773;
  // Start voltages for the integrators, in output units.
  SGN16 swUdSls, swUqSls;
};

extern _ASys_SysIRegler SysIRegler[1];
extern SysIReglerItems ISysIRegler_0;
extern SysIReglerItems* const ISysIRegler[1];
extern PF_MODSTEP pfSysIReglerDoStep[1];
extern const SysIReglerContItem SysIReglerContList[1][kSysIReglerContRows];
extern const SysIReglerAdrListItem SysIReglerAdrList[1][3];
extern ST_SYSIREGLER stSysIRegler;
extern const std::array<SGN16, 129> SQTAB;

void SysIReglerInit(SGN16 Inst);
// Expects valid parameters in stSysIRegler and discards the integrator contents.
void SysIReglerUpDate(SGN16 Inst);
SGN16 SysIReglerContTo(SGN16 Inst, SGN16 c);
void SysIReglerDoStep_0();
void SysIRegler_TaskIReglerTemp(SGN16 Inst);
void SysIRegler_TaskIReglerTempSls(SGN16 Inst);

}  // namespace ctlfw
