// Parameter access table: the start-up entries until the table is built.
#pragma once

namespace ctlfw {

void Id_TableInit();
void InitListHeader();

}  // namespace ctlfw
