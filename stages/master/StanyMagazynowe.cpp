// The stage of stock levels. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujStanyMagazynowe() {}

} // namespace zem
