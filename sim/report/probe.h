// The probe table: what the simulator reads of the two programs' variables,
// as a debugger reads a chip's memory, for the end-of-run report, the tools'
// waits and the benches. Each row is a const view of one firmware variable,
// or one of the few firmware functions the board calls: the programs' entry
// points, the message calls of the host's client task (a tool's module on
// the netX that talks to the others by messages, as the serial gateway's
// peer does) and functions that only read or format. Nothing in sim/ or
// tools/ names a firmware variable or function but through this table
// (tools/lint.py), so the simulator never writes one.
#pragma once
#include <cstdint>
#include <cstring>

// The programs' entry points, weak so that the board falls back to the demo
// programs while a program (or its entry) is not built yet, and ctlfw's
// version word (weak: a binary without ctlfw has none).
namespace sysfw {
// An undefined weak function has the address zero, so its pointer has to be tested before a call;
// calling it unlinked would jump to address zero.
int main() __attribute__((weak));
}
namespace ctlfw {
// The bound is part of the type and has to equal the one in the definition. Since
// probe::ctl::vectors takes the address of the whole array, it is a pointer to 98 entries: test it
// for null, then dereference it once before indexing.
extern void (*const g_pfnVectors[98])() __attribute__((weak));
// extern is needed here, because a const at namespace scope otherwise has internal linkage and
// could not refer to a symbol of another object file.
extern const std::uint32_t ulSwVersionWord __attribute__((weak));
}

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/Command.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/ETH_QDX/EthAMsg.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/EoE.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Modules/BetriebsStdZaehler.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Measure.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/Secure.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/Setup.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TestGen.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/Application.h"
#include "Modules/Config_netX.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#endif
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
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Encoder/src/SlsSynchron.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/CanInterface.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/IgbtTemp.h"
#include "src/Kommandierung.h"
#include "src/MechIdent.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#include "src/VJasVOS.h"
#endif

