// The stage of invoice lines. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujPozycjeFaktur() {}

} // namespace zem
