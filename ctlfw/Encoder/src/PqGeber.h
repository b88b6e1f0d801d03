// Evaluation of an encoder whose absolute position arrives decoded in the
// position record of the data line: scaled, extrapolated and monitored.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;
struct EncConfigData_t;

// uwErrorHW bit: a position without a valid CRC.
constexpr UNS16 ERR_HW_PQ_CRC = 0x0004;

void PQgeberauswertung(EncBaseData_t* vp);
void InitPQKomm(EncConfigData_t* vp);
void InitPQDzr(UNS16 Inst, EncConfigData_t* vp);
UNS32 KliwPQ(EncConfigData_t* pEncConfig);
void InitPQLage(UNS16 Inst, EncConfigData_t* vp);

}  // namespace ctlfw
