// SysStromregler: the current-controller system stepped by ModStromregler of
// SysMst. Its container CIRegler selects the controller structure.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// Inputs and outputs of the current-controller system; its container CIRegler
// has the same ones.
struct ST_STROMREGLER_IN {
  // Inputs are pointers, not copies, so a reader sees the value current at the moment of access.
  // Until an input is connected it points at NullIn of its own type, so the type in the
  // initialiser has to match that of the pointer.
  SGN16* IdSoll = NullIn<SGN16>;
  SGN16* IdIst = NullIn<SGN16>;
  SGN16* IqSoll = NullIn<SGN16>;
  SGN16* IqIst = NullIn<SGN16>;
  SGN16* UdSollUf = NullIn<SGN16>;
  SGN16* UqSollUf = NullIn<SGN16>;
  SGN16* MBegP = NullIn<SGN16>;
  SGN16* MBegN = NullIn<SGN16>;
  SGN16* StatFreqEl = NullIn<SGN16>;
  SGN16* UdGrenz = NullIn<SGN16>;
  SGN16* UqGrenz = NullIn<SGN16>;
  SGN32* slNist = NullIn<SGN32>;
  UNS16* uwDcVolt = NullIn<UNS16>;
};
struct ST_STROMREGLER_OUT {
  SGN16 UdSoll, UqSoll, IqSollBeg, Begrenzung;
};

struct _ASys_SysStromregler {
  ST_STROMREGLER_IN In;
  ST_STROMREGLER_OUT Out;
};

// In and Out use the same structs as _ASys_SysStromregler, so either one can be assigned as a
// whole between system and container without listing its members.
struct _ACont_BaseIRegler {
  ACONTAINER_HEAD;
  ST_STROMREGLER_IN In;
  ST_STROMREGLER_OUT Out;
};
ACONTAINER_CHECK(_ACont_BaseIRegler);

struct _AMod_Stromreglerabg {
  AMODUL_HEAD(_ACont_BaseIRegler);
  struct {
    SGN16 IdSoll;
    UNS16 Kp, Ki;
  } Const;
  struct {
    SGN32 IdSumme, IqSumme;
  } Loc;
};

// Its state lives in its own Loc with 64-bit members, apart from the 32-bit sums of
// _AMod_Stromreglerabg. The layout shares no controller state between the two modules.
struct _AMod_SrZustand {
  AMODUL_HEAD(_ACont_BaseIRegler);
  struct {
    SGN32 Md, K1d, K2d, Kkrd, Mq, K1q, K2q, Kkrq, KEMKq, KAWUd, KAWUq;
  } Const;
  struct {
    SGN64 Udint_old, Uqint_old, IdSoll_korr, IqSoll_korr;
  } Loc;
};

struct _AMod_IRegler {
  AMODUL_HEAD(_ACont_BaseIRegler);
};

struct _AMod_LeerIRegler {
  AMODUL_HEAD(_ACont_BaseIRegler);
};

struct SysStromreglerItems {
  _ACont_BaseIRegler CIRegler;
  _AMod_Stromreglerabg ModStromreglerabg;
  _AMod_SrZustand ModSrZustand;
  _AMod_IRegler ModIRegler;
  _AMod_LeerIRegler ModIReglerLeer;
};

// The values count up from 0 without a gap, giving six names for the kSysStromreglerContRows rows
// of SysStromreglerContList. A further module needs a new name, a new row and a larger row count
// together; SysStromregler_CIRegler_ModSrZustand, for example, is 3.
enum SysStromreglerCCombine : SGN16 {
  SysStromregler_EMPTY = 0,
  SysStromregler_CIRegler_EMPTY,
  SysStromregler_CIRegler_ModStromreglerabg,
  SysStromregler_CIRegler_ModSrZustand,
  SysStromregler_CIRegler_ModIRegler,
  SysStromregler_CIRegler_ModIReglerLeer,
};

typedef ModContItem SysStromreglerContItem;
constexpr int kSysStromreglerContRows = 6;

struct ST_SYSSTROMREGLER {
  SGN16 swIdSoll;
  UNS16 uwKpAbgl, uwKiAbgl;
  SGN32 slM_d, slK1_d, slK2_d, slKkreuz_d, slM_q, slK1_q, slK2_q, slKkreuz_q, slKemk_q, slAntiW_d, slAntiW_q;
  // Shared with the background self-tuning of the current controller.
  UNS16 uwStatBits, uwToutMessCnt;
  SGN16 swIdAkt;
  UNS16 uwVergleich;
  // The self-tuning run in the background.
  UNS16 uwAbglStat;
  SGN16 swIdMess;
  UNS16 uwSchrittweite, uwTimeOutCnt;
  UNS16 uwKp, uwKi;  // results
};

// Bits of stSysStromregler.uwStatBits.
constexpr UNS16 STROMREG_SELFTUNE = 0x0001;  // angles frozen, no dead-time compensation
// The flags are single, separate bits, so they can be set, cleared and tested independently in one
// word: STROMREG_SELFTUNE with STROMREG_MEASURE gives 0x0005.
constexpr UNS16 STROMREG_MEASURE = 0x0004;
constexpr UNS16 STROMREG_OVERSHOOT = 0x0010;

extern _ASys_SysStromregler SysStromregler[1];
extern SysStromreglerItems ISysStromregler_0;
// The instance tables have one entry, so 0 is the one valid Inst.
extern SysStromreglerItems* const ISysStromregler[1];
extern PF_MODSTEP pfSysStromreglerDoStep[1];
extern const SysStromreglerContItem SysStromreglerContList[1][kSysStromreglerContRows];
extern ST_SYSSTROMREGLER stSysStromregler;

void SysStromreglerInit(SGN16 Inst);
void SysStromreglerUpDate(SGN16 Inst);
SGN16 SysStromreglerContTo(SGN16 Inst, SGN16 c);
void SysStromreglerDoStep_0();
void SysStromregler_TaskAbgleich(SGN16 Inst);
void SysStromregler_TaskZstRegITemp(SGN16 Inst);
void SysStromregler_TaskZstRegRfOn(SGN16 Inst);

}  // namespace ctlfw
