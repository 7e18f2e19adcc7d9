// The stage of removal of deleted warehouse document lines. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::UsunUsunietePozycje() {}

} // namespace zem
