// The stage of invoice payments and the payment check. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujWplatyFaktur() {}
void TThOptimaImp::KontrolujWplaty() {}

} // namespace zem
