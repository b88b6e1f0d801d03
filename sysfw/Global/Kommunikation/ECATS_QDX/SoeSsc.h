// The SoE service channel's helpers that the state machine uses when the
// master configures the cyclic data (the AT and MDT lists, the invalid-IDN
// lists S-0-0021..23, the size conversions of address answers), the
// channel's binding to its partners, and the mailbox error reply.
#pragma once
#include "common/types.h"

namespace sysfw {

struct ST_MODUL_DIRECTORY_ENTRY;
struct TMBX;

BOOLEAN SoE_ServSetModuleEntry();
UNS16 SoE_ExpandAtMdt();
void SoE_FillListId21(UNS16 uwId);
void SoE_ClearListId21_23();
void SoE_InitFormalId();
UNS16 ConvSercosTypeToSize(UNS16 uwSizeType);
UNS16 ConvCoeTypeToSize(UNS16 uwSizeType);
// Makes the received mailbox an EtherCAT mailbox error reply (type 0,
// counter kept, service 1, the detail) and queues it.
void ETC_MbxErrResp(TMBX* pstMbx, UNS16 uwErrInfo);
// Sends the next fragment of a long SoE read response (none pending until
// the service channel's reads are built).
void SSC_SendTxMbxSegment();

constexpr UNS16 MBX_ERR_UNSUPPORTED_PROTOCOL = 0x0002;
constexpr UNS16 MBX_ERR_INVALID_HEADER = 0x0005;
constexpr UNS16 MBX_ERR_SIZE_TOO_SHORT = 0x0006;
constexpr UNS16 MBX_ERR_INVALID_SIZE = 0x0008;

extern UNS32 uwiMaxMbxDataSize;
extern ST_MODUL_DIRECTORY_ENTRY* pstSscDbEntry;
extern ST_MODUL_DIRECTORY_ENTRY* pstSscMbxEntry;

}  // namespace sysfw
