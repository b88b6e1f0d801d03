// The ctlfw part of the board report: how the drive initialisation ended,
// the error FIFO, the status and control words, the active combination of
// every control system (the row numbers of its combine enum, e.g.
// SysDzrCCombine) and the key constants the initialisation computed.
#include "sim/board/board.h"
#include "sim/report/probe.h"

#if defined(DRIVE_HAVE_CTLFW)
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/Error.h"
#endif

namespace sim {

#if defined(DRIVE_HAVE_CTLFW)
namespace {

// The rows whose module is the one its container runs now.
template <std::size_t N>
Json ActiveRows(const ctlfw::ModContItem (&rows)[N]) {
  // Starts as an explicit array, so a table with no active row is reported as [] and not as null.
  Json out = Json::array();
  for (std::size_t c = 0; c < N; ++c) {
    const auto* cont = static_cast<const ctlfw::_AContainer*>(rows[c].Container);
    // The null test must come before the read of ActualModul. Rows bound to _AContEmpty are left
    // out, and so are rows without a module, which would otherwise match a container whose
    // ActualModul is null too. If a container runs the module of row 2, the 2 goes into the
    // result.
    if (cont != nullptr && cont != &probe::ctl::_AContEmpty && rows[c].Modul != nullptr &&
        cont->ActualModul == rows[c].Modul)
      out.push_back(c);
  }
  return out;
}

}  // namespace
#endif

// Adds its keys to the caller's object and only reads the firmware's globals. Built without
// DRIVE_HAVE_CTLFW it leaves j untouched, so a reader of the report must cope with these keys
// being absent.
void Board::ReportCtlfw(Json& j) {
#if defined(DRIVE_HAVE_CTLFW)
  using namespace probe::ctl;
  Json errors = Json::array();
  // Walks a copy of the read count, so the entries stay pending in the FIFO. The counts run on
  // past the list's length and are reduced to a slot only on access: read 3 and write 5 give two
  // entries. The test is for inequality because the counter can wrap, and the size limit ends the
  // loop after one list length at the latest.
  for (UNS16 k = ErrorFifo.uwRdCnt; k != ErrorFifo.uwWrCnt && errors.size() < ctlfw::ERR_FIFO_LEN; ++k) {
    const ctlfw::ErrFifoElemItem& e = ErrorFifo.List[k % ctlfw::ERR_FIFO_LEN];
    errors.push_back({{"modul", e.uwModul}, {"class", e.uwClass}, {"code", e.slCode}, {"info", e.slInfo1}});
  }
  // errors_written is the raw write count, so it can exceed the number of entries in error_fifo,
  // which starts at the read count.
  j["drive_init"] = {{"service", uwService},
                     {"poweron", stGlobDat.uwPoweron},
                     {"float_flag", stGlobDat.uwFloatFlag},
                     {"errors_written", ErrorFifo.uwWrCnt},
                     {"error_fifo", errors}};
  j["status_word"] = RT_Stat.ulState;
  j["control_word"] = RT_Ctrl.ulControl;
  j["mode_row"] = stGlobDat.uwAktBa;
  // A pair that starts with a string becomes a key and its value. The two SysLiwBildung results
  // hold numbers, so they stay an array of arrays, one per container list.
  j["combinations"] = {{"SysMst", ActiveRows(SysMstContList[0])},
                       {"SysStromregler", ActiveRows(SysStromreglerContList[0])},
                       {"SysIRegler", ActiveRows(SysIReglerContList[0])},
                       {"SysDzr", ActiveRows(SysDzrContList[0])},
                       {"SysLageregler", ActiveRows(SysLagereglerContList[0])},
                       {"SysLiwBildung", {ActiveRows(SysLiwBildungContList[0]), ActiveRows(SysLiwBildungContList[1])}},
                       {"SysSwq2", ActiveRows(SysSwq2ContList[0])},
                       {"SysVorst", ActiveRows(SysVorstContList[0])},
                       {"SysMBeg", ActiveRows(SysMBegContList[0])}};
  // Raw firmware values, unscaled, as they stand when the report is made.
  j["constants"] = {
      {"uwIsqNenn", stSysMst.uwIsqNenn}, {"uwDcVolt", stSysMst.uwDcVolt},      {"uwDcAdp", stSysMst.uwDcAdp},
      {"uwUmax", stSysMst.uwUmax},       {"uwIqKp", stSysIRegler.uwIqKp},      {"uwIqKi", stSysIRegler.uwIqKi},
      {"uwIdKp", stSysIRegler.uwIdKp},   {"uwIdKi", stSysIRegler.uwIdKi},      {"speed_kp", SysDzAdp[0].Out.Kp},
      {"speed_ki", SysDzAdp[0].Out.Ki},  {"ulKlage", stSysLageregler.ulKlage}, {"ulKDzl", stSysMst.ulKDzl},
      {"MBegP", SysMBeg[0].Out.MBegP},   {"MBegN", SysMBeg[0].Out.MBegN}};
#else
  (void)j;
#endif
}

}  // namespace sim
