/*
 * Builds the table of modules at compile time. A helper turns a name, a number, an entry function,
 * a priority and a type into one row, and the rows stand behind a count that must match them. The
 * table can still be written at run time, so modules can be added behind the built-in rows.
 */
#include "Data/ModulData.h"

namespace sysfw {

namespace {
// Type of the rows without a positive number in the last column: Service has it, while Timeout
// carries 500 there.
constexpr SGN32 TASK = -1;

template <std::size_t N>
constexpr ST_MODUL_DIRECTORY_ENTRY Entry(const char (&cName)[N], UNS32 ulNr, PF_MODUL pfModul, UNS16 uwPriority,
                                         SGN32 slModulTyp) {
  // N counts the closing zero too, so "DataBase" gives 9 and a name of 31 characters just fits.
  static_assert(N <= 32, "module names have at most 31 characters");
  // Zeroes the tail of the name and the fields not set below. The DataBase module skips entries
  // whose message box is still null.
  ST_MODUL_DIRECTORY_ENTRY st{};
  for (std::size_t i = 0; i < N; i++) st.cName[i] = cName[i];
  st.ulModulNumber = ulNr;
  st.pfModul = pfModul;
  st.uwPriority = uwPriority;
  st.uwDataInstances = 1;
  st.uwComInstance = 0;
  st.slModulTyp = slModulTyp;
  return st;
}
}  // namespace

// Built-in modules in start order; the bus option appends its own behind them.
constinit ST_MODUL_DIRECTORY stModulDirectory = {
    1,
    MODUL_DIRECTORY_BUILT_IN,
    {
        Entry("Service", 1, QDX_Service, 46, TASK),
        Entry("Timeout", 2, QDX_Timeout, 27, 500),
        Entry("I2c", 3, QDX_Parameter, 47, TASK),
        Entry("GeraeteSeep", 4, QDX_GeraeteSeep, 48, 100000),
        Entry("Secure", 31, QDX_SecuModul, 60, TASK),
        Entry("DataBaseServer", 5, QDX_DataBaseServer, 49, TASK),
        Entry("DataBase", 6, QDX_DataBase, 36, TASK),
        Entry("Diagnostic", 7, QDX_Diagnostic, 37, TASK),
        Entry("SystemCommand", 8, QDX_SystemCommand, 1, 1000),
        Entry("SystemGraph", 9, QDX_SystemGraph, 33, TASK),
        Entry("InverterOnGraph", 12, QDX_InverterOnGraph, 34, 5000),
        Entry("BinaryInput", 13, QDX_BinInput, 50, TASK),
        Entry("BinaryOutput", 14, QDX_BinOutput, 51, TASK),
        Entry("Command", 15, QDX_Command, 38, TASK),
        Entry("CommandServer", 16, QDX_CommandServer, 32, 1000),
        Entry("BetrStdZaehler", 17, QDX_BetriebsStdZaehler, 54, TASK),
        Entry("Oszilloskop", 18, QDX_Oszilloskop, 52, TASK),
        Entry("Ipo", 19, QDX_Ipo, 39, TASK),
        Entry("DC_BusGraph", 20, QDX_DcBusGraph, 35, TASK),
        Entry("ExtBusModul", 25, QDX_ExtBusModul, 40, TASK),
        Entry("Measure", 27, QDX_Measure, 41, TASK),
        Entry("TestGen", 28, QDX_TestGen, 55, TASK),
        Entry("BlockTransfer", 29, QDX_BlockTransfer, 56, TASK),
        Entry("Application", 30, QDX_Application, 53, TASK),
        Entry("SystemIo", 32, QDX_SystemIo, 1, 1000),
        Entry("Setup", 24, QDX_Setup, 58, TASK),
        Entry("DataBaseService", 26, QDX_DataBaseService, 57, TASK),
    },
};

}  // namespace sysfw
