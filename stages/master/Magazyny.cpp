// The stage of warehouses. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujMagazyny() {}

} // namespace zem
