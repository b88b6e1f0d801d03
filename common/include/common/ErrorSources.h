// Error sources and error classes of every error report of both programs
// (sysfw's QDX_SetError, ctlfw's WriteErrorFifo). The source names the table
// in which the Diagnostic module looks the code up and the error FIFO that
// files the report; it is not the reporter's module number. A class is one
// bit: the Diagnostic module ORs the classes of everything reported since the
// last error reset and tells warnings from errors by them.
#pragma once
#include "common/types.h"

// ---- sources, named as the Diagnostic module's FIFOs ----
constexpr UNS16 ERR_SRC_DTH = 3;    // parameter database (DTH_errorfifo)
constexpr UNS16 ERR_SRC_AZ = 4;     // drive and power stage (AZ_stoerfifo)
constexpr UNS16 ERR_SRC_AW = 5;     // application functions (AW_stoerfifo)
constexpr UNS16 ERR_SRC_BAV = 13;   // drive initialisation and configuration (BAV_errorfifo)
constexpr UNS16 ERR_SRC_SEEP = 22;  // encoder memory (SEEP_errorfifo)
constexpr UNS16 ERR_SRC_KMD = 31;   // commands (KMD_errorfifo)
constexpr UNS16 ERR_SRC_ANTR = 39;  // drive functions (ANTR_errorfifo)
constexpr UNS16 ERR_SRC_SFKT = 40;  // special functions and the option (SFKT_errorfifo)
constexpr UNS16 ERR_SRC_ACC = 41;   // ACC_errorfifo
constexpr UNS16 ERR_SRC_OS = 42;    // operating system and firmware update (OS_errorfifo)
constexpr UNS16 ERR_SRC_BUS = 141;  // fieldbus (BUS_errorfifo)

// ---- classes ----
constexpr UNS16 FATAL_ERROR = 0x01;
constexpr UNS16 WARNING_AW_MODUL = 0x02;
constexpr UNS16 ERROR_AW_MODUL = 0x04;
constexpr UNS16 WARNING_AZ_MODUL = 0x08;
constexpr UNS16 ERROR_AZ_MODUL = 0x10;
constexpr UNS16 KONFIG_FEHLER = 0x20;
// Bus failures, which the Diagnostic module turns into a warning or an error
// (or drops) as the bus option's failure behaviour asks.
constexpr UNS16 ERR_CLASS_BUS_AZ = 0x80;  // becomes WARNING_AZ_MODUL or ERROR_AZ_MODUL
constexpr UNS16 ERR_CLASS_BUS_ERROR = 0x200;
constexpr UNS16 ERR_CLASS_BUS_WARNING = 0x400;
constexpr UNS16 ERR_CLASS_BUS = 0x800;  // becomes ERR_CLASS_BUS_WARNING or ERR_CLASS_BUS_ERROR
