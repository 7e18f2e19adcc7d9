// The stage of goods pictures and descriptions. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujZdjeciaOpisy() {}

} // namespace zem
