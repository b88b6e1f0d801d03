// SysLageregler: the position controller of the 250 us slice, the display
// and window values of the position loop, the choice of the speed-setpoint
// source and the speed-setpoint limitation.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// Outer interface: In holds pointers to variables of other systems, Out holds copies written at
// the end of each step, so readers see the results of a finished calculation.
struct _ASys_SysLageregler {
  struct {
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* LrDiffCam = NullIn<SGN32>;
    SGN32* PosFfCam250 = NullIn<SGN32>;
    SGN32* Xi = NullIn<SGN32>;
    SGN32* Xi2Pi = NullIn<SGN32>;
    SGN32* Xs = NullIn<SGN32>;
    SGN32* Xs2Pi = NullIn<SGN32>;
    SGN32* Sak1 = NullIn<SGN32>;
    SGN32* SakCam = NullIn<SGN32>;
    SGN32* Tot1 = NullIn<SGN32>;
    SGN32* DxSwq1 = NullIn<SGN32>;
    SGN32* XiRef = NullIn<SGN32>;
    SGN32* DzSwKomm = NullIn<SGN32>;
    SGN32* DzAdd = NullIn<SGN32>;
    SGN32* DzIstwert = NullIn<SGN32>;
    UNS32* HwSchalter = NullIn<UNS32>;
    SGN16* DzSwAna = NullIn<SGN16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Trigger = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* TriggQuit = NullIn<UNS16>;
  } In;
  struct {
    // LrDiff is the selected raw difference, while LrDiffReal has the correction value subtracted
    // and is folded by the modulo if that is enabled.
    SGN32 LrDiff, LrDiffReal, DzSoll, Dxs2Pi, XsFipo, XsReal, XsRealCont;
    UNS16 DzStatus, Status, Error, TriggOut;
  } Out;
};

