// The stage of invoice headers. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujNaglowkiFaktur() {}

} // namespace zem
