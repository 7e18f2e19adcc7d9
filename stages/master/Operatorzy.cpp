// The stage of operators and employees. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::KojarzOperatorow() {}

} // namespace zem
