// The stage of contractors. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

int TThOptimaImp::ImportujKontrahentow(int) { return -1; }

} // namespace zem
