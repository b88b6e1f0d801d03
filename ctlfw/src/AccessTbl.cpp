#include "src/AccessTbl.h"

namespace ctlfw {

void Id_TableInit() {}
void InitListHeader() {}

}  // namespace ctlfw
