// The stage of removal of deleted and changed invoices. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::UsunFakturyUsunietychKontrahentow() {}
void TThOptimaImp::UsunSkasowaneFaktury() {}

} // namespace zem
