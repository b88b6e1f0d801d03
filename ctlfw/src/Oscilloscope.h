// Configuration values and scope data for the link: sysfw names through the
// command channel which parameters ctlfw copies into the status service
// blocks; the configuration copy runs in the fourth 62.5 us tick of a cycle,
// the scope copy every 250 us. The fast scope samples up to four values
// every 62.5 us into a ring and sends four samples per 250 us cycle.
//
// Every source is read by its own width into a 32-bit word (signed types
// sign-extended); a source that is missing, or not set up yet, reads the
// constant zero of identifier 0.
#pragma once
#include "common/types.h"

namespace ctlfw {

// A copy source: its address and its data type (the access table's code).
struct ST_CONF_SRC {
  const void* pvAdr;
  UNS16 uwTyp;
};

#define CONF_PTR_MEMBERS                                                  \
  ST_CONF_SRC stConfig[5]; /* puwConfig0, pulConfig0 ... pulConfig3 */    \
  ST_CONF_SRC stOszi[8];   /* pulOszi1 ... pulOszi8 */                    \
  void (*pfCopyOszi)();    /* every 250 us */                             \
  void (*pfCopyConf)();    /* in the fourth 62.5 us tick of each cycle */ \
  UNS16 uwTsCnt;

struct ST_CONF_PTR {
  CONF_PTR_MEMBERS
};
union UN_CONF_PTR {
  ST_CONF_PTR stConfPtr;
  struct {
    CONF_PTR_MEMBERS
  };
};
#undef CONF_PTR_MEMBERS

extern UN_CONF_PTR unConfPtr;

// Fast scope: the four sources, the ring of 16 words (two per 62.5 us), its
// write index, the two destinations and the sampling function.
constexpr UNS16 FO_RING_WORDS = 16;
extern ST_CONF_SRC FODataPtr[4];
extern UNS32 FOData[FO_RING_WORDS];
extern UNS16 FOCnt;
extern UNS32* FOOsci1;
extern UNS32* FOOsci3;
extern void (*pfFastOsciData)();
extern void (*const FO_FktTbl[8])();

void FoInit();
UNS16 FoSetConfMode(UNS16 IdConfig, UNS32* Osc1, UNS32* Osc3);
UNS16 FoSetConfig(const UNS16* IdList);
UNS16 SetConf(UNS16 uwCmd);
void CopyConfData();
void CopyOsziData();
void FoCopyData();

void FoBuf16Bit_4();
void FoBuf32_16Bit_2();
void FoBuf32Bit_2();
void MergeFixedFastOsciData1();
void MergeFixedFastOsciData2();
void MergeFixedFastOsciData3();

}  // namespace ctlfw
