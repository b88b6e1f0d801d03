// The Service module's download state (jobs 6 to 8) and what the last
// download did, for the report.
#pragma once
#include "Global/System/Modules/Service.h"

namespace sysfw {

struct ST_DOWNLOAD_STATS {
  UNS32 ulAnnounced;  // job 6 requests
  UNS32 ulBlocks;     // job 7 blocks taken
  UNS32 ulBytes;
  UNS32 ulCompleted;   // downloads whose last block was done
  UNS16 uwController;  // of the last announcement
  UNS16 uwLastPlace;   // place of the last error
  SGN16 swLastResult;  // 0, or the last error's code
};

struct ST_SERVICE_DOWNLOAD {
  BOOLEAN boSetDownload;      // a download is announced
  BOOLEAN boLast;             // the last block is being handled
  BOOLEAN boExchangeStopped;  // the block exchange is stopped for it
  UNS16 uwActCheckSum;        // byte sum of the data (controller 1)
  UNS32 ulActLen;             // data bytes received
  UNS16 uwBlockNr;            // last block number accepted
  ST_SET_DOWNLOAD stProgramDownload;
  ST_DOWNLOAD_STATS stStats;
};
extern ST_SERVICE_DOWNLOAD stServiceDownload;

}  // namespace sysfw
