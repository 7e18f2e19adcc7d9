// The stage of warehouse document headers. Not built yet: the run sequence calls it and it does nothing.
#include "engine/THOptimaImpU.h"

namespace zem {

void TThOptimaImp::ImportujNaglowkiDokMag() {}

} // namespace zem