namespace sim::probe {

namespace sys {
// The netX program's entry (null while it is not built).
inline int (*const main)() = &::sysfw::main;
}  // namespace sys
namespace ctl {
// The STM32F4 vector table (null while it is not built).
inline const auto* const vectors = &::ctlfw::g_pfnVectors;
// The build's version word (null without ctlfw).
inline const std::uint32_t* const ulSwVersionWord = &::ctlfw::ulSwVersionWord;
}  // namespace ctl

#if defined(DRIVE_HAVE_SYSFW)
namespace sys {
// The host client task's message calls.
inline auto& OSQCreate = ::sysfw::OSQCreate;
// These names are references to functions, so a call through one runs the firmware's own code with
// its own side effects. auto has to deduce a single type, so a function bound this way must not be
// overloaded.
inline auto& OSQPend = ::sysfw::OSQPend;
inline auto& QDX_BoxToClient = ::sysfw::QDX_BoxToClient;
inline auto& QDX_ClientToBox = ::sysfw::QDX_ClientToBox;
inline auto& QDX_MemAlloc = ::sysfw::QDX_MemAlloc;
inline auto& QDX_MemFree = ::sysfw::QDX_MemFree;
inline auto& QDX_PostMessage = ::sysfw::QDX_PostMessage;
// The directory entry of a module by name (null when there is none): the
// host client task posts its requests to the entry's box.
inline const ::sysfw::ST_MODUL_DIRECTORY_ENTRY* ModulEntry(const char* cName) {
  // Bounded by the count and by the table's size, so a count above MODUL_DIRECTORY_MAX cannot lead
  // the search past the table. With a count of zero the loop does not run and the result is null.
  for (UNS32 i = 0; i < ::sysfw::stModulDirectory.ulCount && i < ::sysfw::MODUL_DIRECTORY_MAX; ++i) {
    // A reference to the entry in place, not a copy: the returned pointer leads into the
    // firmware's own directory and shows later changes to the entry. It is const, so the caller
    // can read the box but not alter the entry.
    const ::sysfw::ST_MODUL_DIRECTORY_ENTRY& e = ::sysfw::stModulDirectory.stModulEntry[i];
    // Compares at most sizeof e.cName characters, so an entry name that fills its field without a
    // terminating zero is still compared within bounds. Upper and lower case differ, and of two
    // entries with the same name the first one wins.
    if (std::strncmp(e.cName, cName, sizeof e.cName) == 0) return &e;
  }
  return nullptr;
}

// Functions that only read or format.
inline auto& BinInputState = ::sysfw::BinInputState;
inline auto& BinOutputState = ::sysfw::BinOutputState;
// ReportSequences calls this once and keeps the result in a local, so the ready flag, its time and
// the voltages in the report come from the same call.
inline auto& DcBusState = ::sysfw::DcBusState;
// Reads history records from memory the caller passes, here the EEPROM's cells, and fills the
// caller's array of lines. The result is used as the number of lines filled.
inline auto& DiagFormatHistory = ::sysfw::DiagFormatHistory;
inline auto& DiagGetErrNr = ::sysfw::DiagGetErrNr;
inline auto& DiagGetErrorClass = ::sysfw::DiagGetErrorClass;
inline auto& DiagGetSequence = ::sysfw::DiagGetSequence;
// Fills a buffer the caller owns. Board::Diagnoses takes a false result to mean that there is no
// text and leaves the string empty.
inline auto& DiagGetText = ::sysfw::DiagGetText;
inline auto& DiagLeds = ::sysfw::DiagLeds;
// Takes an array and its capacity and returns how many entries were filled; the callers in the
// board report loop up to that number without a further check against the capacity.
inline auto& DiagReadCurrentErrors = ::sysfw::DiagReadCurrentErrors;
inline auto& DrvEthUp = ::sysfw::DrvEthUp;
inline auto& DthGetDataBase = ::sysfw::DthGetDataBase;
inline auto& DthGetParameterIndex = ::sysfw::DthGetParameterIndex;
inline auto& DthRamIndex = ::sysfw::DthRamIndex;
inline auto& DthResultText = ::sysfw::DthResultText;
inline auto& MeasureState = ::sysfw::MeasureState;
inline auto& OscState = ::sysfw::OscState;
// Bit 0x100 is used in two words of this state: in uwStatus it is reported as the enable being on,
// in uwControl as it being requested. The two can differ while a sequence is under way.
inline auto& RGraphState = ::sysfw::RGraphState;
// The report takes bit 0 as the system being ready.
inline auto& SGraphStatus = ::sysfw::SGraphStatus;
// Two values packed in one word: the step in the upper 16 bits, the sub-step in the lower 16.
inline auto& SGraphStep = ::sysfw::SGraphStep;
// The trace carries its own counts, uwSteps and uwWrites, beside arrays of fixed size, so a reader
// has to check an index against both the count and SGRAPH_TRACE_STEPS or SGRAPH_TRACE_WRITES.
inline auto& SGraphTrace = ::sysfw::SGraphTrace;
inline auto& TestGenState = ::sysfw::TestGenState;
inline auto& SoE_ProcCmdIdn = ::sysfw::SoE_ProcCmdIdn;
// Variables.
inline const auto& boHeapErr = ::sysfw::boHeapErr;
// Each of these is a reference and not a copy, so every read sees the variable's present value.
// const makes an assignment through the name a compile error, and the deduction keeps a volatile
// the firmware may have put on the variable.
inline const auto& enFwUpdBusId = ::sysfw::enFwUpdBusId;
inline const auto& g_tVaranData = ::sysfw::g_tVaranData;
inline const auto& stAMsgCount = ::sysfw::stAMsgCount;
inline const auto& stAccessSettings = ::sysfw::stAccessSettings;
inline const auto& stApi = ::sysfw::stApi;
inline const auto& stApplication = ::sysfw::stApplication;
inline const auto& stBetriebsStdZaehler = ::sysfw::stBetriebsStdZaehler;
inline const auto& stBtStats = ::sysfw::stBtStats;
inline const auto& stCmd = ::sysfw::stCmd;
inline const auto& stCmdServer = ::sysfw::stCmdServer;
inline const auto& stCyclicCount = ::sysfw::stCyclicCount;
inline const auto& stDbUrladen = ::sysfw::stDbUrladen;
inline const auto& stDictCoeM = ::sysfw::stDictCoeM;
// The client slots in stModulInstance count as bound when their ulClientModul is not zero; the
// report counts them that way.
inline const auto& stDth = ::sysfw::stDth;
inline const auto& stDthGdb = ::sysfw::stDthGdb;
inline const auto& stDthPar = ::sysfw::stDthPar;
inline const auto& stEoeTunnel = ::sysfw::stEoeTunnel;
inline const auto& stEtcAlM = ::sysfw::stEtcAlM;
inline const auto& stEthCounters = ::sysfw::stEthCounters;
inline const auto& stEthSupp = ::sysfw::stEthSupp;
inline const auto& stEthSuppCount = ::sysfw::stEthSuppCount;
inline const auto& stExtBusModul = ::sysfw::stExtBusModul;
inline const auto& stFoeCount = ::sysfw::stFoeCount;
inline const auto& stIpo = ::sysfw::stIpo;
inline const auto& stListMdb = ::sysfw::stListMdb;
// ulCount says how many entries are in use. It is not trusted as an index limit by itself:
// ModulEntry and ReportSysfw also stop at MODUL_DIRECTORY_MAX.
inline const auto& stModulDirectory = ::sysfw::stModulDirectory;
// uwHeapCnt is the number of pools, and a pool's index here is also its index in swHeapPeak.
inline const auto& stQdxHeap = ::sysfw::stQdxHeap;
inline const auto& stSafeStats = ::sysfw::stSafeStats;
inline const auto& stSc = ::sysfw::stSc;
inline const auto& stSecuModul = ::sysfw::stSecuModul;
inline const auto& stServiceDownload = ::sysfw::stServiceDownload;
inline const auto& stSetup = ::sysfw::stSetup;
inline const auto& stSoeErrCount = ::sysfw::stSoeErrCount;
inline const auto& stSpiCount = ::sysfw::stSpiCount;
inline const auto& stStm402Modul = ::sysfw::stStm402Modul;
inline const auto& stSysCounters = ::sysfw::stSysCounters;
// The record counts as valid when its ulKennung equals SYS_ERROR_KENNUNG; until then its other
// fields should not be relied on.
inline const auto& stSysError = ::sysfw::stSysError;
inline const auto& stSyst = ::sysfw::stSyst;
inline const auto& stTaktSync = ::sysfw::stTaktSync;
inline const auto& stVrnAlCtrl = ::sysfw::stVrnAlCtrl;
inline const auto& stVrnCount = ::sysfw::stVrnCount;
// An array kept beside stQdxHeap, one peak per pool in the same order. The reference keeps the
// array type, its length included.
inline const auto& swHeapPeak = ::sysfw::swHeapPeak;
inline const auto& trXEnterKernelParam = ::sysfw::trXEnterKernelParam;
inline const auto& uwStart = ::sysfw::uwStart;
// The EtherCAT slave's counters and state for the report.
inline const auto& stCoeSdoCount = ::sysfw::stCoeSdoCount;
inline const auto& ulIdentityObject = ::sysfw::ulIdentityObject;
inline const auto& strManSoftwareVersion = ::sysfw::strManSoftwareVersion;
inline const auto& ulDevProdCode = ::sysfw::ulDevProdCode;
inline const auto& stEtcAlMCount = ::sysfw::stEtcAlMCount;
inline const auto& stMbxCount = ::sysfw::stMbxCount;
inline const auto& eEthType = ::sysfw::eEthType;
inline const auto& stSoeSscCount = ::sysfw::stSoeSscCount;
inline const auto& stEtcCmdM = ::sysfw::stEtcCmdM;
inline const auto& stFoeError = ::sysfw::stFoeError;
inline const auto& stFoeVerw = ::sysfw::stFoeVerw;
inline const auto& stEoeCount = ::sysfw::stEoeCount;
// Where the firmware's variable is itself a pointer, const covers the pointer and not what it
// points at: the name cannot be redirected, but the target is read-only just if the firmware's
// type says so.
inline const auto& pstDthActive = ::sysfw::pstDthActive;
}  // namespace sys
#endif

#if defined(DRIVE_HAVE_CTLFW)
namespace ctl {
// Functions that only read or format.
inline auto& HiperfaceDbExists = ::ctlfw::HiperfaceDbExists;
// The states of the brake's chart and the armed hardware checks, compared
// with the functions the firmware holds (not called).
inline constexpr auto* const HoldBrMotorCtrlDoStep_BrakeClosed = &::ctlfw::HoldBrMotorCtrlDoStep_BrakeClosed;
// An address rather than a reference, so that it can be compared directly with a function pointer
// the firmware stores. constexpr fixes it at build time, so no start-up order matters.
inline constexpr auto* const HoldBrMotorCtrlDoStep_OpenDelay = &::ctlfw::HoldBrMotorCtrlDoStep_OpenDelay;
inline constexpr auto* const HoldBrMotorCtrlDoStep_BrakeOpend = &::ctlfw::HoldBrMotorCtrlDoStep_BrakeOpend;
inline constexpr auto* const HoldBrMotorCtrlDoStep_CloseDelay = &::ctlfw::HoldBrMotorCtrlDoStep_CloseDelay;
inline constexpr auto* const HoldBrMotorCtrlDoStep_FatalBrError = &::ctlfw::HoldBrMotorCtrlDoStep_FatalBrError;
inline constexpr auto* const HwCheck1 = &::ctlfw::HwCheck1;
inline constexpr auto* const HwCheck5 = &::ctlfw::HwCheck5;
// Variables.
inline const auto& Anisotropie = ::ctlfw::Anisotropie;
inline const auto& Beobachter = ::ctlfw::Beobachter;
inline const auto& CMD_Ctrl = ::ctlfw::CMD_Ctrl;
inline const auto& CMD_Stat = ::ctlfw::CMD_Stat;
inline const auto& ErrorFifo = ::ctlfw::ErrorFifo;
inline const auto& HifaceDrv = ::ctlfw::HifaceDrv;
inline const auto& HoldBrCtrlGl = ::ctlfw::HoldBrCtrlGl;
inline const auto& RT_Ctrl = ::ctlfw::RT_Ctrl;
inline const auto& RT_Stat = ::ctlfw::RT_Stat;
inline const auto& SC1_Ctrl = ::ctlfw::SC1_Ctrl;
inline const auto& SCmdData = ::ctlfw::SCmdData;
// ReportMotor and SensorlessWatch::Sample scale slWmFilt with the same factor, 16000 * 60 / (1024
// * 65536), written out in both places; a change of scale has to be made in both.
inline const auto& SlsAsyncObsGl = ::ctlfw::SlsAsyncObsGl;
inline const auto& SysDzAdp = ::ctlfw::SysDzAdp;
// An array: the report reads the speed from element 0 and multiplies it by 1e-4 to get rpm, so
// 15000000 is 1500 rpm.
inline const auto& SysDzr = ::ctlfw::SysDzr;
inline const auto& SysDzrContList = ::ctlfw::SysDzrContList;
inline const auto& SysIReglerContList = ::ctlfw::SysIReglerContList;
inline const auto& SysLageregler = ::ctlfw::SysLageregler;
inline const auto& SysLagereglerContList = ::ctlfw::SysLagereglerContList;
inline const auto& SysLiwBildung = ::ctlfw::SysLiwBildung;
inline const auto& SysLiwBildungContList = ::ctlfw::SysLiwBildungContList;
inline const auto& SysMBeg = ::ctlfw::SysMBeg;
inline const auto& SysMBegContList = ::ctlfw::SysMBegContList;
inline const auto& SysMst = ::ctlfw::SysMst;
inline const auto& SysMstContList = ::ctlfw::SysMstContList;
inline const auto& SysStromreglerContList = ::ctlfw::SysStromreglerContList;
inline const auto& SysSwq2ContList = ::ctlfw::SysSwq2ContList;
inline const auto& SysVorstContList = ::ctlfw::SysVorstContList;
inline const auto& TI_Endat = ::ctlfw::TI_Endat;
inline const auto& TaktSync = ::ctlfw::TaktSync;
inline const auto& TemperatureGl = ::ctlfw::TemperatureGl;
inline const auto& _AContEmpty = ::ctlfw::_AContEmpty;
inline const auto& pstEndatRxData = ::ctlfw::pstEndatRxData;
inline const auto& stAdWandler = ::ctlfw::stAdWandler;
inline const auto& stAntwIni = ::ctlfw::stAntwIni;
inline const auto& stAwmkomst = ::ctlfw::stAwmkomst;
inline const auto& stEncBaseData_X131 = ::ctlfw::stEncBaseData_X131;
inline const auto& stEncConfigData_Kom = ::ctlfw::stEncConfigData_Kom;
inline const auto& stGeber = ::ctlfw::stGeber;
inline const auto& stGlobDat = ::ctlfw::stGlobDat;
inline const auto& stGrf = ::ctlfw::stGrf;
inline const auto& stHwCheck = ::ctlfw::stHwCheck;
inline const auto& stI2tCheck = ::ctlfw::stI2tCheck;
inline const auto& stI2tCheckE = ::ctlfw::stI2tCheckE;
inline const auto& stI2tCheckU = ::ctlfw::stI2tCheckU;
inline const auto& stIgbtConst = ::ctlfw::stIgbtConst;
inline const auto& stMoment = ::ctlfw::stMoment;
// The sensorless mode is the upper half of uwId32953's low byte, so readers mask with 0xF0: 0x52
// and 0x50 both mean mode 0x50.
inline const auto& stParameter = ::ctlfw::stParameter;
// uwKWinkelEst divides a mechanical turn into 65536 steps. The electrical angle is that times
// uwPolPaare, wrapped at 65536: 24576 with 4 pole pairs is 98304, which wraps to 32768, or 180
// degrees.
inline const auto& stSls = ::ctlfw::stSls;
// Closed loop needs two bits of uwStatus read together: SLS_ACTIVE set and SLS_OPEN_LOOP clear,
// since the active bit alone does not tell them apart.
inline const auto& stSlsGl = ::ctlfw::stSlsGl;
inline const auto& stSsi = ::ctlfw::stSsi;
inline const auto& stSwkCheck = ::ctlfw::stSwkCheck;
inline const auto& stSysIRegler = ::ctlfw::stSysIRegler;
inline const auto& stSysLageregler = ::ctlfw::stSysLageregler;
inline const auto& stSysMst = ::ctlfw::stSysMst;
// Holds both the set value and the ramped one. They differ while the ramp runs, so a reader
// comparing with the measured voltage should take uwUzSollIntern, the value the controller
// follows.
inline const auto& stVOS = ::ctlfw::stVOS;
inline const auto& st_azawm = ::ctlfw::st_azawm;
inline const auto& st_endat = ::ctlfw::st_endat;
inline const auto& st_rotpos = ::ctlfw::st_rotpos;
inline const auto& uwCommIndexGl = ::ctlfw::uwCommIndexGl;
inline const auto& uwCommState = ::ctlfw::uwCommState;
inline const auto& uwService = ::ctlfw::uwService;
namespace wyn {
// Variables.
inline const auto& stBatteryProtection = ::ctlfw::wyn::stBatteryProtection;
// The nested namespace repeats the firmware's own. A using-directive for probe::ctl does not bring
// these names in unqualified; they still need the wyn prefix.
inline const auto& stCanCounts = ::ctlfw::wyn::stCanCounts;
inline const auto& stCanData = ::ctlfw::wyn::stCanData;
inline const auto& stCurrentReduction = ::ctlfw::wyn::stCurrentReduction;
inline const auto& stLimitMerger = ::ctlfw::wyn::stLimitMerger;
inline const auto& stModData = ::ctlfw::wyn::stModData;
}  // namespace wyn
}  // namespace ctl
#endif

}  // namespace sim::probe