// Shared by the real and the empty position controller, so both deliver Nsoll at the address the
// speed source is wired to.
struct _ACont_BaseLRegler {
  ACONTAINER_HEAD;
  struct {
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* LrDiffCam = NullIn<SGN32>;
    SGN32* Sak1 = NullIn<SGN32>;
    SGN32* SakCam = NullIn<SGN32>;
    SGN32* PosFfCam250 = NullIn<SGN32>;
    SGN32* Xi = NullIn<SGN32>;
    SGN32* Xi2Pi = NullIn<SGN32>;
    SGN32* Xs = NullIn<SGN32>;
    SGN32* Xs2Pi = NullIn<SGN32>;
    SGN32* DxSwq1 = NullIn<SGN32>;
    SGN32* XiRef = NullIn<SGN32>;
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Trigger = NullIn<UNS16>;
  } In;
  struct {
    // Here LrDiff is the difference the controller finally used, including feed-forward and any
    // suppression, unlike the displayed one.
    SGN32 LrDiff, Nsoll;
    UNS16 Error;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLRegler);

// Holds the candidate setpoints side by side; the module placed in it decides which of them form
// Out.
struct _ACont_BaseDzrSwq {
  ACONTAINER_HEAD;
  struct {
    // Wired to Nsoll of CLRegler, which links the position loop to the speed loop.
    SGN32* DzSwLage = NullIn<SGN32>;
    SGN32* DzSwKomm = NullIn<SGN32>;
    SGN32* DzAdd = NullIn<SGN32>;
    SGN16* DzSwAna = NullIn<SGN16>;
  } In;
  struct {
    SGN32 Out;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseDzrSwq);

struct _AMod_Lagereg1 {
  AMODUL_HEAD(_ACont_BaseLRegler);
  struct {
    // LrDiffExc is stored signed but compared as unsigned.
    SGN32 Klage, LrDiffExc, Modulo;
    // Bits 2 and 3 of Id55 invert the output; bit 7 of Id76 enables modulo handling.
    UNS16 Id55, Id76;
  } Const;
};
struct _AMod_LeerLRegler {
  AMODUL_HEAD(_ACont_BaseLRegler);
};

// Not exchangeable like the container modules: it runs in each step and keeps its own trigger
// state.
struct _AMod_LageAnzeige {
  struct {
    // Plain pointers without defaults; an object of this type must have them set before its first
    // step.
    SGN32 *LrDiff, *LrDiffCam, *Xi, *Xi2Pi, *Xs, *Xs2Pi, *Sak1, *SakCam, *Tot1, *DxSwq1, *XiRef;
    UNS16 *Pgt, *Trigger, *TriggQuit;
  } In;
  struct {
    SGN32 Dxs2Pi, XsFipo, XsReal, XsRealCont, LrDiff, LrDiffReal;
    UNS16 Status, TriggOut;
  } Out;
  struct {
    // The windows are compared with the magnitude of the corrected difference and exclude the
    // limit value itself.
    SGN32 InPos, DSync, WSync, Modulo;
    UNS16 SercTime, Id76;
  } Const;
  struct {
    // Zustand takes the values 0, 2 and 3; anything else falls back to 0.
    UNS16 Trigger, Zustand;
  } Loc;
};

// Serves both the commanded and the position source, which differ only in their step functions.
struct _AMod_DzrSwqKomm {
  AMODUL_HEAD(_ACont_BaseDzrSwq);
  struct {
    UNS16 Id43;
  } Const;
};
// Needs no constants, because its step functions output 0.
struct _AMod_DzrSwq {
  AMODUL_HEAD(_ACont_BaseDzrSwq);
};
struct _AMod_DzrSwqAna {
  AMODUL_HEAD(_ACont_BaseDzrSwq);
  struct {
    SGN32 Offset;
    SGN16 KDzlA;
  } Const;
};

// Can be stepped on its own through DzBegrenzungStep, as it depends only on its wired inputs and
// constants.
struct _AMod_DzBegrenzung {
  struct {
    SGN32* DzSollwert = NullIn<SGN32>;
    SGN32* DzIstwert = NullIn<SGN32>;
    SGN32* GrDzPos = NullIn<SGN32>;
    SGN32* GrDzNeg = NullIn<SGN32>;
    UNS32* HwSchalter = NullIn<UNS32>;
  } In;
  struct {
    SGN32 Out;
    // Bit 5 reports limiting, bit 0 setpoint reached, bits 1 and 2 an actual speed below N0Fenster
    // and Nx.
    UNS16 Status;
  } Out;
  struct {
    // Setpoints with a magnitude below DzMinSls are replaced by 0.
    UNS32 NFenster, N0Fenster, Nx, DzMinSls;
    SGN32 DzGrFix;
  } Const;
};

// The modules refer to each other by address, so this object must stay where SysLagereglerInit
// wired it.
struct SysLagereglerItems {
  _ACont_BaseLRegler CLRegler;
  _AMod_Lagereg1 ModLagereg1;
  _AMod_LeerLRegler ModLeerLRegler;
  _AMod_LageAnzeige ModLageAnzeige;
  _ACont_BaseDzrSwq CDzrSwq;
  _AMod_DzrSwqKomm ModDzrSwqKomm;
  _AMod_DzrSwqKomm ModDzrSwqLr;
  _AMod_DzrSwq ModDzrSwq032;
  _AMod_DzrSwq ModDzrSwqImpuls;
  _AMod_DzrSwqAna ModDzrSwqAna;
  _AMod_DzBegrenzung ModDzBeg;
};

// CLRegler has no EMPTY row of its own.
enum SysLagereglerCCombine : SGN16 {
  // Values are row numbers of SysLagereglerContList.
  SysLageregler_EMPTY = 0,
  SysLageregler_CLRegler_ModLagereg1,
  SysLageregler_CLRegler_ModLeerLRegler,
  SysLageregler_CDzrSwq_EMPTY,
  SysLageregler_CDzrSwq_ModDzrSwqKomm,
  SysLageregler_CDzrSwq_ModDzrSwqLr,
  SysLageregler_CDzrSwq_ModDzrSwq032,
  SysLageregler_CDzrSwq_ModDzrSwqImpuls,
  SysLageregler_CDzrSwq_ModDzrSwqAna,
};

typedef ModContItem SysLagereglerContItem;
// Size of the table and bound of the check in SysLagereglerContTo; larger than the number of named
// combinations.
constexpr int kSysLagereglerContRows = 12;

typedef AdrListItem SysLagereglerAdrListItem;

// Parameter image of the position loop. The modules work on copies, so edits take effect only
// after an update or task call.
struct ST_SYSLAGEREGLER {
  UNS32 ulKlage, ulLrDiffExc;
  SGN32 slModulo;
  UNS16 uwId55, uwId76;
  UNS32 ulInPos, ulDSync, ulWSync;
  UNS16 uwSercTime;
  UNS16 uwSchalter;  // bit 8 drive enabled, bit 13 position loop active
  SGN32 slSak1, slTot1, slDxSwq1;
};

// Bits of the outputs.
constexpr UNS16 LR_ERROR_LRDIFF_EXC = 0x0100;
// Same bit that LageAnzeigeStep sets while the difference is inside InPos.
constexpr UNS16 LR_STATUS_INPOS = 0x0040;

extern _ASys_SysLageregler SysLageregler[1];
extern SysLagereglerItems ISysLageregler_0;
extern SysLagereglerItems* const ISysLageregler[1];
extern PF_MODSTEP pfSysLagereglerDoStep[1];
extern const SysLagereglerContItem SysLagereglerContList[1][kSysLagereglerContRows];
extern const SysLagereglerAdrListItem SysLagereglerAdrList[1][3];
extern ST_SYSLAGEREGLER stSysLageregler;

void SysLagereglerInit(SGN16 Inst);
// Call it after changing the modulo or sign settings, since the task functions do not carry those
// over.
void SysLagereglerUpDate(SGN16 Inst);
SGN16 SysLagereglerContTo(SGN16 Inst, SGN16 c);
void SysLagereglerDoStep_0();
void SysLageregler_TaskLrTemp(SGN16 Inst);
void SysLageregler_TaskDzBegTemp(SGN16 Inst);

// The speed-setpoint limitation on its own.
void DzBegrenzungStep(_AMod_DzBegrenzung& m);

}  // namespace ctlfw
