#include "ControlMod/src/SysMst.h"

#include <array>

#include "platform/stm32f4/core.h"

namespace ctlfw {

namespace {
void NullModFunc(_AModul*) {}
void NullContFunc(_AContainer*) {}
void NullModFuncVoid() {}
}  // namespace

constinit _AModul _AModEmpty = {NullModFunc, NullModFunc, NullModFuncVoid, NullModFunc, NullModFunc, nullptr};

constinit SysMstItems ISysMst_0 = {
    {NullContFunc, NullContFunc, NullModFuncVoid, &_AModEmpty},
    {NullModFunc, NullModFunc, NullModFuncVoid, NullModFunc, NullModFunc, &ISysMst_0.CStromregler},
    {NullModFunc, NullModFunc, NullModFuncVoid, NullModFunc, NullModFunc, &ISysMst_0.CStromregler},
};

namespace {
struct SysMstContItem {
  _AContainer* Container;
  _AModul* Modul;
};
// Rows of the motor-model container stay empty until that container exists.
constexpr std::array<SysMstContItem, 22> SysMstContList = [] {
  std::array<SysMstContItem, 22> t{};
  t[SysMst_CStromregler_EMPTY] = {&ISysMst_0.CStromregler, &_AModEmpty};
  t[SysMst_CStromregler_ModStromregler] = {&ISysMst_0.CStromregler, &ISysMst_0.ModStromregler};
  t[SysMst_CStromregler_ModUNull] = {&ISysMst_0.CStromregler, &ISysMst_0.ModUNull};
  return t;
}();
}  // namespace

// Makes the module of combine index c the active one. While Exit and Entry
// run, the container's step is a no-op; the pair (module, step) changes with
// interrupts masked so no slice sees one without the other.
SGN16 SysMstContTo(SGN16, UNS16 c) {
  if (c >= SysMstContList.size()) return -1;
  const SysMstContItem& item = SysMstContList[c];
  _AContainer* cont = item.Container;
  _AModul* neu = item.Modul;
  if (neu == nullptr) return -1;
  _AModul* old = cont->ActualModul;
  if (neu != &_AModEmpty && old != &_AModEmpty && neu->Container != nullptr && neu->Container != cont) return -2;
  if (neu == old) return 0;
  cont->DoStep = NullModFuncVoid;
  if (old != nullptr) old->Exit(old);
  neu->Entry(neu);
  const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
  cont->ActualModul = neu;
  cont->DoStep = neu->DoStep;
  stm32f4::RestoreIrq(primask);
  return 0;
}

}  // namespace ctlfw
