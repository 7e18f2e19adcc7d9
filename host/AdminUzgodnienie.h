// The reconciliation of a configuration's ids between Optima and Nemro (zemoptima
// -ADMIN=reconcile).
#pragma once

#include <string>

namespace zem {

// A stage's statement reading only `kolumna`: its row list, from the leading SELECT (and its
// TOP) to the FROM of the outermost query, gives way to the id, and its final ORDER BY goes. The
// FROM, the joins and the WHERE stay the stage's, so the selection is the one a run makes.
std::string SamIdentyfikator(const std::string& sql, const std::string& kolumna);

} // namespace zem
