/*
 * Registers the modules, time-slot functions and hooks of three bus options with the system's
 * option interface. Each option has a constant table that Register walks from top to bottom, after
 * which SetHooks installs the copy-in, copy-out and start functions. The options share most of
 * their modules and differ in the 1 ms main function, the profile modules and the hooks. The
 * EtherCAT start hooks run later and check eEthType before they touch the hardware.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcOption.h"

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/Profile/Diagnostic402.h"
#include "Global/Kommunikation/Profile/ScProfile.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/System/Data/globdat.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/Modul.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"

namespace sysfw {

namespace {

// A row is either a task or a pair of slot functions: if pfTask is set, pfSlot is not looked at,
// and a slot row leaves the name empty.
struct ST_OPT_ROW {
  const char* cName;
  PF_OPT_TASK pfTask;     // a module, or
  PF_OPT_SLOT pfSlot[2];  // up to two slot functions
  EN_OPTION_TIMESLOT enSlot;
};

// Stops at the first non-zero result and returns it; rows registered before that stay registered.
// Table order is registration order, so EtherCatmain is registered ahead of SoE_Async in the 1 ms
// slot.
SGN16 Register(const ST_OPTION_IF* pstIf, const ST_OPT_ROW* pstRows, UNS32 ulRows) {
  for (UNS32 i = 0; i < ulRows; i++) {
    const ST_OPT_ROW& r = pstRows[i];
    SGN16 sw = 0;
    if (r.pfTask != nullptr) {
      sw = pstIf->pfRegisterTask(r.cName, r.pfTask, r.enSlot);
    } else {
      for (PF_OPT_SLOT pf : r.pfSlot) {
        // Skips the unused second slot, and also the second function once the first has been
        // refused.
        if (pf == nullptr || sw != 0) continue;
        sw = pstIf->pfRegisterTimeSlotFunc(pf, nullptr, r.enSlot);
      }
    }
    if (sw != 0) return sw;
  }
  return 0;
}

SGN16 SetHooks(const ST_OPTION_IF* pstIf, PF_OPT_HOOK pfIn, PF_OPT_HOOK pfOut, PF_OPT_HOOK pfInit) {
  // The length 4 is the size of a function pointer on the 32-bit target.
  pstIf->pfSetData(EN_OPT_PFCOPY_IN, reinterpret_cast<void*>(pfIn), 4);
  pstIf->pfSetData(EN_OPT_PFCOPY_OUT, reinterpret_cast<void*>(pfOut), 4);
  pstIf->pfSetData(EN_OPT_PFINIT, reinterpret_cast<void*>(pfInit), 4);
  return 0;
}

// Gives the start hook a function to call where an option has nothing to start.
void NoInit(void*) {}

}  // namespace

// Does nothing unless SoE is the selected bus, so the hook can be called under another bus type
// without starting EtherCAT. boBusInitialized is set only when EthercatInit succeeds.
void EtcSoEInit(void*) {
  if (eEthType != ETHER_SOE) return;
  if (EthercatInit())
    boBusInitialized = 1;
  else
    SoE_ErrReq(256, 13, 43, 1, 0);
}
void EtcCoEInit(void*) {
  if (eEthType != ETHER_COE) return;
  if (EthercatInit())
    boBusInitialized = 1;
  else
    SoE_ErrReq(256, 13, 43, 1, 0);
}

SGN16 ETC_SoE_OptIfInit(const ST_OPTION_IF* pstIf) {
  static constexpr ST_OPT_ROW astRows[] = {
      {"ETC_AlM", QDX_ETC_AlM, {}, EN_TS_EVENT},
      {"SoE_CtrlM", QDX_SoE_CtrlM, {}, EN_TS_5ms},
      {"SoE_DiagM", QDX_SoE_DiagM, {}, EN_TS_EVENT},
      {"ETC_MbxM", QDX_ETC_MailboxM, {}, EN_TS_EVENT},
      {"SoE_CmdM", QDX_SoE_CmdM, {}, EN_TS_EVENT},
      {"ETH_Supp", QDX_ETH_Supp, {}, EN_TS_EVENT},
      {"ScProfile", QDX_ScProfile, {}, EN_TS_EVENT},
      {"", nullptr, {EtherCatmain, SoE_Async}, EN_TS_1ms},
      {"", nullptr, {ETC_ALEventCheck, nullptr}, EN_TS_10ms},
      {"", nullptr, {SoE_Indicator, nullptr}, EN_TS_100ms},
  };
  const SGN16 sw = Register(pstIf, astRows, sizeof astRows / sizeof astRows[0]);
  // The hooks are installed even if a registration failed; the caller learns of the failure from
  // sw alone.
  SetHooks(pstIf, SoE_Cyclic, SoE_CopyAT_Later, EtcSoEInit);
  return sw;
}

// Uses the same modules as the SoE option, but VaranMain takes the place of EtherCatmain in the 1
// ms slot, and NoInit is the start hook because EthercatInit does not apply.
SGN16 VARAN_OptIfInit(const ST_OPTION_IF* pstIf) {
  static constexpr ST_OPT_ROW astRows[] = {
      {"ETC_AlM", QDX_ETC_AlM, {}, EN_TS_EVENT},
      {"SoE_CtrlM", QDX_SoE_CtrlM, {}, EN_TS_5ms},
      {"SoE_DiagM", QDX_SoE_DiagM, {}, EN_TS_EVENT},
      {"ETC_MbxM", QDX_ETC_MailboxM, {}, EN_TS_EVENT},
      {"SoE_CmdM", QDX_SoE_CmdM, {}, EN_TS_EVENT},
      {"ETH_Supp", QDX_ETH_Supp, {}, EN_TS_EVENT},
      {"ScProfile", QDX_ScProfile, {}, EN_TS_EVENT},
      {"", nullptr, {VaranMain, SoE_Async}, EN_TS_1ms},
      {"", nullptr, {ETC_ALEventCheck, nullptr}, EN_TS_10ms},
      {"", nullptr, {SoE_Indicator, nullptr}, EN_TS_100ms},
  };
  const SGN16 sw = Register(pstIf, astRows, sizeof astRows / sizeof astRows[0]);
  SetHooks(pstIf, SoE_Cyclic, SoE_CopyAT_Later, NoInit);
  return sw;
}

SGN16 ETC_CoE_OptIfInit(const ST_OPTION_IF* pstIf) {
  // SoE_CtrlM starts before ETC_AlM here and chooses the slave information
  // image only for an EtherCAT bus: the bus is known from now on.
  eEthType = ETHER_COE;
  static constexpr ST_OPT_ROW astRows[] = {
      {"SoE_CtrlM", QDX_SoE_CtrlM, {}, EN_TS_5ms},
      {"ETC_AlM", QDX_ETC_AlM, {}, EN_TS_EVENT},
      {"SoE_DiagM", QDX_SoE_DiagM, {}, EN_TS_EVENT},
      {"ETC_MbxM", QDX_ETC_MailboxM, {}, EN_TS_EVENT},
      {"SoE_CmdM", QDX_SoE_CmdM, {}, EN_TS_EVENT},
      {"DictionaryCoeM", DictCoeM, {}, EN_TS_EVENT},
      {"Diagnostic402", QDX_Diagnostic402, {}, EN_TS_EVENT},
      {"StateMachine402", QDX_StateMachine402, {}, EN_TS_EVENT},
      {"ETH_Supp", QDX_ETH_Supp, {}, EN_TS_EVENT},
      {"", nullptr, {EtherCatmain, SoE_Async}, EN_TS_1ms},
      {"", nullptr, {ETC_ALEventCheck, nullptr}, EN_TS_10ms},
      {"", nullptr, {SoE_Indicator, nullptr}, EN_TS_100ms},
  };
  const SGN16 sw = Register(pstIf, astRows, sizeof astRows / sizeof astRows[0]);
  // CoE has its own copy-out function, SoE_CopyAT_LaterCoE, while the copy-in function is the one
  // the other two options use.
  SetHooks(pstIf, SoE_Cyclic, SoE_CopyAT_LaterCoE, EtcCoEInit);
  return sw;
}

}  // namespace sysfw
