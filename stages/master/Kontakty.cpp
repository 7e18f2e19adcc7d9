// The stage of contact persons. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujKontakty() {}

} // namespace zem
