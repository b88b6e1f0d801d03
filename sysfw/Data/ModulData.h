// The module directory of the firmware and the entry functions it names.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

// The DataBase module takes a row's position below MODUL_DIRECTORY_BUILT_IN as the sign of a
// built-in module, so appended rows must stay behind the built-in ones.
extern ST_MODUL_DIRECTORY stModulDirectory;
// Entries present at build time.
constexpr UNS32 MODUL_DIRECTORY_BUILT_IN = 27;

void QDX_Service(void* pvModulDir);
void QDX_Timeout(void* pvModulDir);
void QDX_Parameter(void* pvModulDir);
void QDX_GeraeteSeep(void* pvModulDir);
void QDX_SecuModul(void* pvModulDir);
void QDX_DataBaseServer(void* pvModulDir);
// Does not return once its first call has succeeded: it then waits for messages in an endless
// loop.
void QDX_DataBase(void* pvModulDir);
void QDX_Diagnostic(void* pvModulDir);
void QDX_SystemCommand(void* pvModulDir);
void QDX_SystemGraph(void* pvModulDir);
void QDX_InverterOnGraph(void* pvModulDir);
void QDX_BinInput(void* pvModulDir);
void QDX_BinOutput(void* pvModulDir);
void QDX_Command(void* pvModulDir);
void QDX_CommandServer(void* pvModulDir);
void QDX_BetriebsStdZaehler(void* pvModulDir);
void QDX_Oszilloskop(void* pvModulDir);
void QDX_Ipo(void* pvModulDir);
void QDX_DcBusGraph(void* pvModulDir);
void QDX_ExtBusModul(void* pvModulDir);
void QDX_Measure(void* pvModulDir);
void QDX_TestGen(void* pvModulDir);
void QDX_BlockTransfer(void* pvModulDir);
void QDX_Application(void* pvModulDir);
void QDX_SystemIo(void* pvModulDir);
void QDX_Setup(void* pvModulDir);
// The definition in DataBaseStandIn.cpp is weak, so a strong one linked in takes its place without
// a change here.
void QDX_DataBaseService(void* pvModulDir);

}  // namespace sysfw
