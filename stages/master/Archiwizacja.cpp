// The stage of archiving of removed goods and contractors. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::OznaczArchiwalneTowary() {}
void TThOptimaImp::OznaczArchiwalnychKontrahentow() {}

} // namespace zem
