// ctlfw's error list as the unit tests compare it: each entry's module,
// code, class and first info word, oldest first.
#pragma once
#include <ostream>
#include <vector>

#include "src/Error.h"

namespace ctlfw_test {

struct Entry {
  UNS16 mod, code, cls;
  SGN32 info;
  bool operator==(const Entry&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "(" << e.mod << ", " << e.code << ", " << e.cls << ", " << e.info << ")";
}

inline std::vector<Entry> Fifo() {
  std::vector<Entry> v;
  for (int i = 0; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[i];
    v.push_back({e.uwModul, static_cast<UNS16>(e.slCode), e.uwClass, e.slInfo1});
  }
  return v;
}

}  // namespace ctlfw_test
