// The Sercos bus diagnostics (module "SoE_DiagM", an event task of the
// SoE, CoE and VARAN options): the Diagnostic module's reports become the
// class 1 and class 2 diagnostics S-0-0011/S-0-0012 with their manufacturer
// words S-0-0129/S-0-0181 and the error and change bits of the drive status
// word S-0-0135; its error reset clears them. The module serves the reads
// of these IDNs and of S-0-0013/S-0-0182, clearing the change bits read.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

struct ST_SOE_DIAGM {
  ST_MODUL_DATA stModul;
  UNS16 uwInitState;
  UNS16 uwIdCnt;  // read function being registered during Init
  UNS16 uwTag;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  // What the module took (report, tests).
  UNS32 ulReports;
  UNS32 ulResets;
};
extern ST_SOE_DIAGM stSoeDiagM;

void QDX_SoE_DiagM(void* pvModulDir);
// The database's read function of S-0-0011, 0012, 0013, 0129, 0181, 0182.
SGN16 SoE_ReadIdCXD(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
// A filed report (event 0) and the error reset (event 1) applied to the words.
void SoE_DiagReport(const ST_ERROR_FIFO& stReport);
void SoE_DiagReset();

}  // namespace sysfw
