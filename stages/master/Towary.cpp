// The stage of goods and prices. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

int TThOptimaImp::ImportujTowary(int) { return -1; }

} // namespace zem
